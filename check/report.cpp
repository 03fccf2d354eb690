#include "report.h"

#include "files.h"
#include "install_key.h"
#include "settings.h"
#include "startup.h"
#include "text.h"

namespace {

const char UsageTail[] = "/?";

// What the report looks at beyond the launcher's own checks.
struct Surroundings {
    bool settingsHere;          // .\quorvin.ini is a file in the current folder
    bool settingsInWindows;     // quorvin.ini is a file in the Windows folder
    bool setupHere;             // .\setup.exe is a file in the current folder
    char folder[260];           // the current folder, or empty
    DWORD folderLength;         // its length, or the room a longer one needs; 0 when unknown
    char windowsFolder[260];    // the Windows folder, or empty
};

// A copy of the installation key that quorvin.exe does not read: the 64-bit
// view's, or the current user's behind the local machine's.
struct OtherKey {
    LONG opened;                // RegOpenKeyExA's answer
    MarkerRead read;
    char marker[MarkerCapacity];
};

// The line being written, and where it goes.
struct Report {
    const ReportOutput* out;
    Line line;
};

Line& Start(Report& report, const char* label)
{
    StartLine(report.line, label);
    return report.line;
}

void Emit(Report& report)
{
    report.out->write(report.line.text, report.line.length, report.out->context);
}

bool IsFile(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void CopyText(char* destination, DWORD capacity, const char* source)
{
    DWORD i = 0;
    for (; i + 1 < capacity && source[i] != '\0'; ++i)
        destination[i] = source[i];
    destination[i] = '\0';
}

void LookAround(Surroundings& seen)
{
    seen.settingsHere = IsFile(SettingsFile);
    seen.setupHere = IsFile(SetupFile);
    seen.folder[0] = '\0';
    DWORD length = GetCurrentDirectoryA(sizeof seen.folder, seen.folder);
    seen.folderLength = length;
    if (length == 0 || length >= sizeof seen.folder)
        seen.folder[0] = '\0';

    seen.settingsInWindows = false;
    seen.windowsFolder[0] = '\0';
    char path[sizeof seen.windowsFolder + 16];
    length = GetWindowsDirectoryA(seen.windowsFolder, sizeof seen.windowsFolder);
    if (length == 0 || length >= sizeof seen.windowsFolder) {
        seen.windowsFolder[0] = '\0';
        return;
    }
    // The settings file's own name, less the leading ".", after the folder.
    CopyText(path, sizeof path, seen.windowsFolder);
    CopyText(path + length, sizeof path - length, SettingsFile + 1);
    seen.settingsInWindows = IsFile(path);
}

// Opens the installation key's path under hive for reading only, with extra
// access flags, and reads the marker from it the way the launcher does.
void ReadOtherKey(HKEY hive, REGSAM extra, OtherKey& other)
{
    HKEY key = nullptr;
    other.opened = RegOpenKeyExA(hive, LauncherSettings.RegKey, 0, KEY_QUERY_VALUE | extra, &key);
    ReadMarkerValue(other.opened == ERROR_SUCCESS ? key : nullptr, other.marker, other.read);
    if (other.opened == ERROR_SUCCESS)
        RegCloseKey(key);
}

unsigned char LowerLetter(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

void AppendTypeName(Line& line, DWORD type)
{
    static const char* const names[] = {
        "REG_NONE", "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD", "REG_DWORD_BIG_ENDIAN",
        "REG_LINK", "REG_MULTI_SZ", "REG_RESOURCE_LIST", "REG_FULL_RESOURCE_DESCRIPTOR",
        "REG_RESOURCE_REQUIREMENTS_LIST", "REG_QWORD"};
    if (type < sizeof names / sizeof names[0]) {
        Append(line, names[type]);
    } else {
        Append(line, "type ");
        AppendNumber(line, type);
    }
}

void AppendResult(Line& line, LONG result)
{
    if (result == ERROR_FILE_NOT_FOUND) {
        Append(line, "not found");
    } else if (result == ERROR_ACCESS_DENIED) {
        Append(line, "access denied");
    } else {
        Append(line, "error ");
        AppendSigned(line, result);
    }
}

void AppendBytes(Line& line, DWORD count)
{
    AppendNumber(line, count);
    Append(line, count == 1 ? " byte" : " bytes");
}

// "REG_SZ, 6 bytes": what a query reported of the data.
void AppendTypeAndSize(Line& line, const ValueQuery& query)
{
    AppendTypeName(line, query.type);
    Append(line, ", ");
    AppendBytes(line, query.size);
}

void AppendByteAt(Line& line, const char* text, DWORD index)
{
    if (text[index] == '\0')
        Append(line, "its end");
    else
        AppendQuoted(line, text + index, 1);
}

// --- The lines -------------------------------------------------------------

void WriteSettings(Report& report, const Surroundings& seen)
{
    Line& line = Start(report, "settings");
    Append(line, SettingsFile);
    Append(line, seen.settingsHere ? ": found" : ": not in this folder, so every setting is empty");
    Emit(report);

    struct Setting {
        const char* label;
        const char* value;
        DWORD capacity;
        const char* whenEmpty;
    } const settings[] = {
        {"  RegKey", LauncherSettings.RegKey, RegKeyCapacity, " (empty: the hive's root key)"},
        {"  RegValue", LauncherSettings.RegValue, RegValueCapacity, " (empty: the key's default value)"},
    };
    for (const Setting& setting : settings) {
        Line& value = Start(report, setting.label);
        AppendQuotedText(value, setting.value);
        DWORD length = TextLength(setting.value, setting.capacity);
        if (length == 0)
            Append(value, setting.whenEmpty);
        Emit(report);
    }
}

// How the installation key's path opened under one hive, or why it did not;
// refusedBecause says why a user may not set values there, whenNot what
// follows from a key that did not open.
void AppendHiveOpen(Line& line, const HiveOpen& open, const char* refusedBecause, const char* whenNot)
{
    if (open.queryAndSet == ERROR_SUCCESS) {
        Append(line, "opened for query and set: ");
    } else if (open.queryOnly == ERROR_SUCCESS) {
        Append(line, "opened for reading only: setting values is refused to this user");
        Append(line, refusedBecause);
        Append(line, "; ");
    } else {
        AppendResult(line, OpenResult(open));
        if (open.queryOnly != NotCalled)
            Append(line, ", even for reading");
        Append(line, whenNot);
        return;
    }
    Append(line, "this is the installation key");
}

void WriteKeys(Report& report, const KeySearch& search)
{
    Line& machine = Start(report, "key HKLM");
    Append(machine, "(32-bit view) ");
    AppendHiveOpen(machine, search.localMachine, ", as to any program that is not elevated",
                   ", so the current user's key is tried");
    Emit(report);

    Line& user = Start(report, "key HKCU");
    if (search.currentUser.queryAndSet == NotCalled)
        Append(user, "not looked at: the local machine's key opened first");
    else
        AppendHiveOpen(user, search.currentUser, "", ": there is no installation key");
    Emit(report);
}

void WriteMarker(Report& report, const MarkerRead& read, const char* marker)
{
    Line& line = Start(report, "marker");
    const ValueQuery& query = read.query;
    if (query.result == NotCalled) {
        Append(line, "none: there is no installation key");
    } else if (query.result == ERROR_FILE_NOT_FOUND) {
        Append(line, "none: no value ");
        if (LauncherSettings.RegValue[0] == '\0')
            Append(line, "(the default value)");
        else
            AppendQuotedText(line, LauncherSettings.RegValue);
        Append(line, " under the key");
    } else if (query.result == ERROR_MORE_DATA) {
        Append(line, "none: the value holds ");
        AppendBytes(line, query.size);
        Append(line, " (");
        AppendTypeName(line, query.type);
        Append(line, "), more than the ");
        AppendBytes(line, MarkerCapacity);
        Append(line, " that are read");
    } else if (query.result != ERROR_SUCCESS) {
        Append(line, "none: the value could not be read: ");
        AppendResult(line, query.result);
    } else if (!read.terminated) {
        Append(line, "none: no zero byte within the ");
        AppendBytes(line, MarkerCapacity);
        Append(line, " that are read (");
        AppendTypeAndSize(line, query);
        Append(line, ")");
    } else {
        AppendQuotedText(line, marker);
        Append(line, " (");
        AppendTypeAndSize(line, query);
        Append(line, marker[0] == '\0' ? "): empty, so there is no marker" : ")");
    }
    Emit(report);
}

void WriteRestart(Report& report, const RestartCheck& restart)
{
    Line& line = Start(report, "Restart");
    const ValueQuery& query = restart.query;
    if (query.result == NotCalled) {
        Append(line, "none: there is no installation key");
    } else if (query.result == ERROR_FILE_NOT_FOUND) {
        Append(line, "none: no Restart value under the key, so 0");
    } else if (query.result == ERROR_MORE_DATA) {
        AppendTypeAndSize(line, query);
        Append(line, ": more than the ");
        AppendBytes(line, sizeof restart.data);
        Append(line, " that are read, so 0");
    } else if (query.result != ERROR_SUCCESS) {
        Append(line, "not read: ");
        AppendResult(line, query.result);
        Append(line, ", so 0");
    } else {
        AppendTypeAndSize(line, query);
        Append(line, ":");
        for (DWORD i = 0; i < query.size && i < sizeof restart.data; ++i) {
            Append(line, " ");
            AppendHexByte(line, restart.data[i]);
        }
        Append(line, " = ");
        AppendNumber(line, restart.flag);
        if (restart.flag != RestartRequest && query.type == REG_SZ)
            Append(line, " (a restart request is the number 1 as a REG_DWORD, not text)");
    }
    Emit(report);
}

void WriteDecision(Report& report, const char* tail, const MarkerCheck& check)
{
    Line& line = Start(report, "decision");
    const char* marker = check.marker;
    switch (check.verdict) {
    case MarkerVerdict::TailCannotHoldMarker:
        if (tail[0] == '\0')
            Append(line, "the command tail is empty");
        else if (tail[1] == '\0')
            Append(line, "the command tail is a single byte");
        else
            Append(line, "the command tail holds no \"/\"");
        Append(line, ", so it names no marker");
        break;
    case MarkerVerdict::TailNotSlashTwo:
        if (tail[0] != '/')
            Append(line, "the command tail does not begin with \"/\"");
        else
            Append(line, "the command tail's marker does not begin with \"2\", and only such markers count");
        break;
    case MarkerVerdict::NoMarker:
        Append(line, "there is no marker to compare the command tail with");
        break;
    case MarkerVerdict::Differs: {
        const DWORD at = check.difference;
        const unsigned char inTail = static_cast<unsigned char>(tail[1 + at]);
        const unsigned char inMarker = static_cast<unsigned char>(marker[at]);
        if (inMarker == '\0' && IsBlank(inTail)) {
            Append(line, "the command tail has a blank after the marker, at byte ");
            AppendNumber(line, at + 2);
        } else if (inMarker == '\0') {
            Append(line, "the command tail goes on after the marker: ");
            AppendQuotedText(line, tail + 1 + at);
        } else if (inTail == '\0') {
            Append(line, "the command tail ends before the marker does: the marker goes on with ");
            AppendQuotedText(line, marker + at);
        } else {
            Append(line, LowerLetter(inTail) == LowerLetter(inMarker)
                             ? "the command tail and the marker differ in letter case at byte "
                             : "the command tail and \"/\" + the marker first differ at byte ");
            AppendNumber(line, at + 2);
            Append(line, ": the tail has ");
            AppendByteAt(line, tail, 1 + at);
            Append(line, ", the marker ");
            AppendByteAt(line, marker, at);
        }
        break;
    }
    case MarkerVerdict::Current:
        Append(line, "the command tail is \"/\" followed by the marker");
        break;
    }
    Append(line, check.verdict == MarkerVerdict::Current ? ": quorvin.exe ends at once"
                                                          : ": quorvin.exe runs .\\setup.exe /h");
    Emit(report);
}

void WriteAfterFirstRun(Report& report, const RestartCheck& restart)
{
    Line& line = Start(report, "then");
    if (restart.flag == RestartRequest)
        Append(line, "if Restart still holds 1 when that run has ended, quorvin.exe runs .\\setup.exe once more");
    else
        Append(line, "unless that run sets Restart to 1, the installer runs once");
    Emit(report);
}

void Warn(Report& report, const char* text)
{
    Line& line = Start(report, "warning");
    Append(line, text);
    Emit(report);
}

void WarnAboutOtherKey(Report& report, const OtherKey& other, const char* where, const char* why)
{
    Line& line = Start(report, "warning");
    Append(line, where);
    if (other.marker[0] != '\0') {
        Append(line, " with the marker ");
        AppendQuotedText(line, other.marker);
    }
    Append(line, why);
    Emit(report);
}

// A setting as long as its field allows may have been cut from a longer one.
void WarnAtCapacity(Report& report, const char* name, const char* value, DWORD capacity)
{
    if (TextLength(value, capacity) != capacity - 1)
        return;
    Line& line = Start(report, "warning");
    Append(line, name);
    Append(line, " holds ");
    AppendNumber(line, capacity - 1);
    Append(line, " characters, all there is room for: a longer value is cut");
    Emit(report);
}

void WriteWarnings(Report& report, const MarkerCheck& check, const KeySearch& search, const char* marker,
                   const Surroundings& seen)
{
    if (marker[0] != '\0' && marker[0] != '2')
        Warn(report, "the marker does not begin with \"2\": no command tail ever matches it, "
                     "so the installer runs on every start");

    // Only a named key can be told apart from the hive's own root.
    if (LauncherSettings.RegKey[0] != '\0') {
        OtherKey wide;
        ReadOtherKey(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, wide);
        if (wide.opened == ERROR_SUCCESS &&
            (OpenResult(search.localMachine) != ERROR_SUCCESS || !TextEquals(wide.marker, marker)))
            WarnAboutOtherKey(report, wide, "the 64-bit registry view holds this key",
                              ", which quorvin.exe, a 32-bit program, never reads");
        if (OpenResult(search.localMachine) == ERROR_SUCCESS) {
            OtherKey user;
            ReadOtherKey(HKEY_CURRENT_USER, 0, user);
            if (user.opened == ERROR_SUCCESS)
                WarnAboutOtherKey(report, user, "the current user has this key too",
                                  ", but the local machine's key opened first and hides it");
        }
    }

    if (!seen.settingsHere && seen.settingsInWindows)
        Warn(report, "quorvin.ini is in the Windows folder, not in this one: quorvin.exe reads only "
                     ".\\quorvin.ini in the folder it is started in");
    WarnAtCapacity(report, "RegKey", LauncherSettings.RegKey, RegKeyCapacity);
    WarnAtCapacity(report, "RegValue", LauncherSettings.RegValue, RegValueCapacity);
    if (check.verdict != MarkerVerdict::Current && !seen.setupHere)
        Warn(report, ".\\setup.exe is not in this folder: the shell will say that it cannot be found");
}

void WriteUsage(Report& report, const char* version)
{
    static const char* const lines[] = {
        "Tells what quorvin.exe would do if started here with the same command tail, and why.",
        "",
        "  quorvin-check.exe /MARKER    in the folder quorvin.exe is started in",
        "",
        "It starts nothing and writes nothing. Exit status: 0 when quorvin.exe would end at",
        "once, 1 when it would run .\\setup.exe, 2 for this text.",
    };
    Line& title = Start(report, "quorvin-check");
    Append(title, version);
    Emit(report);
    for (const char* text : lines) {
        Line& line = Start(report, nullptr);
        Append(line, text);
        Emit(report);
    }
}

}  // namespace

int RunCheck(const char* tail, const char* version, const ReportOutput& out)
{
    Report report;
    report.out = &out;
    if (TextEquals(tail, UsageTail)) {
        WriteUsage(report, version);
        return CheckUsage;
    }

    LoadSettings();
    MarkerCheck check;
    CheckMarker(tail, check);
    RestartCheck restart;
    CheckRestartFlag(restart);
    Surroundings seen;
    LookAround(seen);

    // With a tail that names no marker the launcher does not read it; the
    // report reads it the same way, to show what a tail should hold.
    MarkerRead read = check.read;
    char marker[MarkerCapacity];
    CopyText(marker, sizeof marker, check.marker);
    const KeySearch* search = &check.search;
    if (check.verdict == MarkerVerdict::TailCannotHoldMarker) {
        KeySearch again;
        ReadInstalledMarker(again, marker, read);
        search = &restart.search;
    }

    Line& line = Start(report, "command tail");
    AppendQuotedText(line, tail);
    Emit(report);
    Line& folder = Start(report, "folder");
    if (seen.folderLength >= sizeof seen.folder) {
        Append(folder, "a path of ");
        AppendNumber(folder, seen.folderLength - 1);
        Append(folder, " characters, too long to show");
    } else if (seen.folderLength == 0) {
        Append(folder, "unknown: the system did not say");
    } else {
        AppendQuotedText(folder, seen.folder);
    }
    Emit(report);
    WriteSettings(report, seen);
    WriteKeys(report, *search);
    WriteMarker(report, read, marker);
    WriteRestart(report, restart);
    WriteDecision(report, tail, check);
    if (check.verdict != MarkerVerdict::Current)
        WriteAfterFirstRun(report, restart);
    WriteWarnings(report, check, *search, marker, seen);
    return check.verdict == MarkerVerdict::Current ? CheckEndsAtOnce : CheckRunsInstaller;
}
