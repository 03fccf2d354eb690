// A start as a request (start_record.h) and what it leaves: made in this
// process, on its own registry (a judge started by hand, and the runner);
// or, with --starts FOLDER, by the runner in a sandbox of the installer's
// own, which the judge asks through FOLDER and never meets:
//
//   the judge writes   FOLDER\start-N.request  (made as .new, then moved into place)
//   the controller     starts "try-judge.exe --start REQUEST RECORD" in a
//                      sandbox over the machine's prefix, and when that has
//                      ended, puts into FOLDER the record and the prefix's
//                      registry files, start-N.record, start-N.system.reg,
//                      start-N.user.reg, and last start-N.done: its account
//                      of the start (ControllerAccount, start_record.h), or
//                      the line "failed REASON" when it could not make it.
//
// N counts the judge's starts from 1 in the order made. What the controller
// saw from outside overrules the record, which the installer may have
// written itself (BelieveController).
#pragma once

#include "start_record.h"

#include <string>

// Lays the registry as the request asks, makes the start, and removes the
// stand-in keys again: record gets what it saw. Refuses (refuse.h) when the
// registry does not let it.
void MakeRequestedStart(const StartRequest& request, StartRecord& record);

// The runner's side (try-judge.exe --start REQUEST RECORD): the request in
// the file request made, and its record, or why it could not go on, written
// to the file record. Answers the exit status: 0 when the record is
// written, 2 (the cause on standard error) when not.
int RunRequestFile(const std::wstring& request, const std::wstring& record);

// The judge's side: has the runner make start number of the run through
// folder, waits for its end at most the start's limit and
// JUDGE_START_SLACK seconds more, and reads its record. Refuses, with a
// cause that begins "the judge was stopped: ", when the start could not be
// made, the wait ran out, or the record is not one.
void StartThroughFolder(const std::wstring& folder, DWORD number, const StartRequest& request, StartRecord& record);

// The controller's account laid over what the record says: a start that the
// controller saw time out, or stopped, timed out, and so did one whose record
// says so; the processes that it
// found left in the start's sandbox are processes that did not end (their
// names, at most AccountNameCapacity of them, and a count of the others).
void BelieveController(const ControllerAccount& account, StartObservation& seen);

// Why the runner of a start failed, as the account says: "try-judge.exe
// --start ended with status 2"; empty when it did not (it ended with 0, or
// the controller stopped it, which makes the start one that timed out).
std::string RunnerFailure(const ControllerAccount& account);

// The prefix of a failed runner's cause.
extern const char RunnerFailedCause[];

// The files of start number in folder: "start-3.record" and the like.
std::wstring StartFile(const std::wstring& folder, DWORD number, const wchar_t* suffix);

// The prefix of every cause of a run that the controller or the runner
// ended.
extern const char StoppedCause[];
