// A stand-in for check/findings.h until it is merged: the same API, with a
// rough GatherFindings and FormatWarning. Deleted with this folder then.
#pragma once

#include "install_key.h"
#include "report.h"
#include "settings.h"
#include "surroundings.h"
#include "text.h"

enum class Warning : unsigned char {
    SettingsUtf8Mark, KeyPathNamesHive, KeyPathBackslash, MarkerNotLead, MarkerNotText,
    RestartLeft, View64Key, CurrentUserHidden, SettingsInWindowsFolder,
    RegKeyAtCapacity, RegValueAtCapacity, SetupMissing,
};
constexpr DWORD WarningCapacity = 12;

struct Findings {
    SettingsRecord settings;
    MarkerCheck marker;
    RestartCheck restart;
    Surroundings seen;
    Warning warnings[WarningCapacity];
    DWORD warningCount;
};

void GatherFindings(const char* tail, Findings& findings);
void FormatWarning(const Findings& findings, DWORD index, Line& line);
