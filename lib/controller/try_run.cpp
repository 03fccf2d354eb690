#include "try_run.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>

#include "cannot_try.h"
#include "control.h"
#include "file_io.h"
#include "files.h"
#include "judge_env.h"
#include "junit.h"
#include "layers.h"
#include "memory_cap.h"
#include "medium_input.h"
#include "options.h"
#include "process.h"
#include "sandbox.h"
#include "session.h"
#include "shown.h"
#include "users.h"

namespace {

// The tool's parts, beside the program as in the package's tools/; the
// sandboxes get a copy of each.
const char* const Parts[] = {"wine-session.sh", "wine.env", "try-judge.exe"};

// The programs that run inside the sandboxes, found here, outside, once;
// each with the packages that bring it.
struct NeededProgram {
    const char* name;
    const char* packages;
};
const NeededProgram Needed[] = {
    {"wine", "wine"}, {"wineserver", "wine"}, {"wineboot", "wine"}, {"Xvfb", "apt-get install xvfb"},
    {"bash", "apt-get install bash"}, {"timeout", "apt-get install coreutils"},
};

// The folders that hold what is not the system's, in which a program cannot
// be shown without showing all of them.
const char* const HomeRoots[] = {"/", "/home", "/root", "/tmp", "/run", "/var/tmp", "/var", "/srv", "/mnt", nullptr};

// The room that making a cached prefix takes, in MB: what a new one of
// Wine 8.0 took here (win64 1263 MB, win32 589 MB), and some more.
unsigned long CacheRoomMb(const std::string& arch)
{
    return arch == "win64" ? 1500 : 700;
}

struct Run {
    ControllerOptions options;
    std::vector<std::string> callerEnvironment;
    std::string self, toolDir;
    int selfFd = -1;
    std::map<std::string, std::string> programs;
    std::string bwrap;
    bool disableUserns = false;
    RunUser runner;
    std::string passwd;
    std::string medium, newer, mediumKind, newerKind;
    std::string junit;
    bool junitKnown = false;
    std::string screens, namedScreens;
    std::string work, staging, cached;
    bool layers = false;
    pid_t session = -1;
    MemoryCap memory;
    // The shared lock on the cached machine, held for the whole run, so that
    // no other run's cleanup removes it meanwhile.
    Descriptor cacheLock;

    std::string Env(const std::string& name) const
    {
        for (const std::string& pair : callerEnvironment)
            if (pair.compare(0, name.size() + 1, name + "=") == 0)
                return pair.substr(name.size() + 1);
        return std::string();
    }
    bool HasEnv(const std::string& name) const
    {
        for (const std::string& pair : callerEnvironment)
            if (pair.compare(0, name.size() + 1, name + "=") == 0)
                return true;
        return false;
    }
};

void Note(const Run& run, const std::string& line)
{
    if (!run.options.quiet)
        fprintf(stderr, "%s\n", line.c_str());
}

void Say(const Run& run, const std::string& line)
{
    if (!run.options.quiet) {
        printf("%s\n", line.c_str());
        fflush(stdout);
    }
}

void WriteUntriedJunit(Run& run, const std::string& cause)
{
    if (run.junit.empty() || !run.junitKnown)
        return;
    run.junitKnown = false;
    const std::string suite = run.options.name.empty() ? (run.options.medium.empty() ? "medium" : run.options.medium)
                                                        : run.options.name;
    std::string why;
    WriteFileAt(run.junit, JunitUntriedReport(suite, IsoTimestampAt(time(nullptr)), cause), 0644, why);
}

// PATH's program name, as an absolute path whose folder has no links; empty
// when there is none.
std::string FindOnPath(const Run& run, const std::string& name)
{
    std::string path = run.Env("PATH");
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find(':', at);
        if (end == std::string::npos)
            end = path.size();
        std::string folder = path.substr(at, end - at);
        at = end + 1;
        if (folder.empty())
            folder = ".";
        const std::string candidate = folder + "/" + name;
        struct stat status {};
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            const std::string real = RealPath(folder);
            if (!real.empty())
                return real + "/" + name;
        }
        if (end == path.size())
            break;
    }
    return std::string();
}

void FindPrograms(Run& run)
{
    std::string winePackages = "dpkg --add-architecture i386 && apt-get update && apt-get install wine wine32:i386";
    if (run.options.arch != "win32")
        winePackages += " wine64";
    for (const NeededProgram& needed : Needed) {
        const std::string path = FindOnPath(run, needed.name);
        if (path.empty())
            Refuse({std::string(needed.name) + " is missing. On Debian or Ubuntu, as root:",
                    std::string("  ") + (std::string(needed.packages) == "wine" ? winePackages : needed.packages)});
        const std::string folder = FolderOf(path), realFolder = FolderOf(RealPath(path));
        for (const char* const* root = HomeRoots; *root; ++root)
            if (folder == *root || realFolder == *root || folder == run.Env("HOME"))
                Refuse({std::string(needed.name) + " is " + path + ", in " + folder +
                        ", which the sandbox cannot show without showing all that lies there: install it in a folder of its own"});
        run.programs[needed.name] = path;
    }
    for (const char* optional : {"osslsigncode", "openssl", "unzip", "xorriso"}) {
        const std::string path = FindOnPath(run, optional);
        if (!path.empty())
            run.programs[optional] = path;
    }
    if (run.options.sandbox) {
        run.bwrap = FindOnPath(run, "bwrap");
        if (run.bwrap.empty())
            Refuse({"bwrap is missing. On Debian or Ubuntu, as root:", "  apt-get install bubblewrap",
                    "(--no-sandbox runs without it, and without its protection)"});
    }
}

void FindParts(Run& run)
{
    for (const char* part : Parts) {
        struct stat status {};
        if (stat((run.toolDir + "/" + part).c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            Refuse({std::string("no ") + part + " beside " + run.self +
                    ": run the tool from the package's tools/ (in a source tree, from build/package/tools/, which the build lays out)"});
    }
}

// The environment that the helpers run with: nothing of the caller's but
// the locale and the time zone.
std::vector<std::string> HelperEnvironment(const Run& run, const std::string& home, const std::string& tmp)
{
    std::vector<std::string> environment{"HOME=" + home, "USER=" + run.runner.name, "LOGNAME=" + run.runner.name,
                                         "PATH=" + run.work + "/bin:/usr/local/bin:/usr/bin:/bin", "TMPDIR=" + tmp};
    for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "TZ"})
        if (run.HasEnv(name))
            environment.push_back(std::string(name) + "=" + run.Env(name));
    return environment;
}

SpawnSpec AsRunner(const Run& run, std::vector<std::string> argv)
{
    SpawnSpec spec;
    spec.argv = std::move(argv);
    spec.environment = {"PATH=/usr/bin:/bin", "HOME=/"};
    if (run.runner.other) {
        spec.asUser = true;
        spec.uid = run.runner.uid;
        spec.gid = run.runner.gid;
    }
    return spec;
}

void CheckSandbox(Run& run)
{
    if (!run.options.sandbox)
        return;
    std::string said;
    const WaitResult tried = RunCapturing(AsRunner(run, {run.bwrap, "--ro-bind", "/", "/", "--dev", "/dev", "--proc",
                                                         "/proc", "--unshare-all", "--die-with-parent",
                                                         "--new-session", "--", "/bin/true"}),
                                          said, 4096);
    if (tried.ended && tried.status == 0) {
        std::string help;
        RunCapturing(AsRunner(run, {run.bwrap, "--help"}), help, 1 << 16);
        run.disableUserns = help.find("--disable-userns") != std::string::npos;
        return;
    }
    while (!said.empty() && said.back() == '\n')
        said.pop_back();
    Refuse({"bubblewrap cannot make a sandbox here: " + (said.empty() ? std::string("it failed") : Shown(said)),
            "It needs user namespaces, which this system does not give you (on Debian: sysctl kernel.unprivileged_userns_clone=1; on Ubuntu: AppArmor's kernel.apparmor_restrict_unprivileged_userns=0), or root.",
            "--no-sandbox runs without it: the installer then runs as you, can read your files and reach the network."});
}

std::string AbsoluteFolder(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || access(path.c_str(), X_OK) != 0)
        return std::string();
    return RealPath(path);
}

std::string AbsoluteInFolder(const std::string& path, const std::string& what)
{
    const std::string folder = AbsoluteFolder(FolderOf(path));
    if (folder.empty())
        RefuseUsage(what + ": there is no folder " + Shown(FolderOf(path)));
    return (folder == "/" ? std::string() : folder) + "/" + LastPart(path);
}

std::string KindOfMedium(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return "folder";
    if (lstat(path.c_str(), &status) != 0)
        RefuseUsage(Shown(path) + " is neither a folder nor a file");
    std::string lower = path;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    auto ends = [&](const char* suffix) {
        const size_t n = strlen(suffix);
        return lower.size() >= n && lower.compare(lower.size() - n, n, suffix) == 0;
    };
    if (ends(".iso"))
        return "iso";
    if (ends(".zip"))
        return "zip";
    RefuseUsage(Shown(path) + " is neither a folder, nor an ISO image (.iso), nor a zip file (.zip)");
}

std::string MediumPath(const std::string& path, const std::string& kind)
{
    if (kind == "folder") {
        const std::string folder = AbsoluteFolder(path);
        if (folder.empty())
            RefuseUsage(Shown(path) + " is a folder that cannot be entered");
        return folder;
    }
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || access(path.c_str(), R_OK) != 0)
        RefuseUsage(Shown(path) + " is no file that can be read");
    return AbsoluteInFolder(path, "MEDIUM");
}

void CheckOptions(Run& run)
{
    ControllerOptions& options = run.options;
    if (!options.junit.empty()) {
        run.junit = AbsoluteInFolder(options.junit, "--junit");
        struct stat status {};
        if (stat(run.junit.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            RefuseUsage("--junit: " + Shown(run.junit) + " is a folder");
        run.junitKnown = true;
    }
    run.mediumKind = KindOfMedium(options.medium);
    run.medium = MediumPath(options.medium, run.mediumKind);
    if (!options.newer.empty()) {
        run.newerKind = KindOfMedium(options.newer);
        run.newer = MediumPath(options.newer, run.newerKind);
    }
    if (!options.screenshots.empty()) {
        struct stat status {};
        if (stat(options.screenshots.c_str(), &status) == 0 && !S_ISDIR(status.st_mode))
            RefuseUsage("--screenshots: " + Shown(options.screenshots) + " is not a folder");
        run.screens = AbsoluteInFolder(options.screenshots, "--screenshots");
    }
    // The caller's own settings that would change what is tried.
    const std::string winearch = run.Env("WINEARCH");
    if (!winearch.empty() && winearch != options.arch)
        Refuse({"WINEARCH=" + Shown(winearch) + " is exported, but this run tries a " + options.arch +
                " machine: the tool chooses the prefix with --arch (win64 unless you give --arch win32) and never reads WINEARCH; unset it or give the --arch you meant"});
}

void MakeFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        Refuse({"cannot lay out the work folder: " + path + ": " + strerror(errno)});
}

void GiveTree(const std::string& path, uid_t uid, gid_t gid)
{
    std::string text;
    SpawnSpec spec;
    spec.argv = {"/bin/chown", "-R", "-h", std::to_string(uid) + ":" + std::to_string(gid), "--", path};
    spec.environment = {"PATH=/usr/bin:/bin"};
    const WaitResult given = RunCapturing(spec, text, 4096);
    if (!given.ended || given.status != 0)
        Refuse({"cannot give " + path + " to " + std::to_string(uid) + ": " + Shown(text)});
}

// The folder that a screen slot's screen has as /tmp: its lock, and its
// socket in .X11-unix.
std::string ScreenTmp(const Run& run, unsigned slot)
{
    return run.work + "/screen/" + std::to_string(slot);
}

void LayWork(Run& run)
{
    std::string tmpRoot = run.Env("TMPDIR");
    if (tmpRoot.empty())
        tmpRoot = "/tmp";
    const std::string real = AbsoluteFolder(tmpRoot);
    if (real.empty())
        Refuse({"TMPDIR, " + Shown(tmpRoot) + ", is no folder that can be entered"});
    std::string pattern = real + "/try-medium.XXXXXX";
    if (!mkdtemp(&pattern[0]))
        Refuse({"cannot make a work folder in " + real});
    run.work = pattern;
    chmod(run.work.c_str(), 0755);
    for (const char* folder : {"/medium", "/tools", "/bin", "/control", "/screen", "/making", "/judge", "/machine",
                               "/judge/output", "/judge/output/starts", "/judge/output/screens", "/machine/output",
                               "/machine/output/screens"})
        MakeFolder(run.work + folder);
    for (const char* side : {"/machine", "/judge"})
        for (const char* folder : {"/home", "/tmp", "/prefix", "/layers"})
            MakeFolder(run.work + side + folder);
    chmod((run.work + "/control").c_str(), 0700);
    // Each screen slot's socket folder, which the sandbox of a start on it
    // is given before its screen comes up.
    for (unsigned slot = 0; slot < ScreenSlots; ++slot) {
        MakeFolder(ScreenTmp(run, slot));
        MakeFolder(ScreenTmp(run, slot) + "/.X11-unix");
        chmod((ScreenTmp(run, slot) + "/.X11-unix").c_str(), 01777);
    }
    MediumInput input{run.programs, run.runner, run.options.quiet, run.options.sandbox ? run.bwrap : std::string(),
                      run.disableUserns};
    std::string label = LayMedium(input, run.medium, run.mediumKind, run.work + "/medium");
    if (!label.empty())
        Say(run, "Volume label of " + Shown(run.medium) + ": \"" + Shown(label) + "\"");
    if (!run.newer.empty()) {
        MakeFolder(run.work + "/newer");
        label = LayMedium(input, run.newer, run.newerKind, run.work + "/newer");
        if (!label.empty())
            Say(run, "Volume label of " + Shown(run.newer) + ": \"" + Shown(label) + "\"");
    }
    // The signature checks write what they extract into a folder of the
    // medium's user's own, which goes once they have run.
    const std::string scratch = run.work + "/signature";
    MakeFolder(scratch);
    if (run.runner.other && chown(scratch.c_str(), run.runner.uid, run.runner.gid) != 0)
        Refuse({"cannot give " + scratch + " to " + run.runner.name});
    CheckSignatures(input, run.work + "/medium", scratch, run.work + "/tools/signatures");
    if (!RemoveTree(scratch))
        Refuse({"cannot remove " + scratch});
    std::string why;
    for (const char* part : Parts) {
        std::string text;
        if (!ReadWholeFile(run.toolDir + "/" + part, 1 << 26, text) ||
            !WriteFileAt(run.work + "/tools/" + part, text, 0444, why))
            Refuse({std::string("cannot copy ") + part + " into " + run.work + "/tools"});
    }
    for (const auto& [name, path] : run.programs)
        if (symlink(path.c_str(), (run.work + "/bin/" + name).c_str()) != 0)
            Refuse({"cannot link " + name + " into " + run.work + "/bin"});
    if (run.runner.other) {
        GiveTree(run.work, run.runner.uid, run.runner.gid);
        std::string said;
        const WaitResult reach = RunCapturing(AsRunner(run, {"/usr/bin/test", "-w", run.work + "/judge/output"}), said);
        if (!reach.ended || reach.status != 0)
            Refuse({run.runner.name + ", as whom the medium runs when the tool is started as root, cannot reach " +
                    run.work + ": give TMPDIR a folder that others may enter, such as /tmp"});
    }
    if (run.screens.empty()) {
        if (run.options.keep) {
            run.screens = run.work + "/judge/output/screens";
        } else {
            std::string named = real + "/try-medium-screenshots.XXXXXX";
            if (!mkdtemp(&named[0]))
                Refuse({"cannot make a folder for screenshots in " + real});
            run.namedScreens = run.screens = named;
        }
    }
}

// The sandbox around program on the work folder's side (machine or judge):
// of the work folder only that side and folders (writable, or "ro:" before
// a folder read-only), the tools and the programs' links, read-only; for a
// start, the socket of the screen in screenSlot too.
std::vector<std::string> SandboxFor(const Run& run, const std::string& sideName,
                                    const std::vector<std::string>& folders, const std::vector<std::string>& program,
                                    int screenSlot = -1)
{
    const std::string side = run.work + "/" + sideName;
    if (!run.options.sandbox) {
        std::vector<std::string> command{run.self};
        command.insert(command.end(), program.begin() + 1, program.end());
        return command;
    }
    SandboxCommand sandbox(run.bwrap);
    sandbox.ShowSystem();
    sandbox.ShowWritableAt(side + "/tmp", "/tmp");
    // The programs that lie outside the system, each one's folder (of its
    // name and of the file that it leads to) read-only, laid after /tmp so
    // that one in a folder there is not hidden by it.
    for (const auto& [name, path] : run.programs)
        sandbox.ShowProgramFolders(path);
    sandbox.EmptyReadOnlyFolder(run.work);
    sandbox.ShowWritable(side);
    sandbox.EmptyFolder(side + "/layers");
    sandbox.ShowReadOnly(run.work + "/tools");
    sandbox.ShowReadOnly(run.work + "/bin");
    for (const std::string& folder : folders) {
        if (folder.compare(0, 3, "ro:") == 0)
            sandbox.ShowReadOnly(folder.substr(3));
        else
            sandbox.ShowWritable(folder);
    }
    sandbox.ShowDescriptor(run.selfFd, program[0]);
    if (screenSlot >= 0) {
        // A start, on the controller's screen of its slot: its socket, not
        // its frame buffer.
        sandbox.ShowWritableAt(ScreenTmp(run, static_cast<unsigned>(screenSlot)) + "/.X11-unix", "/tmp/.X11-unix");
        sandbox.ReportPidTo(SandboxInfoFd);
    }
    sandbox.NoUserNamespaces(run.disableUserns);
    sandbox.RunAs(run.runner.uid, run.runner.gid);
    sandbox.StartIn(side);
    for (const std::string& pair : HelperEnvironment(run, side + "/home", "/tmp")) {
        const size_t equals = pair.find('=');
        sandbox.Set(pair.substr(0, equals), pair.substr(equals + 1));
    }
    return sandbox.Command(program);
}

// Where this program lies inside a sandbox.
constexpr char InsideProgram[] = "/quorvin/try-medium";

// A start's virtual screen, run by the controller outside the start's
// sandbox (in one of its own, whose /tmp, where the screen's socket goes, is
// the slot's ScreenTmp): its frame buffer in folder, which no start sees.
std::vector<std::string> ScreenCommand(const Run& run, unsigned slot, const std::string& folder)
{
    const std::vector<std::string> screen{run.programs.at("Xvfb"), "-displayfd", std::to_string(ScreenReadyFd),
                                          "-nolisten", "tcp", "-fbdir", folder, "-screen", "0",
                                          std::to_string(JUDGE_SCREEN_WIDTH) + "x" +
                                              std::to_string(JUDGE_SCREEN_HEIGHT) + "x24"};
    if (!run.options.sandbox)
        return screen;
    SandboxCommand sandbox(run.bwrap);
    sandbox.ShowSystem();
    sandbox.ShowWritableAt(ScreenTmp(run, slot), "/tmp");
    for (const auto& [name, path] : run.programs)
        sandbox.ShowProgramFolders(path);
    sandbox.ShowWritable(run.work + "/control");
    sandbox.NoUserNamespaces(run.disableUserns);
    sandbox.RunAs(run.runner.uid, run.runner.gid);
    sandbox.Set("HOME", "/tmp");
    sandbox.Set("PATH", "/usr/bin:/bin");
    return sandbox.Command(screen);
}

// Runs body in a child: the work folder's layers in a namespace of its own
// (none without the sandbox), then body as the medium's user; the child's
// status, or 2. The child is run.session meanwhile, so that a signal stops
// it.
template <typename Body>
int RunLayered(Run& run, const LayersPlan& plan, Body body)
{
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child < 0)
        Refuse({std::string("fork: ") + strerror(errno)});
    if (child == 0) {
        std::string error;
        if (run.options.sandbox && (!EnterMountNamespace(error) || !LayLayers(plan, error))) {
            fprintf(stderr, "try-medium: %s\n", error.c_str());
            _exit(2);
        }
        if (run.runner.other && !BecomeUser(run.runner.uid, run.runner.gid, error)) {
            fprintf(stderr, "try-medium: %s\n", error.c_str());
            _exit(2);
        }
        fflush(stdout);
        _exit(body());
    }
    run.session = child;
    WaitResult waited = WaitChild(child);
    if (!waited.ended)
        return 2;
    run.session = -1;
    return waited.status;
}

LayersPlan PlanLayers(const Run& run)
{
    LayersPlan plan;
    plan.work = run.work;
    plan.uid = run.runner.uid;
    plan.gid = run.runner.gid;
    if (run.layers)
        plan.overlaySource = run.cached;
    plan.shiftOwner = run.runner.other;
    plan.staging = run.staging;
    return plan;
}

bool OverlayWorks(Run& run)
{
    const std::string probe = run.work + "/probe";
    for (const char* folder : {"", "/machine", "/machine/layers", "/machine/prefix", "/machine/tmp", "/machine/home",
                               "/machine/output", "/source"})
        MakeFolder(probe + folder);
    LayersPlan plan;
    plan.work = probe;
    plan.uid = run.runner.uid;
    plan.gid = run.runner.gid;
    plan.overlaySource = probe + "/source";
    plan.shiftOwner = run.runner.other;
    fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        std::string error;
        _exit(EnterMountNamespace(error) && LayLayers(plan, error) ? 0 : 1);
    }
    const WaitResult waited = WaitChild(child);
    RemoveTree(probe);
    return waited.ended && waited.status == 0;
}

unsigned long FreeMb(const std::string& folder)
{
    struct statvfs status {};
    if (statvfs(folder.c_str(), &status) != 0)
        return static_cast<unsigned long>(-1);
    return static_cast<unsigned long>(static_cast<unsigned long long>(status.f_bavail) * status.f_frsize / (1024 * 1024));
}

[[noreturn]] void NoRoom(const Run& run, const std::string& folder)
{
    Refuse({"No space left on device: making the " + run.options.arch + " machine in " + folder + " needs about " +
                std::to_string(CacheRoomMb(run.options.arch)) + " MB, and that file system has " +
                std::to_string(FreeMb(folder)) + " MB free",
            "Make room there, or give XDG_CACHE_HOME a folder with more."});
}

bool IsReady(const Run& run, const std::string& prefix)
{
    std::string mark;
    if (!ReadWholeFile(prefix + "/quorvin-prefix-ready", 64, mark))
        return false;
    while (!mark.empty() && (mark.back() == '\n' || mark.back() == '\r'))
        mark.pop_back();
    struct stat status {};
    // The tool's own: the medium's user may read it, never change it.
    return mark == run.options.arch && stat(prefix.c_str(), &status) == 0 && status.st_uid == geteuid();
}

// The name of the cached prefix for a Wine whose version says version, as
// wine-session.sh's wine_cached_prefix gives it.
std::string CachedPrefixName(const std::string& arch, const std::string& version)
{
    std::string name;
    bool run = false;
    for (char c : version) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '~' || c == '+';
        if (kept) {
            name += c;
            run = false;
        } else if (!run) {
            name += '-';
            run = true;
        }
    }
    while (!name.empty() && name.back() == '-')
        name.pop_back();
    return arch + "-" + name;
}

void CachePrefix(Run& run)
{
    // A relative XDG_CACHE_HOME is none, as the XDG base directories say.
    std::string cacheHome = run.Env("XDG_CACHE_HOME");
    if (cacheHome.empty() || cacheHome[0] != '/')
        cacheHome = run.Env("HOME").empty() ? std::string() : run.Env("HOME") + "/.cache";
    if (cacheHome.empty() || cacheHome[0] != '/')
        Refuse({"neither XDG_CACHE_HOME nor HOME is set to an absolute path, so there is no cache folder for the prefix"});
    std::string version;
    SpawnSpec spec;
    spec.argv = {run.programs["wine"], "--version"};
    spec.environment = {"PATH=/usr/bin:/bin", "HOME=/"};
    const WaitResult asked = RunCapturing(spec, version, 4096);
    if (!asked.ended || asked.status != 0)
        Refuse({"wine --version failed"});
    while (!version.empty() && version.back() == '\n')
        version.pop_back();
    const std::string cacheRoot = cacheHome + "/quorvin/try-medium";
    run.cached = cacheRoot + "/" + CachedPrefixName(run.options.arch, version);
    if (!MakeFolders(cacheRoot))
        Refuse({"cannot make " + cacheRoot});
    // One lock for each architecture: a run on a ready machine holds it
    // shared for as long as it runs, one that makes or removes a machine
    // holds it alone. The builder's sandbox inherits it, so that a builder
    // killed with its sandbox still running keeps it until the last of its
    // processes has ended.
    const std::string lockPath = cacheRoot + "/.lock-" + run.options.arch;
    Descriptor lock(open(lockPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0644));
    if (!lock.Valid())
        Refuse({"cannot open " + lockPath + ", the lock of the cached " + run.options.arch + " prefix"});
    if (IsReady(run, run.cached)) {
        while (flock(lock.Get(), LOCK_SH) != 0)
            if (errno != EINTR || StopSignal())
                Refuse({"cannot lock " + lockPath});
        if (IsReady(run, run.cached)) {
            run.cacheLock = std::move(lock);
            return;
        }
        flock(lock.Get(), LOCK_UN);
    }
    if (flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        Note(run, "Waiting for another run, which is making the " + run.options.arch + " machine in " + cacheRoot +
                      " ...");
        while (flock(lock.Get(), LOCK_EX) != 0)
            if (errno != EINTR || StopSignal())
                Refuse({"cannot lock " + lockPath});
    }
    if (IsReady(run, run.cached)) {
        flock(lock.Get(), LOCK_SH);
        run.cacheLock = std::move(lock);
        return;
    }
    // Whatever an earlier builder left goes first.
    if (DIR* listing = opendir(cacheRoot.c_str())) {
        std::vector<std::string> left;
        while (dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name.rfind(".making-" + run.options.arch + ".", 0) == 0)
                left.push_back(cacheRoot + "/" + name);
        }
        closedir(listing);
        left.push_back(run.cached);
        for (const std::string& path : left)
            if (!RemoveTree(path))
                Refuse({"cannot remove " + path + ", which an earlier run left unfinished"});
    }
    const unsigned long free = FreeMb(cacheRoot);
    if (free < CacheRoomMb(run.options.arch))
        NoRoom(run, cacheRoot);

    Note(run, "Making the " + run.options.arch + " machine that every run starts from, once: " + run.cached +
                  " (about 30 s) ...");
    std::string staging = cacheRoot + "/.making-" + run.options.arch + ".XXXXXX";
    if (!mkdtemp(&staging[0]) || chown(staging.c_str(), run.runner.uid, run.runner.gid) != 0)
        Refuse({"cannot make a folder in " + cacheRoot + " for " + run.runner.name});
    chmod(staging.c_str(), 0755);
    run.staging = staging;
    // The sandbox finds it as WORK/making; without one, the user who makes
    // it must reach it where it is.
    std::string making = run.work + "/making";
    if (!run.options.sandbox) {
        making = staging;
        std::string said;
        const WaitResult reach = RunCapturing(AsRunner(run, {"/usr/bin/test", "-w", staging}), said);
        if (!reach.ended || reach.status != 0)
            Refuse({run.runner.name + ", as whom the medium runs when the tool is started as root, cannot reach " +
                    cacheRoot + " to make the machine there without the sandbox: give XDG_CACHE_HOME a folder that others may enter, or make the machine once with the sandbox"});
    }
    ControlPlan builder;
    builder.environment = HelperEnvironment(run, run.work + "/machine/home", run.work + "/machine/tmp");
    builder.programFd = run.options.sandbox ? -1 : run.selfFd;
    builder.kept = {run.selfFd};
    const std::vector<std::string> command =
        SandboxFor(run, "machine", {making},
                   {InsideProgram, "--inside", "prefix", run.work, making + "/prefix", run.options.arch});
    const int status = RunLayered(run, PlanLayers(run), [&]() {
        SpawnSpec spec;
        spec.argv = command;
        spec.environment = builder.environment;
        spec.kept = builder.kept;
        spec.programFd = builder.programFd;
        std::string error;
        const pid_t pid = Spawn(spec, error);
        if (pid < 0) {
            fprintf(stderr, "try-medium: %s\n", error.c_str());
            return 2;
        }
        const WaitResult waited = WaitChild(pid);
        if (!waited.ended) {
            StopChild(pid, JUDGE_KILL_GRACE);
            return 2;
        }
        return waited.status;
    });
    if (StopSignal())
        return;
    if (status != 0) {
        // Wine names a full disk in its log, if at all; the space left says
        // it too.
        std::string log, messages;
        ReadWholeFile(staging + "/prefix.log", 1 << 24, log);
        ReadWholeFile(staging + "/prefix.messages", 1 << 24, messages);
        if (log.find("No space left on device") != std::string::npos ||
            messages.find("No space left on device") != std::string::npos || FreeMb(cacheRoot) < 64)
            NoRoom(run, cacheRoot);
        Refuse({"Wine could not make a " + run.options.arch + " prefix (status " + std::to_string(status) +
                "); see above"});
    }
    TidyNewPrefix(staging + "/prefix");
    // The machine is the tool's: the medium's user, who made it, may read it
    // from now on, and change none of it.
    if (run.runner.other)
        GiveTree(staging + "/prefix", geteuid(), getegid());
    if (rename((staging + "/prefix").c_str(), run.cached.c_str()) != 0)
        Refuse({"cannot move the new prefix to " + run.cached + ": " + strerror(errno)});
    RemoveTree(staging);
    run.staging.clear();
    // Prefixes of an earlier Wine are of no more use.
    if (DIR* listing = opendir(cacheRoot.c_str())) {
        std::vector<std::string> old;
        while (dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            const std::string path = cacheRoot + "/" + name;
            struct stat status {};
            if (name.rfind(run.options.arch + "-", 0) == 0 && path != run.cached && lstat(path.c_str(), &status) == 0 &&
                S_ISDIR(status.st_mode))
                old.push_back(path);
        }
        closedir(listing);
        for (const std::string& path : old)
            RemoveTree(path);
    }
    flock(lock.Get(), LOCK_SH);
    run.cacheLock = std::move(lock);
}

void CopyPrefix(const Run& run, const std::string& target)
{
    std::string said;
    SpawnSpec spec;
    spec.argv = {"/bin/cp", "-a", "--reflink=auto", run.cached + "/.", target};
    spec.environment = {"PATH=/usr/bin:/bin"};
    const WaitResult copied = RunCapturing(spec, said, 1 << 16);
    if (!copied.ended || copied.status != 0)
        Refuse({"cannot copy the cached prefix:", Shown(said)});
    if (chown(target.c_str(), run.runner.uid, run.runner.gid) != 0)
        Refuse({"cannot give " + target + " to " + run.runner.name});
}

void LayPrefix(Run& run)
{
    run.layers = false;
    // With --keep too: what the starts write goes to a file system of fixed
    // size all the same, and the machine is copied out once they are done.
    if (run.options.sandbox && OverlayWorks(run)) {
        run.layers = true;
        return;
    }
    if (!run.options.sandbox)
        Note(run, "Without the sandbox, this run's prefix is a copy of the cached one ...");
    else if (!run.options.keep)
        Note(run, "This system lays no overlay here; copying the cached prefix instead, which is slower ...");
    for (const char* side : {"/machine/prefix", "/judge/prefix"})
        CopyPrefix(run, run.work + side);
    if (run.runner.other) {
        GiveTree(run.work + "/machine/prefix", run.runner.uid, run.runner.gid);
        GiveTree(run.work + "/judge/prefix", run.runner.uid, run.runner.gid);
    }
}

int RunJudge(Run& run)
{
    const std::string dType = DriveType(run.work + "/medium", run.mediumKind);
    std::string eType = "-";
    std::vector<std::string> machineFolders, judgeFolders{"ro:" + run.work + "/medium"};
    machineFolders.push_back(dType == "floppy" ? run.work + "/medium" : "ro:" + run.work + "/medium");
    if (!run.newer.empty()) {
        eType = DriveType(run.work + "/newer", run.newerKind);
        machineFolders.push_back(eType == "floppy" ? run.work + "/newer" : "ro:" + run.work + "/newer");
        judgeFolders.push_back("ro:" + run.work + "/newer");
    }
    if (!run.options.sandbox) {
        if (dType != "floppy")
            MakeReadOnly(run.work + "/medium");
        if (eType == "cdrom")
            MakeReadOnly(run.work + "/newer");
    }
    const std::string tools = std::string(JUDGE_TOOLS_DRIVE) + ":\\";
    const std::string output = std::string(JUDGE_OUTPUT_DRIVE) + ":\\";
    std::vector<std::string> arguments;
    // The tail goes in a file: one as long as Windows takes would leave no
    // room for the judge's other arguments on its command line.
    if (run.options.tailGiven) {
        std::string why;
        chmod((run.work + "/tools").c_str(), 0755);
        if (!WriteFileAt(run.work + "/tools/tail.txt", run.options.tail, 0444, why))
            Refuse({"cannot write the command tail into " + run.work + "/tools"});
        if (run.runner.other)
            chown((run.work + "/tools/tail.txt").c_str(), run.runner.uid, run.runner.gid);
        arguments.insert(arguments.end(), {"--tail-file", tools + "tail.txt"});
    }
    chmod((run.work + "/tools").c_str(), 0555);
    if (!run.newer.empty())
        arguments.insert(arguments.end(), {"--newer", std::string(JUDGE_NEWER_DRIVE) + ":\\"});
    arguments.insert(arguments.end(), {"--timeout", std::to_string(run.options.timeout)});
    for (size_t i = 0; i < PassedJudgeOptionCount; ++i) {
        const std::string option = PassedJudgeOptions[i].option;
        if ((option == "--quiet" && run.options.quiet) || (option == "--check" && run.options.check))
            arguments.push_back(option);
    }
    if (run.options.uninstallArgsGiven)
        arguments.insert(arguments.end(), {"--uninstall-args", run.options.uninstallArgs});
    arguments.insert(arguments.end(), {"--name", run.options.name, "--signatures", tools + "signatures"});
    if (!run.junit.empty())
        arguments.insert(arguments.end(), {"--junit", output + "junit.xml"});
    arguments.insert(arguments.end(), {"--starts", output + "starts"});
    arguments.insert(arguments.end(),
                     {"--screenshots", output + "screens", run.screens, std::string(JUDGE_MEDIUM_DRIVE) + ":\\"});
    // A start may take its time limit and the slack for Wine around it; the
    // judge waits for each one longer than that, and the whole run may take
    // that for each of its starts.
    const unsigned long startLimit = run.options.timeout + JUDGE_START_SLACK;
    const unsigned long limit = JUDGE_STARTS * (startLimit + JUDGE_START_SLACK);

    ControlPlan plan;
    plan.work = run.work;
    plan.sandboxReportsPid = run.options.sandbox;
    plan.environment = HelperEnvironment(run, run.work + "/machine/home", run.work + "/machine/tmp");
    plan.kept = {run.selfFd};
    plan.programFd = run.options.sandbox ? -1 : run.selfFd;
    // The controller stops the start at its deadline; the session's own
    // limit is a grace later, for a controller that could not.
    std::vector<std::string> start{InsideProgram, "--inside", "session", "start", run.work, run.options.arch, dType,
                                   eType, std::to_string(startLimit + JUDGE_KILL_GRACE), "--", output + "request",
                                   output + "record"};
    for (unsigned slot = 0; slot < ScreenSlots; ++slot) {
        ScreenSlot& place = plan.slots[slot];
        place.screenFolder = run.work + "/control/screen-" + std::to_string(slot);
        place.screenCommand = ScreenCommand(run, slot, place.screenFolder);
        place.startCommand = SandboxFor(run, "machine", machineFolders, start, static_cast<int>(slot));
    }
    std::vector<std::string> judge{InsideProgram, "--inside", "session", "judge", run.work, run.options.arch, dType,
                                   eType, std::to_string(limit), "--"};
    judge.insert(judge.end(), arguments.begin(), arguments.end());
    plan.judgeCommand = SandboxFor(run, "judge", judgeFolders, judge);
    if (!run.options.sandbox) {
        // Without the sandbox each side has its own environment still.
        plan.environment = HelperEnvironment(run, run.work + "/machine/home", run.work + "/machine/tmp");
    }
    const bool keepLayers = run.layers && run.options.keep;
    const std::string kept = run.work + "/machine/kept";
    const int status = RunLayered(run, PlanLayers(run), [&]() {
        const int controlled = RunControl(plan);
        if (keepLayers && !StopSignal()) {
            std::string said;
            SpawnSpec copy;
            copy.argv = {"/bin/cp", "-a", run.work + "/machine/prefix/.", kept};
            copy.environment = {"PATH=/usr/bin:/bin"};
            mkdir(kept.c_str(), 0755);
            const WaitResult copied = RunCapturing(copy, said, 4096);
            if (!copied.ended || copied.status != 0)
                fprintf(stderr, "try-medium: cannot keep the machine's prefix: %s\n", Shown(said).c_str());
        }
        return controlled;
    });
    if (keepLayers && rmdir((run.work + "/machine/prefix").c_str()) == 0)
        rename(kept.c_str(), (run.work + "/machine/prefix").c_str());
    if (StopSignal())
        return 2;
    // The verdict is the judge's sandbox's exit status, which only the
    // judge's session decides; its status file, which it writes last, must
    // say the same.
    std::string written, why;
    Descriptor judgeSide = OpenFolderNoLinks(run.work + "/judge");
    const bool present = judgeSide.Valid() && ReadPlainFile(judgeSide.Get(), "status", 8, written, why);
    while (!written.empty() && (written.back() == '\n' || written.back() == '\r'))
        written.pop_back();
    if ((status == 0 || status == 1 || status == 2) && written == std::to_string(status))
        return status;
    Refuse({"no verdict: the judge's sandbox ended with status " + std::to_string(status) +
            ", and its status file " + (present ? "says \"" + Shown(written) + "\"" : std::string("is missing")) +
            ": the judge was stopped, or the sandbox could not be laid (see above)"});
}

void DeliverOutput(Run& run, int status)
{
    const std::string output = run.work + "/judge/output";
    Descriptor folder = OpenFolderNoLinks(output);
    if (!run.junit.empty()) {
        std::string report, why;
        if (folder.Valid() && ReadPlainFile(folder.Get(), "junit.xml", JUDGE_OUTPUT_MAX_BYTES, report, why)) {
            if (!WriteFileAt(run.junit, report, 0644, why))
                Refuse({"cannot write " + run.junit + " from the judge's report"});
            run.junitKnown = false;
        } else if (status != 2) {
            Refuse({"the judge wrote no JUnit report"});
        } else {
            WriteUntriedJunit(run, "the medium could not be tried; see try-medium's messages");
        }
    }
    if (run.screens == output + "/screens" || !folder.Valid())
        return;
    Descriptor screens(openat(folder.Get(), "screens", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    DIR* listing = screens.Valid() ? fdopendir(dup(screens.Get())) : nullptr;
    bool any = false;
    while (dirent* entry = listing ? readdir(listing) : nullptr) {
        const std::string name = entry->d_name;
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".png") != 0)
            continue;
        std::string png, why;
        if (!ReadPlainFile(screens.Get(), name, JUDGE_OUTPUT_MAX_BYTES, png, why))
            continue;
        if (!MakeFolders(run.screens) || !WriteFileAt(run.screens + "/" + name, png, 0644, why))
            Refuse({"cannot copy the screenshots to " + run.screens});
        any = true;
    }
    if (listing)
        closedir(listing);
    if (any)
        Note(run, "Screenshots: " + run.screens);
}

void Finish(Run& run)
{
    if (run.session > 0) {
        StopChild(run.session, JUDGE_KILL_GRACE);
        run.session = -1;
    }
    // What the sandboxes left as they were stopped, their inner processes,
    // ends before the run does.
    EndChildren(JUDGE_KILL_GRACE);
    if (!run.work.empty()) {
        if (run.options.keep)
            fprintf(stderr,
                    "Kept: %s: the machine's prefix in %s/machine/prefix (WINEPREFIX=%s/machine/prefix wine ...), the media's copies, the judge's output in %s/judge/output\n",
                    run.work.c_str(), run.work.c_str(), run.work.c_str(), run.work.c_str());
        else
            RemoveTree(run.work);
        run.work.clear();
    }
    if (!run.staging.empty()) {
        RemoveTree(run.staging);
        run.staging.clear();
    }
    if (!run.namedScreens.empty())
        rmdir(run.namedScreens.c_str());
    run.memory.Remove();
}

[[noreturn]] void EndBySignal(Run& run, int number)
{
    fprintf(stderr, "try-medium: stopped by SIG%s; cleaning up\n", sigabbrev_np(number));
    Finish(run);
    signal(number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(number);
    _exit(2);
}

int TryLaid(Run& run, const std::vector<std::string>& words)
{
    std::string error;
    if (!ParseControllerOptions(words, run.options, error))
        RefuseUsage(error);
    if (run.options.help) {
        printf("%s", UsageText().c_str());
        return 0;
    }
    CheckOptions(run);
    FindPrograms(run);
    FindParts(run);
    if (!ReadWholeFile("/etc/passwd", 1 << 22, run.passwd))
        run.passwd.clear();
    if (geteuid() == 0) {
        if (!FindUser(run.passwd, "nobody", run.runner))
            Refuse({"there is no user nobody, as whom the medium would run: the tool does not run it as root"});
        run.runner.other = true;
    } else {
        run.runner.uid = geteuid();
        run.runner.gid = getegid();
        run.runner.name = UserName(run.passwd, geteuid());
    }
    CheckSandbox(run);
    InstallStopSignals();
    // The tool itself joins the run's group, and all that it starts with it.
    std::string why;
    if (!run.memory.Make(JUDGE_MEMORY_CAP_MB, getpid(), why) || !run.memory.Join(why)) {
        run.memory.Remove();
        Note(run, "The run's memory is not capped (" + std::to_string(JUDGE_MEMORY_CAP_MB) + " MB): " + why);
    }
    LayWork(run);
    if (StopSignal())
        EndBySignal(run, StopSignal());
    for (const std::string& copy : {run.work + "/medium", run.work + "/newer"})
        if (copy == run.work + "/medium" || !run.newer.empty())
            CheckMedium(copy, copy == run.work + "/medium" ? run.medium : run.newer);
    Say(run, "Medium: " + Shown(run.medium) + " (drive " + JUDGE_MEDIUM_DRIVE + ":)" +
                 (run.newer.empty() ? std::string()
                                    : "; newer medium: " + Shown(run.newer) + " (drive " + JUDGE_NEWER_DRIVE + ":)"));
    CachePrefix(run);
    if (StopSignal())
        EndBySignal(run, StopSignal());
    LayPrefix(run);
    const int status = RunJudge(run);
    if (StopSignal())
        EndBySignal(run, StopSignal());
    DeliverOutput(run, status);
    return status;
}

}  // namespace

int TryMedium(int argc, char** argv, char** environment)
{
    KeepInheritedDescriptors();
    std::vector<std::string> words(argv + 1, argv + argc);
    std::vector<std::string> callerEnvironment;
    for (char** pair = environment; pair && *pair; ++pair)
        callerEnvironment.push_back(*pair);
    if (!words.empty() && words[0] == "--inside")
        return RunInside(std::vector<std::string>(words.begin() + 1, words.end()), callerEnvironment);
    AdoptOrphans();
    Run run;
    run.callerEnvironment = callerEnvironment;
    run.self = RealPath("/proc/self/exe");
    run.toolDir = FolderOf(run.self);
    run.selfFd = open(run.self.c_str(), O_PATH | O_CLOEXEC);
    int status = 2;
    try {
        status = TryLaid(run, words);
    } catch (const CannotTry& refused) {
        if (StopSignal())
            EndBySignal(run, StopSignal());
        for (const std::string& line : refused.lines)
            fprintf(stderr, "try-medium: %s\n", line.c_str());
        if (refused.usage)
            fprintf(stderr, "Try 'try-medium --help'.\n");
        std::string cause;
        for (const std::string& line : refused.lines)
            cause += (cause.empty() ? "" : " ") + line;
        WriteUntriedJunit(run, cause);
        status = 2;
    }
    Finish(run);
    return status;
}
