#include "report.h"

#include "files.h"
#include "install_key.h"
#include "settings.h"
#include "startup.h"
#include "surroundings.h"
#include "text.h"

namespace {

const char UsageTail[] = "/?";

// The settings file's name without the ".\" before it.
const char* const SettingsFileName = SettingsFile + 2;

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

// Room for a system message; a longer one is not shown.
constexpr DWORD MessageCapacity = 256;

// The system's own message for an error code, with the number: "Access is
// denied (error 5)". Just "error N" when the system has no message for it.
void AppendResult(Line& line, LONG result)
{
    char message[MessageCapacity];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(result), 0, message, sizeof message, nullptr);
    if (length >= sizeof message)
        length = 0;
    // Messages end with a full stop and a line end, which a line goes on after.
    while (length > 0 && (message[length - 1] == '\r' || message[length - 1] == '\n' ||
                          message[length - 1] == ' ' || message[length - 1] == '.'))
        --length;
    message[length] = '\0';
    if (length > 0) {
        Append(line, message);
        Append(line, " (error ");
    } else {
        Append(line, "error ");
    }
    AppendSigned(line, result);
    if (length > 0)
        Append(line, ")");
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

// Appends the marker's lead character in quotes: "2".
void AppendQuotedLead(Line& line)
{
    const char lead[] = {'"', MarkerLead, '"', '\0'};
    Append(line, lead);
}

// What a query of a value came to, before its data are looked at.
enum class QueryOutcome {
    NoKey,    // there was no key to query
    NoValue,  // no such value
    TooLong,  // the data need more room than was offered
    Failed,   // any other error
    Read,     // the data are in the buffer
};

QueryOutcome OutcomeOf(const ValueQuery& query)
{
    if (query.result == NotCalled)
        return QueryOutcome::NoKey;
    if (query.result == ERROR_FILE_NOT_FOUND)
        return QueryOutcome::NoValue;
    if (query.result == ERROR_MORE_DATA)
        return QueryOutcome::TooLong;
    return query.result == ERROR_SUCCESS ? QueryOutcome::Read : QueryOutcome::Failed;
}

// --- The lines -------------------------------------------------------------
// Each function writes one line, so that one Line is being filled at a time.

void WriteTail(Report& report, const char* tail)
{
    Line& line = Start(report, "command tail");
    AppendQuotedText(line, tail);
    Emit(report);
}

void WriteFolder(Report& report, const Surroundings& seen)
{
    Line& line = Start(report, "folder");
    if (seen.folderLength >= sizeof seen.folder) {
        Append(line, "a path of ");
        AppendNumber(line, seen.folderLength - 1);
        Append(line, " characters, too long to show");
    } else if (seen.folderLength == 0) {
        Append(line, "unknown: the system did not say");
    } else {
        AppendQuotedText(line, seen.folder);
    }
    Emit(report);
}

void WriteSettingsFile(Report& report, const Surroundings& seen)
{
    Line& line = Start(report, "settings");
    Append(line, SettingsFile);
    Append(line, seen.settingsHere ? ": found" : ": not in this folder, so every setting is empty");
    Emit(report);
}

void WriteSetting(Report& report, const char* label, const char* value, DWORD capacity, const char* whenEmpty)
{
    Line& line = Start(report, label);
    AppendQuotedText(line, value);
    if (TextLength(value, capacity) == 0)
        Append(line, whenEmpty);
    Emit(report);
}

// How the installation key's path opened under one hive, or why it did not;
// refusedBecause says why a user may not set values there, whenNot what
// follows from a key that did not open.
void WriteHive(Report& report, const char* label, const char* view, const HiveOpen& open,
               const char* refusedBecause, const char* whenNot)
{
    Line& line = Start(report, label);
    Append(line, view);
    if (open.queryAndSet == NotCalled) {
        Append(line, "not looked at: the local machine's key opened first");
    } else if (open.queryAndSet == ERROR_SUCCESS) {
        Append(line, "opened for query and set: this is the installation key");
    } else if (open.queryOnly == ERROR_SUCCESS) {
        Append(line, "opened for reading only: setting values is refused to this user");
        Append(line, refusedBecause);
        Append(line, "; this is the installation key");
    } else {
        Append(line, open.queryOnly == NotCalled ? "not opened: " : "not opened, even for reading: ");
        AppendResult(line, OpenResult(open));
        Append(line, whenNot);
    }
    Emit(report);
}

// For a key path that is not found under hive: the deepest part of it that
// is, and the first few subkeys there, those like the missing part first.
void WriteClosestKey(Report& report, HKEY hive, const HiveOpen& open)
{
    if (OpenResult(open) != ERROR_FILE_NOT_FOUND || LauncherSettings.RegKey[0] == '\0')
        return;
    ClosestKey closest;
    FindClosestKey(hive, closest);
    Line& line = Start(report, "  closest");
    if (closest.existingLength == 0) {
        Append(line, "the hive's root");
    } else {
        AppendQuoted(line, LauncherSettings.RegKey, closest.existingLength);
        Append(line, " exists, but");
    }
    Append(line, " holds no ");
    AppendQuotedText(line, closest.missing);
    if (closest.subkeyCount == 0) {
        Append(line, ", nor any other subkey");
    } else {
        Append(line, "; its subkeys include ");
        for (DWORD i = 0; i < closest.subkeyCount; ++i) {
            if (i != 0)
                Append(line, ", ");
            AppendQuotedText(line, closest.subkeys[i]);
        }
    }
    Emit(report);
}

void WriteMarker(Report& report, const MarkerRead& read, const char* marker)
{
    Line& line = Start(report, "marker");
    const ValueQuery& query = read.query;
    switch (OutcomeOf(query)) {
    case QueryOutcome::NoKey:
        Append(line, "none: there is no installation key");
        break;
    case QueryOutcome::NoValue:
        Append(line, "none: no value ");
        if (LauncherSettings.RegValue[0] == '\0')
            Append(line, "(the default value)");
        else
            AppendQuotedText(line, LauncherSettings.RegValue);
        Append(line, " under the key");
        break;
    case QueryOutcome::TooLong:
        Append(line, "none: the value holds ");
        AppendBytes(line, query.size);
        Append(line, " (");
        AppendTypeName(line, query.type);
        Append(line, "), more than the ");
        AppendBytes(line, MarkerCapacity);
        Append(line, " that are read");
        break;
    case QueryOutcome::Failed:
        Append(line, "none: the value could not be read: ");
        AppendResult(line, query.result);
        break;
    case QueryOutcome::Read:
        if (!read.terminated) {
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
        break;
    }
    Emit(report);
}

void WriteRestart(Report& report, const RestartCheck& restart)
{
    Line& line = Start(report, RestartValueName);
    const ValueQuery& query = restart.query;
    switch (OutcomeOf(query)) {
    case QueryOutcome::NoKey:
        Append(line, "none: there is no installation key");
        break;
    case QueryOutcome::NoValue:
        Append(line, "none: no ");
        Append(line, RestartValueName);
        Append(line, " value under the key, so 0");
        break;
    case QueryOutcome::TooLong:
        AppendTypeAndSize(line, query);
        Append(line, ": more than the ");
        AppendBytes(line, sizeof restart.data);
        Append(line, " that are read, so 0");
        break;
    case QueryOutcome::Failed:
        Append(line, "not read: ");
        AppendResult(line, query.result);
        Append(line, ", so 0");
        break;
    case QueryOutcome::Read:
        AppendTypeAndSize(line, query);
        Append(line, ":");
        for (DWORD i = 0; i < query.size && i < sizeof restart.data; ++i) {
            Append(line, " ");
            AppendHexByte(line, restart.data[i]);
        }
        Append(line, " = ");
        AppendNumber(line, restart.flag);
        if (restart.flag != RestartRequest && query.type == REG_SZ) {
            Append(line, " (a restart request is the number ");
            AppendNumber(line, RestartRequest);
            Append(line, " as a REG_DWORD, not text)");
        }
        break;
    }
    Emit(report);
}

// ".\setup.exe /h", as the launcher starts it first.
void AppendFirstRun(Line& line)
{
    Append(line, SetupFile);
    Append(line, " ");
    Append(line, FirstRunParameters);
}

void WriteDecision(Report& report, const char* tail, const MarkerCheck& check)
{
    Line& line = Start(report, "decision");
    const char* marker = check.marker;
    switch (check.verdict) {
    case MarkerVerdict::TailEmpty:
        Append(line, "the command tail is empty, so it names no marker");
        break;
    case MarkerVerdict::TailSingleByte:
        Append(line, "the command tail is a single byte, so it names no marker");
        break;
    case MarkerVerdict::TailWithoutSlash:
        Append(line, "the command tail holds no \"/\", so it names no marker");
        break;
    case MarkerVerdict::TailNotSlash:
        Append(line, "the command tail does not begin with \"/\"");
        break;
    case MarkerVerdict::TailMarkerNotLead:
        Append(line, "the command tail's marker does not begin with ");
        AppendQuotedLead(line);
        Append(line, ", and only such markers count");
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
    if (check.verdict == MarkerVerdict::Current) {
        Append(line, ": quorvin.exe ends at once");
    } else {
        Append(line, ": quorvin.exe runs ");
        AppendFirstRun(line);
    }
    Emit(report);
}

void WriteAfterFirstRun(Report& report, const RestartCheck& restart)
{
    Line& line = Start(report, "then");
    Append(line, "quorvin.exe runs ");
    AppendFirstRun(line);
    if (restart.flag == RestartRequest) {
        Append(line, " now and, as ");
        Append(line, RestartValueName);
        Append(line, " holds ");
        AppendNumber(line, RestartRequest);
        Append(line, ", runs ");
        Append(line, SetupFile);
        Append(line, " once more after it unless that run clears ");
        Append(line, RestartValueName);
    } else {
        Append(line, " now, and runs ");
        Append(line, SetupFile);
        Append(line, " once more after it only if that run sets ");
        Append(line, RestartValueName);
        Append(line, " to ");
        AppendNumber(line, RestartRequest);
    }
    Emit(report);
}

void WarnAboutLead(Report& report)
{
    Line& line = Start(report, "warning");
    Append(line, "the marker does not begin with ");
    AppendQuotedLead(line);
    Append(line, ": no command tail ever matches it, so the installer runs on every start");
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

void WarnAboutWindowsFolder(Report& report)
{
    Line& line = Start(report, "warning");
    Append(line, SettingsFileName);
    Append(line, " is in the Windows folder, not in this one: quorvin.exe reads only ");
    Append(line, SettingsFile);
    Append(line, " in the folder it is started in");
    Emit(report);
}

void WarnAboutSetup(Report& report)
{
    Line& line = Start(report, "warning");
    Append(line, SetupFile);
    Append(line, " is not in this folder: the shell will say that it cannot be found");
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

// The names by which people write a hive at the start of a key path.
const char* const HiveNames[] = {"HKEY_LOCAL_MACHINE", "HKLM", "HKEY_CURRENT_USER", "HKCU", "HKEY_CLASSES_ROOT",
                                 "HKCR", "HKEY_USERS", "HKU", "HKEY_CURRENT_CONFIG", "HKCC"};

// The length of the hive's name that path begins with, followed by a
// backslash or nothing, letter case aside; 0 when it begins with none.
DWORD HiveNameLength(const char* path)
{
    for (const char* name : HiveNames) {
        DWORD i = 0;
        while (name[i] != '\0' && LowerLetter(static_cast<unsigned char>(path[i])) ==
                                       LowerLetter(static_cast<unsigned char>(name[i])))
            ++i;
        if (name[i] == '\0' && (path[i] == '\\' || path[i] == '\0'))
            return i;
    }
    return 0;
}

// A RegKey that names its hive, or begins with a backslash: the path is
// below the hive, and quorvin.exe chooses the hive itself.
void WarnAboutKeyPath(Report& report)
{
    const char* path = LauncherSettings.RegKey;
    const DWORD hiveName = HiveNameLength(path);
    if (hiveName == 0 && path[0] != '\\')
        return;
    const char* below = path + hiveName;
    while (*below == '\\')
        ++below;
    Line& line = Start(report, "warning");
    if (hiveName != 0) {
        Append(line, "RegKey begins with the hive's name ");
        AppendQuoted(line, path, hiveName);
        Append(line, ", but it is the path below the hive, and quorvin.exe looks under HKLM and HKCU itself");
    } else {
        Append(line, "RegKey begins with a backslash, but it is the path below the hive, without one");
    }
    Append(line, ": write ");
    AppendQuotedText(line, below);
    Emit(report);
}

// A marker written as a number or as binary data: the launcher takes its
// bytes up to the first zero as text, which is seldom what was meant.
void WarnAboutMarkerType(Report& report, HKEY hive)
{
    MarkerBytes bytes;
    ReadMarkerBytes(hive, bytes);
    if (bytes.result != ERROR_SUCCESS || bytes.type == REG_SZ || bytes.type == REG_EXPAND_SZ ||
        bytes.type == REG_MULTI_SZ)
        return;
    // Enough to tell a number from text.
    constexpr DWORD BytesShown = 8;
    Line& line = Start(report, "warning");
    Append(line, "the marker is a ");
    AppendTypeName(line, bytes.type);
    Append(line, " value, not text: its ");
    AppendBytes(line, bytes.size);
    for (DWORD i = 0; i < bytes.size && i < BytesShown; ++i) {
        Append(line, " ");
        AppendHexByte(line, bytes.data[i]);
    }
    if (bytes.size > BytesShown)
        Append(line, " ...");
    Append(line, " are read as text up to the first zero byte; have the installer write the marker as a "
                 "string (REG_SZ)");
    Emit(report);
}

void WarnAboutRestartLeft(Report& report)
{
    Line& line = Start(report, "warning");
    Append(line, RestartValueName);
    Append(line, " still holds ");
    AppendNumber(line, RestartRequest);
    Append(line, " beside the current marker: the installer's second run never cleared it, so ");
    Append(line, SetupFile);
    Append(line, " started by hand takes itself for that run; the second run should delete ");
    Append(line, RestartValueName);
    Emit(report);
}

void WarnAboutUtf8Mark(Report& report)
{
    Line& line = Start(report, "warning");
    Append(line, SettingsFile);
    Append(line, " begins with a UTF-8 byte-order mark, which Windows reads as part of its first line: "
                 "when that line is [");
    Append(line, SettingsSection);
    Append(line, "], the settings are not found; save the file as ANSI, or as UTF-16 with its mark");
    Emit(report);
}

void WriteWarnings(Report& report, const MarkerCheck& check, const RestartCheck& restart,
                   const Surroundings& seen)
{
    if (seen.settingsHasUtf8Mark)
        WarnAboutUtf8Mark(report);
    WarnAboutKeyPath(report);

    const char* marker = check.marker;
    if (marker[0] != '\0' && marker[0] != MarkerLead)
        WarnAboutLead(report);
    const bool localMachineOpened = OpenResult(check.search.localMachine) == ERROR_SUCCESS;
    if (localMachineOpened || OpenResult(check.search.currentUser) == ERROR_SUCCESS)
        WarnAboutMarkerType(report, localMachineOpened ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER);
    if (check.verdict == MarkerVerdict::Current && restart.flag == RestartRequest)
        WarnAboutRestartLeft(report);

    // Only a named key can be told apart from the hive's own root.
    if (LauncherSettings.RegKey[0] != '\0') {
        OtherKey view64;
        ReadOtherKey(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, view64);
        if (view64.openResult == ERROR_SUCCESS && (!localMachineOpened || !TextEquals(view64.marker, marker)))
            WarnAboutOtherKey(report, view64, "the 64-bit registry view holds this key",
                              ", which quorvin.exe, a 32-bit program, never reads");
        if (localMachineOpened) {
            OtherKey user;
            ReadOtherKey(HKEY_CURRENT_USER, 0, user);
            if (user.openResult == ERROR_SUCCESS)
                WarnAboutOtherKey(report, user, "the current user has this key too",
                                  ", but the local machine's key opened first and hides it");
        }
    }

    if (!seen.settingsHere && seen.settingsInWindows)
        WarnAboutWindowsFolder(report);
    WarnAtCapacity(report, "RegKey", LauncherSettings.RegKey, RegKeyCapacity);
    WarnAtCapacity(report, "RegValue", LauncherSettings.RegValue, RegValueCapacity);
    if (check.verdict != MarkerVerdict::Current && !seen.setupHere)
        WarnAboutSetup(report);
}

void WriteUsageLine(Report& report, const char* label, const char* text, const char* more = "",
                    const char* end = "")
{
    Line& line = Start(report, label);
    Append(line, text);
    Append(line, more);
    Append(line, end);
    Emit(report);
}

void WriteUsage(Report& report, const char* version)
{
    static const char* const lines[] = {
        "Tells what quorvin.exe would do if started here with the same command tail, and why.",
        "",
        "  quorvin-check.exe /MARKER    in the folder quorvin.exe is started in",
        "",
        "It starts nothing and writes nothing. Exit status: 0 when quorvin.exe would end at",
    };
    WriteUsageLine(report, "quorvin-check", version);
    for (const char* text : lines)
        WriteUsageLine(report, nullptr, text);
    WriteUsageLine(report, nullptr, "once, 1 when it would run ", SetupFile, ", 2 for this text.");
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
    // A tail that names no marker leaves the registry unread by the launcher;
    // the report reads the marker the same way, to show what a tail should hold.
    if (!MarkerWasRead(check.verdict))
        ReadInstalledMarker(check.search, check.marker, check.read);
    RestartCheck restart;
    CheckRestartFlag(restart);
    Surroundings seen;
    LookAround(seen);

    WriteTail(report, tail);
    WriteFolder(report, seen);
    WriteSettingsFile(report, seen);
    WriteSetting(report, "  RegKey", LauncherSettings.RegKey, RegKeyCapacity, " (empty: the hive's root key)");
    WriteSetting(report, "  RegValue", LauncherSettings.RegValue, RegValueCapacity,
                 " (empty: the key's default value)");
    WriteHive(report, "key HKLM", "(32-bit view) ", check.search.localMachine,
              ", as to any program that is not elevated", ", so the current user's key is tried");
    WriteClosestKey(report, HKEY_LOCAL_MACHINE, check.search.localMachine);
    WriteHive(report, "key HKCU", "", check.search.currentUser, "", ", so there is no installation key");
    WriteClosestKey(report, HKEY_CURRENT_USER, check.search.currentUser);
    WriteMarker(report, check.read, check.marker);
    WriteRestart(report, restart);
    WriteDecision(report, tail, check);
    if (check.verdict != MarkerVerdict::Current)
        WriteAfterFirstRun(report, restart);
    WriteWarnings(report, check, restart, seen);
    return check.verdict == MarkerVerdict::Current ? CheckEndsAtOnce : CheckRunsInstaller;
}
