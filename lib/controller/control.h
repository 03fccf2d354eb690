// The run's controller, outside every sandbox: it starts the judge's
// sandbox and, for each start that the judge asks for (start-N.request in
// the judge's starts folder), a sandbox of its own on the machine's side;
// once that sandbox has ended with everything in it, it hands the judge
// what the judge decides by, each a plain file of bounded size reached
// through no link, and answers in start-N.done.
#pragma once

#include <string>
#include <vector>

struct ControlPlan {
    std::string work;
    // The two sandboxes' whole commands (absolute programs).
    std::vector<std::string> judgeCommand;
    std::vector<std::string> startCommand;
    std::vector<std::string> environment;
    std::vector<int> kept;
    // With the program as a descriptor (no sandbox: the commands are this
    // program itself), its descriptor; else -1.
    int programFd = -1;
    // The virtual screen of a start, outside its sandbox: its command (it
    // says its display's number on ScreenReadyFd) and the folder where it
    // keeps its frame buffer (Xvfb_screen0), which only the controller sees.
    std::vector<std::string> screenCommand;
    std::string screenFolder;
    // Whether the start's sandbox reports its first process (bwrap's
    // --info-fd); without, the start's processes are the session's own.
    bool sandboxReportsPid = false;
};

// The run; its exit status is the judge's sandbox's, or 2.
int RunControl(const ControlPlan& plan);

// The picture's name that a request's text names (the last part of its
// screenshotFile, a Windows path), when it is one that the controller takes
// (lower-case letters, digits and dashes, then ".png"); else empty.
std::string RequestedPicture(const std::string& request);

// The last words of a start's messages on one line of printable characters.
std::string LastWords(const std::string& messages);

// The pid in bwrap's --info-fd text ({"child-pid": 1234, ...}), or -1.
int ChildPidOfInfo(const std::string& info);

// A process of the machine: its pid, its parent's, and when it started (in
// clock ticks since boot; pids wrap around, so a lower one is not older).
struct ProcessEntry {
    int pid = 0;
    int parent = 0;
    unsigned long long start = 0;
};

// The processes below root (its children, theirs and so on) in table, but
// for the one child of root that is spared: with spared -1 the one that
// started first (the session, which the sandbox started before anything
// else), with 0 none.
std::vector<int> ProcessesBelow(const std::vector<ProcessEntry>& table, int root, int spared);
