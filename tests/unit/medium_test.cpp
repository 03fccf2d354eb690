// How try-judge.exe reads a medium as Windows does: the medium step's rules
// (where the launcher's command line comes from, what Windows reads
// otherwise than Wine, what is no medium at all), the installer's requested
// execution level and whether Windows elevates it, start.cmd's launcher line
// and the UTF-8 byte-order mark that hides a section; and the options.
#include "folder.h"
#include "judge_env.h"
#include "medium.h"
#include "medium_world.h"
#include "options.h"
#include "read_medium.h"
#include "refuse.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using fake::world;

// What ReadMedium answers: the refusal's phrase, or the medium.
struct Read {
    // Either refused is true and medium is a default one that says nothing, or refused is false
    // and refusal is empty.
    bool refused;
    std::string refusal;
    Medium medium;
};

// Turns the CannotTry exception into a value, so that a test can check either outcome in the same
// way; another exception passes through and fails the test. A null tail lets the medium give its
// own command line, any other replaces it.
Read ReadIt(const std::wstring* tail = nullptr)
{
    try {
        return {false, "", ReadMedium(L"D:\\", "the medium", tail)};
    } catch (const CannotTry& refused) {
        return {true, refused.cause, {}};
    }
}

struct MediumCase {
    const char* name;
    unsigned drive;
    std::function<void()> lay;  // what the medium holds besides quorvin.exe, quorvin.ini and setup.exe
    std::string refusal;        // a phrase of the refusal; empty: it is a medium
    std::string source;         // where its tail comes from, the beginning of it
    std::wstring tail;
    bool throughStartCmd;
    std::string misread;        // a phrase of why Windows reads it otherwise; empty: it does not
    std::wstring launcherLine = L"";  // the launcher's command line; empty: quorvin.exe, a blank and the tail
};

void PrintTo(const MediumCase& c, std::ostream* os) { *os << c.name; }

// setup.exe's version information with key, value and marker, and the
// settings of the medium's quorvin.ini as the profile calls read them.
void Declare(const std::string& key, const std::string& value, const std::string& marker)
{
    world.versionStrings["D:\\setup.exe"] = {
        {"QuorvinRegKey", key}, {"QuorvinRegValue", value}, {"QuorvinMarker", marker}};
    // The settings' side is fixed, so a row makes a mismatch by its arguments alone.
    // "Software\Quorvin" differs from the medium's "Software\Quorvin Test" and fails, while
    // "software\quorvin test" differs in letter case only and passes.
    world.profile.push_back({"D:\\quorvin.ini", TestSettingsSection, "RegKey", TestKey});
    world.profile.push_back({"D:\\quorvin.ini", TestSettingsSection, "RegValue", TestValueName});
}

// Both texts start the launcher with the same tail, /2.1.0, so a medium that holds the two of them
// unchanged does not disagree with itself.
const char StartCmd[] = "@echo off\r\ncd /d \"%~dp0\"\r\nstart \"\" quorvin.exe /2.1.0\r\n";
const char Autorun[] = "[autorun]\r\nopen=quorvin.exe /2.1.0\r\n";

const MediumCase mediumCases[] = {
    {"CdWithAutorun", DRIVE_CDROM, [] { PutAutorun(Autorun, "quorvin.exe /2.1.0"); }, "",
     "autorun.inf: open=quorvin.exe /2.1.0", L"/2.1.0", false, ""},
    {"UsbWithStartCmd", DRIVE_REMOVABLE, [] { PutOnMedium("start.cmd", StartCmd); }, "",
     "start.cmd: start \"\" quorvin.exe /2.1.0", L"/2.1.0", true, ""},
    // Windows starts open= from a CD only; on a USB stick start.cmd counts,
    // and markers that would disagree are not compared.
    {"UsbIgnoresAutorun", DRIVE_REMOVABLE,
     [] {
         PutAutorun(Autorun, "quorvin.exe /9.9.9");
         PutOnMedium("start.cmd", StartCmd);
     },
     "", "start.cmd:", L"/2.1.0", true, ""},
    {"UsbWithAutorunAlone", DRIVE_REMOVABLE, [] { PutAutorun(Autorun, "quorvin.exe /2.1.0"); },
     "is not on a CD-ROM drive", "", L"", false, ""},
    {"CdMarkersDiffer", DRIVE_CDROM,
     [] {
         PutAutorun(Autorun, "quorvin.exe /2.1.0");
         PutOnMedium("start.cmd", "start \"\" quorvin.exe /2.1.0.1\r\n");
     },
     "", "autorun.inf:", L"/2.1.0", false, "autorun.inf and start.cmd disagree"},
    // Wine reads the open= line after a UTF-8 mark; Windows sees no [autorun].
    {"CdUtf8MarkOnAutorunLine", DRIVE_CDROM,
     [] { PutAutorun(std::string("\xEF\xBB\xBF") + Autorun, "quorvin.exe /2.1.0"); }, "", "autorun.inf:", L"/2.1.0",
     false, "UTF-8 byte-order mark on the line of [autorun]"},
    {"CdUtf8MarkBeforeBlankLine", DRIVE_CDROM,
     [] { PutAutorun(std::string("\xEF\xBB\xBF\r\n") + Autorun, "quorvin.exe /2.1.0"); }, "", "autorun.inf:",
     L"/2.1.0", false, ""},
    {"CdBigEndianMark", DRIVE_CDROM,
     [] { PutAutorun(std::string("\xFE\xFF\0[", 4), "quorvin.exe /2.1.0"); }, "", "autorun.inf:", L"/2.1.0", false,
     "UTF-16 big-endian (FE FF)"},
    {"AutorunStartsAnother", DRIVE_CDROM, [] { PutAutorun(Autorun, "setup.exe /2.1.0"); },
     "starts setup.exe, not quorvin.exe", "", L"", false, ""},
    {"StartCmdWithoutLauncher", DRIVE_REMOVABLE, [] { PutOnMedium("start.cmd", "start \"\" setup.exe\r\n"); },
     "has no line that starts quorvin.exe", "", L"", false, ""},
    {"NothingGivesTheTail", DRIVE_CDROM, [] {}, "give --tail /MARKER", "", L"", false, ""},
    {"NoFolder", DRIVE_CDROM, [] { world.folders.clear(); }, "is not a folder", "", L"", false, ""},
    {"NoSettings", DRIVE_CDROM, [] { world.files.erase("D:\\quorvin.ini"); }, "holds no quorvin.ini", "", L"",
     false, ""},
    // What the medium step fails on, with no start.
    {"NoLauncher", DRIVE_CDROM,
     [] {
         PutAutorun(Autorun, "quorvin.exe /2.1.0");
         world.files.erase("D:\\quorvin.exe");
     },
     "", "autorun.inf:", L"/2.1.0", false, "quorvin.exe is not on the medium"},
    {"LauncherNotWindows", DRIVE_CDROM,
     [] {
         PutAutorun(Autorun, "quorvin.exe /2.1.0");
         PutOnMedium("quorvin.exe", "\x7F" "ELF\2\1\1");
     },
     "", "autorun.inf:", L"/2.1.0", false, "quorvin.exe on the medium is not a Windows program"},
    {"SetupMissing", DRIVE_REMOVABLE,
     [] {
         PutOnMedium("start.cmd", StartCmd);
         world.files.erase("D:\\setup.exe");
     },
     "", "start.cmd:", L"/2.1.0", true, "setup.exe is not on the medium"},
    // One in a folder below is named by its path, as the launcher would never find it.
    {"SetupInAFolder", DRIVE_CDROM,
     [] {
         PutAutorun(Autorun, "quorvin.exe /2.1.0");
         world.files.erase("D:\\setup.exe");
         world.folders.insert("D:\\docs");
         world.folders.insert("D:\\files");
         world.folders.insert("D:\\files\\bin");
         PutOnMedium("docs\\readme.txt", "");
         PutOnMedium("files\\bin\\setup.exe", ProgramBytes());
     },
     "", "autorun.inf:", L"/2.1.0", false,
     "files\\bin\\setup.exe is in a folder; the launcher starts .\\setup.exe beside it; quorvin.exe does not look "
     "in files\\bin\\: quorvin.exe starts .\\setup.exe"},
    {"SetupNotWindows", DRIVE_CDROM,
     [] {
         PutAutorun(Autorun, "quorvin.exe /2.1.0");
         PutOnMedium("setup.exe", "#!/bin/sh\n");
     },
     "", "autorun.inf:", L"/2.1.0", false, "setup.exe on the medium is not a Windows program"},
    // quorvin.ini as Windows reads it, which Wine reads all the same.
    {"SettingsUtf8MarkHidesSection", DRIVE_CDROM,
     [] {
         PutAutorun(Autorun, "quorvin.exe /2.1.0");
         PutOnMedium("quorvin.ini", "\xEF\xBB\xBF[Quorvin]\r\nRegKey=Software\\Quorvin Test\r\n");
     },
     "", "autorun.inf:", L"/2.1.0", false, "UTF-8 byte-order mark on the line of [Quorvin]"},
    {"SettingsUtf16BigEndianMark", DRIVE_CDROM,
     [] {
         PutAutorun(Autorun, "quorvin.exe /2.1.0");
         PutOnMedium("quorvin.ini", std::string("\xFE\xFF\0[\0Q", 6));
     },
     "", "autorun.inf:", L"/2.1.0", false, "quorvin.ini begins with the byte-order mark of UTF-16 big-endian"},
    {"SettingsUtf16WithoutMark", DRIVE_CDROM,
     [] {
         PutAutorun(Autorun, "quorvin.exe /2.1.0");
         PutOnMedium("quorvin.ini", std::string("[\0Q\0u\0", 6));
     },
     "", "autorun.inf:", L"/2.1.0", false, "quorvin.ini is UTF-16 without its byte-order mark"},
    {"SettingsUtf16BigEndianWithoutMark", DRIVE_CDROM,
     [] {
         PutAutorun(Autorun, "quorvin.exe /2.1.0");
         PutOnMedium("quorvin.ini", std::string("\0[\0Q\0u", 6));
     },
     "", "autorun.inf:", L"/2.1.0", false, "quorvin.ini is UTF-16 without its byte-order mark"},
    {"SettingsUtf16WithItsMark", DRIVE_CDROM,
     [] {
         PutAutorun(Autorun, "quorvin.exe /2.1.0");
         PutOnMedium("quorvin.ini", std::string("\xFF\xFE[\0Q\0", 6));
     },
     "", "autorun.inf:", L"/2.1.0", false, ""},
    // What setup.exe declares in its version information.
    {"DeclaresWhatTheMediumHas", DRIVE_CDROM,
     [] {
         PutAutorun(Autorun, "quorvin.exe /2.1.0");
         Declare("software\\quorvin test", "version", "2.1.0");
     },
     "", "autorun.inf:", L"/2.1.0", false, ""},
    {"DeclaresAnotherKey", DRIVE_CDROM,
     [] {
         PutAutorun(Autorun, "quorvin.exe /2.1.0");
         Declare("Software\\Quorvin", "Version", "2.1.0");
     },
     "", "autorun.inf:", L"/2.1.0", false,
     "quorvin.ini's RegKey is \"Software\\\\Quorvin Test\", setup.exe's version information has QuorvinRegKey "
     "\"Software\\\\Quorvin\""},
    {"DeclaresAnotherValue", DRIVE_CDROM,
     [] {
         PutAutorun(Autorun, "quorvin.exe /2.1.0");
         Declare("Software\\Quorvin Test", "DisplayVersion", "2.1.0");
     },
     "", "autorun.inf:", L"/2.1.0", false, "quorvin.ini's RegValue differs from the QuorvinRegValue"},
    {"DeclaresAnotherMarker", DRIVE_CDROM,
     [] {
         PutAutorun(Autorun, "quorvin.exe /2.1.0");
         Declare("Software\\Quorvin Test", "Version", "2.1.1");
     },
     "", "autorun.inf:", L"/2.1.0", false, "the command tail differs from the QuorvinMarker"},
    // Tails that no marker an installer writes can ever match.
    {"StartCmdBlankAfterMarker", DRIVE_REMOVABLE,
     [] { PutOnMedium("start.cmd", "start \"\" quorvin.exe /2.1.0 \r\n"); }, "", "start.cmd:", L"/2.1.0 ", true,
     "the command tail \"/2.1.0 \" has a blank after the marker"},
    {"StartCmdTabAfterMarker", DRIVE_REMOVABLE,
     [] { PutOnMedium("start.cmd", "quorvin.exe /2.1.0\t\r\n"); }, "", "start.cmd:", L"/2.1.0\t", true,
     "has a tab after the marker"},
    {"MarkerNotLead", DRIVE_CDROM, [] { PutAutorun(Autorun, "quorvin.exe /1.0"); }, "", "autorun.inf:", L"/1.0",
     false, "the marker in the command tail \"/1.0\" does not begin with \"2\""},
    {"MarkerOfFiftyBytes", DRIVE_CDROM, [] { PutAutorun(Autorun, "quorvin.exe /2" + std::string(49, '0')); }, "",
     "autorun.inf:", L"/2" + std::wstring(49, L'0'), false, "is 50 bytes long, more than the 49 that quorvin.exe reads"},
    {"MarkerAtCapacity", DRIVE_CDROM, [] { PutAutorun(Autorun, "quorvin.exe /2" + std::string(48, '0')); }, "",
     "autorun.inf:", L"/2" + std::wstring(48, L'0'), false, ""},
    {"TailWithoutSlash", DRIVE_CDROM, [] { PutAutorun(Autorun, "quorvin.exe 2.1.0"); }, "", "autorun.inf:",
     L"2.1.0", false, "does not begin with \"/\""},
    // The quoted name runs on to the first blank, so the launcher's tail is empty.
    {"QuotedNameSwallowsTheTail", DRIVE_CDROM, [] { PutAutorun(Autorun, "\"quorvin.exe\"/2.1.0"); }, "",
     "autorun.inf:", L"", false, "the command tail is empty", L"\"quorvin.exe\"/2.1.0"},
    {"OpenLineTooLong", DRIVE_CDROM, [] { PutAutorun(Autorun, "quorvin.exe /" + std::string(40000, '2')); },
     "characters long", "", L"", false, ""},
};

class MediumTest : public WorldTest, public ::testing::WithParamInterface<MediumCase> {};

TEST_P(MediumTest, IsReadAsWindowsStartsIt)
{
    const MediumCase& c = GetParam();
    LayMedium(c.drive);
    c.lay();
    const Read read = ReadIt();
    if (!c.refusal.empty()) {
        ASSERT_TRUE(read.refused);
        EXPECT_NE(read.refusal.find(c.refusal), std::string::npos) << read.refusal;
        return;
    }
    ASSERT_FALSE(read.refused) << read.refusal;
    EXPECT_EQ(read.medium.source.rfind(c.source, 0), 0u) << read.medium.source;
    EXPECT_EQ(read.medium.tail, c.tail);
    EXPECT_EQ(read.medium.throughStartCmd, c.throughStartCmd);
    EXPECT_EQ(read.medium.launcherLine, c.launcherLine.empty() ? L"quorvin.exe " + c.tail : c.launcherLine);
    if (c.misread.empty()) {
        EXPECT_EQ(read.medium.misread.kind, VerdictKind::Passed) << read.medium.misread.what;
    } else {
        EXPECT_EQ(read.medium.misread.kind, VerdictKind::MediumMisread);
        EXPECT_NE((read.medium.misread.what + "; " + read.medium.misread.cause).find(c.misread), std::string::npos)
            << read.medium.misread.what << "; " << read.medium.misread.cause;
    }
}

INSTANTIATE_TEST_SUITE_P(Media, MediumTest, ::testing::ValuesIn(mediumCases),
                         [](const auto& info) { return std::string(info.param.name); });

class MediumTail : public WorldTest {};

TEST_F(MediumTail, GivenReplacesTheMediumsOwn)
{
    LayMedium(DRIVE_CDROM);
    PutAutorun(std::string("\xEF\xBB\xBF") + Autorun, "quorvin.exe /2.1.0");
    const std::wstring tail = L"/2.9";
    const Read read = ReadIt(&tail);
    ASSERT_FALSE(read.refused) << read.refusal;
    EXPECT_EQ(read.medium.source, "--tail");
    EXPECT_EQ(read.medium.launcherLine, L"quorvin.exe /2.9");
    EXPECT_FALSE(Fails(read.medium.misread));
    EXPECT_EQ(fake::CountCallsWith("autorun.inf"), 0u);
}

// What the medium step shows besides its verdict: the manifest's note, the
// signatures that the shell checked, and every failure after the first.
struct LinesCase {
    const char* name;
    std::function<void()> lay;  // besides the medium with autorun.inf
    std::vector<SignatureResult> signatures;  // as the controller's checks decided them
    std::string line;           // the beginning of one of the step's lines
    std::string misread;        // a phrase of its failure; empty: it passes
};

void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

using V = SignatureVerdict;

const LinesCase linesCases[] = {
    {"NoLevelIsToldOfVirtualization", [] {}, {},
     "note           setup.exe has no manifest: where installer detection is off (the default policy of enterprise "
     "editions), Windows starts it virtualized, its writes to HKLM\\Software go to the user's VirtualStore",
     ""},
    {"LevelHasNoNote",
     [] { world.manifests["D:\\setup.exe"] = "<requestedExecutionLevel level=\"requireAdministrator\"/>"; },
     {}, "declares       setup.exe's version information holds no QuorvinRegKey", ""},
    {"SignedShowsItsSigner", [] {}, {{"setup.exe", V::Valid, "/CN=Quorvin Example", ""}},
     "signature      setup.exe: valid, signed by /CN=Quorvin Example", ""},
    {"UnsignedIsANote", [] {}, {{"setup.exe", V::Unsigned, "", ""}, {"quorvin.exe", V::Valid, "/CN=Q", ""}},
     "note           setup.exe is not signed", ""},
    {"ChangedFileFailsNamingIt", [] {},
     {{"quorvin.exe", V::Valid, "/CN=Q", ""}, {"setup.exe", V::DigestMismatch, "/CN=Q", ""}},
     "signature      quorvin.exe: valid, signed by /CN=Q",
     "the signature of setup.exe does not match the file: its digest differs from the signed one; the file was "
     "changed after it was signed (/CN=Q)"},
    {"DamagedValueFailsNamingTheSignature", [] {}, {{"setup.exe", V::DamagedValue, "/CN=Q", ""}}, "note",
     "the signature value of setup.exe is damaged: it does not verify against its signer's own certificate (/CN=Q)"},
    {"UntrustedRootFails", [] {}, {{"quorvin.exe", V::UntrustedRoot, "/CN=Q", ""}}, "note",
     "the certificate that signed quorvin.exe (/CN=Q) is vouched for by no trusted root"},
    {"LaterFailuresAreLines", [] { world.files.erase("D:\\setup.exe"); },
     {{"setup.exe", V::Expired, "/CN=Q", ""}},
     "also           the certificate that signed setup.exe (/CN=Q) has expired, and the signature has no timestamp; "
     "likely cause: without a timestamp",
     "setup.exe is not on the medium"},
};

class MediumLinesTest : public WorldTest, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(MediumLinesTest, SayWhatTheyFound)
{
    const LinesCase& c = GetParam();
    LayMedium(DRIVE_CDROM);
    PutAutorun(Autorun, "quorvin.exe /2.1.0");
    c.lay();
    const Medium medium = ReadMedium(L"D:\\", "the medium", nullptr, &c.signatures);
    std::string lines;
    for (const std::string& line : medium.lines)
        lines += "\n" + line;
    EXPECT_NE(lines.find("\n" + c.line), std::string::npos) << lines;
    // The note on virtualization is for a setup.exe that asks for no level alone.
    const bool noLevel = world.manifests.count("D:\\setup.exe") == 0 && world.files.count("D:\\setup.exe") != 0;
    EXPECT_EQ(lines.find("VirtualStore") != std::string::npos, noLevel) << lines;
    if (c.misread.empty())
        EXPECT_FALSE(Fails(medium.misread)) << medium.misread.what;
    else
        EXPECT_NE((medium.misread.what + "; " + medium.misread.cause).find(c.misread), std::string::npos)
            << medium.misread.what << "; " << medium.misread.cause;
}

INSTANTIATE_TEST_SUITE_P(Media, MediumLinesTest, ::testing::ValuesIn(linesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The checks' results as the controller leaves them, a status and an output
// a command: decided for each file that has them, and a status that is no
// number refused, naming its file.
class SignaturesTest : public WorldTest {};

TEST_F(SignaturesTest, AreReadFromTheChecksResults)
{
    world.folders.insert("T:\\signatures");
    const auto put = [](const std::string& name, const std::string& bytes) {
        const std::string path = "T:\\signatures\\" + name;
        world.files.insert(path);
        world.fileBytes[path] = bytes;
    };
    put("setup.exe.verify.status", "1\n");
    put("setup.exe.verify.out", "\t\tSubject: /CN=Q\nCalculated message digest : 01     MISMATCH!!!\nFailed\n");
    put("setup.exe.verify-own.status", "1\n");
    std::vector<SignatureResult> read = ReadSignatures(L"T:\\signatures");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, "setup.exe");
    EXPECT_EQ(read[0].verdict, SignatureVerdict::DigestMismatch);
    EXPECT_EQ(read[0].signer, "/CN=Q");

    put("quorvin.exe.verify.status", "one\n");
    try {
        ReadSignatures(L"T:\\signatures");
        ADD_FAILURE() << "a status that is no number was read";
    } catch (const CannotTry& refused) {
        EXPECT_NE(refused.cause.find("quorvin.exe.verify.status is no exit status"), std::string::npos)
            << refused.cause;
    }
}

// The manifest's level, and what Windows does with a setup.exe of that
// manifest: elevated, not elevated, or not started at all.
enum class Windows { Elevates, StartsAsInvoker, Refuses };

struct LevelCase {
    const char* name;
    std::string manifest;  // empty: none
    // Decides where the manifest gives no level: NoTrustInfo32Bit and NoTrustInfo64Bit have the
    // same manifest and the same level None, yet only the 32-bit program is elevated.
    bool is32Bit;
    ExecutionLevel level;
    Windows windows;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

// Opens the assembly element, which some rows never close: the level has to be found without a
// complete document. The rows below copy this string while they are built, so it must be defined
// before them.
const std::string Head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                         "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">";

// None and Unknown must not be mixed up: without the element Windows still starts the program, but
// a level that is there and cannot be read stops it. "RequireAdministrator" differs from the valid
// name in its first letter only and is already Unknown.
const LevelCase levelCases[] = {
    // As NSIS writes RequestExecutionLevel admin and user.
    {"NsisAdmin",
     Head + "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
            "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"
            "</requestedPrivileges></security></trustInfo></assembly>",
     true, ExecutionLevel::RequireAdministrator, Windows::Elevates},
    {"NsisUser", Head + "<trustInfo><security><requestedPrivileges><requestedExecutionLevel level=\"asInvoker\" "
                        "uiAccess=\"false\"/></requestedPrivileges></security></trustInfo></assembly>",
     true, ExecutionLevel::AsInvoker, Windows::StartsAsInvoker},
    // A prefixed schema, single quotes and blanks around "=", after a
    // commented-out element that must not count.
    {"PrefixedAfterComment",
     Head + "<!-- <requestedExecutionLevel level=\"asInvoker\"/> --><ms_asmv2:trustInfo><ms_asmv2:security>"
            "<ms_asmv2:requestedExecutionLevel uiAccess='false' level = 'highestAvailable'/>",
     false, ExecutionLevel::HighestAvailable, Windows::Elevates},
    // No level: installer detection decides, for 32-bit programs alone.
    {"NoTrustInfo32Bit", Head + "<description>x</description></assembly>", true, ExecutionLevel::None,
     Windows::Elevates},
    {"NoTrustInfo64Bit", Head + "<description>x</description></assembly>", false, ExecutionLevel::None,
     Windows::StartsAsInvoker},
    {"NoManifest32Bit", "", true, ExecutionLevel::None, Windows::Elevates},
    // A level Windows cannot read: it does not start the program at all.
    {"LetterCase", Head + "<requestedExecutionLevel level=\"RequireAdministrator\"/>", true, ExecutionLevel::Unknown,
     Windows::Refuses},
    {"NoLevelAttribute", Head + "<requestedExecutionLevel uiAccess=\"false\" sublevel=\"x\"/>", true,
     ExecutionLevel::Unknown, Windows::Refuses},
};

class ExecutionLevelTest : public WorldTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(ExecutionLevelTest, IsReadAndDecidesElevation)
{
    const LevelCase& c = GetParam();
    std::string unknown;
    // The reader is tried on its own first, so a wrong level shows here and not only as a wrong
    // elevation below. For an empty manifest the length is 0 and the answer None.
    EXPECT_EQ(RequestedExecutionLevel(c.manifest.data(), c.manifest.size(), unknown), c.level);

    LayMedium(DRIVE_REMOVABLE);
    // A removable medium takes its tail from start.cmd; without one the read would be refused for
    // that and say nothing about the manifest.
    PutOnMedium("start.cmd", StartCmd);
    PutOnMedium("setup.exe", ProgramBytes(c.is32Bit));
    // No manifest means no entry at all. An entry with an empty text would count as a manifest
    // that is there, as the tests of the lines look for the entry itself.
    if (!c.manifest.empty())
        world.manifests["D:\\setup.exe"] = c.manifest;
    const Read read = ReadIt();
    if (c.windows == Windows::Refuses) {
        ASSERT_TRUE(read.refused);
        EXPECT_NE(read.refusal.find("Windows does not start a program whose manifest it cannot read"),
                  std::string::npos)
            << read.refusal;
        return;
    }
    ASSERT_FALSE(read.refused) << read.refusal;
    // Rows that Windows refuses have returned above, so false stands for a start as the invoker
    // alone.
    EXPECT_EQ(read.medium.setup.elevated, c.windows == Windows::Elevates) << read.medium.setup.reason;
}

INSTANTIATE_TEST_SUITE_P(Manifests, ExecutionLevelTest, ::testing::ValuesIn(levelCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct StartCase {
    const char* name;
    std::wstring script;
    bool found;
    // Compared only when a line was found.
    std::wstring tail;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

const StartCase startCases[] = {
    {"Example", L"@echo off\r\nrem start \"\" quorvin.exe /1.0\r\ncd /d \"%~dp0\"\r\nstart \"\" quorvin.exe /2.1.0\r\n",
     true, L"/2.1.0"},
    // cmd hands the launcher the rest of the line, its blanks at the end too.
    {"SwitchesAndQuotedName", L":: x\nSTART \"title\" /D \"%~dp0\" /MIN \"QUORVIN.EXE\"   /2.1.0  \n", true,
     L"/2.1.0  "},
    {"WithoutStart", L"  @quorvin.exe /2.1.0", true, L"/2.1.0"},
    {"AnotherProgram", L"start \"\" quorvin.exe.bat /2.1.0\r\nstart \"\" setup.exe\r\n", false, L""},
};

class StartLineTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartLineTest, FindsTheLauncherAndItsTail)
{
    const StartCase& c = GetParam();
    BatchStart found;
    ASSERT_EQ(FindStartLine(c.script, found), c.found);
    if (c.found)
        EXPECT_EQ(found.tail, c.tail);
}

INSTANTIATE_TEST_SUITE_P(Scripts, StartLineTest, ::testing::ValuesIn(startCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineTest, ProgramIsQuotedOrUpToTheFirstBlank)
{
    EXPECT_EQ(SplitCommandLine(L"\"quorvin.exe\" /2.1.0").program, L"quorvin.exe");
    EXPECT_EQ(SplitCommandLine(L"quorvin.exe\t /2.1.0 ").tail, L"/2.1.0 ");
    // The tail is the launcher's: its name runs on to a blank outside quotes.
    EXPECT_EQ(SplitCommandLine(L"\"quorvin.exe\"/2.1.0").program, L"quorvin.exe");
    EXPECT_EQ(SplitCommandLine(L"\"quorvin.exe\"/2.1.0").tail, L"");
    EXPECT_EQ(SplitCommandLine(L"\"quorvin.exe\" \"/2.1.0\"").tail, L"\"/2.1.0\"");
    EXPECT_FALSE(IsLauncherName(SplitCommandLine(L"quorvin.exe.bat /2.1.0").program));
    EXPECT_TRUE(IsLauncherName(L"Quorvin.EXE"));
}

TEST(Utf8MarkTest, HidesOnlyTheSectionOnTheFirstLine)
{
    const std::string first = "\xEF\xBB\xBF[ AutoRun ] \r\nopen=quorvin.exe /2.1.0\r\n";
    // Here the mark has the first line to itself and [autorun] begins the second, so the section
    // is not hidden.
    const std::string second = "\xEF\xBB\xBF\r\n[autorun]\r\nopen=quorvin.exe /2.1.0\r\n";
    const DWORD size = static_cast<DWORD>(first.size());
    EXPECT_TRUE(Utf8MarkHidesSection(first.data(), size, "autorun"));
    EXPECT_FALSE(Utf8MarkHidesSection(second.data(), static_cast<DWORD>(second.size()), "autorun"));
    // The same text from its fourth byte on, past the three bytes of the mark. The length shrinks
    // with it, or the reader would run past the end.
    EXPECT_FALSE(Utf8MarkHidesSection(first.data() + 3, size - 3, "autorun"));
}

// What ParseOptions answers: the refusal, or the options.
struct OptionsCase {
    const char* name;
    std::vector<std::wstring> arguments;  // after the program's name
    std::string refusal;                  // a phrase of it; empty: none
    // Refused rows leave it 0, and it is not looked at there.
    DWORD timeLimit;                      // when not refused
};

void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

// The limits come from the judge's own constants, so the rows stay on the edges when those change.
// These strings are copied into the table below and have to be defined before it.
const std::wstring Min = std::to_wstring(JUDGE_TIMEOUT_MIN);
const std::wstring Max = std::to_wstring(JUDGE_TIMEOUT_MAX);
const std::string Range = "from " + std::to_string(JUDGE_TIMEOUT_MIN) + " to " + std::to_string(JUDGE_TIMEOUT_MAX);

const OptionsCase optionsCases[] = {
    {"DefaultTimeout", {L"D:\\"}, "", JUDGE_TIMEOUT_DEFAULT},
    {"ShortestTimeout", {L"--timeout", Min, L"D:\\"}, "", JUDGE_TIMEOUT_MIN},
    {"LongestTimeout", {L"--timeout", Max, L"D:\\"}, "", JUDGE_TIMEOUT_MAX},
    {"TimeoutBelow", {L"--timeout", std::to_wstring(JUDGE_TIMEOUT_MIN - 1), L"D:\\"}, Range, 0},
    {"TimeoutBeyond", {L"--timeout", std::to_wstring(JUDGE_TIMEOUT_MAX + 1), L"D:\\"},
     Range + ", not " + std::to_string(JUDGE_TIMEOUT_MAX + 1), 0},
    {"TimeoutSigned", {L"--timeout", L"+5", L"D:\\"}, "not +5", 0},
    {"TimeoutHuge", {L"--timeout", L"99999999999999999999", L"D:\\"}, Range, 0},
    {"ValueMissing", {L"D:\\", L"--junit"}, "--junit needs a value", 0},
    {"UninstallArgsMissing", {L"D:\\", L"--uninstall-args"}, "--uninstall-args needs a value", 0},
    {"UnknownOption", {L"--fast", L"D:\\"}, "unknown option --fast", 0},
    {"TwoMedia", {L"D:\\", L"E:\\"}, "one medium only", 0},
    {"NoMedium", {L"--quiet"}, "no medium to try", 0},
};

class OptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsTest, TakesTheJudgesLimits)
{
    const OptionsCase& c = GetParam();
    // The first argument is the program's own name, as in a real command line, so the rows list
    // only what follows it.
    std::vector<std::wstring> arguments = {L"try-judge.exe"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Options options;
    try {
        ParseOptions(arguments, options);
        // Reached only if nothing was thrown, so a row that expects a refusal fails here.
        EXPECT_TRUE(c.refusal.empty()) << "not refused";
        EXPECT_EQ(options.timeLimit, c.timeLimit);
        EXPECT_EQ(options.medium, L"D:\\");
    } catch (const CannotTry& refused) {
        EXPECT_NE(refused.cause.find(c.refusal), std::string::npos) << refused.cause;
        // An empty phrase is found in any text, so the check above would pass when a row that
        // should be accepted is refused. This one makes it fail.
        EXPECT_FALSE(c.refusal.empty()) << refused.cause;
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, OptionsTest, ::testing::ValuesIn(optionsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The status file given before a wrong option is still known, so that the
// judge's last act can write it.
TEST(OptionsTest, StatusFileBeforeAWrongOptionStays)
{
    Options options;
    EXPECT_THROW(ParseOptions({L"try-judge.exe", L"--status", L"W:\\s.txt", L"--bad"}, options), CannotTry);
    // The options are written to the caller's object as they are read, from left to right, so what
    // came before --bad outlives the exception. Filling a local copy and handing it over at the
    // end would lose the file's name.
    EXPECT_EQ(options.statusFile, L"W:\\s.txt");
}

}  // namespace
