// Checks against the installation key: the registry key named by the settings,
// which the installer fills with the installation marker and the Restart flag.
// Nothing here writes to the registry.
//
// Each check fills a record of what it saw (each call's result, the type and
// size of the data, why it stopped), and the launcher's answer is computed from
// that record alone. The launcher looks only at the answer; quorvin-check
// prints the record, so that what it reports is what the launcher decides.
#pragma once

#include "platform.h"

// The marker is read into this many bytes, so it holds at most 49 characters.
constexpr DWORD MarkerCapacity = 50;

// The first character of every marker that can count as current: the
// installations this launcher guards write markers that begin with it, and
// a tail whose marker begins otherwise is never compared.
constexpr char MarkerLead = '2';

// The value under the installation key by which the installer asks for a
// second run, and the one number in it that does.
constexpr char RestartValueName[] = "Restart";
constexpr DWORD RestartRequest = 1;

// A result field's value when the call was not made.
constexpr LONG NotCalled = -1;

// How the installation key's path was opened under one hive: for query and
// set access first and, only when that was refused, for query alone.
struct HiveOpen {
    LONG queryAndSet;  // RegOpenKeyExA's answer for query and set; NotCalled when the hive was not looked at
    LONG queryOnly;    // its answer for query alone; NotCalled unless queryAndSet was ERROR_ACCESS_DENIED
};

// A hive that was not looked at.
constexpr HiveOpen HiveNotOpened = {NotCalled, NotCalled};

// ERROR_SUCCESS when the hive's key was opened, one way or the other; else the
// answer of the last open tried.
constexpr LONG OpenResult(const HiveOpen& open)
{
    return open.queryOnly == NotCalled ? open.queryAndSet : open.queryOnly;
}

// How the installation key was looked for.
struct KeySearch {
    HiveOpen localMachine;
    HiveOpen currentUser;  // not looked at when the local machine's key opened
};

// No key looked for.
constexpr KeySearch KeyNotSearched = {HiveNotOpened, HiveNotOpened};

// The hive whose key is the installation key.
enum class KeyHive { None, LocalMachine, CurrentUser };

// The hive whose key OpenInstallKey answered, by its record: the local
// machine's when that opened, else the current user's when that opened,
// else none.
constexpr KeyHive HiveUsed(const KeySearch& search)
{
    return OpenResult(search.localMachine) == ERROR_SUCCESS  ? KeyHive::LocalMachine
           : OpenResult(search.currentUser) == ERROR_SUCCESS ? KeyHive::CurrentUser
                                                             : KeyHive::None;
}

// What one query of a value saw.
struct ValueQuery {
    LONG result;  // RegQueryValueExA's answer; NotCalled when there was no key to query
    DWORD type;   // the type it reported; never consulted by the launcher
    DWORD size;   // the size it reported: of the data, or of the room they need
};

// A value that was not queried.
constexpr ValueQuery ValueNotQueried = {NotCalled, 0, 0};

// How the installation marker was read from one key.
struct MarkerRead {
    ValueQuery query;
    bool terminated;  // the data had a zero byte within the buffer; true when nothing was read
    BYTE data[MarkerCapacity];  // the buffer as the query left it, before an unusable marker is emptied:
                                // the data whatever their type; undefined after ERROR_MORE_DATA, zero
                                // when nothing was read
};

// A marker that was not read.
constexpr MarkerRead MarkerNotRead = {ValueNotQueried, true, {}};

// Why IsAlreadyInstalled answered as it did: the rule at which it stopped, in
// the order the rules apply.
enum class MarkerVerdict {
    TailEmpty,             // the first three leave the registry unread
    TailSingleByte,
    TailWithoutSlash,      // no "/" anywhere in the tail
    TailNotSlash,          // the tail does not begin with "/"
    TailMarkerNotLead,     // the tail's marker does not begin with MarkerLead
    NoMarker,              // no key, no value, or data that are no usable text
    Differs,               // tail and marker differ, first at `difference`
    Current,               // the tail is "/" followed by the marker
};

// Whether the tail was such that the marker was read at all.
constexpr bool MarkerWasRead(MarkerVerdict verdict)
{
    return verdict != MarkerVerdict::TailEmpty && verdict != MarkerVerdict::TailSingleByte &&
           verdict != MarkerVerdict::TailWithoutSlash;
}

struct MarkerCheck {
    KeySearch search;
    MarkerRead read;
    char marker[MarkerCapacity];  // the marker as compared; empty when missing or unusable
    MarkerVerdict verdict;
    DWORD difference;  // Differs: first index at which marker and tail + 1 differ
};

// A tail not yet looked at: no marker read, the verdict still to be given.
constexpr MarkerCheck MarkerNotChecked = {KeyNotSearched, MarkerNotRead, {}, MarkerVerdict::TailEmpty, 0};

// The Restart value is read into this many bytes, a REG_DWORD's.
constexpr DWORD RestartFlagSize = 4;

struct RestartCheck {
    KeySearch search;
    ValueQuery query;
    BYTE data[RestartFlagSize];  // the data as read, zero where nothing was read
    DWORD flag;                  // the data as a little-endian number; 0 when the query failed
};

// Opens LauncherSettings.RegKey under HKEY_LOCAL_MACHINE, or under
// HKEY_CURRENT_USER when that fails, for query and set access or, where
// setting values is refused, for query alone; records each open's result in
// search. Answers the key, which the caller closes, or null when neither hive
// lets it be read.
HKEY OpenInstallKey(KeySearch& search);

// Reads the value named by LauncherSettings.RegValue under key into marker:
// text of at most MarkerCapacity - 1 characters, or empty when there is no key
// (null), or the value is missing, does not fit, or has no terminator within
// the buffer. What the query saw goes to read.
void ReadMarkerValue(HKEY key, char (&marker)[MarkerCapacity], MarkerRead& read);

// Whether a and b hold the same bytes up to their terminators, the launcher's
// comparison of marker and command tail.
bool TextEquals(const char* a, const char* b);

// Opens the installation key, reads the marker from it into marker (see
// ReadMarkerValue) and closes it again; what each step saw goes to search and
// read.
void ReadInstalledMarker(KeySearch& search, char (&marker)[MarkerCapacity], MarkerRead& read);

// Fills check with what deciding about tail saw. A tail shorter than two
// bytes or without any "/" leaves the registry untouched.
void CheckMarker(const char* tail, MarkerCheck& check);

// StatusEnd when the command tail is exactly "/" followed by the installation
// marker and that marker begins with "2"; StatusGoOn otherwise.
int IsAlreadyInstalled(const char* tail);

// Fills check with what reading the Restart value saw.
void CheckRestartFlag(RestartCheck& check);

// The Restart value as a little-endian number of at most four bytes; 0 when
// there is no key, no such value, or data that do not fit in four bytes.
DWORD ReadRestartFlag();
