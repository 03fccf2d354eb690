// try-judge.exe's verdicts on the fake platform: for each situation (the
// registry and the medium's files after a start, what the start was seen to
// do, and the step), whether the step passes and the phrase its cause must
// hold. The installation key checks are the launcher's own, run on the fake
// world as the judge's inspection runs them under Wine.
#include "inspect.h"
#include "verdict.h"
#include "world_test.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using fake::Dword;
using fake::Raw;
using fake::Text;
using fake::world;

SeenProcess Ended(const char* image, const char* tail, DWORD status = 0, DWORD milliseconds = 3000)
{
    return {image, tail, true, status, milliseconds};
}

SeenProcess Running(const char* image, const char* tail = "")
{
    return {image, tail, false, 0, 0};
}

// A start of quorvin.exe that ran the installer twice, as the example does.
const std::vector<SeenProcess> Installed = {Ended("quorvin.exe", "/2.1.0"), Ended("setup.exe", "/h"),
                                            Ended("setup.exe", "")};
const std::vector<SeenProcess> NothingRan = {Ended("quorvin.exe", "/2.1.0")};

void MarkerIn(fake::Hive& hive, const std::string& marker = "2.1.0")
{
    hive[TestKey].values[TestValueName] = Text(marker);
}

struct Situation {
    const char* name;
    StepKind kind;
    bool setupElevated;
    std::function<void()> world;        // the machine after the start (for the second start: after the first)
    std::vector<SeenProcess> processes;  // the first is the one started
    VerdictKind verdict;
    std::string phrase;                  // in the cause, when it fails
    std::string tail = "/2.1.0";
    bool timedOut = false;
    bool throughStartCmd = false;
    std::function<void()> secondStart;  // what the second start changed
    std::string startFailure = "";      // the start itself failed, with this cause
    std::string previousTail = "";      // the newer medium: the tail of the medium before it, whose checks
                                        // come before secondStart's change
};

void PrintTo(const Situation& s, std::ostream* os) { *os << s.name; }

const Situation situations[] = {
    {"PerMachine", StepKind::FirstStart, true, [] { MarkerIn(world.localMachine); }, Installed,
     VerdictKind::Passed, ""},
    {"PerUser", StepKind::FirstStart, false, [] { MarkerIn(world.currentUser); }, Installed, VerdictKind::Passed, ""},
    {"Utf8MarkInSettings", StepKind::FirstStart, true,
     [] {
         MarkerIn(world.localMachine);
         world.fileBytes[TestSettingsFile] = "\xEF\xBB\xBF[Quorvin]\r\n";
     },
     Installed, VerdictKind::ChecksWarn, "UTF-8 byte-order mark"},
    // Windows reads the mark as part of a comment line, and the rest alike.
    {"Utf8MarkBeforeComment", StepKind::FirstStart, true,
     [] {
         MarkerIn(world.localMachine);
         world.fileBytes[TestSettingsFile] = "\xEF\xBB\xBF; settings\r\n[Quorvin]\r\n";
     },
     Installed, VerdictKind::Passed, ""},
    // Beyond ASCII, Windows reads the bytes in the ANSI code page, Wine as UTF-8.
    {"Utf8MarkBeforeText", StepKind::FirstStart, true,
     [] {
         MarkerIn(world.localMachine);
         world.fileBytes[TestSettingsFile] = "\xEF\xBB\xBF; caf\xC3\xA9\r\n[Quorvin]\r\n";
     },
     Installed, VerdictKind::ChecksWarn, "UTF-8 byte-order mark"},
    {"Utf16BigEndianSettings", StepKind::FirstStart, true,
     [] {
         MarkerIn(world.localMachine);
         world.fileBytes[TestSettingsFile] = std::string("\xFE\xFF\0[", 4);
     },
     Installed, VerdictKind::ChecksWarn, "UTF-16 big-endian (FE FF)"},
    {"KeyPathNamesHive", StepKind::FirstStart, true,
     [] {
         world.profile[0].value = std::string("HKLM\\") + TestKey;
         MarkerIn(world.localMachine);
     },
     Installed, VerdictKind::NotCurrent, "begins with the hive's name"},
    {"RegKeyEmpty", StepKind::FirstStart, true, [] { world.profile[0].value = ""; }, Installed, VerdictKind::NotCurrent,
     "RegKey is empty"},
    {"ElevatedMarkerForOneUser", StepKind::FirstStart, true, [] { MarkerIn(world.currentUser); }, Installed,
     VerdictKind::MarkerForOneUser, "for the current user only"},
    {"NotElevatedCannotWriteMachine", StepKind::FirstStart, false, [] {},
     {Ended("quorvin.exe", "/2.1.0"), Ended("setup.exe", "/h", 2, 100)}, VerdictKind::NotCurrent, "not elevated"},
    {"EndedAtOnceWithError", StepKind::FirstStart, true, [] {},
     {Ended("quorvin.exe", "/2.1.0"), Ended("setup.exe", "/h", 255, 100)}, VerdictKind::NotCurrent, "ended at once"},
    {"WaitedForInput", StepKind::FirstStart, true, [] {},
     {Running("quorvin.exe", "/2.1.0"), Running("setup.exe", "/h")},
     VerdictKind::TimedOut, "waited for input", "/2.1.0", true},
    {"Crashed", StepKind::FirstStart, true, [] { MarkerIn(world.localMachine); },
     {Ended("quorvin.exe", "/2.1.0"), Ended("setup.exe", "/h", 0xC0000005)}, VerdictKind::Crashed,
     "crashed with exception 0xC0000005"},
    {"StartCmdWithoutCd", StepKind::FirstStart, true, [] {},
     {Ended("cmd.exe", "/c \"D:\\start.cmd\"", 1), Ended("start.exe", "\"\" quorvin.exe /2.1.0", 1)},
     VerdictKind::LauncherMissing, "cd /d", "/2.1.0", false, true},
    {"SetupMissing", StepKind::FirstStart, false, [] { world.files.erase(TestSetupFile); }, NothingRan,
     VerdictKind::SetupDidNotRun, "setup.exe is not in this folder"},
    {"MarkerNotLead", StepKind::FirstStart, true, [] { MarkerIn(world.localMachine, "1.0.0"); }, Installed,
     VerdictKind::NotCurrent, "does not begin with \"2\"", "/1.0.0"},
    {"View64", StepKind::FirstStart, true, [] { MarkerIn(world.localMachine64); }, Installed,
     VerdictKind::NotCurrent, "64-bit"},
    {"RestartKept", StepKind::FirstStart, true,
     [] {
         MarkerIn(world.localMachine);
         world.localMachine[TestKey].values["Restart"] = Dword(1);
     },
     Installed, VerdictKind::RestartLeft, "Restart"},
    // The launcher's rule: any type of at most four bytes that reads as 1.
    {"RestartKeptAsOneByte", StepKind::FirstStart, true,
     [] {
         MarkerIn(world.localMachine);
         world.localMachine[TestKey].values["Restart"] = Raw(REG_BINARY, std::string(1, '\x01'));
     },
     Installed, VerdictKind::RestartLeft, "Restart"},
    // The installer's hidden run asked for the second run with a value that
    // the launcher reads as another number, so the marker never came.
    {"RestartAsText", StepKind::FirstStart, true,
     [] { world.localMachine[TestKey].values["Restart"] = Text("1"); }, {Ended("quorvin.exe", "/2.1.0"),
     Ended("setup.exe", "/h")}, VerdictKind::NotCurrent,
     "Restart holds REG_SZ \"1\", which quorvin.exe, whatever its type, reads as the number 49, not 1, so it never "
     "made the second run; the installer asks for it with Restart as REG_DWORD 1"},
    {"RestartAsTwo", StepKind::FirstStart, true,
     [] { world.localMachine[TestKey].values["Restart"] = Dword(2); }, {Ended("quorvin.exe", "/2.1.0"),
     Ended("setup.exe", "/h")}, VerdictKind::NotCurrent, "Restart holds REG_DWORD 02 00 00 00"},
    {"RestartTooLong", StepKind::FirstStart, true,
     [] { world.localMachine[TestKey].values["Restart"] = Text("true"); }, {Ended("quorvin.exe", "/2.1.0"),
     Ended("setup.exe", "/h")}, VerdictKind::NotCurrent,
     "Restart holds REG_SZ data of 5 bytes, more than the 4 bytes that quorvin.exe reads"},
    // A REG_DWORD 0 asks for nothing: the marker is missing for another reason.
    {"RestartZeroIsNoCause", StepKind::FirstStart, true,
     [] { world.localMachine[TestKey].values["Restart"] = Dword(0); }, Installed, VerdictKind::NotCurrent,
     "the marker was never written: no value \"Version\" under the key"},
    // A per-machine key, as the installer's other values make it, with the
    // marker per user.
    {"MarkerPerUserBehindMachineKey", StepKind::FirstStart, true,
     [] {
         world.localMachine[TestKey].values["InstallDir"] = Text("C:\\Program Files\\Quorvin Test");
         MarkerIn(world.currentUser);
     },
     Installed, VerdictKind::NotCurrent,
     "the marker \"2.1.0\" is under HKCU\\Software\\Quorvin Test, but the key is under HKLM\\Software\\Quorvin Test "
     "(32-bit view) too, which quorvin.exe opens first: the local machine's key hides the marker under HKCU; write "
     "the marker where the rest of the key is"},
    {"MarkerUnderSiblingKey", StepKind::FirstStart, true,
     [] { world.localMachine["Software\\Quorvin Tset"].values[TestValueName] = Text("2.1.0"); }, Installed,
     VerdictKind::NotCurrent, "another key of the same vendor"},
    {"MarkerNeverWritten", StepKind::FirstStart, true, [] { world.localMachine[TestKey].values["x"] = Text("y"); },
     Installed, VerdictKind::NotCurrent, "the marker was never written: no value \"Version\" under the key"},
    {"LeftBehind", StepKind::FirstStart, true, [] { MarkerIn(world.localMachine); },
     {Ended("quorvin.exe", "/2.1.0"), Ended("setup.exe", "/h"), Running("updater.exe")},
     VerdictKind::LeftRunning, "still ran"},
    // Wine's console host and menu builder are not the installer's doing, nor
    // is a process gone before it had a name (Wine's crash handler, turned
    // off); a copy of the key under the current user informs only.
    {"WineHelpersAndUserCopy", StepKind::FirstStart, true,
     [] {
         MarkerIn(world.localMachine);
         MarkerIn(world.currentUser);
     },
     {Ended("quorvin.exe", "/2.1.0"), Ended("setup.exe", "/h"), Running("conhost.exe"),
      Ended("winemenubuilder.exe", "-a"), Ended(UnknownImage, "", 0xC0000135), Running(UnknownImage)},
     VerdictKind::Passed, ""},
    {"SecondStartNothingRan", StepKind::SecondStart, true, [] { MarkerIn(world.localMachine); }, NothingRan,
     VerdictKind::Passed, ""},
    {"SecondStartRanSetup", StepKind::SecondStart, true, [] { MarkerIn(world.localMachine, "2.0.0"); }, Installed,
     VerdictKind::ProgramRan,
     "the installed marker is \"2.0.0\": the command tail and \"/\" + the marker first differ"},
    {"SecondStartChangedKey", StepKind::SecondStart, true, [] { MarkerIn(world.localMachine); }, NothingRan,
     VerdictKind::KeyChanged, "something else", "/2.1.0", false, false,
     [] { world.localMachine[TestKey].values["LastRun"] = Text("today"); }},
    {"NotElevatedNothingRan", StepKind::NotElevated, false,
     [] {
         MarkerIn(world.localMachine);
         world.localMachine[TestKey].granted = fake::ReadOnly;
     },
     NothingRan, VerdictKind::Passed, ""},
    // The judge's own failures of a start, and one not elevated that ran the
    // installer because the local machine's key refused it.
    {"StartFailed", StepKind::FirstStart, true, [] {}, {}, VerdictKind::StartFailed, "CreateProcessW: The system",
     "/2.1.0", false, false, nullptr,
     "D:\\quorvin.exe could not be started: CreateProcessW: The system cannot find the file specified (error 2)"},
    {"NotElevatedKeyRefused", StepKind::NotElevated, false,
     [] {
         MarkerIn(world.localMachine);
         world.localMachine[TestKey].granted = fake::NoAccess;
     },
     Installed, VerdictKind::ProgramRan,
     "started not elevated, quorvin.exe finds no marker: there is no installation key; the local machine's key did "
     "not open: Access is denied (error 5)"},
    {"NewerMediumNotInstalled", StepKind::NewerMedium, true, [] { MarkerIn(world.localMachine); },
     {Ended("quorvin.exe", "/2.2.0"), Ended("setup.exe", "/h")},
     VerdictKind::NotCurrent, "the installed marker is \"2.1.0\"", "/2.2.0"},
    // An older medium given as the newer one: its installer refuses, as
    // Quorvin.nsh does, ending well and changing nothing.
    {"NewerMediumRefusesDowngrade", StepKind::NewerMedium, true, [] { MarkerIn(world.localMachine, "2.2.0"); },
     {Ended("quorvin.exe", "/2.1.0"), Ended("setup.exe", "/h")}, VerdictKind::RefusedDowngrade, "", "/2.1.0", false,
     false, {}, "", "/2.2.0"},
    {"NewerMediumRefusesWithError", StepKind::NewerMedium, true, [] { MarkerIn(world.localMachine, "2.2.0"); },
     {Ended("quorvin.exe", "/2.1.0"), Ended("setup.exe", "/h", 1)}, VerdictKind::NotCurrent,
     "setup.exe /h ended (after 3.0 s) with the error status 1", "/2.1.0", false, false, {}, "", "/2.2.0"},
    {"NewerMediumChangesSomething", StepKind::NewerMedium, true, [] { MarkerIn(world.localMachine, "2.2.0"); },
     {Ended("quorvin.exe", "/2.1.0"), Ended("setup.exe", "/h")}, VerdictKind::NotCurrent,
     "the installed marker is \"2.2.0\"", "/2.1.0", false, false,
     [] { world.localMachine[TestKey].values["Restart"] = Dword(0); }, "", "/2.2.0"},
};

class VerdictTest : public WorldTest, public ::testing::WithParamInterface<Situation> {};

TEST_P(VerdictTest, PassesOrNamesTheCause)
{
    const Situation& s = GetParam();
    world.files = {TestSettingsFile, TestSetupFile};
    WriteSettingsFile();
    s.world();

    auto previous = std::make_unique<Inspection>();
    auto after = std::make_unique<Inspection>();
    Inspect(s.tail.c_str(), *after);
    if (!s.previousTail.empty()) {
        Inspect(s.previousTail.c_str(), *previous);
        if (s.secondStart)
            s.secondStart();
        Inspect(s.tail.c_str(), *after);
    } else if (s.secondStart) {
        *previous = *after;
        s.secondStart();
        Inspect(s.tail.c_str(), *after);
    }
    StartObservation start;
    start.started = s.startFailure.empty();
    start.failure = s.startFailure;
    start.throughStartCmd = s.throughStartCmd;
    start.processes = s.processes;
    start.timedOut = s.timedOut;
    start.timeLimit = 120;
    StepFacts facts = {s.kind, s.tail, s.setupElevated, s.setupElevated ? "runs elevated" : "runs not elevated",
                       &start, start.started ? after.get() : nullptr,
                       s.kind == StepKind::SecondStart || !s.previousTail.empty() ? previous.get() : nullptr};
    if (s.kind == StepKind::SecondStart && !s.secondStart)
        *previous = *after;

    const Verdict verdict = JudgeStep(facts);
    EXPECT_EQ(static_cast<int>(verdict.kind), static_cast<int>(s.verdict)) << verdict.what << "; " << verdict.cause;
    if (Fails(verdict)) {
        EXPECT_FALSE(verdict.what.empty());
        EXPECT_NE(verdict.cause.find(s.phrase), std::string::npos) << verdict.what << "; " << verdict.cause;
    }
}

INSTANTIATE_TEST_SUITE_P(Situations, VerdictTest, ::testing::ValuesIn(situations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
