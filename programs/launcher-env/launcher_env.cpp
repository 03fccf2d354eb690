// Writes the launcher's names, limits and rules, taken from its own
// constants, for the tools that make a medium or an installer for it, so
// that none of them keeps a copy:
//
//   launcher_env shell FILE   launcher.env, for make-medium.sh and
//                             try-medium.sh, which source it (the package
//                             ships it in tools/ beside them): NAME=VALUE
//   launcher_env nsis FILE    QuorvinRules.nsh, which Quorvin.nsh includes
//                             (tools/nsis/): !define QUORVIN_NAME "VALUE"
//   launcher_env inno FILE    QuorvinRules.iss, for Inno Setup's
//                             preprocessor (tools/inno/): #define
//                             QUORVIN_NAME VALUE
//
// Each file holds the same entries in the same order; the includes' names
// are the shell's with QUORVIN_ before them. A value is printable ASCII
// without a quote, a backslash or "$", which each language takes as it is
// between its quotes.
#include <stdio.h>
#include <string.h>

#include "files.h"
#include "install_key.h"
#include "medium_rules.h"
#include "settings.h"

namespace {

// The medium's files are named relative to the current folder; the tools
// want their bare names.
constexpr bool IsInCurrentFolder(const char* path)
{
    return path[0] == '.' && path[1] == '\\' && path[2] != '\0';
}
static_assert(IsInCurrentFolder(SettingsFile) && IsInCurrentFolder(SetupFile),
              "the medium's files lie in the launcher's current folder");

enum class Format { Shell, Nsis, Inno };

// One entry: a text or, when text is null, a number.
struct Entry {
    const char* comment;  // a line above it, or null
    const char* name;
    const char* text;
    unsigned number;
};

// Whether text may stand between any of the three languages' quotes as it
// is.
bool IsPlain(const char* text)
{
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < 0x20 || *c > 0x7E || *c == '"' || *c == '\'' || *c == '\\' || *c == '$' || *c == '`')
            return false;
    }
    return true;
}

// The hive names as one text, separated by blanks.
void JoinHiveNames(char (&joined)[256])
{
    joined[0] = '\0';
    for (const char* name : HiveNames) {
        if (joined[0] != '\0')
            strcat(joined, " ");
        strcat(joined, name);
    }
}

void WriteEntry(FILE* out, Format format, const Entry& entry)
{
    if (entry.comment != nullptr)
        fprintf(out, "\n%s %s\n", format == Format::Shell ? "#" : ";", entry.comment);
    const char* prefix = format == Format::Shell ? "" : "QUORVIN_";
    const char* define = format == Format::Nsis ? "!define " : format == Format::Inno ? "#define " : "";
    const char* assign = format == Format::Shell ? "=" : " ";
    if (entry.text == nullptr) {
        fprintf(out, "%s%s%s%s%u\n", define, prefix, entry.name, assign, entry.number);
        return;
    }
    // The shell's words need quotes only where a character is the shell's own.
    const char* quote = format == Format::Shell ? (strpbrk(entry.text, " %^&|<>;()*?[]#~") ? "'" : "") : "\"";
    fprintf(out, "%s%s%s%s%s%s%s\n", define, prefix, entry.name, assign, quote, entry.text, quote);
}

}  // namespace

int main(int argc, char** argv)
{
    Format format = Format::Shell;
    if (argc == 3 && strcmp(argv[1], "nsis") == 0)
        format = Format::Nsis;
    else if (argc == 3 && strcmp(argv[1], "inno") == 0)
        format = Format::Inno;
    else if (argc != 3 || strcmp(argv[1], "shell") != 0) {
        fprintf(stderr, "usage: launcher_env shell|nsis|inno FILE\n");
        return 2;
    }

    char hiveNames[256];
    JoinHiveNames(hiveNames);
    const char lead[] = {MarkerLead, '\0'};
    const Entry entries[] = {
        {"Its own file, and the files beside it, in the folder it is started in.", "LAUNCHER_FILE", LauncherFile, 0},
        {nullptr, "SETTINGS_FILE", SettingsFile + 2, 0},
        {nullptr, "SETUP_FILE", SetupFile + 2, 0},
        {"The settings file's section and the two settings that name the key.", "SETTINGS_SECTION", SettingsSection,
         0},
        {nullptr, "REGKEY_SETTING", RegKeySetting, 0},
        {nullptr, "REGVALUE_SETTING", RegValueSetting, 0},
        {"The longest RegKey and RegValue that it reads whole.", "KEY_MAX_BYTES", nullptr, RegKeyCapacity - 1},
        {nullptr, "VALUE_MAX_BYTES", nullptr, RegValueCapacity - 1},
        {"The first character of every marker that can match, and the longest it reads.",
         "MARKER_LEAD", lead, 0},
        {nullptr, "MARKER_MAX_BYTES", nullptr, MarkerCapacity - 1},
        {"What a marker cannot hold besides a blank and a quote: cmd.exe's own characters.",
         "MARKER_REFUSED", MarkerRefused, 0},
        {"The names of a hive (any letter case) that the key cannot begin with.",
         "HIVE_NAMES", hiveNames, 0},
        {"The value by which the installer asks for a second run, and its number.", "RESTART_VALUE",
         RestartValueName, 0},
        {nullptr, "RESTART_REQUEST", nullptr, RestartRequest},
        {"setup.exe's version information strings that name key, value and marker.", "KEY_STRING",
         KeyVersionString, 0},
        {nullptr, "VALUE_STRING", ValueVersionString, 0},
        {nullptr, "MARKER_STRING", MarkerVersionString, 0},
    };
    for (const Entry& entry : entries) {
        if (entry.text != nullptr && !IsPlain(entry.text)) {
            fprintf(stderr, "launcher_env: %s holds a character that would need quoting\n", entry.name);
            return 1;
        }
    }

    FILE* out = fopen(argv[2], "w");
    if (out == nullptr) {
        perror(argv[2]);
        return 1;
    }
    const char* head = format == Format::Shell  ? "# launcher.env"
                       : format == Format::Nsis ? "; QuorvinRules.nsh"
                                                : "; QuorvinRules.iss";
    const char* comment = format == Format::Shell ? "#" : ";";
    fprintf(out,
            "%s: how quorvin.exe reads a medium and what a medium must\n"
            "%s hold, from the launcher's own constants, written by the build. Lengths\n"
            "%s are in bytes of ANSI text.\n",
            head, comment, comment);
    if (format == Format::Nsis)
        fprintf(out, "!ifndef QUORVIN_RULES_INCLUDED\n!define QUORVIN_RULES_INCLUDED\n");
    else if (format == Format::Inno)
        fprintf(out, "#ifndef QUORVIN_RULES_INCLUDED\n#define QUORVIN_RULES_INCLUDED\n");
    for (const Entry& entry : entries)
        WriteEntry(out, format, entry);
    if (format == Format::Nsis)
        fprintf(out, "\n!endif\n");
    else if (format == Format::Inno)
        fprintf(out, "\n#endif\n");
    if (fclose(out) != 0) {
        perror(argv[2]);
        return 1;
    }
    return 0;
}
