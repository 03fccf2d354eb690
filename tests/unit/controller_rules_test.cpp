// What comes out of a start's sandbox is read as what it claims to be, and
// no more: the controller's account overrules the record that the start's
// machine wrote (the time-out, the processes left in its sandbox, the
// runner's status); a picture is a PNG of the screen's size; the registry is
// data, with no key deeper than a registry can be and no link followed.
#include "hives.h"
#include "inspect.h"
#include "png.h"
#include "start_runner.h"
#include "world_test.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A record that says everything went well, as an installer could plant it.
StartObservation PlantedObservation()
{
    StartObservation seen{};
    seen.started = true;
    seen.timedOut = false;
    seen.timeLimit = 10;
    seen.processes = {{"quorvin.exe", "", true, 0, 150}, {"setup.exe", "/h", true, 0, 100}};
    return seen;
}

TEST(ControllerRulesTest, TheControllersEyesWin)
{
    ControllerAccount ended;
    ended.runnerStatus = 0;
    ControllerAccount timedOut = ended;
    timedOut.timedOut = true;
    ControllerAccount stopped;
    stopped.timedOut = stopped.stopped = true;
    ControllerAccount left = ended;
    left.left = 20;
    left.leftNames = PercentEncoded("sleep") + " " + PercentEncoded("explorer.exe");
    const struct {
        const char* name;
        ControllerAccount account;
        bool recordTimedOut;
        bool timedOut;
        std::vector<std::string> added;  // the processes that did not end, beyond the record's
    } cases[] = {
        {"as the record says", ended, false, false, {}},
        {"a time-out that the record hides", timedOut, false, true, {}},
        {"stopped at the deadline", stopped, false, true, {}},
        // A record that says that the start timed out harms only its writer.
        {"a time-out that the controller did not see", ended, true, true, {}},
        {"Linux processes left, one named as Wine's",
         left,
         false,
         false,
         {"sleep (a Linux process)", "explorer.exe (a Linux process)", "18 more Linux processes"}},
    };
    for (const auto& c : cases) {
        StartObservation seen = PlantedObservation();
        seen.timedOut = c.recordTimedOut;
        BelieveController(c.account, seen);
        EXPECT_EQ(seen.timedOut, c.timedOut) << c.name;
        ASSERT_EQ(seen.processes.size(), 2 + c.added.size()) << c.name;
        for (size_t i = 0; i < c.added.size(); ++i) {
            EXPECT_EQ(seen.processes[2 + i].image, c.added[i]) << c.name;
            EXPECT_FALSE(seen.processes[2 + i].ended) << c.name;
        }
    }
}

TEST(ControllerRulesTest, ARunnerThatFailedIsNamed)
{
    const struct {
        int status;
        bool stopped;
        const char* failure;
    } cases[] = {
        {0, false, ""},
        {2, false, "try-judge.exe --start ended with status 2"},
        {255, false, "try-judge.exe --start ended with status 255"},
        {-1, false, "try-judge.exe --start was ended by a signal"},
        // Stopped, the start timed out: that is its verdict.
        {-1, true, ""},
    };
    for (const auto& c : cases) {
        ControllerAccount account;
        account.runnerStatus = c.status;
        account.stopped = account.timedOut = c.stopped;
        EXPECT_EQ(RunnerFailure(account), c.failure) << c.status;
    }
}

std::vector<uint8_t> BigEndian(uint32_t n)
{
    return {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
            static_cast<uint8_t>(n)};
}

// The PNG of a picture of width x height declared, its chunks as given.
std::vector<uint8_t> Chunk(const char* type, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> chunk = BigEndian(static_cast<uint32_t>(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    const std::vector<uint8_t> crc = BigEndian(Crc32(chunk.data() + 4, chunk.size() - 4));
    chunk.insert(chunk.end(), crc.begin(), crc.end());
    return chunk;
}

std::vector<uint8_t> Header(uint32_t width, uint32_t height, uint8_t depth = 8, uint8_t colour = 2)
{
    std::vector<uint8_t> header = BigEndian(width);
    const std::vector<uint8_t> h = BigEndian(height);
    header.insert(header.end(), h.begin(), h.end());
    header.insert(header.end(), {depth, colour, 0, 0, 0});
    return Chunk("IHDR", header);
}

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> joined = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const auto& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

TEST(ControllerRulesTest, APictureIsAPngOfTheScreensSize)
{
    const std::vector<uint8_t> rgb(8 * 4 * 3, 0x40);
    const std::vector<uint8_t> made = EncodePng(8, 4, rgb.data());
    const std::vector<uint8_t> data = Chunk("IDAT", {0x78, 0x01});
    const std::vector<uint8_t> end = Chunk("IEND", {});
    std::vector<uint8_t> badCrc = made;
    badCrc[made.size() - 20] ^= 1;
    std::vector<uint8_t> trailing = made;
    trailing.push_back(0);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string why;  // empty: it is one
    } cases[] = {
        {"the judge's own", made, ""},
        {"a picture of its own, huge", Joined({Header(36000, 36000), data, end}),
         "a PNG file of 36000 x 36000 pixels, not the screen's 8 x 4"},
        {"one pixel short", Joined({Header(8, 3), data, end}), "a PNG file of 8 x 3 pixels, not the screen's 8 x 4"},
        {"no PNG", std::vector<uint8_t>{'n', 'o', 't'}, "not a PNG file"},
        {"a wrong CRC", badCrc, "a PNG file whose chunk 2 has a wrong CRC-32"},
        {"cut short", std::vector<uint8_t>(made.begin(), made.end() - 12),
         "a PNG file cut short, without its IEND chunk"},
        {"more after IEND", trailing, "a PNG file with more after its IEND chunk"},
        {"a chunk past the end", Joined({Header(8, 4), BigEndian(1000)}),
         "a PNG file cut short, without its IEND chunk"},
        {"a length past the end", Joined({Header(8, 4), BigEndian(1000), {'I', 'D', 'A', 'T', 0, 0, 0, 0, 0, 0, 0, 0}}),
         "a PNG file whose chunk 2 runs past its end"},
        {"data before its header", Joined({data, Header(8, 4), end}),
         "a PNG file that does not begin with its IHDR chunk, once"},
        {"two headers", Joined({Header(8, 4), Header(8, 4), data, end}),
         "a PNG file that does not begin with its IHDR chunk, once"},
        {"a depth that no colour type has", Joined({Header(8, 4, 3), data, end}),
         "a PNG file with an IHDR chunk that is not one"},
        {"no image data", Joined({Header(8, 4), end}), "a PNG file without image data"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(IsPngOfSize(c.bytes.data(), c.bytes.size(), 8, 4, why), c.why.empty()) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

TEST(ControllerRulesTest, AKeyDeeperThanARegistryCanBeIsRefused)
{
    const auto key = [](size_t levels, const char* name = "d") {
        std::string line = "[Software";
        for (size_t i = 1; i < levels; ++i)
            line += std::string("\\\\") + name;
        return line + "] 1798739846\n";
    };
    const std::string head = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n";
    const std::string deepest = std::to_string(JUDGE_KEY_DEPTH_MAX);
    const struct {
        const char* name;
        std::string text;
        std::string why;  // empty: within the bounds
    } cases[] = {
        {"a machine's", head + key(3) + "\"Version\"=\"2.1.0\"\n", ""},
        {"as deep as can be", head + key(JUDGE_KEY_DEPTH_MAX), ""},
        {"one level deeper", head + key(3) + key(JUDGE_KEY_DEPTH_MAX + 1),
         "it holds a key " + std::to_string(JUDGE_KEY_DEPTH_MAX + 1) + " levels deep, on its line that begins " +
             key(20).substr(0, 40) + ", and a registry has at most " + deepest},
        // A bracket or another escape in a name is one backslash and a character.
        {"escapes in names", head + key(JUDGE_KEY_DEPTH_MAX, "\\]\\x00e9"), ""},
        {"levels in a value, not a key", head + key(2) + "\"a\"=\"" + std::string(4000, '\\') + "\"\n", ""},
        {"200,000 levels on a line without its end", head + key(200000).substr(0, key(200000).size() - 12),
         "it holds a key 200000 levels deep, on its line that begins " + key(20).substr(0, 40) +
             ", and a registry has at most " + deepest},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(HiveWithinBounds(c.text, why), c.why.empty()) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

fake::RegistryValue LinkTo(const std::u16string& target, DWORD type = REG_LINK)
{
    std::string bytes;
    for (const char16_t unit : target) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return {type, bytes};
}

class RegistryLinkTest : public WorldTest {};

// A registry link on the way to the installation key, in any place, is
// named.
TEST_F(RegistryLinkTest, ALinkOnTheWayIsNamed)
{
    const std::u16string target = u"\\Registry\\Machine\\QuorvinStart1\\Software\\Quorvin Elsewhere";
    const struct {
        const char* name;
        std::function<void()> lay;
        std::string named;  // empty: none
    } cases[] = {
        {"none", [] { SetInstallKey(fake::world.localMachine, {{TestValueName, fake::Text("2.1.0")}}); }, ""},
        {"the key, in the 32-bit view",
         [&] { fake::world.localMachine[TestKey].values["SymbolicLinkValue"] = LinkTo(target); },
         "HKLM\\Software\\Quorvin Test (32-bit view) is a registry link to "
         "\\Registry\\Machine\\QuorvinStart1\\Software\\Quorvin Elsewhere"},
        {"a key above it, for the current user",
         [&] {
             fake::world.currentUser["Software"].values["SymbolicLinkValue"] = LinkTo(u"\\Registry\\Machine\\Software");
             fake::world.currentUser[TestKey].values[TestValueName] = fake::Text("2.1.0");
         },
         "HKCU\\Software is a registry link to \\Registry\\Machine\\Software"},
        {"a value of that name that is no link",
         [&] { fake::world.localMachine64[TestKey].values["SymbolicLinkValue"] = LinkTo(target, REG_BINARY); }, ""},
    };
    for (const auto& c : cases) {
        fake::Reset();
        std::memset(&LauncherSettings, 0, sizeof LauncherSettings);
        fake::world.files = {TestSettingsFile, TestSetupFile};
        WriteSettingsFile();
        c.lay();
        auto inspection = std::make_unique<Inspection>();
        Inspect("/2.1.0", *inspection);
        EXPECT_EQ(inspection->link.found, !c.named.empty()) << c.name;
        if (inspection->link.found)
            EXPECT_EQ(LinkText(inspection->link), c.named) << c.name;
    }
}

}  // namespace
