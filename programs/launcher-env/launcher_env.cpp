// Writes launcher.env: the names and limits by which the launcher reads a
// medium, taken from its own constants, for make-medium.sh and try-medium.sh,
// which source the file (the package ships it in tools/ beside them). The script keeps
// no copy of them, so that a medium it lays out is read the way quorvin.exe
// reads it.
//
//   launcher_env FILE
//
// One NAME=VALUE a line, the values plain words with no quoting, as a shell
// script may source them.
#include <stdio.h>

#include "files.h"
#include "install_key.h"
#include "settings.h"

namespace {

// The medium's files are named relative to the current folder; the script
// wants their bare names.
constexpr bool IsInCurrentFolder(const char* path)
{
    return path[0] == '.' && path[1] == '\\' && path[2] != '\0';
}
static_assert(IsInCurrentFolder(SettingsFile) && IsInCurrentFolder(SetupFile),
              "the medium's files lie in the launcher's current folder");

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: launcher_env FILE\n");
        return 2;
    }
    FILE* out = fopen(argv[1], "w");
    if (out == nullptr) {
        perror(argv[1]);
        return 1;
    }
    fprintf(out,
            "# How quorvin.exe reads a medium, from its own constants: written by the\n"
            "# build, sourced by make-medium.sh and try-medium.sh. Lengths are in bytes of ANSI text.\n"
            "\n"
            "# Its own file, and the files beside it, in the folder it is started in.\n"
            "LAUNCHER_FILE=%s\n"
            "SETTINGS_FILE=%s\n"
            "SETUP_FILE=%s\n"
            "# The settings file's section and the two settings that name the key.\n"
            "SETTINGS_SECTION=%s\n"
            "REGKEY_SETTING=%s\n"
            "REGVALUE_SETTING=%s\n"
            "# The longest RegKey and RegValue that it reads whole.\n"
            "REGKEY_MAX_BYTES=%u\n"
            "REGVALUE_MAX_BYTES=%u\n"
            "# Every marker that can match begins with this character, and the\n"
            "# longest that it reads from the registry.\n"
            "MARKER_LEAD=%c\n"
            "MARKER_MAX_BYTES=%u\n",
            LauncherFile, SettingsFile + 2, SetupFile + 2, SettingsSection, RegKeySetting, RegValueSetting,
            static_cast<unsigned>(RegKeyCapacity - 1), static_cast<unsigned>(RegValueCapacity - 1), MarkerLead,
            static_cast<unsigned>(MarkerCapacity - 1));
    if (fclose(out) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
