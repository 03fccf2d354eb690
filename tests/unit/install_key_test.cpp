#include "install_key.h"
#include "world_fixture.h"

#include <string>

namespace {

using fake::Dword;
using fake::Raw;
using fake::RegistryValue;
using fake::Text;
using fake::world;

// --- The marker against the command tail -----------------------------------

struct MarkerCase {
    const char* name;
    std::string tail;
    bool hasMarker;
    RegistryValue marker;
    int expected;
};

void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

const std::string marker49 = "2" + std::string(48, 'm');
const std::string marker50 = "2" + std::string(49, 'm');

const MarkerCase markerCases[] = {
    {"Equal", "/2.5.1", true, Text("2.5.1"), StatusEnd},
    {"TrailingBlank", "/2.5.1 ", true, Text("2.5.1"), StatusGoOn},
    {"AnotherArgumentAfter", "/2.5.1 /q", true, Text("2.5.1"), StatusGoOn},
    {"LeadingBlank", " /2.5.1", true, Text("2.5.1"), StatusGoOn},
    {"LetterCase", "/2.5.1a", true, Text("2.5.1A"), StatusGoOn},
    {"TailLonger", "/2.5.10", true, Text("2.5.1"), StatusGoOn},
    {"TailShorter", "/2.5", true, Text("2.5.1"), StatusGoOn},
    {"BlanksInsideCount", "/2 5", true, Text("2 5"), StatusEnd},
    {"MarkerNotBeginningWithTwo", "/1.0", true, Text("1.0"), StatusGoOn},
    {"NoMarker", "/2.5.1", false, {}, StatusGoOn},
    {"EmptyMarker", "/2", true, Text(""), StatusGoOn},
    {"JustTheDigit", "/2", true, Text("2"), StatusEnd},
    {"LongestMarker", "/" + marker49, true, Text(marker49), StatusEnd},
    {"MarkerTooLongForBuffer", "/" + marker50, true, Text(marker50), StatusGoOn},
    {"FiftyBytesWithoutTerminator", "/" + marker50, true, Raw(REG_SZ, marker50), StatusGoOn},
    {"ShortTextWithoutTerminator", "/2.5", true, Raw(REG_SZ, "2.5"), StatusEnd},
    {"TextEndsAtFirstZero", "/2.5", true, Raw(REG_SZ, std::string("2.5\0junk", 8)), StatusEnd},
    {"TypeNotConsulted", "/2", true, Dword(0x32), StatusEnd},
};

class MarkerTable : public WorldTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(MarkerTable, DecidesWhetherTheInstallationIsCurrent)
{
    const MarkerCase& c = GetParam();
    UseInstallKey();
    SetInstallKey(world.localMachine, {});
    if (c.hasMarker)
        SetInstallKey(world.localMachine, {{"Version", c.marker}});
    EXPECT_EQ(IsAlreadyInstalled(c.tail.c_str()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, MarkerTable, ::testing::ValuesIn(markerCases),
                         [](const auto& info) { return std::string(info.param.name); });

class Marker : public WorldTest {};

TEST_F(Marker, TailsThatCannotMatchLeaveTheRegistryAlone)
{
    UseInstallKey();
    SetInstallKey(world.localMachine, {{"Version", Text("2.5")}});
    for (const char* tail : {"", "/", "2.5", "2", "x"}) {
        EXPECT_EQ(IsAlreadyInstalled(tail), StatusGoOn) << tail;
    }
    EXPECT_TRUE(world.calls.empty());
}

TEST_F(Marker, IsReadEvenWhenTheSlashIsNotFirst)
{
    UseInstallKey();
    SetInstallKey(world.localMachine, {{"Version", Text("2.5")}});
    EXPECT_EQ(IsAlreadyInstalled("x/2.5"), StatusGoOn);
    EXPECT_EQ(fake::CountCalls("RegQueryValueExA"), 1u);
}

TEST_F(Marker, QueriesItsValueWithTheBufferSize)
{
    UseInstallKey();
    SetInstallKey(world.localMachine, {{"Version", Text("2.5")}});
    IsAlreadyInstalled("/2.5");
    const std::vector<std::string> expected = {
        "RegOpenKeyExA(HKLM, Software\\Quorvin Test, 0, 3) -> #1000",
        "RegQueryValueExA(#1000, Version, 50)",
        "RegCloseKey(#1000)",
    };
    EXPECT_EQ(world.calls, expected);
}

TEST_F(Marker, EmptyValueNameIsTheDefaultValue)
{
    UseInstallKey("");
    SetInstallKey(world.localMachine, {{"", Text("2.5")}, {"Version", Text("2.4")}});
    EXPECT_EQ(IsAlreadyInstalled("/2.5"), StatusEnd);
}

TEST_F(Marker, EmptyKeyPathIsTheHiveRoot)
{
    world.localMachine[""].values[""] = Text("2.5");
    EXPECT_EQ(IsAlreadyInstalled("/2.5"), StatusEnd);
    EXPECT_EQ(fake::FindCall("RegOpenKeyExA(HKLM, , 0, 3)"), 0);
}

// --- The Restart flag ------------------------------------------------------

struct RestartCase {
    const char* name;
    bool present;
    RegistryValue value;
    DWORD expected;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

const RestartCase restartCases[] = {
    {"DwordOne", true, Dword(1), 1},
    {"DwordTwo", true, Dword(2), 2},
    {"LittleEndian", true, Dword(0x01020304), 0x01020304},
    {"TextOne", true, Text("1"), 0x31},
    {"OneByteBinary", true, Raw(REG_BINARY, "\x01"), 1},
    {"ZeroLength", true, Raw(REG_BINARY, ""), 0},
    {"FiveBytes", true, Raw(REG_BINARY, std::string("\x01\0\0\0\0", 5)), 0},
    {"Qword", true, Raw(REG_QWORD, std::string("\x01\0\0\0\0\0\0\0", 8)), 0},
    {"Missing", false, {}, 0},
};

class RestartTable : public WorldTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartTable, ReadsTheFlag)
{
    const RestartCase& c = GetParam();
    UseInstallKey();
    SetInstallKey(world.localMachine, {});
    if (c.present)
        SetInstallKey(world.localMachine, {{"Restart", c.value}});
    EXPECT_EQ(ReadRestartFlag(), c.expected);
    EXPECT_EQ(fake::FindCall("RegQueryValueExA(#1000, Restart, 4)"), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, RestartTable, ::testing::ValuesIn(restartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Which hive holds the installation key ---------------------------------

class InstallKey : public WorldTest {};

TEST_F(InstallKey, FoundOnlyUnderTheCurrentUser)
{
    UseInstallKey();
    SetInstallKey(world.currentUser, {{"Version", Text("2.5")}, {"Restart", Dword(1)}});
    EXPECT_EQ(IsAlreadyInstalled("/2.5"), StatusEnd);
    EXPECT_EQ(ReadRestartFlag(), 1u);
    EXPECT_LT(fake::FindCall("RegOpenKeyExA(HKLM"), fake::FindCall("RegOpenKeyExA(HKCU"));
}

TEST_F(InstallKey, LocalMachineHidesTheCurrentUserOnceItOpens)
{
    UseInstallKey();
    SetInstallKey(world.localMachine, {});
    SetInstallKey(world.currentUser, {{"Version", Text("2.5")}, {"Restart", Dword(1)}});
    EXPECT_EQ(IsAlreadyInstalled("/2.5"), StatusGoOn);
    EXPECT_EQ(ReadRestartFlag(), 0u);
    EXPECT_EQ(fake::CountCalls("RegOpenKeyExA(HKCU"), 0u);
}

TEST_F(InstallKey, ReadOnlyLocalMachineKeyFallsBackToTheCurrentUser)
{
    UseInstallKey();
    SetInstallKey(world.localMachine, {{"Version", Text("2.4")}, {"Restart", Dword(0)}}, true);
    SetInstallKey(world.currentUser, {{"Version", Text("2.5")}, {"Restart", Dword(1)}});
    EXPECT_EQ(IsAlreadyInstalled("/2.5"), StatusEnd);
    EXPECT_EQ(ReadRestartFlag(), 1u);
}

TEST_F(InstallKey, NeitherHiveHasIt)
{
    UseInstallKey();
    EXPECT_EQ(IsAlreadyInstalled("/2.5"), StatusGoOn);
    EXPECT_EQ(ReadRestartFlag(), 0u);
    const std::vector<std::string> expected = {
        "RegOpenKeyExA(HKLM, Software\\Quorvin Test, 0, 3) -> 2",
        "RegOpenKeyExA(HKCU, Software\\Quorvin Test, 0, 3) -> 2",
        "RegOpenKeyExA(HKLM, Software\\Quorvin Test, 0, 3) -> 2",
        "RegOpenKeyExA(HKCU, Software\\Quorvin Test, 0, 3) -> 2",
    };
    EXPECT_EQ(world.calls, expected);
}

}  // namespace
