// quorvin-check.exe's entry point: the report on standard output, and the
// exit code. Like the launcher it has no C runtime.
#include "report.h"
#include "startup.h"
#include "text.h"
#include "version.h"

namespace {

// Room for one line in UTF-16, with its line end: each byte of a line becomes
// at most one UTF-16 unit.
constexpr int WideCapacity = LineCapacity + 2;

struct Console {
    HANDLE output;
    bool isConsole;  // a console window, not a file or a pipe
};

// The report's text is in the ANSI code page, as the launcher reads it. A
// console shows it converted to UTF-16; a file or a pipe gets the bytes as
// they are, so that what is redirected compares byte for byte.
void WriteLine(const char* bytes, DWORD length, void* context)
{
    const Console& console = *static_cast<const Console*>(context);
    if (console.output == nullptr || console.output == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    if (console.isConsole) {
        WCHAR wide[WideCapacity];
        int count = length == 0 ? 0 : MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(length), wide,
                                                          WideCapacity - 2);
        wide[count++] = L'\r';
        wide[count++] = L'\n';
        WriteConsoleW(console.output, wide, static_cast<DWORD>(count), &written, nullptr);
    } else {
        WriteFile(console.output, bytes, length, &written, nullptr);
        WriteFile(console.output, "\r\n", 2, &written, nullptr);
    }
}

}  // namespace

extern "C" void QuorvinCheckEntry()
{
    RestrictDllSearch();
    const char* tail = FindCommandTail(GetCommandLineA());
    Console console;
    console.output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    console.isConsole = GetConsoleMode(console.output, &mode) != 0;
    ReportOutput out = {WriteLine, &console};
    ExitProcess(static_cast<UINT>(RunCheck(tail, QUORVIN_VERSION_TEXT, out)));
}
