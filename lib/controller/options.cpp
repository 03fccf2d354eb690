#include "options.h"

#include <string.h>

#include "files.h"
#include "judge_env.h"

// The options that the judge takes as they are: each is both the
// controller's and the judge's, and passes through.
const PassedOption PassedJudgeOptions[] = {
    {"--quiet", false},
    {"--check", false},
};
const size_t PassedJudgeOptionCount = sizeof PassedJudgeOptions / sizeof PassedJudgeOptions[0];

namespace {

constexpr const char* LauncherName = LauncherFile;

std::string Range()
{
    return "from " + std::to_string(JUDGE_TIMEOUT_MIN) + " to " + std::to_string(JUDGE_TIMEOUT_MAX);
}

}  // namespace

bool ParseTimeout(const std::string& text, unsigned long& seconds, std::string& error)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        error = "--timeout takes whole seconds, " + Range() + ", not '" + text + "'";
        return false;
    }
    const size_t digits = std::to_string(JUDGE_TIMEOUT_MAX).size();
    const size_t first = text.find_first_not_of('0');
    const std::string significant = first == std::string::npos ? "0" : text.substr(first);
    unsigned long value = significant.size() > digits ? JUDGE_TIMEOUT_MAX + 1 : std::stoul(significant);
    if (value < JUDGE_TIMEOUT_MIN || value > JUDGE_TIMEOUT_MAX) {
        error = "--timeout takes " + Range() + " seconds, not " + text;
        return false;
    }
    seconds = value;
    return true;
}

size_t Utf16Units(const std::string& text)
{
    size_t units = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                          : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        bool whole = length > 0 && i + length <= text.size();
        for (size_t k = 1; whole && k < length; ++k)
            whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!whole)
            return text.size();
        units += length == 4 ? 2 : 1;
        i += length;
    }
    return units;
}

bool ParseControllerOptions(const std::vector<std::string>& words, ControllerOptions& options, std::string& error)
{
    std::vector<std::string> operands;
    std::string timeout;
    bool timeoutGiven = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        static const char* const valued[] = {"--tail", "--newer", "--arch", "--timeout", "--screenshots", "--junit",
                                             "--name", "--uninstall-args"};
        bool isValued = false;
        for (const char* option : valued)
            isValued = isValued || word == option;
        if (isValued) {
            if (i + 1 >= words.size()) {
                error = word + " needs a value";
                return false;
            }
            const std::string& value = words[++i];
            if (word == "--tail") {
                options.tail = value;
                options.tailGiven = true;
            } else if (word == "--newer") {
                options.newer = value;
            } else if (word == "--arch") {
                options.arch = value;
            } else if (word == "--timeout") {
                timeout = value;
                timeoutGiven = true;
            } else if (word == "--screenshots") {
                options.screenshots = value;
            } else if (word == "--junit") {
                options.junit = value;
            } else if (word == "--uninstall-args") {
                options.uninstallArgs = value;
                options.uninstallArgsGiven = true;
            } else {
                options.name = value;
            }
        } else if (word == "--keep") {
            options.keep = true;
        } else if (word == "--check") {
            options.check = true;
        } else if (word == "--quiet") {
            options.quiet = true;
        } else if (word == "--no-sandbox") {
            options.sandbox = false;
        } else if (word == "--help" || word == "-h") {
            options.help = true;
            return true;
        } else if (word == "--") {
            operands.insert(operands.end(), words.begin() + static_cast<long>(i) + 1, words.end());
            break;
        } else if (word.size() > 1 && word[0] == '-') {
            error = "unknown option " + word;
            return false;
        } else {
            operands.push_back(word);
        }
    }
    if (operands.empty()) {
        error = "no MEDIUM given";
        return false;
    }
    if (operands.size() > 1) {
        error = "one MEDIUM only";
        return false;
    }
    options.medium = operands[0];
    if (options.medium.empty()) {
        error = "the MEDIUM given is an empty name";
        return false;
    }
    if (options.name.empty())
        options.name = options.medium;
    if (options.arch != "win64" && options.arch != "win32") {
        error = "--arch is win32 or win64, not '" + options.arch + "'";
        return false;
    }
    options.timeout = JUDGE_TIMEOUT_DEFAULT;
    if (timeoutGiven && !ParseTimeout(timeout, options.timeout, error))
        return false;
    if (options.tailGiven) {
        const size_t units = Utf16Units(std::string(LauncherName) + " " + options.tail);
        if (units >= JUDGE_COMMAND_LINE_CAPACITY) {
            error = "--tail is too long: the launcher's command line, \"" + std::string(LauncherName) +
                    " TAIL\", would be " + std::to_string(units) +
                    " characters (UTF-16 units), and Windows starts a program with at most " +
                    std::to_string(JUDGE_COMMAND_LINE_CAPACITY) + ", its terminating null included, so " +
                    std::to_string(JUDGE_COMMAND_LINE_CAPACITY - 1) + " of text";
            return false;
        }
    }
    return true;
}

std::string UsageText()
{
    const std::string n = std::to_string(JUDGE_COMMAND_LINE_CAPACITY - 1);
    const std::string d = JUDGE_MEDIUM_DRIVE, e = JUDGE_NEWER_DRIVE;
    return R"(usage: try-medium [OPTION]... [--] MEDIUM

Tries the medium MEDIUM (quorvin.exe, quorvin.ini, setup.exe, and
autorun.inf for a CD or start.cmd for a USB stick or a download) under Wine,
as a new Windows machine would start it: first its files as they lie, then
the first start on a clean machine, the same start again, the start not
elevated, with --newer, a newer medium, and last the uninstaller that the
installer registered, run quietly: it must remove the marker and Restart.
MEDIUM is a folder (a CD when it holds autorun.inf), a CD's ISO image (.iso,
read under its Joliet names, as Windows shows them), or a zip file (.zip) of
a USB stick or a download. The judge, try-judge.exe, shows each start as it
goes, what ran and how it ended, and, where a step fails, what failed and
its likely cause; a table at the end sums up.

  --tail /MARKER      the command tail; default: the one of autorun.inf's
                      open= line, or of start.cmd's quorvin.exe line; with
                      "quorvin.exe " before it, at most )" + n + R"( characters
                      (UTF-16 units), as Windows takes a command line
  --newer MEDIUM2     a last step with MEDIUM2, a newer medium
  --arch win32        a 32-bit machine; default: win64
  --timeout SECONDS   the longest a start may take, )" + Range() + R"(,
                      )" + std::to_string(JUDGE_TIMEOUT_DEFAULT) + R"( by default; a start that takes longer is stopped
                      (the installer waits for input), and a PNG of the
                      screen is saved
  --screenshots DIR   where the PNGs go; default: the work folder with
                      --keep, else a folder that the tool names when it
                      saves one
  --check             only the medium's files and what the launcher would
                      decide on a clean machine: no installer runs
  --uninstall-args ARGS
                      the arguments that make the installer's registered
                      UninstallString quiet (/S for NSIS, /VERYSILENT for
                      Inno Setup), for the last step, the uninstall, where
                      it registered no QuietUninstallString
  --junit FILE        the steps as a JUnit XML report too, for CI, written
                      also when the medium cannot be tried (an error)
  --name NAME         the report's name for the medium (its suite's);
                      default: MEDIUM as given
  --keep              keep the work folder (the machine's prefix, the media's
                      copies, the screenshots), and say where
  --quiet             print only the summary table (and errors)
  --no-sandbox        run without bubblewrap, where it cannot run: the
                      installer then runs as you (as nobody when you are
                      root), and can read and change every file that you
                      can (your home folder and your own Wine prefix among
                      them, and this tool's cache unless you are root), run
                      any program and reach the network; the run works on a
                      copy of the cached machine, so the tool itself never
                      changes that one
  --help              this text

What it promises. A Windows program under Wine is native code: it can start
Linux programs (/bin/sh among them), and a medium's state on its machine is
in its hands. So the tool promises two things, and no more:
 - containment, always: nothing of the medium reads or changes anything
   outside its sandbox, exhausts the machine, reaches this tool's output,
   report or exit status, or is left running once the run ends;
 - its own eyes first: what the controller sees from outside (the time
   limit, how each start's sandbox ended, the runner's status, processes
   still alive at the end) overrules what the medium's side reports.
The verdict is for media that do not try to deceive it; a medium written to
deceive it can make its own starts look good (for example with a process
that rewrites its registry after the runner ends). Your machine stays safe
from any medium.

The machine: a Wine prefix laid over one that the first run makes per --arch
(in about 30 s) and keeps in ~/.cache/quorvin/try-medium/ ($XDG_CACHE_HOME),
owned by you (started as root, nobody, who runs the medium, may read it and
never change it). Its drives:
C:, )" + d + R"(: the medium's copy (a read-only CD-ROM drive when the medium has
autorun.inf, else a writable removable drive), )" + e + R"(: the newer medium's, no
drive for the root folder. The copies are whole, links followed, or the run
stops; a zip file or ISO image is listed and unpacked, and the signatures
are checked, each in a sandbox of its own, as nobody (as you when you are
not root), onto a file system of its own; the names must differ in
more than letter case, and it may unpack to at most )" + std::to_string(JUDGE_UNPACKED_CAP_MB) + R"( MB. Every start runs in a bubblewrap sandbox of its own, which
starts from an empty root and shows, read-only, only the system's programs
and libraries (/usr, the /lib folders), the few files of /etc that they
read and the fonts with their cache, plus its own folders: no home folder,
no /tmp, other /var or /srv of the machine's, no network, no user
namespace of its own, a virtual screen (Xvfb), and nothing of it left
running once it ends; started as root, the tool runs the medium as nobody.
The judge decides in another sandbox, on a machine of its own where
nothing of the medium runs, from the registry that each start left, read
as data.

Caps: at most )" + std::to_string(JUDGE_PROCESS_CAP) + R"( processes at once in a sandbox; C:'s changes and the
temporary folder )" + std::to_string(JUDGE_DISK_CAP_MB) + R"( MB each, a start's home )" + std::to_string(JUDGE_HOME_CAP_MB) +
           R"( MB, its drive W: )" + std::to_string(JUDGE_OUTPUT_CAP_MB) + R"( MB;
a run's memory )" + std::to_string(JUDGE_MEMORY_CAP_MB) + R"( MB where the tool can make a control group (as
root, or where cgroups are delegated to you; the run says when it cannot);
of what a start leaves, only the picture that the controller itself took of
a start that timed out comes out, a plain PNG file of at most
)" + std::to_string(JUDGE_OUTPUT_MAX_BYTES) + R"( bytes. MEDIUM, your home folder and your own Wine prefix are
never changed. Without --screenshots, the screenshots of a run go into a
folder in TMPDIR that the tool names, and with --keep the work folder stays
in TMPDIR too; nothing else is left there.

Needs Debian or Ubuntu with wine, bubblewrap and xvfb, and beside this
program wine-session.sh, wine.env, judge.env, launcher.env and
try-judge.exe, as in the package's tools/.
Exit status: 0 when every step passed, 1 when one failed, 2 when the medium
could not be tried (bad usage, a program missing, a medium that cannot be
copied or judged, Wine failing); Ctrl-C stops the run and cleans up.
)";
}
