// Starting a program as Windows with User Account Control starts it, and the
// access list that Windows gives a per-machine installation's key: shared by
// try-start.exe, which ships, and the Wine suite's runner, which tests it.
#pragma once

#include <windows.h>

// The access list that a key an elevated per-machine installer creates below
// HKLM\SOFTWARE inherits on Windows: SYSTEM and Administrators full, Users
// read. In the security descriptor string format; "P" keeps the key from
// inheriting entries of its parent's list.
extern const char PerMachineAccessList[];

// The call that failed and its error, when one did.
struct Failure {
    const char* call;
    DWORD error;
};

// Gives the key at path below hive, in the view that view names (0 or
// KEY_WOW64_64KEY), the access list descriptor in place of its own, creating
// the key when it is missing. Its owner may still change the list. False
// after a failure, which failure describes.
bool SetKeyAccessList(HKEY hive, REGSAM view, const char* path, const char* descriptor,
                      Failure& failure);

// This process's own token with BUILTIN\Administrators for deny only, as
// Windows starts a program that an administrator starts from autorun, a
// shortcut or Explorer; null after a failure, which failure describes.
HANDLE CreateFilteredToken(Failure& failure);

// One start of a program. The program and everything it starts get the token.
struct JobStart {
    const char* exe;          // the program's file
    const char* commandLine;  // exactly as the program gets it
    const char* dir;          // its current folder
    bool filtered;            // CreateFilteredToken's token, else this process's
    const char* output;       // a file for its standard output and error,
                              // made anew; null: this process's
    HANDLE port;              // a completion port that the job reports to, or null
    ULONG_PTR portKey;        // the key of the job's reports there
};

// A started program and the job that holds it and whatever it starts.
struct StartedJob {
    HANDLE job;
    HANDLE process;
    DWORD processId;
};

// Starts the program suspended, puts it into a job of its own that ends
// everything it still holds when its handle is closed, and lets it run.
// False after a failure, which failure describes, with nothing left open.
bool StartInJob(const JobStart& start, StartedJob& started, Failure& failure);

// Ends whatever the job still holds and closes both handles.
void EndJob(StartedJob& started);
