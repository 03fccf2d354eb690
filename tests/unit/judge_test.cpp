// try-judge.exe's modules on the fake platform, as its main calls them: the
// steps of a whole try (each start in its job, the checks asked by the
// judge's own second start, the access lists laid before a start that is
// not elevated), a start that fails, the screenshot as a PNG file that is
// decoded here, and the words of its output, its summary and its JUnit
// report.
#include "install_key.h"
#include "junit.h"
#include "machine.h"
#include "medium_world.h"
#include "output.h"
#include "png.h"
#include "read_medium.h"
#include "refuse.h"
#include "screenshot.h"
#include "settings.h"
#include "start_in_job.h"
#include "startup.h"
#include "start_runner.h"
#include "starts.h"
#include "status.h"
#include "steps.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using fake::FakeProcess;
using fake::ProgramStart;
using fake::world;

bool IsInspection(const ProgramStart& start)
{
    return start.commandLine.find(" --inspect") != std::string::npos;
}

// The judge's own second start, as the fake runs it: the checks of the
// command line that follows --inspect (or --inspect-hives NAME) and the
// record's file.
std::vector<FakeProcess> RunInspection(const ProgramStart& start)
{
    world.commandLineA = start.commandLine;
    const size_t option = start.commandLine.find(" --inspect");
    std::string hives;
    if (start.commandLine.compare(option, 17, " --inspect-hives ") == 0)
        hives = start.commandLine.substr(option + 17, start.commandLine.find(' ', option + 17) - option - 17);
    const size_t open = start.commandLine.find('"', option);
    const size_t close = start.commandLine.find('"', open + 1);
    FakeProcess judge;
    judge.image = "try-judge.exe";
    const std::string file = start.commandLine.substr(open + 1, close - open - 1);
    judge.exitStatus = static_cast<DWORD>(InspectForParent(fake::Widen(hives), fake::Widen(file)));
    return {judge};
}

// The launcher's start as the example medium's: quorvin.exe decides by its
// own checks, and where the machine is not current its installer writes the
// marker per machine, in two runs.
std::vector<FakeProcess> RunLauncher(const ProgramStart& start)
{
    LoadSettings();
    const char* tail = FindCommandTail(start.commandLine.c_str());
    FakeProcess launcher;
    launcher.image = "quorvin.exe";
    if (IsAlreadyInstalled(tail) == StatusEnd)
        return {launcher};
    world.localMachine[TestKey].values[TestValueName] = fake::Text(tail + 1);
    FakeProcess setup;
    setup.image = "setup.exe";
    return {launcher, setup, setup};
}

// A key that users may not even read: refused to every program started
// with the filtered token while it runs.
std::vector<FakeProcess> RunRefusingUsers(const ProgramStart& start)
{
    fake::RegistryKey* key = world.localMachine.count(TestKey) != 0 ? &world.localMachine[TestKey] : nullptr;
    const REGSAM granted = key != nullptr ? key->granted : 0;
    if (key != nullptr && start.filtered)
        key->granted = fake::NoAccess;
    std::vector<FakeProcess> seen = IsInspection(start)
                                        ? RunInspection(start)
                                        : RunLauncher(start);
    if (key != nullptr)
        world.localMachine[TestKey].granted = granted;
    return seen;
}

class JudgeTest : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        LayMedium(DRIVE_CDROM);
        PutAutorun("[autorun]\r\nopen=quorvin.exe /2.1.0\r\n", "quorvin.exe /2.1.0");
        world.folders.insert("W:\\");
        world.run = [](const ProgramStart& start) {
            return IsInspection(start) ? RunInspection(start)
                                                                             : RunLauncher(start);
        };
        options.medium = L"D:\\";
        options.quiet = true;
    }

    std::vector<StepResult> Try()
    {
        const std::vector<Medium> media = {ReadMedium(options.medium, "the medium", nullptr)};
        return TryMedia(options, media, WorkFolder());
    }

    Options options;
};

std::string Summary(const std::vector<StepResult>& results)
{
    return SummaryText(results);
}

TEST_F(JudgeTest, PerMachineMediumPassesEveryStep)
{
    const std::vector<Medium> media = {ReadMedium(options.medium, "the medium", nullptr)};
    const std::vector<StepResult> results = TryMedia(options, media, WorkFolder());
    // The medium step counts the time its medium took to read.
    EXPECT_GT(media[0].milliseconds, 0u);
    EXPECT_GT(results[0].milliseconds, media[0].milliseconds);
    EXPECT_EQ(Summary(results), "step           result\n"
                                "medium         passed\n"
                                "first start    passed\n"
                                "second start   passed\n"
                                "not elevated   passed\n"
                                "uninstall      not tried: the installer registered no uninstaller under "
                                "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\n");
    EXPECT_EQ(ExitStatusOf(results), 0);
    // The launcher elevated, as Windows elevates a 32-bit setup.exe without
    // a manifest; then with the filtered token, after its key got the list
    // of a per-machine installation.
    std::vector<bool> launcherFiltered;
    for (const ProgramStart& start : world.started) {
        if (start.exe == "D:\\quorvin.exe")
            launcherFiltered.push_back(start.filtered);
    }
    EXPECT_EQ(launcherFiltered, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(world.localMachine[TestKey].accessList, Utf8(PerMachineAccessList));
    EXPECT_TRUE(world.standardOutput.empty()) << "--quiet printed the steps";
}

TEST_F(JudgeTest, NotElevatedStepThatRunsTheInstallerFails)
{
    world.run = RunRefusingUsers;
    const std::vector<StepResult> results = Try();
    ASSERT_EQ(results.size(), 5u);
    EXPECT_FALSE(Fails(results[1].verdict));
    EXPECT_FALSE(Fails(results[2].verdict));
    EXPECT_EQ(results[3].verdict.kind, VerdictKind::ProgramRan);
    EXPECT_EQ(results[3].verdict.what, "a program ran: setup.exe, setup.exe");
    EXPECT_NE(results[3].verdict.cause.find("started not elevated, quorvin.exe finds no marker"), std::string::npos)
        << results[3].verdict.cause;
    EXPECT_EQ(ExitStatusOf(results), 1);
}

TEST_F(JudgeTest, StartThatFailsLeavesTheRestNotTried)
{
    const std::vector<Medium> media = {ReadMedium(L"D:\\", "the medium", nullptr)};
    world.files.erase("D:\\quorvin.exe");
    const std::vector<StepResult> results = TryMedia(options, media, WorkFolder());
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[1].verdict.kind, VerdictKind::StartFailed);
    EXPECT_EQ(results[1].verdict.cause, "D:\\quorvin.exe could not be started: CreateProcessW: The system cannot "
                                        "find the file specified (error 2)");
    EXPECT_EQ(results[2].verdict.kind, VerdictKind::NotTried);
    EXPECT_EQ(results[3].verdict.kind, VerdictKind::NotTried);
    EXPECT_EQ(results[4].verdict.kind, VerdictKind::NotTried);
    EXPECT_EQ(results[4].verdict.what, "");
    EXPECT_EQ(ExitStatusOf(results), 1);
}

// A per-user installer: before its first start HKLM\Software gets Windows'
// list in both views, and the missing installation key is made for
// Administrators alone while the start lasts, then removed.
TEST_F(JudgeTest, PerUserMediumMeetsWindowsAccessLists)
{
    world.manifests["D:\\setup.exe"] = "<requestedExecutionLevel level=\"asInvoker\"/>";
    bool keyWhileRunning = false;
    world.run = [&](const ProgramStart& start) {
        if (IsInspection(start))
            return RunInspection(start);
        // The first start, the one that installs.
        if (world.started.size() <= 3)
            keyWhileRunning = world.localMachine.count(TestKey) != 0 &&
                              world.localMachine[TestKey].accessList == Utf8(AdministratorsOnly);
        LoadSettings();
        const char* tail = FindCommandTail(start.commandLine.c_str());
        FakeProcess launcher;
        launcher.image = "quorvin.exe";
        if (IsAlreadyInstalled(tail) == StatusEnd)
            return std::vector<FakeProcess>{launcher};
        world.currentUser[TestKey].values[TestValueName] = fake::Text(tail + 1);
        FakeProcess setup;
        setup.image = "setup.exe";
        return std::vector<FakeProcess>{launcher, setup};
    };
    const std::vector<StepResult> results = Try();
    EXPECT_EQ(ExitStatusOf(results), 0) << Summary(results);
    EXPECT_TRUE(keyWhileRunning);
    EXPECT_EQ(world.localMachine.count(TestKey), 0u) << "the stand-in key was left";
    EXPECT_EQ(world.localMachine["Software"].accessList, Utf8(SoftwareAccessList));
    EXPECT_EQ(world.localMachine64["Software"].accessList, Utf8(SoftwareAccessList));
}

// --check: the medium step and the launcher's checks in the medium's
// folder; nothing of the medium is started.
TEST_F(JudgeTest, CheckStartsNothing)
{
    options.check = true;
    const std::vector<StepResult> results = Try();
    EXPECT_EQ(Summary(results), "step           result\n"
                                "medium         passed\n"
                                "check          passed\n");
    for (const ProgramStart& start : world.started)
        EXPECT_NE(start.commandLine.find(" --inspect "), std::string::npos) << start.commandLine;
    ASSERT_EQ(results.size(), 2u);
    EXPECT_NE(std::find(results[1].lines.begin(), results[1].lines.end(),
                        "decision       there is no marker to compare the command tail with: quorvin.exe runs "
                        ".\\setup.exe /h"),
              results[1].lines.end())
        << ::testing::PrintToString(results[1].lines);
}

// A medium without setup.exe fails before any start, and with --check too.
TEST_F(JudgeTest, MediumWithoutSetupFailsAtOnce)
{
    world.files.erase("D:\\setup.exe");
    for (const bool check : {false, true}) {
        options.check = check;
        const std::vector<StepResult> results = Try();
        ASSERT_EQ(results.size(), check ? 2u : 5u);
        EXPECT_EQ(results[0].verdict.what, "setup.exe is not on the medium");
        EXPECT_EQ(results[1].verdict.kind, VerdictKind::NotTried);
        EXPECT_EQ(ExitStatusOf(results), 1);
        EXPECT_TRUE(world.started.empty());
    }
}

// The uninstall step, after the other starts: the uninstaller that the
// installer registered, which the machine did not list before, run quietly
// in a start of its own; it passes when the marker and Restart are gone.
struct UninstallCase {
    const char* name;
    std::string quiet;    // the QuietUninstallString that the installer registers; empty: none
    std::string plain;    // its UninstallString
    bool hasArgs;
    std::string args;     // --uninstall-args
    bool removesMarker;   // the uninstaller deletes the marker and Restart
    std::string started;  // the uninstaller's command line as started; empty: none
    std::string row;      // the beginning of the summary's row
    std::string dir = "C:\\Program Files\\Quorvin Test\\";  // the folder it starts in
};

void PrintTo(const UninstallCase& c, std::ostream* os) { *os << c.name; }

const char UninstallEntry[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvin Test";
const char Uninstaller[] = "\"C:\\Program Files\\Quorvin Test\\uninstall.exe\"";

const UninstallCase uninstallCases[] = {
    {"QuietAndSound", std::string(Uninstaller) + " /S", Uninstaller, false, "", true,
     std::string(Uninstaller) + " /S", "uninstall      passed"},
    {"LeavesTheMarker", std::string(Uninstaller) + " /S", Uninstaller, false, "", false,
     std::string(Uninstaller) + " /S",
     "uninstall      FAILED: the uninstaller left the marker \"Version\" under HKLM\\Software\\Quorvin Test "
     "(32-bit view); likely cause: with the marker left, quorvin.exe ends at once at every start"},
    {"PlainWithArguments", "", Uninstaller, true, "/VERYSILENT", true, std::string(Uninstaller) + " /VERYSILENT",
     "uninstall      passed"},
    {"PlainWithoutArguments", "", Uninstaller, false, "", true, "",
     "uninstall      not tried: HKLM (32-bit view)\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
     "Quorvin Test has no QuietUninstallString, and --uninstall-args gives no arguments"},
    // A bare name is found as CreateProcess finds it, and starts in the system folder.
    {"BareName", "", "MsiExec.exe /X{5A1E}", true, "/qn", true, "MsiExec.exe /X{5A1E} /qn", "uninstall      passed",
     "C:\\windows\\system32"},
};

class UninstallTest : public JudgeTest, public ::testing::WithParamInterface<UninstallCase> {};

TEST_P(UninstallTest, RunsTheRegisteredUninstaller)
{
    const UninstallCase& c = GetParam();
    options.hasUninstallArgs = c.hasArgs;
    options.uninstallArgs = c.args;
    // A program that the machine listed before any start is none of the medium's.
    world.localMachine["Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Wine Mono"].values
        ["QuietUninstallString"] = fake::Text("msiexec /x mono /qn");
    world.files.insert("C:\\Program Files\\Quorvin Test\\uninstall.exe");
    world.files.insert("MsiExec.exe");
    std::vector<std::string> uninstallers;
    world.run = [&](const ProgramStart& start) {
        if (IsInspection(start))
            return RunInspection(start);
        if (start.exe != "D:\\quorvin.exe") {
            uninstallers.push_back(start.commandLine);
            if (c.removesMarker)
                world.localMachine.erase(TestKey);
            FakeProcess uninstaller;
            uninstaller.image = "uninstall.exe";
            return std::vector<FakeProcess>{uninstaller};
        }
        fake::RegistryKey& entry = world.localMachine[UninstallEntry];
        if (!c.quiet.empty())
            entry.values["QuietUninstallString"] = fake::Text(c.quiet);
        entry.values["UninstallString"] = fake::Text(c.plain);
        return RunLauncher(start);
    };
    const std::vector<StepResult> results = Try();
    ASSERT_EQ(results.size(), 5u);
    const std::string summary = Summary(results);
    EXPECT_NE(summary.find("\n" + c.row), std::string::npos) << summary;
    EXPECT_EQ(uninstallers, c.started.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.started});
    EXPECT_EQ(ExitStatusOf(results), c.removesMarker ? 0 : 1);
    if (!c.started.empty()) {
        const ProgramStart& last = world.started.back();
        EXPECT_TRUE(IsInspection(last)) << "the checks come after the uninstaller";
        EXPECT_EQ(world.started[world.started.size() - 2].dir, c.dir);
    }
}

INSTANTIATE_TEST_SUITE_P(Uninstallers, UninstallTest, ::testing::ValuesIn(uninstallCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The step's lines, printed unless --quiet: the start, its processes, the
// key after it.
TEST_F(JudgeTest, StepsPrintTheirLines)
{
    options.quiet = false;
    const std::vector<StepResult> results = Try();
    ASSERT_EQ(results.size(), 5u);
    const std::vector<std::string>& lines = results[1].lines;
    const std::vector<std::string> expected = {
        "== first start",
        "start          quorvin.exe /2.1.0",
        "  in           D:\\, elevated",
        "process        quorvin.exe: exit status 0 after 3.0 s",
        "process        setup.exe: exit status 0 after 3.0 s",
        "process        setup.exe: exit status 0 after 3.0 s",
        "key            HKLM\\Software\\Quorvin Test (32-bit view)",
        "  value        Version REG_SZ \"2.1.0\"",
    };
    ASSERT_GE(lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]);
    EXPECT_NE(world.standardOutput.find("Trying D:\\ with the command tail \"/2.1.0\"\n"), std::string::npos);
    EXPECT_NE(world.standardOutput.find(lines[0] + "\n"), std::string::npos);
}

// --- Starts made by a runner in a sandbox of their own ----------------------

// What the controller does with a start that the judge asks for.
enum class Controller {
    Runs, SaysFailed, NeverEnds, GarblesRequest, RewritesRecord, DropsRecord, BadHive,
    RunnerFails,   // the runner could not write its record (an installer planted one, read-only)
    StopsIt,       // the runner had not ended by the deadline: no record of its own
    GarblesAccount,
};

class StartsFolderTest : public JudgeTest {
protected:
    void SetUp() override
    {
        JudgeTest::SetUp();
        world.folders.insert(Folder);
        options.starts = fake::Widen(Folder);
        world.whileSleeping = [this] { Control(); };
    }

    // The controller: for the judge's next request, the runner's start on
    // the machine (the fake's one world), and then its files in the folder.
    void Control()
    {
        const std::string request = File(".request"), record = File(".record");
        if (world.files.count(request) == 0 || world.files.count(File(".done")) != 0 || does == Controller::NeverEnds)
            return;
        requests.push_back(world.fileBytes[request]);
        if (does == Controller::GarblesRequest)
            world.fileBytes[request] = "exe=x\nend=1\n";
        const size_t calls = world.calls.size();
        EXPECT_EQ(RunRequestFile(fake::Widen(request), fake::Widen(record)), 0);
        movedIntoPlace = movedIntoPlace && fake::FindCallWith("MoveFileExW(" + request + ".new, " + request) >= 0 &&
                         static_cast<size_t>(fake::FindCallWith("MoveFileExW(" + request)) < calls;
        if (does == Controller::RewritesRecord)
            world.fileBytes[record] = "started=1\nend=1\n";
        if (does == Controller::DropsRecord)
            world.files.erase(record);
        for (const char* hive : {".system.reg", ".user.reg"}) {
            world.files.insert(File(hive));
            world.fileBytes[File(hive)] = does == Controller::BadHive ? "MZ" : "WINE REGISTRY Version 2\n";
        }
        ControllerAccount account;
        account.runnerStatus = does == Controller::RunnerFails ? 2 : 0;
        if (does == Controller::StopsIt) {
            account.timedOut = account.stopped = true;
            account.runnerStatus = -1;
            world.files.erase(record);
        }
        if (picture)
            picture(account);
        world.files.insert(File(".done"));
        world.fileBytes[File(".done")] = does == Controller::SaysFailed      ? "failed the sandbox ran out of room\n"
                                         : does == Controller::GarblesAccount ? "ok\n"
                                                                               : AccountText(account);
        ++made;
    }

    std::string File(const char* suffix) const
    {
        return std::string(Folder) + "\\start-" + std::to_string(made + 1) + suffix;
    }

    static constexpr const char* Folder = "W:\\starts";
    Controller does = Controller::Runs;
    // What the controller does with the screen of the start, and says of it.
    std::function<void(ControllerAccount&)> picture;
    size_t made = 0;
    std::vector<std::string> requests;
    bool movedIntoPlace = true;
};

// The same verdicts as starts made in the judge's own process, each start
// asked for in a request that appeared whole, and the checks after each
// reading the registry that the runner's machine had after it.
TEST_F(StartsFolderTest, RunnerMakesEveryStart)
{
    world.manifests["D:\\setup.exe"] = "<requestedExecutionLevel level=\"asInvoker\"/>";
    const std::vector<StepResult> results = Try();
    EXPECT_EQ(Summary(results), "step           result\n"
                                "medium         passed\n"
                                "first start    passed\n"
                                "second start   passed\n"
                                "not elevated   passed\n"
                                "uninstall      not tried: the installer registered no uninstaller under "
                                "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\n");
    EXPECT_EQ(made, 3u);
    EXPECT_TRUE(movedIntoPlace);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].find("softwareLocked=1\nhasStandInKey=1\nstandInKey=Software\\Quorvin%20Test\n"),
              std::string::npos)
        << requests[0];
    EXPECT_NE(requests[0].find("screenshotFile=\n"), std::string::npos) << requests[0];
    EXPECT_NE(requests[1].find("softwareLocked=1\nhasStandInKey=0\n"), std::string::npos) << requests[1];
    // The checks before the first start read the judge's own registry, each
    // later one the latest start's, which alone stays loaded, and none is
    // left loaded when the run is over.
    std::vector<std::string> hives;
    for (const ProgramStart& start : world.started) {
        if (IsInspection(start))
            hives.push_back(start.commandLine.find(" --inspect-hives ") == std::string::npos
                                ? "own"
                                : start.commandLine.substr(start.commandLine.find("QuorvinStart"), 13));
    }
    EXPECT_EQ(hives, (std::vector<std::string>{"own", "QuorvinStart1", "QuorvinStart2", "QuorvinStart3"}));
    EXPECT_EQ(world.overrides[0], "HKLM -> HKLM\\QuorvinStart1");
    EXPECT_EQ(world.overrides[1], "HKCU -> HKU\\QuorvinStart1");
    EXPECT_TRUE(world.loadedHives.empty());
    EXPECT_NE(std::find(results[1].lines.begin(), results[1].lines.end(),
                        "access list    HKLM\\Software\\Quorvin Test made for SYSTEM and Administrators only, until "
                        "the start had ended, as Wine lets no access list refuse its creation"),
              results[1].lines.end())
        << ::testing::PrintToString(results[1].lines);
}

// A start that the controller or the runner could not make, or whose files
// are not what they claim, stops the run: never a verdict, least of all a
// pass.
TEST_F(StartsFolderTest, StartNotMadeStopsTheJudge)
{
    const struct {
        Controller does;
        const char* cause;
    } cases[] = {
        {Controller::SaysFailed, "the judge was stopped: the sandbox ran out of room"},
        {Controller::NeverEnds, "the judge was stopped: start 1 did not end within "},
        {Controller::GarblesRequest, "the judge was stopped: the request W:\\starts\\start-1.request is not one: "
                                     "the field commandLine is missing"},
        {Controller::RewritesRecord, "the judge was stopped: the record of start 1 is not one: "
                                     "the field standInsMade is missing"},
        {Controller::DropsRecord, "the judge was stopped: the record of start 1 cannot be read: The system cannot "
                                  "find the file specified (error 2)"},
        {Controller::BadHive, "the judge was stopped: the registry after start 1 does not load: loading "
                              "W:\\starts\\start-1.system.reg as HKLM\\QuorvinStart1: "},
        {Controller::RunnerFails, "the start's runner failed: try-judge.exe --start ended with status 2 (start 1), "
                                  "so its record is not taken"},
        {Controller::StopsIt, "the judge was stopped: start 1 did not end by its deadline, and the controller "
                              "stopped it"},
        {Controller::GarblesAccount, "the judge was stopped: the controller's account of start 1 is not one: "
                                     "line 1: it is not NAME=VALUE"},
    };
    for (const auto& c : cases) {
        fake::Reset();
        SetUp();
        does = c.does;
        made = 0;
        std::string cause;
        try {
            Try();
        } catch (const CannotTry& refused) {
            cause = refused.cause;
        }
        EXPECT_EQ(cause.substr(0, std::string(c.cause).size()), c.cause) << static_cast<int>(c.does);
        EXPECT_TRUE(world.loadedHives.empty()) << static_cast<int>(c.does);
    }
}

// The one picture that comes out is the controller's of a start that it saw
// time out, a PNG of the screen's size; anything else where it goes is
// removed, read-only or not, and the output says why.
TEST_F(StartsFolderTest, OnlyTheControllersPictureOfATimeOutComesOut)
{
    const std::string file = "W:\\screens\\first-start.png";
    const std::vector<uint8_t> rgb(JUDGE_SCREEN_WIDTH * JUDGE_SCREEN_HEIGHT * 3, 0x20);
    const std::vector<uint8_t> screen = EncodePng(JUDGE_SCREEN_WIDTH, JUDGE_SCREEN_HEIGHT, rgb.data());
    const std::vector<uint8_t> small = EncodePng(4, 4, rgb.data());
    const struct {
        const char* name;
        bool timedOut, taken;
        std::vector<uint8_t> bytes;
        std::string line;  // the screenshot's line; empty: none
    } cases[] = {
        {"the controller's, of a time-out", true, true, screen, "/shots/first-start.png"},
        {"not the screen's size", true, true, small,
         "none: the picture that came out of the start's sandbox is a PNG file of 4 x 4 pixels, not the screen's " +
             std::to_string(JUDGE_SCREEN_WIDTH) + " x " + std::to_string(JUDGE_SCREEN_HEIGHT) + ", and was removed"},
        {"the installer's, of a start that ended", false, false, screen, ""},
        {"none taken of a time-out", true, false, screen, "none came out of the start's sandbox"},
    };
    for (const auto& c : cases) {
        fake::Reset();
        SetUp();
        made = 0;
        world.folders.insert("W:\\screens");
        options.screenshots = L"W:\\screens";
        options.screenshotsShown = "/shots";
        picture = [&](ControllerAccount& account) {
            if (made != 0)
                return;
            account.timedOut = c.timedOut;
            account.picture = c.taken;
            world.files.insert(file);
            world.fileBytes[file].assign(c.bytes.begin(), c.bytes.end());
        };
        const std::vector<StepResult> results = Try();
        ASSERT_GE(results.size(), 2u) << c.name;
        std::string shown;
        for (const std::string& line : results[1].lines) {
            if (line.rfind("screenshot ", 0) == 0)
                shown = line.substr(line.find_first_not_of(' ', 10));
        }
        EXPECT_EQ(shown, c.line) << c.name;
        EXPECT_EQ(world.files.count(file) != 0, c.line == "/shots/first-start.png") << c.name;
        EXPECT_EQ(results[1].verdict.kind == VerdictKind::TimedOut, c.timedOut) << c.name;
    }
}

// --- The screenshot --------------------------------------------------------

uint32_t BigEndian(const std::string& bytes, size_t at)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<unsigned char>(bytes[at + 3]);
}

// A PNG file as png.cpp writes it, decoded without its code: the signature,
// each chunk and its CRC, IHDR's size and format, and IDAT's zlib stream of
// stored blocks, each length checked against its complement, and its
// Adler-32. Answers the rows, each with its filter byte; fails the test on
// anything else.
struct Picture {
    uint32_t width = 0, height = 0;
    std::string rows;
};

Picture Decode(const std::string& png)
{
    Picture picture;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
    std::string zlib;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = BigEndian(png, at);
        const std::string type = png.substr(at + 4, 4);
        const std::string data = png.substr(at + 8, length);
        const uint8_t* checked = reinterpret_cast<const uint8_t*>(png.data() + at + 4);
        EXPECT_EQ(Crc32(checked, length + 4), BigEndian(png, at + 8 + length)) << type;
        if (type == "IHDR") {
            picture.width = BigEndian(data, 0);
            picture.height = BigEndian(data, 4);
            EXPECT_EQ(data.substr(8), std::string("\x08\x02\0\0\0", 5)) << "8-bit RGB, no interlace";
        } else if (type == "IDAT") {
            zlib += data;
        }
        at += 12 + length;
    }
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
    EXPECT_EQ((static_cast<unsigned char>(zlib[0]) << 8 | static_cast<unsigned char>(zlib[1])) % 31, 0);
    size_t at = 2;
    for (bool last = false; !last && at + 5 <= zlib.size();) {
        last = (zlib[at] & 1) != 0;
        EXPECT_EQ(zlib[at] & 6, 0) << "a block that is not stored";
        const unsigned length =
            static_cast<unsigned char>(zlib[at + 1]) | static_cast<unsigned char>(zlib[at + 2]) << 8;
        const unsigned complement =
            static_cast<unsigned char>(zlib[at + 3]) | static_cast<unsigned char>(zlib[at + 4]) << 8;
        EXPECT_EQ(length ^ 0xFFFF, complement);
        picture.rows += zlib.substr(at + 5, length);
        at += 5 + length;
    }
    uint32_t a = 1, b = 0;
    for (const char c : picture.rows) {
        a = (a + static_cast<unsigned char>(c)) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(b << 16 | a, BigEndian(zlib, at));
    EXPECT_EQ(picture.rows.size(), (picture.width * 3 + 1) * picture.height);
    return picture;
}

class ScreenshotTest : public WorldTest {};

TEST_F(ScreenshotTest, IsTheWholeScreenAsAPng)
{
    // Larger than one stored block holds, and two colours: a window's dark
    // title bar on a light desktop.
    world.screenWidth = 320;
    world.screenHeight = 120;
    world.pixel = [](int x, int y) -> DWORD { return y < 20 && x >= 40 ? 0x102030 : 0xE0F0FF; };
    std::string error;
    ASSERT_TRUE(SaveScreenshot(L"W:\\first-start.png", error)) << error;
    const Picture picture = Decode(world.fileBytes["W:\\first-start.png"]);
    EXPECT_EQ(picture.width, 320u);
    EXPECT_EQ(picture.height, 120u);
    std::set<std::string> colours;
    for (uint32_t y = 0; y < picture.height && !picture.rows.empty(); ++y) {
        const size_t row = y * (picture.width * 3 + 1);
        EXPECT_EQ(picture.rows[row], '\0') << "row " << y << " is filtered";
        for (uint32_t x = 0; x < picture.width; ++x)
            colours.insert(picture.rows.substr(row + 1 + x * 3, 3));
    }
    EXPECT_EQ(colours, (std::set<std::string>{"\x10\x20\x30", "\xE0\xF0\xFF"}));
}

TEST_F(ScreenshotTest, NoScreenSaysSo)
{
    std::string error;
    EXPECT_FALSE(SaveScreenshot(L"W:\\first-start.png", error));
    EXPECT_EQ(error, "there is no screen");
}

TEST(PngTest, Checksums)
{
    const uint8_t text[] = {'I', 'E', 'N', 'D'};
    EXPECT_EQ(Crc32(text, sizeof text), 0xAE426082u);  // the CRC every PNG ends with
    const uint8_t wiki[] = {'W', 'i', 'k', 'i', 'p', 'e', 'd', 'i', 'a'};
    EXPECT_EQ(Adler32(wiki, sizeof wiki), 0x11E60398u);
}

// --- The words -------------------------------------------------------------

TEST(OutputTest, DataAreShownAsTheReportShowsThem)
{
    KeptValue text = {"Path", false, REG_SZ, 16, {}};
    const std::string path = std::string("C:\\a \"b\"\t", 10);
    std::copy(path.begin(), path.end(), text.data);
    EXPECT_EQ(DataText(text), "\"C:\\\\a \\x22b\\x22\\x09\"");
    KeptValue number = {"Restart", false, REG_DWORD, 4, {1, 1, 0, 0}};
    EXPECT_EQ(DataText(number), "257");
    KeptValue long_ = {"Blob", false, REG_BINARY, 100, {0xAB}};
    EXPECT_EQ(DataText(long_).substr(0, 6), "ab 00 ");
    EXPECT_NE(DataText(long_).find(" ... (100 bytes)"), std::string::npos);
}

// A process's tail reads as it is, Wine's escaped quotes included, and is
// quoted only where a byte would not show.
TEST(OutputTest, TailsArePlainWhereTheyCanBe)
{
    const struct {
        const char* tail;
        const char* line;
    } cases[] = {
        {"\"\\\"\\\"\" quorvin.exe /2.1.0",
         "start.exe \"\\\"\\\"\" quorvin.exe /2.1.0: Wine's own, exit status 0 after 0.1 s"},
        {"/c \"D:\\start.cmd\"", "start.exe /c \"D:\\start.cmd\": Wine's own, exit status 0 after 0.1 s"},
        {"/2.1.0\t", "start.exe \"/2.1.0\\x09\": Wine's own, exit status 0 after 0.1 s"},
        {"/2.1.0 ", "start.exe \"/2.1.0 \": Wine's own, exit status 0 after 0.1 s"},
        {"", "start.exe: Wine's own, exit status 0 after 0.1 s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessLine({"start.exe", c.tail, true, 0, 100}), c.line);
}

TEST(OutputTest, EveryTypeHasItsName)
{
    EXPECT_EQ(TypeName(8), "REG_RESOURCE_LIST");
    EXPECT_EQ(TypeName(9), "REG_FULL_RESOURCE_DESCRIPTOR");
    EXPECT_EQ(TypeName(10), "REG_RESOURCE_REQUIREMENTS_LIST");
    EXPECT_EQ(TypeName(11), "REG_QWORD");
    EXPECT_EQ(TypeName(12), "type 12");
}

TEST(OutputTest, SummaryAndJunitShowEveryStep)
{
    const std::vector<StepResult> results = {
        {"first start", {VerdictKind::Passed, "", ""}, {"== first start"}, 3250},
        {"second start", {VerdictKind::ProgramRan, "a program ran: setup.exe", "the cause"}, {}, 40},
        {"not elevated", {VerdictKind::NotTried, "", ""}, {}, 0},
        {"newer medium", {VerdictKind::RefusedDowngrade, "the installer refused a downgrade", ""}, {}, 0},
    };
    EXPECT_EQ(SummaryText(results), "step           result\n"
                                    "first start    passed\n"
                                    "second start   FAILED: a program ran: setup.exe; likely cause: the cause\n"
                                    "not elevated   not tried\n"
                                    "newer medium   the installer refused a downgrade; passed\n");
    const std::string junit = JunitText(results, "cd & usb.iso", IsoTimestamp(2026, 3, 14, 9, 26, 53));
    // Two media in one CI run are told apart by their names, and every step
    // by its time; the root is the one an untried run's report has.
    EXPECT_EQ(junit.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"try-medium\" tests=\"4\" "
                         "failures=\"1\" errors=\"0\" skipped=\"1\" time=\"3.290\">\n  <testsuite "),
              0u)
        << junit;
    EXPECT_NE(junit.find("<testsuite name=\"cd &amp; usb.iso\" tests=\"4\" failures=\"1\" errors=\"0\" "
                         "skipped=\"1\" timestamp=\"2026-03-14T09:26:53\" time=\"3.290\">"),
              std::string::npos)
        << junit;
    EXPECT_NE(junit.find("<testcase classname=\"cd &amp; usb.iso\" name=\"first start\" time=\"3.250\">"),
              std::string::npos)
        << junit;
    EXPECT_NE(junit.find("name=\"not elevated\" time=\"0.000\""), std::string::npos);
    EXPECT_NE(junit.find("<system-out>== first start\n</system-out>"), std::string::npos);
}

TEST(JunitTest, ATryNotMadeIsAnError)
{
    EXPECT_EQ(JunitUntriedReport("cd", "2026-03-14T09:26:53", "D:\\ is <not> a folder\x01"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<testsuites name=\"try-medium\" tests=\"1\" failures=\"0\" errors=\"1\" skipped=\"0\" "
              "time=\"0.000\">\n"
              "  <testsuite name=\"cd\" tests=\"1\" failures=\"0\" errors=\"1\" skipped=\"0\" "
              "timestamp=\"2026-03-14T09:26:53\" time=\"0.000\">\n"
              "    <testcase classname=\"cd\" name=\"medium\" time=\"0.000\">\n"
              "      <error message=\"the medium could not be tried\">D:\\ is &lt;not&gt; a folder</error>\n"
              "    </testcase>\n"
              "  </testsuite>\n"
              "</testsuites>\n");
}

TEST(JunitTest, TimestampsAreUtcCivilTime)
{
    const struct {
        std::time_t seconds;
        const char* timestamp;
    } cases[] = {
        {0, "1970-01-01T00:00:00"},
        {-5, "1970-01-01T00:00:00"},
        {951782400, "2000-02-29T00:00:00"},
        {1773480413, "2026-03-14T09:26:53"},
        {1798761599, "2026-12-31T23:59:59"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsoTimestampAt(c.seconds), c.timestamp) << c.seconds;
}

TEST(JunitTest, TextIsAlwaysWellFormed)
{
    // Markup, a control byte, a lone continuation byte, an encoded surrogate
    // and an overlong slash; "é" and a four-byte character stay.
    EXPECT_EQ(XmlText("<a & \"b\">\x01\x80\xED\xA0\x80\xC0\xAF\xC3\xA9\xF0\x9F\x98\x80\t"),
              "&lt;a &amp; &quot;b&quot;&gt;\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
              "\xC3\xA9\xF0\x9F\x98\x80\t");
}

}  // namespace
