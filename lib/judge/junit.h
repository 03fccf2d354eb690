// The steps of a try as a JUnit XML report, which CI systems show as tests:
// a root <testsuites> holding one testsuite, named after the medium, with the
// time it began and the seconds it took; a testcase per step, whose
// classname is the suite's name, with its seconds, a failure, an error or a
// skip where it did not pass, and what the step printed as its system-out.
// Every report has that shape, whatever the try's status, so that a CI reads
// a passing, a failing and an untried run alike.
//
// Win32-free: the judge writes its reports with it, and so does the
// controller that lays the machine, for a medium that it could not try.
#pragma once

#include <ctime>
#include <string>
#include <vector>

struct JunitCase {
    enum Result { Passed, Failed, Skipped, Errored } result;
    std::string name;
    std::string message;  // a failure's or a skip's, in a word or a line
    std::string detail;   // a failure's or an error's text
    std::string output;   // what the step printed
    unsigned long milliseconds;
};

// The report, UTF-8 and well-formed whatever bytes the texts hold; timestamp
// is the suite's, ISO 8601 ("2026-03-14T09:26:53", UTC, without a zone, as
// the JUnit schema has it).
std::string JunitReport(const std::string& suite, const std::string& timestamp, const std::vector<JunitCase>& cases);

// The report of a medium that could not be tried (the try's exit status 2):
// one testcase, "medium", in error, whose message says that the medium could
// not be tried and whose text is cause.
std::string JunitUntriedReport(const std::string& suite, const std::string& timestamp, const std::string& cause);

// "2026-03-14T09:26:53": the time as a report's timestamp.
std::string IsoTimestamp(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second);

// The same for seconds since 1970-01-01 00:00:00 UTC (time()'s count); a
// time before 1970 reads as 1970-01-01T00:00:00.
std::string IsoTimestampAt(std::time_t seconds);

// "3.250": milliseconds as a report's seconds.
std::string JunitSeconds(unsigned long milliseconds);

// text as XML character data or as an attribute's value: markup escaped, the
// characters that XML 1.0 does not allow removed, and every byte that is not
// part of a well-formed UTF-8 sequence replaced by U+FFFD.
std::string XmlText(const std::string& text);
