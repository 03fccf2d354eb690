#include "hives.h"

#include "file_access.h"
#include "judge_env.h"
#include "start_in_job.h"
#include "words.h"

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

// Loads file as hive\name, within the bounds; false after a failure, which
// error describes, with nothing left loaded.
bool LoadHive(HKEY hive, const std::wstring& name, const std::wstring& file, std::string& error)
{
    const std::string what = "loading " + Utf8(file) + " as " + HiveText(hive, name) + ": ";
    std::string text, why;
    if (!ReadFileStart(file, JUDGE_HIVE_MAX_BYTES + 1, text)) {
        error = what + SystemMessage(GetLastError());
        return false;
    }
    if (text.size() > JUDGE_HIVE_MAX_BYTES) {
        error = what + "it is larger than " + std::to_string(JUDGE_HIVE_MAX_BYTES) + " bytes: refused";
        return false;
    }
    if (!HiveWithinBounds(text, why)) {
        error = what + why + ": refused";
        return false;
    }
    const DWORD began = GetTickCount();
    const LONG result = RegLoadKeyW(hive, name.c_str(), file.c_str());
    const DWORD took = GetTickCount() - began;
    if (result != ERROR_SUCCESS) {
        error = what + SystemMessage(static_cast<DWORD>(result));
        return false;
    }
    if (took > JUDGE_HIVE_LOAD_SECONDS * 1000) {
        RegUnLoadKeyW(hive, name.c_str());
        error = what + "it took " + std::to_string(took / 1000) + " s, more than " +
                std::to_string(JUDGE_HIVE_LOAD_SECONDS) + " s: refused";
        return false;
    }
    return true;
}

}  // namespace

bool HiveWithinBounds(const std::string& text, std::string& why)
{
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (text[at] == '[') {
            size_t levels = 1;
            for (size_t i = at + 1; i < end && text[i] != ']'; ++i) {
                if (text[i] != '\\')
                    continue;
                if (i + 1 < end && text[i + 1] == '\\')
                    ++levels;
                ++i;
            }
            if (levels > JUDGE_KEY_DEPTH_MAX) {
                why = "it holds a key " + std::to_string(levels) + " levels deep, on its line that begins " +
                      Plain(text.substr(at, end - at < 40 ? end - at : 40)) + ", and a registry has at most " +
                      std::to_string(JUDGE_KEY_DEPTH_MAX);
                return false;
            }
        }
        at = end + 1;
    }
    return true;
}

std::wstring HivesName(DWORD start)
{
    return L"QuorvinStart" + std::to_wstring(start);
}

bool LoadHives(const std::wstring& name, const std::wstring& systemFile, const std::wstring& userFile,
               std::string& error)
{
    if (!EnableHivePrivileges(error))
        return false;
    if (!LoadHive(HKEY_LOCAL_MACHINE, name, systemFile, error))
        return false;
    if (!LoadHive(HKEY_USERS, name, userFile, error)) {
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
