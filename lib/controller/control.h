// The run's controller, outside every sandbox: it starts the judge's
// sandbox and, for each start that the judge asks for (start-N.request in
// the judge's starts folder), a sandbox of its own on the machine's side;
// once that sandbox has ended with everything in it, it hands the judge
// what the judge decides by, each a plain file of bounded size reached
// through no link, and answers in start-N.done.
#pragma once

#include <string>
#include <vector>

#include "process.h"

// The starts' virtual screens take turns in two slots, so that the next
// start's screen comes up while the start before it still runs, on a
// socket that no other start is given.
constexpr unsigned ScreenSlots = 2;

// A slot: the command of its screen (outside the start's sandbox; it says
// its display's number on ScreenReadyFd), the folder where the screen keeps
// its frame buffer (Xvfb_screen0), which only the controller sees, and the
// whole command of the sandbox of a start on it, which is given the
// screen's socket.
struct ScreenSlot {
    std::vector<std::string> screenCommand;
    std::string screenFolder;
    std::vector<std::string> startCommand;
};

struct ControlPlan {
    std::string work;
    // The judge's sandbox's whole command (absolute programs).
    std::vector<std::string> judgeCommand;
    ScreenSlot slots[ScreenSlots];
    std::vector<std::string> environment;
    std::vector<int> kept;
    // With the program as a descriptor (no sandbox: the commands are this
    // program itself), its descriptor; else -1.
    int programFd = -1;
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

// The processes below root (its children, theirs and so on) in table, but
// for the one child of root that is spared: with spared -1 the one that
// started first (the session, which the sandbox started before anything
// else), with 0 none.
std::vector<int> ProcessesBelow(const std::vector<ProcessEntry>& table, int root, int spared);
