/*
 * Tests the two registry checks behind the launcher's start: whether the marker equals the command
 * tail, and what the Restart flag holds. Each test lays keys and values in the fake world, runs
 * the checks, then compares both their answers and the log of registry calls. The short forms,
 * IsAlreadyInstalled and ReadRestartFlag, are run beside CheckMarker and CheckRestartFlag, which
 * fill a record of what was seen, so that the two forms cannot drift apart. Tables hold the cases,
 * and the order of calls within a test matters wherever the log is counted.
 */
#include "install_key.h"
#include "status.h"
#include "world_test.h"

#include <map>
#include <string>
#include <vector>

namespace {

using fake::Dword;
using fake::Raw;
using fake::RegistryValue;
using fake::Text;
using fake::world;

// --- The marker against the command tail -----------------------------------

// The test settings, and the local machine's test key holding the marker, or
// no marker at all.
class MarkerTest : public WorldTest {
protected:
    // The key is made even when there is no marker, so the NoMarker case meets a missing value in
    // a key that opens, not a missing key.
    static void UseLocalMachineMarker(bool present, const RegistryValue& marker)
    {
        UseInstallKey();
        SetInstallKey(world.localMachine, {});
        if (present)
            SetInstallKey(world.localMachine, {{TestValueName, marker}});
    }
};

// Stands for "not compared": a row that leaves out its difference gets this value, and the test
// then skips that check.
constexpr DWORD Any = 0xFFFFFFFF;

struct MarkerCase {
    const char* name;
    std::string tail;
    bool hasMarker;
    RegistryValue marker;
    MarkerVerdict verdict;
    // Counted from the byte after the slash, so it is also an index into the marker: "/2.5"
    // against "2.5.1" gives 3, where the tail has ended and the marker goes on with a dot.
    DWORD difference = Any;  // where tail and marker first differ, for Differs
};

// GoogleTest finds this overload by the argument's type and prints the case's name in a failure
// instead of the bytes of the struct.
void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

// With the terminator that Text adds, these 49 characters take 50 bytes, the most that still
// counts as a marker.
const std::string marker49 = "2" + std::string(48, 'm');
// One character more: 51 bytes with a terminator, which do not fit, or exactly 50 without one,
// which fit but leave no zero to end the text. Both must count as no marker.
const std::string marker50 = "2" + std::string(49, 'm');

// The comparison is by bytes, with no trimming or case folding: "/2.5.1 " differs at 5, where the
// marker has already ended. The value's type plays no part, so the DWORD 0x32, stored as the bytes
// 32 00 00 00, reads as the text "2". The text with a zero inside needs its explicit length of 8,
// or std::string would stop at that zero and the bytes after it would never be stored.
const MarkerCase markerCases[] = {
    {"Equal", "/2.5.1", true, Text("2.5.1"), MarkerVerdict::Current},
    {"TrailingBlank", "/2.5.1 ", true, Text("2.5.1"), MarkerVerdict::Differs, 5},
    {"AnotherArgumentAfter", "/2.5.1 /q", true, Text("2.5.1"), MarkerVerdict::Differs, 5},
    {"LeadingBlank", " /2.5.1", true, Text("2.5.1"), MarkerVerdict::TailNotSlash},
    {"LetterCase", "/2.5.1a", true, Text("2.5.1A"), MarkerVerdict::Differs, 5},
    {"TailLonger", "/2.5.10", true, Text("2.5.1"), MarkerVerdict::Differs, 5},
    {"TailShorter", "/2.5", true, Text("2.5.1"), MarkerVerdict::Differs, 3},
    {"BlanksInsideCount", "/2 5", true, Text("2 5"), MarkerVerdict::Current},
    {"MarkerNotBeginningWithTwo", "/1.0", true, Text("1.0"), MarkerVerdict::TailMarkerNotLead},
    {"NoMarker", "/2.5.1", false, {}, MarkerVerdict::NoMarker},
    {"EmptyMarker", "/2", true, Text(""), MarkerVerdict::NoMarker},
    {"JustTheDigit", "/2", true, Text("2"), MarkerVerdict::Current},
    {"LongestMarker", "/" + marker49, true, Text(marker49), MarkerVerdict::Current},
    {"MarkerTooLongForBuffer", "/" + marker50, true, Text(marker50), MarkerVerdict::NoMarker},
    {"FiftyBytesWithoutTerminator", "/" + marker50, true, Raw(REG_SZ, marker50), MarkerVerdict::NoMarker},
    {"ShortTextWithoutTerminator", "/2.5", true, Raw(REG_SZ, "2.5"), MarkerVerdict::Current},
    {"TextEndsAtFirstZero", "/2.5", true, Raw(REG_SZ, std::string("2.5\0junk", 8)), MarkerVerdict::Current},
    {"TypeNotConsulted", "/2", true, Dword(0x32), MarkerVerdict::Current},
};

class MarkerTable : public MarkerTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(MarkerTable, DecidesWhetherTheInstallationIsCurrent)
{
    const MarkerCase& c = GetParam();
    UseLocalMachineMarker(c.hasMarker, c.marker);

    MarkerCheck check;
    CheckMarker(c.tail.c_str(), check);
    EXPECT_EQ(check.verdict, c.verdict);
    if (c.difference != Any)
        EXPECT_EQ(check.difference, c.difference);
    // Has to come before IsAlreadyInstalled, which makes registry calls of its own: after it, a
    // log that is not empty would no longer show what CheckMarker did.
    EXPECT_EQ(MarkerWasRead(check.verdict), !world.calls.empty()) << "whether the registry was read";
    EXPECT_EQ(IsAlreadyInstalled(c.tail.c_str()), c.verdict == MarkerVerdict::Current ? StatusEnd : StatusGoOn);
}

// The case names become part of the test names, so each must be unique within its table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, MarkerTable, ::testing::ValuesIn(markerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the record says the query saw: the launcher ignores it, quorvin-check
// prints it.
struct ReadCase {
    const char* name;
    bool hasMarker;
    RegistryValue value;
    LONG result;
    // As the query reported them. When the value is too long, size is what it would need: 60
    // characters and a terminator give 61.
    DWORD type, size;
    bool terminated;
    // The text left in the record, which is empty when the value was missing, too long or without
    // a terminator in a full buffer.
    std::string marker;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// The 50 bytes of NoTerminator fill the buffer, so the query succeeds and yet there is no usable
// text. That is why result and terminated are recorded separately.
const ReadCase readCases[] = {
    {"Text", true, Text("2.5"), ERROR_SUCCESS, REG_SZ, 4, true, "2.5"},
    {"Missing", false, {}, ERROR_FILE_NOT_FOUND, 0, MarkerCapacity, true, ""},
    {"TooLong", true, Text(std::string(60, '2')), ERROR_MORE_DATA, REG_SZ, 61, false, ""},
    {"NoTerminator", true, Raw(REG_BINARY, std::string(50, '2')), ERROR_SUCCESS, REG_BINARY, 50, false, ""},
    {"Dword", true, Dword(0x32), ERROR_SUCCESS, REG_DWORD, 4, true, "2"},
};

class MarkerRecord : public MarkerTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(MarkerRecord, HoldsWhatTheQuerySaw)
{
    const ReadCase& c = GetParam();
    UseLocalMachineMarker(c.hasMarker, c.value);

    MarkerCheck check;
    CheckMarker("/2.5", check);
    EXPECT_EQ(check.read.query.result, c.result);
    // A missing value has no type or size to report, so the ones in such a row are not compared.
    if (c.hasMarker) {
        EXPECT_EQ(check.read.query.type, c.type);
        EXPECT_EQ(check.read.query.size, c.size);
    }
    // After ERROR_MORE_DATA the buffer is undefined, and so is its terminator.
    if (c.result == ERROR_SUCCESS)
        EXPECT_EQ(check.read.terminated, c.terminated);
    // Reads up to the first zero, so the record's marker must be ended properly even in the rows
    // where the query failed.
    EXPECT_EQ(std::string(check.marker), c.marker);
}

INSTANTIATE_TEST_SUITE_P(Table, MarkerRecord, ::testing::ValuesIn(readCases),
                         [](const auto& info) { return std::string(info.param.name); });

class Marker : public WorldTest {};

TEST_F(Marker, TailsThatCannotMatchLeaveTheRegistryAlone)
{
    UseInstallKey();
    // The marker matches "2.5" but for the slash, so that tail is turned down for its form alone
    // and not for want of a marker.
    SetInstallKey(world.localMachine, {{TestValueName, Text("2.5")}});
    const struct {
        const char* tail;
        MarkerVerdict verdict;
    } tails[] = {{"", MarkerVerdict::TailEmpty},        {"/", MarkerVerdict::TailSingleByte},
                 {"2", MarkerVerdict::TailSingleByte},  {"x", MarkerVerdict::TailSingleByte},
                 {"2.5", MarkerVerdict::TailWithoutSlash}};
    for (const auto& [tail, verdict] : tails) {
        MarkerCheck check;
        const size_t callsBefore = world.calls.size();
        CheckMarker(tail, check);
        EXPECT_EQ(check.verdict, verdict) << tail;
        EXPECT_EQ(MarkerWasRead(check.verdict), world.calls.size() != callsBefore) << tail;
        // NotCalled must survive in the record: it tells a check that never reached the registry
        // from one whose open or query failed.
        EXPECT_EQ(check.search.localMachine.queryAndSet, NotCalled) << tail;
        EXPECT_EQ(check.read.query.result, NotCalled) << tail;
        EXPECT_EQ(IsAlreadyInstalled(tail), StatusGoOn) << tail;
    }
    // Covers the IsAlreadyInstalled calls as well, which the count taken before each CheckMarker
    // does not.
    EXPECT_TRUE(world.calls.empty());
}

// A slash anywhere in the tail is enough for the marker to be read; whether it comes first is
// judged only afterwards. Compare "2.5", which has no slash and causes no call.
TEST_F(Marker, IsReadEvenWhenTheSlashIsNotFirst)
{
    UseInstallKey();
    SetInstallKey(world.localMachine, {{TestValueName, Text("2.5")}});
    MarkerCheck check;
    CheckMarker("x/2.5", check);
    EXPECT_EQ(check.verdict, MarkerVerdict::TailNotSlash);
    EXPECT_STREQ(check.marker, "2.5");
    EXPECT_EQ(fake::CountCalls("RegQueryValueExA"), 1u);
}

TEST_F(Marker, EmptyValueNameIsTheDefaultValue)
{
    UseInstallKey("");
    // The named value holds another version, so the test passes only if the default value is the
    // one read.
    SetInstallKey(world.localMachine, {{"", Text("2.5")}, {TestValueName, Text("2.4")}});
    EXPECT_EQ(IsAlreadyInstalled("/2.5"), StatusEnd);
}

TEST_F(Marker, EmptyKeyPathIsTheHiveRoot)
{
    // UseInstallKey is not called here, so key path and value name are both empty; indexing the
    // hive creates its root key with full access.
    world.localMachine[""].values[""] = Text("2.5");
    EXPECT_EQ(IsAlreadyInstalled("/2.5"), StatusEnd);
    // Mask 3 is KEY_QUERY_VALUE with KEY_SET_VALUE, and index 0 means that this open is the first
    // call in the log.
    EXPECT_EQ(fake::FindCall("RegOpenKeyExA(HKLM, , 0, 3)"), 0);
}

// --- The Restart flag ------------------------------------------------------

struct RestartCase {
    const char* name;
    bool present;
    RegistryValue value;
    LONG result;  // what the query answered
    DWORD expected;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

// The flag is the value's first four bytes, whatever its type: the text "1" is stored as 31 00 and
// gives 0x31. A value shorter than four bytes leaves the rest zero, so one byte 01 gives 1. A
// longer one is refused with ERROR_MORE_DATA and counts as 0, even though its first byte is 1.
const RestartCase restartCases[] = {
    {"DwordOne", true, Dword(1), ERROR_SUCCESS, 1},
    {"DwordTwo", true, Dword(2), ERROR_SUCCESS, 2},
    {"LittleEndian", true, Dword(0x01020304), ERROR_SUCCESS, 0x01020304},
    {"TextOne", true, Text("1"), ERROR_SUCCESS, 0x31},
    {"OneByteBinary", true, Raw(REG_BINARY, "\x01"), ERROR_SUCCESS, 1},
    {"ZeroLength", true, Raw(REG_BINARY, ""), ERROR_SUCCESS, 0},
    {"FiveBytes", true, Raw(REG_BINARY, std::string("\x01\0\0\0\0", 5)), ERROR_MORE_DATA, 0},
    {"Qword", true, Raw(REG_QWORD, std::string("\x01\0\0\0\0\0\0\0", 8)), ERROR_MORE_DATA, 0},
    {"Missing", false, {}, ERROR_FILE_NOT_FOUND, 0},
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
    // Counted before CheckRestartFlag runs, since that queries the value a second time.
    EXPECT_EQ(fake::CountCallsWith(", Restart, 4)"), 1u) << "Restart is queried with room for four bytes";

    RestartCheck check;
    CheckRestartFlag(check);
    EXPECT_EQ(check.flag, c.expected);
    EXPECT_EQ(check.query.result, c.result);
}

INSTANTIATE_TEST_SUITE_P(Table, RestartTable, ::testing::ValuesIn(restartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Which hive holds the installation key ---------------------------------

// What a key's access list lets the user do; Windows gives a key that an
// elevated per-machine installer creates the ReadOnly list for Users.
enum class KeyState { Absent, Writable, ReadOnly, Unreadable };

struct HiveCase {
    const char* name;
    KeyState localMachine;
    std::map<std::string, RegistryValue> localMachineValues;
    KeyState currentUser;
    std::map<std::string, RegistryValue> currentUserValues;
    int installed;                    // IsAlreadyInstalled("/2.5")
    DWORD restart;                    // ReadRestartFlag()
    // In the order local machine, current user, and for each the open for query and set, then the
    // one for query alone.
    KeySearch search;                 // what each open answered
    KeyHive used;                     // whose key the checks read
    std::vector<std::string> opens;   // the hive and access mask of each open, in order
};

void PrintTo(const HiveCase& c, std::ostream* os) { *os << c.name; }

const std::map<std::string, RegistryValue> current = {{TestValueName, Text("2.5")}, {"Restart", Dword(1)}};
// Differs from current in both values, so the marker check and the restart check each show whose
// key was read.
const std::map<std::string, RegistryValue> older = {{TestValueName, Text("2.4")}, {"Restart", Dword(0)}};
constexpr LONG Denied = ERROR_ACCESS_DENIED;
constexpr LONG Missing = ERROR_FILE_NOT_FOUND;

// Only a refusal leads to a second open with mask 1; a missing key sends the search straight on to
// the next hive. The first key that opens is final, whatever it holds: a read-only local machine
// key with marker 2.4 gives StatusGoOn and 0, although the current user's key holds 2.5 and 1.
const HiveCase hiveCases[] = {
    {"OnlyUnderTheCurrentUser", KeyState::Absent, {}, KeyState::Writable, current, StatusEnd, 1,
     {{Missing, NotCalled}, {ERROR_SUCCESS, NotCalled}}, KeyHive::CurrentUser, {"HKLM 3", "HKCU 3"}},
    {"LocalMachineHidesTheCurrentUserOnceItOpens", KeyState::Writable, {}, KeyState::Writable, current,
     StatusGoOn, 0, {{ERROR_SUCCESS, NotCalled}, {NotCalled, NotCalled}}, KeyHive::LocalMachine, {"HKLM 3"}},
    {"ReadOnlyLocalMachineKeyIsTheInstallationKey", KeyState::ReadOnly, current, KeyState::Absent, {},
     StatusEnd, 1, {{Denied, ERROR_SUCCESS}, {NotCalled, NotCalled}}, KeyHive::LocalMachine, {"HKLM 3", "HKLM 1"}},
    {"ReadOnlyLocalMachineKeyHidesTheCurrentUser", KeyState::ReadOnly, older, KeyState::Writable, current,
     StatusGoOn, 0, {{Denied, ERROR_SUCCESS}, {NotCalled, NotCalled}}, KeyHive::LocalMachine, {"HKLM 3", "HKLM 1"}},
    {"UnreadableLocalMachineKeyFallsBackToTheCurrentUser", KeyState::Unreadable, older, KeyState::Writable,
     current, StatusEnd, 1, {{Denied, Denied}, {ERROR_SUCCESS, NotCalled}}, KeyHive::CurrentUser,
     {"HKLM 3", "HKLM 1", "HKCU 3"}},
    {"ReadOnlyCurrentUserKeyIsTheInstallationKey", KeyState::Absent, {}, KeyState::ReadOnly, current,
     StatusEnd, 1, {{Missing, NotCalled}, {Denied, ERROR_SUCCESS}}, KeyHive::CurrentUser,
     {"HKLM 3", "HKCU 3", "HKCU 1"}},
    {"UnreadableInBothHives", KeyState::Unreadable, current, KeyState::Unreadable, current, StatusGoOn, 0,
     {{Denied, Denied}, {Denied, Denied}}, KeyHive::None, {"HKLM 3", "HKLM 1", "HKCU 3", "HKCU 1"}},
    {"NeitherHiveHasIt", KeyState::Absent, {}, KeyState::Absent, {}, StatusGoOn, 0,
     {{Missing, NotCalled}, {Missing, NotCalled}}, KeyHive::None, {"HKLM 3", "HKCU 3"}},
};

class HiveTable : public WorldTest, public ::testing::WithParamInterface<HiveCase> {
protected:
    static void SetKey(fake::Hive& hive, KeyState state, const std::map<std::string, RegistryValue>& values)
    {
        static const std::map<KeyState, REGSAM> granted = {
            {KeyState::Writable, fake::FullAccess}, {KeyState::ReadOnly, fake::ReadOnly},
            {KeyState::Unreadable, fake::NoAccess}};
        // Absent has no entry in the map, so at() would throw for it; leaving the key out of the
        // hive is what makes the open answer ERROR_FILE_NOT_FOUND.
        if (state != KeyState::Absent)
            SetInstallKey(hive, values, granted.at(state));
    }

    // Each RegOpenKeyExA call of the log as "HIVE MASK", after checking that
    // it asked for the test key with options 0.
    static std::vector<std::string> Opens()
    {
        const std::string key = ", " + std::string(TestKey) + ", 0, ";
        std::vector<std::string> opens;
        for (const std::string& call : world.calls) {
            // With position 0, rfind looks at the start of the call alone, so this skips every
            // call that is not an open.
            if (call.rfind("RegOpenKeyExA(", 0) != 0)
                continue;
            const size_t hiveEnd = call.find(key);
            EXPECT_NE(hiveEnd, std::string::npos) << call;
            // EXPECT_NE records the failure but does not stop, so npos must be kept out of the
            // arithmetic below.
            if (hiveEnd == std::string::npos)
                continue;
            const size_t mask = hiveEnd + key.size();
            // 14 is the length of "RegOpenKeyExA(". The hive lies between it and the key, the mask
            // between the key's part and the closing bracket, which gives "HKLM 3".
            opens.push_back(call.substr(14, hiveEnd - 14) + " " + call.substr(mask, call.find(')', mask) - mask));
        }
        return opens;
    }
};

TEST_P(HiveTable, BothChecksReadTheSameKey)
{
    const HiveCase& c = GetParam();
    UseInstallKey();
    SetKey(world.localMachine, c.localMachine, c.localMachineValues);
    SetKey(world.currentUser, c.currentUser, c.currentUserValues);

    EXPECT_EQ(IsAlreadyInstalled("/2.5"), c.installed);
    EXPECT_EQ(ReadRestartFlag(), c.restart);
    MarkerCheck marker;
    CheckMarker("/2.5", marker);
    RestartCheck restart;
    CheckRestartFlag(restart);
    for (const KeySearch& search : {marker.search, restart.search}) {
        EXPECT_EQ(search.localMachine.queryAndSet, c.search.localMachine.queryAndSet);
        EXPECT_EQ(search.localMachine.queryOnly, c.search.localMachine.queryOnly);
        EXPECT_EQ(search.currentUser.queryAndSet, c.search.currentUser.queryAndSet);
        EXPECT_EQ(search.currentUser.queryOnly, c.search.currentUser.queryOnly);
        EXPECT_EQ(HiveUsed(search), c.used);
    }
    // Each of the four checks opens the same way: query and set first, query
    // alone only where that was refused, the local machine first.
    std::vector<std::string> expected;
    // The 4 is the number of checks run above, so a check added to this test must be counted here
    // too. A row with three opens expects twelve in the log.
    for (int check = 0; check < 4; ++check)
        expected.insert(expected.end(), c.opens.begin(), c.opens.end());
    EXPECT_EQ(Opens(), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, HiveTable, ::testing::ValuesIn(hiveCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
