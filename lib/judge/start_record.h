// The two files by which the judge has a start made in another sandbox: the
// request (what to start and what to do to the machine's registry around
// it) and the record that the runner writes back (what the start was seen
// to do). The runner shares its machine with the installer, which may
// rewrite the record at will: it is read as hostile input, strictly, and
// nothing in it is shown unquoted.
//
// Both are text, UTF-8, one NAME=VALUE a line, each line ending with LF or
// CR LF, and last the line "end=1". Every value is percent-encoded: each
// byte outside 0x21..0x7E, and "%" and "=", as %XX (two hexadecimal digits,
// either case when read); a backslash stays as it is. Numbers are decimal
// digits, flags 0 or 1. Every field is given once, in any order.
//
// The request's fields: exe, commandLine, dir, filtered, output, timeLimit,
// throughStartCmd, screenshotFile, screenshotShown (the StartPlan),
// softwareLocked, hasStandInKey, standInKey, hasPerMachineKey,
// perMachineKey (the registry's access lists around the start).
//
// The record's fields: standInsMade, started, failure, throughStartCmd,
// timedOut, timeLimit, screenshot, starterOutput, elevationAsked (the
// StartObservation),
// then one process= line for each process that the start led to, in their
// order, holding its image, tail, ended, exitStatus and milliseconds, each
// encoded, separated by single blanks. A runner that could not go on writes
// refused=CAUSE (and end=1) alone.
//
// The account's fields (ControllerAccount): timedOut, stopped,
// runnerStatus, left, leftNames, picture. The controller writes it after a
// start's sandbox has ended, from what it saw from outside; the judge
// believes it over the record.
//
// This module makes no Win32 call: the controller, a Linux program, links it
// (quorvin_start_record) to read requests and write accounts.
#pragma once

#include "judge_env.h"
#include "medium.h"
#include "starts.h"

#include <stddef.h>

#include <string>
#include <vector>

// The most a record may hold: its bytes (as many as the controller takes
// from the start's sandbox), its processes (as many as the sandbox lets run
// at once), and the bytes of each decoded value, which holds a command line
// at most, in UTF-8.
constexpr size_t StartFileCapacity = JUDGE_RECORD_MAX_BYTES;
constexpr size_t StartProcessCapacity = JUDGE_PROCESS_CAP;
constexpr size_t StartValueCapacity = 3 * CommandLineCapacity;
static_assert(StartValueCapacity * 3 < StartFileCapacity, "a request of the longest command line fits a file");

// A start to make, and what to do to the machine's registry first:
// HKLM\Software's list (GiveSoftwareWindowsAccess), a stand-in
// installation key for the length of the start (MakeStandInKeys,
// RemoveStandIns after it) and a per-machine key's list
// (GivePerMachineAccessList).
struct StartRequest {
    StartPlan plan{};
    bool softwareLocked = false;
    bool hasStandInKey = false;
    std::wstring standInKey;
    bool hasPerMachineKey = false;
    std::wstring perMachineKey;
};

// What the runner saw: the stand-in keys it made and the start's
// observation; or, refused, why it could not go on.
struct StartRecord {
    bool refused = false;
    std::string refusedCause;
    DWORD standInsMade = 0;
    StartObservation seen{};
};

// What the controller saw of a start from outside its sandbox, which no
// program in the sandbox could change.
//  - timedOut: by the controller's own clock, the start still ran when the
//    request's timeLimit passed.
//  - stopped: the controller stopped the start's sandbox at its deadline
//    (the time limit and JUDGE_START_SLACK) because the runner had not
//    ended; then runnerStatus is -1.
//  - runnerStatus: the runner's exit status (0..255), or -1 when it was
//    stopped or killed by a signal.
//  - left: how many processes of the start were still alive once the runner
//    had ended (or at the deadline) and the start's Wine session had been
//    shut down, at most StartProcessCapacity.
//  - leftNames: the names of at most AccountNameCapacity of them, each
//    percent-encoded (PercentEncoded), separated by single blanks, as the
//    file holds them; empty when none is named.
//  - picture: the controller took the picture of the start's screen itself,
//    which it does only when it saw the time-out: the request's
//    screenshotFile beside the record.
struct ControllerAccount {
    bool timedOut = false;
    bool stopped = false;
    int runnerStatus = -1;
    unsigned left = 0;
    std::string leftNames;
    bool picture = false;
};

// The most names that an account gives of the processes left.
constexpr size_t AccountNameCapacity = 16;

std::string RequestText(const StartRequest& request);
std::string RecordText(const StartRecord& record);
std::string AccountText(const ControllerAccount& account);

// The request or record in text; false, with error naming the line and what
// is wrong with it, when text is not one of that form. What was read of a
// text that is not is of no use.
bool ParseRequest(const std::string& text, StartRequest& request, std::string& error);
bool ParseRecord(const std::string& text, StartRecord& record, std::string& error);
// The account also fails when its fields disagree: stopped with a
// runnerStatus, a picture of a start that did not time out, more names than
// processes left.
bool ParseAccount(const std::string& text, ControllerAccount& account, std::string& error);

// The names of an account's leftNames, decoded (each at most
// StartValueCapacity bytes); empty when it is not a list of them.
std::vector<std::string> AccountNames(const std::string& leftNames);

// A value as the files write it: its bytes percent-encoded.
std::string PercentEncoded(const std::string& value);

// UTF-16 text (one unit in each wchar_t) as the files hold it, in UTF-8, and
// back; what is not well formed becomes U+FFFD (in UTF-8, one for each
// maximal subpart, as Unicode recommends).
std::string FileUtf8(const std::wstring& units);
std::wstring FileUnits(const std::string& utf8);
