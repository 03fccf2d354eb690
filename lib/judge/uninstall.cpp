#include "uninstall.h"

#include "install_key.h"
#include "start_in_job.h"
#include "text.h"
#include "words.h"

#include <string.h>

namespace {

// The longest name a registry key may have.
constexpr DWORD KeyNameMaximum = 255;

const char UninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char Wow64UninstallKey[] = "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Where Windows lists programs: the hive, the key below it and its view,
// for this process's own registry (the judge is a 32-bit program, whose
// default view is the 32-bit one) and for loaded hives.
struct UninstallPlace {
    const char* name;
    bool machine;
    REGSAM view;
    const char* key;        // in this process's own registry
    const char* hivesKey;   // below HKLM\NAME or HKU\NAME
};
const UninstallPlace UninstallPlaces[] = {
    {"HKLM (32-bit view)", true, 0, UninstallKey, Wow64UninstallKey},
    {"HKLM (64-bit view)", true, KEY_WOW64_64KEY, UninstallKey, UninstallKey},
    {"HKCU", false, 0, UninstallKey, UninstallKey},
};

// A REG_SZ or REG_EXPAND_SZ value of key as UTF-8; empty when there is none.
std::string TextValue(HKEY key, const char* name)
{
    char data[2048];
    DWORD size = sizeof data - 1;
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(data), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return "";
    data[size < sizeof data ? size : sizeof data - 1] = '\0';
    return Utf8FromAnsi(data);
}

bool SameEntry(const UninstallEntry& a, const UninstallEntry& b)
{
    return a.place == b.place && SameName(a.name, b.name.c_str());
}

// The installation key in place, as the output names it.
std::string KeyIn(Place place, const Inspection& inspection)
{
    const PlaceInfo& info = InfoOf(place);
    return std::string(info.name) + "\\" + Utf8FromAnsi(inspection.findings.settings.RegKey) + info.viewName;
}

bool HoldsValue(const KeyValues& values, const char* name)
{
    if (values.openResult != ERROR_SUCCESS)
        return false;
    for (DWORD i = 0; i < values.count; ++i) {
        if (SameLetters(values.values[i].name, name))
            return true;
    }
    return false;
}

}  // namespace

std::vector<UninstallEntry> UninstallEntries(const std::wstring& hives)
{
    std::vector<UninstallEntry> entries;
    for (const UninstallPlace& place : UninstallPlaces) {
        HKEY root = place.machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        HKEY loadedRoot = nullptr;
        if (!hives.empty()) {
            if (RegOpenKeyExW(place.machine ? HKEY_LOCAL_MACHINE : HKEY_USERS, hives.c_str(), 0, KEY_READ,
                              &loadedRoot) != ERROR_SUCCESS)
                continue;
            root = loadedRoot;
        }
        const REGSAM view = hives.empty() ? place.view : 0;
        HKEY list = nullptr;
        const LONG opened = RegOpenKeyExA(root, hives.empty() ? place.key : place.hivesKey, 0, KEY_READ | view, &list);
        if (loadedRoot != nullptr)
            RegCloseKey(loadedRoot);
        if (opened != ERROR_SUCCESS)
            continue;
        for (DWORD index = 0;; ++index) {
            char name[KeyNameMaximum + 1];
            DWORD nameSize = sizeof name;
            const LONG found = RegEnumKeyExA(list, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
            if (found == ERROR_MORE_DATA)
                continue;
            if (found != ERROR_SUCCESS)
                break;
            HKEY entry = nullptr;
            if (RegOpenKeyExA(list, name, 0, KEY_QUERY_VALUE | view, &entry) != ERROR_SUCCESS)
                continue;
            entries.push_back({place.name, Utf8FromAnsi(name), TextValue(entry, "DisplayName"),
                               TextValue(entry, "QuietUninstallString"), TextValue(entry, "UninstallString")});
            RegCloseKey(entry);
        }
        RegCloseKey(list);
    }
    return entries;
}

std::vector<UninstallEntry> NewEntries(const std::vector<UninstallEntry>& baseline,
                                       const std::vector<UninstallEntry>& after)
{
    std::vector<UninstallEntry> added;
    for (const UninstallEntry& entry : after) {
        bool known = false;
        for (const UninstallEntry& old : baseline)
            known = known || SameEntry(entry, old);
        if (!known)
            added.push_back(entry);
    }
    return added;
}

UninstallCommand ChooseUninstaller(const std::vector<UninstallEntry>& entries, bool hasArgs, const std::string& args)
{
    UninstallCommand chosen;
    if (entries.empty()) {
        chosen.whyNot = "the installer registered no uninstaller under " + std::string(UninstallKey);
        return chosen;
    }
    for (const UninstallEntry& e : entries) {
        const std::string from = e.place + "\\" + UninstallKey + "\\" + e.name;
        if (!e.quiet.empty()) {
            chosen.command = e.quiet;
            chosen.from = from + ": QuietUninstallString";
            return chosen;
        }
        if (!e.plain.empty() && hasArgs) {
            chosen.command = args.empty() ? e.plain : e.plain + " " + args;
            chosen.from = from + ": UninstallString, with --uninstall-args";
            return chosen;
        }
    }
    const UninstallEntry& first = entries.front();
    chosen.whyNot = first.place + "\\" + UninstallKey + "\\" + first.name +
                    (first.plain.empty() ? " has neither QuietUninstallString nor UninstallString"
                                         : " has no QuietUninstallString, and --uninstall-args gives no arguments "
                                           "that make its UninstallString " + Quoted(first.plain) +
                                           " quiet (/S for NSIS, /VERYSILENT for Inno Setup)");
    return chosen;
}

Verdict JudgeUninstall(const StartObservation& seen, const Inspection* after)
{
    if (!seen.started)
        return {VerdictKind::StartFailed, "the uninstaller could not be started", seen.failure};
    if (seen.timedOut)
        return {VerdictKind::TimedOut,
                "the uninstaller had not ended after " + std::to_string(seen.timeLimit) + " s",
                "it waits for input, though started to run quietly: register a QuietUninstallString that runs "
                "without a window, or give the arguments that make it quiet (--uninstall-args)"};
    for (const SeenProcess& p : seen.processes) {
        if (p.ended && IsCrashStatus(p.exitStatus))
            return {VerdictKind::Crashed, Plain(p.image) + " crashed with exception " + Hex(p.exitStatus),
                    "the uninstaller crashed before it could remove the installation"};
    }
    if (after == nullptr)
        return {VerdictKind::Passed, "", ""};
    std::vector<std::string> left;
    const char* value = after->findings.settings.RegValue;
    for (DWORD p = 0; p < PlaceCount; ++p) {
        const Place place = static_cast<Place>(p);
        if (HoldsMarkerValue(*after, place))
            left.push_back("the marker " + std::string(value[0] == '\0' ? "(the default value)"
                                                                        : Quoted(Utf8FromAnsi(value))) +
                           " under " + KeyIn(place, *after));
        if (HoldsValue(after->keys[p], RestartValueName))
            left.push_back(std::string(RestartValueName) + " under " + KeyIn(place, *after));
    }
    if (left.empty())
        return {VerdictKind::Passed, "", ""};
    std::string what = "the uninstaller left ";
    for (size_t i = 0; i < left.size(); ++i)
        what += (i == 0 ? "" : " and ") + left[i];
    return {VerdictKind::UninstallLeft, what,
            "with the marker left, quorvin.exe ends at once at every start, so the product, once removed, can never "
            "be installed again from this medium; the uninstaller must delete the marker and Restart, and the key "
            "once it is empty (the NSIS include's QuorvinRemove does)"};
}
