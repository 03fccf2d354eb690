#include "verdict.h"

#include "files.h"
#include "medium.h"
#include "start_in_job.h"
#include "words.h"

#include <stdio.h>
#include <string.h>

const char UnknownImage[] = "?";

namespace {

// The programs that Wine starts by itself inside a start's job. None of them
// is the medium's doing: Windows starts a console program's host as well
// (conhost.exe); Wine copies a new shortcut into the Linux desktop's menus
// (winemenubuilder.exe); Wine's cmd.exe carries out start with a program of
// its own (start.exe), where Windows' does it itself; Wine's desktop and
// services run on Windows before any medium (explorer.exe, services.exe,
// rpcss.exe, svchost.exe, plugplay.exe, winedevice.exe); Wine updates its
// prefix (wineboot.exe); Wine's crash handler (winedbg.exe) runs where
// Windows reports a crash outside the program's job.
const char* const WineHelpers[] = {"conhost.exe",  "winemenubuilder.exe", "start.exe",     "explorer.exe",
                                   "services.exe", "rpcss.exe",           "svchost.exe",   "plugplay.exe",
                                   "winedevice.exe", "wineboot.exe",      "winedbg.exe"};

// The report's warnings that do not fail a step: a copy of the key under the
// current user changes no decision, as quorvin.exe reads the local
// machine's, by which the step is judged; a RegKey or RegValue that was cut
// names a key or value that no installer writes, and the step fails on the
// missing marker, while one that just fits is as it should be.
const Warning InformationOnly[] = {Warning::CurrentUserHidden, Warning::RegKeyAtCapacity,
                                   Warning::RegValueAtCapacity};

// A start that ends with an error status within this time ended at once: it
// cannot have installed anything.
constexpr DWORD AtOnceMilliseconds = 2000;

// The exceptions a crashing installer most often ends with, by name.
const struct {
    DWORD code;
    const char* name;
} Exceptions[] = {
    {0xC0000005, "an access violation"},   {0xC00000FD, "a stack overflow"},
    {0xC0000094, "a division by zero"},    {0xC000001D, "an illegal instruction"},
    {0xC0000409, "a stack buffer overrun"}, {0xC0000374, "a corrupted heap"},
};

// The installer's file name, without the ".\" the launcher starts it with.
const char* const SetupName = SetupFile + 2;

bool IsSetup(const SeenProcess& p)
{
    return SameName(p.image, SetupName);
}

bool IsLauncher(const SeenProcess& p)
{
    return SameName(p.image, LauncherNameText);
}

std::string Join(const std::vector<std::string>& parts, const char* between = "; ")
{
    std::string all;
    for (const std::string& part : parts)
        all += (all.empty() ? "" : between) + part;
    return all;
}

std::string Number(DWORD value)
{
    return std::to_string(value);
}

// "setup.exe /h", as a process is named in the causes.
std::string Named(const SeenProcess& p)
{
    return p.tail.empty() ? Plain(p.image) : Plain(p.image) + " " + Plain(p.tail);
}

std::string CrashText(DWORD status)
{
    std::string text = "crashed with exception " + Hex(status);
    for (const auto& e : Exceptions) {
        if (e.code == status)
            text += " (" + std::string(e.name) + ")";
    }
    return text;
}

// The installation key's path under place, as the output names it.
std::string KeyName(Place place, const char* below)
{
    const PlaceInfo& info = InfoOf(place);
    return std::string(info.name) + "\\" + Utf8FromAnsi(below) + info.viewName;
}

std::vector<std::string> Warnings(const Findings& findings, bool failing)
{
    std::vector<std::string> texts;
    for (DWORD i = 0; i < findings.warningCount; ++i) {
        if (WarningFails(findings, i) == failing)
            texts.push_back(WarningWords(findings, i));
    }
    return texts;
}

// Why quorvin.exe, after the start, would not end at once with the tail: the
// report's decision, and what the judge knows beside it. The report says why
// there is no marker to compare with; the judge, which saw the installer run,
// that it was never written. An empty text when the marker is current.
std::string Decision(const StepFacts& facts)
{
    const Findings& findings = facts.after->findings;
    const MarkerCheck& check = findings.marker;
    Line line;
    StartLine(line, nullptr);
    switch (check.verdict) {
    case MarkerVerdict::Current:
        return "";
    case MarkerVerdict::NoMarker: {
        const bool installs = facts.kind == StepKind::FirstStart || facts.kind == StepKind::NewerMedium;
        std::string why;
        if (IsMarkerText(check.read)) {
            why = "the value " +
                  (findings.settings.RegValue[0] == '\0' ? std::string("(the default value)")
                                                          : Quoted(Utf8FromAnsi(findings.settings.RegValue))) +
                  " is empty";
        } else {
            AppendWhyNoMarker(line, findings.settings, check.read);
            why = Utf8Of(line);
        }
        // A local machine's key that is there but refused is why the
        // current user's was looked at.
        const LONG refused = OpenResult(check.search.localMachine);
        if (refused != ERROR_SUCCESS && refused != ERROR_FILE_NOT_FOUND && refused != NotCalled)
            why += "; the local machine's key did not open: " + SystemMessage(static_cast<DWORD>(refused));
        return (installs ? "the marker was never written: " : "quorvin.exe finds no marker: ") + why;
    }
    case MarkerVerdict::Differs:
        AppendDecision(line, facts.tail.c_str(), check);
        return "the installed marker is " + Quoted(Utf8FromAnsi(check.marker)) + ": " + Utf8Of(line);
    default:
        AppendDecision(line, facts.tail.c_str(), check);
        return Utf8Of(line);
    }
}

// A marker under another key of the same vendor: the installer wrote it,
// only not where RegKey says.
std::string SiblingCause(const Inspection& inspection)
{
    if (inspection.siblingCount == 0)
        return "";
    const SettingsRecord& settings = inspection.findings.settings;
    char parent[RegKeyCapacity];
    const char* own = nullptr;
    ParentOf(settings.RegKey, parent, own);
    std::string found;
    for (DWORD i = 0; i < inspection.siblingCount; ++i) {
        const SiblingMarker& s = inspection.siblings[i];
        found += (i == 0 ? "" : ", ") + KeyName(s.place, (std::string(parent) + "\\" + s.key).c_str()) + " holds " +
                 Utf8FromAnsi(settings.RegValue) + " " + Quoted(Utf8FromAnsi(s.marker));
    }
    return "the marker is under another key of the same vendor: " + found + ", but RegKey names " +
           Quoted(Utf8FromAnsi(settings.RegKey));
}

// The installer's first run, with /h, when it ended with an error status.
std::string SetupStatusCause(const std::vector<const SeenProcess*>& setups)
{
    for (const SeenProcess* p : setups) {
        if (!p->ended || p->exitStatus == 0)
            continue;
        return Named(*p) + (p->milliseconds < AtOnceMilliseconds ? " ended at once" : " ended") + " (after " +
               Seconds(p->milliseconds) + ") with the error status " + Number(p->exitStatus);
    }
    return "";
}

// For a key that both inspections list, the first difference between them.
std::string KeyChange(const Inspection& before, const Inspection& after)
{
    for (DWORD p = 0; p < PlaceCount; ++p) {
        const KeyValues& a = before.keys[p];
        const KeyValues& b = after.keys[p];
        const std::string key = KeyName(static_cast<Place>(p), after.findings.settings.RegKey);
        if ((a.openResult == ERROR_SUCCESS) != (b.openResult == ERROR_SUCCESS))
            return key + (b.openResult == ERROR_SUCCESS ? " appeared" : " went away");
        if (a.count != b.count || a.more != b.more)
            return key + " holds " + Number(b.count) + " values, not " + Number(a.count);
        for (DWORD i = 0; i < a.count; ++i) {
            const KeptValue& x = a.values[i];
            const KeptValue& y = b.values[i];
            if (strcmp(x.name, y.name) != 0 || x.type != y.type || x.size != y.size ||
                memcmp(x.data, y.data, sizeof x.data) != 0)
                return key + ": the value " + Quoted(Utf8FromAnsi(y.name)) + " changed";
        }
    }
    return "";
}

// A Restart value that the launcher does not count as the request for a
// second run, though an installer meant it as one: what it holds, what the
// launcher makes of it, and what it wants. Empty when there is none, when it
// counts, and for a REG_DWORD 0, which asks for nothing.
std::string RestartCause(const RestartCheck& restart)
{
    const ValueQuery& query = restart.query;
    if (query.result != ERROR_SUCCESS && query.result != ERROR_MORE_DATA)
        return "";
    if (restart.flag == RestartRequest || (query.type == REG_DWORD && query.size == 4 && restart.flag == 0))
        return "";
    Line type;
    StartLine(type, nullptr);
    AppendTypeName(type, query.type);
    std::string holds = Utf8Of(type) + " ";
    std::string makes;
    if (query.result == ERROR_MORE_DATA) {
        holds += "data of " + Number(query.size) + " bytes";
        makes = "more than the " + Number(RestartFlagSize) + " bytes that quorvin.exe reads, so it is no request";
    } else {
        if (query.type == REG_SZ || query.type == REG_EXPAND_SZ) {
            std::string text;
            for (DWORD i = 0; i < query.size && i < RestartFlagSize && restart.data[i] != 0; ++i)
                text += static_cast<char>(restart.data[i]);
            holds += Quoted(Utf8FromAnsi(text.c_str()));
        } else {
            for (DWORD i = 0; i < query.size && i < RestartFlagSize; ++i) {
                char byte[4];
                snprintf(byte, sizeof byte, "%02x", restart.data[i]);
                holds += (i == 0 ? "" : " ") + std::string(byte);
            }
        }
        makes = "which quorvin.exe, whatever its type, reads as the number " + Number(restart.flag) +
                ", not " + Number(RestartRequest);
    }
    return "Restart holds " + holds + ", " + makes + ", so it never made the second run; the installer asks for it "
           "with Restart as REG_DWORD " + Number(RestartRequest);
}

// The marker under the current user's key while the local machine has the
// key too: the launcher opens that first and never looks further. Empty when
// the current user's key holds no marker.
std::string HiddenMarkerCause(const Findings& findings)
{
    const OtherKey& user = findings.currentUser;
    if (user.openResult != ERROR_SUCCESS || !IsMarkerText(user.read) || user.marker[0] == '\0')
        return "";
    const char* key = findings.settings.RegKey;
    return "the marker " + Quoted(Utf8FromAnsi(user.marker)) + " is under " + KeyName(CurrentUser, key) +
           ", but the key is under " + KeyName(LocalMachine32, key) + " too, which quorvin.exe opens first: the "
           "local machine's key hides the marker under HKCU; write the marker where the rest of the key is, under "
           "HKLM (or the whole key under HKCU)";
}

Verdict Failed(VerdictKind kind, const std::string& what, const std::string& cause)
{
    return {kind, what, cause};
}

const Verdict PassedVerdict = {VerdictKind::Passed, "", ""};

}  // namespace

bool Fails(const Verdict& verdict)
{
    return verdict.kind != VerdictKind::Passed && verdict.kind != VerdictKind::NotTried &&
           verdict.kind != VerdictKind::RefusedDowngrade;
}

bool IsWineHelper(const std::string& image)
{
    for (const char* helper : WineHelpers) {
        if (SameName(image, helper))
            return true;
    }
    return false;
}

bool IsCrashStatus(DWORD status)
{
    return (status & 0xF0000000u) == 0xC0000000u;
}

std::string WarningWords(const Findings& findings, DWORD index)
{
    Line line;
    StartLine(line, nullptr);
    AppendWarning(line, findings, index);
    return Utf8Of(line);
}

bool WarningFails(const Findings& findings, DWORD index)
{
    // Wine reads a settings file after a UTF-8 mark as UTF-8; the step fails
    // where Windows, which does not, would read other settings: the mark
    // hides the section, or the text beyond ASCII reads otherwise in the
    // ANSI code page. A mark before a first line of another kind, in a file
    // of ASCII alone, changes nothing on Windows.
    const Warning warning = findings.warnings[index];
    if (warning == Warning::SettingsUtf8Mark)
        return findings.seen.settingsMarkHidesSection || findings.seen.settingsBeyondAscii;
    for (const Warning information : InformationOnly) {
        if (warning == information)
            return false;
    }
    return true;
}

Verdict JudgeChecks(const Inspection& inspection)
{
    const std::vector<std::string> failing = Warnings(inspection.findings, true);
    if (failing.empty())
        return PassedVerdict;
    return Failed(VerdictKind::ChecksWarn, "the launcher's checks warn", Join(failing));
}

Verdict JudgeStep(const StepFacts& facts)
{
    const StartObservation& start = *facts.start;
    if (!start.started)
        return Failed(VerdictKind::StartFailed, "the start failed", Plain(start.failure));

    const SeenProcess* launcher = nullptr;
    std::vector<const SeenProcess*> setups, others, running;
    for (size_t i = 0; i < start.processes.size(); ++i) {
        const SeenProcess& p = start.processes[i];
        // One that was gone before it had a name cannot be told from Wine's
        // own (a crash handler that is turned off ends that way).
        if (IsWineHelper(p.image) || p.image == UnknownImage)
            continue;
        if (!p.ended)
            running.push_back(&p);
        if (IsLauncher(p) && launcher == nullptr)
            launcher = &p;
        else if (IsSetup(p))
            setups.push_back(&p);
        else if (i != 0)
            others.push_back(&p);
    }
    const std::vector<std::string> failing = facts.after == nullptr ? std::vector<std::string>()
                                                                    : Warnings(facts.after->findings, true);
    const std::string screen = start.screenshot.empty() ? "" : "; the screen then: " + Plain(start.screenshot);

    // How the start went.
    if (start.timedOut) {
        const std::string what = "the start did not end within " + Number(start.timeLimit) + " s";
        const std::string waited =
            " waited for input: still running after " + Number(start.timeLimit) + " s, and ended with all it started";
        for (const SeenProcess* p : running) {
            if (IsSetup(*p))
                return Failed(VerdictKind::TimedOut, what, "the installer " + Named(*p) + waited +
                                        " (a run with /h must install without asking)" + screen);
        }
        std::vector<std::string> parts = failing;
        parts.push_back((running.empty() ? std::string("a program") : Named(*running.front())) + waited + screen);
        return Failed(VerdictKind::TimedOut, what, Join(parts));
    }
    for (const SeenProcess& p : start.processes) {
        if (p.ended && IsCrashStatus(p.exitStatus) && !IsWineHelper(p.image) && p.image != UnknownImage)
            return Failed(VerdictKind::Crashed, Plain(p.image) + " crashed", Named(p) + " " + CrashText(p.exitStatus));
    }
    if (launcher == nullptr) {
        if (!start.throughStartCmd)
            return Failed(VerdictKind::LauncherMissing, std::string(LauncherNameText) + " did not start",
                          "no process of that name entered the job");
        std::string cause = "started from another folder, as an elevated start gives it (%SystemRoot%\\System32), "
                            "start.cmd does not find " + std::string(LauncherNameText) +
                            ": it must first change to its own folder with cd /d \"%~dp0\"";
        if (!start.starterOutput.empty())
            cause += "; cmd.exe said: " + Plain(start.starterOutput);
        return Failed(VerdictKind::LauncherMissing, "start.cmd started no " + std::string(LauncherNameText), cause);
    }
    std::vector<std::string> left;
    for (const SeenProcess* p : running)
        left.push_back(Named(*p));
    if (!left.empty())
        return Failed(VerdictKind::LeftRunning, "programs were still running when quorvin.exe ended",
                      Join(left, ", ") + " still ran, and " + (left.size() == 1 ? "was" : "were") +
                          " ended: quorvin.exe waits only for setup.exe itself, so whatever it starts must "
                          "end before it does");
    const Inspection& after = *facts.after;
    const Findings& findings = after.findings;

    if (facts.kind == StepKind::SecondStart || facts.kind == StepKind::NotElevated) {
        std::vector<const SeenProcess*> ran = setups;
        ran.insert(ran.end(), others.begin(), others.end());
        if (!ran.empty()) {
            std::vector<std::string> names;
            for (const SeenProcess* p : ran)
                names.push_back(Named(*p));
            std::vector<std::string> parts = failing;
            if (parts.empty())
                parts.push_back(Decision(facts));
            if (facts.kind == StepKind::NotElevated)
                parts.front() = "started not elevated, " + parts.front();
            return Failed(VerdictKind::ProgramRan, "a program ran: " + Join(names, ", "), Join(parts));
        }
        if (facts.kind == StepKind::SecondStart && facts.previous != nullptr) {
            const std::string change = KeyChange(*facts.previous, after);
            if (!change.empty())
                return Failed(VerdictKind::KeyChanged, "the installation key changed",
                              change + ": quorvin.exe only reads it, so something else that the start led to "
                                       "wrote it");
        }
        return PassedVerdict;
    }

    // The first start and the newer medium's.
    std::vector<std::string> parts = failing;
    if (setups.empty()) {
        if (parts.empty())
            parts.push_back(Decision(facts));
        if (parts.back().empty())
            parts.back() = "quorvin.exe found the machine current before the start";
        return Failed(VerdictKind::SetupDidNotRun, "setup.exe did not run", Join(parts));
    }
    const bool current = findings.marker.verdict == MarkerVerdict::Current;
    const bool restart = findings.restart.flag == RestartRequest;
    const bool userOnly = facts.setupElevated && HoldsMarkerValue(after, CurrentUser) &&
                          !HoldsMarkerValue(after, LocalMachine32);
    const bool noKey = findings.settings.RegKey[0] == '\0';
    // A newer medium that is in fact older: its installer, refusing the
    // downgrade, ends well and changes nothing, and the machine stays
    // current for the medium before it (as Quorvin.nsh refuses).
    if (facts.kind == StepKind::NewerMedium && !current && failing.empty() && facts.previous != nullptr &&
        facts.previous->findings.marker.verdict == MarkerVerdict::Current &&
        KeyChange(*facts.previous, after).empty()) {
        bool endedWell = true;
        for (const SeenProcess* p : setups)
            endedWell = endedWell && p->ended && p->exitStatus == 0;
        if (endedWell)
            return {VerdictKind::RefusedDowngrade,
                    "the installer refused a downgrade: " + Named(*setups.front()) +
                        " ended with exit status 0 and changed nothing, and the machine stays current for the "
                        "installed marker " + Quoted(Utf8FromAnsi(findings.marker.marker)),
                    ""};
    }
    VerdictKind kind;
    std::string what;
    if (!current) {
        kind = VerdictKind::NotCurrent;
        what = "afterwards quorvin.exe would still run setup.exe with the command tail " + Quoted(facts.tail);
    } else if (noKey) {
        kind = VerdictKind::NoRegKey;
        what = "RegKey names no key";
    } else if (userOnly) {
        kind = VerdictKind::MarkerForOneUser;
        what = "the marker is under HKEY_CURRENT_USER only";
    } else if (restart) {
        kind = VerdictKind::RestartLeft;
        what = "Restart still asks for a second run after the installation";
    } else if (!parts.empty()) {
        kind = VerdictKind::ChecksWarn;
        what = "the launcher's checks warn";
    } else {
        return PassedVerdict;
    }

    if (noKey)
        parts.push_back("RegKey is empty, so quorvin.exe looks for the marker in the hive's root key, where no "
                        "installer writes it");
    if (userOnly)
        parts.push_back("setup.exe " + facts.elevation +
                        ", but wrote the marker under HKEY_CURRENT_USER: that is the key of the user who "
                        "answered the elevation prompt, for the current user only; a per-machine installer "
                        "writes it under HKEY_LOCAL_MACHINE");
    if (!current) {
        // The likely causes that only the judge sees, with the decision they explain.
        const std::string hidden = HiddenMarkerCause(findings);
        const std::string restartCause = RestartCause(findings.restart);
        if (!hidden.empty() || !restartCause.empty()) {
            parts.push_back(Decision(facts));
            for (const std::string& cause : {hidden, restartCause}) {
                if (!cause.empty())
                    parts.push_back(cause);
            }
        }
        const std::string sibling = SiblingCause(after);
        if (!sibling.empty())
            parts.push_back(sibling);
        if (!facts.setupElevated && findings.marker.verdict == MarkerVerdict::NoMarker && !userOnly)
            parts.push_back("setup.exe " + facts.elevation +
                            ", so on Windows it cannot write under HKEY_LOCAL_MACHINE; a per-user installer "
                            "writes its marker under HKEY_CURRENT_USER");
        const std::string status = SetupStatusCause(setups);
        if (!status.empty())
            parts.push_back(status);
    }
    if (current && restart && failing.empty())
        parts.push_back("Restart is still " + Number(RestartRequest) +
                        " after the installation: the second run never cleared it, so every later start from "
                        "a newer medium runs setup.exe twice; the second run must delete Restart");
    if (parts.empty()) {
        parts = Warnings(findings, false);
        parts.push_back(Decision(facts));
    }
    return Failed(kind, what, Join(parts));
}
