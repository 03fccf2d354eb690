// try-medium's modules on the host: the command line, the names shown from a
// medium, the sandbox's command, the checks of a medium's copy and what the
// controller takes from a request, each on small fixtures.
#include "control.h"
#include "file_io.h"
#include "medium_input.h"
#include "memory_cap.h"
#include "options.h"
#include "picture.h"
#include "sandbox.h"
#include "session.h"
#include "shown.h"
#include "users.h"

#include "judge_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct OptionsCase {
    std::vector<std::string> words;
    const char* error;  // a phrase of the refusal, or nullptr
};

TEST(ControllerOptions, TableOfCommandLines)
{
    const std::string longTail = "/" + std::string(JUDGE_COMMAND_LINE_CAPACITY - 13, '0');
    const std::string fitsTail = "/" + std::string(JUDGE_COMMAND_LINE_CAPACITY - 14, '0');
    const OptionsCase cases[] = {
        {{"medium"}, nullptr},
        {{"--", "-dash"}, nullptr},
        {{}, "no MEDIUM given"},
        {{"a", "b"}, "one MEDIUM only"},
        {{""}, "an empty name"},
        {{"--arch", "win16", "m"}, "--arch is win32 or win64, not 'win16'"},
        {{"--timeout"}, "--timeout needs a value"},
        {{"m", "--uninstall-args"}, "--uninstall-args needs a value"},
        {{"--timeout", "1000000", "m"}, "from 1 to 86400"},
        {{"--timeout", "0", "m"}, "from 1 to 86400"},
        {{"--timeout", "12s", "m"}, "takes whole seconds"},
        {{"--timeout", "000000000000000000086400", "m"}, nullptr},
        {{"--bogus", "m"}, "unknown option --bogus"},
        {{"--tail", longTail, "m"}, "at most 32767"},
        {{"--tail", fitsTail, "m"}, nullptr},
        // A character beyond the basic plane takes two UTF-16 units.
        {{"--tail", "/" + std::string(JUDGE_COMMAND_LINE_CAPACITY - 16, '0') + "\xF0\x9F\x98\x80", "m"}, nullptr},
        {{"--tail", "/" + std::string(JUDGE_COMMAND_LINE_CAPACITY - 15, '0') + "\xF0\x9F\x98\x80", "m"}, "too long"},
    };
    for (const OptionsCase& row : cases) {
        ControllerOptions options;
        std::string error;
        const bool parsed = ParseControllerOptions(row.words, options, error);
        const std::string named = row.words.empty() ? "(none)" : row.words[0] + " ...";
        if (row.error) {
            EXPECT_FALSE(parsed) << named;
            EXPECT_NE(error.find(row.error), std::string::npos) << named << ": " << error;
        } else {
            EXPECT_TRUE(parsed) << named << ": " << error;
        }
    }
}

TEST(ControllerOptions, DefaultsAndNames)
{
    ControllerOptions options;
    std::string error;
    ASSERT_TRUE(ParseControllerOptions({"--keep", "--no-sandbox", "../cd"}, options, error));
    EXPECT_EQ(options.timeout, JUDGE_TIMEOUT_DEFAULT);
    EXPECT_EQ(options.arch, "win64");
    EXPECT_EQ(options.name, "../cd");
    EXPECT_TRUE(options.keep);
    EXPECT_FALSE(options.sandbox);
    EXPECT_FALSE(options.uninstallArgsGiven);
    // An empty value given is handed on as given: the uninstaller then runs
    // with none.
    ControllerOptions uninstall;
    ASSERT_TRUE(ParseControllerOptions({"--uninstall-args", "", "--name", "cd 1", "cd"}, uninstall, error));
    EXPECT_TRUE(uninstall.uninstallArgsGiven);
    EXPECT_EQ(uninstall.uninstallArgs, "");
    EXPECT_EQ(uninstall.name, "cd 1");
    ControllerOptions help;
    ASSERT_TRUE(ParseControllerOptions({"--help"}, help, error));
    EXPECT_TRUE(help.help);
}

TEST(ControllerOptions, HelpNamesEveryCapAndThePromise)
{
    const std::string help = UsageText();
    for (unsigned long cap : {JUDGE_PROCESS_CAP, JUDGE_DISK_CAP_MB, JUDGE_HOME_CAP_MB, JUDGE_OUTPUT_CAP_MB,
                              JUDGE_UNPACKED_CAP_MB, JUDGE_MEMORY_CAP_MB, JUDGE_OUTPUT_MAX_BYTES})
        EXPECT_NE(help.find(std::to_string(cap)), std::string::npos) << cap;
    EXPECT_NE(help.find("native code"), std::string::npos);
    EXPECT_NE(help.find("do not try to deceive"), std::string::npos);
    EXPECT_EQ(help.find("runs as a Linux program"), std::string::npos);
}

TEST(Shown, EscapesWhatCouldSteerATerminal)
{
    const std::pair<std::string, std::string> cases[] = {
        {"setup.exe", "setup.exe"},
        {"a b\\c", "a b\\\\c"},
        {"\x1b[2Jclear", "\\x1B[2Jclear"},
        {"line\nforged", "line\\x0Aforged"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xC2\x9B" "31m", "\\xC2\\x9B31m"},          // the C1 control CSI
        {"\xE2\x80\xAE" "exe.txt", "\\xE2\\x80\\xAEexe.txt"},  // a right-to-left override
        {"\xFF\xC3", "\\xFF\\xC3"},
        {std::string("nul\0x", 5), "nul\\x00x"},
    };
    for (const auto& [raw, shown] : cases)
        EXPECT_EQ(Shown(raw), shown) << shown;
}

TEST(Sandbox, StartsFromAnEmptyRootWithoutUserNamespaces)
{
    SandboxCommand sandbox("/usr/bin/bwrap");
    sandbox.ShowSystem();
    sandbox.EmptyReadOnlyFolder("/w");
    sandbox.ShowWritable("/w/machine");
    sandbox.ShowAt("/w/tools", "/w/tools");
    sandbox.NoUserNamespaces(true);
    sandbox.RunAs(65534, 65534);
    sandbox.Set("HOME", "/w/machine/home");
    const std::vector<std::string> command = sandbox.Command({"/quorvin/try-medium", "--inside"});
    auto at = [&](const std::vector<std::string>& run) {
        return std::search(command.begin(), command.end(), run.begin(), run.end()) != command.end();
    };
    EXPECT_EQ(command.front(), "/usr/bin/bwrap");
    EXPECT_FALSE(at({"--ro-bind", "/", "/"})) << "the whole root is shown";
    EXPECT_FALSE(at({"--bind", "/", "/"}));
    EXPECT_TRUE(at({"--ro-bind", "/etc/passwd", "/etc/passwd"}));
    for (const char* hidden : {"/var", "/srv", "/mnt", "/home", "/root", "/tmp", "/etc/shadow"})
        for (size_t i = 0; i + 1 < command.size(); ++i)
            EXPECT_FALSE(command[i].rfind("--", 0) == 0 && command[i + 1] == hidden) << hidden;
    EXPECT_TRUE(at({"--unshare-user", "--disable-userns"}));
    EXPECT_TRUE(at({"--remount-ro", "/w"}));
    EXPECT_TRUE(at({"--uid", "65534", "--gid", "65534"}));
    EXPECT_TRUE(at({"--clearenv", "--setenv", "HOME", "/w/machine/home", "--", "/quorvin/try-medium", "--inside"}));
    // What the sandbox may write is laid after the empty work folder.
    const auto work = std::find(command.begin(), command.end(), "/w");
    const auto side = std::find(command.begin(), command.end(), "/w/machine");
    EXPECT_LT(work - command.begin(), side - command.begin());
}

TEST(MediumInput, WindowsProgramHeaders)
{
    std::string pe(128, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    pe[60] = 64;
    pe.replace(64, 4, std::string("PE\0\0", 4));
    EXPECT_TRUE(IsWindowsProgram(pe));
    std::string far = pe;
    far[60] = 126;  // the header would lie past the end
    EXPECT_FALSE(IsWindowsProgram(far));
    EXPECT_FALSE(IsWindowsProgram("MZ, and no more of a program\r\n"));
    EXPECT_FALSE(IsWindowsProgram("\x7f" "ELF"));
    EXPECT_FALSE(IsWindowsProgram(""));
}

// A fresh folder below TMPDIR, removed with the fixture.
class Folder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/controller-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { RemoveTree(root); }
    void Write(const std::string& name, const std::string& text = "x")
    {
        std::string why;
        ASSERT_TRUE(WriteFileAt(root + "/" + name, text, 0644, why)) << name << ": " << why;
    }
    std::string root;
};

TEST_F(Folder, CaseClashesAreFoundAtAnyDepth)
{
    mkdir((root + "/a").c_str(), 0755);
    Write("Setup.exe");
    Write("a/readme.txt");
    std::string first, second;
    EXPECT_FALSE(FindCaseClash(root, first, second));
    Write("a/ReadMe.TXT");
    ASSERT_TRUE(FindCaseClash(root, first, second));
    EXPECT_EQ(std::min(first, second), "a/ReadMe.TXT");
    EXPECT_EQ(std::max(first, second), "a/readme.txt");
    EXPECT_EQ(MediumFile(root, "SETUP.EXE"), "Setup.exe");
    EXPECT_EQ(MediumFile(root, "a"), "") << "a folder is no file";
}

TEST_F(Folder, CopyFollowsLinksAndRefusesWhatIsNoFile)
{
    mkdir((root + "/from").c_str(), 0755);
    mkdir((root + "/outside").c_str(), 0755);
    mkdir((root + "/copy").c_str(), 0755);
    Write("outside/victim.txt", "keep");
    Write("from/setup.exe", "MZ");
    chmod((root + "/from/setup.exe").c_str(), 0755);
    ASSERT_EQ(symlink("../outside", (root + "/from/outside").c_str()), 0);
    CopyProblems problems;
    ASSERT_TRUE(CopyTreeFollowingLinks(root + "/from", root + "/copy", problems));
    std::string text;
    EXPECT_TRUE(ReadWholeFile(root + "/copy/outside/victim.txt", 64, text));
    EXPECT_EQ(text, "keep");
    struct stat status {};
    ASSERT_EQ(lstat((root + "/copy/setup.exe").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0111, 0u) << "the copy of a program must not run";

    ASSERT_EQ(mkfifo((root + "/from/pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("nowhere", (root + "/from/dangling").c_str()), 0);
    ASSERT_EQ(symlink(".", (root + "/from/loop").c_str()), 0);
    RemoveTree(root + "/copy");
    mkdir((root + "/copy").c_str(), 0755);
    CopyProblems odd;
    EXPECT_FALSE(CopyTreeFollowingLinks(root + "/from", root + "/copy", odd));
    std::sort(odd.odd.begin(), odd.odd.end());
    EXPECT_EQ(odd.odd, (std::vector<std::string>{"dangling", "pipe"}));
    ASSERT_EQ(odd.errors.size(), 1u);
    EXPECT_NE(odd.errors[0].find("loop"), std::string::npos) << odd.errors[0];
}

TEST_F(Folder, PlainFilesOnlyThroughNoLink)
{
    Write("record", "end=1\n");
    Write("big", std::string(100, 'x'));
    ASSERT_EQ(symlink("record", (root + "/link").c_str()), 0);
    ASSERT_EQ(mkdir((root + "/folder").c_str(), 0755), 0);
    Descriptor folder = OpenFolderNoLinks(root);
    ASSERT_TRUE(folder.Valid());
    std::string text, why;
    EXPECT_TRUE(ReadPlainFile(folder.Get(), "record", 64, text, why));
    EXPECT_EQ(text, "end=1\n");
    const std::pair<const char*, const char*> refused[] = {
        {"link", "reached through a link"}, {"folder", "not a plain file"}, {"big", "larger than 64 bytes"},
        {"none", "missing"}};
    for (const auto& [name, phrase] : refused) {
        EXPECT_FALSE(ReadPlainFile(folder.Get(), name, 64, text, why)) << name;
        EXPECT_EQ(why, phrase) << name;
    }
    ASSERT_EQ(symlink(root.c_str(), (root + "/up").c_str()), 0);
    EXPECT_FALSE(OpenFolderNoLinks(root + "/up").Valid());
}

TEST(Control, PictureNamesAndLastWords)
{
    const std::pair<std::string, std::string> cases[] = {
        {"exe=a\nscreenshotFile=W:\\screens\\first-start.png\nend=1\n", "first-start.png"},
        {"screenshotFile=W:\\screens\\second-start.png\r\nend=1\r\n", "second-start.png"},
        {"screenshotFile=W:\\screens\\..%2Fx.png\n", ""},
        {"screenshotFile=W:\\screens\\First.png\n", ""},
        {"screenshotFile=\n", ""},
        {"exe=a\n", ""},
    };
    for (const auto& [request, picture] : cases)
        EXPECT_EQ(RequestedPicture(request), picture) << request;
    EXPECT_EQ(LastWords("wine: \x1b[31mfailed\r\n\n  to start"), "wine: [31mfailed to start");
    EXPECT_EQ(LastWords(std::string(1000, 'a')).size(), 400u);
}

TEST(Users, PasswdEntries)
{
    const std::string passwd = "root:x:0:0:root:/root:/bin/bash\nbroken\nnobody:x:65534:65533::/nonexistent:/bin/false\n";
    RunUser user;
    ASSERT_TRUE(FindUser(passwd, "nobody", user));
    EXPECT_EQ(user.uid, 65534u);
    EXPECT_EQ(user.gid, 65533u);
    EXPECT_FALSE(FindUser(passwd, "nobod", user));
    EXPECT_EQ(UserName(passwd, 0), "root");
    EXPECT_EQ(UserName(passwd, 1000), "1000");
}

TEST(Session, WineEnvironmentLaidOver)
{
    const std::vector<std::string> laid = WithWineEnvironment(
        {"HOME=/h", "WINEDEBUG=+all", "DISPLAY=:9"}, "# comment\nWINEDEBUG=-all\r\nDISPLAY\n\nWINEDLLOVERRIDES=mscoree=\n");
    EXPECT_EQ(laid, (std::vector<std::string>{"HOME=/h", "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree="}));
}

// An XWD image of width x height at 32 bits a pixel in the byte order of
// the machine that wrote it, each pixel from pixel(x, y) as 0xRRGGBB.
std::string Xwd(unsigned width, unsigned height, bool lsbFirst, unsigned (*pixel)(unsigned, unsigned))
{
    std::string image;
    auto put = [&](uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            image += static_cast<char>((value >> shift) & 0xFF);
    };
    const uint32_t header[25] = {104, 7, 2, 24, width, height, 0, lsbFirst ? 0u : 1u, 32, 0, 32, 32,
                                 width * 4, 4, 0xFF0000, 0xFF00, 0xFF, 8, 0, 0, width, height, 0, 0, 0};
    for (uint32_t field : header)
        put(field);
    image += std::string("Xvfb", 4);  // the window's name, to header_size
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            const uint32_t value = pixel(x, y);
            for (int b = 0; b < 4; ++b)
                image += static_cast<char>(lsbFirst ? (value >> (8 * b)) & 0xFF : (value >> (8 * (3 - b))) & 0xFF);
        }
    return image;
}

TEST(Picture, FrameBufferAsPngOfTheScreensSize)
{
    auto pixel = [](unsigned x, unsigned y) -> unsigned { return x == 1 && y == 0 ? 0x123456u : 0xFFFFFFu; };
    for (bool lsbFirst : {true, false}) {
        std::string png, why;
        ASSERT_TRUE(PngOfXwd(Xwd(3, 2, lsbFirst, pixel), 3, 2, png, why)) << why;
        EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
        // IHDR: 3 x 2, 8-bit RGB.
        EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\3\0\0\0\2", 8));
        EXPECT_EQ(png[24], 8);
        EXPECT_EQ(png[25], 2);
        // The stored rows: the filter byte, then the pixels; the second
        // pixel of the first row is the odd one.
        const size_t rows = png.find("IDAT") + 4 + 2 + 5;
        EXPECT_EQ(png.substr(rows, 1 + 9), std::string("\0\xFF\xFF\xFF\x12\x34\x56\xFF\xFF\xFF", 10)) << lsbFirst;
        EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
    }
    std::string png, why;
    EXPECT_FALSE(PngOfXwd(Xwd(3, 2, true, pixel), 1024, 768, png, why));
    EXPECT_NE(why.find("3x2, not 1024x768"), std::string::npos) << why;
    EXPECT_FALSE(PngOfXwd(Xwd(3, 2, true, pixel).substr(0, 120), 3, 2, png, why));
    EXPECT_FALSE(PngOfXwd("short", 3, 2, png, why));
}

TEST(MemoryCap, TheMemoryControllersGroup)
{
    bool unified = false;
    const std::string v1Cgroups = "4:memory:/process_api/15eb\n1:cpu:/\n0::/\n";
    const std::string v1Mounts =
        "30 25 0:27 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
        "31 25 0:28 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
    EXPECT_EQ(MemoryGroupFolder(v1Cgroups, v1Mounts, unified), "/sys/fs/cgroup/memory/process_api/15eb");
    EXPECT_FALSE(unified);
    // A mount of a group below the root (as in a container) maps the path.
    EXPECT_EQ(MemoryGroupFolder("4:memory:/lxc/a/b\n",
                                "30 25 0:27 /lxc/a /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n", unified),
              "/sys/fs/cgroup/memory/b");
    EXPECT_EQ(MemoryGroupFolder("1:cpu:/\n", "30 25 0:27 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n", unified),
              "");
}

TEST(Control, ProcessesLeftBelowTheSandbox)
{
    // 10 is the sandbox's first process, 11 the session (the child that
    // started first), 12 a daemon that it left, 13 the daemon's child, 20
    // another tree; each with its start time.
    const std::vector<ProcessEntry> table = {{1, 0, 1},    {10, 1, 100},  {11, 10, 101}, {12, 10, 150},
                                             {13, 12, 151}, {20, 1, 200}, {21, 20, 201}};
    EXPECT_EQ(ProcessesBelow(table, 10, -1), (std::vector<int>{12, 13}));
    EXPECT_EQ(ProcessesBelow(table, 10, 0), (std::vector<int>{11, 12, 13}));
    EXPECT_EQ(ProcessesBelow(table, 99, -1), std::vector<int>{});
    // After pids wrapped around, the daemon's pid is lower than the
    // session's: the session is still the one spared.
    const std::vector<ProcessEntry> wrapped = {{30000, 1, 100}, {30001, 30000, 101}, {300, 30000, 150}, {301, 300, 151}};
    EXPECT_EQ(ProcessesBelow(wrapped, 30000, -1), (std::vector<int>{300, 301}));
    EXPECT_EQ(ChildPidOfInfo("{\n    \"child-pid\": 4242,\n    \"cgroup-namespace\": 1\n}\n"), 4242);
    EXPECT_EQ(ChildPidOfInfo("{}"), -1);
}

}  // namespace
