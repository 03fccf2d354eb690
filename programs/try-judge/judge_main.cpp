// try-judge.exe: tries a medium under Wine as Windows would start it, and
// judges each start by the launcher's own checks. It runs inside the machine
// that try-medium.sh lays (judge.env names its drives): the medium's copy,
// the newer medium's, the tools and the run's output folder. Its command
// line is in options.h, its output in output.h.
//
// Exit status: 0 when every step passed, 1 when one failed, 2 when the medium
// cannot be tried or the call is wrong, with the cause on standard error.
// Wine passes on only the low byte of a program's exit status, so that a
// crash of the judge could read as a verdict; the status FILE, "0", "1" or
// "2" and a line end, is the caller's sign that the judge finished, and a
// FILE given before a wrong option is still written.
#include "file_access.h"
#include "junit.h"
#include "options.h"
#include "output.h"
#include "read_medium.h"
#include "refuse.h"
#include "start_in_job.h"
#include "start_runner.h"
#include "starts.h"
#include "steps.h"

#include <string>
#include <vector>

namespace {

// The program's arguments, its own name first.
std::vector<std::wstring> Arguments()
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr)
        Refuse("reading the command line failed: " + SystemMessage(GetLastError()));
    std::vector<std::wstring> copied(arguments, arguments + count);
    LocalFree(arguments);
    return copied;
}

// Wine's mount manager, a service that starts with the machine, tells which
// drive is a CD-ROM drive; until it runs, every drive reads as a fixed disk.
// The judge waits for it before it looks at the media: at most this long.
constexpr DWORD MountManagerWaitMs = 30000;

void WaitForMountManager()
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
        Refuse("OpenSCManagerW failed: " + SystemMessage(GetLastError()));
    SC_HANDLE service = OpenServiceW(manager, L"MountMgr", SERVICE_QUERY_STATUS);
    const DWORD opened = GetLastError();
    CloseServiceHandle(manager);
    if (service == nullptr)
        Refuse("Wine's mount manager cannot be asked: OpenServiceW(MountMgr) failed: " + SystemMessage(opened));
    const DWORD began = GetTickCount();
    SERVICE_STATUS status = {};
    bool running = false;
    while (!(running = QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING) &&
           GetTickCount() - began < MountManagerWaitMs)
        Sleep(50);
    CloseServiceHandle(service);
    if (!running)
        Refuse("Wine's mount manager did not start within " + std::to_string(MountManagerWaitMs / 1000) +
               " s, so the drives' types are unknown");
}

int Judge(const Options& options, const std::string& timestamp)
{
    WaitForMountManager();
    std::vector<SignatureResult> signatures;
    if (!options.signatures.empty())
        signatures = ReadSignatures(options.signatures);
    std::vector<Medium> media = {ReadMedium(options.medium, "the medium", options.hasTail ? &options.tail : nullptr,
                                            options.signatures.empty() ? nullptr : &signatures)};
    if (!options.newer.empty())
        media.push_back(ReadMedium(options.newer, "the newer medium", nullptr));
    const std::wstring workFolder = WorkFolder();
    // Wine's desktop comes up now, outside every start's job, where it would
    // count as a process that the start led to; a judge whose starts a
    // runner makes has no screen to bring up.
    if (options.starts.empty())
        GetDesktopWindow();

    const std::vector<StepResult> results = TryMedia(options, media, workFolder);
    if (!WriteOut(GetStdHandle(STD_OUTPUT_HANDLE), SummaryText(results)))
        Refuse("writing the summary failed: " + SystemMessage(GetLastError()));
    if (!options.junit.empty()) {
        const std::string xml =
            JunitText(results, options.name.empty() ? Utf8(options.medium) : options.name, timestamp);
        if (!WriteWholeFile(options.junit, xml.data(), static_cast<DWORD>(xml.size())))
            Refuse("writing the JUnit report " + Utf8(options.junit) + " failed: " + SystemMessage(GetLastError()));
    }
    return ExitStatusOf(results);
}

void Complain(const std::string& cause)
{
    // Where standard error is gone too, the status file still tells.
    WriteOut(GetStdHandle(STD_ERROR_HANDLE), std::string(JudgeName) + ": " + cause + "\n");
}

}  // namespace

int main()
{
    Options options;
    int status = 2;
    const std::string timestamp = TimestampNow();
    try {
        const std::vector<std::wstring> arguments = Arguments();
        if (arguments.size() >= 3 && arguments[1] == L"--inspect")
            return InspectForParent(L"", arguments[2]);
        if (arguments.size() >= 4 && arguments[1] == L"--inspect-hives")
            return InspectForParent(arguments[2], arguments[3]);
        // The runner begun before its start: Wine comes up, the desktop with
        // it, and the start follows once its request is laid (in one piece,
        // by a rename).
        if (arguments.size() == 4 && arguments[1] == L"--wait-start") {
            GetDesktopWindow();
            while (GetFileAttributesW(arguments[2].c_str()) == INVALID_FILE_ATTRIBUTES)
                Sleep(10);
            return RunRequestFile(arguments[2], arguments[3]);
        }
        if (arguments.size() == 4 && arguments[1] == L"--start") {
            GetDesktopWindow();
            return RunRequestFile(arguments[2], arguments[3]);
        }
        ParseOptions(arguments, options);
        status = Judge(options, timestamp);
    } catch (const CannotTry& refused) {
        Complain(refused.cause);
        // The report is written whatever the status, where its option was read.
        if (!options.junit.empty()) {
            const std::string xml = JunitUntriedReport(
                options.name.empty() ? Utf8(options.medium) : options.name, timestamp, refused.cause);
            if (!WriteWholeFile(options.junit, xml.data(), static_cast<DWORD>(xml.size())))
                Complain("writing the JUnit report " + Utf8(options.junit) +
                         " failed: " + SystemMessage(GetLastError()));
        }
    }
    if (!options.statusFile.empty() && !WriteStatus(options.statusFile, status)) {
        Complain("the judge could not write its status to " + Utf8(options.statusFile) + ": " +
                 SystemMessage(GetLastError()));
        return 2;
    }
    return status;
}
