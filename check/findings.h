// What quorvin-check finds, as a record: every read the report makes is made
// first, into Findings, and the report's lines are then written from that
// record alone. A program that must judge a medium reads the warnings from
// the record rather than from the report's prose, and can keep the record in
// a file and format the same lines from it later.
#pragma once

#include "install_key.h"
#include "platform.h"
#include "report.h"
#include "settings.h"
#include "surroundings.h"
#include "text.h"

// One warning of the report, in the order the report prints them.
enum class Warning : unsigned char {
    SettingsUtf8Mark,         // the settings file begins with a UTF-8 byte-order mark
    KeyPathNamesHive,         // RegKey begins with a hive's name
    KeyPathBackslash,         // RegKey begins with a backslash
    MarkerNotLead,            // the marker does not begin with MarkerLead, so no tail ever matches it
    MarkerNotText,            // the marker value is not of a string type
    RestartLeft,              // Restart still asks for a second run beside the current marker
    View64Key,                // the 64-bit view holds the key, which the launcher never reads
    CurrentUserHidden,        // the current user's key is hidden by the local machine's
    SettingsInWindowsFolder,  // the settings file is in the Windows folder only
    RegKeyAtCapacity,         // RegKey fills its field, so it may have been cut
    RegValueAtCapacity,       // RegValue fills its field, so it may have been cut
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
    MarkerBytes markerBytes;          // the marker value of the key used, whatever its type; result NotCalled
                                      // when neither hive's key opened
    ClosestKey closestLocalMachine;   // for a key path not found under a hive: the deepest part that is;
    ClosestKey closestCurrentUser;    // all zero when the report shows none
    Warning warnings[WarningCapacity];  // the first warningCount, in the order the report prints them
    DWORD warningCount;
};

// Loads the settings and fills findings for command tail: every read the
// report makes. Writes nothing and starts nothing.
void GatherFindings(const char* tail, Findings& findings);

// The report's lines for tail from findings (not the usage). Reads nothing
// but findings and tail, so a copy of findings read back from a file gives
// the same lines.
void WriteReport(const char* tail, const Findings& findings, const ReportOutput& out);

// The warning findings.warnings[index] as the report's line writes it, label
// included. An index from warningCount on, or a kind this program does not
// know, gives the label and "(no such warning)".
void FormatWarning(const Findings& findings, DWORD index, Line& line);
