#include "control.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "file_io.h"
#include "judge_env.h"
#include "process.h"
#include "picture.h"
#include "session.h"
#include "shown.h"
#include "start_record.h"

namespace {

constexpr size_t KeptMessages = 65536;

struct StartFiles {
    std::string work, starts, out, request, done, log;
};

void Answer(const StartFiles& files, unsigned n, const std::string& said)
{
    Descriptor starts(open(files.starts.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::string why;
    if (!starts.Valid() ||
        !WriteFileReplacing(starts.Get(), "start-" + std::to_string(n) + ".done",
                            said.empty() || said.back() != '\n' ? said + "\n" : said, 0644, why))
        fprintf(stderr, "try-medium: cannot answer the judge in %s\n", files.starts.c_str());
}

bool CopyOut(int fromFolder, const std::string& name, size_t capacity, int toFolder, const std::string& copy,
             std::string& why)
{
    std::string text;
    if (!ReadPlainFile(fromFolder, name, capacity, text, why))
        return false;
    return WriteFileReplacing(toFolder, copy, text, 0644, why);
}

long NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

std::string ProcessName(int pid)
{
    std::string name;
    ReadWholeFile("/proc/" + std::to_string(pid) + "/comm", 256, name);
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name.empty() ? "?" : name;
}

// The processes of a start still alive, counted and named into account;
// without a sandbox of their own (whose end ends them), they are killed.
void CountLeft(int root, int spared, bool kill, ControllerAccount& account)
{
    const std::vector<int> left = ProcessesBelow(ProcessTable(), root, spared);
    account.left = static_cast<unsigned>(std::min(left.size(), StartProcessCapacity));
    account.leftNames.clear();
    for (size_t i = 0; i < left.size() && i < AccountNameCapacity; ++i)
        account.leftNames += (i ? " " : "") + PercentEncoded(ProcessName(left[i]));
    if (kill)
        for (int pid : left)
            ::kill(pid, SIGKILL);
}

// A start's virtual screen, spawned in a slot ahead of its start; ready is
// where it says its display's number once it is up.
struct Screen {
    pid_t pid = -1;
    int ready = -1;
    unsigned slot = 0;
};

Screen SpawnScreen(const ControlPlan& plan, unsigned slot)
{
    Screen screen;
    screen.slot = slot;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return screen;
    const ScreenSlot& place = plan.slots[slot];
    RemoveTree(place.screenFolder);
    mkdir(place.screenFolder.c_str(), 0700);
    Descriptor log(open((plan.work + "/control/xvfb-" + std::to_string(slot) + ".log").c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    SpawnSpec spec;
    spec.argv = place.screenCommand;
    spec.environment = plan.environment;
    spec.output = log.Get();
    spec.errors = log.Get();
    spec.mapped = {{ready[1], ScreenReadyFd}};
    std::string error;
    screen.pid = Spawn(spec, error);
    close(ready[1]);
    if (screen.pid < 0)
        close(ready[0]);
    else
        screen.ready = ready[0];
    return screen;
}

void StopScreen(Screen& screen)
{
    if (screen.ready >= 0)
        close(screen.ready);
    if (screen.pid > 0)
        StopChild(screen.pid, 2);
    screen = Screen{-1, -1, screen.slot};
}

// The display's number of a screen, once it is up (at most 10 s from now);
// empty, and the screen stopped, where it does not come up.
std::string ScreenDisplay(Screen& screen)
{
    std::string said;
    char buffer[32];
    while (screen.ready >= 0 && said.find('\n') == std::string::npos) {
        pollfd fds{screen.ready, POLLIN, 0};
        if (poll(&fds, 1, 10000) <= 0)
            break;
        const ssize_t got = read(screen.ready, buffer, sizeof buffer);
        if (got <= 0)
            break;
        said.append(buffer, static_cast<size_t>(got));
    }
    if (screen.ready >= 0)
        close(screen.ready);
    screen.ready = -1;
    std::string display;
    for (char c : said)
        if (c >= '0' && c <= '9')
            display += c;
    if (display.empty())
        StopScreen(screen);
    return display;
}

// The screen's picture as a PNG, into the judge's screens folder as name.
bool TakePicture(const ControlPlan& plan, unsigned slot, const std::string& name)
{
    Descriptor folder = OpenFolderNoLinks(plan.slots[slot].screenFolder);
    std::string xwd, png, why;
    if (!folder.Valid() || !ReadPlainFile(folder.Get(), "Xvfb_screen0", 64u << 20, xwd, why) ||
        !PngOfXwd(xwd, JUDGE_SCREEN_WIDTH, JUDGE_SCREEN_HEIGHT, png, why)) {
        fprintf(stderr, "try-medium: cannot take the picture of the screen: %s\n", why.c_str());
        return false;
    }
    Descriptor screens = OpenFolderNoLinks(plan.work + "/judge/output/screens");
    if (!screens.Valid() || !WriteFileReplacing(screens.Get(), name, png, 0644, why)) {
        fprintf(stderr, "try-medium: cannot write the picture %s: %s\n", name.c_str(), why.c_str());
        return false;
    }
    return true;
}

// What a start's sandbox did, as the controller saw it.
struct SandboxEnd {
    bool ran = false;
    bool interrupted = false;
    ControllerAccount account;
};

// A start's sandbox, begun before its request is there: Wine comes up in it
// (its services, its desktop on the screen) while the judge still looks at
// the start before; the start itself waits for the controller's word.
struct StartSandbox {
    pid_t pid = -1;
    Screen screen;
    int errors = -1, report = -1, hold = -1, info = -1;
};

// The sandbox of a start on screen (its slot's), which comes up meanwhile.
StartSandbox LaunchStartSandbox(const ControlPlan& plan, Screen screen)
{
    StartSandbox box;
    int errors[2], report[2], hold[2], info[2];
    if (pipe2(errors, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0 ||
        pipe2(info, O_CLOEXEC) != 0) {
        StopScreen(screen);
        return box;
    }
    Descriptor null(open("/dev/null", O_WRONLY | O_CLOEXEC));
    SpawnSpec spec;
    spec.argv = plan.slots[screen.slot].startCommand;
    spec.environment = plan.environment;
    spec.output = null.Get();
    spec.errors = errors[1];
    spec.kept = plan.kept;
    spec.mapped = {{report[1], SessionReportFd}, {hold[0], SessionHoldFd}, {info[1], SandboxInfoFd}};
    spec.programFd = plan.programFd;
    std::string error;
    box.pid = Spawn(spec, error);
    for (int fd : {errors[1], report[1], hold[0], info[1]})
        close(fd);
    if (box.pid < 0) {
        for (int fd : {errors[0], report[0], hold[1], info[0]})
            close(fd);
        fprintf(stderr, "try-medium: %s\n", error.c_str());
        StopScreen(screen);
        return box;
    }
    box.errors = errors[0];
    box.report = report[0];
    box.hold = hold[1];
    box.info = info[0];
    // The session lays its drives meanwhile, then waits for the screen's name.
    box.screen = screen;
    const std::string display = ScreenDisplay(box.screen);
    if (display.empty())
        fprintf(stderr, "try-medium: Xvfb did not start\n");
    const std::string line = display.empty() ? std::string("none\n") : "DISPLAY=:" + display + "\n";
    (void)!write(box.hold, line.data(), line.size());
    return box;
}

// The next start's sandbox, on the spare screen, and a new spare in the
// other slot, for the start after it.
StartSandbox NextStartSandbox(const ControlPlan& plan, Screen& spare)
{
    const Screen screen = spare;
    StartSandbox box = LaunchStartSandbox(plan, screen);
    spare = SpawnScreen(plan, (screen.slot + 1) % ScreenSlots);
    return box;
}

// A sandbox begun for a start that never came, and its screen. Nothing in
// it is kept: a sandbox is killed at once (its end ends all in it, and its
// Wine saves nothing onto the machine); without one, the session, without
// the controller's word, ends Wine and itself (or is stopped after a grace).
void DiscardStartSandbox(const ControlPlan& plan, StartSandbox& box)
{
    if (box.pid > 0) {
        close(box.hold);
        if (plan.sandboxReportsPid) {
            kill(box.pid, SIGKILL);
            WaitChild(box.pid);
        } else if (!WaitChild(box.pid, JUDGE_KILL_GRACE * 1000).ended) {
            StopChild(box.pid, JUDGE_KILL_GRACE);
        }
        for (int fd : {box.errors, box.report, box.info})
            close(fd);
    }
    StopScreen(box.screen);
    box = StartSandbox();
}

// The start's sandbox, told to go and watched: its messages kept (the
// first KeptMessages bytes, the rest read and dropped, so that a start that
// writes on never finds its standard error closed), the runner's start and
// end as its session reports them, the time limit by the controller's own
// clock (when it passes, the picture), the deadline (when it passes, the
// sandbox is stopped), and what is left of it once the runner has ended.
SandboxEnd WatchStartSandbox(const ControlPlan& plan, StartSandbox& box, const StartRequest& request,
                             const std::string& picture, const std::string& log)
{
    SandboxEnd end;
    if (box.pid < 0)
        return end;
    end.ran = true;
    const pid_t pid = box.pid;
    Screen screen = box.screen;
    int hold = box.hold;
    (void)!write(hold, "go\n", 3);
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const long deadline = NowMs() + static_cast<long>(request.plan.timeLimit + JUDGE_START_SLACK) * 1000L;
    long limit = -1;
    std::string kept, reported, infoText;
    char buffer[8192];
    bool errorsOpen = true, reportOpen = true, infoOpen = true, runnerEnded = false;
    int firstProcess = plan.sandboxReportsPid ? -1 : pid;
    ControllerAccount& account = end.account;
    for (;;) {
        const long now = NowMs();
        if (StopSignal()) {
            end.interrupted = true;
            break;
        }
        if (limit >= 0 && now >= limit && !runnerEnded && !account.timedOut) {
            account.timedOut = true;
            account.picture = !picture.empty() && TakePicture(plan, screen.slot, picture);
        }
        if (now >= deadline && !runnerEnded) {
            account.stopped = true;
            account.runnerStatus = -1;
            if (firstProcess > 0)
                CountLeft(firstProcess, plan.sandboxReportsPid ? -1 : 0, false, account);
            break;
        }
        long wait = deadline - now;
        if (limit >= 0 && !account.timedOut && limit - now < wait)
            wait = limit - now;
        pollfd fds[5] = {{errorsOpen ? box.errors : -1, POLLIN, 0},
                         {reportOpen ? box.report : -1, POLLIN, 0},
                         {infoOpen ? box.info : -1, POLLIN, 0},
                         {pidfd, POLLIN, 0},
                         {StopSignalDescriptor(), POLLIN, 0}};
        poll(fds, 5, static_cast<int>(std::max(1L, std::min(wait, 1000L))));
        if (errorsOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = read(box.errors, buffer, sizeof buffer);
            if (got > 0 && kept.size() < KeptMessages)
                kept.append(buffer, std::min(static_cast<size_t>(got), KeptMessages - kept.size()));
            errorsOpen = got != 0;
        }
        if (infoOpen && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = read(box.info, buffer, sizeof buffer);
            if (got > 0 && infoText.size() < 4096)
                infoText.append(buffer, static_cast<size_t>(got));
            infoOpen = got != 0;
            if (plan.sandboxReportsPid && firstProcess < 0)
                firstProcess = ChildPidOfInfo(infoText);
        }
        if (reportOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = read(box.report, buffer, sizeof buffer);
            if (got > 0 && reported.size() < 64)
                reported.append(buffer, static_cast<size_t>(got));
            reportOpen = got != 0;
            if (limit < 0 && reported.rfind("S\n", 0) == 0)
                limit = NowMs() + static_cast<long>(request.plan.timeLimit) * 1000L;
            const size_t ended = reported.find("E ");
            if (!runnerEnded && ended != std::string::npos && reported.find('\n', ended) != std::string::npos) {
                runnerEnded = true;
                account.runnerStatus = atoi(reported.c_str() + ended + 2);
                if (firstProcess > 0)
                    CountLeft(firstProcess, plan.sandboxReportsPid ? -1 : 0, !plan.sandboxReportsPid, account);
                close(hold);
                hold = -1;
            }
        }
        if (fds[3].revents & POLLIN)
            break;
    }
    if (hold >= 0)
        close(hold);
    for (int fd : {box.errors, box.report, box.info})
        close(fd);
    box = StartSandbox();
    if (pidfd >= 0)
        close(pidfd);
    std::string why;
    WriteFileAt(log, kept, 0600, why);
    if (account.stopped || end.interrupted) {
        StopChild(pid, JUDGE_KILL_GRACE);
    } else {
        const WaitResult waited = WaitChild(pid);
        // A session that ended without its report was killed or failed:
        // the runner's end is unknown, which is no success.
        if (!runnerEnded)
            account.runnerStatus = waited.ended && !waited.bySignal && waited.status != 0 ? waited.status : -1;
    }
    StopScreen(screen);
    return end;
}

// What an earlier start left where the next one's request and record go,
// removed, links as links, the output folder itself where it is one (a
// runner begun before its request waits for none to lie there); the folder.
Descriptor ClearStartOutput(const std::string& out)
{
    struct stat status {};
    if (lstat(out.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        RemoveTree(out);
        mkdir(out.c_str(), 0755);
    }
    Descriptor folder = OpenFolderNoLinks(out);
    if (folder.Valid())
        for (const char* name : {"request", "request.new", "record", "screens"})
            RemoveTree(out + "/" + name);
    return folder;
}

// Start n, in the sandbox begun for it (one is begun now where none was),
// and the next one's begun before the judge hears of this one's end.
void MakeStart(const ControlPlan& plan, unsigned n, StartSandbox& box, Screen& spare, bool& interrupted)
{
    StartFiles files;
    files.work = plan.work;
    files.starts = plan.work + "/judge/output/starts";
    files.out = plan.work + "/machine/output";
    const std::string stem = "start-" + std::to_string(n);
    files.log = plan.work + "/control/" + stem + ".log";
    Descriptor starts = OpenFolderNoLinks(files.starts);
    std::string text, why;
    if (!starts.Valid() || !ReadPlainFile(starts.Get(), stem + ".request", JUDGE_RECORD_MAX_BYTES, text, why))
        return Answer(files, n, "failed its request " + stem + ".request is " + why);
    StartRequest request;
    if (!ParseRequest(text, request, why))
        return Answer(files, n, "failed its request " + stem + ".request is not one: " + Shown(why));
    Descriptor out = ClearStartOutput(files.out);
    if (!out.Valid() || mkdirat(out.Get(), "screens", 0755) != 0 ||
        !WriteFileReplacing(out.Get(), "request", text, 0644, why))
        return Answer(files, n, "failed cannot lay its request in " + files.out);
    const std::string picture = RequestedPicture(text);
    // No picture but the controller's own comes out.
    if (!picture.empty())
        if (Descriptor taken = OpenFolderNoLinks(plan.work + "/judge/output/screens"); taken.Valid())
            unlinkat(taken.Get(), picture.c_str(), 0);

    if (box.pid < 0) {
        StopScreen(box.screen);
        box = NextStartSandbox(plan, spare);
    }
    const SandboxEnd end = WatchStartSandbox(plan, box, request, picture, files.log);
    if (end.interrupted) {
        interrupted = true;
        return;
    }
    if (!end.ran)
        return Answer(files, n, "failed its sandbox could not be started");
    // The record and the registry: nothing of that start runs now. A record
    // that is not a plain file of bounded size stays behind, and the judge
    // says so.
    out = OpenFolderNoLinks(files.out);
    std::string record;
    if (out.Valid() && ReadPlainFile(out.Get(), "record", JUDGE_RECORD_MAX_BYTES, record, why)) {
        if (!WriteFileReplacing(starts.Get(), stem + ".record", record, 0644, why))
            return Answer(files, n, "failed cannot copy its record");
    } else {
        unlinkat(starts.Get(), (stem + ".record").c_str(), 0);
        std::string messages;
        ReadWholeFile(files.log, KeptMessages, messages);
        if (!end.account.stopped && end.account.runnerStatus == 0)
            return Answer(files, n,
                          "failed the start's sandbox ended, and its record is " +
                              (out.Valid() ? why : std::string("reached through a link")) + ": " +
                              LastWords(messages));
    }
    Descriptor prefix = OpenFolderNoLinks(plan.work + "/machine/prefix");
    for (const char* hive : {"system.reg", "user.reg"}) {
        if (!prefix.Valid())
            return Answer(files, n, std::string("failed the machine's ") + hive + " after the start is reached through a link");
        if (!CopyOut(prefix.Get(), hive, JUDGE_HIVE_MAX_BYTES, starts.Get(), stem + "." + hive, why))
            return Answer(files, n, std::string("failed the machine's ") + hive + " after the start is " + why);
    }
    if (n < JUDGE_STARTS && ClearStartOutput(files.out).Valid() &&
        access((files.out + "/request").c_str(), F_OK) != 0)
        box = NextStartSandbox(plan, spare);
    Answer(files, n, AccountText(end.account));
}

}  // namespace

int ChildPidOfInfo(const std::string& info)
{
    const size_t at = info.find("\"child-pid\"");
    if (at == std::string::npos)
        return -1;
    const size_t digits = info.find_first_of("0123456789", at + 11);
    if (digits == std::string::npos)
        return -1;
    return atoi(info.c_str() + digits);
}

std::vector<int> ProcessesBelow(const std::vector<ProcessEntry>& table, int root, int spared)
{
    std::vector<int> below, frontier{root};
    const ProcessEntry* skip = nullptr;
    if (spared < 0) {
        for (const ProcessEntry& p : table)
            if (p.parent == root && (skip == nullptr || p.start < skip->start ||
                                     (p.start == skip->start && p.pid < skip->pid)))
                skip = &p;
    }
    while (!frontier.empty()) {
        const int at = frontier.back();
        frontier.pop_back();
        for (const ProcessEntry& p : table) {
            if (p.parent != at || &p == skip)
                continue;
            below.push_back(p.pid);
            frontier.push_back(p.pid);
        }
    }
    std::sort(below.begin(), below.end());
    return below;
}

std::string RequestedPicture(const std::string& request)
{
    size_t at = 0;
    while (at < request.size()) {
        size_t end = request.find('\n', at);
        if (end == std::string::npos)
            end = request.size();
        std::string line = request.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("screenshotFile=", 0) != 0)
            continue;
        const size_t slash = line.find_last_of('\\');
        const std::string name = slash == std::string::npos ? std::string() : line.substr(slash + 1);
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".png") != 0)
            return std::string();
        for (size_t i = 0; i + 4 < name.size(); ++i) {
            const char c = name[i];
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
                return std::string();
        }
        return name;
    }
    return std::string();
}

std::string LastWords(const std::string& messages)
{
    const std::string tail = messages.size() > 400 ? messages.substr(messages.size() - 400) : messages;
    std::string words;
    for (char c : tail) {
        const char shown = c >= 0x20 && c < 0x7F ? c : ' ';
        if (shown == ' ' && !words.empty() && words.back() == ' ')
            continue;
        words += shown;
    }
    return words;
}

int RunControl(const ControlPlan& plan)
{
    const std::string starts = plan.work + "/judge/output/starts";
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch >= 0)
        inotify_add_watch(watch, starts.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE);
    SpawnSpec spec;
    spec.argv = plan.judgeCommand;
    spec.environment = plan.environment;
    spec.kept = plan.kept;
    spec.programFd = plan.programFd;
    std::string error;
    const pid_t judge = Spawn(spec, error);
    if (judge < 0) {
        fprintf(stderr, "try-medium: %s\n", error.c_str());
        return 2;
    }
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, judge, 0));
    // The first start's machine is the one laid for the run: its sandbox
    // begins beside the judge's.
    Screen spare = SpawnScreen(plan, 0);
    StartSandbox box = NextStartSandbox(plan, spare);
    unsigned n = 1;
    bool interrupted = false;
    for (;;) {
        if (StopSignal()) {
            interrupted = true;
            break;
        }
        struct stat status {};
        const std::string next = starts + "/start-" + std::to_string(n) + ".request";
        if (lstat(next.c_str(), &status) == 0) {
            MakeStart(plan, n++, box, spare, interrupted);
            if (interrupted)
                break;
            continue;
        }
        pollfd fds[3] = {{watch, POLLIN, 0}, {pidfd, POLLIN, 0}, {StopSignalDescriptor(), POLLIN, 0}};
        if (fds[1].fd >= 0 && poll(&fds[1], 1, 0) > 0)
            break;
        poll(fds, 3, watch >= 0 && pidfd >= 0 ? 1000 : 10);
        if (watch >= 0 && (fds[0].revents & POLLIN)) {
            char events[4096];
            while (read(watch, events, sizeof events) > 0) {
            }
        }
        if (pidfd < 0 && WaitChild(judge, 0).ended)
            return 2;
    }
    DiscardStartSandbox(plan, box);
    StopScreen(spare);
    if (pidfd >= 0)
        close(pidfd);
    if (watch >= 0)
        close(watch);
    if (interrupted) {
        StopChild(judge, JUDGE_KILL_GRACE);
        return 2;
    }
    const WaitResult waited = WaitChild(judge);
    return waited.ended ? waited.status : 2;
}
