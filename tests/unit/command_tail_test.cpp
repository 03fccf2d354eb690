/*
 * Runs FindCommandTail over a table of command lines and compares the tail it returns with the
 * expected one. Each row becomes a test of its own, which resets the fake platform, sets its lead
 * bytes if the row asks for them, and passes in a fresh copy of the line.
 */
#include "fake_platform.h"
#include "startup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

struct TailCase {
    const char* name;
    std::string commandLine;
    std::string tail;
    bool shiftJis;  // code page 932 lead bytes instead of none
};

void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

// With lead bytes, 0x81 and the blank after it are one character, so the name goes on to the blank
// before /2.5; without them that blank ends the name and x.exe falls into the tail. A hex escape
// takes in all hex digits that follow, so keep one from running into a letter a to f or a digit.
const TailCase tailCases[] = {
    {"NameOnly", "quorvin.exe", "", false},
    {"EmptyLine", "", "", false},
    {"PlainArgument", "quorvin.exe /2.5", "/2.5", false},
    {"BlanksAndTabsSkipped", "quorvin.exe \t  \t/2.5", "/2.5", false},
    {"ControlBytesAreBlanks", "quorvin.exe\x01\x1f\x20/2.5", "/2.5", false},
    {"ControlByteEndsName", "quorvin.exe\x0b/2.5", "/2.5", false},
    {"OnlyBlanksAfterName", "quorvin.exe   ", "", false},
    {"TrailingBlanksKept", "quorvin.exe /2.5  ", "/2.5  ", false},
    {"InnerBlanksKept", "quorvin.exe /2.5 \t/x", "/2.5 \t/x", false},
    {"QuotedNameWithBlanks", "\"C:\\My Media\\quorvin.exe\" /2.5", "/2.5", false},
    {"QuotedNameNoBlankAfter", "\"C:\\My Media\\quorvin.exe\"/2.5", "", false},
    {"QuotesInsideName", "C:\\My\" \"Media\\quorvin.exe /2.5", "/2.5", false},
    {"TabInsideQuotes", "\"a\tb.exe\" /2.5", "/2.5", false},
    {"UnclosedQuoteTakesAll", "\"C:\\My Media\\quorvin.exe /2.5", "", false},
    {"QuotesInTailKept", "quorvin.exe \"/2.5\"", "\"/2.5\"", false},
    {"HighBytesInSingleBytePage", "\x81 x.exe /2.5", "x.exe /2.5", false},
    {"DoubleByteTrailIsNotABlank", "\x81 x.exe /2.5", "/2.5", true},
    {"DoubleByteTrailIsNotAQuote", "\x81\"x.exe /2.5", "/2.5", true},
    {"QuoteOpensInSingleBytePage", "\x81\"x.exe /2.5", "", false},
    {"DoubleByteInTailUntouched", "q.exe /2\x81\x40", "/2\x81\x40", true},
    {"LeadByteBeforeTerminator", "quorvin\x81", "", true},
};

class CommandTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(CommandTail, FromCommandLine)
{
    const TailCase& c = GetParam();
    fake::Reset();
    if (c.shiftJis)
        fake::world.leadBytes = fake::ShiftJisLeadBytes();

    // Exactly as long as the line, so a read past the terminator is caught by
    // the sanitizers.
    std::unique_ptr<char[]> line(new char[c.commandLine.size() + 1]);
    std::memcpy(line.get(), c.commandLine.c_str(), c.commandLine.size() + 1);

    const char* tail = FindCommandTail(line.get());
    // An empty tail may point at the terminator, so the end is allowed. Both checks stop the test
    // before a stray pointer is read as a string.
    ASSERT_GE(tail, line.get());
    ASSERT_LE(tail, line.get() + c.commandLine.size()) << "tail lies outside the command line";
    EXPECT_EQ(std::string(tail), c.tail);
}

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique.
INSTANTIATE_TEST_SUITE_P(Table, CommandTail, ::testing::ValuesIn(tailCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
