#include "install_key.h"

#include "settings.h"
#include "status.h"

namespace {

// The key is asked for with query and set access, as it always has been. A
// program that is not elevated may not set values under HKEY_LOCAL_MACHINE, and
// autorun, shortcuts and Explorer start the launcher that way for a standard
// user and for an administrator in Admin Approval Mode (every one but the
// built-in Administrator, where User Account Control is on); such a key is
// opened again for query alone, all the launcher needs, so that a
// per-machine installation is seen on every start.
const REGSAM InstallKeyAccess = KEY_QUERY_VALUE | KEY_SET_VALUE;
const REGSAM InstallKeyReadAccess = KEY_QUERY_VALUE;

bool ContainsSlash(const char* text)
{
    for (; *text != '\0'; ++text) {
        if (*text == '/')
            return true;
    }
    return false;
}

bool HasTerminator(const char* buffer, DWORD capacity)
{
    for (DWORD i = 0; i < capacity; ++i) {
        if (buffer[i] == '\0')
            return true;
    }
    return false;
}

// The index of the first byte in which a and b differ, or of their common
// terminator when they are equal. Only the record needs it.
DWORD FirstDifference(const char* a, const char* b)
{
    DWORD i = 0;
    while (a[i] == b[i] && a[i] != '\0')
        ++i;
    return i;
}

// Opens the installation key's path under hive into key, recording each
// open's answer in open; answers ERROR_SUCCESS when the key was opened.
LONG OpenUnderHive(HKEY hive, HiveOpen& open, HKEY& key)
{
    open.queryOnly = NotCalled;
    LONG result = RegOpenKeyExA(hive, LauncherSettings.RegKey, 0, InstallKeyAccess, &key);
    open.queryAndSet = result;
    if (result == ERROR_ACCESS_DENIED) {
        result = RegOpenKeyExA(hive, LauncherSettings.RegKey, 0, InstallKeyReadAccess, &key);
        open.queryOnly = result;
    }
    return result;
}

}  // namespace

bool TextEquals(const char* a, const char* b)
{
    for (; *a == *b; ++a, ++b) {
        if (*a == '\0')
            return true;
    }
    return false;
}

HKEY OpenInstallKey(KeySearch& search)
{
    HKEY key = nullptr;
    search.currentUser = HiveNotOpened;
    if (OpenUnderHive(HKEY_LOCAL_MACHINE, search.localMachine, key) == ERROR_SUCCESS)
        return key;
    if (OpenUnderHive(HKEY_CURRENT_USER, search.currentUser, key) == ERROR_SUCCESS)
        return key;
    return nullptr;
}

// The platform calls get locals of their own rather than fields of a record:
// the launcher reads only the verdict, and a record that no call has seen is
// optimised away, so explaining a decision costs quorvin.exe nothing.
void ReadMarkerValue(HKEY key, char (&marker)[MarkerCapacity], MarkerRead& read)
{
    for (DWORD i = 0; i < MarkerCapacity; ++i)
        marker[i] = '\0';
    read = MarkerNotRead;
    if (key == nullptr)
        return;
    DWORD type = 0;
    DWORD size = MarkerCapacity;
    LONG result = RegQueryValueExA(key, LauncherSettings.RegValue, nullptr, &type,
                                   reinterpret_cast<LPBYTE>(marker), &size);
    bool terminated = HasTerminator(marker, MarkerCapacity);
    read.query.result = result;
    read.query.type = type;
    read.query.size = size;
    read.terminated = terminated;
    // The data whatever their type, before an unusable marker is emptied.
    for (DWORD i = 0; i < MarkerCapacity; ++i)
        read.data[i] = static_cast<BYTE>(marker[i]);
    if (result != ERROR_SUCCESS || !terminated)
        marker[0] = '\0';
}

// The search goes to a local of its own first, for the same reason.
void ReadInstalledMarker(KeySearch& search, char (&marker)[MarkerCapacity], MarkerRead& read)
{
    KeySearch found;
    HKEY key = OpenInstallKey(found);
    search = found;
    ReadMarkerValue(key, marker, read);
    if (key != nullptr)
        RegCloseKey(key);
}

void CheckMarker(const char* tail, MarkerCheck& check)
{
    check = MarkerNotChecked;
    if (tail[0] == '\0') {
        check.verdict = MarkerVerdict::TailEmpty;
        return;
    }
    if (tail[1] == '\0') {
        check.verdict = MarkerVerdict::TailSingleByte;
        return;
    }
    if (!ContainsSlash(tail)) {
        check.verdict = MarkerVerdict::TailWithoutSlash;
        return;
    }
    char marker[MarkerCapacity];
    // The marker is read before the tail's first bytes are looked at, and
    // this order is kept on purpose: every start whose tail could hold a
    // marker makes the same registry accesses, whatever the tail's exact
    // form, and the record then holds the marker even for a tail such as
    // " /2.1" or "x/2.1", so that quorvin-check can show what the tail
    // should have been.
    ReadInstalledMarker(check.search, marker, check.read);

    if (tail[0] != '/') {
        check.verdict = MarkerVerdict::TailNotSlash;
    } else if (tail[1] != MarkerLead) {
        check.verdict = MarkerVerdict::TailMarkerNotLead;
    } else if (marker[0] == '\0') {
        check.verdict = MarkerVerdict::NoMarker;
    } else if (TextEquals(marker, tail + 1)) {
        check.verdict = MarkerVerdict::Current;
    } else {
        check.verdict = MarkerVerdict::Differs;
        check.difference = FirstDifference(marker, tail + 1);
    }
    for (DWORD i = 0; i < MarkerCapacity; ++i)
        check.marker[i] = marker[i];
}

int IsAlreadyInstalled(const char* tail)
{
    MarkerCheck check;
    CheckMarker(tail, check);
    return check.verdict == MarkerVerdict::Current ? StatusEnd : StatusGoOn;
}

void CheckRestartFlag(RestartCheck& check)
{
    check.query = ValueNotQueried;
    for (BYTE& b : check.data)
        b = 0;
    check.flag = 0;

    KeySearch search;
    HKEY key = OpenInstallKey(search);
    check.search = search;
    if (key == nullptr)
        return;
    BYTE data[RestartFlagSize] = {0, 0, 0, 0};
    DWORD type = 0;
    DWORD size = RestartFlagSize;
    LONG result = RegQueryValueExA(key, RestartValueName, nullptr, &type, data, &size);
    RegCloseKey(key);
    check.query.result = result;
    check.query.type = type;
    check.query.size = size;
    for (DWORD i = 0; i < RestartFlagSize; ++i)
        check.data[i] = data[i];

    // Data longer than four bytes leave the buffer undefined: no request.
    if (result != ERROR_SUCCESS)
        return;
    check.flag = static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 |
                 static_cast<DWORD>(data[2]) << 16 | static_cast<DWORD>(data[3]) << 24;
}

DWORD ReadRestartFlag()
{
    RestartCheck check;
    CheckRestartFlag(check);
    return check.flag;
}
