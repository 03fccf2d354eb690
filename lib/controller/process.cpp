#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>

#include "file_io.h"

namespace {

int stopPipe[2] = {-1, -1};
volatile sig_atomic_t stopSignal = 0;

void OnStopSignal(int number)
{
    if (!stopSignal)
        stopSignal = number;
    const int saved = errno;
    const char byte = static_cast<char>(number);
    if (stopPipe[1] >= 0)
        (void)!write(stopPipe[1], &byte, 1);
    errno = saved;
}

int OpenPidDescriptor(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

long NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// In the child, after fork: only async-signal-safe calls, then exec.
[[noreturn]] void BecomeChild(const SpawnSpec& spec, char* const* argv, char* const* envp, int report)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        signal(number, SIG_DFL);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int wanted[3] = {spec.input >= 0 ? spec.input : null, spec.output, spec.errors};
    for (int fd = 0; fd < 3; ++fd) {
        if (wanted[fd] < 0)
            continue;
        if (wanted[fd] == fd)
            fcntl(fd, F_SETFD, 0);
        else if (dup2(wanted[fd], fd) < 0)
            _exit(127);
    }
    for (int fd : spec.kept)
        fcntl(fd, F_SETFD, 0);
    // Each through a number above every target first, so that no target
    // is a source still to be moved, and so that a source already at its
    // target loses its close-on-exec as well.
    int moved[16];
    size_t count = 0;
    for (const auto& [from, to] : spec.mapped) {
        if (count == sizeof moved / sizeof moved[0] || (moved[count++] = fcntl(from, F_DUPFD_CLOEXEC, 256)) < 0)
            _exit(127);
    }
    count = 0;
    for (const auto& [from, to] : spec.mapped)
        if (dup2(moved[count++], to) < 0)
            _exit(127);

    if (spec.asUser) {
        if (setgroups(0, nullptr) != 0 || setresgid(spec.gid, spec.gid, spec.gid) != 0 ||
            setresuid(spec.uid, spec.uid, spec.uid) != 0) {
            const int error = errno;
            (void)!write(report, &error, sizeof error);
            _exit(127);
        }
    }
    // Ends with the controller, even one that is killed (set after the
    // change of user, which clears it).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (chdir(spec.folder.empty() ? "/" : spec.folder.c_str()) != 0) {
        const int error = errno;
        (void)!write(report, &error, sizeof error);
        _exit(127);
    }
    if (spec.programFd >= 0)
        syscall(SYS_execveat, spec.programFd, "", argv, envp, AT_EMPTY_PATH);
    else
        execve(argv[0], argv, envp);
    const int error = errno;
    (void)!write(report, &error, sizeof error);
    _exit(127);
}

}  // namespace

void KeepInheritedDescriptors()
{
    // close_range's flag for close-on-exec, from Linux 5.11 on.
    const unsigned closeOnExec = 1u << 2;
    if (syscall(SYS_close_range, 3u, ~0u, closeOnExec) == 0)
        return;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return;
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
        const int fd = atoi(entry->d_name);
        if (fd > 2 && fd != own)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    closedir(folder);
}

std::vector<ProcessEntry> ProcessTable()
{
    std::vector<ProcessEntry> table;
    DIR* listing = opendir("/proc");
    while (dirent* entry = listing ? readdir(listing) : nullptr) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat;
        if (!ReadWholeFile("/proc/" + name + "/stat", 4096, stat))
            continue;
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size())
            continue;
        // ") S PPID ...": the state, then the parent; the start time is the
        // 20th field after the name.
        const char state = stat[close + 2];
        if (state == 'Z' || state == 'X')
            continue;
        ProcessEntry process;
        process.pid = std::stoi(name);
        process.parent = atoi(stat.c_str() + close + 4);
        size_t at = close + 1;
        for (int field = 1; field < 20 && at != std::string::npos; ++field)
            at = stat.find(' ', at + 1);
        if (at == std::string::npos)
            continue;
        process.start = strtoull(stat.c_str() + at + 1, nullptr, 10);
        table.push_back(process);
    }
    if (listing)
        closedir(listing);
    return table;
}

void AdoptOrphans()
{
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

void EndChildren(unsigned graceSeconds)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const time_t deadline = now.tv_sec + static_cast<time_t>(graceSeconds);
    for (;;) {
        const pid_t ended = waitpid(-1, nullptr, WNOHANG);
        if (ended > 0 || (ended < 0 && errno == EINTR))
            continue;
        if (ended < 0)
            return;  // no child is left
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec >= deadline)
            break;
        usleep(10000);
    }
    // Those still running: each thread's children, killed, then waited for.
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* task = tasks ? readdir(tasks) : nullptr) {
        std::string children;
        if (task->d_name[0] == '.' ||
            !ReadWholeFile("/proc/self/task/" + std::string(task->d_name) + "/children", 1 << 16, children))
            continue;
        for (const char* at = children.c_str(); *at;) {
            char* end = nullptr;
            const long pid = strtol(at, &end, 10);
            if (end == at)
                break;
            kill(static_cast<pid_t>(pid), SIGKILL);
            at = end;
        }
    }
    if (tasks)
        closedir(tasks);
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
}

void InstallStopSignals()
{
    if (stopPipe[0] < 0 && pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        stopPipe[0] = stopPipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(number, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int StopSignal()
{
    return stopSignal;
}

int StopSignalDescriptor()
{
    return stopPipe[0];
}

pid_t Spawn(const SpawnSpec& spec, std::string& error)
{
    if (spec.argv.empty() || spec.argv[0].empty() || spec.argv[0][0] != '/') {
        error = "no program, or not an absolute path: " + (spec.argv.empty() ? std::string() : spec.argv[0]);
        return -1;
    }
    std::vector<char*> argv, envp;
    for (const std::string& a : spec.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : spec.environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + strerror(errno);
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + strerror(errno);
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0)
        BecomeChild(spec, argv.data(), envp.data(), report[1]);
    close(report[1]);
    int childError = 0;
    ssize_t got;
    do
        got = read(report[0], &childError, sizeof childError);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof childError)) {
        waitpid(pid, nullptr, 0);
        error = spec.argv[0] + ": " + strerror(childError);
        return -1;
    }
    return pid;
}

WaitResult WaitChild(pid_t pid, int milliseconds)
{
    WaitResult result;
    const int pidfd = OpenPidDescriptor(pid);
    const long deadline = milliseconds < 0 ? -1 : NowMs() + milliseconds;
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            result.ended = true;
            if (WIFSIGNALED(status)) {
                result.bySignal = true;
                result.status = 128 + WTERMSIG(status);
            } else {
                result.status = WEXITSTATUS(status);
            }
            break;
        }
        if (got < 0 && errno != EINTR) {
            result.ended = true;
            break;
        }
        if (stopSignal) {
            result.stopSignal = stopSignal;
            break;
        }
        int wait = -1;
        if (deadline >= 0) {
            const long left = deadline - NowMs();
            if (left <= 0)
                break;
            wait = static_cast<int>(left);
        }
        // Without a pid descriptor (a kernel before 5.3), a short poll.
        pollfd fds[2] = {{pidfd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (pidfd < 0)
            wait = wait < 0 ? 10 : std::min(wait, 10);
        poll(fds, 2, wait);
    }
    if (pidfd >= 0)
        close(pidfd);
    return result;
}

void StopChild(pid_t pid, unsigned graceSeconds)
{
    if (pid <= 0)
        return;
    if (kill(pid, SIGTERM) != 0)
        return;
    const sig_atomic_t saved = stopSignal;
    // The stop signal that led here must not cut this wait short.
    stopSignal = 0;
    WaitResult waited = WaitChild(pid, static_cast<int>(graceSeconds * 1000));
    while (!waited.ended && waited.stopSignal) {
        stopSignal = 0;
        waited = WaitChild(pid, static_cast<int>(graceSeconds * 1000));
    }
    if (!waited.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    stopSignal = saved ? saved : stopSignal;
}

WaitResult RunCapturing(SpawnSpec spec, std::string& text, size_t capacity)
{
    text.clear();
    int out[2];
    WaitResult result;
    if (pipe2(out, O_CLOEXEC) != 0) {
        text = std::string("pipe: ") + strerror(errno);
        result.ended = true;
        result.status = 127;
        return result;
    }
    spec.output = out[1];
    spec.errors = out[1];
    std::string error;
    const pid_t pid = Spawn(spec, error);
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        text = error;
        result.ended = true;
        result.status = 127;
        return result;
    }
    char buffer[8192];
    for (;;) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (stopSignal)
            break;
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // The rest is read and dropped, so that the child never finds its
        // output closed.
        if (text.size() < capacity)
            text.append(buffer, std::min(static_cast<size_t>(got), capacity - text.size()));
    }
    close(out[0]);
    if (stopSignal) {
        result.stopSignal = stopSignal;
        StopChild(pid, 2);
        return result;
    }
    return WaitChild(pid);
}
