// What the installation key checks say before or after a start, asked in the
// medium's folder with the token the launcher had: the report's findings,
// the installation key's values wherever a program might have written them,
// and markers under the installation key's siblings. Plain
// data, no pointers: try-judge.exe --inspect writes it to a file as it is,
// and the judge that started it reads it back.
#pragma once

#include "findings.h"
#include "platform.h"

#include <string>

// The places an installer may write the key to: the one quorvin.exe reads
// first, the 64-bit view it never reads, and the current user's.
enum Place : unsigned char { LocalMachine32, LocalMachine64, CurrentUser, PlaceCount };

// The hive and the access flags of each place, and its name as the output
// shows it.
struct PlaceInfo {
    HKEY hive;
    REGSAM view;
    const char* name;
    const char* viewName;  // "" when the place has one view only
};
const PlaceInfo& InfoOf(Place place);

// How much of a key's values is kept: names and data longer than this are
// cut (and marked so), later values left out.
constexpr DWORD ValuesKept = 16;
constexpr DWORD ValueNameKept = 64;
constexpr DWORD ValueDataKept = 64;

struct KeptValue {
    char name[ValueNameKept];  // cut to fit, terminated
    bool nameCut;
    DWORD type;
    DWORD size;                // the data's whole size
    BYTE data[ValueDataKept];  // their first bytes
};

struct KeyValues {
    LONG openResult;  // RegOpenKeyExA's answer for reading
    DWORD count;      // values kept
    bool more;        // there were more than ValuesKept
    KeptValue values[ValuesKept];
};

// A marker found under another key than RegKey: a sibling of it, below the
// same parent (the vendor's key), holding a value named RegValue.
constexpr DWORD SiblingsKept = 4;
struct SiblingMarker {
    Place place;
    char key[KeyNameCapacity];  // the sibling's name, below RegKey's parent
    char marker[MarkerCapacity];
};

// A registry link found on the way to the installation key: a key made as
// one, whose value SymbolicLinkValue (REG_LINK) names the key that it leads
// to. The registry of a start is read as data: what a link leads to is the
// judge's registry, not the machine's.
constexpr DWORD LinkTargetKept = 256;  // UTF-16 units of the target, cut beyond
struct RegistryLink {
    bool found;
    Place place;
    char key[RegKeyCapacity];   // the link: the installation key, or a key above it
    char target[LinkTargetKept * 3 + 1];  // its target, in UTF-8
};

struct Inspection {
    Findings findings;
    KeyValues keys[PlaceCount];
    DWORD siblingCount;
    SiblingMarker siblings[SiblingsKept];
    RegistryLink link;
};

// Fills inspection for command tail in the current folder: GatherFindings,
// then the key's values in every place and the siblings' markers, and the
// first registry link on the way to the key in any place. Opens no sibling
// through a link. Loads the settings. Reads only.
void Inspect(const char* tail, Inspection& inspection);

// The part of key before its last backslash, a double-byte character's second
// byte aside, in parent, and in last what follows that backslash; false when
// key has none (its parent is the hive's root, whose subkeys are the
// registry's own).
bool ParentOf(const char* key, char (&parent)[RegKeyCapacity], const char*& last);

// The link as the output names it: "HKLM\\Software\\Quorvin Example (64-bit
// view) is a registry link to \\Registry\\Machine\\...".
std::string LinkText(const RegistryLink& link);

// Whether the key in place holds a value named RegValue (of the findings'
// settings).
bool HoldsMarkerValue(const Inspection& inspection, Place place);
