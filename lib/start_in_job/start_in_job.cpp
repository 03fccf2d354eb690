#include "start_in_job.h"

#include "text.h"

#include <string.h>
#include <wchar.h>

#include <vector>

// SYSTEM and Administrators full, Users read, each inherited by subkeys.
#define PER_MACHINE_ENTRIES L"(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)"
const wchar_t PerMachineAccessList[] = L"D:P" PER_MACHINE_ENTRIES;
const wchar_t SoftwareAccessList[] = L"D:P" PER_MACHINE_ENTRIES L"(A;CIIO;KA;;;CO)";

namespace {

bool Failed(Failure& failure, const char* call, DWORD error)
{
    failure = {call, error};
    return false;
}

// A new file at path, truncated, that a started program may write its
// standard output and error to; INVALID_HANDLE_VALUE after a failure, which
// failure describes.
HANDLE CreateOutputFile(const wchar_t* path, Failure& failure)
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        Failed(failure, "CreateFileW", GetLastError());
    return file;
}

// A job for the start in job, which ends everything it holds when its last
// handle is closed and reports to the start's port, if any. False after a
// failure, which failure describes; job is then what has to be closed.
bool CreateJob(const JobStart& start, HANDLE& job, Failure& failure)
{
    job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr)
        return Failed(failure, "CreateJobObjectW", GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return Failed(failure, "SetInformationJobObject (kill on close)", GetLastError());
    // The port must know the job before the first process enters it, or that
    // process's arrival is never reported.
    if (start.port != nullptr) {
        JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {};
        association.CompletionKey = reinterpret_cast<PVOID>(start.portKey);
        association.CompletionPort = start.port;
        if (!SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association,
                                     sizeof association))
            return Failed(failure, "SetInformationJobObject (completion port)", GetLastError());
    }
    return true;
}

// The start's program, created suspended with token (null: this process's)
// and its output file, if any. False after a failure, which failure
// describes; process then holds no handle.
bool CreateSuspended(const JobStart& start, HANDLE token, PROCESS_INFORMATION& process, Failure& failure)
{
    HANDLE output = INVALID_HANDLE_VALUE;
    if (start.output != nullptr && (output = CreateOutputFile(start.output, failure)) == INVALID_HANDLE_VALUE)
        return false;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    const BOOL inherit = output != INVALID_HANDLE_VALUE;
    if (inherit) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = output;
        startup.hStdError = output;
    }
    // CreateProcess may write into the command line it is given.
    std::vector<wchar_t> line(start.commandLine, start.commandLine + wcslen(start.commandLine) + 1);
    const BOOL created =
        token == nullptr
            ? CreateProcessW(start.exe, line.data(), nullptr, nullptr, inherit, CREATE_SUSPENDED,
                             nullptr, start.dir, &startup, &process)
            : CreateProcessAsUserW(token, start.exe, line.data(), nullptr, nullptr, inherit,
                                   CREATE_SUSPENDED, nullptr, start.dir, &startup, &process);
    const DWORD error = GetLastError();
    // The program has its own handle to the file now.
    if (output != INVALID_HANDLE_VALUE)
        CloseHandle(output);
    if (!created) {
        process = {};
        return Failed(failure, token == nullptr ? "CreateProcessW" : "CreateProcessAsUserW", error);
    }
    return true;
}

}  // namespace

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return "";
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], size, nullptr, nullptr);
    return utf8;
}

std::wstring WideFromCodePage(UINT codePage, const char* bytes, size_t size)
{
    if (size == 0)
        return L"";
    const int units = MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(size), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(size), &wide[0], units);
    return wide;
}

std::wstring WideFromUtf8(const std::string& text)
{
    return WideFromCodePage(CP_UTF8, text.data(), text.size());
}

std::string Utf8FromAnsi(const char* text)
{
    return Utf8(WideFromCodePage(CP_ACP, text, strlen(text)));
}

std::string SystemMessage(DWORD error)
{
    Line line;
    StartLine(line, nullptr);
    AppendSystemMessage(line, error);
    return Utf8FromAnsi(line.text);
}

std::string FailureText(const Failure& failure)
{
    return std::string(failure.call) + ": " + SystemMessage(failure.error);
}

bool SetKeyAccessList(HKEY hive, REGSAM view, const wchar_t* path, const wchar_t* descriptor,
                      Failure& failure)
{
    HKEY key = nullptr;
    LONG result = RegCreateKeyExW(hive, path, 0, nullptr, 0, WRITE_DAC | view, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS)
        return Failed(failure, "RegCreateKeyExW", static_cast<DWORD>(result));
    PSECURITY_DESCRIPTOR security = nullptr;
    bool done = false;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor, SDDL_REVISION_1, &security,
                                                              nullptr)) {
        Failed(failure, "ConvertStringSecurityDescriptorToSecurityDescriptorW", GetLastError());
    } else {
        result = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, security);
        done = result == ERROR_SUCCESS || Failed(failure, "RegSetKeySecurity", static_cast<DWORD>(result));
        LocalFree(security);
    }
    RegCloseKey(key);
    return done;
}

HANDLE CreateFilteredToken(Failure& failure)
{
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY,
                          &own)) {
        Failed(failure, "OpenProcessToken", GetLastError());
        return nullptr;
    }
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    HANDLE filtered = nullptr;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) {
        Failed(failure, "CreateWellKnownSid", GetLastError());
    } else {
        SID_AND_ATTRIBUTES denyOnly = {administrators, 0};
        if (!CreateRestrictedToken(own, 0, 1, &denyOnly, 0, nullptr, 0, nullptr, &filtered)) {
            Failed(failure, "CreateRestrictedToken", GetLastError());
            filtered = nullptr;
        }
    }
    CloseHandle(own);
    return filtered;
}

bool StartInJob(const JobStart& start, StartedJob& started, Failure& failure)
{
    started = {nullptr, nullptr, 0};
    HANDLE token = nullptr;
    if (start.filtered && (token = CreateFilteredToken(failure)) == nullptr)
        return false;
    HANDLE job = nullptr;
    PROCESS_INFORMATION process = {};
    bool done = CreateJob(start, job, failure) && CreateSuspended(start, token, process, failure);
    if (done && !AssignProcessToJobObject(job, process.hProcess))
        done = Failed(failure, "AssignProcessToJobObject", GetLastError());
    if (done && ResumeThread(process.hThread) == static_cast<DWORD>(-1))
        done = Failed(failure, "ResumeThread", GetLastError());
    // A program that was created but not set going never runs.
    if (!done && process.hProcess != nullptr)
        TerminateProcess(process.hProcess, 1);

    // The one way out, whatever failed: the process holds its own token now,
    // and the job of a start that failed holds nothing.
    if (token != nullptr)
        CloseHandle(token);
    if (process.hThread != nullptr)
        CloseHandle(process.hThread);
    if (!done) {
        if (process.hProcess != nullptr)
            CloseHandle(process.hProcess);
        if (job != nullptr)
            CloseHandle(job);
        return false;
    }
    started = {job, process.hProcess, process.dwProcessId};
    return true;
}

void EndJob(StartedJob& started)
{
    if (started.job != nullptr) {
        TerminateJobObject(started.job, 1);
        CloseHandle(started.job);
    }
    if (started.process != nullptr)
        CloseHandle(started.process);
    started = {nullptr, nullptr, 0};
}

bool RunInJob(const JobStart& start, DWORD limitMs, JobEnd& end, Failure& failure)
{
    end = {false, 0};
    StartedJob started = {};
    if (!StartInJob(start, started, failure))
        return false;
    const DWORD waited = WaitForSingleObject(started.process, limitMs);
    bool done = waited == WAIT_OBJECT_0 || waited == WAIT_TIMEOUT ||
                Failed(failure, "WaitForSingleObject", GetLastError());
    end.ended = waited == WAIT_OBJECT_0;
    if (end.ended && !GetExitCodeProcess(started.process, &end.exitStatus))
        done = Failed(failure, "GetExitCodeProcess", GetLastError());
    EndJob(started);
    return done;
}
