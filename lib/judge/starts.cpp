#include "starts.h"

#include "file_access.h"
#include "hives.h"
#include "medium.h"
#include "refuse.h"
#include "screenshot.h"
#include "start_in_job.h"
#include "startup.h"
#include "words.h"

#include <stdio.h>

#include <vector>

namespace {

// How long the judge waits between looks at the job when nothing reports.
constexpr DWORD PollMs = 50;

using QueryProcess = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

// A process's command line, read from its process parameters (its PEB's),
// since Wine answers no query for it; empty while the process has none yet,
// once it has ended, and for a 64-bit process, whose parameters a 32-bit
// program cannot read.
std::wstring CommandLineOf(HANDLE process)
{
    static const auto query = reinterpret_cast<QueryProcess>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    BOOL wow64 = FALSE, ownWow64 = FALSE;
    if (query == nullptr || !IsWow64Process(process, &wow64) || !IsWow64Process(GetCurrentProcess(), &ownWow64) ||
        wow64 != ownWow64)
        return L"";
    PROCESS_BASIC_INFORMATION basic = {};
    PEB peb = {};
    RTL_USER_PROCESS_PARAMETERS parameters = {};
    if (query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) < 0 || basic.PebBaseAddress == nullptr ||
        !ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
        peb.ProcessParameters == nullptr ||
        !ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, nullptr) ||
        parameters.CommandLine.Buffer == nullptr)
        return L"";
    std::wstring line(parameters.CommandLine.Length / sizeof(WCHAR), L'\0');
    if (!line.empty() &&
        !ReadProcessMemory(process, parameters.CommandLine.Buffer, &line[0], line.size() * sizeof(WCHAR), nullptr))
        return L"";
    return line;
}

// The id of the process that created process, or 0 when it cannot be asked:
// the last of the basic information's six pointer-sized members, which the
// headers name in different ways (or leave reserved).
DWORD ParentOf(HANDLE process)
{
    static const auto query = reinterpret_cast<QueryProcess>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    ULONG_PTR basic[6] = {};
    static_assert(sizeof basic == sizeof(PROCESS_BASIC_INFORMATION), "the basic information is six members");
    if (query == nullptr || query(process, ProcessBasicInformation, basic, sizeof basic, nullptr) < 0)
        return 0;
    return static_cast<DWORD>(basic[5]);
}

// A process that entered the job, and the handle that keeps it to be asked.
struct Watched {
    DWORD id;
    HANDLE handle;  // null when it was gone before it could be opened
    SeenProcess seen;
    bool named;      // seen holds its image's name
    bool lineRead;   // ... and its tail
    DWORD parent;    // the id of the process that created it, or 0
};

void Watch(std::vector<Watched>& watched, DWORD id)
{
    for (const Watched& w : watched) {
        if (w.id == id)
            return;
    }
    Watched w = {id, nullptr, {UnknownImage, "", false, 0, 0}, false, false, 0};
    w.handle = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, id);
    if (w.handle == nullptr)
        w.handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id);
    if (w.handle != nullptr)
        w.parent = ParentOf(w.handle);
    watched.push_back(w);
}

// Names the process once the system can say: a process that has just been
// created may not have its image and command line yet.
void Describe(Watched& w)
{
    if (w.handle == nullptr)
        return;
    WCHAR image[MAX_PATH * 4];
    DWORD size = sizeof image / sizeof image[0];
    if (!w.named && QueryFullProcessImageNameW(w.handle, 0, image, &size)) {
        const std::wstring path(image, size);
        w.seen.image = Utf8(path.substr(path.find_last_of(L"\\/") + 1));
        w.named = true;
    }
    if (!w.lineRead) {
        const std::wstring line = CommandLineOf(w.handle);
        w.lineRead = !line.empty();
        w.seen.tail = Utf8(SplitCommandLine(line).tail);
    }
}

bool HasEnded(const Watched& w)
{
    return w.handle != nullptr && WaitForSingleObject(w.handle, 0) == WAIT_OBJECT_0;
}

ULONGLONG Ticks(const FILETIME& time)
{
    return static_cast<ULONGLONG>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

void ReadEnd(Watched& w)
{
    DWORD status = 0;
    // A status that cannot be read leaves the process as one the judge ended.
    if (!HasEnded(w) || !GetExitCodeProcess(w.handle, &status))
        return;
    w.seen.ended = true;
    w.seen.exitStatus = status;
    FILETIME created, exited, kernel, user;
    // A process that never got going has no creation time.
    if (GetProcessTimes(w.handle, &created, &exited, &kernel, &user) && Ticks(created) != 0 &&
        Ticks(exited) >= Ticks(created))
        w.seen.milliseconds = static_cast<DWORD>((Ticks(exited) - Ticks(created)) / 10000);
}

// Whether a watched process still runs, Wine's own left out (and one gone
// before it could be opened).
bool StillRuns(const Watched& w)
{
    return w.handle != nullptr && !HasEnded(w) && !IsWineHelper(w.seen.image);
}

// Whether every watched process but Wine's own has ended.
bool EveryOneEnded(const std::vector<Watched>& watched)
{
    for (const Watched& w : watched) {
        if (StillRuns(w))
            return false;
    }
    return true;
}

// The first quorvin.exe among the watched processes, or -1.
int LauncherOf(const std::vector<Watched>& watched)
{
    for (size_t i = 0; i < watched.size(); ++i) {
        if (IsLauncherName(WideFromUtf8(watched[i].seen.image)))
            return static_cast<int>(i);
    }
    return -1;
}

// The watched process of id, or null.
const Watched* WatchedOf(const std::vector<Watched>& watched, DWORD id)
{
    for (const Watched& w : watched) {
        if (w.id == id && id != 0)
            return &w;
    }
    return nullptr;
}

// The process that asks to be elevated, or -1. Wine gives what a program
// starts with ShellExecuteEx's "runas" verb the caller's own token, with no
// prompt and no mark of the request, so the judge knows the request by what
// it does: a program not elevated whose own processes start its program file
// again (not through the command interpreter, as a script would), as an
// installer whose manifest asks for no elevation (Inno Setup's loader, for
// one) restarts itself elevated; on Windows the consent prompt comes then.
// The launcher's own second start of setup.exe is not one.
int ElevationAskedIn(const std::vector<Watched>& watched)
{
    for (size_t i = 1; i < watched.size(); ++i) {
        const Watched& again = watched[i];
        if (!again.named || IsWineHelper(again.seen.image) || IsLauncherName(WideFromUtf8(again.seen.image)))
            continue;
        // Up the processes that led to it, at most as many as there are.
        const Watched* up = WatchedOf(watched, again.parent);
        for (size_t steps = 0; up != nullptr && steps < watched.size(); ++steps) {
            if (!up->named || SameName(up->seen.image, "cmd.exe") || IsLauncherName(WideFromUtf8(up->seen.image)))
                break;
            if (SameName(up->seen.image, again.seen.image.c_str()))
                return static_cast<int>(i);
            up = WatchedOf(watched, up->parent);
        }
    }
    return -1;
}

// What cmd.exe wrote, in the OEM code page, as one line.
std::string StarterOutput(const std::wstring& file)
{
    std::string bytes;
    ReadFileStart(file, 2048, bytes);
    std::string text = Utf8(WideFromCodePage(CP_OEMCP, bytes.data(), bytes.size()));
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
        if (c != ' ' || (!line.empty() && line.back() != ' '))
            line += c;
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// A path as one argument of a command line: in double quotes, which no path
// holds.
std::wstring QuotedArgument(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

// After the first word of text (quoted or up to a blank) and the blanks after
// it.
const char* SkipWord(const char* text)
{
    if (*text == '"') {
        ++text;
        while (*text != '\0' && *text != '"')
            ++text;
        if (*text == '"')
            ++text;
    } else {
        while (*text != '\0' && !IsBlank(static_cast<unsigned char>(*text)))
            ++text;
    }
    while (IsBlank(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}

}  // namespace

namespace {

// One start of the plan, as RunStart makes it. With asked, a start not
// elevated in which a process asks to be elevated is ended there, and asked
// then names that process (its image and tail).
void RunStartOnce(const StartPlan& plan, StartObservation& seen, std::string* asked)
{
    seen = StartObservation();
    seen.timeLimit = plan.timeLimit;
    seen.throughStartCmd = plan.throughStartCmd;
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (port == nullptr) {
        seen.failure = "CreateIoCompletionPort: " + SystemMessage(GetLastError());
        return;
    }
    const JobStart request = {plan.exe.empty() ? nullptr : plan.exe.c_str(), plan.commandLine.c_str(),
                              plan.dir.c_str(), plan.filtered, plan.output.empty() ? nullptr : plan.output.c_str(),
                              port, 1};
    StartedJob job = {};
    Failure failure = {};
    if (!StartInJob(request, job, failure)) {
        seen.failure = Utf8(plan.exe.empty() ? SplitCommandLine(plan.commandLine).program : plan.exe) +
                       " could not be started: " + FailureText(failure);
        CloseHandle(port);
        return;
    }
    seen.started = true;

    std::vector<Watched> watched;
    Watch(watched, job.processId);
    auto drain = [&](DWORD wait) {
        DWORD message = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED detail = nullptr;
        while (GetQueuedCompletionStatus(port, &message, &key, &detail, wait)) {
            if (message == JOB_OBJECT_MSG_NEW_PROCESS)
                Watch(watched, static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(detail)));
            wait = 0;
        }
    };

    const DWORD began = GetTickCount();
    const DWORD limit = plan.timeLimit * 1000;
    for (;;) {
        drain(0);
        for (Watched& w : watched)
            Describe(w);
        const int asking = asked != nullptr && plan.filtered ? ElevationAskedIn(watched) : -1;
        if (asking >= 0) {
            const SeenProcess& p = watched[static_cast<size_t>(asking)].seen;
            *asked = p.image + (p.tail.empty() ? "" : " " + p.tail);
            break;
        }
        const int launcher = LauncherOf(watched);
        // A process made before the end that was seen here may have been
        // reported since the drain above, but not later than that end: the
        // job reports each process as it is made, before its maker goes on.
        if (plan.untilAllEnd) {
            // An uninstaller may go on in a copy of itself once the one
            // started has ended.
            if (EveryOneEnded(watched)) {
                drain(0);
                if (EveryOneEnded(watched))
                    break;
                continue;
            }
        } else if (launcher >= 0 ? HasEnded(watched[static_cast<size_t>(launcher)]) : HasEnded(watched.front())) {
            drain(0);
            if (launcher >= 0 || LauncherOf(watched) < 0)
                break;
            continue;
        }
        const DWORD elapsed = GetTickCount() - began;
        if (elapsed >= limit) {
            seen.timedOut = true;
            break;
        }
        drain(limit - elapsed < PollMs ? limit - elapsed : PollMs);
    }

    if (asked != nullptr && !asked->empty()) {
        // Started again below, elevated: nothing of this start is kept.
    } else if (seen.timedOut) {
        std::string error;
        if (!plan.screenshotFile.empty())
            seen.screenshot = SaveScreenshot(plan.screenshotFile, error) ? plan.screenshotShown
                                                                         : "none (" + error + ")";
    } else {
        // Those still running may be on their way out.
        std::vector<HANDLE> running;
        for (const Watched& w : watched) {
            if (StillRuns(w))
                running.push_back(w.handle);
        }
        // One wait takes at most MAXIMUM_WAIT_OBJECTS handles; the grace is
        // the same for those beyond.
        if (running.size() > MAXIMUM_WAIT_OBJECTS)
            running.resize(MAXIMUM_WAIT_OBJECTS);
        if (!running.empty())
            WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), TRUE, GraceMs);
        drain(0);
    }
    for (Watched& w : watched) {
        Describe(w);
        ReadEnd(w);
        seen.processes.push_back(w.seen);
    }
    EndJob(job);
    CloseHandle(port);
    for (Watched& w : watched) {
        if (w.handle != nullptr)
            CloseHandle(w.handle);
    }
    if (plan.throughStartCmd && !plan.output.empty())
        seen.starterOutput = StarterOutput(plan.output);
}

}  // namespace

void RunStart(const StartPlan& plan, StartObservation& seen)
{
    std::string asked;
    const DWORD began = GetTickCount();
    RunStartOnce(plan, seen, &asked);
    if (asked.empty())
        return;
    // The user's "Yes" to the consent prompt: the whole start again, with the
    // launcher elevated, which Wine hands on to the process that asked. What
    // the ended start did before its request (a loader unpacking itself) is
    // redone.
    // Both together keep to the start's time limit, which the record says.
    StartPlan consented = plan;
    consented.filtered = false;
    const DWORD spent = (GetTickCount() - began) / 1000;
    consented.timeLimit = plan.timeLimit > spent + 1 ? plan.timeLimit - spent : 1;
    RunStartOnce(consented, seen, nullptr);
    seen.timeLimit = plan.timeLimit;
    seen.elevationAsked = asked;
}

namespace {

// This program's own file, or empty after a failure, which GetLastError
// tells. A path that the buffer cannot hold whole is asked again with more
// room, up to the longest path there is.
std::wstring OwnFile()
{
    for (DWORD room = MAX_PATH; room <= 32768; room *= 2) {
        std::vector<WCHAR> path(room);
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), room);
        if (length == 0)
            return L"";
        if (length < room)
            return std::wstring(path.data(), length);
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return L"";
}

}  // namespace

bool RunInspection(const std::wstring& dir, const std::wstring& launcherLine, bool filtered,
                   const std::wstring& hives, const std::wstring& file, Inspection& inspection, std::string& error)
{
    const std::wstring judge = OwnFile();
    if (judge.empty()) {
        error = "GetModuleFileNameW: " + SystemMessage(GetLastError());
        return false;
    }
    const std::wstring commandLine = QuotedArgument(judge) +
                                     (hives.empty() ? L" --inspect " : L" --inspect-hives " + hives + L" ") +
                                     QuotedArgument(file) + L" " + launcherLine;
    // The launcher's command line and the judge's own arguments before it
    // must fit one command line as Windows takes it.
    if (commandLine.size() >= CommandLineCapacity) {
        error = "its command line would be " + std::to_string(commandLine.size()) +
                " characters (UTF-16 units), and Windows starts a program with at most " +
                std::to_string(CommandLineCapacity - 1) + ": the judge looks at the key with the launcher's own " +
                "command line after " + std::to_string(commandLine.size() - launcherLine.size()) +
                " characters of its own, so it can try a launcher's command line of at most " +
                std::to_string(CommandLineCapacity - 1 - (commandLine.size() - launcherLine.size())) + " characters";
        return false;
    }
    const std::wstring output = file + L".txt";
    if (!DeleteFileW(file.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        error = "an earlier record " + Utf8(file) + " cannot be removed: " + SystemMessage(GetLastError());
        return false;
    }
    const JobStart request = {judge.c_str(), commandLine.c_str(), dir.c_str(), filtered, output.c_str(), nullptr, 0};
    JobEnd end = {};
    Failure failure = {};
    if (!RunInJob(request, InspectionMs, end, failure)) {
        error = FailureText(failure);
        return false;
    }
    if (!end.ended || end.exitStatus != 0) {
        error = end.ended ? "it ended with the status " + std::to_string(end.exitStatus) + ": " + StarterOutput(output)
                          : "it did not end within " + std::to_string(InspectionMs / 1000) + " s";
        return false;
    }
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = "its record is missing: " + SystemMessage(GetLastError());
        return false;
    }
    DWORD read = 0;
    const BOOL done = ReadFile(handle, &inspection, sizeof inspection, &read, nullptr);
    CloseHandle(handle);
    if (!done || read != sizeof inspection) {
        error = "its record holds " + std::to_string(read) + " bytes, not " + std::to_string(sizeof inspection);
        return false;
    }
    return true;
}

int InspectForParent(const std::wstring& hives, const std::wstring& file)
{
    // The tail comes from the ANSI command line, converted by the system as
    // the launcher's own is: past this program's name, "--inspect" (or
    // "--inspect-hives" and NAME) and FILE follows the launcher's command
    // line.
    const char* rest = SkipWord(FindCommandTail(GetCommandLineA()));
    if (!hives.empty())
        rest = SkipWord(rest);
    const char* launcherLine = SkipWord(rest);
    std::string error;
    if (!hives.empty() && !UseHives(hives, error)) {
        fprintf(stderr, "%s --inspect-hives: %s\n", JudgeName, error.c_str());
        return 3;
    }
    static Inspection inspection;
    Inspect(FindCommandTail(launcherLine), inspection);
    if (inspection.link.found) {
        fprintf(stderr, "%s --inspect: %s: the judge reads a start's registry as data and follows no link\n",
                JudgeName, Plain(LinkText(inspection.link)).c_str());
        return 3;
    }
    if (!WriteWholeFile(file, &inspection, sizeof inspection)) {
        fprintf(stderr, "%s --inspect: cannot write %s: %s\n", JudgeName, Utf8(file).c_str(),
                SystemMessage(GetLastError()).c_str());
        return 3;
    }
    return 0;
}
