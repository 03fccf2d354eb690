#include "startup.h"

namespace {

const char KernelLibrary[] = "kernel32.dll";
const char DllDirectoriesEntry[] = "SetDefaultDllDirectories";

}  // namespace

bool IsBlank(unsigned char c)
{
    return c >= 0x01 && c <= 0x20;
}

void RestrictDllSearch()
{
    // Windows before 8 without its update lacks the call; it then keeps its
    // own search order.
    HMODULE kernel = GetModuleHandleA(KernelLibrary);
    if (kernel == nullptr)
        return;
    SetDefaultDllDirectoriesFunction setDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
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
