// A medium as Windows starts it, read from its folder: the launcher's
// command line and where it comes from (autorun.inf's open= line on a
// CD-ROM drive, start.cmd's line, or --tail), how Windows starts its
// setup.exe, and what Windows reads otherwise than Wine before any start.
// What cannot be a medium is refused (refuse.h) with its cause.
#pragma once

#include "medium.h"
#include "verdict.h"

#include <string>

struct Medium {
    std::wstring folder;
    std::string role;               // "the medium", "the newer medium"
    std::wstring launcherLine;      // the launcher's command line
    std::wstring tail;
    std::string source;             // where the tail came from, as the output says it
    bool throughStartCmd = false;   // its starts go through start.cmd
    Elevation setup;                // how Windows starts its setup.exe
    Verdict misread;                // why it fails before any start (MediumMisread), or Passed
};

// The medium in folder, as Windows starts it; tail, when not null, is the
// command tail to start it with in place of its own.
Medium ReadMedium(const std::wstring& folder, const char* role, const std::wstring* tail);

// The medium's files that the judge reads besides the launcher's own.
extern const wchar_t AutorunFile[];
extern const wchar_t StartCmdFile[];
