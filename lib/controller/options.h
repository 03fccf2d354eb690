// try-medium's command line: the options, read into one record, and the
// checks that need nothing but the text (the range of --timeout, the length
// of --tail, the architecture). What needs the file system (the media, the
// folders named) is checked where they are opened.
#pragma once

#include <string>
#include <vector>

struct ControllerOptions {
    std::string medium;
    std::string newer;
    bool tailGiven = false;
    std::string tail;
    std::string arch = "win64";
    unsigned long timeout = 0;
    std::string screenshots;
    std::string junit;
    std::string name;
    bool uninstallArgsGiven = false;
    std::string uninstallArgs;
    bool keep = false;
    bool quiet = false;
    bool sandbox = true;
    bool check = false;
    bool help = false;
};

// The command line's words after the program's name into options; false
// with error (one line, for "try-medium: ERROR") on a bad command line.
bool ParseControllerOptions(const std::vector<std::string>& words, ControllerOptions& options, std::string& error);

// The seconds of --timeout: whole seconds within the range of judge.env;
// false with error otherwise. The judge reads its --timeout with the same
// rule.
bool ParseTimeout(const std::string& text, unsigned long& seconds, std::string& error);

// How many UTF-16 units text, read as UTF-8, takes; text that is not UTF-8
// counts a unit a byte, the most it could take.
size_t Utf16Units(const std::string& text);

// --help's text.
std::string UsageText();

// The judge's own options that the controller hands on as they are, one
// table: each option and whether a value follows it.
struct PassedOption {
    const char* option;
    bool takesValue;
};
extern const PassedOption PassedJudgeOptions[];
extern const size_t PassedJudgeOptionCount;
