// How try-judge.exe reads a medium as Windows does: the installer's
// requested execution level and whether Windows elevates it, start.cmd's
// launcher line, the UTF-8 byte-order mark that hides a section; and the
// bytes of what it writes, the screenshot's checksums and the JUnit text.
#include "junit.h"
#include "medium.h"
#include "png.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LevelCase {
    const char* name;
    std::string manifest;
    ExecutionLevel level;
    bool elevatedAs32Bit;  // what Windows does with a 32-bit setup.exe of that manifest
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

const std::string Head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                         "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">";

const LevelCase levelCases[] = {
    // As NSIS writes RequestExecutionLevel admin and user.
    {"NsisAdmin",
     Head + "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
            "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"
            "</requestedPrivileges></security></trustInfo></assembly>",
     ExecutionLevel::RequireAdministrator, true},
    {"NsisUser", Head + "<trustInfo><security><requestedPrivileges><requestedExecutionLevel level=\"asInvoker\" "
                        "uiAccess=\"false\"/></requestedPrivileges></security></trustInfo></assembly>",
     ExecutionLevel::AsInvoker, false},
    // A prefixed schema, single quotes and blanks around "=", after a
    // commented-out element that must not count.
    {"PrefixedAfterComment",
     Head + "<!-- <requestedExecutionLevel level=\"asInvoker\"/> --><ms_asmv2:trustInfo><ms_asmv2:security>"
            "<ms_asmv2:requestedExecutionLevel uiAccess='false' level = 'highestAvailable'/>",
     ExecutionLevel::HighestAvailable, true},
    // No level: installer detection decides.
    {"NoTrustInfo", Head + "<description>x</description></assembly>", ExecutionLevel::None, true},
    {"LetterCase", Head + "<requestedExecutionLevel level=\"RequireAdministrator\"/>", ExecutionLevel::Unknown, true},
    {"NoLevelAttribute", Head + "<requestedExecutionLevel uiAccess=\"false\" sublevel=\"x\"/>", ExecutionLevel::Unknown,
     true},
};

class ExecutionLevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ExecutionLevelTest, IsReadAndDecidesElevation)
{
    const LevelCase& c = GetParam();
    std::string unknown;
    const ExecutionLevel level = RequestedExecutionLevel(c.manifest.data(), c.manifest.size(), unknown);
    EXPECT_EQ(level, c.level);
    if (level != ExecutionLevel::Unknown)
        EXPECT_EQ(WindowsElevation(true, level, true).elevated, c.elevatedAs32Bit);
}

INSTANTIATE_TEST_SUITE_P(Manifests, ExecutionLevelTest, ::testing::ValuesIn(levelCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ElevationTest, InstallerDetectionOnlyFor32BitPrograms)
{
    EXPECT_TRUE(WindowsElevation(false, ExecutionLevel::None, true).elevated);
    EXPECT_FALSE(WindowsElevation(false, ExecutionLevel::None, false).elevated);
    EXPECT_TRUE(WindowsElevation(true, ExecutionLevel::RequireAdministrator, false).elevated);
}

struct StartCase {
    const char* name;
    std::wstring script;
    bool found;
    std::wstring tail;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

const StartCase startCases[] = {
    {"Example", L"@echo off\r\nrem start \"\" quorvin.exe /1.0\r\ncd /d \"%~dp0\"\r\nstart \"\" quorvin.exe /2.1.0\r\n",
     true, L"/2.1.0"},
    {"SwitchesAndQuotedName", L":: x\nSTART \"title\" /D \"%~dp0\" /MIN \"QUORVIN.EXE\"   /2.1.0  \n", true, L"/2.1.0"},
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
    EXPECT_FALSE(IsLauncherName(SplitCommandLine(L"quorvin.exe.bat /2.1.0").program));
    EXPECT_TRUE(IsLauncherName(L"Quorvin.EXE"));
}

TEST(Utf8MarkTest, HidesOnlyTheSectionOnTheFirstLine)
{
    const std::string first = "\xEF\xBB\xBF[ AutoRun ] \r\nopen=quorvin.exe /2.1.0\r\n";
    const std::string second = "\xEF\xBB\xBF\r\n[autorun]\r\nopen=quorvin.exe /2.1.0\r\n";
    EXPECT_TRUE(Utf8MarkHidesSection(first.data(), first.size(), "autorun"));
    EXPECT_FALSE(Utf8MarkHidesSection(second.data(), second.size(), "autorun"));
    EXPECT_FALSE(Utf8MarkHidesSection(first.data() + 3, first.size() - 3, "autorun"));
}

TEST(PngTest, ChecksumsAndLayout)
{
    const uint8_t text[] = {'I', 'E', 'N', 'D'};
    EXPECT_EQ(Crc32(text, sizeof text), 0xAE426082u);  // the CRC every PNG ends with
    const uint8_t wiki[] = {'W', 'i', 'k', 'i', 'p', 'e', 'd', 'i', 'a'};
    EXPECT_EQ(Adler32(wiki, sizeof wiki), 0x11E60398u);
    // Rows of more than one stored block's 65,535 bytes.
    const std::vector<uint8_t> rgb(300 * 100 * 3, 0x7F);
    const std::vector<uint8_t> png = EncodePng(300, 100, rgb.data());
    ASSERT_GT(png.size(), rgb.size());
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(std::string(png.end() - 8, png.end() - 4), "IEND");
}

TEST(JunitTest, TextIsAlwaysWellFormed)
{
    // Markup, a control byte, a lone continuation byte, an encoded surrogate
    // and an overlong slash; "é" and a four-byte character stay.
    EXPECT_EQ(XmlText("<a & \"b\">\x01\x80\xED\xA0\x80\xC0\xAF\xC3\xA9\xF0\x9F\x98\x80\t"),
              "&lt;a &amp; &quot;b&quot;&gt;\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
              "\xC3\xA9\xF0\x9F\x98\x80\t");
    const std::string report = JunitReport("s", {{JunitCase::Failed, "first start", "what", "cause", ""},
                                                 {JunitCase::Skipped, "second start", "not tried", "", ""}});
    EXPECT_NE(report.find("tests=\"2\" failures=\"1\" errors=\"0\" skipped=\"1\""), std::string::npos);
}

}  // namespace
