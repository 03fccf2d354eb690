// The program's entry point. There is no C runtime: the linker is pointed at
// QuorvinEntry directly, and nothing here needs a library beyond the system's.
#include "launch.h"
#include "startup.h"

extern "C" {

// GCC may lower zeroing a record to a memset call even in a freestanding
// build, and without the C runtime nobody else provides one. "used": that call
// is emitted only during link-time code generation, after LTO has already
// dropped whatever nothing called yet, so the definition must be kept.
__attribute__((used)) void* memset(void* destination, int value, size_t count)
{
    unsigned char* bytes = static_cast<unsigned char*>(destination);
    while (count-- != 0)
        *bytes++ = static_cast<unsigned char>(value);
    return destination;
}

void QuorvinEntry()
{
    RestrictDllSearch();
    LPSTR tail = const_cast<LPSTR>(FindCommandTail(GetCommandLineA()));
    ExitProcess(static_cast<UINT>(WinMain(GetModuleHandleA(nullptr), nullptr, tail, SW_SHOWDEFAULT)));
}

}
