#include "hives.h"

#include "start_in_job.h"

namespace {

// The privileges that RegLoadKeyW and RegUnLoadKeyW take; without them
// Wine, like Windows, answers ERROR_PRIVILEGE_NOT_HELD.
const wchar_t* const HivePrivileges[] = {L"SeRestorePrivilege", L"SeBackupPrivilege"};

bool EnableHivePrivileges(std::string& error)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        error = "OpenProcessToken: " + SystemMessage(GetLastError());
        return false;
    }
    bool enabled = true;
    for (const wchar_t* privilege : HivePrivileges) {
        TOKEN_PRIVILEGES wanted = {};
        wanted.PrivilegeCount = 1;
        wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (!LookupPrivilegeValueW(nullptr, privilege, &wanted.Privileges[0].Luid)) {
            error = "LookupPrivilegeValueW(" + Utf8(privilege) + "): " + SystemMessage(GetLastError());
            enabled = false;
            break;
        }
        // It succeeds without enabling a privilege that the token lacks,
        // and says so in the last error alone.
        SetLastError(ERROR_SUCCESS);
        if (!AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr) || GetLastError() != ERROR_SUCCESS) {
            error = "AdjustTokenPrivileges(" + Utf8(privilege) + "): " + SystemMessage(GetLastError());
            enabled = false;
            break;
        }
    }
    CloseHandle(token);
    return enabled;
}

std::string HiveText(HKEY hive, const std::wstring& name)
{
    return (hive == HKEY_USERS ? "HKU\\" : "HKLM\\") + Utf8(name);
}

}  // namespace

std::wstring HivesName(DWORD start)
{
    return L"QuorvinStart" + std::to_wstring(start);
}

bool LoadHives(const std::wstring& name, const std::wstring& systemFile, const std::wstring& userFile,
               std::string& error)
{
    if (!EnableHivePrivileges(error))
        return false;
    LONG result = RegLoadKeyW(HKEY_LOCAL_MACHINE, name.c_str(), systemFile.c_str());
    if (result != ERROR_SUCCESS) {
        error = "loading " + Utf8(systemFile) + " as " + HiveText(HKEY_LOCAL_MACHINE, name) + ": " +
                SystemMessage(static_cast<DWORD>(result));
        return false;
    }
    result = RegLoadKeyW(HKEY_USERS, name.c_str(), userFile.c_str());
    if (result != ERROR_SUCCESS) {
        error = "loading " + Utf8(userFile) + " as " + HiveText(HKEY_USERS, name) + ": " +
                SystemMessage(static_cast<DWORD>(result));
        RegUnLoadKeyW(HKEY_LOCAL_MACHINE, name.c_str());
        return false;
    }
    return true;
}

bool UnloadHives(const std::wstring& name, std::string& error)
{
    for (const HKEY hive : {HKEY_USERS, HKEY_LOCAL_MACHINE}) {
        const LONG result = RegUnLoadKeyW(hive, name.c_str());
        if (result != ERROR_SUCCESS) {
            error = "unloading " + HiveText(hive, name) + ": " + SystemMessage(static_cast<DWORD>(result));
            return false;
        }
    }
    return true;
}

bool UseHives(const std::wstring& name, std::string& error)
{
    const HKEY hives[] = {HKEY_LOCAL_MACHINE, HKEY_USERS};
    const HKEY predefined[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
    for (size_t i = 0; i < 2; ++i) {
        HKEY key = nullptr;
        LONG result = RegOpenKeyExW(hives[i], name.c_str(), 0, KEY_READ, &key);
        if (result != ERROR_SUCCESS) {
            error = "opening " + HiveText(hives[i], name) + ": " + SystemMessage(static_cast<DWORD>(result));
            return false;
        }
        result = RegOverridePredefKey(predefined[i], key);
        // The override holds a key of its own.
        RegCloseKey(key);
        if (result != ERROR_SUCCESS) {
            error = "RegOverridePredefKey with " + HiveText(hives[i], name) + ": " +
                    SystemMessage(static_cast<DWORD>(result));
            return false;
        }
    }
    return true;
}
