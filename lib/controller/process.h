// Programs started by the controller, and the waits for them: each with the
// environment it is given and no other (the caller's LD_PRELOAD, CDPATH and
// the like never reach it), its standard input from /dev/null unless told,
// and no descriptor of the controller's but those it is handed.
//
// A signal that stops the run (INT, TERM, HUP, QUIT) is caught once
// InstallStopSignals has run: every wait here then returns at once with the
// signal's number, so that the caller cleans up and ends by that signal.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

struct SpawnSpec {
    // argv[0] is the program, an absolute path: nothing here searches PATH.
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    // -1 leaves the controller's own (stdin: /dev/null).
    int input = -1;
    int output = -1;
    int errors = -1;
    // Descriptors handed on under their own numbers, and others under the
    // number that follows each (from, to); every other one closes.
    std::vector<int> kept;
    std::vector<std::pair<int, int>> mapped;
    // The program as a descriptor (O_PATH), run in place of argv[0]'s file;
    // -1: argv[0].
    int programFd = -1;
    // The folder it starts in; empty: "/".
    std::string folder;
    // With both set (the controller runs as root), it runs as that user,
    // without supplementary groups or capabilities.
    bool asUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The child's pid, or -1 with error saying why it could not start.
pid_t Spawn(const SpawnSpec& spec, std::string& error);

// What a wait saw: the child's status as a shell gives it (its exit status,
// or 128 plus the signal that ended it), or, when a stop signal came first,
// stopSignal and no status.
struct WaitResult {
    bool ended = false;
    int status = -1;
    bool bySignal = false;
    int stopSignal = 0;
};

// Waits for the child pid, for at most milliseconds (-1: as long as it
// runs), or until a stop signal comes.
WaitResult WaitChild(pid_t pid, int milliseconds = -1);

// Sends the child pid TERM, waits graceSeconds for it and then kills it.
// Nothing once it has ended.
void StopChild(pid_t pid, unsigned graceSeconds);

// Runs spec and waits for it; its output and errors together (the first
// capacity bytes) in text. A stop signal stops the child and is passed on
// in the result.
WaitResult RunCapturing(SpawnSpec spec, std::string& text, size_t capacity = 65536);

// Marks every descriptor above standard error close-on-exec: what the
// caller left open (a CI runner's log, a lock) reaches no program that this
// one starts, but only those handed on by name.
void KeepInheritedDescriptors();

// A process of the machine: its pid, its parent's, and when it started (in
// clock ticks since boot; pids wrap around, so a lower one is not older).
struct ProcessEntry {
    int pid = 0;
    int parent = 0;
    unsigned long long start = 0;
};

// Every process that /proc shows (of the machine, or of the sandbox that this
// runs in), but those that have ended and wait to be reaped.
std::vector<ProcessEntry> ProcessTable();

// Makes this process the one that the orphans of what it starts fall to (a
// sandbox's inner process whose outer one was stopped), so that
// EndChildren can wait for them rather than leave them to init.
void AdoptOrphans();

// Waits for every child that is left, adopted ones among them, for at most
// graceSeconds in all, and kills those still running then.
void EndChildren(unsigned graceSeconds);

void InstallStopSignals();
// The stop signal that came, or 0.
int StopSignal();
// The descriptor that becomes readable when a stop signal comes.
int StopSignalDescriptor();
