#include "launch.h"
#include "world_fixture.h"

#include <string>
#include <vector>

namespace {

using fake::Dword;
using fake::Installer;
using fake::Text;
using fake::world;

const char File[] = ".\\quorvin.ini";
const char None[] = "(null)";

// The settings file every sequence case uses, and the key it names.
void InstallSettings()
{
    world.profile = {{File, "Quorvin", "RegKey", "Software\\Quorvin Test"},
                     {File, "Quorvin", "RegValue", "Version"}};
    world.localMachine["Software\\Quorvin Test"].values["Version"] = Text("2.5");
}

void SetRestart(DWORD value)
{
    world.localMachine["Software\\Quorvin Test"].values["Restart"] = Dword(value);
}

struct SequenceCase {
    const char* name;
    std::string tail;
    bool hasRestart;
    DWORD restart;
    std::vector<Installer> installers;
    std::vector<std::string> runs;  // parameters of each start, in order
    bool readsRestart;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

const Installer setsRestart{true, [] { SetRestart(1); }};
const Installer clearsRestart{true, [] { SetRestart(0); }};
const Installer failsToStart{false, nullptr};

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
};

class Sequence : public WorldTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(Sequence, RunsTheInstallerAsOftenAsNeeded)
{
    const SequenceCase& c = GetParam();
    InstallSettings();
    if (c.hasRestart)
        SetRestart(c.restart);
    world.installers = c.installers;
    std::string tail = c.tail;

    EXPECT_EQ(WinMain(nullptr, nullptr, &tail[0], 0), 0);
    EXPECT_EQ(world.launchParameters, c.runs);
    EXPECT_EQ(fake::CountCallsWith(", Restart, 4)"), c.readsRestart ? 1u : 0u);
    // The path that ends at once must not pay for loading the shell.
    EXPECT_EQ(fake::CountCalls("LoadLibraryA(shell32.dll)") != 0, !c.runs.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, Sequence, ::testing::ValuesIn(sequenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

class Launch : public WorldTest {};

TEST_F(Launch, EachStepWaitsForTheOneBefore)
{
    InstallSettings();
    SetRestart(1);
    std::string tail = "/2.4";
    WinMain(nullptr, nullptr, &tail[0], 0);

    const long settings = fake::FindCall("GetPrivateProfileStringA(Quorvin, InstallCaption");
    const long marker = fake::FindCall("RegQueryValueExA(#1000, Version");
    const long firstStart = fake::FindCall("ShellExecuteExA(.\\setup.exe, /h)");
    const long firstEnd = fake::FindCall("installer ended");
    const long firstClose = fake::FindCall("CloseHandle(");
    const long restart = fake::FindCall("RegQueryValueExA(#1002, Restart");
    const long secondStart = fake::FindCall("ShellExecuteExA(.\\setup.exe, (null))");
    ASSERT_GE(settings, 0);
    EXPECT_LT(settings, marker);
    EXPECT_LT(marker, firstStart);
    EXPECT_LT(firstStart, firstEnd);
    EXPECT_LT(firstEnd, firstClose);
    EXPECT_LT(firstClose, restart) << "Restart must be read only after the first run has ended";
    EXPECT_LT(restart, secondStart);
    EXPECT_EQ(fake::FindCall("WaitForSingleObject(#1001, INFINITE)"), firstStart + 1);
}

TEST_F(Launch, StartsTheInstallerThroughTheShellInTheCurrentDirectory)
{
    EXPECT_EQ(RunSetup("/h"), 0);
    EXPECT_EQ(RunSetup(nullptr), 0);
    ASSERT_EQ(world.launches.size(), 2u);
    for (const SHELLEXECUTEINFOA& record : world.launches) {
        EXPECT_EQ(record.cbSize, sizeof(SHELLEXECUTEINFOA));
        // No SEE_MASK_FLAG_NO_UI: the shell reports a start that fails.
        EXPECT_EQ(record.fMask, static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS));
        EXPECT_EQ(record.hwnd, nullptr);
        EXPECT_EQ(record.lpVerb, nullptr);
        EXPECT_STREQ(record.lpFile, ".\\setup.exe");
        EXPECT_EQ(record.lpDirectory, nullptr);
        EXPECT_EQ(record.nShow, SW_SHOWDEFAULT);
        EXPECT_EQ(record.hInstApp, nullptr);
        EXPECT_EQ(record.lpIDList, nullptr);
        EXPECT_EQ(record.lpClass, nullptr);
        EXPECT_EQ(record.hkeyClass, nullptr);
        EXPECT_EQ(record.dwHotKey, 0u);
        EXPECT_EQ(record.hIcon, nullptr);
        EXPECT_EQ(record.hProcess, nullptr);
    }
    EXPECT_STREQ(world.launches[0].lpParameters, "/h");
    EXPECT_EQ(world.launches[1].lpParameters, nullptr);
}

TEST_F(Launch, WithoutTheShellNothingStarts)
{
    for (bool shellLoads : {false, true}) {
        fake::Reset();
        InstallSettings();
        SetRestart(1);
        world.shellLoads = shellLoads;
        world.shellHasStart = false;
        std::string tail;
        EXPECT_EQ(WinMain(nullptr, nullptr, &tail[0], 0), 0);
        EXPECT_TRUE(world.launches.empty());
        EXPECT_EQ(fake::CountCallsWith(", Restart, 4)"), 0u) << "a start that failed is not retried";
    }
}

TEST_F(Launch, DllSearchIsRestrictedWhereWindowsOffersIt)
{
    RestrictDllSearch();
    EXPECT_EQ(fake::CountCalls("SetDefaultDllDirectories(2048)"), 1u);

    fake::Reset();
    world.kernelHasDllDirectories = false;
    RestrictDllSearch();
    EXPECT_EQ(fake::CountCalls("SetDefaultDllDirectories"), 0u);
    EXPECT_EQ(fake::CountCalls("GetProcAddress("), 1u);
}

TEST_F(Launch, FailedStartHasNothingToWaitFor)
{
    world.installers = {failsToStart};
    EXPECT_EQ(RunSetup("/h"), -1);
    EXPECT_EQ(fake::CountCalls("WaitForSingleObject"), 0u);
    EXPECT_EQ(fake::CountCalls("CloseHandle"), 0u);
}

}  // namespace
