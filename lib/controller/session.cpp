#include "session.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "file_io.h"
#include "judge_env.h"
#include "process.h"

namespace {

[[noreturn]] void Fail(const std::string& line, const std::string& statusFile = std::string())
{
    fprintf(stderr, "try-medium: %s\n", line.c_str());
    if (!statusFile.empty()) {
        std::string why;
        WriteFileAt(statusFile, "2\n", 0644, why);
    }
    exit(2);
}

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The last count lines of the log at path.
std::string LogEnd(const std::string& path, size_t count)
{
    std::string text;
    ReadWholeFile(path, 1 << 22, text);
    return LastLines(text, count);
}

// Whether this runs in a sandbox's user namespace of its own, whose end
// ends every process in it (outside one, uid_map maps every user).
bool InOwnSandbox()
{
    std::string map;
    ReadWholeFile("/proc/self/uid_map", 4096, map);
    return map.find("4294967295") == std::string::npos;
}

// At most JUDGE_PROCESS_CAP processes at once, counted in the sandbox's own
// user namespace (outside one, the count would be of every process of the
// user's on the machine, so none is set there).
void LimitProcesses()
{
    if (!InOwnSandbox())
        return;
    rlimit limit{JUDGE_PROCESS_CAP, JUDGE_PROCESS_CAP};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0)
        Fail("cannot limit the sandbox to " + std::to_string(JUDGE_PROCESS_CAP) + " processes");
}

// Wine's processes end with its server, the last of them a moment after it
// has let go of its lock. In a sandbox, the start's end is told once nothing
// runs there but this session and the sandbox's first process, or after at
// most SettleMs, when what still runs is what the start left behind, which
// the controller counts.
constexpr int SettleMs = 1000;

void WaitForTheRestToEnd()
{
    for (int waited = 0; waited < SettleMs; waited += 5) {
        bool others = false;
        for (const ProcessEntry& process : ProcessTable())
            others = others || (process.pid != 1 && process.pid != getpid());
        if (!others)
            return;
        usleep(5000);
    }
}

struct Session {
    std::string work, side, prefix, arch;
    std::vector<std::string> environment;
    pid_t screen = -1;

    std::string Bin(const std::string& name) const { return work + "/bin/" + name; }

    // A Wine tool, its output in PREFIX.log, for at most seconds.
    int Tool(std::vector<std::string> argv, unsigned seconds) const
    {
        Descriptor log(open((prefix + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        SpawnSpec spec;
        spec.argv = std::move(argv);
        spec.environment = environment;
        spec.output = log.Get();
        spec.errors = log.Get();
        spec.folder = side;
        std::string error;
        const pid_t pid = Spawn(spec, error);
        if (pid < 0)
            return 127;
        WaitResult waited = WaitChild(pid, static_cast<int>(seconds * 1000));
        if (!waited.ended) {
            kill(pid, SIGKILL);
            waited = WaitChild(pid);
            return 124;
        }
        return waited.status;
    }

    // The server, stopped as wineserver -k stops it (SIGINT: it ends every
    // process and saves the registry), but waited for on its lock, which
    // it lets go the moment it ends, where -k would look again only after
    // a pause; one that has not ended within the grace is killed by -k.
    void StopServer() const
    {
        Tool({Bin("wineserver"), "-k" + std::to_string(SIGINT)}, 30);
        if (Tool({Bin("wineserver"), "-w"}, JUDGE_KILL_GRACE) != 0) {
            Tool({Bin("wineserver"), "-k"}, 30);
            Tool({Bin("wineserver"), "-w"}, 60);
        }
    }

    void End()
    {
        StopServer();
        if (screen > 0) {
            kill(screen, SIGTERM);
            WaitChild(screen, 5000);
            kill(screen, SIGKILL);
            WaitChild(screen);
            screen = -1;
        }
    }
};

std::vector<std::string> BaseWithWine(const std::string& work, const std::string& prefix,
                                      const std::vector<std::string>& environment)
{
    std::string wineEnv;
    ReadWholeFile(work + "/tools/wine.env", 65536, wineEnv);
    std::vector<std::string> result = WithWineEnvironment(environment, wineEnv);
    result.push_back("WINEPREFIX=" + prefix);
    return result;
}

int MakePrefix(const std::vector<std::string>& words, const std::vector<std::string>& environment)
{
    if (words.size() != 4)
        Fail("--inside prefix takes WORK PREFIX ARCH");
    LimitProcesses();
    const std::string work = words[1], prefix = words[2], arch = words[3];
    const std::string toolsFolder = work + "/tools", binFolder = work + "/bin";
    const std::string messages = prefix + ".messages";
    Descriptor log(open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    SpawnSpec spec;
    spec.argv = {binFolder + "/bash", "-c",
                 "source \"$1\" && prepare_wine_prefix \"$2\" \"$3\" && stop_wine_server", "bash",
                 toolsFolder + "/wine-session.sh", prefix, arch};
    spec.environment = environment;
    spec.errors = log.Get();
    spec.output = log.Get();
    spec.folder = FolderOf(prefix);
    std::string error;
    const pid_t pid = Spawn(spec, error);
    if (pid < 0)
        Fail(error);
    const WaitResult waited = WaitChild(pid);
    if (waited.ended && waited.status == 0)
        return 0;
    std::string said;
    ReadWholeFile(messages, 1 << 20, said);
    fprintf(stderr, "%sThe end of Wine's log:\n%s\n", said.c_str(), LogEnd(prefix + ".log", 20).c_str());
    return 2;
}

int RunSession(const std::vector<std::string>& words, const std::vector<std::string>& environment)
{
    if (words.size() < 8 || words[7] != "--")
        Fail("--inside session takes ROLE WORK ARCH D_TYPE E_TYPE LIMIT -- ARG...");
    const std::string role = words[1];
    Session session;
    session.work = words[2];
    session.arch = words[3];
    const std::string dType = words[4], eType = words[5];
    const unsigned long limit = std::stoul(words[6]);
    const std::vector<std::string> arguments(words.begin() + 8, words.end());
    const bool judge = role == "judge";
    session.side = session.work + (judge ? "/judge" : "/machine");
    session.prefix = session.side + "/prefix";
    const std::string statusFile = judge ? session.side + "/status" : std::string();
    // What the medium runs beside it, as the same user, can neither trace
    // it nor read its memory.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Nothing that it starts gets a way to the controller.
    for (int fd : {SessionReportFd, SessionHoldFd, SandboxInfoFd})
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    LimitProcesses();
    session.environment = BaseWithWine(session.work, session.prefix, environment);

    // The prefix, laid over the cached one, is ready; a server that an
    // earlier session left goes first (in a sandbox, none outlived it).
    const bool sandboxed = InOwnSandbox();
    {
        std::string why;
        WriteFileAt(session.prefix + ".log", "", 0644, why);
    }
    session.StopServer();
    std::string mark;
    ReadWholeFile(session.prefix + "/quorvin-prefix-ready", 64, mark);
    while (!mark.empty() && (mark.back() == '\n' || mark.back() == '\r'))
        mark.pop_back();
    if (mark != session.arch)
        Fail("Wine refused the prefix: it is no ready " + session.arch + " prefix", statusFile);

    // The drives, laid anew for every session, and their types, which Wine's
    // mount manager reads from the registry when it starts: the server is
    // not up yet, so they go into the registry file that it loads, once.
    const std::string devices = session.prefix + "/dosdevices";
    const std::string d = Lower(JUDGE_MEDIUM_DRIVE) + ":", e = Lower(JUDGE_NEWER_DRIVE) + ":";
    const std::string t = Lower(JUDGE_TOOLS_DRIVE) + ":", w = Lower(JUDGE_OUTPUT_DRIVE) + ":";
    for (const std::string& drive : {d, e, t, w})
        unlink((devices + "/" + drive).c_str());
    if (symlink((session.work + "/medium").c_str(), (devices + "/" + d).c_str()) != 0 ||
        symlink((session.work + "/tools").c_str(), (devices + "/" + t).c_str()) != 0 ||
        symlink((session.side + "/output").c_str(), (devices + "/" + w).c_str()) != 0)
        Fail("the drives could not be laid in " + devices, statusFile);
    if (eType != "-" && symlink((session.work + "/newer").c_str(), (devices + "/" + e).c_str()) != 0)
        Fail(std::string("drive ") + JUDGE_NEWER_DRIVE + ": could not be laid", statusFile);
    const std::string laid = session.side + "/drives-laid";
    if (access(laid.c_str(), F_OK) != 0) {
        std::string text = "\n[Software\\\\Wine\\\\Drives]\n\"" + d + "\"=\"" + dType + "\"\n";
        if (eType != "-")
            text += "\"" + e + "\"=\"" + eType + "\"\n";
        Descriptor reg(open((session.prefix + "/system.reg").c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
        std::string why;
        if (!reg.Valid() || write(reg.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            !WriteFileAt(laid, "", 0644, why))
            Fail("the drive types could not be written", statusFile);
    }

    if (!judge) {
        // The screen, which the controller runs outside this sandbox.
        std::string line;
        char c;
        while (line.size() < 64 && read(SessionHoldFd, &c, 1) == 1 && c != '\n')
            line += c;
        if (line.rfind("DISPLAY=:", 0) != 0 || line.size() == 9 ||
            line.find_first_not_of("0123456789", 9) != std::string::npos)
            Fail("the controller gave no screen", statusFile);
        session.environment.push_back(line);
    }

    if (session.Tool({session.Bin("wineserver"), "-p"}, 30) != 0) {
        session.End();
        Fail("the wineserver did not start: " + LogEnd(session.prefix + ".log", 20), statusFile);
    }
    const std::string judgeProgram = std::string(JUDGE_TOOLS_DRIVE) + ":\\try-judge.exe";
    std::vector<std::string> argv{session.Bin("wine"), judgeProgram};
    const std::string judgeStatusFile = session.side + "/output/judge-status.txt";
    if (judge)
        argv.insert(argv.end(), {"--status", std::string(JUDGE_OUTPUT_DRIVE) + ":\\judge-status.txt"});
    else
        argv.push_back("--wait-start");
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    SpawnSpec spec;
    spec.argv = argv;
    spec.environment = session.environment;
    spec.folder = session.side + "/output";
    std::string error;
    const pid_t pid = Spawn(spec, error);
    if (pid < 0) {
        session.End();
        Fail(error, statusFile);
    }
    if (!judge) {
        // The runner brings Wine up (its services, the desktop) while the
        // start's request is not yet laid; the controller's word says that
        // it is, or, where none comes, that no start comes.
        std::string word;
        char c;
        while (word.size() < 8 && read(SessionHoldFd, &c, 1) == 1 && c != '\n')
            word += c;
        if (word != "go") {
            StopChild(pid, 1);
            session.End();
            return 0;
        }
        (void)!write(SessionReportFd, "S\n", 2);
    }
    WaitResult waited = WaitChild(pid, static_cast<int>(limit * 1000));
    bool stopped = false;
    if (waited.stopSignal) {
        StopChild(pid, JUDGE_KILL_GRACE);
        session.End();
        return 2;
    }
    if (!waited.ended) {
        stopped = true;
        StopChild(pid, JUDGE_KILL_GRACE);
        waited.status = 124;
    }
    if (!judge) {
        session.End();
        if (sandboxed)
            WaitForTheRestToEnd();
        const std::string ended = "E " + std::to_string(waited.status) + "\n";
        (void)!write(SessionReportFd, ended.data(), ended.size());
        char c;
        while (read(SessionHoldFd, &c, 1) > 0) {
        }
        return waited.status;
    }
    // The judge's machine is thrown away: in a sandbox, its end stops the
    // server without saving the registry.
    if (!sandboxed)
        session.End();
    // The verdict is the judge's status file alone: Wine passes on only the
    // low byte of the judge's exit status, so that a crash whose code ends
    // in 00 or 01 would read as a verdict. The exit status must agree.
    std::string written;
    const bool present = ReadWholeFile(judgeStatusFile, 64, written);
    while (!written.empty() && (written.back() == '\n' || written.back() == '\r'))
        written.pop_back();
    int status = 2;
    if (stopped) {
        fprintf(stderr, "try-medium: the judge did not end within %lu s and was stopped\n", limit);
    } else if ((waited.status == 0 && written == "0") || (waited.status == 1 && written == "1") ||
               (waited.status == 2 && written == "2")) {
        status = waited.status;
    } else {
        fprintf(stderr,
                "try-medium: the judge did not finish: it ended with status %d under Wine, and its status file %s\n",
                waited.status, present ? ("holds \"" + written + "\"").c_str() : "is missing");
    }
    std::string why;
    WriteFileAt(statusFile, std::to_string(status) + "\n", 0644, why);
    return status;
}

}  // namespace

std::vector<std::string> WithWineEnvironment(const std::vector<std::string>& environment, const std::string& wineEnv)
{
    std::vector<std::string> result = environment;
    std::istringstream lines(wineEnv);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const size_t equals = line.find('=');
        const std::string name = line.substr(0, equals);
        for (size_t i = 0; i < result.size();)
            if (result[i].compare(0, name.size() + 1, name + "=") == 0)
                result.erase(result.begin() + static_cast<long>(i));
            else
                ++i;
        if (equals != std::string::npos)
            result.push_back(line);
    }
    return result;
}

int RunInside(const std::vector<std::string>& words, const std::vector<std::string>& environment)
{
    InstallStopSignals();
    if (!words.empty() && words[0] == "prefix")
        return MakePrefix(words, environment);
    if (!words.empty() && words[0] == "session")
        return RunSession(words, environment);
    fprintf(stderr, "try-medium: --inside runs only inside try-medium's sandboxes; see try-medium --help\n");
    return 2;
}
