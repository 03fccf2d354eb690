// quorvin.exe's entry point. There is no C runtime: the linker is pointed at
// QuorvinEntry directly, and nothing here needs a library beyond the system's.
#include "launch.h"
#include "startup.h"

extern "C" void QuorvinEntry()
{
    RestrictDllSearch();
    LPSTR tail = const_cast<LPSTR>(FindCommandTail(GetCommandLineA()));
    ExitProcess(static_cast<UINT>(WinMain(GetModuleHandleA(nullptr), nullptr, tail, SW_SHOWDEFAULT)));
}
