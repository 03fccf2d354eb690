// Starts and ends: the cost of a process and nothing else.
#include <windows.h>

extern "C" void QuorvinEntry()
{
    ExitProcess(0);
}
