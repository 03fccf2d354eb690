// The controller's account of a start, and the request's text, built and
// linked as the controller links them: with no Win32 and no fake of it.
#include "replaced_once.h"
#include "start_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

ControllerAccount SampleAccount()
{
    ControllerAccount account;
    account.timedOut = true;
    account.stopped = true;
    account.runnerStatus = -1;
    account.left = 3;
    account.leftNames = PercentEncoded("sh") + " " + PercentEncoded("Web Content") + " " + PercentEncoded("a%=\n");
    account.picture = true;
    return account;
}

TEST(AccountTest, ReadsBackAsWritten)
{
    const struct {
        const char* name;
        ControllerAccount account;
    } cases[] = {
        {"a start that ended", ControllerAccount{false, false, 0, 0, "", false}},
        {"a runner that failed", ControllerAccount{false, false, 255, 0, "", false}},
        {"stopped, with leftovers", SampleAccount()},
    };
    for (const auto& c : cases) {
        const std::string text = AccountText(c.account);
        ControllerAccount read;
        std::string error;
        ASSERT_TRUE(ParseAccount(text, read, error)) << c.name << ": " << error << "\n" << text;
        EXPECT_EQ(read.timedOut, c.account.timedOut) << c.name;
        EXPECT_EQ(read.stopped, c.account.stopped) << c.name;
        EXPECT_EQ(read.runnerStatus, c.account.runnerStatus) << c.name;
        EXPECT_EQ(read.left, c.account.left) << c.name;
        EXPECT_EQ(read.leftNames, c.account.leftNames) << c.name;
        EXPECT_EQ(read.picture, c.account.picture) << c.name;
    }
    const std::string text = AccountText(SampleAccount());
    EXPECT_EQ(text, "timedOut=1\nstopped=1\nrunnerStatus=-1\nleft=3\nleftNames=sh Web%20Content a%25%3D%0A\n"
                    "picture=1\nend=1\n");
    const std::vector<std::string> names = AccountNames(SampleAccount().leftNames);
    EXPECT_EQ(names, (std::vector<std::string>{"sh", "Web Content", "a%=\n"}));
}

// Each row: a change to a good account's text, and the error it must give.
TEST(AccountTest, AnythingButAnAccountIsRefused)
{
    const std::string good = AccountText(SampleAccount());
    const auto replaced = [&](const std::string& from, const std::string& to) { return ReplacedOnce(good, from, to); };
    std::string seventeen;
    for (size_t i = 0; i <= AccountNameCapacity; ++i)
        seventeen += i == 0 ? "x" : " x";
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"empty", "", "it ends without the line end=1"},
        {"the old marker", "ok\n", "line 1: it is not NAME=VALUE"},
        {"missing", replaced("picture=1\n", ""), "the field picture is missing"},
        {"given twice", replaced("left=3\n", "left=3\nleft=3\n"), "line 5: left is given twice"},
        {"a record's field", replaced("timedOut=1", "started=1"), "line 1: unknown field started"},
        {"status too big", replaced("runnerStatus=-1", "runnerStatus=256"),
         "line 3: runnerStatus is neither -1 nor a number from 0 to 255"},
        {"status other negative", replaced("runnerStatus=-1", "runnerStatus=-2"),
         "line 3: runnerStatus is neither -1 nor a number from 0 to 255"},
        {"status encoded sign", replaced("runnerStatus=-1", "runnerStatus=%2D1"), ""},
        {"left too many", replaced("left=3", "left=" + std::to_string(StartProcessCapacity + 1)),
         "line 4: left is not a number from 0 to " + std::to_string(StartProcessCapacity)},
        {"two blanks", replaced("sh Web", "sh  Web"), "line 5: leftNames: an empty name, or a blank too many"},
        {"trailing blank", replaced("%0A\n", "%0A \n"), "line 5: leftNames: an empty name, or a blank too many"},
        {"raw byte in a name", replaced("sh Web", "s\th Web"),
         "line 5: leftNames: its value holds a byte that is not encoded (9)"},
        {"bad escape in a name", replaced("%0A\n", "%0\n"),
         "line 5: leftNames: its value has a % that two hexadecimal digits do not follow"},
        {"too many names", replaced("left=3\nleftNames=sh Web%20Content a%25%3D%0A",
                                    "left=20\nleftNames=" + seventeen),
         "line 5: leftNames: more than " + std::to_string(AccountNameCapacity) + " names"},
        {"more names than left", replaced("left=3", "left=2"), "more names than the 2 processes left"},
        {"stopped with a status", replaced("runnerStatus=-1", "runnerStatus=0"),
         "the start was stopped, yet its runner has the status 0"},
        {"picture without a time-out", replaced("timedOut=1\nstopped=1\nrunnerStatus=-1",
                                                "timedOut=0\nstopped=0\nrunnerStatus=0"),
         "a picture of a start that did not time out"},
        {"after end", good + "picture=0\n", "line 8: something follows end=1"},
    };
    for (const auto& c : cases) {
        ControllerAccount account;
        std::string error;
        const bool read = ParseAccount(c.text, account, error);
        // A sign encoded is still the number it spells: the value is decoded
        // first, as every value is.
        EXPECT_EQ(read, c.error.empty()) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

// The request's wide fields go through UTF-8 and back whole, with no Win32
// conversion: characters beyond the first plane included, and what is not
// well formed as U+FFFD.
TEST(AccountTest, RequestTextNeedsNoWin32)
{
    StartRequest request;
    request.plan.exe = L"D:\\setup.exe";
    request.plan.commandLine = std::wstring(L"\"D:\\caf\x00e9 \x4e2d ") + wchar_t(0xD83D) + wchar_t(0xDE00) + L"\"";
    request.plan.timeLimit = 30;
    request.plan.screenshotFile = L"W:\\screens\\first-start.png";
    const std::string text = RequestText(request);
    EXPECT_NE(text.find("commandLine=\"D:\\caf%C3%A9%20%E4%B8%AD%20%F0%9F%98%80\"\n"), std::string::npos) << text;
    StartRequest read;
    std::string error;
    ASSERT_TRUE(ParseRequest(text, read, error)) << error;
    EXPECT_EQ(read.plan.commandLine, request.plan.commandLine);
    EXPECT_EQ(read.plan.screenshotFile, request.plan.screenshotFile);

    const struct {
        std::wstring units;
        std::string utf8;
    } toUtf8[] = {
        {std::wstring(1, wchar_t(0xD800)) + L"a", "\xEF\xBF\xBD" "a"},  // a lone high surrogate
        {std::wstring(1, wchar_t(0xDC00)), "\xEF\xBF\xBD"},             // a lone low one
    };
    for (const auto& c : toUtf8)
        EXPECT_EQ(FileUtf8(c.units), c.utf8) << c.utf8;
    const struct {
        std::string utf8;
        std::wstring units;
    } toUnits[] = {
        {"\xC3", L"\xFFFD"},                      // cut short
        {"\xC0\xAF", L"\xFFFD\xFFFD"},            // an overlong slash
        {"\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD"},  // a surrogate in UTF-8
        {"\xF4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},  // beyond U+10FFFF
        {"\xE4\xB8" "a", L"\xFFFD" L"a"},             // cut short by another character
        {"a\x80" "b", L"a\xFFFD" L"b"},
    };
    for (const auto& c : toUnits)
        EXPECT_EQ(FileUnits(c.utf8), c.units) << c.utf8;
}

}  // namespace
