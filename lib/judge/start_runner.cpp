#include "start_runner.h"

#include "file_access.h"
#include "judge_env.h"
#include "machine.h"
#include "png.h"
#include "refuse.h"
#include "start_in_job.h"
#include "words.h"

#include <stdio.h>

const char StoppedCause[] = "the judge was stopped: ";
const char RunnerFailedCause[] = "the start's runner failed: ";

namespace {

// How often the judge looks for a start's end.
constexpr DWORD DonePollMs = 10;

// The folder of a path's file, or empty when it names none.
std::wstring FolderOf(const std::wstring& path)
{
    const size_t cut = path.find_last_of(L'\\');
    return cut == std::wstring::npos || cut < 3 ? L"" : path.substr(0, cut);
}

// A file's bytes, at most StartFileCapacity and one more, which tells that
// it holds more; false when it cannot be read, which GetLastError tells.
bool ReadStartFile(const std::wstring& file, std::string& bytes)
{
    return ReadFileStart(file, StartFileCapacity + 1, bytes);
}

[[noreturn]] void Stopped(const std::string& why)
{
    Refuse(StoppedCause + why);
}

// The first line of text, without its line end.
std::string FirstLine(const std::string& text)
{
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Removes the picture in file, read-only or not, where there is one; what
// cannot be removed would come out, and stops the run.
void RemovePicture(const std::wstring& file)
{
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(file.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        Stopped("the picture " + Utf8(file) + " that is not the judge's cannot be removed: " +
                SystemMessage(GetLastError()));
}

// The picture that the controller took of the start's screen, kept in file
// when it is a PNG of the screen's size and removed when it is not; what
// the output says of it.
std::string KeptPicture(const std::wstring& file, const std::string& shown)
{
    std::string bytes, why;
    if (!ReadFileStart(file, JUDGE_OUTPUT_MAX_BYTES + 1, bytes))
        why = "it cannot be read: " + SystemMessage(GetLastError());
    else if (bytes.size() > JUDGE_OUTPUT_MAX_BYTES)
        why = "it is larger than " + std::to_string(JUDGE_OUTPUT_MAX_BYTES) + " bytes";
    else if (IsPngOfSize(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), JUDGE_SCREEN_WIDTH,
                         JUDGE_SCREEN_HEIGHT, why))
        return shown;
    RemovePicture(file);
    return "none: the picture that came out of the start's sandbox is " + why + ", and was removed";
}

}  // namespace

void BelieveController(const ControllerAccount& account, StartObservation& seen)
{
    // A record that says that the start timed out can only harm its writer.
    seen.timedOut = seen.timedOut || account.timedOut || account.stopped;
    const std::vector<std::string> names = AccountNames(account.leftNames);
    // A mark of their own keeps a Linux process from passing for one of
    // Wine's, or for the launcher, by its name.
    for (const std::string& name : names)
        seen.processes.push_back({name + " (a Linux process)", "", false, 0, 0});
    if (account.left > names.size())
        seen.processes.push_back(
            {std::to_string(account.left - names.size()) + " more Linux processes", "", false, 0, 0});
}

std::string RunnerFailure(const ControllerAccount& account)
{
    if (account.stopped || account.runnerStatus == 0)
        return "";
    return account.runnerStatus < 0 ? std::string("try-judge.exe --start was ended by a signal")
                                    : "try-judge.exe --start ended with status " + std::to_string(account.runnerStatus);
}

std::wstring StartFile(const std::wstring& folder, DWORD number, const wchar_t* suffix)
{
    return InFolder(folder, (L"start-" + std::to_wstring(number) + suffix).c_str());
}

void MakeRequestedStart(const StartRequest& request, StartRecord& record)
{
    record = StartRecord();
    if (request.softwareLocked)
        GiveSoftwareWindowsAccess();
    std::vector<StandIn> standIns;
    if (request.hasStandInKey)
        standIns = MakeStandInKeys(request.standInKey);
    record.standInsMade = static_cast<DWORD>(standIns.size());
    if (request.hasPerMachineKey)
        GivePerMachineAccessList(request.perMachineKey);
    const std::wstring screens = FolderOf(request.plan.screenshotFile);
    if (!screens.empty() && !CreateDirectoryW(screens.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        Refuse("making the screenshots' folder " + Utf8(screens) + " failed: " + SystemMessage(GetLastError()));
    RunStart(request.plan, record.seen);
    RemoveStandIns(standIns);
}

int RunRequestFile(const std::wstring& requestFile, const std::wstring& recordFile)
{
    StartRecord record;
    try {
        std::string text, error;
        if (!ReadStartFile(requestFile, text))
            Refuse("the request " + Utf8(requestFile) + " cannot be read: " + SystemMessage(GetLastError()));
        StartRequest request;
        if (!ParseRequest(text, request, error))
            Refuse("the request " + Utf8(requestFile) + " is not one: " + error);
        MakeRequestedStart(request, record);
        if (RecordText(record).size() > StartFileCapacity)
            Refuse("the start's record would be longer than " + std::to_string(StartFileCapacity) + " bytes");
    } catch (const CannotTry& refused) {
        record = StartRecord();
        record.refused = true;
        record.refusedCause = refused.cause;
    }
    const std::string text = RecordText(record);
    if (!WriteWholeFile(recordFile, text.data(), static_cast<DWORD>(text.size()))) {
        fprintf(stderr, "%s --start: cannot write %s: %s\n", JudgeName, Utf8(recordFile).c_str(),
                SystemMessage(GetLastError()).c_str());
        return 2;
    }
    if (record.refused)
        fprintf(stderr, "%s --start: %s\n", JudgeName, record.refusedCause.c_str());
    return 0;
}

void StartThroughFolder(const std::wstring& folder, DWORD number, const StartRequest& request, StartRecord& record)
{
    const std::wstring requestFile = StartFile(folder, number, L".request");
    const std::wstring doneFile = StartFile(folder, number, L".done");
    const std::wstring recordFile = StartFile(folder, number, L".record");
    const std::wstring draft = requestFile + L".new";
    const std::string text = RequestText(request);
    if (!WriteWholeFile(draft, text.data(), static_cast<DWORD>(text.size())) ||
        !MoveFileExW(draft.c_str(), requestFile.c_str(), MOVEFILE_REPLACE_EXISTING))
        Refuse("writing the request " + Utf8(requestFile) + " failed: " + SystemMessage(GetLastError()));

    // The controller gives a start's sandbox its limit and the slack, then
    // answers; a slack more is the longest the judge waits for that answer.
    const DWORD limitMs = (request.plan.timeLimit + 2 * JUDGE_START_SLACK) * 1000;
    const DWORD began = GetTickCount();
    while (!IsFile(doneFile)) {
        if (GetTickCount() - began >= limitMs)
            Stopped("start " + std::to_string(number) + " did not end within " +
                    std::to_string(limitMs / 1000) + " s");
        Sleep(DonePollMs);
    }
    std::string done, bytes, error;
    const std::string which = "start " + std::to_string(number);
    if (!ReadStartFile(doneFile, done))
        Stopped(Utf8(doneFile) + " cannot be read: " + SystemMessage(GetLastError()));
    const std::string said = FirstLine(done);
    if (said.rfind("failed ", 0) == 0)
        Stopped(Plain(said.substr(7)));
    ControllerAccount account;
    if (!ParseAccount(done, account, error))
        Stopped("the controller's account of " + which + " is not one: " + Plain(error));
    // A runner that failed wrote no record of its own: what lies there may
    // be anyone's.
    const std::string failure = RunnerFailure(account);
    if (!failure.empty())
        Refuse(RunnerFailedCause + failure + " (" + which + "), so its record is not taken");
    if (!ReadStartFile(recordFile, bytes) || !ParseRecord(bytes, record, error)) {
        if (account.stopped)
            Stopped(which + " did not end by its deadline, and the controller stopped it");
        if (error.empty())
            Stopped("the record of " + which + " cannot be read: " + SystemMessage(GetLastError()));
        Stopped("the record of " + which + " is not one: " + Plain(error));
    }
    if (record.refused)
        Stopped(Plain(record.refusedCause));
    // What the judge asked for, the record must say back.
    if (record.seen.timeLimit != request.plan.timeLimit ||
        record.seen.throughStartCmd != request.plan.throughStartCmd)
        Stopped("the record of " + which + " is not of the start asked for");
    BelieveController(account, record.seen);
    // The one picture that comes out is the controller's, of a start that it
    // saw time out.
    const StartPlan& plan = request.plan;
    if (plan.screenshotFile.empty())
        return;
    if (account.picture) {
        record.seen.screenshot = KeptPicture(plan.screenshotFile, plan.screenshotShown);
    } else {
        RemovePicture(plan.screenshotFile);
        record.seen.screenshot = record.seen.timedOut ? "none came out of the start's sandbox" : "";
    }
}
