// How Windows reads a medium: the launcher's command line from autorun.inf's
// open= line or from start.cmd, the installer's requested execution level
// and whether Windows elevates it, and where Wine reads a medium otherwise
// than Windows. Pure rules on text the caller has read; nothing here touches
// a file.
#pragma once

#include <stddef.h>

#include <string>

// The launcher's file name, which every way of starting a medium must name.
extern const wchar_t LauncherName[];
extern const char LauncherNameText[];

// Windows passes a program at most this many UTF-16 units of command line,
// its terminator included (CreateProcess).
constexpr size_t CommandLineCapacity = 32767;

// --- Where Wine is not Windows ---------------------------------------------
// Every difference between the two that changes how a medium behaves, and
// what the judge does so that its verdict is the one Windows would give.

enum class WineDifference : unsigned char { Utf8Mark, Elevation, SoftwareAccess };

struct WineDifferenceNote {
    const char* what;     // the difference, in a few words
    const char* windows;  // what Windows does
    const char* wine;     // what Wine does instead
    const char* judge;    // how the judge makes up for it
    const char* source;   // where Windows' behaviour is written down
};

const WineDifferenceNote& NoteOf(WineDifference difference);

// Whether a profile file whose bytes begin with bytes loses the section named
// section on Windows: the file begins with a UTF-8 byte-order mark and names
// that section (letter case aside) on its first line, which Windows then
// reads as the mark's bytes followed by the section's name.
bool Utf8MarkHidesSection(const char* bytes, size_t size, const char* section);

// --- The launcher's command line -------------------------------------------

// A command line as Windows splits it: the program's name, quoted or up to
// the first blank (a unit from 0x01 to 0x20), and the tail after it and its
// blanks, which is what the launcher takes as its command tail.
struct CommandLineParts {
    std::wstring program;  // without its quotes
    std::wstring tail;
};
CommandLineParts SplitCommandLine(const std::wstring& line);

// Whether name is the launcher's file name, letter case aside.
bool IsLauncherName(const std::wstring& name);

// The line of a batch file, already in UTF-16, that starts the launcher: one
// that names it as its program, directly or after "start", a quoted title and
// start's switches, as examples/start.cmd does (start "" quorvin.exe /2.1.0).
// Comments (rem, ::) are skipped. False when no line does.
struct BatchStart {
    std::wstring line;  // the whole line, as shown to the user
    std::wstring tail;  // what follows the launcher's name, without the blanks around it
};
bool FindStartLine(const std::wstring& script, BatchStart& found);

// --- Elevation --------------------------------------------------------------

// The requestedExecutionLevel of an application manifest.
enum class ExecutionLevel : unsigned char {
    None,                  // no requestedExecutionLevel element
    AsInvoker,
    HighestAvailable,
    RequireAdministrator,
    Unknown,               // an element whose level is none of the three
};

// The level that the manifest's text (UTF-8 or ASCII) asks for; unknownLevel
// receives the level's text when it is Unknown.
ExecutionLevel RequestedExecutionLevel(const char* manifest, size_t size, std::string& unknownLevel);

// Whether Windows with User Account Control starts setup.exe elevated when an
// administrator's program that is not elevated starts it through the shell,
// and why, in words that follow "setup.exe ...".
struct Elevation {
    bool elevated;
    std::string reason;
};
// hasManifest: the program has a manifest resource at all; is32Bit: a PE32
// image, not PE32+.
Elevation WindowsElevation(bool hasManifest, ExecutionLevel level, bool is32Bit);
