// Starting a program as Windows with User Account Control starts it, and the
// access lists that Windows gives the keys below HKLM\SOFTWARE: shared by
// try-judge.exe, which ships, and the Wine suite's runner, which tests it,
// with the text conversions and the failures' text that both show them in.
// Paths and command lines are UTF-16, so that none is cut down to the ANSI
// code page on its way.
#pragma once

#include "platform.h"

#include <string>

// UTF-16 and UTF-8, and the ANSI and OEM code pages.
std::string Utf8(const std::wstring& text);
std::wstring WideFromUtf8(const std::string& text);
std::wstring WideFromCodePage(UINT codePage, const char* bytes, size_t size);
std::string Utf8FromAnsi(const char* text);

// The system's message for error, with its number, as UTF-8: "Access is
// denied (error 5)"; the same words as quorvin-check's (text.h).
std::string SystemMessage(DWORD error);

// The access list that a key an elevated per-machine installer creates below
// HKLM\SOFTWARE inherits on Windows: SYSTEM and Administrators full, Users
// read. In the security descriptor string format; "P" keeps the key from
// inheriting entries of its parent's list.
extern const wchar_t PerMachineAccessList[];

// HKLM\SOFTWARE's own list on Windows: the same, and full access for the
// creator of each key below it (CREATOR OWNER, inherited by subkeys only), so
// that a program that is not elevated may read there but create nothing.
extern const wchar_t SoftwareAccessList[];

// The call that failed and its error, when one did.
struct Failure {
    const char* call;
    DWORD error;
};

// The failure as the output shows it: "CreateFileW: Access is denied (error 5)".
std::string FailureText(const Failure& failure);

// Gives the key at path below hive, in the view that view names (0 or
// KEY_WOW64_64KEY), the access list descriptor in place of its own, creating
// the key when it is missing. Its owner may still change the list. False
// after a failure, which failure describes.
bool SetKeyAccessList(HKEY hive, REGSAM view, const wchar_t* path, const wchar_t* descriptor,
                      Failure& failure);

// This process's own token with BUILTIN\Administrators for deny only, as
// Windows starts a program that an administrator in Admin Approval Mode
// starts from autorun, a shortcut or Explorer; null after a failure, which
// failure describes.
HANDLE CreateFilteredToken(Failure& failure);

// One start of a program. The program and everything it starts get the token.
struct JobStart {
    const wchar_t* exe;          // the program's file
    const wchar_t* commandLine;  // exactly as the program gets it
    const wchar_t* dir;          // its current folder
    bool filtered;               // CreateFilteredToken's token, else this process's
    const wchar_t* output;       // a file for its standard output and error,
                                 // made anew; null: this process's
    HANDLE port;                 // a completion port that the job reports to, or null
    ULONG_PTR portKey;           // the key of the job's reports there
};

// A started program and the job that holds it and whatever it starts.
struct StartedJob {
    HANDLE job;
    HANDLE process;
    DWORD processId;
};

// Starts the program suspended, puts it into a job of its own that ends
// everything it still holds when its handle is closed (and that reports to
// the port, with one), and lets it run. False after a failure, which failure
// describes, with nothing left open and nothing running: a job that cannot
// be given the limit or the port fails the start.
bool StartInJob(const JobStart& start, StartedJob& started, Failure& failure);

// Ends whatever the job still holds and closes both handles.
void EndJob(StartedJob& started);

// How a program that RunInJob started came out.
struct JobEnd {
    bool ended;        // it ended within the time limit
    DWORD exitStatus;  // its exit status, when it ended
};

// Starts the program as StartInJob does, waits at most limitMs milliseconds
// for it to end, and then ends whatever its job still holds. False when it
// could not be started or its end could not be learnt, which failure
// describes.
bool RunInJob(const JobStart& start, DWORD limitMs, JobEnd& end, Failure& failure);
