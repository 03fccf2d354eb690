#include "machine.h"

#include "refuse.h"
#include "start_in_job.h"

const wchar_t AdministratorsOnly[] = L"D:P(A;;KA;;;SY)(A;;KA;;;BA)";

namespace {

// A 64-bit machine's 32-bit view of Software is its Wow6432Node, which a
// 32-bit program opens as Software.
const REGSAM BothViews[] = {0, KEY_WOW64_64KEY};

std::string KeyText(const std::wstring& key, REGSAM view)
{
    return "HKLM\\" + Utf8(key) + (view == 0 ? "" : " (64-bit view)");
}

}  // namespace

void GiveSoftwareWindowsAccess()
{
    for (const REGSAM view : BothViews) {
        Failure failure = {};
        if (!SetKeyAccessList(HKEY_LOCAL_MACHINE, view, L"Software", SoftwareAccessList, failure))
            Refuse("giving " + KeyText(L"Software", view) + " Windows' access list failed: " + FailureText(failure));
    }
}

std::vector<StandIn> MakeStandInKeys(const std::wstring& key)
{
    std::vector<StandIn> made;
    if (key.empty())
        return made;
    for (const REGSAM view : BothViews) {
        HKEY existing = nullptr;
        const LONG found = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE | view, &existing);
        if (found == ERROR_SUCCESS)
            RegCloseKey(existing);
        // A key that exists keeps its own list, and one that this judge may
        // not even read is the installer's business.
        if (found != ERROR_FILE_NOT_FOUND)
            continue;
        Failure failure = {};
        if (!SetKeyAccessList(HKEY_LOCAL_MACHINE, view, key.c_str(), AdministratorsOnly, failure))
            Refuse("making " + KeyText(key, view) + " a key for SYSTEM and Administrators only failed: " +
                   FailureText(failure));
        made.push_back({view, key});
    }
    return made;
}

void RemoveStandIns(const std::vector<StandIn>& made)
{
    for (const StandIn& s : made) {
        HKEY key = nullptr;
        LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, s.key.c_str(), 0, KEY_QUERY_VALUE | s.view, &key);
        // Something that the start led to removed it already.
        if (result == ERROR_FILE_NOT_FOUND)
            continue;
        if (result != ERROR_SUCCESS)
            Refuse("opening the stand-in key " + KeyText(s.key, s.view) + " again failed: " +
                   SystemMessage(static_cast<DWORD>(result)));
        DWORD subkeys = 0, values = 0;
        result = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                  nullptr, nullptr, nullptr);
        RegCloseKey(key);
        if (result != ERROR_SUCCESS)
            Refuse("asking what the stand-in key " + KeyText(s.key, s.view) + " holds failed: " +
                   SystemMessage(static_cast<DWORD>(result)));
        if (subkeys != 0 || values != 0)
            continue;
        result = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, s.key.c_str(), s.view, 0);
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
            Refuse("removing the stand-in key " + KeyText(s.key, s.view) + " failed: " +
                   SystemMessage(static_cast<DWORD>(result)));
    }
}

void GivePerMachineAccessList(const std::wstring& key)
{
    Failure failure = {};
    if (!SetKeyAccessList(HKEY_LOCAL_MACHINE, 0, key.c_str(), PerMachineAccessList, failure))
        Refuse("giving " + KeyText(key, 0) + " the access list of a per-machine installation failed: " +
               FailureText(failure));
}
