// quorvin-check's report: what quorvin.exe would do when started in the
// current folder with a given command tail, and why. Every decision in it is
// made by the launcher's own checks; the report only prints their records,
// and adds what else it sees on the machine that explains a surprise.
// Nothing here starts a program or writes anything.
#pragma once

#include "findings.h"
#include "platform.h"

// Receives the report one line at a time, without a line end.
typedef void (*LineWriter)(const char* bytes, DWORD length, void* context);

struct ReportOutput {
    LineWriter write;
    void* context;
};

// Exit codes, so that a script can ask whether this machine is current.
constexpr int CheckEndsAtOnce = 0;      // quorvin.exe would end at once
constexpr int CheckRunsInstaller = 1;   // quorvin.exe would run the installer
constexpr int CheckUsage = 2;           // "/?": the usage was shown

// The report's lines for tail from findings (not the usage). Reads nothing
// but findings and tail, the system's messages and its code page, so a copy
// of findings read back from a file gives the same lines on that system.
void WriteReport(const char* tail, const Findings& findings, const ReportOutput& out);

// The whole check for command tail, reported to out: the usage for "/?",
// which can never be a marker that counts, or the report. Loads the settings.
// Answers the exit code.
int RunCheck(const char* tail, const char* version, const ReportOutput& out);
