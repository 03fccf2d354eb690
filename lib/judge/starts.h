// The judge's starts under Wine: a program started in a job as Windows would
// start it, every process it led to watched by name and exit status until
// the launcher has ended or the time limit has passed, and the judge itself
// started again in the medium's folder to ask the installation key checks.
#pragma once

#include "inspect.h"
#include "verdict.h"

#include "platform.h"

#include <string>

// How long processes still running when the launcher ended get to finish
// ending, before they count as left behind.
constexpr DWORD GraceMs = 1000;

// How long an inspection may take: a few dozen registry reads, and Wine
// starting a process.
constexpr DWORD InspectionMs = 15000;

// One start of a step.
struct StartPlan {
    std::wstring exe;           // the program started: quorvin.exe, or cmd.exe for start.cmd; empty: the one
                                // that CreateProcess finds from the command line's first word
    std::wstring commandLine;   // exactly as it gets it
    std::wstring dir;           // its current folder
    bool filtered;              // with the filtered token (not elevated), else the judge's own
    std::wstring output;        // a file for its console output; empty: none
    DWORD timeLimit;            // seconds
    bool throughStartCmd;
    bool untilAllEnd = false;   // watched until every process has ended, not the launcher alone
    std::wstring screenshotFile;  // where the screen goes at the time limit; empty: nowhere
    std::string screenshotShown;  // that file's name as the output shows it
};

// Starts the plan's program in a job and watches it: the processes that
// entered the job, the launcher's end (the first quorvin.exe among them) or
// the time limit, whatever was still running then, and their exit statuses.
// Everything still in the job is ended before it returns.
void RunStart(const StartPlan& plan, StartObservation& seen);

// Starts this program as "--inspect FILE LAUNCHER_COMMAND_LINE" in dir, with
// the filtered token or its own, waits for it and reads its record back;
// with hives, the name of loaded hives (hives.h), as "--inspect-hives HIVES
// FILE LAUNCHER_COMMAND_LINE", which reads them in place of this registry.
// False after a failure, which error describes. The record is the one way
// that the judge learns what the launcher's checks see, RegKey among it.
bool RunInspection(const std::wstring& dir, const std::wstring& launcherLine, bool filtered,
                   const std::wstring& hives, const std::wstring& file, Inspection& inspection, std::string& error);

// The --inspect side: the record for the command tail that the rest of this
// process's command line, after its own name, "--inspect" (or
// "--inspect-hives" and hives) and FILE, gives the launcher, written to
// file. Answers the process's exit status.
int InspectForParent(const std::wstring& hives, const std::wstring& file);
