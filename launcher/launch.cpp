#include "launch.h"

#include "install_key.h"
#include "settings.h"

namespace {

const char SetupFile[] = ".\\setup.exe";
const char ShellLibrary[] = "shell32.dll";
const char ShellStartEntry[] = "ShellExecuteExA";
const char KernelLibrary[] = "kernel32.dll";
const char DllDirectoriesEntry[] = "SetDefaultDllDirectories";
const char FirstRunParameters[] = "/h";
const DWORD RestartRequested = 1;

// The shell is loaded only when the installer is to be started: the path that
// ends at once, taken on every start after installation, never pays for it.
// It stays loaded until the process ends, since the shell may still be running
// threads of its own after the call returns.
ShellStartFunction LoadShellStart()
{
    HMODULE shell = LoadLibraryA(ShellLibrary);
    if (shell == nullptr)
        return nullptr;
    return reinterpret_cast<ShellStartFunction>(
        reinterpret_cast<void*>(GetProcAddress(shell, ShellStartEntry)));
}

bool IsBlank(unsigned char c)
{
    return c >= 0x01 && c <= 0x20;
}

}  // namespace

void RestrictDllSearch()
{
    // Windows before 8 without its update lacks the call; it then keeps its
    // own search order.
    HMODULE kernel = GetModuleHandleA(KernelLibrary);
    if (kernel == nullptr)
        return;
    SetDllDirectoriesFunction setDirectories = reinterpret_cast<SetDllDirectoriesFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, DllDirectoriesEntry)));
    if (setDirectories != nullptr)
        setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

const char* FindCommandTail(const char* commandLine)
{
    const char* p = commandLine;
    bool insideQuotes = false;
    for (;;) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\0')
            return p;
        if (c == '"') {
            insideQuotes = !insideQuotes;
        } else if (!insideQuotes && IsBlank(c)) {
            break;
        } else if (IsDBCSLeadByte(c)) {
            // A lead byte right before the terminator has no trail byte to take.
            if (p[1] == '\0')
                return p + 1;
            ++p;
        }
        ++p;
    }
    while (IsBlank(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

int RunSetup(const char* parameters)
{
    ShellStartFunction shellStart = LoadShellStart();
    if (shellStart == nullptr)
        return -1;

    SHELLEXECUTEINFOA record = {};
    record.cbSize = sizeof record;
    // No SEE_MASK_FLAG_NO_UI: if the installer cannot be started, the shell
    // tells the user why, which the launcher itself never does.
    record.fMask = SEE_MASK_NOCLOSEPROCESS;
    record.lpFile = SetupFile;
    record.lpParameters = parameters;
    record.nShow = SW_SHOWDEFAULT;

    shellStart(&record);
    if (record.hProcess == nullptr)
        return -1;
    WaitForSingleObject(record.hProcess, INFINITE);
    CloseHandle(record.hProcess);
    return 0;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR lpCmdLine, int)
{
    LoadSettings();
    if (IsAlreadyInstalled(lpCmdLine) != StatusGoOn)
        return 0;
    // A start that failed once would fail again, and a declined elevation
    // prompt must not be put to the user a second time.
    if (RunSetup(FirstRunParameters) != 0)
        return 0;
    // Read only now: the installer sets the flag while it runs.
    if (ReadRestartFlag() != RestartRequested)
        return 0;
    RunSetup(nullptr);
    return 0;
}
