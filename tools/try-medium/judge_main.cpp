// try-judge.exe: tries a medium under Wine as Windows would start it, and
// judges each start by the launcher's own checks. It runs inside the machine
// that try-medium.sh lays: drive D: holds the medium's copy, E: the newer
// medium's, W: the run's output folder.
//
//   try-judge.exe [--status FILE] [--tail /MARKER] [--newer MEDIUM2] [--timeout SECONDS]
//                 [--quiet] [--junit FILE] [--screenshots FOLDER HOSTDIR] MEDIUM
//
// --tail gives the command tail in place of the medium's own (autorun.inf's
// open= line, else start.cmd's quorvin.exe line); --newer adds the start of a
// newer medium; --timeout is the longest a start may take (120 s); --quiet
// prints only the summary; --junit writes the steps as a JUnit XML report;
// --screenshots saves the screen of a start that timed out in FOLDER, and
// names it as HOSTDIR/NAME.png, where the caller puts FOLDER's files;
// --status writes the exit status to FILE as the judge's last act (see below).
//
// Output: UTF-8 on standard output, each step as it goes, then the summary:
//   step           result
//   first start    passed | FAILED: <what>; likely cause: <cause> | not tried
// Exit status: 0 when every step passed, 1 when one failed, 2 when the medium
// cannot be tried or the call is wrong, with the cause on standard error.
// Wine passes on only the low byte of a program's exit status, so that a
// crash of the judge could read as a verdict; the status FILE, "0", "1" or
// "2" and a line end, is the caller's sign that the judge finished, and a
// FILE given before a wrong option is still written.
//
//   try-judge.exe --inspect FILE COMMANDLINE
// is the judge's own second start, in the medium's folder with the token the
// launcher had: it writes the installation key checks' record for the tail
// that COMMANDLINE gives quorvin.exe to FILE.
#include "files.h"
#include "inspect.h"
#include "junit.h"
#include "medium.h"
#include "settings.h"
#include "start_in_job.h"
#include "starts.h"
#include "verdict.h"

#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// The run's output folder, which the caller lays; where it is missing (a
// judge started by hand) the temporary folder stands in.
const wchar_t OutputDrive[] = L"W:\\";

constexpr DWORD DefaultTimeLimit = 120;

// The medium's files that the judge reads besides the launcher's own.
const wchar_t AutorunFile[] = L"autorun.inf";
const wchar_t StartCmdFile[] = L"start.cmd";

// The label column of the steps' lines and of the summary, a blank included.
constexpr size_t LabelWidth = 15;

// A failure that is no verdict on the medium: the call is wrong, the medium
// cannot be tried, or the judge's own work failed. Exit status 2.
struct CannotTry {
    std::string cause;
};

[[noreturn]] void Refuse(const std::string& cause)
{
    throw CannotTry{cause};
}

struct Options {
    std::wstring statusFile;
    bool hasTail = false;
    std::wstring tail;
    std::wstring medium;
    std::wstring newer;
    DWORD timeLimit = DefaultTimeLimit;
    bool quiet = false;
    std::wstring junit;
    std::wstring screenshots;
    std::string screenshotsShown;  // HOSTDIR
};

// Fills options from the arguments; what it read before a wrong one stays.
void ParseOptions(int count, wchar_t** arguments, Options& options)
{
    auto value = [&](int& i) -> std::wstring {
        if (i + 1 >= count)
            Refuse(Utf8(arguments[i]) + " needs a value");
        return arguments[++i];
    };
    for (int i = 1; i < count; ++i) {
        const std::wstring a = arguments[i];
        if (a == L"--status") {
            options.statusFile = value(i);
        } else if (a == L"--tail") {
            options.hasTail = true;
            options.tail = value(i);
        } else if (a == L"--newer") {
            options.newer = value(i);
        } else if (a == L"--timeout") {
            const std::wstring seconds = value(i);
            wchar_t* end = nullptr;
            const unsigned long limit = wcstoul(seconds.c_str(), &end, 10);
            if (seconds.empty() || *end != L'\0' || limit == 0 || limit > 86400)
                Refuse("--timeout takes a number of seconds from 1 to 86400, not " + Utf8(seconds));
            options.timeLimit = static_cast<DWORD>(limit);
        } else if (a == L"--quiet") {
            options.quiet = true;
        } else if (a == L"--junit") {
            options.junit = value(i);
        } else if (a == L"--screenshots") {
            options.screenshots = value(i);
            options.screenshotsShown = Utf8(value(i));
        } else if (a.size() > 1 && a[0] == L'-') {
            Refuse("unknown option " + Utf8(a));
        } else if (options.medium.empty()) {
            options.medium = a;
        } else {
            Refuse("one medium only");
        }
    }
    if (options.medium.empty())
        Refuse("no medium to try");
}

// --- The medium -------------------------------------------------------------

std::wstring InFolder(const std::wstring& folder, const wchar_t* name)
{
    return folder.empty() || folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

bool IsFile(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// What the image's headers say.
struct ImageKind {
    bool isPe;
    bool is32Bit;  // PE32, not PE32+
};

ImageKind KindOf(const std::wstring& path)
{
    // The PE header lies at the offset that the DOS header's e_lfanew gives,
    // within the first few KB of every image a linker writes.
    std::string bytes;
    ImageKind kind = {false, false};
    if (!ReadFileStart(path, 65536, bytes) || bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z')
        return kind;
    const DWORD offset = static_cast<BYTE>(bytes[0x3C]) | static_cast<BYTE>(bytes[0x3D]) << 8 |
                         static_cast<BYTE>(bytes[0x3E]) << 16 | static_cast<DWORD>(static_cast<BYTE>(bytes[0x3F])) << 24;
    // Signature, file header (20 bytes), then the optional header's magic.
    if (offset > bytes.size() - 26 || bytes.compare(offset, 4, std::string("PE\0\0", 4)) != 0)
        return kind;
    kind.isPe = true;
    const unsigned magic = static_cast<BYTE>(bytes[offset + 24]) | static_cast<BYTE>(bytes[offset + 25]) << 8;
    kind.is32Bit = magic == 0x10B;
    return kind;
}

struct Manifest {
    bool present;
    std::string text;
};

// The program's manifest (RT_MANIFEST 1, the one CreateProcess reads),
// loaded as data so that nothing of the program runs.
Manifest ManifestOf(const std::wstring& path)
{
    Manifest manifest = {false, ""};
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr)
        return manifest;
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    HGLOBAL loaded = resource == nullptr ? nullptr : LoadResource(module, resource);
    const void* data = loaded == nullptr ? nullptr : LockResource(loaded);
    if (data != nullptr) {
        manifest.present = true;
        manifest.text.assign(static_cast<const char*>(data), SizeofResource(module, resource));
    }
    FreeLibrary(module);
    return manifest;
}

// A medium as Windows starts it.
struct Medium {
    std::wstring folder;
    const char* role;               // "the medium", "the newer medium"
    std::wstring launcherLine;      // the launcher's command line
    std::wstring tail;
    std::string source;             // where the tail came from, as the output says it
    bool throughStartCmd = false;   // its starts go through start.cmd
    Elevation setup;                // how Windows starts its setup.exe
    std::string failure;            // why it fails before any start, with both lines; empty: it does not
};

// The launcher's files, without the ".\" it names them with.
std::wstring FileName(const char* launcherPath)
{
    return WideFromCodePage(CP_ACP, launcherPath + 2, strlen(launcherPath + 2));
}

void CheckImage(const Medium& medium, const wchar_t* name)
{
    if (!KindOf(InFolder(medium.folder, name)).isPe)
        Refuse(Utf8(name) + " on " + medium.role + " is not a Windows program (no MZ and PE header): Windows "
                            "would not start it");
}

// The medium in folder, as Windows starts it; tail, when not null, is the
// command tail to start it with in place of its own.
Medium ReadMedium(const std::wstring& folder, const char* role, const std::wstring* tail)
{
    Medium medium;
    medium.folder = folder;
    medium.role = role;
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        Refuse(Utf8(folder) + " (" + role + ") is not a folder");
    for (const std::wstring& name : {std::wstring(LauncherName), FileName(SettingsFile)}) {
        if (!IsFile(InFolder(folder, name.c_str())))
            Refuse(std::string(role) + " holds no " + Utf8(name));
    }
    CheckImage(medium, LauncherName);

    const std::wstring setupName = FileName(SetupFile);
    const std::wstring setup = InFolder(folder, setupName.c_str());
    if (IsFile(setup)) {
        CheckImage(medium, setupName.c_str());
        const Manifest manifest = ManifestOf(setup);
        std::string unknown;
        const ExecutionLevel level =
            manifest.present ? RequestedExecutionLevel(manifest.text.data(), manifest.text.size(), unknown)
                             : ExecutionLevel::None;
        if (level == ExecutionLevel::Unknown)
            Refuse("setup.exe on " + std::string(role) + " asks in its manifest for the execution level \"" + unknown +
                   "\", which is none of asInvoker, highestAvailable and requireAdministrator: Windows does not "
                   "start a program whose manifest it cannot read");
        medium.setup = WindowsElevation(manifest.present, level, KindOf(setup).is32Bit);
    } else {
        // The first start then fails on the report's own warning.
        medium.setup = {false, "is not on the medium"};
    }

    if (tail != nullptr) {
        medium.tail = *tail;
        medium.launcherLine = std::wstring(LauncherName) + L" " + *tail;
        medium.source = "--tail";
    } else {
        // autorun.inf, as the shell reads it: the profile calls, in the ANSI
        // code page or as UTF-16 after its mark.
        const std::wstring autorun = InFolder(folder, AutorunFile);
        std::wstring openLine;
        bool hidden = false;
        if (IsFile(autorun)) {
            std::string bytes;
            ReadFileStart(autorun, 4096, bytes);
            hidden = Utf8MarkHidesSection(bytes.data(), bytes.size(), "autorun");
            std::vector<wchar_t> value(CommandLineCapacity * 2);
            const DWORD length = GetPrivateProfileStringW(L"autorun", L"open", L"", value.data(),
                                                          static_cast<DWORD>(value.size()), autorun.c_str());
            openLine.assign(value.data(), length);
        }
        BatchStart startLine;
        const std::wstring startCmd = InFolder(folder, StartCmdFile);
        bool hasStartLine = false;
        if (IsFile(startCmd)) {
            std::string bytes;
            ReadFileStart(startCmd, 1 << 20, bytes);
            // cmd reads a batch file in the OEM code page.
            hasStartLine = FindStartLine(WideFromCodePage(CP_OEMCP, bytes.data(), bytes.size()), startLine);
            if (!hasStartLine && openLine.empty())
                Refuse("start.cmd on " + std::string(role) + " has no line that starts " + LauncherNameText);
        }
        if (hidden)
            medium.failure = "autorun.inf begins with a UTF-8 byte-order mark on the line of [autorun]|Windows "
                             "reads the mark as part of that line, so it finds no [autorun] section and nothing "
                             "starts from the medium; save autorun.inf as ANSI, or as UTF-16 with its mark";
        if (!openLine.empty()) {
            const CommandLineParts parts = SplitCommandLine(openLine);
            if (openLine.size() >= CommandLineCapacity)
                Refuse("autorun.inf's open= line on " + std::string(role) + " is " + std::to_string(openLine.size()) +
                       " characters long, more than the " + std::to_string(CommandLineCapacity - 1) +
                       " of a command line that Windows starts a program with");
            if (!IsLauncherName(parts.program))
                Refuse("autorun.inf on " + std::string(role) + " starts " + Utf8(parts.program) + ", not " +
                       LauncherNameText + ": open=" + Utf8(openLine));
            medium.launcherLine = openLine;
            medium.tail = parts.tail;
            medium.source = "autorun.inf: open=" + Utf8(openLine);
            if (hasStartLine && startLine.tail != parts.tail && medium.failure.empty())
                medium.failure = "autorun.inf and start.cmd give quorvin.exe different command tails|autorun.inf "
                                 "and start.cmd disagree: autorun.inf has open=" + Utf8(openLine) +
                                 ", start.cmd has " + Utf8(startLine.line) + "; the medium must carry one marker";
        } else if (hasStartLine) {
            medium.tail = startLine.tail;
            medium.launcherLine = std::wstring(LauncherName) + L" " + startLine.tail;
            medium.throughStartCmd = true;
            medium.source = "start.cmd: " + Utf8(startLine.line);
        } else if (medium.failure.empty()) {
            Refuse(std::string(role) + " has no autorun.inf with an open= line in [autorun] and no start.cmd, so "
                                       "nothing gives quorvin.exe its command tail; give --tail /MARKER");
        }
    }
    if (medium.launcherLine.size() >= CommandLineCapacity)
        Refuse("the command line for quorvin.exe on " + std::string(role) + " is " +
               std::to_string(medium.launcherLine.size()) + " characters long, more than the " +
               std::to_string(CommandLineCapacity - 1) + " that Windows starts a program with");
    return medium;
}

// --- Output ------------------------------------------------------------------

void WriteOut(HANDLE handle, const std::string& text)
{
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = WideFromUtf8(text);
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
}

std::string Padded(const std::string& text, size_t width)
{
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string Labelled(const char* label, const std::string& text)
{
    return Padded(label, LabelWidth) + text;
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// A value's data as a line shows them: text quoted, with control bytes as
// \xNN; numbers in decimal; anything else as hexadecimal bytes.
std::string DataText(const KeptValue& value)
{
    static const char digits[] = "0123456789abcdef";
    const DWORD kept = value.size < ValueDataKept ? value.size : ValueDataKept;
    std::string text;
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
        std::string bytes;
        for (DWORD i = 0; i < kept && value.data[i] != 0; ++i)
            bytes += static_cast<char>(value.data[i]);
        std::string shown;
        for (char c : Utf8FromAnsi(bytes.c_str())) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F || c == '"') {
                shown += "\\x";
                shown += digits[u >> 4];
                shown += digits[u & 15];
            } else {
                shown += c;
            }
        }
        text = Quoted(shown);
    } else if (value.type == REG_DWORD && value.size == 4) {
        text = std::to_string(value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                              static_cast<DWORD>(value.data[3]) << 24);
    } else {
        for (DWORD i = 0; i < kept; ++i) {
            text += i == 0 ? "" : " ";
            text += digits[value.data[i] >> 4];
            text += digits[value.data[i] & 15];
        }
    }
    if (value.size > ValueDataKept)
        text += " ... (" + std::to_string(value.size) + " bytes)";
    return text;
}

std::string TypeName(DWORD type)
{
    static const char* const names[] = {"REG_NONE", "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD",
                                        "REG_DWORD_BIG_ENDIAN", "REG_LINK", "REG_MULTI_SZ"};
    if (type == 11)
        return "REG_QWORD";
    return type < sizeof names / sizeof names[0] ? names[type] : "type " + std::to_string(type);
}

std::string ProcessLine(const SeenProcess& p)
{
    std::string text = p.image == UnknownImage ? "a process gone before it could be named"
                     : p.tail.empty()          ? p.image
                                               : p.image + " " + p.tail;
    text += ": ";
    if (IsWineHelper(p.image))
        text += "Wine's own, ";
    if (p.image == UnknownImage && !p.ended) {
        text += "not judged";
    } else if (!p.ended) {
        text += "still running, ended by the judge";
    } else {
        char seconds[32];
        snprintf(seconds, sizeof seconds, " after %lu.%lu s", static_cast<unsigned long>(p.milliseconds / 1000),
                 static_cast<unsigned long>(p.milliseconds % 1000 / 100));
        char status[16];
        snprintf(status, sizeof status, "0x%08lX", static_cast<unsigned long>(p.exitStatus));
        text += IsCrashStatus(p.exitStatus) ? std::string("crashed with exception ") + status
                                            : "exit status " + std::to_string(p.exitStatus);
        text += seconds;
    }
    return text;
}

// --- Steps -------------------------------------------------------------------

struct StepResult {
    enum { NotTried, Passed, Failed } state = NotTried;
    std::string what;
    std::string cause;
    std::vector<std::string> lines;  // what the step printed
};

// What the run has learnt so far.
struct Run {
    Options options;
    Medium media[2];
    bool hasNewer = false;
    std::wstring workFolder;
    bool softwareLocked = false;
    Inspection inspections[2];  // the first start's checks, and the latest
    bool hasFirst = false;
    std::vector<std::string>* lines = nullptr;

    void Say(const std::string& line)
    {
        lines->push_back(line);
        if (!options.quiet)
            WriteOut(GetStdHandle(STD_OUTPUT_HANDLE), line + "\n");
    }
};

struct StepArguments {
    StepKind kind;
    int medium;  // 0: the medium, 1: the newer one
};

void SayKeys(Run& run, const Inspection& inspection)
{
    for (DWORD p = 0; p < PlaceCount; ++p) {
        const PlaceInfo& place = InfoOf(static_cast<Place>(p));
        const KeyValues& values = inspection.keys[p];
        std::string key = std::string(place.name) + "\\" + Utf8FromAnsi(inspection.findings.settings.RegKey) +
                          place.viewName;
        if (values.openResult != ERROR_SUCCESS) {
            run.Say(Labelled("key", key + ": none"));
            continue;
        }
        run.Say(Labelled("key", key + (values.count == 0 ? ": no values" : "")));
        for (DWORD i = 0; i < values.count; ++i) {
            const KeptValue& v = values.values[i];
            const std::string name = v.name[0] == '\0' ? "(default)" : Utf8FromAnsi(v.name) + (v.nameCut ? "..." : "");
            run.Say(Labelled("  value", name + " " + TypeName(v.type) + " " + DataText(v)));
        }
        if (values.more)
            run.Say(Labelled("  value", "... and more"));
    }
}

void LockSoftware(Run& run)
{
    if (run.softwareLocked)
        return;
    // A 64-bit machine's 32-bit view of Software is its Wow6432Node, which a
    // 32-bit program opens as Software.
    for (REGSAM view : {static_cast<REGSAM>(0), static_cast<REGSAM>(KEY_WOW64_64KEY)}) {
        Failure failure = {};
        if (!SetKeyAccessList(HKEY_LOCAL_MACHINE, view, L"Software", SoftwareAccessList, failure))
            Refuse(std::string("giving HKLM\\Software Windows' access list failed: ") + FailureText(failure));
    }
    run.softwareLocked = true;
    run.Say(Labelled("access list", "HKLM\\Software (both views): as on Windows, Users may read, not write"));
}

// A key that only SYSTEM and Administrators may open.
const wchar_t AdministratorsOnly[] = L"D:P(A;;KA;;;SY)(A;;KA;;;BA)";

// An installation key that the judge made for the length of a start.
struct StandIn {
    REGSAM view;
    std::wstring key;
};

// Before a start that is not elevated: the installation key, in both views
// where it is missing, as a key that only SYSTEM and Administrators may open
// (see WineDifference::SoftwareAccess). RegKey is the medium's, as the
// launcher loads it.
std::vector<StandIn> StandInKeys(Run& run, const Medium& medium)
{
    std::vector<StandIn> made;
    WCHAR previous[MAX_PATH * 4];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, previous);
    SetCurrentDirectoryW(medium.folder.c_str());
    LoadSettings();
    SetCurrentDirectoryW(std::wstring(previous, length).c_str());
    const std::wstring key = WideFromCodePage(CP_ACP, LauncherSettings.RegKey, strlen(LauncherSettings.RegKey));
    if (key.empty())
        return made;
    for (REGSAM view : {static_cast<REGSAM>(0), static_cast<REGSAM>(KEY_WOW64_64KEY)}) {
        HKEY existing = nullptr;
        const LONG found = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE | view, &existing);
        if (found == ERROR_SUCCESS)
            RegCloseKey(existing);
        if (found != ERROR_FILE_NOT_FOUND)
            continue;
        Failure failure = {};
        if (!SetKeyAccessList(HKEY_LOCAL_MACHINE, view, key.c_str(), AdministratorsOnly, failure))
            Refuse("making HKLM\\" + Utf8(key) + " a key for SYSTEM and Administrators only failed: " +
                   FailureText(failure));
        made.push_back({view, key});
    }
    if (!made.empty())
        run.Say(Labelled("access list", "HKLM\\" + Utf8(key) + " made for SYSTEM and Administrators only, until the "
                                        "start has ended, as Wine lets no access list refuse its creation"));
    return made;
}

// The stand-in keys go again, unless something got to write to them.
void RemoveStandIns(const std::vector<StandIn>& made)
{
    for (const StandIn& s : made) {
        HKEY key = nullptr;
        DWORD subkeys = 1, values = 1;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, s.key.c_str(), 0, KEY_QUERY_VALUE | s.view, &key) != ERROR_SUCCESS)
            continue;
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr);
        RegCloseKey(key);
        if (subkeys == 0 && values == 0)
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, s.key.c_str(), s.view, 0);
    }
}

std::string StepFileName(const char* step, const wchar_t* extension)
{
    std::string name = step;
    for (char& c : name) {
        if (c == ' ')
            c = '-';
    }
    return name + Utf8(extension);
}

Verdict JudgeMedia(Run& run, const StepArguments&)
{
    for (int i = 0; i < (run.hasNewer ? 2 : 1); ++i) {
        const std::string& failure = run.media[i].failure;
        if (!failure.empty()) {
            const size_t bar = failure.find('|');
            return {false, failure.substr(0, bar), failure.substr(bar + 1)};
        }
    }
    return {true, "", ""};
}

Verdict TryStart(Run& run, const StepArguments& arguments, const char* stepName)
{
    const Medium& medium = run.media[arguments.medium];
    const bool filtered = arguments.kind == StepKind::NotElevated || !medium.setup.elevated;
    const bool installs = arguments.kind == StepKind::FirstStart || arguments.kind == StepKind::NewerMedium;
    std::vector<StandIn> standIns;
    if (filtered && installs) {
        LockSoftware(run);
        standIns = StandInKeys(run, medium);
    }
    if (arguments.kind == StepKind::NotElevated) {
        const Findings& latest = run.inspections[1].findings;
        if (HiveUsed(latest.marker.search) == KeyHive::LocalMachine) {
            const std::wstring key = WideFromCodePage(CP_ACP, latest.settings.RegKey, strlen(latest.settings.RegKey));
            Failure failure = {};
            if (!SetKeyAccessList(HKEY_LOCAL_MACHINE, 0, key.c_str(), PerMachineAccessList, failure))
                Refuse("giving HKLM\\" + Utf8(key) + " the access list of a per-machine installation failed: " +
                       FailureText(failure));
            run.Say(Labelled("access list", "HKLM\\" + Utf8(key) +
                                                ": as an elevated installer's key has it, Users may read, not write"));
        }
    }

    StartPlan plan;
    plan.filtered = filtered;
    plan.timeLimit = run.options.timeLimit;
    plan.throughStartCmd = medium.throughStartCmd;
    if (medium.throughStartCmd) {
        // As Explorer starts a batch file, from the folder an elevated start gives it.
        WCHAR system[MAX_PATH];
        const UINT length = GetSystemDirectoryW(system, MAX_PATH);
        plan.dir.assign(system, length);
        plan.exe = InFolder(plan.dir, L"cmd.exe");
        plan.commandLine = L"cmd.exe /c \"" + InFolder(medium.folder, StartCmdFile) + L"\"";
        plan.output = run.workFolder + WideFromUtf8(StepFileName(stepName, L".cmd.txt"));
    } else {
        plan.dir = medium.folder;
        plan.exe = InFolder(medium.folder, LauncherName);
        plan.commandLine = medium.launcherLine;
    }
    if (!run.options.screenshots.empty()) {
        CreateDirectoryW(run.options.screenshots.c_str(), nullptr);
        const std::string name = StepFileName(stepName, L".png");
        plan.screenshotFile = InFolder(run.options.screenshots, WideFromUtf8(name).c_str());
        plan.screenshotShown = run.options.screenshotsShown + "/" + name;
    }
    run.Say(Labelled("start", Utf8(plan.commandLine)));
    run.Say(Labelled("  in", Utf8(plan.dir) + (filtered ? ", not elevated" : ", elevated")));

    StartObservation seen;
    RunStart(plan, seen);
    RemoveStandIns(standIns);
    for (const SeenProcess& p : seen.processes)
        run.Say(Labelled("process", ProcessLine(p)));
    if (!seen.starterOutput.empty())
        run.Say(Labelled("cmd.exe said", seen.starterOutput));
    if (!seen.screenshot.empty())
        run.Say(Labelled("screenshot", seen.screenshot));

    Inspection& after = run.inspections[1];
    const bool inspected = seen.started;
    if (inspected) {
        std::string error;
        const std::wstring file = run.workFolder + WideFromUtf8(StepFileName(stepName, L".checks"));
        if (!RunInspection(medium.folder, std::wstring(LauncherName) + L" " + medium.tail, filtered, file, after,
                           error))
            Refuse("asking the installation key checks after the " + std::string(stepName) + " failed: " + error);
        SayKeys(run, after);
        // The warnings that fail no step are shown all the same.
        for (DWORD i = 0; i < after.findings.warningCount; ++i) {
            if (!WarningFails(after, i))
                run.Say(Labelled("note", WarningText(after, i)));
        }
    }
    StepFacts facts;
    facts.kind = arguments.kind;
    facts.tail = Utf8(medium.tail);
    facts.setupElevated = medium.setup.elevated;
    facts.elevation = medium.setup.reason;
    facts.start = &seen;
    facts.after = inspected ? &after : nullptr;
    facts.previous = arguments.kind == StepKind::SecondStart && run.hasFirst ? &run.inspections[0] : nullptr;
    const Verdict verdict = JudgeStep(facts);
    if (arguments.kind == StepKind::FirstStart && inspected) {
        run.inspections[0] = after;
        run.hasFirst = true;
    }
    return verdict;
}

// The steps, in order: their names, what each does, and with what.
struct Step {
    const char* name;
    Verdict (*judge)(Run& run, const StepArguments& arguments, const char* name);
    StepArguments arguments;
    bool newerOnly;       // a step of --newer alone
    bool shownWhenPassed;  // its row is in the summary when it passed
};
const Step Steps[] = {
    {"medium", [](Run& run, const StepArguments& a, const char*) { return JudgeMedia(run, a); },
     {StepKind::FirstStart, 0}, false, false},
    {"first start", TryStart, {StepKind::FirstStart, 0}, false, true},
    {"second start", TryStart, {StepKind::SecondStart, 0}, false, true},
    {"not elevated", TryStart, {StepKind::NotElevated, 0}, false, true},
    {"newer medium", TryStart, {StepKind::NewerMedium, 1}, true, true},
};
constexpr size_t StepCount = sizeof Steps / sizeof Steps[0];

bool IsShown(const Step& step, const StepResult& result)
{
    return step.shownWhenPassed || result.state == StepResult::Failed;
}

std::string ResultText(const StepResult& result)
{
    switch (result.state) {
    case StepResult::Passed:
        return "passed";
    case StepResult::Failed:
        return "FAILED: " + result.what + "; likely cause: " + result.cause;
    case StepResult::NotTried:
        break;
    }
    return "not tried";
}

void WriteJunit(const std::wstring& file, const StepResult (&results)[StepCount], const Run& run)
{
    std::vector<JunitCase> cases;
    for (size_t i = 0; i < StepCount; ++i) {
        const Step& step = Steps[i];
        const StepResult& result = results[i];
        if ((step.newerOnly && !run.hasNewer) || !IsShown(step, result))
            continue;
        JunitCase c = {JunitCase::Passed, step.name, "", "", ""};
        if (result.state == StepResult::Failed) {
            c.result = JunitCase::Failed;
            c.message = result.what;
            c.detail = "likely cause: " + result.cause;
        } else if (result.state == StepResult::NotTried) {
            c.result = JunitCase::Skipped;
            c.message = "not tried";
        }
        for (const std::string& line : result.lines)
            c.output += line + "\n";
        cases.push_back(c);
    }
    const std::string xml = JunitReport("try-medium", cases);
    if (!WriteWholeFile(file, xml.data(), static_cast<DWORD>(xml.size())))
        Refuse("writing the JUnit report " + Utf8(file) + " failed: " + SystemMessage(GetLastError()));
}

std::wstring WorkFolder()
{
    if (GetFileAttributesW(OutputDrive) != INVALID_FILE_ATTRIBUTES)
        return OutputDrive;
    WCHAR temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    return std::wstring(temp, length);
}

// Writes the exit status to file, as its digit and a line end; false after a
// failure, which GetLastError tells.
bool WriteStatus(const std::wstring& file, int status)
{
    const char text[] = {static_cast<char>('0' + status), '\n'};
    return WriteWholeFile(file, text, sizeof text);
}

int Judge(const Options& options)
{
    static Run run;
    run.options = options;
    run.media[0] = ReadMedium(options.medium, "the medium", options.hasTail ? &options.tail : nullptr);
    if (!options.newer.empty()) {
        run.media[1] = ReadMedium(options.newer, "the newer medium", nullptr);
        run.hasNewer = true;
    }
    run.workFolder = WorkFolder();
    // Wine's desktop comes up now, outside every start's job, where it would
    // count as a process that the start led to.
    GetDesktopWindow();

    std::vector<std::string> heading;
    run.lines = &heading;
    run.Say("Trying " + Utf8(options.medium) + " with the command tail " + Quoted(Utf8(run.media[0].tail)));
    for (int i = 0; i < (run.hasNewer ? 2 : 1); ++i) {
        const Medium& m = run.media[i];
        run.Say(Labelled(i == 0 ? "from" : "newer from", m.source));
        run.Say(Labelled("setup.exe", m.setup.reason));
    }
    const WineDifferenceNote& elevation = NoteOf(WineDifference::Elevation);
    run.Say(Labelled("as on Windows", std::string(elevation.what) + ": the judge " + elevation.judge));
    run.Say("");

    static StepResult results[StepCount];
    bool failed = false;
    for (size_t i = 0; i < StepCount; ++i) {
        const Step& step = Steps[i];
        if (step.newerOnly && !run.hasNewer)
            continue;
        StepResult& result = results[i];
        if (failed)
            continue;
        run.lines = &result.lines;
        if (step.shownWhenPassed)
            run.Say("== " + std::string(step.name));
        const Verdict verdict = step.judge(run, step.arguments, step.name);
        result.state = verdict.passed ? StepResult::Passed : StepResult::Failed;
        result.what = verdict.what;
        result.cause = verdict.cause;
        if (step.shownWhenPassed || !verdict.passed) {
            if (!step.shownWhenPassed)
                run.Say("== " + std::string(step.name));
            run.Say(Labelled("result", ResultText(result)));
            run.Say("");
        }
        failed = !verdict.passed;
    }

    std::string summary = Padded("step", LabelWidth) + "result\n";
    for (size_t i = 0; i < StepCount; ++i) {
        const Step& step = Steps[i];
        if ((step.newerOnly && !run.hasNewer) || !IsShown(step, results[i]))
            continue;
        summary += Padded(step.name, LabelWidth) + ResultText(results[i]) + "\n";
    }
    WriteOut(GetStdHandle(STD_OUTPUT_HANDLE), summary);
    if (!options.junit.empty())
        WriteJunit(options.junit, results, run);
    return failed ? 1 : 0;
}

}  // namespace

int main()
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments != nullptr && count >= 3 && std::wstring(arguments[1]) == L"--inspect")
        return InspectForParent(arguments[2]);
    Options options;
    int status = 2;
    try {
        ParseOptions(count, arguments, options);
        status = Judge(options);
    } catch (const CannotTry& refused) {
        WriteOut(GetStdHandle(STD_ERROR_HANDLE), "try-medium.sh: " + refused.cause + "\n");
    }
    if (!options.statusFile.empty() && !WriteStatus(options.statusFile, status)) {
        WriteOut(GetStdHandle(STD_ERROR_HANDLE), "try-medium.sh: the judge could not write its status to " +
                                                     Utf8(options.statusFile) + ": " + SystemMessage(GetLastError()) +
                                                     "\n");
        return 2;
    }
    return status;
}
