// End-to-end tests of the real quorvin.exe under Wine.
//
// Each case gets a fresh install folder (quorvin.ini, the stand-in installer
// as setup.exe, its standin.ini) and its own registry keys, and runs as one
// start of wine_runner.exe: set up the registry, dump it, start quorvin-check
// and then quorvin.exe with an exact command line, dump again, clean up. The
// host then checks that the check's answer agrees with what the launcher did,
// the runs the stand-in logged, their order against the launcher's own exit,
// and that neither the folder nor the registry was changed by the launcher.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Generous: a case takes about a second, but the first starts after the
// prefix was created can be slow on a loaded machine.
constexpr auto WineLimit = 90s;
constexpr int LauncherLimitMs = 30000;

// ---------------------------------------------------------------------------
// Processes on the host

struct Outcome {
    bool finished = false;  // false: killed at the time limit
    int exitStatus = -1;    // -1 when it did not exit normally
};

// Runs argv with stdin from /dev/null and stdout and stderr into the given
// file, in a process group of its own, which is killed at the time limit.
// changes are NAME=VALUE to set, or a bare NAME to remove from the environment.
Outcome RunProcess(const std::vector<std::string>& argv, const fs::path& output,
                   std::chrono::seconds limit, const std::vector<std::string>& changes = {})
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool changed = std::any_of(changes.begin(), changes.end(), [&](const std::string& c) {
            return c == name || c.rfind(name + "=", 0) == 0;
        });
        if (!changed)
            environment.push_back(entry);
    }
    for (const std::string& c : changes) {
        if (c.find('=') != std::string::npos)
            environment.push_back(c);
    }

    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> p;
        for (std::string& s : strings)
            p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    };
    std::vector<std::string> args = argv;
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t pid = -1;
    int error = posix_spawnp(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    Outcome outcome;
    if (error != 0)
        return outcome;

    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            return outcome;
        }
        std::this_thread::sleep_for(10ms);
    }
    outcome.finished = true;
    if (WIFEXITED(status))
        outcome.exitStatus = WEXITSTATUS(status);
    return outcome;
}

// A variable that ctest sets for each case (tests/wine/CMakeLists.txt).
std::string RequiredEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        throw std::runtime_error(name + " is not set: run the suite through ctest"s);
    return value;
}

// What a case changes in the environment it inherits from ctest, which is
// already the one every Windows program of the project runs in under Wine
// (tools/wine/wine.env), in the prefix named by WINEPREFIX. With shiftJis, the
// ANSI code page is 932 instead of 1252. With nativeShell, Wine prefers a
// shell32.dll found on the search path to its own, as Windows would load any
// DLL of that name that the search finds first.
std::vector<std::string> WineEnvironment(bool shiftJis, bool nativeShell)
{
    RequiredEnvironment("WINEPREFIX");
    std::vector<std::string> changes;
    if (nativeShell) {
        const char* overrides = std::getenv("WINEDLLOVERRIDES");
        changes.push_back("WINEDLLOVERRIDES="s + (overrides != nullptr ? overrides + ";"s : ""s) +
                          "shell32=n,b");
    }
    if (shiftJis)
        changes.insert(changes.end(), {"LOCPATH=" QUORVIN_LOCALES, "LANG=ja_JP.UTF-8", "LC_ALL"});
    else
        changes.insert(changes.end(), {"LANG=C.UTF-8", "LC_ALL"});
    return changes;
}

// ---------------------------------------------------------------------------
// Files

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Every file below root, by relative path, with its size and a digest of its
// contents (FNV-1a), short enough to read in a failure message.
std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(entry.path(), root).generic_string();
        if (!entry.is_regular_file()) {
            files[name] = "<directory>";
            continue;
        }
        const std::string bytes = ReadFile(entry.path());
        uint64_t digest = 0xcbf29ce484222325u;
        for (unsigned char c : bytes)
            digest = (digest ^ c) * 0x100000001b3u;
        char text[64];
        std::snprintf(text, sizeof text, "%zu bytes, %016llx", bytes.size(),
                      static_cast<unsigned long long>(digest));
        files[name] = text;
    }
    return files;
}

// Wine maps drive Z: to the host's root.
std::string WindowsPath(const fs::path& path)
{
    std::string text = "Z:" + fs::absolute(path).string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// A command tail as the stand-in writes it into setup.log (programs/
// standin_setup.cpp): printable ASCII other than ']' as it is, a backslash
// doubled, any other byte as \x and two hex digits.
std::string Logged(const std::string& tail)
{
    std::string logged;
    for (unsigned char c : tail) {
        if (c == '\\') {
            logged += "\\\\";
        } else if (c >= 0x20 && c <= 0x7E && c != ']') {
            logged += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            logged += escape;
        }
    }
    return logged;
}

// ---------------------------------------------------------------------------
// The cases

// A registry value that a case sets up. Key paths may use {key}, the case's
// own key; an empty path is the hive's root key.
struct RegistryValue {
    std::string hive;  // HKLM (the view quorvin.exe sees), HKCU, or HKLM64
    std::string path;
    std::string name;
    std::string type;
    std::string hex;
};

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

RegistryValue Text(std::string hive, std::string path, std::string name, const std::string& text)
{
    return {std::move(hive), std::move(path), std::move(name), "REG_SZ", Hex(text + '\0')};
}

RegistryValue Dword(std::string hive, std::string path, std::string name, unsigned value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return {std::move(hive), std::move(path), std::move(name), "REG_DWORD", Hex(bytes)};
}

RegistryValue Raw(std::string hive, std::string path, std::string name, std::string type,
                  std::string hex)
{
    return {std::move(hive), std::move(path), std::move(name), std::move(type), std::move(hex)};
}

const std::string OwnKey = "{key}";

// What most cases have: the command line of a medium with the marker 2.5.0,
// that marker installed per machine or per user, an older one, and a restart
// request, each under the case's own key and the value name that
// DefaultSettings gives.
const std::string Current = "quorvin.exe /2.5.0";
const RegistryValue MachineMarker = Text("HKLM", OwnKey, "Build", "2.5.0");
const RegistryValue UserMarker = Text("HKCU", OwnKey, "Build", "2.5.0");
const RegistryValue OlderMachineMarker = Text("HKLM", OwnKey, "Build", "2.4.0");
const RegistryValue MachineRestart = Dword("HKLM", OwnKey, "Restart", 1);

const std::string DefaultSettings = "[Quorvin]\r\nRegKey={key}\r\nRegValue=Build\r\n";
// Each run sleeps a little, so that a launcher that does not wait shows in the
// log's order.
const std::string DefaultStandin = "[/h]\r\nSleepMs=200\r\n[none]\r\nSleepMs=200\r\n";

// quorvin-check's answer, which the launcher's run must bear out: exit
// status 0 when it ends at once, 1 when it starts setup.exe or tries to.
enum CheckAnswer { EndsAtOnce = 0, StartsSetup = 1 };

// One case: a name, quorvin-check's answer and the launcher's command line,
// then only what differs from the defaults, each set by its own call.
struct Case {
    Case(std::string caseName, CheckAnswer checkAnswer, std::string line)
        : name(std::move(caseName)), answer(checkAnswer), commandLine(std::move(line))
    {
    }

    // The values set up before the start.
    Case& Registry(std::vector<RegistryValue> values)
    {
        registry = std::move(values);
        return *this;
    }
    // The command tails setup.exe is expected to get, in order.
    Case& Runs(std::vector<std::string> tails)
    {
        runs = std::move(tails);
        return *this;
    }
    Case& Settings(std::string text)
    {
        settings = std::move(text);
        return *this;
    }
    Case& WithoutSettingsFile()
    {
        hasSettings = false;
        return *this;
    }
    Case& WithoutSetup()
    {
        hasSetup = false;
        return *this;
    }
    // What the stand-in does per run (programs/standin_setup.cpp), and the
    // names of the values it changes itself.
    Case& Standin(std::string ini, std::vector<std::string> writes = {})
    {
        standin = std::move(ini);
        standinWrites = std::move(writes);
        return *this;
    }
    // The access list that the runner gives the case's HKLM key
    // (programs/wine_runner.cpp).
    Case& AccessList(std::string list)
    {
        accessList = std::move(list);
        return *this;
    }
    // Both programs start with the filtered token, as autorun starts them
    // under User Account Control.
    Case& NotElevated()
    {
        elevated = false;
        return *this;
    }
    // Everything runs in code page 932 instead of 1252.
    Case& ShiftJis()
    {
        shiftJis = true;
        return *this;
    }
    // A foreign shell32.dll lies beside the launcher.
    Case& PlantedShell()
    {
        plantedShell = true;
        return *this;
    }
    // A line that quorvin-check's report must begin with.
    Case& Reports(std::string line)
    {
        reportLines.push_back(std::move(line));
        return *this;
    }

    std::string name;
    CheckAnswer answer;
    std::string commandLine;  // exactly
    std::vector<RegistryValue> registry;
    std::vector<std::string> runs;
    std::string settings = DefaultSettings;
    bool hasSettings = true;
    bool hasSetup = true;
    std::string standin = DefaultStandin;
    std::vector<std::string> standinWrites;
    std::string accessList;  // empty: the key keeps the one it gets
    bool elevated = true;
    bool shiftJis = false;
    bool plantedShell = false;
    std::vector<std::string> reportLines;
};

// Names the case in test listings and failure messages.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

std::string Key(const std::string& caseName)
{
    return "Software\\QuorvinTest\\" + caseName;
}

// Text as quorvin-check quotes it in a single-byte code page, for text of no
// control bytes and no quote: in quotes, each backslash doubled.
std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return quoted + "\"";
}

std::string Expand(std::string text, const std::string& caseName)
{
    for (size_t at; (at = text.find(OwnKey)) != std::string::npos;)
        text.replace(at, OwnKey.size(), Key(caseName));
    return text;
}

std::vector<Case> Cases()
{
    const std::string key = OwnKey;
    const std::string software = "\x83\x5c\x83\x74\x83\x67";  // katakana "so fu to" in code page 932
    const std::string doubleByteLine = "\"C:\\" + software + " dir\\quorvin.exe\" /2.0-" + software;
    const std::string doubleByteMarker = "2.0-" + software;
    const std::string otherDoubleByteMarker = "2.0-\x83\x5c\x83\x74\x83\x68";
    std::string junk;
    for (unsigned i = 0; i < 4096; ++i)
        junk += static_cast<char>((i * 197u + 89u) % 256u);
    std::string utf16 = "\xff\xfe";
    for (char ch : Expand(DefaultSettings, "SettingsInUtf16")) {
        utf16 += ch;
        utf16 += '\0';
    }
    // Only the first 159 characters of the setting reach the launcher.
    const std::string cut = std::string(159 - Key("RegKeyCut159").size() - 1, 'k');

    return {
        // The command tail against the marker.
        Case("MarkerMatchesNoRunDespiteRestart", EndsAtOnce, Current).Registry({MachineMarker, MachineRestart}),
        Case("EmptyTailRunsOnce", StartsSetup, "quorvin.exe").Registry({MachineMarker}).Runs({"/h"})
            .Reports("decision       the command tail is empty"),
        Case("TrailingBlankIsPartOfTail", StartsSetup, Current + " ").Registry({MachineMarker}).Runs({"/h"})
            .Reports("decision       the command tail has a blank after the marker, at byte 7"),
        Case("MarkerNotStartingWith2AlwaysRuns", StartsSetup, "quorvin.exe /1.5.0")
            .Registry({Text("HKLM", key, "Build", "1.5.0")}).Runs({"/h"})
            .Reports("warning        the marker does not begin with \"2\""),
        Case("CaseDifferenceRuns", StartsSetup, "quorvin.exe /2.5.0-beta")
            .Registry({Text("HKLM", key, "Build", "2.5.0-Beta")}).Runs({"/h"})
            .Reports("decision       the command tail and the marker differ in letter case at byte 8"),
        Case("QuotedProgramPathWithBlanks", EndsAtOnce, "\"C:\\some dir\\quorvin.exe\" /2.5.0").Registry({MachineMarker}),
        Case("MarkerWithoutTerminator", EndsAtOnce, Current).Registry({Raw("HKLM", key, "Build", "REG_SZ", Hex("2.5.0"))})
            .Reports("marker         \"2.5.0\" (REG_SZ, 5 bytes)"),
        // The marker buffer holds 50 bytes, terminator included.
        Case("Marker49CharactersMatches", EndsAtOnce, "quorvin.exe /2" + std::string(48, 'x'))
            .Registry({Text("HKLM", key, "Build", "2" + std::string(48, 'x'))}),
        Case("Marker50CharactersDoesNotFit", StartsSetup, "quorvin.exe /2" + std::string(49, 'x'))
            .Registry({Text("HKLM", key, "Build", "2" + std::string(49, 'x'))}).Runs({"/h"})
            .Reports("marker         none: the value holds 51 bytes (REG_SZ), more than the 50 bytes that are read"),

        // The Restart flag: only the number 1, read after the first run ended.
        Case("RestartOneRunsTwice", StartsSetup, "quorvin.exe").Registry({MachineRestart}).Runs({"/h", ""})
            .Reports("then           quorvin.exe runs .\\setup.exe /h now and, as Restart holds 1, runs .\\setup.exe once more after it"),
        Case("RestartTwoRunsOnce", StartsSetup, "quorvin.exe").Registry({Dword("HKLM", key, "Restart", 2)}).Runs({"/h"}),
        Case("RestartAsTextRunsOnce", StartsSetup, "quorvin.exe").Registry({Text("HKLM", key, "Restart", "1")}).Runs({"/h"})
            .Reports("Restart        REG_SZ, 2 bytes: 31 00 = 49"),
        Case("RestartAsOneByteBinaryRunsTwice", StartsSetup, "quorvin.exe")
            .Registry({Raw("HKLM", key, "Restart", "REG_BINARY", "01")}).Runs({"/h", ""}),
        Case("RestartLongerThanFourBytesRunsOnce", StartsSetup, "quorvin.exe")
            .Registry({Raw("HKLM", key, "Restart", "REG_BINARY", "0100000000")}).Runs({"/h"}),
        Case("RestartSetByInstallerRunsTwice", StartsSetup, "quorvin.exe").Registry({MachineMarker}).Runs({"/h", ""})
            .Standin("[/h]\r\nSleepMs=300\r\nKey=" + key + "\r\nRestart=1\r\n", {"Restart"}),
        Case("InstallerExitCodeIgnored", StartsSetup, "quorvin.exe").Registry({MachineRestart}).Runs({"/h", ""})
            .Standin("[/h]\r\nExitCode=3\r\n[none]\r\nExitCode=1603\r\n"),

        // Which key is read.
        Case("CurrentUserMarker", EndsAtOnce, Current).Registry({UserMarker}),
        Case("CurrentUserRestart", StartsSetup, "quorvin.exe").Registry({Dword("HKCU", key, "Restart", 1)}).Runs({"/h", ""}),
        Case("LocalMachineKeyHidesCurrentUser", StartsSetup, Current)
            .Registry({Text("HKLM", key, "Vendor", "x"), UserMarker, Dword("HKCU", key, "Restart", 1)})
            .Runs({"/h"})
            .Reports("key HKCU       not looked at by quorvin.exe, as the local machine's key opened first; "
                     "quorvin-check looked, and it is there too")
            .Reports("warning        the current user has this key too with the marker \"2.5.0\", but the local "
                     "machine's key opened first and hides it"),
        Case("LocalMachine64BitViewNotSeen", StartsSetup, Current)
            .Registry({Text("HKLM64", key, "Build", "2.5.0"), Dword("HKLM64", key, "Restart", 1)}).Runs({"/h"})
            .Reports("warning        the 64-bit registry view holds this key with the marker \"2.5.0\", which "
                     "quorvin.exe, a 32-bit program, never reads"),
        Case("RegKeyCut159", StartsSetup, "quorvin.exe")
            .Registry({Dword("HKLM", key + "\\" + cut, "Restart", 1), Dword("HKLM", key + "\\" + cut + "TAIL", "Restart", 2)})
            .Runs({"/h", ""})
            .Settings("[Quorvin]\r\nRegKey=" + key + "\\" + cut + "TAIL\r\n")
            .Reports("warning        RegKey is longer than the 159 characters there is room for: quorvin.exe reads "
                     "only its first 159"),

        // The settings file.
        Case("EmptyRegValueIsDefaultValue", EndsAtOnce, Current).Registry({Text("HKLM", key, "", "2.5.0")})
            .Settings("[Quorvin]\r\nRegKey={key}\r\nRegValue=\r\n"),
        // Without settings the hive's root key is the installation key.
        Case("NoSettingsFileReadsHiveRoot", EndsAtOnce, "quorvin.exe /2.0-quorvin-root")
            .Registry({Text("HKLM", "", "", "2.0-quorvin-root")}).WithoutSettingsFile()
            .Reports("settings       .\\quorvin.ini: not in this folder, so every setting is empty"),
        Case("SettingsInOtherSectionIgnored", StartsSetup, Current).Registry({MachineMarker}).Runs({"/h"})
            .Settings("[Setup]\r\nRegKey={key}\r\nRegValue=Build\r\n"),

        // Hostile settings files: whatever they hold, the launcher reads what
        // it can and goes on.
        Case("SettingsOfBinaryJunk", StartsSetup, Current).Registry({MachineMarker}).Runs({"/h"}).Settings(junk),
        // The value ends at the NUL byte, so the key named before it is used.
        Case("SettingsNulInsideValue", EndsAtOnce, Current).Registry({MachineMarker})
            .Settings("[Quorvin]\r\nRegKey={key}"s + '\0' + "junk\r\nRegValue=Build\r\n"),
        // A megabyte on one line before the section does not hide it.
        Case("SettingsAfterOneMegabyteLine", EndsAtOnce, Current).Registry({MachineMarker})
            .Settings("; " + std::string(1 << 20, 'x') + "\r\n" + DefaultSettings),
        // A megabyte-long key path is cut to the field's 159 characters.
        Case("SettingsOneMegabyteValue", StartsSetup, Current).Registry({MachineMarker}).Runs({"/h"})
            .Settings("[Quorvin]\r\nRegKey={key}" + std::string(1 << 20, 'k') + "\r\nRegValue=Build\r\n"),
        // UTF-16 with a byte order mark is a profile file like any other.
        Case("SettingsInUtf16", EndsAtOnce, Current).Registry({MachineMarker}).Settings(utf16),
        Case("SettingsWithoutSection", StartsSetup, Current).Registry({MachineMarker}).Runs({"/h"})
            .Settings("RegKey={key}\r\nRegValue=Build\r\n"),
        // Wine reads past a UTF-8 byte-order mark, which Windows does not:
        // the report warns of what works here and would fail there, and its
        // exit status is Windows' decision, though this launcher ends at once.
        Case("SettingsWithUtf8Mark", StartsSetup, Current).Registry({MachineMarker}).Settings("\xEF\xBB\xBF"s + DefaultSettings)
            .Reports("warning        .\\quorvin.ini begins with a UTF-8 byte-order mark")
            .Reports("on Windows     Windows finds no settings in .\\quorvin.ini (see the warning), so RegKey and "
                     "RegValue are empty there, and quorvin.exe runs .\\setup.exe /h; the exit status follows Windows"),
        // The usual mistakes in RegKey, in the system's own words.
        Case("KeyPathBeginsWithBackslash", StartsSetup, Current).Registry({MachineMarker}).Runs({"/h"})
            .Settings("[Quorvin]\r\nRegKey=\\{key}\r\nRegValue=Build\r\n")
            .Reports("warning        RegKey begins with a backslash, but it is the path below the hive, without one: "
                     "write " + Quoted(Key("KeyPathBeginsWithBackslash"))),
        Case("KeyPathTypoNamesTheClosestKey", StartsSetup, Current).Registry({Text("HKLM", key + "\\Product", "Build", "2.5.0")})
            .Runs({"/h"})
            .Settings("[Quorvin]\r\nRegKey={key}\\Prodcut\r\nRegValue=Build\r\n")
            .Reports("  closest      " + Quoted(Key("KeyPathTypoNamesTheClosestKey")) + " exists")
            .Reports("  missing      \"Prodcut\" is not below it")
            .Reports("  subkey       \"Product\""),
        // A single path component of 300 characters: no such key can exist.
        Case("KeyPathOver255Characters", StartsSetup, Current).Registry({MachineMarker, Dword("HKCU", key, "Restart", 1)})
            .Runs({"/h"})
            .Settings("[Quorvin]\r\nRegKey=" + std::string(300, 'p') + "\r\nRegValue=Build\r\n"),

        // Registry data of every type. The type is never looked at: the marker
        // is the data up to their first zero byte, Restart their first four
        // bytes.
        Case("MarkerAsMultiString", EndsAtOnce, Current)
            .Registry({Raw("HKLM", key, "Build", "REG_MULTI_SZ", Hex("2.5.0"s + '\0' + "2.6.0" + '\0' + '\0'))}),
        Case("MarkerAsExpandString", EndsAtOnce, "quorvin.exe /2.5.0%PATH%")
            .Registry({Raw("HKLM", key, "Build", "REG_EXPAND_SZ", Hex("2.5.0%PATH%"s + '\0'))}),
        Case("MarkerAsQword", EndsAtOnce, "quorvin.exe /2").Registry({Raw("HKLM", key, "Build", "REG_QWORD", "3200000000000000")}),
        Case("MarkerAsNone", EndsAtOnce, Current).Registry({Raw("HKLM", key, "Build", "REG_NONE", Hex("2.5.0"s + '\0'))}),
        Case("MarkerOfZeroLength", StartsSetup, Current).Registry({Raw("HKLM", key, "Build", "REG_SZ", "")}).Runs({"/h"}),
        Case("RestartAsQword", StartsSetup, "quorvin.exe")
            .Registry({Raw("HKLM", key, "Restart", "REG_QWORD", "0100000000000000")}).Runs({"/h"}),
        Case("RestartAsMultiString", StartsSetup, "quorvin.exe")
            .Registry({Raw("HKLM", key, "Restart", "REG_MULTI_SZ", "310000")}).Runs({"/h"}),
        Case("RestartOfZeroLength", StartsSetup, "quorvin.exe").Registry({Raw("HKLM", key, "Restart", "REG_DWORD", "")}).Runs({"/h"}),
        Case("RestartAsNone", StartsSetup, "quorvin.exe").Registry({Raw("HKLM", key, "Restart", "REG_NONE", "01")}).Runs({"/h", ""}),

        // The longest command line Windows passes on.
        Case("CommandLineOf32Kilobytes", StartsSetup, Current + std::string(32000, ' ')).Registry({MachineMarker}).Runs({"/h"}),

        // Code page 932: a quoted path and a marker with double-byte
        // characters, some of whose second bytes are a backslash, behave as
        // they do in 1252. The report hands the marker's bytes on as they are,
        // but for the byte that is a backslash in 1252, which it doubles there.
        Case("DoubleByteMarkerMatchesIn1252", EndsAtOnce, doubleByteLine).Registry({Text("HKLM", key, "Build", doubleByteMarker)})
            .Reports("marker         " + Quoted(doubleByteMarker) + " (REG_SZ, 11 bytes)"),
        Case("DoubleByteMarkerMatchesIn932", EndsAtOnce, doubleByteLine).Registry({Text("HKLM", key, "Build", doubleByteMarker)})
            .ShiftJis().Reports("marker         \"" + doubleByteMarker + "\" (REG_SZ, 11 bytes)"),
        Case("DoubleByteMarkerDiffersIn1252", StartsSetup, doubleByteLine)
            .Registry({Text("HKLM", key, "Build", otherDoubleByteMarker)}).Runs({"/h"}),
        Case("DoubleByteMarkerDiffersIn932", StartsSetup, doubleByteLine)
            .Registry({Text("HKLM", key, "Build", otherDoubleByteMarker)}).Runs({"/h"}).ShiftJis(),

        // A DLL planted beside the launcher is never loaded: the shell comes
        // from the system folder, and the planted one would leave a file
        // behind.
        Case("PlantedShellDllIgnored", StartsSetup, Current).Runs({"/h"}).PlantedShell(),

        // The installer itself.
        Case("MissingSetupEndsAtOnce", StartsSetup, "quorvin.exe").Registry({MachineRestart}).WithoutSetup()
            .Reports("then           quorvin.exe tries to start .\\setup.exe /h, and the shell will report that it is "
                     "missing; nothing more is tried")
            .Reports("warning        .\\setup.exe is not in this folder"),
        // A current marker ends the start before setup.exe is looked for.
        Case("MissingSetupCurrentMarkerEndsAtOnce", EndsAtOnce, Current).Registry({MachineMarker}).WithoutSetup(),
    };
}

// User Account Control. On Windows a key that an elevated per-machine
// installer creates below HKLM\SOFTWARE gets the access list "per-machine";
// autorun, a shortcut and Explorer start the launcher not elevated, with the
// filtered token, which may read such a key but not set values in it. These
// cases run in a 64-bit and in a 32-bit prefix.
std::vector<Case> UserAccountControlCases()
{
    const std::string readOnly = "key HKLM       (32-bit view) opened for reading only";
    const std::string hidden = "warning        the current user has this key too with the marker \"2.5.0\", "
                               "but the local machine's key opened first and hides it";
    return {
        // Elevated, the same key opens for query and set.
        Case("PerMachineKeyElevated", EndsAtOnce, Current).Registry({MachineMarker}).AccessList("per-machine")
            .Reports("key HKLM       (32-bit view) opened for query and set"),
        Case("PerMachineMarkerCurrentNotElevated", EndsAtOnce, Current).Registry({MachineMarker}).AccessList("per-machine")
            .NotElevated().Reports(readOnly),
        Case("PerMachineMarkerOlderNotElevated", StartsSetup, Current).Registry({OlderMachineMarker}).Runs({"/h"})
            .AccessList("per-machine").NotElevated().Reports(readOnly),
        // Restart as the elevated first run of a per-machine installer leaves it.
        Case("PerMachineRestartNotElevated", StartsSetup, Current).Registry({OlderMachineMarker, MachineRestart})
            .Runs({"/h", ""}).AccessList("per-machine").NotElevated().Reports(readOnly),
        Case("PerMachineKeyHidesCurrentUserNotElevated", StartsSetup, Current).Registry({OlderMachineMarker, UserMarker})
            .Runs({"/h"}).AccessList("per-machine").NotElevated().Reports(readOnly).Reports(hidden),
        Case("UnreadableMachineKeyUsesCurrentUser", EndsAtOnce, Current).Registry({OlderMachineMarker, UserMarker})
            .AccessList("administrators").NotElevated()
            .Reports("key HKLM       (32-bit view) not opened, even for reading: Access denied (error 5), so the "
                     "current user's key is tried"),
        // A local-machine key that nobody may set values in is still the
        // installation key, even for an elevated program, and hides the
        // current user's.
        Case("ReadOnlyLocalMachineKeyHidesCurrentUser", StartsSetup, "quorvin.exe /2.6.0")
            .Registry({Text("HKLM", OwnKey, "Build", "2.5.0"), Text("HKCU", OwnKey, "Build", "2.6.0")})
            .Runs({"/h"}).AccessList("read-only").Reports(readOnly + ": setting values is refused to this user"),
    };
}

// ---------------------------------------------------------------------------
// One case

// Where a case's files lie.
struct CaseFolder {
    fs::path root;      // the script, the runner's output and the report
    fs::path install;   // the medium: quorvin.ini, setup.exe, standin.ini
    fs::path launcher;  // the quorvin.exe that is started
};

// A fresh folder for the case, laid out as the case says.
CaseFolder LayFolder(const Case& c)
{
    CaseFolder folder;
    folder.root = fs::path(RequiredEnvironment("QUORVIN_WINE_CASES")) / c.name;
    folder.install = folder.root / "install dir";
    folder.launcher = QUORVIN_EXE;
    fs::remove_all(folder.root);
    fs::create_directories(folder.install);
    if (c.hasSettings)
        WriteFile(folder.install / "quorvin.ini", Expand(c.settings, c.name));
    if (c.hasSetup)
        fs::copy_file(QUORVIN_STANDIN, folder.install / "setup.exe");
    // A DLL is searched for first in the launcher's own folder, so the
    // launcher runs from the install folder, as it does from a medium.
    if (c.plantedShell) {
        folder.launcher = folder.install / "quorvin.exe";
        fs::copy_file(QUORVIN_EXE, folder.launcher);
        fs::copy_file(QUORVIN_PLANTED_DLL, folder.install / "shell32.dll");
    }
    WriteFile(folder.install / "standin.ini", Expand(c.standin, c.name));
    return folder;
}

struct DumpedKey {
    std::string hive;
    std::string path;  // expanded; empty for the hive's root
};

// The keys to compare: the case's key in every hive and view it may be looked
// for in, and every other key the case sets values in.
std::vector<DumpedKey> DumpedKeys(const Case& c)
{
    std::vector<DumpedKey> dumped = {{"HKLM", Key(c.name)}, {"HKCU", Key(c.name)}, {"HKLM64", Key(c.name)}};
    for (const RegistryValue& v : c.registry) {
        DumpedKey k{v.hive, Expand(v.path, c.name)};
        bool known = std::any_of(dumped.begin(), dumped.end(), [&](const DumpedKey& d) {
            return d.hive == k.hive && (d.path == k.path || k.path.rfind(d.path + "\\", 0) == 0);
        });
        if (!known)
            dumped.push_back(k);
    }
    return dumped;
}

// The runner's script (programs/wine_runner.cpp): clean up, set up the
// registry, dump it as "beforeN", quorvin-check, quorvin.exe, dump as
// "afterN", clean up.
std::string Script(const Case& c, const CaseFolder& folder, const std::vector<DumpedKey>& dumped)
{
    std::ostringstream script;
    auto cleanUp = [&] {
        for (const DumpedKey& k : dumped) {
            if (!k.path.empty())
                script << "delete\t" << k.hive << '\t' << k.path << '\n';
        }
        for (const RegistryValue& v : c.registry) {
            if (v.path.empty())
                script << "unset\t" << v.hive << "\t\t" << v.name << '\n';
        }
    };
    auto dump = [&](const char* when) {
        for (size_t i = 0; i < dumped.size(); ++i) {
            script << (dumped[i].path.empty() ? "values\t" : "dump\t") << when << i << '\t'
                   << dumped[i].hive << '\t' << dumped[i].path << '\n';
        }
    };
    cleanUp();
    for (const RegistryValue& v : c.registry) {
        script << "set\t" << v.hive << '\t' << Expand(v.path, c.name) << '\t' << v.name << '\t'
               << v.type << '\t' << v.hex << '\n';
    }
    if (!c.accessList.empty())
        script << "protect\tHKLM\t" << Key(c.name) << '\t' << c.accessList << '\n';
    dump("before");
    // quorvin-check first, in the same folder with the same command line: the
    // installer may change the registry, and the check must say what the
    // launcher is about to do.
    const char* token = c.elevated ? "elevated" : "filtered";
    script << "run\t" << LauncherLimitMs << '\t' << token << "\t\t" << WindowsPath(folder.root / "check.out")
           << '\t' << WindowsPath(QUORVIN_CHECK) << '\t' << WindowsPath(folder.install) << '\t'
           << c.commandLine << '\n';
    script << "run\t" << LauncherLimitMs << '\t' << token << '\t' << WindowsPath(folder.install / "setup.log")
           << "\t\t" << WindowsPath(folder.launcher) << '\t' << WindowsPath(folder.install) << '\t'
           << c.commandLine << '\n';
    dump("after");
    cleanUp();
    return script.str();
}

// What the runner printed: the result lines of its runs (quorvin-check's,
// then the launcher's), in order, and every other line by its first word,
// which that line is without.
struct RunnerOutput {
    std::vector<std::string> results;
    std::map<std::string, std::vector<std::string>> labelled;

    std::vector<std::string> Labelled(const std::string& label) const
    {
        auto lines = labelled.find(label);
        return lines == labelled.end() ? std::vector<std::string>{} : lines->second;
    }
};

RunnerOutput ReadRunnerOutput(const std::string& text)
{
    RunnerOutput output;
    for (const std::string& line : Lines(text)) {
        std::string label = line.substr(0, line.find(' '));
        if (label == "run")
            output.results.push_back(line);
        else
            output.labelled[label].push_back(line.substr(label.size()));
    }
    return output;
}

// The dump's lines less the values that the stand-in changes itself.
std::vector<std::string> WithoutValues(std::vector<std::string> lines, const std::vector<std::string>& names)
{
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const std::string& line) {
                                   auto fields = line.find('\t');
                                   if (line.rfind(" value ", 0) != 0 || fields == std::string::npos)
                                       return false;
                                   std::string name = line.substr(fields + 1);
                                   name = name.substr(0, name.find('\t'));
                                   return std::count(names.begin(), names.end(), name) != 0;
                               }),
                lines.end());
    return lines;
}

class WineCase : public ::testing::TestWithParam<Case> {};

TEST_P(WineCase, Run)
{
    const Case& c = GetParam();
    const CaseFolder folder = LayFolder(c);
    const auto filesBefore = Snapshot(folder.install);
    const std::vector<DumpedKey> dumped = DumpedKeys(c);
    WriteFile(folder.root / "script.txt", Script(c, folder, dumped));

    const fs::path output = folder.root / "runner.out";
    Outcome wine = RunProcess({QUORVIN_WINE, QUORVIN_RUNNER, WindowsPath(folder.root / "script.txt")}, output,
                              WineLimit, WineEnvironment(c.shiftJis, c.plantedShell));
    const std::string runnerText = ReadFile(output);
    SCOPED_TRACE("runner output (" + output.string() + "):\n" + runnerText);
    ASSERT_TRUE(wine.finished) << "wine did not end within the time limit";
    ASSERT_EQ(wine.exitStatus, 0) << "the runner reported an error";
    const RunnerOutput runner = ReadRunnerOutput(runnerText);

    EXPECT_EQ(runner.results, (std::vector<std::string>{"run quorvin-check.exe exit " + std::to_string(c.answer),
                                                        "run quorvin.exe exit 0"}));
    const fs::path report = folder.root / "check.out";
    const std::vector<std::string> reportLines = Lines(ReadFile(report));
    SCOPED_TRACE("quorvin-check's report (" + report.string() + "):\n" + ReadFile(report));
    for (const std::string& expected : c.reportLines) {
        EXPECT_TRUE(std::any_of(reportLines.begin(), reportLines.end(),
                                [&](const std::string& line) { return line.rfind(expected, 0) == 0; }))
            << "no line of the report begins with: " << expected;
    }
    EXPECT_EQ(runner.Labelled("codepage"), std::vector<std::string>{c.shiftJis ? " 932" : " 1252"});

    // The launcher's runs of setup.exe and their order: each run ends before
    // the next one starts, and the launcher exits last.
    std::vector<std::string> expectedLog;
    for (const std::string& tail : c.runs) {
        expectedLog.push_back("start [" + Logged(tail) + "]");
        expectedLog.push_back("end [" + Logged(tail) + "]");
    }
    expectedLog.push_back("launcher exited 0");
    EXPECT_EQ(Lines(ReadFile(folder.install / "setup.log")), expectedLog);

    // The launcher wrote nothing: not in its folder, not in the registry.
    auto filesAfter = Snapshot(folder.install);
    filesAfter.erase("setup.log");
    EXPECT_EQ(filesAfter, filesBefore) << "the install folder changed";
    for (size_t i = 0; i < dumped.size(); ++i) {
        auto dump = [&](const std::string& when) {
            return WithoutValues(runner.Labelled(when + std::to_string(i)), c.standinWrites);
        };
        EXPECT_EQ(dump("after"), dump("before"))
            << "registry key " << dumped[i].hive << "\\" << dumped[i].path << " changed";
    }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Launcher, WineCase, ::testing::ValuesIn(Cases()), CaseName);
INSTANTIATE_TEST_SUITE_P(UserAccountControl, WineCase, ::testing::ValuesIn(UserAccountControlCases()),
                         CaseName);

}  // namespace
