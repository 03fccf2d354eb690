#include "verdict.h"

#include "files.h"
#include "medium.h"

#include <stdio.h>
#include <string.h>

const char UnknownImage[] = "?";

namespace {

// The programs that Wine starts by itself inside a start's job, and why none
// of them is the medium's doing.
const struct {
    const char* image;
    const char* reason;
} WineHelpers[] = {
    {"conhost.exe", "the host of a console program's window, which Windows starts as well"},
    {"winemenubuilder.exe", "Wine's copy of a new shortcut into the Linux desktop's menus"},
    {"start.exe", "Wine's cmd.exe carries out start with a program of its own, where Windows' does it itself"},
    {"explorer.exe", "Wine's desktop, the shell that runs on Windows before any medium"},
    {"services.exe", "Wine's services, which run on Windows before any medium"},
    {"rpcss.exe", "Wine's services, which run on Windows before any medium"},
    {"svchost.exe", "Wine's services, which run on Windows before any medium"},
    {"plugplay.exe", "Wine's services, which run on Windows before any medium"},
    {"winedevice.exe", "Wine's services, which run on Windows before any medium"},
    {"wineboot.exe", "Wine's update of its prefix"},
    {"winedbg.exe", "Wine's crash handler, where Windows reports a crash outside the program's job"},
};

// The report's warnings that do not fail a step, and why.
const struct {
    Warning warning;
    const char* reason;
} InformationOnly[] = {
    {Warning::CurrentUserHidden,
     "quorvin.exe reads the local machine's key, by which the step is judged; a copy under the current "
     "user changes no decision"},
    {Warning::RegKeyAtCapacity,
     "a RegKey that was cut names a key that no installer writes, and the step fails on the missing "
     "marker; one that fits is as it should be"},
    {Warning::RegValueAtCapacity,
     "a RegValue that was cut names a value that no installer writes, and the step fails on the missing "
     "marker; one that fits is as it should be"},
};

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

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameImage(const std::string& image, const char* name)
{
    size_t i = 0;
    for (; i < image.size() && name[i] != '\0'; ++i) {
        if (LowerAscii(image[i]) != LowerAscii(name[i]))
            return false;
    }
    return i == image.size() && name[i] == '\0';
}

// The installer's file name, without the ".\" the launcher starts it with.
const char* const SetupName = SetupFile + 2;

bool IsSetup(const SeenProcess& p)
{
    return SameImage(p.image, SetupName);
}

bool IsLauncher(const SeenProcess& p)
{
    return SameImage(p.image, LauncherNameText);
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

std::string Hex(DWORD value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

std::string Seconds(DWORD milliseconds)
{
    char text[32];
    snprintf(text, sizeof text, "%lu.%lu s", static_cast<unsigned long>(milliseconds / 1000),
             static_cast<unsigned long>(milliseconds % 1000 / 100));
    return text;
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// "setup.exe /h", as a process is named in the causes.
std::string Named(const SeenProcess& p)
{
    return p.tail.empty() ? p.image : p.image + " " + p.tail;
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

std::vector<std::string> Warnings(const Inspection& inspection, bool failing)
{
    std::vector<std::string> texts;
    for (DWORD i = 0; i < inspection.findings.warningCount; ++i) {
        if (WarningFails(inspection, i) == failing)
            texts.push_back(WarningText(inspection, i));
    }
    return texts;
}

// Why quorvin.exe, after the start, would not end at once with the tail: the
// rule of the launcher's at which it stopped.
std::string Decision(const StepFacts& facts)
{
    const Findings& findings = facts.after->findings;
    const std::string tail = Quoted(facts.tail);
    const std::string regValue = findings.settings.RegValue[0] == '\0'
                                     ? std::string("(the default value)")
                                     : Quoted(Utf8FromAnsi(findings.settings.RegValue));
    const std::string lead(1, MarkerLead);
    switch (findings.marker.verdict) {
    case MarkerVerdict::TailEmpty:
        return "the command tail is empty, so it names no marker";
    case MarkerVerdict::TailSingleByte:
        return "the command tail " + tail + " is a single character, so it names no marker";
    case MarkerVerdict::TailWithoutSlash:
        return "the command tail " + tail + " holds no \"/\", so it names no marker";
    case MarkerVerdict::TailNotSlash:
        return "the command tail " + tail + " does not begin with \"/\"";
    case MarkerVerdict::TailMarkerNotLead:
        return "the command tail's marker does not begin with \"" + lead +
               "\", and quorvin.exe only ever matches markers that do";
    case MarkerVerdict::NoMarker:
        if (HiveUsed(findings.marker.search) == KeyHive::None)
            return "the marker was never written: there is no installation key " +
                   Quoted(Utf8FromAnsi(findings.settings.RegKey)) + " under HKLM or HKCU";
        return "the marker was never written: the installation key holds no value " + regValue +
               " that is text of at most " + Number(MarkerCapacity - 1) + " characters";
    case MarkerVerdict::Differs:
        return "the installed marker " + Quoted(Utf8FromAnsi(findings.marker.marker)) +
               " is not the one that the command tail " + tail + " names";
    case MarkerVerdict::Current:
        break;
    }
    return "";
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

Verdict Failed(const std::string& what, const std::string& cause)
{
    return {false, what, cause};
}

}  // namespace

bool IsWineHelper(const std::string& image)
{
    for (const auto& helper : WineHelpers) {
        if (SameImage(image, helper.image))
            return true;
    }
    return false;
}

bool IsCrashStatus(DWORD status)
{
    return (status & 0xF0000000u) == 0xC0000000u;
}

std::string Utf8FromAnsi(const char* text)
{
    const int length = static_cast<int>(strlen(text));
    if (length == 0)
        return "";
    std::vector<WCHAR> wide(static_cast<size_t>(length));
    const int units = MultiByteToWideChar(CP_ACP, 0, text, length, wide.data(), length);
    if (units <= 0)
        return "";
    std::string utf8(static_cast<size_t>(units) * 3, '\0');
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, &utf8[0], static_cast<int>(utf8.size()),
                                          nullptr, nullptr);
    utf8.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
    return utf8;
}

std::string WarningText(const Inspection& inspection, DWORD index)
{
    // The line begins with its label column.
    const char* text = inspection.warningLines[index];
    while (*text != '\0' && *text != ' ')
        ++text;
    while (*text == ' ')
        ++text;
    return Utf8FromAnsi(text);
}

bool WarningFails(const Inspection& inspection, DWORD index)
{
    // Wine reads a settings file after a UTF-8 mark as UTF-8; the step fails
    // where Windows, which does not, would read other settings.
    if (inspection.findings.warnings[index] == Warning::SettingsUtf8Mark)
        return inspection.settingsMarkMisread;
    for (const auto& entry : InformationOnly) {
        if (entry.warning == inspection.findings.warnings[index])
            return false;
    }
    return true;
}

Verdict JudgeStep(const StepFacts& facts)
{
    const StartObservation& start = *facts.start;
    if (!start.started)
        return Failed("the start failed", start.failure);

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
                                                                    : Warnings(*facts.after, true);
    const std::string screen = start.screenshot.empty() ? "" : "; the screen then: " + start.screenshot;

    // How the start went.
    if (start.timedOut) {
        const std::string what = "the start did not end within " + Number(start.timeLimit) + " s";
        const std::string waited =
            " waited for input: still running after " + Number(start.timeLimit) + " s, and ended with all it started";
        for (const SeenProcess* p : running) {
            if (IsSetup(*p))
                return Failed(what, "the installer " + Named(*p) + waited +
                                        " (a run with /h must install without asking)" + screen);
        }
        std::vector<std::string> parts = failing;
        parts.push_back((running.empty() ? std::string("a program") : Named(*running.front())) + waited + screen);
        return Failed(what, Join(parts));
    }
    for (const SeenProcess& p : start.processes) {
        if (p.ended && IsCrashStatus(p.exitStatus) && !IsWineHelper(p.image) && p.image != UnknownImage)
            return Failed(p.image + " crashed", Named(p) + " " + CrashText(p.exitStatus));
    }
    if (launcher == nullptr) {
        if (!start.throughStartCmd)
            return Failed(std::string(LauncherNameText) + " did not start", "no process of that name entered the job");
        std::string cause = "started from another folder, as an elevated start gives it (%SystemRoot%\\System32), "
                            "start.cmd does not find " + std::string(LauncherNameText) +
                            ": it must first change to its own folder with cd /d \"%~dp0\"";
        if (!start.starterOutput.empty())
            cause += "; cmd.exe said: " + start.starterOutput;
        return Failed("start.cmd started no " + std::string(LauncherNameText), cause);
    }
    std::vector<std::string> left;
    for (const SeenProcess* p : running)
        left.push_back(Named(*p));
    if (!left.empty())
        return Failed("programs were still running when quorvin.exe ended",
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
            return Failed("a program ran: " + Join(names, ", "), Join(parts));
        }
        if (facts.kind == StepKind::SecondStart && facts.previous != nullptr) {
            const std::string change = KeyChange(*facts.previous, after);
            if (!change.empty())
                return Failed("the installation key changed",
                              change + ": quorvin.exe only reads it, so something else that the start led to "
                                       "wrote it");
        }
        return {true, "", ""};
    }

    // The first start and the newer medium's.
    std::vector<std::string> parts = failing;
    if (setups.empty()) {
        if (parts.empty())
            parts.push_back(Decision(facts));
        if (parts.back().empty())
            parts.back() = "quorvin.exe found the machine current before the start";
        return Failed("setup.exe did not run", Join(parts));
    }
    const bool current = findings.marker.verdict == MarkerVerdict::Current;
    const bool restart = findings.restart.flag == RestartRequest;
    const bool userOnly = facts.setupElevated && HoldsMarkerValue(after, CurrentUser) &&
                          !HoldsMarkerValue(after, LocalMachine32);
    const bool noKey = findings.settings.RegKey[0] == '\0';
    std::string what;
    if (!current)
        what = "afterwards quorvin.exe would still run setup.exe with the command tail " + Quoted(facts.tail);
    else if (noKey)
        what = "RegKey names no key";
    else if (userOnly)
        what = "the marker is under HKEY_CURRENT_USER only";
    else if (restart)
        what = "Restart still asks for a second run after the installation";
    else if (!parts.empty())
        what = "the launcher's checks warn";
    else
        return {true, "", ""};

    if (noKey)
        parts.push_back("RegKey is empty, so quorvin.exe looks for the marker in the hive's root key, where no "
                        "installer writes it");
    if (userOnly)
        parts.push_back("setup.exe " + facts.elevation +
                        ", but wrote the marker under HKEY_CURRENT_USER: that is the key of the user who "
                        "answered the elevation prompt, for the current user only; a per-machine installer "
                        "writes it under HKEY_LOCAL_MACHINE");
    if (!current) {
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
        parts = Warnings(after, false);
        parts.push_back(Decision(facts));
    }
    return Failed(what, Join(parts));
}
