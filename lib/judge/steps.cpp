#include "steps.h"

#include "file_access.h"
#include "files.h"
#include "hives.h"
#include "judge_env.h"
#include "machine.h"
#include "refuse.h"
#include "start_in_job.h"
#include "start_runner.h"
#include "starts.h"
#include "uninstall.h"
#include "words.h"

#include <string.h>

#include <vector>

namespace {

// The starts, in order: each step's name, what it is, and which medium it
// starts (0: the medium, 1: the newer one, which the step needs).
struct Step {
    const char* name;
    StepKind kind;
    size_t medium;
};
const Step Steps[] = {
    {"first start", StepKind::FirstStart, 0},
    {"second start", StepKind::SecondStart, 0},
    {"not elevated", StepKind::NotElevated, 0},
    {"newer medium", StepKind::NewerMedium, 1},
};
constexpr size_t StepCount = sizeof Steps / sizeof Steps[0];

// try-medium.sh gives the whole run JUDGE_STARTS starts of a time limit each
// and twice JUDGE_START_SLACK seconds more for each. A start takes its limit
// and the slack at most (Wine coming up around it, the grace of its
// processes and the screenshot fit in the slack); made by the runner in a
// sandbox of its own, the judge waits a slack more for the controller's
// answer. The checks asked before and after each start come on top, and fit
// in the starts that the run has beyond its steps, even at the shortest limit.
// The uninstall's start comes after those of the steps.
constexpr size_t StartCount = StepCount + 1;
static_assert(StartCount <= JUDGE_STARTS, "judge.env: the run's time budget holds every start");
static_assert(GraceMs < JUDGE_START_SLACK * 1000, "judge.env: a start's slack holds its processes' grace");
static_assert(StartCount * 2 * InspectionMs <=
                  (JUDGE_STARTS - StartCount) * (JUDGE_TIMEOUT_MIN + 2 * JUDGE_START_SLACK) * 1000,
              "judge.env: the run's time budget holds the checks asked around every start");

// The name of a step's own file in the work folder: "first-start.png".
std::wstring StepFileName(const char* step, const wchar_t* extension)
{
    std::string name = step;
    for (char& c : name) {
        if (c == ' ')
            c = '-';
    }
    return WideFromUtf8(name) + extension;
}

// The system folder, from which an elevated start of a batch file begins.
std::wstring SystemFolder()
{
    const UINT room = GetSystemDirectoryW(nullptr, 0);
    std::vector<WCHAR> folder(room == 0 ? 1 : room);
    const UINT length = room == 0 ? 0 : GetSystemDirectoryW(folder.data(), room);
    if (length == 0 || length >= room)
        Refuse("GetSystemDirectoryW failed: " + SystemMessage(GetLastError()));
    return std::wstring(folder.data(), length);
}

// The hives of the latest start, loaded until the next start's replace them
// or the run ends (hives.h); none for starts made in this process.
struct LoadedHives {
    std::wstring name;
    LoadedHives() = default;
    LoadedHives(const LoadedHives&) = delete;
    LoadedHives& operator=(const LoadedHives&) = delete;
    ~LoadedHives()
    {
        // A run that ends by a refusal leaves them loaded no more than one
        // that ends well.
        std::string error;
        if (!name.empty())
            UnloadHives(name, error);
    }
};

// What the run has learnt so far.
struct Run {
    const Options& options;
    const std::vector<Medium>& media;
    std::wstring workFolder;
    bool softwareLocked;
    Inspection first;                // the checks after the first start
    bool hasFirst;
    Inspection latest;               // the checks after the latest start that was made
    bool hasLatest;
    std::vector<std::string>* lines;  // where the current step's lines go
    DWORD startsMade = 0;
    LoadedHives hives;                // what the checks read in place of this registry

    void Say(const std::string& line)
    {
        lines->push_back(line);
        if (!options.quiet)
            PrintLine(line);
    }
};

// The launcher's checks in the medium's folder, with the token of the start;
// file names the record.
void Ask(Run& run, const Medium& medium, bool filtered, const std::wstring& file, const char* when,
         Inspection& inspection)
{
    std::string error;
    if (!RunInspection(medium.folder, medium.launcherLine, filtered, run.hives.name, run.workFolder + file,
                       inspection, error))
        Refuse("asking the installation key checks " + std::string(when) + " failed: " + error);
}

// RegKey as the launcher's checks load it, in UTF-16.
std::wstring RegKeyOf(const Inspection& inspection)
{
    const char* key = inspection.findings.settings.RegKey;
    return WideFromCodePage(CP_ACP, key, strlen(key));
}

// What makes the machine as Windows has it for a start that is not
// elevated: HKLM\Software's list, and the installation key for the
// installer alone, which request asks for.
void LayAccessLists(Run& run, const Step& step, const Medium& medium, StartRequest& request)
{
    if (!run.softwareLocked) {
        run.softwareLocked = true;
        run.Say(Labelled("access list", "HKLM\\Software (both views): as on Windows, Users may read, not write"));
    }
    // RegKey as the launcher loads it: from the checks' record, the one way
    // the judge learns it, asked now for a medium not yet started.
    Inspection before;
    Ask(run, medium, true, StepFileName(step.name, L".before.checks"), ("before the " + std::string(step.name)).c_str(),
        before);
    request.hasStandInKey = true;
    request.standInKey = RegKeyOf(before);
}

// Makes the start that request asks for: in this process, or through the
// folder of --starts, whose registry files after it the checks then read.
void MakeStart(Run& run, const StartRequest& request, StartRecord& record)
{
    const DWORD number = ++run.startsMade;
    const std::wstring& folder = run.options.starts;
    if (folder.empty()) {
        MakeRequestedStart(request, record);
        return;
    }
    StartThroughFolder(folder, number, request, record);
    const std::wstring name = HivesName(number);
    std::string error;
    if (!LoadHives(name, StartFile(folder, number, L".system.reg"), StartFile(folder, number, L".user.reg"), error))
        Refuse(StoppedCause + ("the registry after start " + std::to_string(number) + " does not load: " + error));
    std::wstring previous = run.hives.name;
    run.hives.name = name;
    if (!previous.empty() && !UnloadHives(previous, error))
        Refuse("the registry of an earlier start cannot be unloaded: " + error);
}

StartPlan PlanStart(Run& run, const Step& step, const Medium& medium, bool filtered)
{
    StartPlan plan;
    plan.filtered = filtered;
    plan.timeLimit = run.options.timeLimit;
    plan.throughStartCmd = medium.throughStartCmd;
    if (medium.throughStartCmd) {
        // As Explorer starts a batch file, from the folder an elevated start gives it.
        plan.dir = SystemFolder();
        plan.exe = InFolder(plan.dir, L"cmd.exe");
        plan.commandLine = L"cmd.exe /c \"" + InFolder(medium.folder, StartCmdFile) + L"\"";
        plan.output = run.workFolder + StepFileName(step.name, L".cmd.txt");
    } else {
        plan.dir = medium.folder;
        plan.exe = InFolder(medium.folder, LauncherName);
        plan.commandLine = medium.launcherLine;
    }
    if (!run.options.screenshots.empty()) {
        // The start makes the folder, on its own output drive.
        const std::wstring name = StepFileName(step.name, L".png");
        plan.screenshotFile = InFolder(run.options.screenshots, name.c_str());
        plan.screenshotShown = run.options.screenshotsShown + "/" + Utf8(name);
    }
    return plan;
}

Verdict TryStart(Run& run, const Step& step)
{
    const Medium& medium = run.media[step.medium];
    const bool filtered = step.kind == StepKind::NotElevated || !medium.setup.elevated;
    const bool installs = step.kind == StepKind::FirstStart || step.kind == StepKind::NewerMedium;
    StartRequest request;
    if (filtered && installs)
        LayAccessLists(run, step, medium, request);
    // Wine may not keep a key's access list across its sessions: every start
    // after the run has locked HKLM\Software locks it again.
    request.softwareLocked = run.softwareLocked;
    if (step.kind == StepKind::NotElevated && run.hasLatest &&
        HiveUsed(run.latest.findings.marker.search) == KeyHive::LocalMachine) {
        request.hasPerMachineKey = true;
        request.perMachineKey = RegKeyOf(run.latest);
        run.Say(Labelled("access list", "HKLM\\" + Utf8(request.perMachineKey) +
                                            ": as an elevated installer's key has it, Users may read, not write"));
    }

    request.plan = PlanStart(run, step, medium, filtered);
    const StartPlan& plan = request.plan;
    run.Say(Labelled("start", Plain(Utf8(plan.commandLine))));
    run.Say(Labelled("  in", Utf8(plan.dir) + (filtered ? ", not elevated" : ", elevated")));
    StartRecord record;
    MakeStart(run, request, record);
    const StartObservation& seen = record.seen;
    if (record.standInsMade != 0)
        run.Say(Labelled("access list", "HKLM\\" + Utf8(request.standInKey) +
                                            " made for SYSTEM and Administrators only, until the start had ended, "
                                            "as Wine lets no access list refuse its creation"));
    if (!seen.elevationAsked.empty())
        run.Say(Labelled("consent", Plain(seen.elevationAsked) +
                                        " asked to be elevated (it started its own program again, as with "
                                        "the \"runas\" verb): Windows shows the consent prompt here; the judge "
                                        "made the start again with the launcher elevated, as the user's \"Yes\" "
                                        "leaves it (Wine shows no prompt and elevates nothing)"));
    for (const SeenProcess& p : seen.processes)
        run.Say(Labelled("process", ProcessLine(p)));
    if (!seen.starterOutput.empty())
        run.Say(Labelled("cmd.exe said", Plain(seen.starterOutput)));
    if (!seen.screenshot.empty())
        run.Say(Labelled("screenshot", Plain(seen.screenshot)));

    Inspection after;
    if (seen.started) {
        Ask(run, medium, filtered, StepFileName(step.name, L".checks"), ("after the " + std::string(step.name)).c_str(),
            after);
        for (const std::string& line : KeyLines(after))
            run.Say(line);
        // The warnings that fail no step are shown all the same.
        for (DWORD i = 0; i < after.findings.warningCount; ++i) {
            if (!WarningFails(after.findings, i))
                run.Say(Labelled("note", WarningWords(after.findings, i)));
        }
    }
    StepFacts facts;
    facts.kind = step.kind;
    facts.tail = Utf8(medium.tail);
    facts.setupElevated = medium.setup.elevated;
    facts.elevation = medium.setup.reason;
    facts.start = &seen;
    facts.after = seen.started ? &after : nullptr;
    facts.previous = step.kind == StepKind::SecondStart && run.hasFirst     ? &run.first
                   : step.kind == StepKind::NewerMedium && run.hasLatest ? &run.latest
                                                                          : nullptr;
    const Verdict verdict = JudgeStep(facts);
    if (seen.started) {
        if (step.kind == StepKind::FirstStart) {
            run.first = after;
            run.hasFirst = true;
        }
        run.latest = after;
        run.hasLatest = true;
    }
    return verdict;
}

// The step "uninstall": the uninstaller that the installer registered since
// baseline, run quietly as the installer ran (elevated or not), in a start of
// its own; then the launcher's checks of medium, whose installer ran last.
Verdict TryUninstall(Run& run, const Medium& medium, const std::vector<UninstallEntry>& baseline)
{
    const UninstallCommand chosen = ChooseUninstaller(NewEntries(baseline, UninstallEntries(run.hives.name)),
                                                      run.options.hasUninstallArgs, run.options.uninstallArgs);
    if (chosen.command.empty()) {
        run.Say(Labelled("not tried", chosen.whyNot));
        return {VerdictKind::NotTried, chosen.whyNot, ""};
    }
    run.Say(Labelled("from", chosen.from));
    const bool filtered = !medium.setup.elevated;
    StartRequest request;
    request.softwareLocked = run.softwareLocked;
    StartPlan& plan = request.plan;
    plan.commandLine = WideFromUtf8(chosen.command);
    // CreateProcess finds the program as Windows' list of programs has it
    // found: a bare name (MsiExec.exe) in the system folder among others, a
    // path with blanks and no quotes by trying each blank in turn. It starts
    // in the program's folder, or the system folder for a bare name.
    const std::wstring program = SplitCommandLine(plan.commandLine).program;
    const size_t slash = program.find_last_of(L"\\/");
    plan.dir = slash == std::wstring::npos ? SystemFolder() : program.substr(0, slash + 1);
    plan.filtered = filtered;
    plan.timeLimit = run.options.timeLimit;
    plan.throughStartCmd = false;
    plan.untilAllEnd = true;
    if (!run.options.screenshots.empty()) {
        const std::wstring name = StepFileName("uninstall", L".png");
        plan.screenshotFile = InFolder(run.options.screenshots, name.c_str());
        plan.screenshotShown = run.options.screenshotsShown + "/" + Utf8(name);
    }
    run.Say(Labelled("start", Plain(chosen.command)));
    run.Say(Labelled("  in", Utf8(plan.dir) + (filtered ? ", not elevated" : ", elevated")));
    StartRecord record;
    MakeStart(run, request, record);
    const StartObservation& seen = record.seen;
    for (const SeenProcess& p : seen.processes)
        run.Say(Labelled("process", ProcessLine(p)));
    if (!seen.screenshot.empty())
        run.Say(Labelled("screenshot", Plain(seen.screenshot)));
    Inspection after;
    if (seen.started) {
        Ask(run, medium, filtered, L"uninstall.checks", "after the uninstall", after);
        // Whatever is left under the key, the marker's value or not.
        for (const std::string& line : KeyLines(after))
            run.Say(line);
    }
    return JudgeUninstall(seen, seen.started ? &after : nullptr);
}

// The step "check": the launcher's checks in the medium's folder with the
// token that its start would have, and no start.
Verdict CheckInPlace(Run& run, const Medium& medium)
{
    Inspection seen;
    Ask(run, medium, !medium.setup.elevated, L"check.checks", "for --check", seen);
    for (const std::string& line : KeyLines(seen))
        run.Say(line);
    for (DWORD i = 0; i < seen.findings.warningCount; ++i)
        run.Say(Labelled(WarningFails(seen.findings, i) ? "warning" : "note", WarningWords(seen.findings, i)));
    const std::string tail = Utf8(medium.tail);
    Line line;
    StartLine(line, nullptr);
    AppendDecision(line, tail.c_str(), seen.findings.marker);
    run.Say(Labelled("decision", Utf8Of(line) + (seen.findings.marker.verdict == MarkerVerdict::Current
                                                     ? ": quorvin.exe ends at once"
                                                     : std::string(": quorvin.exe runs ") + SetupFile + " " +
                                                           FirstRunParameters)));
    return JudgeChecks(seen);
}

// What the judge says before the steps: the media, where their tails come
// from and how Windows starts their installers.
void SayHeading(Run& run)
{
    run.Say("Trying " + Utf8(run.options.medium) + " with the command tail " + Quoted(Utf8(run.media[0].tail)));
    for (size_t i = 0; i < run.media.size(); ++i) {
        const Medium& m = run.media[i];
        run.Say(Labelled(i == 0 ? "from" : "newer from", m.source));
        run.Say(Labelled("setup.exe", m.setup.reason));
    }
    run.Say(Labelled("as on Windows", ElevationAsOnWindows));
    run.Say("");
}

}  // namespace

std::wstring WorkFolder()
{
    const std::wstring output = std::wstring(1, static_cast<wchar_t>(JUDGE_OUTPUT_DRIVE[0])) + L":\\";
    if (IsFolder(output))
        return output;
    WCHAR temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH)
        Refuse("there is no output drive " + Utf8(output) + ", and GetTempPathW failed: " +
               SystemMessage(GetLastError()));
    return std::wstring(temp, length);
}

std::vector<StepResult> TryMedia(const Options& options, const std::vector<Medium>& media,
                                 const std::wstring& workFolder)
{
    std::vector<std::string> heading;
    Run state{options, media, workFolder, false, {}, false, {}, false, &heading, 0, {}};
    Run* const run = &state;
    SayHeading(*run);

    std::vector<StepResult> results;
    // The media as Windows reads them come first, with no start: the
    // verdict is the first failure of either.
    results.push_back({"medium", {VerdictKind::Passed, "", ""}, {}, 0});
    run->lines = &results.back().lines;
    run->Say("== medium");
    // The step's time is what reading the media took, and its lines.
    DWORD started = GetTickCount();
    DWORD read = 0;
    for (const Medium& medium : media) {
        read += medium.milliseconds;
        if (media.size() > 1)
            run->Say(Labelled("for", medium.role));
        for (const std::string& line : medium.lines)
            run->Say(line);
        if (!Fails(results.back().verdict))
            results.back().verdict = medium.misread;
    }
    results.back().milliseconds = read + (GetTickCount() - started);
    run->Say(Labelled("result", ResultText(results.back().verdict)));
    run->Say("");
    bool failed = Fails(results.back().verdict);

    if (options.check) {
        results.push_back({"check", {VerdictKind::NotTried, "", ""}, {}, 0});
        if (failed)
            return results;
        StepResult& result = results.back();
        run->lines = &result.lines;
        run->Say("== check");
        started = GetTickCount();
        result.verdict = CheckInPlace(*run, media[0]);
        result.milliseconds = GetTickCount() - started;
        run->Say(Labelled("result", ResultText(result.verdict)));
        run->Say("");
        return results;
    }
    // The programs that the machine lists before any start, which the
    // uninstall step leaves out.
    const std::vector<UninstallEntry> baseline = UninstallEntries(L"");
    for (const Step& step : Steps) {
        if (step.medium >= media.size())
            continue;
        results.push_back({step.name, {VerdictKind::NotTried, "", ""}, {}, 0});
        if (failed)
            continue;
        StepResult& result = results.back();
        run->lines = &result.lines;
        run->Say("== " + std::string(step.name));
        started = GetTickCount();
        result.verdict = TryStart(*run, step);
        result.milliseconds = GetTickCount() - started;
        run->Say(Labelled("result", ResultText(result.verdict)));
        run->Say("");
        failed = Fails(result.verdict);
    }
    results.push_back({"uninstall", {VerdictKind::NotTried, "", ""}, {}, 0});
    if (failed)
        return results;
    StepResult& result = results.back();
    run->lines = &result.lines;
    run->Say("== uninstall");
    started = GetTickCount();
    result.verdict = TryUninstall(*run, media.back(), baseline);
    result.milliseconds = GetTickCount() - started;
    run->Say(Labelled("result", ResultText(result.verdict)));
    run->Say("");
    return results;
}

int ExitStatusOf(const std::vector<StepResult>& results)
{
    for (const StepResult& result : results) {
        if (Fails(result.verdict))
            return 1;
    }
    return 0;
}
