#include "medium_input.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>

#include "cannot_try.h"
#include "file_io.h"
#include "files.h"
#include "judge_env.h"
#include "layers.h"
#include "process.h"
#include "sandbox.h"
#include "shown.h"
#include "signature.h"

namespace {

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* listing = opendir(folder.c_str())) {
        while (dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(listing);
    }
    return names;
}

std::string ShownLines(const std::string& text)
{
    std::string shown, line;
    for (char c : text) {
        if (c == '\n') {
            shown += Shown(line) + "\n";
            line.clear();
        } else {
            line += c;
        }
    }
    shown += Shown(line);
    while (!shown.empty() && shown.back() == '\n')
        shown.pop_back();
    return shown;
}

// The environment of a helper that reads the medium, and of its sandbox.
const std::pair<const char*, const char*> HelperVariables[] = {{"PATH", "/usr/bin:/bin"}, {"HOME", "/"}, {"LC_ALL", "C"}};

// A helper's command: in its own sandbox, which shows the system, the
// helper's folder where it lies outside it, the trusted roots, and writable
// only folder (none for "/"); the medium is its standard input.
std::vector<std::string> HelperCommand(const MediumInput& input, const std::vector<std::string>& argv,
                                       const std::string& folder)
{
    if (input.bwrap.empty())
        return argv;
    SandboxCommand sandbox(input.bwrap);
    sandbox.ShowSystem();
    sandbox.ShowProgramFolders(argv[0]);
    struct stat status {};
    if (stat("/etc/ssl", &status) == 0 && S_ISDIR(status.st_mode))
        sandbox.ShowReadOnly("/etc/ssl");
    if (folder != "/")
        sandbox.ShowWritable(folder);
    sandbox.NoUserNamespaces(input.disableUserns);
    sandbox.RunAs(input.runner.uid, input.runner.gid);
    sandbox.StartIn(folder);
    for (const auto& [name, value] : HelperVariables)
        sandbox.Set(name, value);
    return sandbox.Command(argv);
}

// A helper that reads the medium: as the medium's user, with a cleared
// environment, the medium as its standard input (opened here, so that it
// needs no way to the medium's folder).
WaitResult RunHelper(const MediumInput& input, std::vector<std::string> argv, int medium, const std::string& folder,
                     std::string& said)
{
    SpawnSpec spec;
    spec.argv = HelperCommand(input, argv, folder);
    for (const auto& [name, value] : HelperVariables)
        spec.environment.push_back(std::string(name) + "=" + value);
    spec.input = medium;
    spec.folder = folder;
    if (input.runner.other) {
        spec.asUser = true;
        spec.uid = input.runner.uid;
        spec.gid = input.runner.gid;
    }
    return RunCapturing(spec, said, 1 << 20);
}

std::string Program(const MediumInput& input, const std::string& name, const std::string& package)
{
    const auto found = input.programs.find(name);
    if (found == input.programs.end())
        Refuse({name + " is missing, which reads this medium. On Debian or Ubuntu, as root:", "  apt-get install " + package});
    return found->second;
}

// The bytes that a zip file's members declare, from unzip's summary line
// ("N files, BYTES bytes uncompressed, ...").
bool DeclaredBytes(const std::string& summary, unsigned long long& bytes)
{
    const size_t files = summary.find(" files, ");
    const size_t file = summary.find(" file, ");
    size_t at = files != std::string::npos ? files + 8 : file != std::string::npos ? file + 7 : std::string::npos;
    if (at == std::string::npos)
        return false;
    const size_t end = summary.find(' ', at);
    const std::string digits = summary.substr(at, end - at);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 19)
        return false;
    bytes = std::stoull(digits);
    return true;
}

// Where the link at path leads; empty when it cannot be read.
std::string LinkTarget(const std::string& path)
{
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

void CheckLinks(const std::string& medium, const std::string& root, const std::string& folder)
{
    for (const std::string& name : Names(folder)) {
        const std::string path = folder + "/" + name;
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0)
            continue;
        if (S_ISLNK(status.st_mode)) {
            const std::string to = LinkTarget(path);
            // The target as the link leads, resolved by name alone.
            std::vector<std::string> parts;
            const std::string joined = to.empty() || to[0] != '/' ? folder + "/" + to : to;
            size_t at = 0;
            while (at <= joined.size()) {
                size_t end = joined.find('/', at);
                if (end == std::string::npos)
                    end = joined.size();
                const std::string part = joined.substr(at, end - at);
                if (part == "..") {
                    if (!parts.empty())
                        parts.pop_back();
                } else if (!part.empty() && part != ".") {
                    parts.push_back(part);
                }
                at = end + 1;
            }
            std::string resolved;
            for (const std::string& part : parts)
                resolved += "/" + part;
            if (!LiesIn(resolved.empty() ? "/" : resolved, root))
                Refuse({Shown(medium) + " holds the link " + Shown(path.substr(root.size() + 1)) + " to " + Shown(to) +
                        ", which leads outside it"});
        } else if (S_ISDIR(status.st_mode)) {
            CheckLinks(medium, root, path);
        }
    }
}

void CopyWhole(const std::string& source, const std::string& shownSource, const std::string& copy)
{
    CopyProblems problems;
    if (CopyTreeFollowingLinks(source, copy, problems))
        return;
    std::vector<std::string> lines;
    if (!problems.odd.empty()) {
        lines.push_back(shownSource +
                        " cannot be copied whole: it holds what is neither a file nor a folder (a device, a pipe, a socket, or a link that leads nowhere):");
        for (size_t i = 0; i < problems.odd.size() && i < 20; ++i)
            lines.push_back(source == shownSource ? shownSource + "/" + problems.odd[i] : problems.odd[i]);
    } else {
        lines.push_back(shownSource + " cannot be copied whole:");
        for (size_t i = 0; i < problems.errors.size() && i < 20; ++i)
            lines.push_back(problems.errors[i]);
    }
    Refuse(lines);
}

// Unpacks the archive source of kind into unpacked (a tmpfs of
// JUDGE_UNPACKED_CAP_MB in this process's own mount namespace), checks
// what it holds and copies it into copy; run in a child, whose exit
// status says whether it did (the refusal's lines on its standard error).
std::string UnpackInChild(const MediumInput& input, const std::string& source, const std::string& kind,
                          const std::string& unpacked, const std::string& copy)
{
    Descriptor medium(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!medium.Valid())
        Refuse({Shown(source) + " cannot be read: " + strerror(errno)});
    std::string label, said;
    if (kind == "zip") {
        const std::string unzip = Program(input, "unzip", "unzip");
        const WaitResult listed = RunHelper(input, {unzip, "-Z1", "/dev/stdin"}, medium.Get(), "/", said);
        if (!listed.ended || listed.status != 0)
            Refuse({Shown(source) + " cannot be read as a zip file:", ShownLines(LastLines(said, 5))});
        std::set<std::string> names;
        size_t at = 0;
        while (at < said.size()) {
            size_t end = said.find('\n', at);
            if (end == std::string::npos)
                end = said.size();
            const std::string name = said.substr(at, end - at);
            at = end + 1;
            const std::string wrapped = "/" + name + "/";
            if (wrapped.compare(0, 2, "//") == 0 || wrapped.find("/../") != std::string::npos)
                Refuse({Shown(source) + " holds " + Shown(name) + ", which lies outside the zip file"});
        }
        lseek(medium.Get(), 0, SEEK_SET);
        const WaitResult summed = RunHelper(input, {unzip, "-Zt", "/dev/stdin"}, medium.Get(), "/", said);
        unsigned long long bytes = 0;
        const unsigned long long cap = static_cast<unsigned long long>(JUDGE_UNPACKED_CAP_MB) << 20;
        if (summed.ended && summed.status == 0 && DeclaredBytes(said, bytes) && bytes > cap)
            Refuse({Shown(source) + " unpacks to " + std::to_string(bytes) + " bytes (" + std::to_string(bytes >> 20) +
                    " MB), more than the " + std::to_string(JUDGE_UNPACKED_CAP_MB) + " MB that the tool unpacks"});
        lseek(medium.Get(), 0, SEEK_SET);
        const WaitResult done = RunHelper(input, {unzip, "-q", "/dev/stdin", "-d", unpacked}, medium.Get(), unpacked, said);
        if (!done.ended || done.status != 0) {
            if (said.find("No space left") != std::string::npos || said.find("disk full") != std::string::npos)
                Refuse({Shown(source) + " unpacks to more than the " + std::to_string(JUDGE_UNPACKED_CAP_MB) +
                        " MB that the tool unpacks"});
            Refuse({Shown(source) + " cannot be unpacked:", ShownLines(LastLines(said, 5))});
        }
    } else {
        const std::string xorriso = Program(input, "xorriso", "xorriso");
        const WaitResult done = RunHelper(input,
                                          {xorriso, "-abort_on", "FAILURE", "-read_fs", "norock", "-osirrox", "on",
                                           "-indev", "stdio:/dev/stdin", "-extract", "/", unpacked},
                                          medium.Get(), unpacked, said);
        if (!done.ended || done.status != 0) {
            if (said.find("No space left") != std::string::npos)
                Refuse({Shown(source) + " unpacks to more than the " + std::to_string(JUDGE_UNPACKED_CAP_MB) +
                        " MB that the tool unpacks"});
            Refuse({Shown(source) + " cannot be read as an ISO image:", ShownLines(LastLines(said, 5))});
        }
        lseek(medium.Get(), 0, SEEK_SET);
        RunHelper(input, {xorriso, "-indev", "stdio:/dev/stdin", "-pvd_info"}, medium.Get(), "/", said);
        const size_t at = said.find("Volume Id");
        if (at != std::string::npos) {
            const size_t colon = said.find(':', at);
            const size_t end = said.find('\n', at);
            if (colon != std::string::npos && colon < end) {
                label = said.substr(colon + 1, end - colon - 1);
                label.erase(0, label.find_first_not_of(' '));
            }
        }
    }
    CheckLinks(source, unpacked, unpacked);
    std::string first, second;
    if (FindCaseClash(unpacked, first, second))
        Refuse({Shown(source) + " holds both " + Shown(first) + " and " + Shown(second) +
                ", whose names differ only in letter case: Windows would show only one of them"});
    CopyWhole(unpacked, Shown(source), copy);
    return label;
}

}  // namespace

std::string LayMedium(const MediumInput& input, const std::string& source, const std::string& kind,
                      const std::string& copy)
{
    if (kind == "folder") {
        CopyWhole(source, Shown(source), copy);
        return std::string();
    }
    const std::string unpacked = copy + ".unpacked";
    if (mkdir(unpacked.c_str(), 0755) != 0)
        Refuse({"cannot make " + unpacked});
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        Refuse({"cannot make a pipe"});
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        std::string answer;
        try {
            std::string error;
            if (!EnterMountNamespace(error))
                Refuse({error});
            const std::string options = "size=" + std::to_string(JUDGE_UNPACKED_CAP_MB) + "m,mode=0755,uid=" +
                                        std::to_string(input.runner.uid) + ",gid=" + std::to_string(input.runner.gid);
            if (mount("tmpfs", unpacked.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, options.c_str()) != 0)
                Refuse({"cannot mount a file system to unpack " + Shown(source) + " in: " + strerror(errno)});
            answer = "L" + UnpackInChild(input, source, kind, unpacked, copy);
        } catch (const CannotTry& refused) {
            answer = "R";
            for (const std::string& line : refused.lines)
                answer += line + "\n";
        }
        (void)!write(report[1], answer.data(), answer.size());
        _exit(0);
    }
    close(report[1]);
    std::string answer;
    char buffer[4096];
    ssize_t got;
    while ((got = read(report[0], buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        answer.append(buffer, static_cast<size_t>(got));
    }
    close(report[0]);
    WaitChild(child);
    rmdir(unpacked.c_str());
    if (answer.empty())
        Refuse({Shown(source) + " could not be unpacked"});
    if (answer[0] == 'R') {
        std::vector<std::string> lines;
        size_t at = 1;
        while (at < answer.size()) {
            const size_t end = answer.find('\n', at);
            lines.push_back(answer.substr(at, end - at));
            at = end == std::string::npos ? answer.size() : end + 1;
        }
        Refuse(lines);
    }
    // The copy is the medium's user's, to be changed where it is writable.
    return answer.substr(1);
}

std::string MediumFile(const std::string& folder, const std::string& name)
{
    const std::string wanted = Lower(name);
    for (const std::string& entry : Names(folder)) {
        struct stat status {};
        if (Lower(entry) == wanted && lstat((folder + "/" + entry).c_str(), &status) == 0 && S_ISREG(status.st_mode))
            return entry;
    }
    return std::string();
}

bool FindCaseClash(const std::string& folder, std::string& first, std::string& second)
{
    std::map<std::string, std::string> seen;
    std::vector<std::string> below;
    for (const std::string& name : Names(folder)) {
        const auto [at, fresh] = seen.emplace(Lower(name), name);
        if (!fresh) {
            first = at->second;
            second = name;
            return true;
        }
        struct stat status {};
        if (lstat((folder + "/" + name).c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            below.push_back(name);
    }
    for (const std::string& name : below) {
        if (FindCaseClash(folder + "/" + name, first, second)) {
            first = name + "/" + first;
            second = name + "/" + second;
            return true;
        }
    }
    return false;
}

bool IsWindowsProgram(const std::string& bytes)
{
    if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z')
        return false;
    unsigned long offset = 0;
    for (int i = 3; i >= 0; --i)
        offset = (offset << 8) | static_cast<unsigned char>(bytes[60 + static_cast<size_t>(i)]);
    return offset + 4 <= bytes.size() && bytes.compare(offset, 4, std::string("PE\0\0", 4)) == 0;
}

void CheckMedium(const std::string& copy, const std::string& medium)
{
    for (const char* name : {LauncherFile, SettingsFile + 2})
        if (MediumFile(copy, name).empty())
            Refuse({Shown(medium) + " holds no " + name + ", so there is nothing to try"});
    for (const char* name : {LauncherFile, SetupFile + 2}) {
        const std::string file = MediumFile(copy, name);
        if (file.empty())
            continue;
        std::string bytes;
        ReadWholeFile(copy + "/" + file, 1 << 30, bytes);
        if (bytes.empty())
            Refuse({Shown(medium) + "/" + Shown(file) + " is empty: not a Windows program, which Windows would not start"});
        if (!IsWindowsProgram(bytes))
            Refuse({Shown(medium) + "/" + Shown(file) +
                    " is not a Windows program (no MZ and PE header): Windows would not start it"});
    }
}

std::string DriveType(const std::string& copy, const std::string& kind)
{
    if (kind == "iso")
        return "cdrom";
    if (kind == "zip")
        return "floppy";
    return MediumFile(copy, "autorun.inf").empty() ? "floppy" : "cdrom";
}

void CheckSignatures(const MediumInput& input, const std::string& copy, const std::string& scratch,
                     const std::string& out)
{
    if (!MakeFolders(out))
        Refuse({"cannot make " + out});
    for (const char* needed : {"osslsigncode", "openssl"}) {
        if (input.programs.find(needed) == input.programs.end()) {
            if (!input.quiet)
                fprintf(stderr, "%s is missing, so no signature is checked (apt-get install osslsigncode openssl)\n",
                        needed);
            return;
        }
    }
    for (const char* name : {LauncherFile, SetupFile + 2}) {
        const std::string file = MediumFile(copy, name);
        if (file.empty())
            continue;
        for (const SignatureCommand& command : SignatureCommands) {
            // The file is the helper's standard input, opened here, so that
            // the helper needs no way to the medium's folder; what it writes
            // goes to scratch, the one folder its user may write.
            Descriptor program(open((copy + "/" + file).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            std::vector<std::string> argv;
            for (const char* word : command.words) {
                if (strcmp(word, SignedFileWord) == 0)
                    argv.push_back("/dev/stdin");
                else if (strcmp(word, SignatureWord) == 0)
                    argv.push_back(scratch + "/" + name + ".signature.pem");
                else if (strcmp(word, CertificatesWord) == 0)
                    argv.push_back(scratch + "/" + name + ".certificates.pem");
                else
                    argv.push_back(word);
            }
            // Each command's program is among those checked above, found
            // once as an absolute path.
            argv[0] = input.programs.at(argv[0]);
            std::string said;
            const WaitResult done = RunHelper(input, argv, program.Get(), scratch, said);
            if (!done.ended)
                Refuse({"the signature check " + std::string(command.name) + " of " + Shown(file) + " was stopped"});
            said.resize(std::min(said.size(), SignatureOutputKept));
            std::string why;
            if (!WriteFileAt(out + "/" + SignatureOutputFile(name, command), said, 0644, why) ||
                !WriteFileAt(out + "/" + SignatureStatusFile(name, command), std::to_string(done.status) + "\n", 0644,
                             why))
                Refuse({"cannot write the signature checks' results to " + out + ": " + why});
        }
    }
}

void MakeReadOnly(const std::string& folder)
{
    for (const std::string& name : Names(folder)) {
        const std::string path = folder + "/" + name;
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0 || S_ISLNK(status.st_mode))
            continue;
        if (S_ISDIR(status.st_mode))
            MakeReadOnly(path);
        chmod(path.c_str(), status.st_mode & ~static_cast<mode_t>(0222));
    }
    struct stat status {};
    if (stat(folder.c_str(), &status) == 0)
        chmod(folder.c_str(), status.st_mode & ~static_cast<mode_t>(0222));
}

static void ReplaceAbsoluteLinks(const std::string& folder)
{
    for (const std::string& name : Names(folder)) {
        const std::string path = folder + "/" + name;
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0)
            continue;
        if (S_ISLNK(status.st_mode)) {
            if (LinkTarget(path).compare(0, 1, "/") == 0 && (unlink(path.c_str()) != 0 || mkdir(path.c_str(), 0755) != 0))
                Refuse({"cannot replace the link " + path});
        } else if (S_ISDIR(status.st_mode)) {
            ReplaceAbsoluteLinks(path);
        }
    }
}

void TidyNewPrefix(const std::string& prefix)
{
    for (const std::string& name : Names(prefix + "/dosdevices"))
        if (name != "c:" && unlink((prefix + "/dosdevices/" + name).c_str()) != 0)
            Refuse({"cannot tidy the new prefix"});
    unlink((prefix + "/wineserver").c_str());
    ReplaceAbsoluteLinks(prefix + "/drive_c");
}
