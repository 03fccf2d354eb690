// A DLL that someone placed beside the launcher under the name shell32.dll.
// If it is ever loaded, it leaves a file in the current folder to say so, and
// since it exports nothing, the installer cannot be started through it.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        HANDLE file = CreateFileA(".\\planted-dll-was-loaded", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    return TRUE;
}
