// How Windows reads a medium: the launcher's command line from autorun.inf's
// open= line or from start.cmd, the installer's requested execution level
// and whether Windows elevates it, and where Wine reads a medium otherwise
// than Windows. Pure rules on text the caller has read; nothing here touches
// a file.
#pragma once

#include "judge_env.h"

#include <stddef.h>

#include <string>
#include <vector>

// The launcher's file name, which every way of starting a medium must name.
extern const wchar_t* const LauncherName;
extern const char* const LauncherNameText;

// Windows passes a program at most this many UTF-16 units of command line,
// its terminator included (CreateProcess).
constexpr size_t CommandLineCapacity = JUDGE_COMMAND_LINE_CAPACITY;

// --- Where Wine is not Windows ---------------------------------------------
// Every difference between the two that changes how a medium behaves, what
// Windows does, and what the judge does so that its verdict is the one
// Windows would give:
//
// - How a profile file (autorun.inf, quorvin.ini) is read. Windows' profile
//   calls read a file as UTF-16 when it begins with the mark FF FE, the only
//   one documented for them, and in the ANSI code page otherwise: a UTF-8
//   mark is three more characters of the first line, so that a section named
//   on that line ([autorun], [Quorvin]) is not found, and the UTF-16 mark of
//   the other byte order (FE FF) leaves the file as bytes of no use. Wine
//   skips a UTF-8 mark and reads the file as UTF-8, and reads either UTF-16
//   order, and UTF-16 without a mark too, which Windows reads in the ANSI
//   code page. The medium step takes [autorun] as missing when autorun.inf
//   names it after a UTF-8 mark on its first line, and when autorun.inf
//   begins with FE FF; it fails on a quorvin.ini with a UTF-8 mark before
//   [Quorvin] on its first line, with the mark FE FF, or in UTF-16 without
//   a mark, and a start fails on the report's warning where Windows would
//   read other settings otherwise: a UTF-8 mark before text beyond ASCII.
//   (https://devblogs.microsoft.com/oldnewthing/20240606-00/?p=109861 and
//   https://teratermproject.github.io/manual/5/en/reference/dev/win32api.html)
//   The profile calls drop the blanks around a value, on both: the shell
//   reads autorun.inf's open= through them, and so does the judge, so that a
//   blank after the marker in open= never reaches quorvin.exe.
//   (https://learn.microsoft.com/en-us/windows/win32/api/winbase/nf-winbase-getprivateprofilestringw)
//
// - How start.cmd's launcher line reaches the launcher. Windows' cmd.exe
//   carries out start itself and starts the program with the rest of the
//   line, blanks at its end included, so that a blank after the marker is
//   part of quorvin.exe's tail and never matches. Wine's cmd.exe hands start
//   to its start.exe, which rebuilds the command line from its arguments and
//   drops them. The judge reads the line as cmd.exe does (FindStartLine), and
//   the medium step fails on such a tail (TailFaults) before any start.
//
// - Which installer runs elevated (ElevationAsOnWindows). With User Account
//   Control, an administrator's programs run with a token without the
//   Administrators group, unless the account is the built-in Administrator
//   (whose Admin Approval Mode is off by default) or User Account Control is
//   off altogether (EnableLUA 0): then every program runs elevated. The shell
//   starts setup.exe elevated, after a prompt, when its manifest asks for
//   requireAdministrator, or for highestAvailable, which elevates
//   administrators only (a standard user's start is as invoker), or asks for
//   no level and installer detection takes it for an installer (a 32-bit
//   program named setup.exe); a policy turns installer detection on, by
//   default for home editions, or off, by default for enterprise ones. Wine
//   starts it with whatever token the launcher has, even when its manifest
//   asks for administrator rights. The judge tries the case of an
//   administrator in Admin Approval Mode with installer detection on: it
//   starts the launcher with its own, elevated token where Windows would
//   elevate setup.exe, and with a token without the Administrators group
//   where it would not.
//   (UserAccountControlSource, and
//   https://learn.microsoft.com/en-us/windows/security/application-security/application-control/user-account-control/settings-and-configuration)
//
// - Who may write below HKEY_LOCAL_MACHINE\Software. On Windows
//   HKEY_LOCAL_MACHINE\SOFTWARE lets SYSTEM, Administrators and the creator
//   of each key below it do everything and Users only read, and every key
//   below it inherits that, so that a program that is not elevated may read
//   there but write nothing. Under Wine HKEY_LOCAL_MACHINE\Software has no
//   access list, and Wine checks a key's list when the key is opened, never
//   its parent's when a key is created below it: every program may create
//   keys there (measured with Wine 8). Before a start that is not elevated,
//   the judge gives HKEY_LOCAL_MACHINE\Software (both views) Windows' list,
//   and makes a missing installation key there one that only SYSTEM and
//   Administrators may open until the start has ended: the installer's
//   writes to it fail as on Windows, and the launcher, refused, looks under
//   HKEY_CURRENT_USER as it does where the key is missing; before the start
//   "not elevated", it gives a per-machine installation key the list it
//   inherits on Windows.
//   (https://stigaview.com/products/winserv2025/v1r1/WN25-00-000170)
//
// - Where the launcher's command line comes from. Windows 7 and later start
//   autorun.inf's open= line from a CD or DVD drive only, never from a
//   removable drive such as a USB stick. The judge asks the drive's type
//   (GetDriveTypeW), which try-medium.sh lays as the shell sees it, and reads
//   autorun.inf only on a CD-ROM drive.
//   (https://learn.microsoft.com/en-us/windows/win32/shell/autoplay-works)

// The judge's line on elevation, as its output shows it after "as on Windows".
extern const char ElevationAsOnWindows[];

// "How User Account Control works", where Windows' rules on elevation are
// written down.
extern const char UserAccountControlSource[];

// --- The launcher's command line -------------------------------------------

// A command line as Windows and the launcher split it: the program's name as
// CreateProcess finds it (quoted, or up to the first blank, a unit from 0x01
// to 0x20), and the command tail by the launcher's own rule
// (FindCommandTail), applied to the line as GetCommandLineA gives it, in the
// ANSI code page. The two can differ: for "quorvin.exe"/2.1.0 Windows starts
// quorvin.exe, whose tail is empty, as its name runs on to the first blank
// outside quotes.
struct CommandLineParts {
    std::wstring program;  // without its quotes
    std::wstring tail;
};
CommandLineParts SplitCommandLine(const std::wstring& line);

// Why quorvin.exe, started with the command tail tail, can never end at
// once, whatever marker an installer writes: each reason a fault, in the
// order of the launcher's rules; none when some marker would match.
struct TailFault {
    std::string what;   // what is wrong with the tail, naming it
    std::string cause;  // why it never matches, and what to do
};
std::vector<TailFault> TailFaults(const std::wstring& tail);

// Whether name is the launcher's file name, letter case aside.
bool IsLauncherName(const std::wstring& name);

// The line of a batch file, already in UTF-16, that starts the launcher: one
// that names it as its program, directly or after "start", a quoted title and
// start's switches, as examples/start.cmd does (start "" quorvin.exe /2.1.0).
// Comments (rem, ::) are skipped. False when no line does.
//
// The line is read as cmd.exe reads it: cmd starts the program with the rest
// of the line after start's switches, blanks at its end included, so that a
// blank after the marker reaches the launcher. (Wine's cmd.exe hands start
// to its start.exe, which rebuilds the command line from its arguments and
// drops those blanks.)
struct BatchStart {
    std::wstring line;          // the whole line, as shown to the user
    std::wstring launcherLine;  // the launcher's command line: its name as written and all after it
    std::wstring tail;          // the launcher's command tail (SplitCommandLine)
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

// Where installer detection is off (by default in enterprise editions),
// Windows starts a setup.exe whose manifest asks for no level virtualized:
// its writes below HKLM\Software go to the user's VirtualStore, which the
// launcher, whose manifest asks for asInvoker, never reads, so that the
// installer runs at every start. The words of the note that says so, after
// "setup.exe ", for a program with or without a manifest. Windows' own rule,
// and one that the judge cannot try: Wine virtualizes nothing, and the judge
// tries installer detection on, where the same setup.exe runs elevated and
// the medium works. It is a note, not a failure: whether it bites is the
// machine's policy, not the medium's, and the machines that a medium is made
// for often all leave installer detection on.
std::string VirtualizationNote(bool hasManifest);
