// A medium as Windows starts it, read from its folder: the launcher's
// command line and where it comes from (autorun.inf's open= line on a
// CD-ROM drive, start.cmd's line, or --tail), how Windows starts its
// setup.exe, and the medium step's rules, which need no start: its programs
// present and Windows programs, what Windows reads otherwise than Wine
// (autorun.inf's and quorvin.ini's encodings), the key, value and marker
// that setup.exe declares in its version information (the strings
// QuorvinRegKey, QuorvinRegValue, QuorvinMarker), the manifest's level and
// the signatures. What cannot be a medium at all is refused (refuse.h) with
// its cause.
#pragma once

#include "medium.h"
#include "signature.h"
#include "verdict.h"

#include <string>
#include <vector>

struct Medium {
    std::wstring folder;
    std::string role;               // "the medium", "the newer medium"
    std::wstring launcherLine;      // the launcher's command line
    std::wstring tail;
    std::string source;             // where the tail came from, as the output says it
    bool throughStartCmd = false;   // its starts go through start.cmd
    Elevation setup;                // how Windows starts its setup.exe
    Verdict misread;                // why it fails the medium step (MediumMisread), or Passed
    std::vector<std::string> lines;  // what the medium step says of it, the failures after the first included
    DWORD milliseconds = 0;          // how long reading it took, which the medium step counts
};

// The medium in folder, as Windows starts it; tail, when not null, is the
// command tail to start it with in place of its own; signatures, when not
// null, the shell's results for its files.
Medium ReadMedium(const std::wstring& folder, const char* role, const std::wstring* tail,
                  const std::vector<SignatureResult>* signatures = nullptr);

// The signatures of the launcher and the installer, decided from what the
// controller's checks (signature.h) answered, as it left them in folder: a
// file that it did not check has no results there. Refuses when a result
// cannot be read, or a status is no number.
std::vector<SignatureResult> ReadSignatures(const std::wstring& folder);

// The medium's files that the judge reads besides the launcher's own.
extern const wchar_t AutorunFile[];
extern const wchar_t StartCmdFile[];
