// try-judge.exe's command line:
//
//   try-judge.exe [--status FILE] [--tail /MARKER | --tail-file FILE] [--newer MEDIUM2] [--timeout SECONDS]
//                 [--quiet] [--junit FILE] [--name NAME] [--signatures FOLDER] [--check]
//                 [--uninstall-args ARGS]
//                 [--screenshots FOLDER HOSTDIR] [--starts FOLDER] MEDIUM
//   try-judge.exe --inspect FILE COMMANDLINE
//   try-judge.exe --inspect-hives NAME FILE COMMANDLINE
//   try-judge.exe --start REQUEST RECORD
//
// --tail gives the command tail in place of the medium's own (autorun.inf's
// open= line on a CD, else start.cmd's quorvin.exe line), --tail-file the
// same as the UTF-8 text of FILE (for a tail too long to share a command
// line with the judge's other arguments); --newer adds the
// start of a newer medium; --timeout is the longest a start may take
// (JUDGE_TIMEOUT_DEFAULT seconds, JUDGE_TIMEOUT_MIN to JUDGE_TIMEOUT_MAX, as
// judge.env says); --quiet prints only the summary; --junit writes the steps
// as a JUnit XML report (on exit status 2 too, with the cause as an error,
// where --junit came before the wrong option), whose suite and classnames carry --name NAME, the
// medium's name as the user gave it (MEDIUM's own otherwise); --signatures
// gives the folder where the caller left what its checks of the signatures
// of MEDIUM's quorvin.exe and setup.exe answered (signature.h),
// of which one that does not verify fails the medium step; --check makes the medium
// step and the launcher's checks in the medium's folder (a step "check"),
// and starts nothing else; --uninstall-args gives the arguments that make the
// registered UninstallString quiet, for an uninstaller that registered no
// QuietUninstallString (the uninstall step, after every other start); --screenshots saves the screen of a start that timed
// out in FOLDER, and names it as HOSTDIR/NAME.png, where the caller puts
// FOLDER's files; --starts makes no start in this process but has each made
// by a runner in a sandbox of its own, through FOLDER, and judges the
// registry that the runner's machine had after it (start_runner.h);
// --status writes the exit status to FILE as the judge's last act.
// --inspect and --inspect-hives are the judge's own second start (starts.h),
// --start the runner of a start asked through FOLDER.
#pragma once

#include "platform.h"

#include <string>
#include <vector>

struct Options {
    std::wstring statusFile;
    bool hasTail = false;
    std::wstring tail;
    std::wstring medium;
    std::wstring newer;
    DWORD timeLimit;             // seconds
    bool quiet = false;
    std::wstring junit;
    std::string name;            // --name, UTF-8; empty: MEDIUM as given
    std::wstring signatures;
    bool check = false;
    bool hasUninstallArgs = false;
    std::string uninstallArgs;     // --uninstall-args, UTF-8
    std::wstring screenshots;
    std::string screenshotsShown;  // HOSTDIR, UTF-8
    std::wstring starts;           // --starts FOLDER; empty: the starts are made here
    Options();
};

// Fills options from the arguments, the program's name first; what it read
// before a wrong one stays, so that a status file given first is still
// written. Refuses (refuse.h) a wrong call with its cause.
void ParseOptions(const std::vector<std::wstring>& arguments, Options& options);
