/*
 * Runs the launcher's WinMain and RunSetup against a fake Windows that keeps its state and its log
 * of calls in the shared world, and checks what was started, with which parameters and in which
 * order. The table varies the command tail, the Restart value, the scripted installers and the
 * platform, and one parameterized test takes every row through the same launch. The Launch tests
 * look closer, at the order of the logged calls and at the records handed to the shell. State has
 * to be set in world before the launcher is called, since the launcher reads it as it runs.
 */
#include "launch.h"
#include "startup.h"
#include "status.h"
#include "world_test.h"

#include <string>
#include <vector>

namespace {

using fake::Dword;
using fake::Installer;
using fake::Text;
using fake::world;

// A start with a null parameter pointer is compared as this text, because runs holds strings and
// could not tell null from an empty parameter.
const char None[] = "(null)";

void SetRestart(DWORD value)
{
    // Called before the launch and also from inside an installer, so the launcher can find another
    // value after the run than before it.
    world.localMachine[TestKey].values["Restart"] = Dword(value);
}

// The platform around the launcher: what may be missing from it.
struct Platform {
    bool shellLoads = true;               // LoadLibraryA("shell32.dll") succeeds
    bool shellHasStart = true;            // ... and exports ShellExecuteExA
    bool kernelHasDllDirectories = true;  // Windows 8 and later, or 7 with its update
};

// Rows that name no platform get this one by the default of SequenceCase::platform, so it has to
// be declared above that struct.
const Platform fullPlatform;
const Platform noShell{false, true, true};
const Platform shellWithoutStart{true, false, true};
const Platform noDllDirectories{true, true, false};

struct SequenceCase {
    const char* name;
    std::string tail;
    // False leaves the value out of the key altogether, which is another case than a value of 0;
    // restart is then ignored.
    bool hasRestart;
    DWORD restart;
    std::vector<Installer> installers;
    std::vector<std::string> runs;  // parameters of each start, in order
    bool readsRestart;
    Platform platform = fullPlatform;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

const Installer setsRestart{true, [] { SetRestart(1); }};
const Installer clearsRestart{true, [] { SetRestart(0); }};
const Installer failsToStart{false, nullptr};

// RestartRequested, traced: the empty tail is not "/2.5", so the installer runs with /h; Restart
// is then 1, so it runs again without parameters. In AtMostTwoRuns the second run sets 1 again and
// no third follows. A start that fails still counts in runs, as the attempt was made.
const SequenceCase sequenceCases[] = {
    {"Current", "/2.5", false, 0, {}, {}, false},
    {"CurrentWithRestartPending", "/2.5", true, 1, {}, {}, false},
    {"EmptyTail", "", false, 0, {}, {"/h"}, true},
    {"OtherMarker", "/2.4", false, 0, {}, {"/h"}, true},
    {"TrailingBlank", "/2.5 ", false, 0, {}, {"/h"}, true},
    {"RestartRequested", "", true, 1, {}, {"/h", None}, true},
    {"RestartTwoIsNoRequest", "", true, 2, {}, {"/h"}, true},
    {"InstallerAsksForRestart", "", true, 0, {setsRestart}, {"/h", None}, true},
    {"InstallerClearsRestart", "", true, 1, {clearsRestart}, {"/h"}, true},
    {"AtMostTwoRuns", "", true, 1, {setsRestart, setsRestart}, {"/h", None}, true},
    {"FirstStartFails", "", true, 1, {failsToStart}, {"/h"}, false},
    {"SecondStartFails", "", true, 1, {{}, failsToStart}, {"/h", None}, true},
    // Without the shell nothing starts, and a start that failed is not retried.
    {"NoShell", "", true, 1, {}, {}, false, noShell},
    {"ShellWithoutItsStartCall", "", true, 1, {}, {}, false, shellWithoutStart},
    // Without SetDefaultDllDirectories Windows keeps its own search order.
    {"NoDllDirectories", "", true, 1, {}, {"/h", None}, true, noDllDirectories},
    {"CurrentWithoutDllDirectories", "/2.5", false, 0, {}, {}, false, noDllDirectories},
};

class Sequence : public WorldTest, public ::testing::WithParamInterface<SequenceCase> {};

// One start as QuorvinEntry makes it: the DLL search first, then WinMain.
TEST_P(Sequence, RunsTheInstallerAsOftenAsNeeded)
{
    const SequenceCase& c = GetParam();
    WriteSettingsFile();
    // The installed version is 2.5 in every row, so only the exact tail "/2.5" is current; "/2.4"
    // and "/2.5 " with its blank are not.
    SetInstallKey(world.localMachine, {{TestValueName, Text("2.5")}});
    if (c.hasRestart)
        SetRestart(c.restart);
    world.installers = c.installers;
    world.shellLoads = c.platform.shellLoads;
    world.shellHasStart = c.platform.shellHasStart;
    world.kernelHasDllDirectories = c.platform.kernelHasDllDirectories;
    // WinMain takes a writable char pointer and the row is const, hence the copy. For an empty
    // tail &tail[0] points to the terminating zero.
    std::string tail = c.tail;

    RestrictDllSearch();
    EXPECT_EQ(WinMain(nullptr, nullptr, &tail[0], 0), 0);
    EXPECT_EQ(world.launchParameters, c.runs);
    EXPECT_EQ(fake::CountCallsWith(", Restart, 4)"), c.readsRestart ? 1u : 0u);
    // The path that ends at once must not pay for loading the shell.
    EXPECT_EQ(fake::CountCalls("LoadLibraryA(shell32.dll)") != 0, c.tail != "/2.5");
    // The search order is set before any other call that could load a DLL.
    const long restricted = fake::FindCall("SetDefaultDllDirectories(2048)");
    EXPECT_EQ(restricted >= 0, c.platform.kernelHasDllDirectories);
    // A call that was not logged has a negative index, which would pass as earlier than anything.
    if (restricted >= 0)
        EXPECT_LT(restricted, fake::FindCall("GetPrivateProfileStringA("));
}

INSTANTIATE_TEST_SUITE_P(Table, Sequence, ::testing::ValuesIn(sequenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

class Launch : public WorldTest {};

TEST_F(Launch, EachStepWaitsForTheOneBefore)
{
    WriteSettingsFile();
    SetInstallKey(world.localMachine, {{TestValueName, Text("2.5")}, {"Restart", Dword(1)}});
    std::string tail = "/2.4";
    // The tail differs from 2.5 and Restart is 1, so both runs take place and each position looked
    // up below exists.
    WinMain(nullptr, nullptr, &tail[0], 0);

    const long settings = fake::FindCall("GetPrivateProfileStringA(Quorvin, InstallCaption");
    const long marker = fake::FindCallWith(", Version, 50)");
    const long firstStart = fake::FindCall("ShellExecuteExA(.\\setup.exe, /h)");
    const long firstEnd = fake::FindCall("installer ended");
    const long firstClose = fake::FindCall("CloseHandle(");
    const long restart = fake::FindCallWith(", Restart, 4)");
    const long secondStart = fake::FindCall("ShellExecuteExA(.\\setup.exe, (null))");
    // A missing call has a negative position, so this check and the rising chain after it also
    // prove that each call was found.
    ASSERT_GE(settings, 0);
    EXPECT_LT(settings, marker);
    EXPECT_LT(marker, firstStart);
    EXPECT_LT(firstStart, firstEnd);
    EXPECT_LT(firstEnd, firstClose);
    EXPECT_LT(firstClose, restart) << "Restart must be read only after the first run has ended";
    EXPECT_LT(restart, secondStart);
    // The fake reports a wait on anything but the process just started.
    EXPECT_EQ(fake::FindCall("WaitForSingleObject("), firstStart + 1);
}

TEST_F(Launch, StartsTheInstallerThroughTheShellInTheCurrentDirectory)
{
    EXPECT_EQ(RunSetup("/h"), StatusGoOn);
    EXPECT_EQ(RunSetup(nullptr), StatusGoOn);
    ASSERT_EQ(world.launches.size(), 2u);
    for (const SHELLEXECUTEINFOA& record : world.launches) {
        EXPECT_EQ(record.cbSize, sizeof(SHELLEXECUTEINFOA));
        // No SEE_MASK_FLAG_NO_UI: the shell reports a start that fails.
        EXPECT_EQ(record.fMask, static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS));
        EXPECT_EQ(record.hwnd, nullptr);
        EXPECT_EQ(record.lpVerb, nullptr);
        EXPECT_STREQ(record.lpFile, TestSetupFile);
        EXPECT_EQ(record.lpDirectory, nullptr);
        EXPECT_EQ(record.nShow, SW_SHOWDEFAULT);
        EXPECT_EQ(record.hInstApp, nullptr);
        EXPECT_EQ(record.lpIDList, nullptr);
        EXPECT_EQ(record.lpClass, nullptr);
        EXPECT_EQ(record.hkeyClass, nullptr);
        EXPECT_EQ(record.dwHotKey, 0u);
        EXPECT_EQ(record.hIcon, nullptr);
        // The record is kept as the launcher passed it: hProcess is filled by the shell, so it has
        // to be null on the way in.
        EXPECT_EQ(record.hProcess, nullptr);
    }
    EXPECT_STREQ(world.launches[0].lpParameters, "/h");
    EXPECT_EQ(world.launches[1].lpParameters, nullptr);
}

TEST_F(Launch, FailedStartHasNothingToWaitFor)
{
    world.installers = {failsToStart};
    EXPECT_EQ(RunSetup("/h"), StatusEnd);
    EXPECT_EQ(fake::CountCalls("WaitForSingleObject"), 0u);
    EXPECT_EQ(fake::CountCalls("CloseHandle"), 0u);
}

}  // namespace
