// The steps of a try as a JUnit XML report, which CI systems show as tests:
// one testsuite, a testcase per step, a failure or a skip where it did not
// pass, and what the step printed as its system-out.
#pragma once

#include <string>
#include <vector>

struct JunitCase {
    enum Result { Passed, Failed, Skipped } result;
    std::string name;
    std::string message;  // a failure's or a skip's, in a word or a line
    std::string detail;   // a failure's text
    std::string output;   // what the step printed
};

// The report, UTF-8, whatever bytes the texts hold.
std::string JunitReport(const std::string& suite, const std::vector<JunitCase>& cases);

// text as XML character data or as an attribute's value: markup escaped, the
// characters that XML 1.0 does not allow removed, and every byte that is not
// part of a well-formed UTF-8 sequence replaced by U+FFFD.
std::string XmlText(const std::string& text);
