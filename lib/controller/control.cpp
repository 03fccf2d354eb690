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

#include "file_io.h"
#include "judge_env.h"
#include "process.h"
#include "shown.h"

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
        !WriteFileReplacing(starts.Get(), "start-" + std::to_string(n) + ".done", said + "\n", 0644, why))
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

// The start's sandbox, its messages kept (the first KeptMessages bytes, the
// rest read and dropped, so that a start that writes on never finds its
// standard error closed); its status, or -1 when it was stopped.
int RunStartSandbox(const ControlPlan& plan, const std::string& log, bool& interrupted)
{
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0)
        return -1;
    Descriptor null(open("/dev/null", O_WRONLY | O_CLOEXEC));
    SpawnSpec spec;
    spec.argv = plan.startCommand;
    spec.environment = plan.environment;
    spec.output = null.Get();
    spec.errors = errors[1];
    spec.kept = plan.kept;
    spec.programFd = plan.programFd;
    std::string error;
    const pid_t pid = Spawn(spec, error);
    close(errors[1]);
    if (pid < 0) {
        close(errors[0]);
        fprintf(stderr, "try-medium: %s\n", error.c_str());
        return -1;
    }
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    std::string kept;
    char buffer[8192];
    timespec began{};
    clock_gettime(CLOCK_MONOTONIC, &began);
    const long deadline = began.tv_sec * 1000L + began.tv_nsec / 1000000L + static_cast<long>(plan.startLimit) * 1000L;
    bool open = true, stopped = false;
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long left = deadline - (now.tv_sec * 1000L + now.tv_nsec / 1000000L);
        if (left <= 0 || StopSignal()) {
            stopped = true;
            interrupted = StopSignal() != 0;
            break;
        }
        pollfd fds[3] = {{open ? errors[0] : -1, POLLIN, 0}, {pidfd, POLLIN, 0}, {StopSignalDescriptor(), POLLIN, 0}};
        poll(fds, 3, static_cast<int>(left < 1000 ? left : 1000));
        if (open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = read(errors[0], buffer, sizeof buffer);
            if (got > 0 && kept.size() < KeptMessages)
                kept.append(buffer, std::min(static_cast<size_t>(got), KeptMessages - kept.size()));
            if (got == 0)
                open = false;
        }
        if (fds[1].revents & POLLIN)
            break;
    }
    close(errors[0]);
    if (pidfd >= 0)
        close(pidfd);
    std::string why;
    WriteFileAt(log, kept, 0600, why);
    if (stopped) {
        StopChild(pid, JUDGE_KILL_GRACE);
        return -1;
    }
    const WaitResult waited = WaitChild(pid);
    return waited.status;
}

void MakeStart(const ControlPlan& plan, unsigned n, bool& interrupted)
{
    StartFiles files;
    files.work = plan.work;
    files.starts = plan.work + "/judge/output/starts";
    files.out = plan.work + "/machine/output";
    const std::string stem = "start-" + std::to_string(n);
    files.log = plan.work + "/control/" + stem + ".log";
    Descriptor starts = OpenFolderNoLinks(files.starts);
    std::string request, why;
    if (!starts.Valid() || !ReadPlainFile(starts.Get(), stem + ".request", JUDGE_RECORD_MAX_BYTES, request, why))
        return Answer(files, n, "failed its request " + stem + ".request is " + why);
    // What an earlier start left where this one's request and record go is
    // removed, links as links, the output folder itself where it is one.
    struct stat status {};
    if (lstat(files.out.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        RemoveTree(files.out);
        mkdir(files.out.c_str(), 0755);
    }
    RemoveTree(files.out + "/request");
    RemoveTree(files.out + "/record");
    RemoveTree(files.out + "/screens");
    Descriptor out = OpenFolderNoLinks(files.out);
    if (!out.Valid() || mkdirat(out.Get(), "screens", 0755) != 0 ||
        !WriteFileReplacing(out.Get(), "request", request, 0644, why))
        return Answer(files, n, "failed cannot lay its request in " + files.out);

    const int ended = RunStartSandbox(plan, files.log, interrupted);
    if (interrupted)
        return;
    // The record, the registry, the picture: nothing of that start runs now.
    out = OpenFolderNoLinks(files.out);
    std::string record;
    if (!out.Valid() || !ReadPlainFile(out.Get(), "record", JUDGE_RECORD_MAX_BYTES, record, why)) {
        std::string messages;
        ReadWholeFile(files.log, KeptMessages, messages);
        return Answer(files, n,
                      "failed the start's sandbox ended with status " + std::to_string(ended) +
                          ", and its record is " + (out.Valid() ? why : std::string("reached through a link")) +
                          ": " + LastWords(messages));
    }
    Descriptor prefix = OpenFolderNoLinks(plan.work + "/machine/prefix");
    for (const char* hive : {"system.reg", "user.reg"}) {
        if (!prefix.Valid())
            return Answer(files, n, std::string("failed the machine's ") + hive + " after the start is reached through a link");
        if (!CopyOut(prefix.Get(), hive, JUDGE_HIVE_MAX_BYTES, starts.Get(), stem + "." + hive, why))
            return Answer(files, n, std::string("failed the machine's ") + hive + " after the start is " + why);
    }
    if (!WriteFileReplacing(starts.Get(), stem + ".record", record, 0644, why))
        return Answer(files, n, "failed cannot copy its record");
    // The screen at the time limit, under the one name that the request
    // gives.
    const std::string picture = RequestedPicture(request);
    Descriptor screens(openat(out.Get(), "screens", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!picture.empty() && screens.Valid()) {
        std::string png;
        if (ReadPlainFile(screens.Get(), picture, JUDGE_OUTPUT_MAX_BYTES, png, why)) {
            Descriptor taken = OpenFolderNoLinks(plan.work + "/judge/output/screens");
            if (png.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0)
                fprintf(stderr, "try-medium: not taken from the sandbox: screens/%s, not a PNG\n", picture.c_str());
            else if (!taken.Valid() || !WriteFileReplacing(taken.Get(), picture, png, 0644, why))
                fprintf(stderr, "try-medium: cannot take screens/%s from the sandbox\n", picture.c_str());
        } else if (why != "missing") {
            fprintf(stderr, "try-medium: not taken from the sandbox: screens/%s, %s\n", picture.c_str(), why.c_str());
        }
    }
    if (screens.Valid()) {
        DIR* listing = fdopendir(dup(screens.Get()));
        while (dirent* entry = listing ? readdir(listing) : nullptr) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != picture)
                fprintf(stderr, "try-medium: not taken from the sandbox: screens/%s, not the judge's picture\n",
                        Shown(name).c_str());
        }
        if (listing)
            closedir(listing);
    }
    Answer(files, n, "ok");
}

}  // namespace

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
            MakeStart(plan, n++, interrupted);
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
