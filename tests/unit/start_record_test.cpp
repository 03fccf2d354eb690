// The request and the record by which the judge has a start made in another
// sandbox: a round trip of each, and the record read as the hostile input it
// is (the installer shares the runner's machine and may rewrite it).
#include "replaced_once.h"
#include "start_record.h"
#include "words.h"

#include <gtest/gtest.h>

#include <string>

namespace {

StartRequest SampleRequest()
{
    StartRequest request;
    StartPlan& plan = request.plan;
    plan.exe = L"C:\\windows\\system32\\cmd.exe";
    plan.commandLine = L"cmd.exe /c \"D:\\start.cmd\" 100% =sure\t\x00e9";
    plan.dir = L"C:\\windows\\system32";
    plan.filtered = true;
    plan.output = L"W:\\first-start.cmd.txt";
    plan.timeLimit = 120;
    plan.throughStartCmd = true;
    plan.screenshotFile = L"W:\\screens\\first-start.png";
    plan.screenshotShown = "/home/a b/shots/first-start.png";
    request.softwareLocked = true;
    request.hasStandInKey = true;
    request.standInKey = L"Software\\Quorvin Test";
    return request;
}

StartRecord SampleRecord()
{
    StartRecord record;
    record.standInsMade = 2;
    StartObservation& seen = record.seen;
    seen.started = true;
    seen.throughStartCmd = true;
    seen.timedOut = true;
    seen.timeLimit = 120;
    seen.screenshot = "/home/a b/shots/first-start.png";
    seen.starterOutput = "The system cannot find the file specified.";
    seen.elevationAsked = "setup.exe /SPAWNWND=$2009A /h";
    seen.processes = {{"cmd.exe", "/c \"D:\\start.cmd\"", true, 0, 1500},
                      {"quorvin.exe", "", false, 0, 0},
                      {"setup.exe", "/h =%\r\n", true, 0xC0000005, 4294967295u}};
    return record;
}

TEST(StartRecordTest, RequestAndRecordReadBackAsWritten)
{
    const StartRequest request = SampleRequest();
    const std::string text = RequestText(request);
    EXPECT_NE(text.find("commandLine=cmd.exe%20/c%20\"D:\\start.cmd\"%20100%25%20%3Dsure%09%C3%A9\n"),
              std::string::npos)
        << text;
    StartRequest read;
    std::string error;
    ASSERT_TRUE(ParseRequest(text, read, error)) << error;
    EXPECT_EQ(read.plan.exe, request.plan.exe);
    EXPECT_EQ(read.plan.commandLine, request.plan.commandLine);
    EXPECT_EQ(read.plan.dir, request.plan.dir);
    EXPECT_EQ(read.plan.filtered, request.plan.filtered);
    EXPECT_EQ(read.plan.output, request.plan.output);
    EXPECT_EQ(read.plan.timeLimit, request.plan.timeLimit);
    EXPECT_EQ(read.plan.throughStartCmd, request.plan.throughStartCmd);
    EXPECT_EQ(read.plan.screenshotFile, request.plan.screenshotFile);
    EXPECT_EQ(read.plan.screenshotShown, request.plan.screenshotShown);
    EXPECT_EQ(read.softwareLocked, request.softwareLocked);
    EXPECT_EQ(read.hasStandInKey, request.hasStandInKey);
    EXPECT_EQ(read.standInKey, request.standInKey);
    EXPECT_EQ(read.hasPerMachineKey, request.hasPerMachineKey);
    EXPECT_EQ(read.perMachineKey, request.perMachineKey);

    const StartRecord record = SampleRecord();
    StartRecord back;
    ASSERT_TRUE(ParseRecord(RecordText(record), back, error)) << error;
    EXPECT_FALSE(back.refused);
    EXPECT_EQ(back.standInsMade, record.standInsMade);
    const StartObservation &a = back.seen, &b = record.seen;
    EXPECT_EQ(a.started, b.started);
    EXPECT_EQ(a.failure, b.failure);
    EXPECT_EQ(a.throughStartCmd, b.throughStartCmd);
    EXPECT_EQ(a.timedOut, b.timedOut);
    EXPECT_EQ(a.timeLimit, b.timeLimit);
    EXPECT_EQ(a.screenshot, b.screenshot);
    EXPECT_EQ(a.starterOutput, b.starterOutput);
    EXPECT_EQ(a.elevationAsked, b.elevationAsked);
    ASSERT_EQ(a.processes.size(), b.processes.size());
    for (size_t i = 0; i < a.processes.size(); ++i) {
        EXPECT_EQ(a.processes[i].image, b.processes[i].image) << i;
        EXPECT_EQ(a.processes[i].tail, b.processes[i].tail) << i;
        EXPECT_EQ(a.processes[i].ended, b.processes[i].ended) << i;
        EXPECT_EQ(a.processes[i].exitStatus, b.processes[i].exitStatus) << i;
        EXPECT_EQ(a.processes[i].milliseconds, b.processes[i].milliseconds) << i;
    }

    StartRecord refused;
    refused.refused = true;
    refused.refusedCause = "giving HKLM\\Software Windows' access list failed: Access is denied (error 5)";
    ASSERT_TRUE(ParseRecord(RecordText(refused), back, error)) << error;
    EXPECT_TRUE(back.refused);
    EXPECT_EQ(back.refusedCause, refused.refusedCause);
}

// Each row: a change to a good record's text, and the error it must give.
TEST(StartRecordTest, AnythingButARecordIsRefusedByLine)
{
    const std::string good = RecordText(SampleRecord());
    const auto replaced = [&](const std::string& from, const std::string& to) { return ReplacedOnce(good, from, to); };
    const std::string manyProcesses = [&] {
        std::string text = good.substr(0, good.find("end=1"));
        for (size_t i = 0; i <= StartProcessCapacity; ++i)
            text += "process=a.exe  1 0 0\n";
        return text + "end=1\n";
    }();
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"empty", "", "it ends without the line end=1"},
        {"cut short", good.substr(0, good.size() - 6), "it ends without the line end=1"},
        {"cut within end", good.substr(0, good.size() - 2), "line 13: end is not 1"},
        {"after end", good + "started=1\n", "line 14: something follows end=1"},
        {"blank line", "\n" + good, "line 1: it is not NAME=VALUE"},
        {"unknown field", replaced("timedOut=", "timedout="), "line 5: unknown field timedout"},
        {"given twice", replaced("started=1\n", "started=1\nstarted=1\n"), "line 3: started is given twice"},
        {"missing", replaced("timeLimit=120\n", ""), "the field timeLimit is missing"},
        {"flag", replaced("started=1", "started=yes"), "line 2: started is neither 0 nor 1"},
        {"negative", replaced("timeLimit=120", "timeLimit=-1"),
         "line 6: timeLimit is not a number from 0 to 4294967295"},
        {"too big", replaced("timeLimit=120", "timeLimit=4294967296"),
         "line 6: timeLimit is not a number from 0 to 4294967295"},
        {"bad escape", replaced("screenshot=/home", "screenshot=%2Ghome"),
         "line 7: screenshot: its value has a % that two hexadecimal digits do not follow"},
        {"escape cut", replaced("starterOutput=The", "starterOutput=The%2"),
         "line 8: starterOutput: its value has a % that two hexadecimal digits do not follow"},
        {"raw blank", replaced("starterOutput=The%20", "starterOutput=The "),
         "line 8: starterOutput: its value holds a byte that is not encoded (32)"},
        {"raw equals", replaced("failure=", "failure=a=b"),
         "line 3: failure: its value holds a byte that is not encoded (61)"},
        {"lone CR", replaced("failure=\n", "failure=\r\r\n"),
         "line 3: failure: its value holds a byte that is not encoded (13)"},
        {"process fields", replaced("process=quorvin.exe  0 0 0", "process=quorvin.exe 0 0 0"),
         "line 11: process: it has 4 fields, not 5"},
        {"process blank", replaced("process=quorvin.exe  0 0 0", "process=quorvin.exe   0 0 0"),
         "line 11: process: it has 6 fields, not 5"},
        {"process number", replaced("process=quorvin.exe  0 0 0", "process=quorvin.exe  0 0x0 0"),
         "line 11: process: its exit status and time are not numbers from 0 to 4294967295"},
        {"process flag", replaced("process=quorvin.exe  0 0 0", "process=quorvin.exe  2 0 0"),
         "line 11: process: ended is neither 0 nor 1"},
        {"too many processes", manyProcesses,
         "line " + std::to_string(10 + StartProcessCapacity) + ": more than " +
             std::to_string(StartProcessCapacity) + " processes"},
        {"refused and more", "refused=x\nstarted=1\nend=1\n", "line 2: a refused record holds nothing else"},
        {"refused later", replaced("started=1", "refused=x"), "line 2: refused must be the record's only field"},
        {"too long", good + std::string(StartFileCapacity, '#'),
         "it is longer than " + std::to_string(StartFileCapacity) + " bytes"},
        {"long value", replaced("failure=", "failure=" + std::string(StartValueCapacity + 1, 'a')),
         "line 3: failure: its value is longer than " + std::to_string(StartValueCapacity) + " bytes"},
    };
    for (const auto& c : cases) {
        StartRecord record;
        std::string error;
        EXPECT_FALSE(ParseRecord(c.text, record, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    // Line ends of either kind read alike.
    std::string crlf;
    for (const char c : good)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    StartRecord record;
    std::string error;
    EXPECT_TRUE(ParseRecord(crlf, record, error)) << error;
}

// What the record says is shown quoted wherever a byte of it would not show
// plainly: no line break, escape sequence or C1 control of it reaches the
// report as it is, so that it cannot forge a line there.
TEST(StartRecordTest, WhatARecordSaysCannotForgeALine)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"setup.exe\npassed", "\"setup.exe\\x0apassed\""},
        {"a\r== second start", "\"a\\x0d== second start\""},
        {"\x1b[2Kfirst start    passed", "\"\\x1b[2Kfirst start    passed\""},
        {"\xC2\x9B" "2K", "\"\\xc2\\x9b2K\""},           // CSI as a UTF-8 character
        {"a\xC2\x85" "b", "\"a\\xc2\\x85b\""},           // NEL
        {"a\xE2\x80\xA8" "b", "\"a\\xe2\\x80\\xa8b\""},  // the line separator
        {"caf\xC3\xA9 setup.exe", "caf\xC3\xA9 setup.exe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Plain(c.text), c.shown) << c.text;
}

}  // namespace
