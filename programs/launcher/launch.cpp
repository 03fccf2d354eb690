#include "launch.h"

#include "files.h"
#include "install_key.h"
#include "settings.h"
#include "status.h"

namespace {

const char ShellLibrary[] = "shell32.dll";
const char ShellStartEntry[] = "ShellExecuteExA";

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

}  // namespace

int RunSetup(const char* parameters)
{
    ShellStartFunction shellStart = LoadShellStart();
    if (shellStart == nullptr)
        return StatusEnd;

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
        return StatusEnd;
    WaitForSingleObject(record.hProcess, INFINITE);
    CloseHandle(record.hProcess);
    return StatusGoOn;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR lpCmdLine, int)
{
    LoadSettings();
    if (IsAlreadyInstalled(lpCmdLine) != StatusGoOn)
        return 0;
    // A start that failed once would fail again, and a declined elevation
    // prompt must not be put to the user a second time.
    if (RunSetup(FirstRunParameters) != StatusGoOn)
        return 0;
    // Read only now: the installer sets the flag while it runs.
    if (ReadRestartFlag() != RestartRequest)
        return 0;
    RunSetup(nullptr);
    return 0;
}
