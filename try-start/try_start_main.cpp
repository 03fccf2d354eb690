// try-start.exe: the Win32 half of tools/try-medium.sh, under Wine. It starts
// a program as Windows starts it from a medium, elevated or not, and reports
// every process that the start led to; and it gives a key the access list of
// a per-machine installation.
//
//   try-start.exe run MS AS EXE DIR COMMANDLINE
//       starts EXE in DIR with exactly COMMANDLINE, in a job of its own, and
//       reports until the program has ended or MS milliseconds have passed
//   try-start.exe check MS AS OUT EXE DIR COMMANDLINE
//       the same, with the program's standard output and error going to the
//       file OUT
//   try-start.exe protect HIVE PATH
//       gives the key PATH below HIVE (HKLM or HKLM64, the local machine's
//       32-bit or 64-bit view) the access list that Windows gives the key of
//       an elevated per-machine installer: SYSTEM and Administrators full,
//       Users read; it lasts as long as the Wine server that holds the registry
//   try-start.exe keep
//       holds Wine's desktop up until it is ended, so that the desktop is not
//       started afresh inside a job, where it would count as a process that
//       the start led to
//
// AS is "elevated", this program's own token, or "filtered", that with
// BUILTIN\Administrators for deny only, as an administrator's autorun,
// shortcut or Explorer start gets it under User Account Control.
//
// Output of run and check, one line each:
//   started PID IMAGE<TAB>COMMANDLINE   a process entered the job: the program
//                                       first, then each that it or they
//                                       started; IMAGE is "?" and COMMANDLINE
//                                       empty where the process could no
//                                       longer be asked
//   left-behind PID IMAGE               still running when the program ended;
//                                       it is ended then
//   exit CODE                           the program ended with CODE
//   timeout MS                          it did not end within MS milliseconds
//                                       and was ended with all it started
//   error CALL DETAIL (CODE)            a call failed; the status is then 2
// Status: 0 when the command was carried out, 2 otherwise or for bad usage.
#include <windows.h>
#include <winternl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "start_in_job.h"

namespace {

int status = 0;

void Fail(const char* call, const std::string& detail, DWORD code)
{
    printf("error %s %s (%lu)\n", call, detail.c_str(), code);
    status = 2;
}

// The entry of table whose name is name, or null.
template <typename Entry, size_t Count>
const Entry* Find(const Entry (&table)[Count], const std::string& name)
{
    for (const Entry& entry : table) {
        if (name == entry.name)
            return &entry;
    }
    return nullptr;
}

// The class of NtQueryInformationProcess that answers a process's command
// line as a UNICODE_STRING followed by its characters (Windows 8.1 on).
const PROCESSINFOCLASS ProcessCommandLine = static_cast<PROCESSINFOCLASS>(60);
using QueryProcess = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

std::string CommandLineOf(HANDLE process)
{
    static const auto query = reinterpret_cast<QueryProcess>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
    if (query == nullptr)
        return "";
    static BYTE buffer[65536 + sizeof(UNICODE_STRING)];
    ULONG size = 0;
    if (query(process, ProcessCommandLine, buffer, sizeof buffer - sizeof(WCHAR), &size) < 0)
        return "";
    const auto* line = reinterpret_cast<const UNICODE_STRING*>(buffer);
    const int length = line->Length / sizeof(WCHAR);
    std::string text(static_cast<size_t>(length) * 2 + 1, '\0');
    const int written = WideCharToMultiByte(CP_ACP, 0, line->Buffer, length, &text[0],
                                            static_cast<int>(text.size()), nullptr, nullptr);
    text.resize(written > 0 ? static_cast<size_t>(written) : 0);
    // Each process is one line of the report.
    for (char& c : text) {
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    }
    return text;
}

// A process that entered the job, as far as it could still be asked.
struct Seen {
    std::string image;  // "?" when unknown
    std::string commandLine;
};

Seen Describe(DWORD id)
{
    Seen seen = {"?", ""};
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr)
        return seen;
    char image[MAX_PATH * 2];
    DWORD size = sizeof image;
    if (QueryFullProcessImageNameA(process, 0, image, &size))
        seen.image.assign(image, size);
    seen.commandLine = CommandLineOf(process);
    CloseHandle(process);
    return seen;
}

// The processes that the job still holds.
std::vector<DWORD> ProcessesIn(HANDLE job)
{
    const DWORD capacity = 256;
    std::vector<BYTE> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + capacity * sizeof(ULONG_PTR));
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    list->NumberOfAssignedProcesses = capacity;
    std::vector<DWORD> ids;
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                   static_cast<DWORD>(buffer.size()), nullptr)) {
        Fail("QueryInformationJobObject", "JobObjectBasicProcessIdList", GetLastError());
        return ids;
    }
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i)
        ids.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
    return ids;
}

// One start, as the run and check commands give it.
struct Start {
    DWORD timeout;  // milliseconds
    std::string token;
    std::string output;  // empty: not redirected
    std::string exe;
    std::string dir;
    std::string commandLine;
};

// How often the program's end is looked for between the job's reports.
const DWORD PollMs = 50;

void StartAndReport(const Start& start)
{
    static const struct {
        const char* name;
        bool filtered;
    } tokens[] = {{"elevated", false}, {"filtered", true}};
    const auto* kind = Find(tokens, start.token);
    if (kind == nullptr) {
        Fail("usage", "unknown token " + start.token, 0);
        return;
    }
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (port == nullptr) {
        Fail("CreateIoCompletionPort", "", GetLastError());
        return;
    }
    const JobStart request = {start.exe.c_str(), start.commandLine.c_str(), start.dir.c_str(), kind->filtered,
                              start.output.empty() ? nullptr : start.output.c_str(), port, 1};
    StartedJob started = {};
    Failure failure = {};
    if (!StartInJob(request, started, failure)) {
        Fail(failure.call, start.exe, failure.error);
        CloseHandle(port);
        return;
    }

    // The job's reports of processes that enter it, until the program ends.
    std::map<DWORD, Seen> seen;
    auto report = [&](DWORD id) {
        if (seen.count(id) != 0)
            return;
        const Seen& s = seen[id] = Describe(id);
        printf("started %lu %s\t%s\n", id, s.image.c_str(), s.commandLine.c_str());
        fflush(stdout);
    };
    auto drain = [&](DWORD wait) {
        DWORD message = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED detail = nullptr;
        while (GetQueuedCompletionStatus(port, &message, &key, &detail, wait)) {
            if (message == JOB_OBJECT_MSG_NEW_PROCESS)
                report(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(detail)));
            wait = 0;
        }
    };
    const DWORD began = GetTickCount();
    bool ended = false;
    while (!(ended = WaitForSingleObject(started.process, 0) == WAIT_OBJECT_0) &&
           GetTickCount() - began < start.timeout)
        drain(PollMs);
    drain(0);
    if (ended) {
        for (DWORD id : ProcessesIn(started.job)) {
            if (id == started.processId)
                continue;
            report(id);
            printf("left-behind %lu %s\n", id, seen[id].image.c_str());
        }
        DWORD code = 0;
        GetExitCodeProcess(started.process, &code);
        printf("exit %lu\n", code);
    } else {
        printf("timeout %lu\n", start.timeout);
    }
    EndJob(started);
    CloseHandle(port);
}

void Protect(const std::string& hiveName, const std::string& path)
{
    static const struct {
        const char* name;
        REGSAM view;
    } hives[] = {{"HKLM", 0}, {"HKLM64", KEY_WOW64_64KEY}};
    const auto* hive = Find(hives, hiveName);
    if (hive == nullptr) {
        Fail("usage", "unknown hive " + hiveName, 0);
        return;
    }
    Failure failure = {};
    if (!SetKeyAccessList(HKEY_LOCAL_MACHINE, hive->view, path.c_str(), PerMachineAccessList, failure))
        Fail(failure.call, path, failure.error);
}

void Keep()
{
    // Asking for the desktop's window is what starts Wine's desktop.
    GetDesktopWindow();
    Sleep(INFINITE);
}

DWORD Milliseconds(const char* field)
{
    return strtoul(field, nullptr, 10);
}

// The commands: how many arguments follow the command's name, and what it does.
struct Command {
    const char* name;
    int arguments;
    void (*handle)(char** a);
};
const Command Commands[] = {
    {"run", 5, [](char** a) { StartAndReport({Milliseconds(a[0]), a[1], "", a[2], a[3], a[4]}); }},
    {"check", 6, [](char** a) { StartAndReport({Milliseconds(a[0]), a[1], a[2], a[3], a[4], a[5]}); }},
    {"protect", 2, [](char** a) { Protect(a[0], a[1]); }},
    {"keep", 0, [](char**) { Keep(); }},
};

}  // namespace

int main(int argc, char** argv)
{
    const Command* command = argc >= 2 ? Find(Commands, argv[1]) : nullptr;
    if (command == nullptr || argc - 2 != command->arguments) {
        fprintf(stderr,
                "usage: try-start.exe run MS elevated|filtered EXE DIR COMMANDLINE\n"
                "       try-start.exe check MS elevated|filtered OUT EXE DIR COMMANDLINE\n"
                "       try-start.exe protect HKLM|HKLM64 PATH\n"
                "       try-start.exe keep\n");
        return 2;
    }
    command->handle(argv + 2);
    return status;
}
