// The uninstall step: the uninstaller that the installer registered, found
// where Windows' list of programs finds it (the Uninstall keys of both views
// of HKLM and of HKCU), the command that runs it quietly, and the verdict
// once it has run: the launcher would run setup.exe again (the marker is
// gone) and Restart is gone.
#pragma once

#include "inspect.h"
#include "verdict.h"

#include <string>
#include <vector>

// One program that Windows lists as installed: a subkey of an Uninstall key.
struct UninstallEntry {
    std::string place;    // "HKLM (32-bit view)", "HKLM (64-bit view)", "HKCU"
    std::string name;     // the subkey's name, ANSI converted to UTF-8
    std::string display;  // its DisplayName; empty when it has none
    std::string quiet;    // its QuietUninstallString; empty when it has none
    std::string plain;    // its UninstallString; empty when it has none
};

// The entries in the registry: this process's own, or, with hives, the
// loaded hives of that name (hives.h). Reads only.
std::vector<UninstallEntry> UninstallEntries(const std::wstring& hives);

// The entries of after that baseline (the machine before any start) lacks,
// by place and name, letter case aside.
std::vector<UninstallEntry> NewEntries(const std::vector<UninstallEntry>& baseline,
                                       const std::vector<UninstallEntry>& after);

// The command that uninstalls, from the first of entries that has one: its
// QuietUninstallString, or its UninstallString with args after a blank when
// args were given. Empty, with whyNot, when there is none.
struct UninstallCommand {
    std::string command;  // UTF-8
    std::string from;     // where it came from, as the output says it
    std::string whyNot;   // why the step is not tried
};
UninstallCommand ChooseUninstaller(const std::vector<UninstallEntry>& entries, bool hasArgs, const std::string& args);

// The step's verdict, from what the uninstaller's start was seen to do and
// the installation key checks after it (null when it did not start).
Verdict JudgeUninstall(const StartObservation& seen, const Inspection* after);
