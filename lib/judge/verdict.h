// The judge's verdicts: whether a step of trying a medium passed, and if not,
// what went wrong and its likely cause, from what the start was seen to do
// and what the installation key checks say afterwards. Nothing here starts
// a program or reads the registry; the only platform calls are the text
// conversions and the system's messages. Texts are UTF-8.
#pragma once

#include "inspect.h"

#include <string>
#include <vector>

// The starts a medium is tried with, in the order they are made.
enum class StepKind : unsigned char {
    FirstStart,   // on a clean machine: the installer must run and make it current
    SecondStart,  // the same start again: nothing may run, the key stays as it is
    NotElevated,  // as autorun starts it under User Account Control: nothing may run
    NewerMedium,  // a medium with another marker: its installer must make the machine current for it
};

// The image name of a process that was gone before it could be asked.
extern const char UnknownImage[];

// One process that a start led to, in the order they entered its job.
struct SeenProcess {
    std::string image;        // its image's file name, such as "setup.exe"; UnknownImage when it was gone too soon
    std::string tail;         // its command tail, as far as it could be asked
    bool ended;               // it ended by itself, and exitStatus holds its status
    DWORD exitStatus;
    DWORD milliseconds;       // how long it ran, when it ended
};

// What one start was seen to do.
struct StartObservation {
    bool started;                   // the first process was created
    std::string failure;            // why it was not
    bool throughStartCmd;           // the first process was cmd.exe with start.cmd
    std::vector<SeenProcess> processes;  // the first is the one started
    bool timedOut;                  // the launcher had not ended at the time limit
    DWORD timeLimit;                // seconds
    std::string screenshot;         // where the screen at the time limit was saved, or why it was not; or empty
    std::string starterOutput;      // what cmd.exe wrote, for a start through start.cmd
    std::string elevationAsked;     // the process that asked to be elevated, which the start
                                    // was then made again elevated for; or empty
};

// Everything a step is judged by.
struct StepFacts {
    StepKind kind;
    std::string tail;                // the command tail the launcher was started with
    bool setupElevated;              // Windows elevates this medium's setup.exe
    std::string elevation;           // why or why not, after "setup.exe "
    const StartObservation* start;
    const Inspection* after;         // the checks after the start; null when it did not start
    const Inspection* previous;      // the second start: the checks after the first; the newer medium: the
                                     // checks after the start before it; else null
};

// What a verdict says of a step, from the first rule that fails it.
enum class VerdictKind : unsigned char {
    NotTried,          // not made: an earlier step failed
    Passed,
    RefusedDowngrade,  // passed: the newer medium's installer refused to replace a newer installation
    MediumMisread,     // Windows reads the medium otherwise than the judge could start it
    StartFailed,       // the first program could not be started
    TimedOut,          // the launcher had not ended at the time limit
    Crashed,           // a program of the start crashed
    LauncherMissing,   // quorvin.exe never started
    LeftRunning,       // programs still ran when quorvin.exe ended
    ProgramRan,        // a start that must run nothing ran a program
    KeyChanged,        // a start that must change nothing changed the installation key
    SetupDidNotRun,    // a start that must install never ran setup.exe
    NotCurrent,        // afterwards quorvin.exe would still run setup.exe
    NoRegKey,          // RegKey names no key
    MarkerForOneUser,  // an elevated installer wrote the marker for the current user only
    RestartLeft,       // Restart still asks for a second run
    ChecksWarn,        // the launcher's checks warn
    UninstallLeft,     // the uninstaller left the marker or Restart
};

struct Verdict {
    VerdictKind kind;
    std::string what;   // what went wrong; empty unless it failed; NotTried: why, or empty after a failed step
    std::string cause;  // its likely cause; empty unless it failed
};

// Whether the verdict fails its step: neither NotTried nor one that passed.
bool Fails(const Verdict& verdict);

Verdict JudgeStep(const StepFacts& facts);

// The step "check" (--check): the launcher's checks in the medium's folder
// with no start made. It fails on a warning that would fail a start, and
// passes whatever the decision, which on a clean machine is to run the
// installer.
Verdict JudgeChecks(const Inspection& inspection);

// Whether image is one of the programs that Wine starts by itself, which a
// start on Windows would not lead to: never counted as run or left behind.
bool IsWineHelper(const std::string& image);

// Whether a process's exit status is an exception's code (an NTSTATUS error,
// 0xC0000000 and up), as a program that crashed ends with.
bool IsCrashStatus(DWORD status);

// The words of the warning at index, as the report writes them after its
// label.
std::string WarningWords(const Findings& findings, DWORD index);

// Whether the warning at index fails a step; a few only inform.
bool WarningFails(const Findings& findings, DWORD index);
