// The judge's verdicts: whether a step of trying a medium passed, and if not,
// what went wrong and its likely cause, from what the start was seen to do
// and what the installation key checks say afterwards. Nothing here starts
// a program or reads the registry; the only platform calls are the text
// conversions of common/platform.h. Texts are UTF-8.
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
    std::string screenshot;         // where the screen at the time limit was saved, or empty
    std::string starterOutput;      // what cmd.exe wrote, for a start through start.cmd
};

// Everything a step is judged by.
struct StepFacts {
    StepKind kind;
    std::string tail;                // the command tail the launcher was started with
    bool setupElevated;              // Windows elevates this medium's setup.exe
    std::string elevation;           // why or why not, after "setup.exe "
    const StartObservation* start;
    const Inspection* after;         // the checks after the start
    const Inspection* previous;      // the second start: the checks after the first; else null
};

struct Verdict {
    bool passed;
    std::string what;   // what went wrong
    std::string cause;  // its likely cause
};

Verdict JudgeStep(const StepFacts& facts);

// Whether image is one of the programs that Wine starts by itself, which a
// start on Windows would not lead to: never counted as run or left behind.
bool IsWineHelper(const std::string& image);

// Whether a process's exit status is an exception's code (an NTSTATUS error,
// 0xC0000000 and up), as a program that crashed ends with.
bool IsCrashStatus(DWORD status);

// The text of the ANSI code page as UTF-8.
std::string Utf8FromAnsi(const char* text);

// The warning at index as the cause quotes it, without its label.
std::string WarningText(const Inspection& inspection, DWORD index);

// Whether the warning at index fails a step; a few only inform.
bool WarningFails(const Inspection& inspection, DWORD index);
