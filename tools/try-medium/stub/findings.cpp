#include "findings.h"

namespace {

void Add(Findings& f, Warning w)
{
    if (f.warningCount < WarningCapacity)
        f.warnings[f.warningCount++] = w;
}

bool BeginsWith(const char* text, const char* prefix)
{
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (LowerLetter(static_cast<unsigned char>(*text)) != LowerLetter(static_cast<unsigned char>(*prefix)))
            return false;
    }
    return true;
}

}  // namespace

void GatherFindings(const char* tail, Findings& f)
{
    LoadSettings();
    f.settings = LauncherSettings;
    CheckMarker(tail, f.marker);
    if (!MarkerWasRead(f.marker.verdict))
        ReadInstalledMarker(f.marker.search, f.marker.marker, f.marker.read);
    CheckRestartFlag(f.restart);
    LookAround(f.seen);
    f.warningCount = 0;
    const char* key = LauncherSettings.RegKey;
    if (f.seen.settingsHasUtf8Mark)
        Add(f, Warning::SettingsUtf8Mark);
    if (BeginsWith(key, "HKLM\\") || BeginsWith(key, "HKEY_") || BeginsWith(key, "HKCU\\"))
        Add(f, Warning::KeyPathNamesHive);
    if (key[0] == '\\')
        Add(f, Warning::KeyPathBackslash);
    if (f.marker.marker[0] != '\0' && f.marker.marker[0] != MarkerLead)
        Add(f, Warning::MarkerNotLead);
    if (f.marker.verdict == MarkerVerdict::Current && f.restart.flag == RestartRequest)
        Add(f, Warning::RestartLeft);
    const bool machine = OpenResult(f.marker.search.localMachine) == ERROR_SUCCESS;
    if (key[0] != '\0') {
        OtherKey view64;
        ReadOtherKey(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, view64);
        if (view64.openResult == ERROR_SUCCESS && (!machine || !TextEquals(view64.marker, f.marker.marker)))
            Add(f, Warning::View64Key);
        if (machine) {
            OtherKey user;
            ReadOtherKey(HKEY_CURRENT_USER, 0, user);
            if (user.openResult == ERROR_SUCCESS)
                Add(f, Warning::CurrentUserHidden);
        }
    }
    if (f.marker.verdict != MarkerVerdict::Current && !f.seen.setupHere)
        Add(f, Warning::SetupMissing);
}

void FormatWarning(const Findings& f, DWORD index, Line& line)
{
    static const char* const texts[] = {
        ".\\quorvin.ini begins with a UTF-8 byte-order mark, which Windows reads as part of its first line",
        "RegKey begins with the hive's name, but it is the path below the hive",
        "RegKey begins with a backslash, but it is the path below the hive, without one",
        "the marker does not begin with \"2\": no command tail ever matches it",
        "the marker is not text",
        "Restart still holds 1 beside the current marker: the installer's second run never cleared it",
        "the 64-bit registry view holds this key, which quorvin.exe, a 32-bit program, never reads",
        "the current user has this key too, but the local machine's key opened first and hides it",
        "quorvin.ini is in the Windows folder, not in this one",
        "RegKey holds 159 characters, all there is room for: a longer value is cut",
        "RegValue holds 79 characters, all there is room for: a longer value is cut",
        ".\\setup.exe is not in this folder: the shell will say that it cannot be found",
    };
    StartLine(line, "warning");
    Append(line, texts[static_cast<int>(f.warnings[index])]);
}
