#include "report.h"

#include "files.h"
#include "findings.h"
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
    // Borrowed from the caller, so it must stay valid until the last line is emitted.
    const ReportOutput* out;
    Line line;
};

// The reference answered is to report.line itself, so one taken earlier still points to the right
// line after another Start.
Line& Start(Report& report, const char* label)
{
    StartLine(report.line, label);
    return report.line;
}

// The next Start reuses the same bytes, so the callback must write or copy them before it returns.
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
    // Both this case and the next come with an empty folder text, which would otherwise be shown
    // as if it were the answer.
    if (seen.folderLength >= sizeof seen.folder) {
        Append(line, "a path of ");
        // When the buffer is too small, the system answers the room needed with the terminator
        // counted: a path of 300 characters gives 301 here, and 300 is printed.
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
    // An empty setting is still used as it stands, so the line adds what the registry takes an
    // empty name to mean.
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

// Whether the report shows the closest key under a hive: for a key path that
// is named and not found there.
bool ShowsClosestKey(const SettingsRecord& settings, const HiveOpen& open)
{
    return OpenResult(open) == ERROR_FILE_NOT_FOUND && settings.RegKey[0] != '\0';
}

// For a key path that is not found under a hive: the deepest part of it that
// is, and the first few subkeys there, those like the missing part first.
void WriteClosestKey(Report& report, const SettingsRecord& settings, const HiveOpen& open,
                     const ClosestKey& closest)
{
    if (!ShowsClosestKey(settings, open))
        return;
    Line& line = Start(report, "  closest");
    if (closest.existingLength == 0) {
        Append(line, "the hive's root");
    } else {
        AppendQuoted(line, settings.RegKey, closest.existingLength);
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

void WriteMarker(Report& report, const SettingsRecord& settings, const MarkerRead& read, const char* marker)
{
    Line& line = Start(report, "marker");
    const ValueQuery& query = read.query;
    switch (OutcomeOf(query)) {
    case QueryOutcome::NoKey:
        Append(line, "none: there is no installation key");
        break;
    case QueryOutcome::NoValue:
        Append(line, "none: no value ");
        if (settings.RegValue[0] == '\0')
            Append(line, "(the default value)");
        else
            AppendQuotedText(line, settings.RegValue);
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

// --- The warnings ----------------------------------------------------------
// What to warn about is decided while the findings are gathered; each
// warning's line is written from the findings alone.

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

// A setting as long as its field allows may have been cut from a longer one.
bool IsAtCapacity(const char* value, DWORD capacity)
{
    return TextLength(value, capacity) == capacity - 1;
}

// A marker written as a number or as binary data: the launcher takes its
// bytes up to the first zero as text, which is seldom what was meant.
bool IsMarkerNotText(const MarkerBytes& bytes)
{
    return bytes.result == ERROR_SUCCESS && bytes.type != REG_SZ && bytes.type != REG_EXPAND_SZ &&
           bytes.type != REG_MULTI_SZ;
}

void AddWarning(Findings& findings, Warning warning)
{
    if (findings.warningCount < WarningCapacity)
        findings.warnings[findings.warningCount++] = warning;
}

// Fills findings.warnings from the rest of findings, in the report's order.
void DecideWarnings(Findings& findings)
{
    const SettingsRecord& settings = findings.settings;
    const MarkerCheck& check = findings.marker;
    const Surroundings& seen = findings.seen;
    const char* marker = check.marker;
    const bool localMachineOpened = OpenResult(check.search.localMachine) == ERROR_SUCCESS;

    if (seen.settingsHasUtf8Mark)
        AddWarning(findings, Warning::SettingsUtf8Mark);
    // A RegKey that names its hive, or begins with a backslash: the path is
    // below the hive, and quorvin.exe chooses the hive itself.
    if (HiveNameLength(settings.RegKey) != 0)
        AddWarning(findings, Warning::KeyPathNamesHive);
    else if (settings.RegKey[0] == '\\')
        AddWarning(findings, Warning::KeyPathBackslash);
    if (marker[0] != '\0' && marker[0] != MarkerLead)
        AddWarning(findings, Warning::MarkerNotLead);
    if (IsMarkerNotText(findings.markerBytes))
        AddWarning(findings, Warning::MarkerNotText);
    if (check.verdict == MarkerVerdict::Current && findings.restart.flag == RestartRequest)
        AddWarning(findings, Warning::RestartLeft);
    // The other keys' records answer NotCalled where they were not read.
    if (findings.view64.openResult == ERROR_SUCCESS &&
        (!localMachineOpened || !TextEquals(findings.view64.marker, marker)))
        AddWarning(findings, Warning::View64Key);
    if (findings.currentUser.openResult == ERROR_SUCCESS)
        AddWarning(findings, Warning::CurrentUserHidden);
    if (!seen.settingsHere && seen.settingsInWindows)
        AddWarning(findings, Warning::SettingsInWindowsFolder);
    if (IsAtCapacity(settings.RegKey, RegKeyCapacity))
        AddWarning(findings, Warning::RegKeyAtCapacity);
    if (IsAtCapacity(settings.RegValue, RegValueCapacity))
        AddWarning(findings, Warning::RegValueAtCapacity);
    if (check.verdict != MarkerVerdict::Current && !seen.setupHere)
        AddWarning(findings, Warning::SetupMissing);
}

void AppendLeadWarning(Line& line)
{
    Append(line, "the marker does not begin with ");
    AppendQuotedLead(line);
    Append(line, ": no command tail ever matches it, so the installer runs on every start");
}

void AppendOtherKeyWarning(Line& line, const OtherKey& other, const char* where, const char* why)
{
    Append(line, where);
    if (other.marker[0] != '\0') {
        Append(line, " with the marker ");
        AppendQuotedText(line, other.marker);
    }
    Append(line, why);
}

void AppendWindowsFolderWarning(Line& line)
{
    Append(line, SettingsFileName);
    Append(line, " is in the Windows folder, not in this one: quorvin.exe reads only ");
    Append(line, SettingsFile);
    Append(line, " in the folder it is started in");
}

void AppendSetupWarning(Line& line)
{
    Append(line, SetupFile);
    Append(line, " is not in this folder: the shell will say that it cannot be found");
}

void AppendCapacityWarning(Line& line, const char* name, DWORD capacity)
{
    Append(line, name);
    Append(line, " holds ");
    AppendNumber(line, capacity - 1);
    Append(line, " characters, all there is room for: a longer value is cut");
}

// The path below the hive: path less the hive's name and the backslashes
// before the rest.
void AppendPathBelowHive(Line& line, const char* path, DWORD hiveName)
{
    const char* below = path + hiveName;
    while (*below == '\\')
        ++below;
    Append(line, ": write ");
    AppendQuotedText(line, below);
}

void AppendHiveNameWarning(Line& line, const char* path)
{
    const DWORD hiveName = HiveNameLength(path);
    Append(line, "RegKey begins with the hive's name ");
    AppendQuoted(line, path, hiveName);
    Append(line, ", but it is the path below the hive, and quorvin.exe looks under HKLM and HKCU itself");
    AppendPathBelowHive(line, path, hiveName);
}

void AppendBackslashWarning(Line& line, const char* path)
{
    Append(line, "RegKey begins with a backslash, but it is the path below the hive, without one");
    AppendPathBelowHive(line, path, 0);
}

void AppendMarkerTypeWarning(Line& line, const MarkerBytes& bytes)
{
    // Enough to tell a number from text.
    constexpr DWORD BytesShown = 8;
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
}

void AppendRestartLeftWarning(Line& line)
{
    Append(line, RestartValueName);
    Append(line, " still holds ");
    AppendNumber(line, RestartRequest);
    Append(line, " beside the current marker: the installer's second run never cleared it, so ");
    Append(line, SetupFile);
    Append(line, " started by hand takes itself for that run; the second run should delete ");
    Append(line, RestartValueName);
}

void AppendUtf8MarkWarning(Line& line)
{
    Append(line, SettingsFile);
    Append(line, " begins with a UTF-8 byte-order mark, which Windows reads as part of its first line: "
                 "when that line is [");
    Append(line, SettingsSection);
    Append(line, "], the settings are not found; save the file as ANSI, or as UTF-16 with its mark");
}

void WriteWarnings(Report& report, const Findings& findings)
{
    for (DWORD i = 0; i < findings.warningCount && i < WarningCapacity; ++i) {
        // FormatWarning fills the line with its label included, so Start is not called here.
        FormatWarning(findings, i, report.line);
        Emit(report);
    }
}

// The text comes in up to three pieces so that a constant such as SetupFile can be put in the
// middle without a buffer to join them.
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
    // The last sentence runs on into the line written after the loop, so the two must be edited
    // together.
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

void GatherFindings(const char* tail, Findings& findings)
{
    // Every byte set, padding too, so that a copy kept in a file holds
    // nothing by chance.
    BYTE* bytes = reinterpret_cast<BYTE*>(&findings);
    for (DWORD i = 0; i < sizeof findings; ++i)
        bytes[i] = 0;
    LoadSettings();
    findings.settings = LauncherSettings;

    MarkerCheck& check = findings.marker;
    CheckMarker(tail, check);
    // A tail that names no marker leaves the registry unread by the launcher;
    // the report reads the marker the same way, to show what a tail should hold.
    if (!MarkerWasRead(check.verdict))
        ReadInstalledMarker(check.search, check.marker, check.read);
    CheckRestartFlag(findings.restart);
    LookAround(findings.seen);

    const bool localMachineOpened = OpenResult(check.search.localMachine) == ERROR_SUCCESS;
    findings.markerBytes.result = NotCalled;
    if (localMachineOpened || OpenResult(check.search.currentUser) == ERROR_SUCCESS)
        ReadMarkerBytes(localMachineOpened ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, findings.markerBytes);
    if (ShowsClosestKey(findings.settings, check.search.localMachine))
        FindClosestKey(HKEY_LOCAL_MACHINE, findings.closestLocalMachine);
    if (ShowsClosestKey(findings.settings, check.search.currentUser))
        FindClosestKey(HKEY_CURRENT_USER, findings.closestCurrentUser);

    // Only a named key can be told apart from the hive's own root.
    findings.view64.openResult = NotCalled;
    findings.currentUser.openResult = NotCalled;
    if (findings.settings.RegKey[0] != '\0') {
        ReadOtherKey(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, findings.view64);
        if (localMachineOpened)
            ReadOtherKey(HKEY_CURRENT_USER, 0, findings.currentUser);
    }

    DecideWarnings(findings);
}

void WriteReport(const char* tail, const Findings& findings, const ReportOutput& out)
{
    Report report;
    report.out = &out;
    const SettingsRecord& settings = findings.settings;
    const MarkerCheck& check = findings.marker;
    WriteTail(report, tail);
    WriteFolder(report, findings.seen);
    WriteSettingsFile(report, findings.seen);
    WriteSetting(report, "  RegKey", settings.RegKey, RegKeyCapacity, " (empty: the hive's root key)");
    WriteSetting(report, "  RegValue", settings.RegValue, RegValueCapacity, " (empty: the key's default value)");
    WriteHive(report, "key HKLM", "(32-bit view) ", check.search.localMachine,
              ", as to any program that is not elevated", ", so the current user's key is tried");
    WriteClosestKey(report, settings, check.search.localMachine, findings.closestLocalMachine);
    WriteHive(report, "key HKCU", "", check.search.currentUser, "", ", so there is no installation key");
    WriteClosestKey(report, settings, check.search.currentUser, findings.closestCurrentUser);
    WriteMarker(report, settings, check.read, check.marker);
    WriteRestart(report, findings.restart);
    WriteDecision(report, tail, check);
    if (check.verdict != MarkerVerdict::Current)
        WriteAfterFirstRun(report, findings.restart);
    WriteWarnings(report, findings);
}

void FormatWarning(const Findings& findings, DWORD index, Line& line)
{
    StartLine(line, "warning");
    const Warning warning = index < findings.warningCount && index < WarningCapacity
                                ? findings.warnings[index]
                                : static_cast<Warning>(WarningCapacity);
    switch (warning) {
    case Warning::SettingsUtf8Mark:
        AppendUtf8MarkWarning(line);
        return;
    case Warning::KeyPathNamesHive:
        AppendHiveNameWarning(line, findings.settings.RegKey);
        return;
    case Warning::KeyPathBackslash:
        AppendBackslashWarning(line, findings.settings.RegKey);
        return;
    case Warning::MarkerNotLead:
        AppendLeadWarning(line);
        return;
    case Warning::MarkerNotText:
        AppendMarkerTypeWarning(line, findings.markerBytes);
        return;
    case Warning::RestartLeft:
        AppendRestartLeftWarning(line);
        return;
    case Warning::View64Key:
        AppendOtherKeyWarning(line, findings.view64, "the 64-bit registry view holds this key",
                              ", which quorvin.exe, a 32-bit program, never reads");
        return;
    case Warning::CurrentUserHidden:
        AppendOtherKeyWarning(line, findings.currentUser, "the current user has this key too",
                              ", but the local machine's key opened first and hides it");
        return;
    case Warning::SettingsInWindowsFolder:
        AppendWindowsFolderWarning(line);
        return;
    case Warning::RegKeyAtCapacity:
        AppendCapacityWarning(line, "RegKey", RegKeyCapacity);
        return;
    case Warning::RegValueAtCapacity:
        AppendCapacityWarning(line, "RegValue", RegValueCapacity);
        return;
    case Warning::SetupMissing:
        AppendSetupWarning(line);
        return;
    }
    Append(line, "(no such warning)");
}

int RunCheck(const char* tail, const char* version, const ReportOutput& out)
{
    // Tested before anything is gathered, so the usage does not depend on the settings or the
    // registry.
    if (TextEquals(tail, UsageTail)) {
        Report report;
        report.out = &out;
        WriteUsage(report, version);
        return CheckUsage;
    }
    // Larger than a frame may be in a program without stack probes, so it
    // lives in zero-filled data.
    static Findings findings;
    // The record is shared by all calls, so a later call overwrites it and two must not overlap.
    GatherFindings(tail, findings);
    WriteReport(tail, findings, out);
    // The verdict alone sets the code: a report with warnings still answers 0 when the marker is
    // current.
    return findings.marker.verdict == MarkerVerdict::Current ? CheckEndsAtOnce : CheckRunsInstaller;
}
