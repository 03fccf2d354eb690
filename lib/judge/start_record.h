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
#pragma once

#include "judge_env.h"
#include "medium.h"
#include "starts.h"

#include <stddef.h>

#include <string>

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

std::string RequestText(const StartRequest& request);
std::string RecordText(const StartRecord& record);

// The request or record in text; false, with error naming the line and what
// is wrong with it, when text is not one of that form. What was read of a
// text that is not is of no use.
bool ParseRequest(const std::string& text, StartRequest& request, std::string& error);
bool ParseRecord(const std::string& text, StartRecord& record, std::string& error);

// A value as the files write it: its bytes percent-encoded.
std::string PercentEncoded(const std::string& value);
