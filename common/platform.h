// The one seam between the launcher and the operating system.
//
// On Windows this is the toolchain's SDK. Everywhere else it declares just the
// types, constants and calls that the launcher's modules and quorvin-check's
// report use, and the few more that try-judge.exe's verdicts make, with the
// sizes and values that the Win32 documentation gives them, so that the same
// sources compile for the host unit tests and link against a fake of these
// calls. The console calls of quorvin-check's entry point are not among them:
// that file is built for Windows only.
#pragma once

#ifdef _WIN32

#include <windows.h>
#include <shellapi.h>

#else

#include <stddef.h>
#include <stdint.h>

#define WINAPI

typedef int BOOL;
typedef unsigned char BYTE;
typedef char16_t WCHAR;  // a UTF-16 code unit
// Fixed at 32 bits, because unsigned long is 64 bits wide on many hosts; unsigned arithmetic then
// wraps at 4294967296 in the tests as it does on Windows.
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef int32_t LONG;
typedef uintptr_t ULONG_PTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef void* HANDLE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME;
typedef uint32_t REGSAM;

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef intptr_t (*FARPROC)();

#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_WOW64_64KEY 0x0100

#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010

#define CP_ACP 0
#define CP_UTF8 65001

#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_MULTI_SZ 7

#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000

#define GENERIC_READ 0x80000000u
#define FILE_SHARE_READ 0x00000001
#define OPEN_EXISTING 3
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

#define INFINITE 0xFFFFFFFFu
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SW_SHOWDEFAULT 10

typedef struct _SHELLEXECUTEINFOA {
    // Must hold the structure's size before the call, which tells the structure's version by it.
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCSTR lpVerb;
    LPCSTR lpFile;
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void* lpIDList;
    LPCSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    // Filled only when fMask has SEE_MASK_NOCLOSEPROCESS, and may be null even on success, when no
    // new process was started; the caller closes it.
    HANDLE hProcess;
} SHELLEXECUTEINFOA;

extern "C" {
// Judges one byte by the ANSI code page and says nothing about the byte after it, so AppendQuoted
// checks that one itself.
BOOL IsDBCSLeadByte(BYTE TestChar);
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult);
// lpcbData goes both ways: the buffer's size in, the data's size out. It must be set again before
// each query, or the next one works with the last answer.
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);
LONG RegCloseKey(HKEY hKey);
// lpcchName holds the room with the terminator on entry and the length without it on return, so a
// loop must reset it on each round.
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

// With -1 for cbMultiByte the terminator is converted and counted too; with an explicit length
// none is added, and the caller must place it.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        WCHAR* lpWideCharStr, int cchWideChar);
// For CP_UTF8 the last two arguments must be null, or the call fails.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, const WCHAR* lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar);

DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPSTR lpBuffer, DWORD nSize, void* Arguments);
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, void* lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Success with zero bytes read is the end of a file, so a reading loop has to test the count as
// well as the result.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              void* lpOverlapped);

DWORD GetFileAttributesA(LPCSTR lpFileName);
// An answer below nBufferLength is the length written; a larger one is the room needed, and the
// buffer then holds no path.
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);

HMODULE GetModuleHandleA(LPCSTR lpModuleName);
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
BOOL CloseHandle(HANDLE hObject);
}

#endif

// Older SDK headers lack the flag; its value is fixed by the documentation.
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

// Calls that are looked up at run time rather than imported.
typedef BOOL(WINAPI* ShellStartFunction)(SHELLEXECUTEINFOA* pExecInfo);
// GetProcAddress answers null on a system without the function, so the pointer must be tested
// before it is called.
typedef BOOL(WINAPI* SetDefaultDllDirectoriesFunction)(DWORD DirectoryFlags);
