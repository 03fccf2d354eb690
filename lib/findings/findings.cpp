#include "findings.h"

#include "files.h"
#include "folder.h"
#include "install_key.h"
#include "medium_rules.h"
#include "registry.h"
#include "settings.h"
#include "startup.h"
#include "text.h"

namespace {

// The settings file's name without the ".\" before it.
const char* const SettingsFileName = SettingsFile + 2;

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

// --- The warnings ----------------------------------------------------------
// What to warn about is decided while the findings are gathered; each
// warning's line is written from the findings alone.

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

// A marker written as a number or as binary data: the launcher takes its
// bytes up to the first zero as text, which is seldom what was meant.
bool IsMarkerNotText(const ValueQuery& query)
{
    return query.result == ERROR_SUCCESS && query.type != REG_SZ && query.type != REG_EXPAND_SZ &&
           query.type != REG_MULTI_SZ;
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
    const bool localMachineUsed = HiveUsed(check.search) == KeyHive::LocalMachine;

    if (seen.settingsHasUtf8Mark)
        AddWarning(findings, Warning::SettingsUtf8Mark);
    if (seen.settingsBigEndian)
        AddWarning(findings, Warning::SettingsBigEndian);
    if (seen.settingsUtf16WithoutMark)
        AddWarning(findings, Warning::SettingsUtf16WithoutMark);
    // A RegKey that names its hive, or begins with a backslash: the path is
    // below the hive, and quorvin.exe chooses the hive itself.
    if (HiveNameLength(settings.RegKey) != 0)
        AddWarning(findings, Warning::KeyPathNamesHive);
    else if (settings.RegKey[0] == '\\')
        AddWarning(findings, Warning::KeyPathBackslash);
    if (marker[0] != '\0' && marker[0] != MarkerLead)
        AddWarning(findings, Warning::MarkerNotLead);
    if (IsMarkerNotText(check.read.query))
        AddWarning(findings, Warning::MarkerNotText);
    if (check.verdict == MarkerVerdict::Current && findings.restart.flag == RestartRequest)
        AddWarning(findings, Warning::RestartLeft);
    // The other keys' records answer NotCalled where they were not read.
    if (findings.view64.openResult == ERROR_SUCCESS &&
        (!localMachineUsed || !TextEquals(findings.view64.marker, marker)))
        AddWarning(findings, Warning::View64Key);
    if (findings.currentUser.openResult == ERROR_SUCCESS)
        AddWarning(findings, Warning::CurrentUserHidden);
    if (!seen.settingsHere && seen.settingsInWindows)
        AddWarning(findings, Warning::SettingsInWindowsFolder);
    if (seen.regKeyCut)
        AddWarning(findings, Warning::RegKeyAtCapacity);
    if (seen.regValueCut)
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
    Append(line, " is longer than the ");
    AppendNumber(line, capacity - 1);
    Append(line, " characters there is room for: quorvin.exe reads only its first ");
    AppendNumber(line, capacity - 1);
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

void AppendMarkerTypeWarning(Line& line, const MarkerRead& read)
{
    // Enough to tell a number from text.
    constexpr DWORD BytesShown = 8;
    static_assert(BytesShown <= MarkerCapacity, "the bytes shown are bytes read");
    const ValueQuery& query = read.query;
    Append(line, "the marker is a ");
    AppendTypeName(line, query.type);
    Append(line, " value, not text: its ");
    AppendBytes(line, query.size);
    for (DWORD i = 0; i < query.size && i < BytesShown; ++i) {
        Append(line, " ");
        AppendHexByte(line, read.data[i]);
    }
    if (query.size > BytesShown)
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

void AppendBigEndianWarning(Line& line)
{
    Append(line, SettingsFile);
    Append(line, " begins with the byte-order mark of UTF-16 big-endian (FE FF), which Windows does not "
                 "read: only UTF-16 little-endian (FF FE) is documented for settings files; save the file as "
                 "ANSI, or as UTF-16 with the mark FF FE");
}

void AppendUtf16WithoutMarkWarning(Line& line)
{
    Append(line, SettingsFile);
    Append(line, " is UTF-16 without its byte-order mark, which Windows reads in the ANSI code page: it finds no "
                 "section in it, and every setting is empty; save the file as ANSI, or as UTF-16 with the mark "
                 "FF FE");
}

}  // namespace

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

void AppendTypeAndSize(Line& line, const ValueQuery& query)
{
    AppendTypeName(line, query.type);
    Append(line, ", ");
    AppendBytes(line, query.size);
}

bool ShowsClosestKey(const SettingsRecord& settings, const HiveOpen& open)
{
    return OpenResult(open) == ERROR_FILE_NOT_FOUND && settings.RegKey[0] != '\0';
}

void AppendFirstRun(Line& line)
{
    Append(line, SetupFile);
    Append(line, " ");
    Append(line, FirstRunParameters);
}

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

    if (ShowsClosestKey(findings.settings, check.search.localMachine))
        FindClosestKey(HKEY_LOCAL_MACHINE, findings.closestLocalMachine);
    if (ShowsClosestKey(findings.settings, check.search.currentUser))
        FindClosestKey(HKEY_CURRENT_USER, findings.closestCurrentUser);

    // Only a named key can be told apart from the hive's own root.
    findings.view64 = OtherKeyNotRead;
    findings.currentUser = OtherKeyNotRead;
    if (findings.settings.RegKey[0] != '\0') {
        ReadOtherKey(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, findings.view64);
        if (HiveUsed(check.search) == KeyHive::LocalMachine)
            ReadOtherKey(HKEY_CURRENT_USER, 0, findings.currentUser);
    }

    DecideWarnings(findings);

    // Where Windows would load no settings, its launcher decides with every
    // setting empty; the check is the launcher's own, on that record.
    findings.windowsVerdict = check.verdict;
    if (WindowsLoadsNoSettings(findings.seen)) {
        BYTE* loaded = reinterpret_cast<BYTE*>(&LauncherSettings);
        for (DWORD i = 0; i < sizeof LauncherSettings; ++i)
            loaded[i] = 0;
        MarkerCheck onWindows;
        CheckMarker(tail, onWindows);
        findings.windowsVerdict = onWindows.verdict;
        LauncherSettings = findings.settings;
    }
}

bool WindowsLoadsNoSettings(const Surroundings& seen)
{
    return seen.settingsMarkHidesSection || seen.settingsBigEndian || seen.settingsUtf16WithoutMark;
}

void FormatWarning(const Findings& findings, DWORD index, Line& line)
{
    StartLine(line, "warning");
    AppendWarning(line, findings, index);
}

void AppendWarning(Line& line, const Findings& findings, DWORD index)
{
    const Warning warning = index < findings.warningCount && index < WarningCapacity
                                ? findings.warnings[index]
                                : static_cast<Warning>(WarningCapacity);
    switch (warning) {
    case Warning::SettingsUtf8Mark:
        AppendUtf8MarkWarning(line);
        return;
    case Warning::SettingsBigEndian:
        AppendBigEndianWarning(line);
        return;
    case Warning::SettingsUtf16WithoutMark:
        AppendUtf16WithoutMarkWarning(line);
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
        AppendMarkerTypeWarning(line, findings.marker.read);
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
        AppendCapacityWarning(line, RegKeySetting, RegKeyCapacity);
        return;
    case Warning::RegValueAtCapacity:
        AppendCapacityWarning(line, RegValueSetting, RegValueCapacity);
        return;
    case Warning::SetupMissing:
        AppendSetupWarning(line);
        return;
    }
    Append(line, "(no such warning)");
}

void AppendDecision(Line& line, const char* tail, const MarkerCheck& check)
{
    const char* marker = check.marker;
    switch (check.verdict) {
    case MarkerVerdict::TailEmpty:
        Append(line, "the command tail is empty, so it names no marker");
        return;
    case MarkerVerdict::TailSingleByte:
        Append(line, "the command tail is a single byte, so it names no marker");
        return;
    case MarkerVerdict::TailWithoutSlash:
        Append(line, "the command tail holds no \"/\", so it names no marker");
        return;
    case MarkerVerdict::TailNotSlash:
        Append(line, "the command tail does not begin with \"/\"");
        return;
    case MarkerVerdict::TailMarkerNotLead:
        Append(line, "the command tail's marker does not begin with ");
        AppendQuotedLead(line);
        Append(line, ", and only such markers count");
        return;
    case MarkerVerdict::NoMarker:
        Append(line, "there is no marker to compare the command tail with");
        return;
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
        return;
    }
    case MarkerVerdict::Current:
        Append(line, "the command tail is \"/\" followed by the marker");
        return;
    }
}

bool IsMarkerText(const MarkerRead& read)
{
    return OutcomeOf(read.query) == QueryOutcome::Read && read.terminated;
}

void AppendWhyNoMarker(Line& line, const SettingsRecord& settings, const MarkerRead& read)
{
    const ValueQuery& query = read.query;
    switch (OutcomeOf(query)) {
    case QueryOutcome::NoKey:
        Append(line, "there is no installation key");
        return;
    case QueryOutcome::NoValue:
        Append(line, "no value ");
        if (settings.RegValue[0] == '\0')
            Append(line, "(the default value)");
        else
            AppendQuotedText(line, settings.RegValue);
        Append(line, " under the key");
        return;
    case QueryOutcome::TooLong:
        Append(line, "the value holds ");
        AppendBytes(line, query.size);
        Append(line, " (");
        AppendTypeName(line, query.type);
        Append(line, "), more than the ");
        AppendBytes(line, MarkerCapacity);
        Append(line, " that are read");
        return;
    case QueryOutcome::Failed:
        Append(line, "the value could not be read: ");
        AppendSystemMessage(line, static_cast<DWORD>(query.result));
        return;
    case QueryOutcome::Read:
        break;
    }
    if (!read.terminated) {
        Append(line, "no zero byte within the ");
        AppendBytes(line, MarkerCapacity);
        Append(line, " that are read (");
        AppendTypeAndSize(line, query);
        Append(line, ")");
    }
}
