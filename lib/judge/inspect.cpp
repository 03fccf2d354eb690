#include "inspect.h"

#include "start_in_job.h"
#include "text.h"

namespace {

const PlaceInfo Places[] = {
    {HKEY_LOCAL_MACHINE, 0, "HKLM", " (32-bit view)"},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, "HKLM", " (64-bit view)"},
    {HKEY_CURRENT_USER, 0, "HKCU", ""},
};
static_assert(sizeof Places / sizeof Places[0] == PlaceCount, "one entry per place");

// Reading a key's values and subkeys, and no more.
const REGSAM ReadAccess = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;

void Copy(char* to, DWORD capacity, const char* from)
{
    DWORD i = 0;
    for (; i + 1 < capacity && from[i] != '\0'; ++i)
        to[i] = from[i];
    to[i] = '\0';
}

void ReadValues(HKEY key, KeyValues& values)
{
    for (DWORD index = 0;; ++index) {
        // Room for any value's name, which the registry limits to 16,383 characters.
        static char name[16384];
        static BYTE data[ValueDataKept];
        DWORD nameSize = sizeof name;
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        LONG result = RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize);
        if (result == ERROR_MORE_DATA) {
            // The data did not fit: ask again for their size alone.
            nameSize = sizeof name;
            dataSize = 0;
            result = RegEnumValueA(key, index, name, &nameSize, nullptr, &type, nullptr, &dataSize);
        }
        if (result != ERROR_SUCCESS)
            return;
        if (values.count == ValuesKept) {
            values.more = true;
            return;
        }
        KeptValue& kept = values.values[values.count++];
        Copy(kept.name, sizeof kept.name, name);
        kept.nameCut = nameSize + 1 > sizeof kept.name;
        kept.type = type;
        kept.size = dataSize;
        for (DWORD i = 0; i < ValueDataKept; ++i)
            kept.data[i] = i < dataSize ? data[i] : 0;
    }
}


void FindSiblings(Inspection& inspection)
{
    const SettingsRecord& settings = inspection.findings.settings;
    char parent[RegKeyCapacity];
    const char* own = nullptr;
    // An empty RegValue names every key's default value, which says nothing.
    if (settings.RegValue[0] == '\0' || !ParentOf(settings.RegKey, parent, own))
        return;
    for (DWORD p = 0; p < PlaceCount; ++p) {
        const PlaceInfo& place = Places[p];
        HKEY vendor = nullptr;
        if (RegOpenKeyExA(place.hive, parent, 0, ReadAccess | place.view, &vendor) != ERROR_SUCCESS)
            continue;
        for (DWORD index = 0; inspection.siblingCount < SiblingsKept; ++index) {
            char name[KeyNameCapacity];
            DWORD nameSize = sizeof name;
            if (RegEnumKeyExA(vendor, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            HKEY sibling = nullptr;
            // A sibling that is a registry link is opened as itself: it holds no marker.
            if (SameLetters(name, own) ||
                RegOpenKeyExA(vendor, name, REG_OPTION_OPEN_LINK, KEY_QUERY_VALUE | place.view, &sibling) !=
                    ERROR_SUCCESS)
                continue;
            // Read as the launcher reads the installation key's marker.
            char marker[MarkerCapacity];
            MarkerRead read;
            ReadMarkerValue(sibling, marker, read);
            RegCloseKey(sibling);
            if (read.query.result != ERROR_SUCCESS)
                continue;
            SiblingMarker& found = inspection.siblings[inspection.siblingCount++];
            found.place = static_cast<Place>(p);
            Copy(found.key, sizeof found.key, name);
            Copy(found.marker, sizeof found.marker, marker);
        }
        RegCloseKey(vendor);
    }
}

// Whether key, opened as itself, is a registry link; its target then in link.
bool IsLink(HKEY key, RegistryLink& link)
{
    static BYTE target[LinkTargetKept * 2];
    DWORD type = 0, size = sizeof target;
    const LONG result = RegQueryValueExA(key, "SymbolicLinkValue", nullptr, &type, target, &size);
    if ((result != ERROR_SUCCESS && result != ERROR_MORE_DATA) || type != REG_LINK)
        return false;
    std::wstring units;
    for (DWORD i = 0; result == ERROR_SUCCESS && i + 1 < size; i += 2)
        units += static_cast<wchar_t>(target[i] | target[i + 1] << 8);
    const std::string text = Utf8(units) + (result == ERROR_MORE_DATA ? "..." : "");
    Copy(link.target, sizeof link.target, text.c_str());
    return true;
}

// The first key on the way to the installation key (each of its parents,
// then the key) that is a registry link, in any place. Each is opened as
// itself, after the ones above it were found to be none: no link is
// followed on the way.
void FindLink(Inspection& inspection)
{
    const char* path = inspection.findings.settings.RegKey;
    for (DWORD p = 0; p < PlaceCount; ++p) {
        char prefix[RegKeyCapacity];
        for (DWORD i = 0;; ++i) {
            const char c = path[i];
            if ((c == '\\' || c == '\0') && i > 0) {
                prefix[i] = '\0';
                HKEY key = nullptr;
                if (RegOpenKeyExA(Places[p].hive, prefix, REG_OPTION_OPEN_LINK, KEY_QUERY_VALUE | Places[p].view,
                                  &key) == ERROR_SUCCESS) {
                    const bool found = IsLink(key, inspection.link);
                    RegCloseKey(key);
                    if (found) {
                        inspection.link.found = true;
                        inspection.link.place = static_cast<Place>(p);
                        Copy(inspection.link.key, sizeof inspection.link.key, prefix);
                        return;
                    }
                }
            }
            if (c == '\0')
                break;
            prefix[i] = c;
            // A double-byte character's second byte may be a backslash's.
            if (IsDBCSLeadByte(static_cast<BYTE>(c)) && path[i + 1] != '\0') {
                ++i;
                prefix[i] = path[i];
            }
        }
    }
}

}  // namespace

std::string LinkText(const RegistryLink& link)
{
    const PlaceInfo& place = Places[link.place];
    return std::string(place.name) + "\\" + Utf8FromAnsi(link.key) + place.viewName + " is a registry link to " +
           link.target;
}

bool ParentOf(const char* key, char (&parent)[RegKeyCapacity], const char*& last)
{
    DWORD cut = 0;
    for (DWORD i = 0; key[i] != '\0'; ++i) {
        // A double-byte character's second byte may be a backslash's.
        if (IsDBCSLeadByte(static_cast<BYTE>(key[i])) && key[i + 1] != '\0')
            ++i;
        else if (key[i] == '\\')
            cut = i;
    }
    if (cut == 0)
        return false;
    for (DWORD i = 0; i < cut; ++i)
        parent[i] = key[i];
    parent[cut] = '\0';
    last = key + cut + 1;
    return true;
}

const PlaceInfo& InfoOf(Place place)
{
    return Places[place];
}

void Inspect(const char* tail, Inspection& inspection)
{
    // A record that goes to a file whole holds no stray bytes.
    BYTE* bytes = reinterpret_cast<BYTE*>(&inspection);
    for (size_t i = 0; i < sizeof inspection; ++i)
        bytes[i] = 0;

    GatherFindings(tail, inspection.findings);
    FindLink(inspection);
    for (DWORD p = 0; p < PlaceCount; ++p) {
        KeyValues& values = inspection.keys[p];
        HKEY key = nullptr;
        values.openResult = RegOpenKeyExA(Places[p].hive, inspection.findings.settings.RegKey, 0,
                                          KEY_QUERY_VALUE | Places[p].view, &key);
        if (values.openResult != ERROR_SUCCESS)
            continue;
        ReadValues(key, values);
        RegCloseKey(key);
    }
    FindSiblings(inspection);
}

bool HoldsMarkerValue(const Inspection& inspection, Place place)
{
    const KeyValues& values = inspection.keys[place];
    if (values.openResult != ERROR_SUCCESS)
        return false;
    for (DWORD i = 0; i < values.count; ++i) {
        if (SameLetters(values.values[i].name, inspection.findings.settings.RegValue))
            return true;
    }
    return false;
}
