// The rules on the installation key and the marker that follow from how a
// medium carries them, beyond the capacities in which the launcher reads
// them (settings.h, install_key.h). The launcher itself applies none of
// them; quorvin-check warns by them, and the build writes them out for
// make-medium.sh, the NSIS include and the Inno Setup include
// (programs/launcher-env), so that each refuses what the others refuse.
#pragma once

// Characters that a marker cannot hold: cmd.exe reads each as its own in
// start.cmd's launcher line, so the launcher would not be handed the marker
// byte for byte. (A blank or a quote, which split or end a command line
// anywhere, are refused besides.)
constexpr char MarkerRefused[] = "%^&|<>";

// The names by which people write a hive at the start of a key path, in any
// letter case: RegKey is the path below the hive, and the launcher chooses
// the hive itself.
constexpr const char* HiveNames[] = {"HKEY_LOCAL_MACHINE", "HKLM", "HKEY_CURRENT_USER", "HKCU", "HKEY_CLASSES_ROOT",
                                     "HKCR", "HKEY_USERS", "HKU", "HKEY_CURRENT_CONFIG", "HKCC"};

// The strings of setup.exe's version information that name the medium's
// settings, which the installers' includes write and make-medium.sh reads.
constexpr char KeyVersionString[] = "QuorvinRegKey";
constexpr char ValueVersionString[] = "QuorvinRegValue";
constexpr char MarkerVersionString[] = "QuorvinMarker";
