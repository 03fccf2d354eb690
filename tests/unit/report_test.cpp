// quorvin-check's report on the fake platform: for each cause of a surprise,
// the line that must name it, and an exit code that agrees with what the
// launcher's own check answers in the same world.
#include "findings.h"
#include "install_key.h"
#include "report.h"
#include "status.h"
#include "text.h"
#include "world_test.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using fake::Dword;
using fake::Raw;
using fake::Text;
using fake::world;

void CollectLine(const char* bytes, DWORD length, void* context)
{
    static_cast<std::vector<std::string>*>(context)->emplace_back(bytes, length);
}

std::vector<std::string> Report(const std::string& tail, int* exitCode)
{
    std::vector<std::string> lines;
    ReportOutput out = {CollectLine, &lines};
    *exitCode = RunCheck(tail.c_str(), "9.8.7", out);
    return lines;
}

// The report's lines for tail as written from findings alone.
std::vector<std::string> ReportFrom(const std::string& tail, const Findings& findings)
{
    std::vector<std::string> lines;
    ReportOutput out = {CollectLine, &lines};
    WriteReport(tail.c_str(), findings, out);
    return lines;
}

// The report's promise for every line: it was not cut for want of room,
// which ends it with the cut mark, and each quoted field closes. Data show a
// quote as an escape, so the quotes of a whole line pair up.
bool IsWhole(const std::string& line)
{
    const bool endsWithCutMark = line.size() >= 3 && line.compare(line.size() - 3, 3, "...") == 0;
    return !endsWithCutMark && std::count(line.begin(), line.end(), '"') % 2 == 0;
}

// The medium the cases start from: the settings file and setup.exe in the
// current folder, and the marker 2.1.0 in the local machine's key.
class ReportTest : public WorldTest {
protected:
    static void Medium()
    {
        world.files = {TestSettingsFile, TestSetupFile};
        WriteSettingsFile();
        world.localMachine[TestKey].values[TestValueName] = Text("2.1.0");
    }
};

fake::RegistryKey& LocalMachineKey() { return world.localMachine[TestKey]; }

struct CauseCase {
    const char* name;
    std::function<void()> change;  // what differs from the plain medium
    std::string tail;
    int exitCode;
    std::vector<std::string> lines;  // for each, a line of the report must begin with it
};

void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

std::string Repeated(const std::string& text, size_t count)
{
    std::string all;
    for (size_t i = 0; i < count; ++i)
        all += text;
    return all;
}

const CauseCase causeCases[] = {
    {"Current", [] {}, "/2.1.0", CheckEndsAtOnce,
     {"key HKCU       not looked at by quorvin.exe, as the local machine's key opened first; quorvin-check looked, "
      "and it is not there",
      "decision       the command tail is \"/\" followed by the marker: quorvin.exe ends at once"}},
    {"Typo", [] {}, "/2.1.1", CheckRunsInstaller,
     {"decision       the command tail and \"/\" + the marker first differ at byte 6: the tail has \"1\", "
     "the marker \"0\": quorvin.exe runs .\\setup.exe /h"}},
    {"TrailingBlank", [] {}, "/2.1.0 ", CheckRunsInstaller,
     {"decision       the command tail has a blank after the marker, at byte 7"}},
    {"MoreAfterTheMarker", [] {}, "/2.1.0-rc1", CheckRunsInstaller,
     {"decision       the command tail goes on after the marker: \"-rc1\""}},
    {"TailShorter", [] {}, "/2.1", CheckRunsInstaller,
     {"decision       the command tail ends before the marker does: the marker goes on with \".0\""}},
    {"LetterCase", [] { LocalMachineKey().values[TestValueName] = Text("2.1.0-Beta"); }, "/2.1.0-beta",
     CheckRunsInstaller, {"decision       the command tail and the marker differ in letter case at byte 8"}},
    {"MarkerTooLong", [] { LocalMachineKey().values[TestValueName] = Text("2" + std::string(59, 'x')); },
     "/2" + std::string(59, 'x'), CheckRunsInstaller,
     {"marker         none: the value holds 61 bytes (REG_SZ), more than the 50 bytes that are read"}},
    {"NoTerminator", [] { LocalMachineKey().values[TestValueName] = Raw(REG_BINARY, std::string(50, '2')); },
     "/2", CheckRunsInstaller,
     {"marker         none: no zero byte within the 50 bytes that are read (REG_BINARY, 50 bytes)",
      "warning        the marker is a REG_BINARY value, not text: its 50 bytes 32 32 32 32 32 32 32 32 ... are read "
      "as text"}},
    {"MarkerNotBeginningWithTwo", [] { LocalMachineKey().values[TestValueName] = Text("1.4"); }, "/1.4",
     CheckRunsInstaller,
     {"warning        the marker does not begin with \"2\"",
      "decision       the command tail's marker does not begin with \"2\""}},
    {"TailInQuotes", [] {}, "\"/2.1.0\"", CheckRunsInstaller,
     {"decision       the command tail does not begin with \"/\""}},
    {"MissingValue", [] { LocalMachineKey().values.clear(); }, "/2.1.0", CheckRunsInstaller,
     {"marker         none: no value \"Version\" under the key"}},
    {"NoKeyInEitherHive", [] { world.localMachine.clear(); }, "/2.1.0", CheckRunsInstaller,
     {"key HKLM       (32-bit view) not opened: The system cannot find the file specified (error 2), so the "
      "current user's key is tried",
      "key HKCU       not opened: The system cannot find the file specified (error 2), so there is no "
      "installation key"}},
    // A typo in the key path: the deepest part that exists, and the subkeys
    // there, those with the missing part's first letter first.
    {"KeyPathTypo",
     [] {
         world.profile[0].value = "Software\\Quorvin Tets";
         world.localMachine["Software\\Other"] = {};
     },
     "/2.1.0", CheckRunsInstaller,
     {"  closest      \"Software\" exists", "  missing      \"Quorvin Tets\" is not below it",
      "  subkey       \"Quorvin Test\"", "  subkey       \"Other\"", "  closest      the hive's root",
      "  missing      \"Software\" is not below it, nor is any other key"}},
    // Four subkeys whose names fill a line between them: each has a line of
    // its own, which closes its quote.
    {"LongSiblingKeys",
     [] {
         world.profile[0].value = "Software\\Quorvin Tets";
         for (char last : {'1', '2', '3', '4'})
             world.localMachine["Software\\Q" + std::string(119, 'n') + last] = {};
     },
     "/2.1.0", CheckRunsInstaller,
     {"  closest      \"Software\" exists", "  missing      \"Quorvin Tets\" is not below it",
      "  subkey       \"Q" + std::string(119, 'n') + "1\"", "  subkey       \"Q" + std::string(119, 'n') + "4\""}},
    {"KeyPathNamesTheHive", [] { world.profile[0].value = std::string("HKEY_CURRENT_USER\\") + TestKey; }, "/2.1.0",
     CheckRunsInstaller,
     {"warning        RegKey begins with the hive's name \"HKEY_CURRENT_USER\", but it is the path below the hive, "
      "and quorvin.exe looks under HKLM and HKCU itself: write \"Software\\\\Quorvin Test\""}},
    {"KeyPathNamesTheHiveInLowerCase", [] { world.profile[0].value = std::string("hklm\\") + TestKey; }, "/2.1.0",
     CheckRunsInstaller, {"warning        RegKey begins with the hive's name \"hklm\""}},
    // Windows refuses such a path outright; the report gives the system's
    // own words for that, and what to write instead.
    {"KeyPathBeginsWithBackslash", [] { world.profile[0].value = std::string("\\") + TestKey; }, "/2.1.0",
     CheckRunsInstaller,
     {"key HKLM       (32-bit view) not opened: The specified path is invalid (error 161), so the current user's "
      "key is tried",
      "warning        RegKey begins with a backslash, but it is the path below the hive, without one: write "
      "\"Software\\\\Quorvin Test\""}},
    {"Only64BitView",
     [] {
         world.localMachine.clear();
         world.localMachine64[TestKey].values[TestValueName] = Text("2.1.0");
     },
     "/2.1.0", CheckRunsInstaller,
     {"warning        the 64-bit registry view holds this key with the marker \"2.1.0\", which quorvin.exe, "
     "a 32-bit program, never reads"}},
    {"StaleLocalMachineKeyHidesTheUsers",
     [] {
         LocalMachineKey().values.clear();
         world.currentUser[TestKey].values[TestValueName] = Text("2.1.0");
     },
     "/2.1.0", CheckRunsInstaller,
     {"key HKCU       not looked at by quorvin.exe, as the local machine's key opened first; quorvin-check looked, "
      "and it is there too",
      "warning        the current user has this key too with the marker \"2.1.0\", but the local machine's key "
      "opened first and hides it"}},
    // A key that an elevated per-machine installer created, and a start that
    // is not elevated: the key opens for reading, and it is the one used.
    {"LocalMachineKeyReadOnly", [] { LocalMachineKey().granted = fake::ReadOnly; }, "/2.1.0", CheckEndsAtOnce,
     {"key HKLM       (32-bit view) opened for reading only: setting values is refused to this user, as to "
     "any program that is not elevated; this is the installation key"}},
    {"LocalMachineKeyReadOnlyHidesTheUsers",
     [] {
         LocalMachineKey().granted = fake::ReadOnly;
         world.currentUser[TestKey].values[TestValueName] = Text("2.2.0");
     },
     "/2.2.0", CheckRunsInstaller,
     {"warning        the current user has this key too with the marker \"2.2.0\", but the local machine's key "
     "opened first and hides it"}},
    {"CurrentUserKeyUnreadableBehindTheLocalMachines", [] { world.currentUser[TestKey].granted = fake::NoAccess; },
     "/2.1.0", CheckEndsAtOnce,
     {"key HKCU       not looked at by quorvin.exe, as the local machine's key opened first; quorvin-check looked, "
      "and could not open it: Access is denied (error 5)"}},
    {"LocalMachineKeyUnreadable",
     [] {
         LocalMachineKey().granted = fake::NoAccess;
         world.currentUser[TestKey].values[TestValueName] = Text("2.1.0");
     },
     "/2.1.0", CheckEndsAtOnce,
     {"key HKLM       (32-bit view) not opened, even for reading: Access is denied (error 5), so the current "
      "user's key is tried"}},
    {"CurrentUserKeyReadOnly",
     [] {
         world.localMachine.clear();
         world.currentUser[TestKey].values[TestValueName] = Text("2.1.0");
         world.currentUser[TestKey].granted = fake::ReadOnly;
     },
     "/2.1.0", CheckEndsAtOnce,
     {"key HKCU       opened for reading only: setting values is refused to this user; this is the installation key"}},
    {"CurrentUserKeyUnreadable",
     [] {
         world.localMachine.clear();
         world.currentUser[TestKey].values[TestValueName] = Text("2.1.0");
         world.currentUser[TestKey].granted = fake::NoAccess;
     },
     "/2.1.0", CheckRunsInstaller,
     {"key HKCU       not opened, even for reading: Access is denied (error 5), so there is no installation key"}},
    {"RegKeyAtCapacity",
     [] { world.profile[0].value = std::string(200, 'k'); }, "/2.1.0", CheckRunsInstaller,
     {"warning        RegKey is longer than the 159 characters there is room for: quorvin.exe reads only its first "
      "159"}},
    // A setting that fills its field exactly was not cut, and is not warned of.
    {"RegKeyFillsItsField",
     [] {
         const std::string key = "Software\\" + std::string(RegKeyCapacity - 1 - 9, 'k');
         world.profile[0].value = key;
         world.localMachine[key].values[TestValueName] = Text("2.1.0");
     },
     "/2.1.0", CheckEndsAtOnce, {"  RegKey       \"Software\\\\" + std::string(RegKeyCapacity - 1 - 9, 'k') + "\""}},
    {"StartedFromAnotherFolder",
     [] {
         world.files.clear();
         world.profile.clear();
     },
     "/2.1.0", CheckRunsInstaller,
     {"settings       .\\quorvin.ini: not in this folder, so every setting is empty"}},
    {"SettingsOnlyInTheWindowsFolder",
     [] {
         world.files = {TestSetupFile, "C:\\windows\\quorvin.ini"};
         world.profile.clear();
     },
     "/2.1.0", CheckRunsInstaller, {"warning        quorvin.ini is in the Windows folder, not in this one"}},
    {"SetupMissing", [] { world.files.erase(TestSetupFile); }, "/2.1.1", CheckRunsInstaller,
     {"then           quorvin.exe tries to start .\\setup.exe /h, and the shell will report that it is missing; "
      "nothing more is tried",
      "warning        .\\setup.exe is not in this folder"}},
    {"RestartAsText", [] { LocalMachineKey().values["Restart"] = Text("1"); }, "", CheckRunsInstaller,
     {"Restart        REG_SZ, 2 bytes: 31 00 = 49 (a restart request is the number 1 as a REG_DWORD, not text)"}},
    {"RestartRequested", [] { LocalMachineKey().values["Restart"] = Dword(1); }, "", CheckRunsInstaller,
     {"then           quorvin.exe runs .\\setup.exe /h now and, as Restart holds 1, runs .\\setup.exe once more "
      "after it unless that run clears Restart"}},
    {"RestartLeftBesideTheCurrentMarker", [] { LocalMachineKey().values["Restart"] = Dword(1); }, "/2.1.0",
     CheckEndsAtOnce,
     {"warning        Restart still holds 1 beside the current marker: the installer's second run never cleared "
      "it"}},
    {"MarkerAsNumber", [] { LocalMachineKey().values[TestValueName] = Dword(0x32); }, "/2", CheckEndsAtOnce,
     {"warning        the marker is a REG_DWORD value, not text: its 4 bytes 32 00 00 00 are read as text up to "
      "the first zero byte; have the installer write the marker as a string (REG_SZ)"}},
    // This system reads the settings past the mark (the fake, as Wine does);
    // Windows loses the section, and the exit status follows Windows.
    {"SettingsWithUtf8Mark",
     [] { world.fileBytes[TestSettingsFile] = "\xEF\xBB\xBF[Quorvin]\r\nRegKey=Software\\Quorvin Test\r\n"; },
     "/2.1.0", CheckRunsInstaller,
     {"decision       the command tail is \"/\" followed by the marker: quorvin.exe ends at once",
      "on Windows     Windows finds no settings in .\\quorvin.ini (see the warning), so RegKey and RegValue are "
      "empty there, and quorvin.exe runs .\\setup.exe /h; the exit status follows Windows",
      "warning        .\\quorvin.ini begins with a UTF-8 byte-order mark, which Windows reads as part of its "
      "first line"}},
    // A mark before a first line that is no section's hides nothing.
    {"SettingsWithUtf8MarkBeforeAComment",
     [] { world.fileBytes[TestSettingsFile] = "\xEF\xBB\xBF; settings\r\n[Quorvin]\r\n"; }, "/2.1.0",
     CheckEndsAtOnce, {"warning        .\\quorvin.ini begins with a UTF-8 byte-order mark"}},
    // Where Windows decides as this system does, no line says otherwise.
    {"SettingsWithUtf8MarkAndAnOldMarker",
     [] { world.fileBytes[TestSettingsFile] = "\xEF\xBB\xBF[Quorvin]\r\n"; }, "/2.0.0", CheckRunsInstaller,
     {"decision       the command tail and \"/\" + the marker first differ"}},
    // Wine reads UTF-16 of either byte order; Windows documents only FF FE.
    {"SettingsInUtf16BigEndian",
     [] { world.fileBytes[TestSettingsFile] = std::string("\xFE\xFF\0[\0Q", 6); }, "/2.1.0", CheckRunsInstaller,
     {"warning        .\\quorvin.ini begins with the byte-order mark of UTF-16 big-endian (FE FF), which Windows "
      "does not read",
      "on Windows     Windows finds no settings"}},
    // Wine reads it too; Windows finds no section in it.
    {"SettingsInUtf16WithoutMark",
     [] { world.fileBytes[TestSettingsFile] = std::string("[\0Q\0u\0", 6); }, "/2.1.0", CheckRunsInstaller,
     {"warning        .\\quorvin.ini is UTF-16 without its byte-order mark, which Windows reads in the ANSI code "
      "page",
      "on Windows     Windows finds no settings"}},
    {"EmptyTail", [] {}, "", CheckRunsInstaller,
     {"marker         \"2.1.0\" (REG_SZ, 6 bytes)",
      "decision       the command tail is empty, so it names no marker: quorvin.exe runs .\\setup.exe /h"}},
    {"LongFolderNamedByItsLength", [] { world.currentDirectory = "C:\\" + std::string(300, 'd'); }, "/2.1.0",
     CheckEndsAtOnce, {"folder         a path of 303 characters, too long to show"}},
    {"ControlBytesShowAsEscapes", [] {}, "/2.1.0\t\"", CheckRunsInstaller,
     {"command tail   \"/2.1.0\\x09\\x22\""}},
    // A backslash is doubled, so that the four characters \x22 do not read
    // back as a quote.
    {"BackslashIsDoubled", [] {}, "/2.1.0\\x22", CheckRunsInstaller, {"command tail   \"/2.1.0\\\\x22\""}},
    // ... but not where it is the second byte of a double-byte character.
    {"DoubleByteCharacterStaysWhole", [] { world.leadBytes = fake::ShiftJisLeadBytes(); }, "/2.1.0-\x83\x5c\\",
     CheckRunsInstaller, {"command tail   \"/2.1.0-\x83\x5c\\\\\""}},
    {"LongTailIsCut", [] {}, "/2.1.0" + std::string(32000, ' '), CheckRunsInstaller,
     {"command tail   \"/2.1.0" + std::string(QuotedLimit - 6, ' ') + "...\" (cut: 32006 bytes in all)"}},
    // Each control byte takes four bytes to show: the cut comes by the bytes
    // written, so the field still closes and says how long the tail was.
    {"TailOfControlBytesIsCutAndCloses", [] {}, "/" + std::string(200, '\x01'), CheckRunsInstaller,
     {"command tail   \"/" + Repeated("\\x01", (QuotedLimit - 1) / 4) + "...\" (cut: 201 bytes in all)"}},
    // Most of the faults above in one medium: each still has its warning.
    {"ManyFaultsAtOnce",
     [] {
         const std::string key = "hklm\\" + std::string(RegKeyCapacity - 1 - 5, 'k');
         const std::string value(RegValueCapacity - 1, 'v');
         world.files.erase(TestSetupFile);
         world.fileBytes[TestSettingsFile] = "\xEF\xBB\xBF[Quorvin]\r\n";
         world.profile[0].value = key + "cut";
         world.profile[1].value = value + "cut";
         world.localMachine[key].values[value] = Raw(REG_BINARY, std::string("1.4\0", 4));
         world.localMachine64[key].values[value] = Text("2.1.0");
         world.currentUser[key].values[value] = Text("2.1.0");
     },
     "/1.4", CheckRunsInstaller,
     {"warning        .\\quorvin.ini begins with a UTF-8 byte-order mark",
      "warning        RegKey begins with the hive's name \"hklm\"",
      "warning        the marker does not begin with \"2\"",
      "warning        the marker is a REG_BINARY value, not text: its 4 bytes 31 2e 34 00 are read",
      "warning        the 64-bit registry view holds this key with the marker \"2.1.0\"",
      "warning        the current user has this key too with the marker \"2.1.0\"",
      "warning        RegKey is longer than the 159 characters",
      "warning        RegValue is longer than the 79 characters",
      "warning        .\\setup.exe is not in this folder"}},
};

// The warnings that each cause raises, in the report's order; a cause not
// listed raises none.
const std::map<std::string, std::vector<Warning>> causeWarnings = {
    {"NoTerminator", {Warning::MarkerNotText}},
    {"MarkerNotBeginningWithTwo", {Warning::MarkerNotLead}},
    {"KeyPathNamesTheHive", {Warning::KeyPathNamesHive}},
    {"KeyPathNamesTheHiveInLowerCase", {Warning::KeyPathNamesHive}},
    {"KeyPathBeginsWithBackslash", {Warning::KeyPathBackslash}},
    {"Only64BitView", {Warning::View64Key}},
    {"StaleLocalMachineKeyHidesTheUsers", {Warning::CurrentUserHidden}},
    {"LocalMachineKeyReadOnlyHidesTheUsers", {Warning::CurrentUserHidden}},
    {"RegKeyAtCapacity", {Warning::RegKeyAtCapacity}},
    {"StartedFromAnotherFolder", {Warning::SetupMissing}},
    {"SettingsOnlyInTheWindowsFolder", {Warning::SettingsInWindowsFolder}},
    {"SetupMissing", {Warning::SetupMissing}},
    {"RestartLeftBesideTheCurrentMarker", {Warning::RestartLeft}},
    {"MarkerAsNumber", {Warning::MarkerNotText}},
    {"SettingsWithUtf8Mark", {Warning::SettingsUtf8Mark}},
    {"SettingsWithUtf8MarkBeforeAComment", {Warning::SettingsUtf8Mark}},
    {"SettingsWithUtf8MarkAndAnOldMarker", {Warning::SettingsUtf8Mark}},
    {"SettingsInUtf16BigEndian", {Warning::SettingsBigEndian}},
    {"SettingsInUtf16WithoutMark", {Warning::SettingsUtf16WithoutMark}},
    {"ManyFaultsAtOnce",
     {Warning::SettingsUtf8Mark, Warning::KeyPathNamesHive, Warning::MarkerNotLead, Warning::MarkerNotText,
      Warning::View64Key, Warning::CurrentUserHidden, Warning::RegKeyAtCapacity, Warning::RegValueAtCapacity,
      Warning::SetupMissing}},
};

class Causes : public ReportTest, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(Causes, ReportNamesTheCause)
{
    const CauseCase& c = GetParam();
    Medium();
    c.change();

    int exitCode = -1;
    const std::vector<std::string> lines = Report(c.tail, &exitCode);
    EXPECT_EQ(exitCode, c.exitCode);
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    for (const std::string& expected : c.lines) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.rfind(expected, 0) == 0; }))
            << "no line begins with\n" << expected << "\nin\n" << all;
    }
    for (const std::string& line : lines)
        EXPECT_TRUE(IsWhole(line)) << line;
    EXPECT_TRUE(world.launches.empty()) << "the check started the installer";

    // The launcher's own answer in the same world, with the settings that
    // Windows loads: none where it finds none in the file.
    std::memset(&LauncherSettings, 0, sizeof LauncherSettings);
    Surroundings seen;
    LookAround(seen);
    if (!WindowsLoadsNoSettings(seen))
        LoadSettings();
    EXPECT_EQ(IsAlreadyInstalled(c.tail.c_str()) == StatusEnd, exitCode == CheckEndsAtOnce);
}

void PrintTo(Warning warning, std::ostream* os) { *os << "Warning " << static_cast<int>(warning); }

// What a program that judges a medium relies on: the findings name the
// report's warnings in its order, and a copy of them read back as bytes into
// another object, in a world left with nothing to read but the code page
// that the lines are text of, writes the same report.
TEST_P(Causes, FindingsHoldTheWholeReport)
{
    const CauseCase& c = GetParam();
    Medium();
    c.change();
    int exitCode = -1;
    const std::vector<std::string> lines = Report(c.tail, &exitCode);
    std::vector<std::string> warningLines;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(warningLines),
                 [](const std::string& line) { return line.rfind("warning ", 0) == 0; });

    std::memset(&LauncherSettings, 0, sizeof LauncherSettings);
    Findings gathered;
    GatherFindings(c.tail.c_str(), gathered);
    const auto listed = causeWarnings.find(c.name);
    EXPECT_EQ(std::vector<Warning>(gathered.warnings, gathered.warnings + gathered.warningCount),
              listed == causeWarnings.end() ? std::vector<Warning>() : listed->second);

    const std::string file(reinterpret_cast<const char*>(&gathered), sizeof gathered);
    // Whatever pointed into the original would now read this.
    std::memset(static_cast<void*>(&gathered), 0xA5, sizeof gathered);
    Findings readBack;
    std::memcpy(static_cast<void*>(&readBack), file.data(), sizeof readBack);
    const std::set<unsigned char> codePage = world.leadBytes;
    fake::Reset();
    world.leadBytes = codePage;
    std::memset(&LauncherSettings, 0, sizeof LauncherSettings);

    std::vector<std::string> formatted;
    for (DWORD i = 0; i < readBack.warningCount; ++i) {
        Line line;
        FormatWarning(readBack, i, line);
        formatted.emplace_back(line.text, line.length);
    }
    EXPECT_EQ(formatted, warningLines);
    EXPECT_EQ(ReportFrom(c.tail, readBack), lines);
    EXPECT_EQ(fake::CountCalls("FormatMessageA("), world.calls.size())
        << "writing the report made a call other than for a system message";
}

INSTANTIATE_TEST_SUITE_P(Table, Causes, ::testing::ValuesIn(causeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A record read back from a damaged file may name a warning that is not
// there: the line says so, and reads nothing beyond the record.
TEST(FormatWarning, NamesNoWarningBeyondTheList)
{
    Findings findings;
    std::memset(static_cast<void*>(&findings), 0, sizeof findings);
    findings.warningCount = 1;
    const unsigned char unknownKind = WarningCapacity;
    std::memcpy(&findings.warnings[0], &unknownKind, 1);
    for (DWORD index : {DWORD{0}, DWORD{1}, WarningCapacity + 1}) {
        Line line;
        FormatWarning(findings, index, line);
        EXPECT_EQ(std::string(line.text, line.length), "warning        (no such warning)") << "index " << index;
    }
}

class CheckUsageText : public ReportTest {};

TEST_F(CheckUsageText, AnswersQuestionMarkWithoutLookingAtAnything)
{
    int exitCode = -1;
    const std::vector<std::string> lines = Report("/?", &exitCode);
    EXPECT_EQ(exitCode, CheckUsage);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("quorvin-check  9.8.7", 0), 0u) << lines[0];
    EXPECT_TRUE(world.calls.empty());
}

// The report's capacity promise: whatever the data, each line ends as
// written, never with the mark of a line that ran out of room.
class WholeLines : public ReportTest {};

TEST_F(WholeLines, HoldTheLongestSettingsAndMarker)
{
    // The longest settings, naming a key that holds a marker of 49 bytes, and
    // a tail that differs from it only after: each line that quotes them
    // still ends as written, not with the cut mark.
    Medium();
    const std::string key(RegKeyCapacity - 1, 'k');
    const std::string value(RegValueCapacity - 1, 'v');
    const std::string marker(MarkerCapacity - 1, '2');
    world.profile[0].value = key + "cut";
    world.profile[1].value = value + "cut";
    world.localMachine[key].values[value] = Text(marker);
    int exitCode = -1;
    const std::vector<std::string> lines = Report("/" + marker + "x", &exitCode);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind("marker         \"" + marker + "\"", 0) == 0;
    })) << "the marker was not read";
    for (const std::string& line : lines)
        EXPECT_TRUE(IsWhole(line)) << line;
}

TEST_F(WholeLines, HoldTheLongestSubkeys)
{
    // A key path not found, and beside it subkeys as long as the registry
    // allows, of bytes that take four to show each: every line that names
    // one is cut within its quotes and closes them.
    Medium();
    const std::string wide(KeyNameCapacity - 2, '\x01');
    world.profile[0].value = std::string(RegKeyCapacity - 1, 'k');
    for (char last : {'1', '2', '3', '4', '5'})
        world.localMachine[wide + last] = {};
    int exitCode = -1;
    const std::vector<std::string> lines = Report("/2.1.0", &exitCode);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("  subkey       \"", 0) == 0; }),
              static_cast<long>(SubkeysShown));
    for (const std::string& line : lines)
        EXPECT_TRUE(IsWhole(line)) << line;
}

}  // namespace
