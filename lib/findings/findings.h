// What the installation key checks find, as a record: every read that
// quorvin-check's report makes is made first, into Findings, and the report's
// lines are then written from that record alone. try-judge.exe, which judges
// a medium, reads the warnings from the same record rather than from the
// report's prose, keeps the record in a file, and words a warning, the
// decision or a missing marker with the same functions as the report.
#pragma once

#include "folder.h"
#include "install_key.h"
#include "platform.h"
#include "registry.h"
#include "settings.h"
#include "text.h"

// One warning of the report, in the order the report prints them.
enum class Warning : unsigned char {
    SettingsUtf8Mark,         // the settings file begins with a UTF-8 byte-order mark
    SettingsBigEndian,        // the settings file begins with the UTF-16 big-endian mark
    SettingsUtf16WithoutMark, // the settings file is UTF-16 without a byte-order mark
    KeyPathNamesHive,         // RegKey begins with a hive's name
    KeyPathBackslash,         // RegKey begins with a backslash
    MarkerNotLead,            // the marker does not begin with MarkerLead, so no tail ever matches it
    MarkerNotText,            // the marker value is not of a string type
    RestartLeft,              // Restart still asks for a second run beside the current marker
    View64Key,                // the 64-bit view holds the key, which the launcher never reads
    CurrentUserHidden,        // the current user's key is hidden by the local machine's
    SettingsInWindowsFolder,  // the settings file is in the Windows folder only
    RegKeyAtCapacity,         // RegKey is longer than its field, so it was cut
    RegValueAtCapacity,       // RegValue is longer than its field, so it was cut
    SetupMissing,             // the installer is not in the current folder
};

// Each warning is raised at most once.
constexpr DWORD WarningCapacity = static_cast<DWORD>(Warning::SetupMissing) + 1;

// Everything the report says, gathered before a line is written. Plain data,
// no pointers: a copy of it may be written to a file as it is and read back
// by the same program. GatherFindings sets every byte, unused room to zero.
struct Findings {
    SettingsRecord settings;  // LauncherSettings as loaded
    MarkerCheck marker;       // the launcher's own check of the tail, with the marker read even when the
                              // tail names none
    RestartCheck restart;
    Surroundings seen;
    OtherKey view64;       // the key in the 64-bit view; openResult NotCalled when RegKey is empty
    OtherKey currentUser;  // the current user's key behind the local machine's; openResult NotCalled unless
                           // RegKey is named and the local machine's key opened
    ClosestKey closestLocalMachine;   // for a key path not found under a hive: the deepest part that is;
    ClosestKey closestCurrentUser;    // all zero when the report shows none
    Warning warnings[WarningCapacity];  // the first warningCount, in the order the report prints them
    DWORD warningCount;
    MarkerVerdict windowsVerdict;  // the launcher's verdict on Windows: with every setting empty where
                                   // WindowsLoadsNoSettings, else marker.verdict
};

// Whether Windows finds none of the launcher's settings in the settings file
// here, which this system read: a UTF-8 byte-order mark before the section's
// name on its first line, the mark of UTF-16 big-endian, or UTF-16 without a
// mark (each of them a warning). Wine reads all three; Windows then loads
// every setting empty.
bool WindowsLoadsNoSettings(const Surroundings& seen);

// Loads the settings and fills findings for command tail: every read the
// report makes. Writes nothing and starts nothing.
void GatherFindings(const char* tail, Findings& findings);

// The words below read nothing but the record, the system's messages and its
// code page, so that a copy of the record read back from a file gives the
// same words on that system.

// The warning findings.warnings[index] as the report's line writes it, label
// included. An index from warningCount on, or a kind this program does not
// know, gives the label and "(no such warning)".
void FormatWarning(const Findings& findings, DWORD index, Line& line);

// The same warning's words, without the label, appended to line.
void AppendWarning(Line& line, const Findings& findings, DWORD index);

// Appends why the launcher decides as it does for tail: the rule of the
// marker check at which it stopped ("the command tail is empty, so it names
// no marker"), without what it then does.
void AppendDecision(Line& line, const char* tail, const MarkerCheck& check);

// What a query of a value came to, before its data are looked at.
enum class QueryOutcome {
    NoKey,    // there was no key to query
    NoValue,  // no such value
    TooLong,  // the data need more room than was offered
    Failed,   // any other error
    Read,     // the data are in the buffer
};
QueryOutcome OutcomeOf(const ValueQuery& query);

// Whether the marker value was read as text, which may be empty.
bool IsMarkerText(const MarkerRead& read);

// Appends why the marker value was not read as text ("no value "Version"
// under the key"); nothing when it was.
void AppendWhyNoMarker(Line& line, const SettingsRecord& settings, const MarkerRead& read);

// Appends "REG_SZ, 6 bytes": what a query reported of the data.
void AppendTypeAndSize(Line& line, const ValueQuery& query);

// Appends ".\setup.exe /h", the launcher's first run of the installer.
void AppendFirstRun(Line& line);

// Whether the report shows the closest key under a hive: for a key path that
// is named and not found there.
bool ShowsClosestKey(const SettingsRecord& settings, const HiveOpen& open);
