#include "report.h"

#include "files.h"
#include "findings.h"
#include "folder.h"
#include "install_key.h"
#include "registry.h"
#include "settings.h"
#include "startup.h"
#include "text.h"

namespace {

const char UsageTail[] = "/?";

// The line being written, and where it goes.
struct Report {
    const ReportOutput* out;
    Line line;
};

Line& Start(Report& report, const char* label)
{
    StartLine(report.line, label);
    return report.line;
}

void Emit(Report& report)
{
    report.out->write(report.line.text, report.line.length, report.out->context);
}
// --- The lines -------------------------------------------------------------
// Each function writes one line, so that one Line is being filled at a time.

void WriteTail(Report& report, const char* tail)
{
    Line& line = Start(report, "command tail");
    AppendQuotedText(line, tail);
    Emit(report);
}

void WriteFolder(Report& report, const Surroundings& seen)
{
    Line& line = Start(report, "folder");
    if (seen.folderLength >= sizeof seen.folder) {
        Append(line, "a path of ");
        AppendNumber(line, seen.folderLength - 1);
        Append(line, " characters, too long to show");
    } else if (seen.folderLength == 0) {
        Append(line, "unknown: the system did not say");
    } else {
        AppendQuotedText(line, seen.folder);
    }
    Emit(report);
}

void WriteSettingsFile(Report& report, const Surroundings& seen)
{
    Line& line = Start(report, "settings");
    Append(line, SettingsFile);
    Append(line, seen.settingsHere ? ": found" : ": not in this folder, so every setting is empty");
    Emit(report);
}

void WriteSetting(Report& report, const char* label, const char* value, DWORD capacity, const char* whenEmpty)
{
    Line& line = Start(report, label);
    AppendQuotedText(line, value);
    if (TextLength(value, capacity) == 0)
        Append(line, whenEmpty);
    Emit(report);
}

// How the installation key's path opened under one hive, or why it did not;
// refusedBecause says why a user may not set values there, whenNot what
// follows from a key that did not open. Where quorvin.exe does not look,
// which is only the current user's hive, unseen is what quorvin-check found
// there itself.
void WriteHive(Report& report, const char* label, const char* view, const HiveOpen& open,
               const char* refusedBecause, const char* whenNot, const OtherKey& unseen)
{
    Line& line = Start(report, label);
    Append(line, view);
    if (open.queryAndSet == NotCalled) {
        Append(line, "not looked at by quorvin.exe, as the local machine's key opened first");
        if (unseen.openResult == ERROR_SUCCESS) {
            Append(line, "; quorvin-check looked, and it is there too");
        } else if (unseen.openResult == ERROR_FILE_NOT_FOUND) {
            Append(line, "; quorvin-check looked, and it is not there");
        } else if (unseen.openResult != NotCalled) {
            Append(line, "; quorvin-check looked, and could not open it: ");
            AppendSystemMessage(line, static_cast<DWORD>(unseen.openResult));
        }
    } else if (open.queryAndSet == ERROR_SUCCESS) {
        Append(line, "opened for query and set: this is the installation key");
    } else if (open.queryOnly == ERROR_SUCCESS) {
        Append(line, "opened for reading only: setting values is refused to this user");
        Append(line, refusedBecause);
        Append(line, "; this is the installation key");
    } else {
        Append(line, open.queryOnly == NotCalled ? "not opened: " : "not opened, even for reading: ");
        AppendSystemMessage(line, static_cast<DWORD>(OpenResult(open)));
        Append(line, whenNot);
    }
    Emit(report);
}

// For a key path that is not found under a hive: the deepest part of it that
// is, the part below it that is not, and the first few subkeys there, those
// like the missing part first, one line each, so that no line holds more
// than one of them.
void WriteClosestKey(Report& report, const SettingsRecord& settings, const HiveOpen& open,
                     const ClosestKey& closest)
{
    if (!ShowsClosestKey(settings, open))
        return;
    Line& line = Start(report, "  closest");
    if (closest.existingLength == 0) {
        Append(line, "the hive's root");
    } else {
        AppendQuoted(line, settings.RegKey, closest.existingLength);
        Append(line, " exists");
    }
    Emit(report);

    Start(report, "  missing");
    AppendQuotedText(line, closest.missing);
    Append(line, closest.subkeyCount == 0 ? " is not below it, nor is any other key" : " is not below it");
    Emit(report);

    for (DWORD i = 0; i < closest.subkeyCount && i < SubkeysShown; ++i) {
        Start(report, "  subkey");
        AppendQuotedText(line, closest.subkeys[i]);
        Emit(report);
    }
}

void WriteMarker(Report& report, const SettingsRecord& settings, const MarkerRead& read, const char* marker)
{
    Line& line = Start(report, "marker");
    if (!IsMarkerText(read)) {
        Append(line, "none: ");
        AppendWhyNoMarker(line, settings, read);
    } else {
        AppendQuotedText(line, marker);
        Append(line, " (");
        AppendTypeAndSize(line, read.query);
        Append(line, marker[0] == '\0' ? "): empty, so there is no marker" : ")");
    }
    Emit(report);
}


void WriteRestart(Report& report, const RestartCheck& restart)
{
    Line& line = Start(report, RestartValueName);
    const ValueQuery& query = restart.query;
    switch (OutcomeOf(query)) {
    case QueryOutcome::NoKey:
        Append(line, "none: there is no installation key");
        break;
    case QueryOutcome::NoValue:
        Append(line, "none: no ");
        Append(line, RestartValueName);
        Append(line, " value under the key, so 0");
        break;
    case QueryOutcome::TooLong:
        AppendTypeAndSize(line, query);
        Append(line, ": more than the ");
        AppendBytes(line, RestartFlagSize);
        Append(line, " that are read, so 0");
        break;
    case QueryOutcome::Failed:
        Append(line, "not read: ");
        AppendSystemMessage(line, static_cast<DWORD>(query.result));
        Append(line, ", so 0");
        break;
    case QueryOutcome::Read:
        AppendTypeAndSize(line, query);
        Append(line, ":");
        for (DWORD i = 0; i < query.size && i < RestartFlagSize; ++i) {
            Append(line, " ");
            AppendHexByte(line, restart.data[i]);
        }
        Append(line, " = ");
        AppendNumber(line, restart.flag);
        if (restart.flag != RestartRequest && query.type == REG_SZ) {
            Append(line, " (a restart request is the number ");
            AppendNumber(line, RestartRequest);
            Append(line, " as a REG_DWORD, not text)");
        }
        break;
    }
    Emit(report);
}

// ".\setup.exe /h", as the launcher starts it first.
void WriteDecision(Report& report, const char* tail, const MarkerCheck& check)
{
    Line& line = Start(report, "decision");
    AppendDecision(line, tail, check);
    if (check.verdict == MarkerVerdict::Current) {
        Append(line, ": quorvin.exe ends at once");
    } else {
        Append(line, ": quorvin.exe runs ");
        AppendFirstRun(line);
    }
    Emit(report);
}


// Where Windows decides otherwise, because it loads no settings: what its
// launcher does, which the exit status follows.
void WriteOnWindows(Report& report, MarkerVerdict verdict)
{
    Line& line = Start(report, "on Windows");
    Append(line, "Windows finds no settings in ");
    Append(line, SettingsFile);
    Append(line, " (see the warning), so RegKey and RegValue are empty there, and quorvin.exe ");
    if (verdict == MarkerVerdict::Current) {
        Append(line, "ends at once");
    } else {
        Append(line, "runs ");
        AppendFirstRun(line);
    }
    Append(line, "; the exit status follows Windows");
    Emit(report);
}

void WriteAfterFirstRun(Report& report, const RestartCheck& restart, const Surroundings& seen)
{
    Line& line = Start(report, "then");
    if (!seen.setupHere) {
        Append(line, "quorvin.exe tries to start ");
        AppendFirstRun(line);
        Append(line, ", and the shell will report that it is missing; nothing more is tried");
        Emit(report);
        return;
    }
    Append(line, "quorvin.exe runs ");
    AppendFirstRun(line);
    if (restart.flag == RestartRequest) {
        Append(line, " now and, as ");
        Append(line, RestartValueName);
        Append(line, " holds ");
        AppendNumber(line, RestartRequest);
        Append(line, ", runs ");
        Append(line, SetupFile);
        Append(line, " once more after it unless that run clears ");
        Append(line, RestartValueName);
    } else {
        Append(line, " now, and runs ");
        Append(line, SetupFile);
        Append(line, " once more after it only if that run sets ");
        Append(line, RestartValueName);
        Append(line, " to ");
        AppendNumber(line, RestartRequest);
    }
    Emit(report);
}

void WriteWarnings(Report& report, const Findings& findings)
{
    for (DWORD i = 0; i < findings.warningCount && i < WarningCapacity; ++i) {
        FormatWarning(findings, i, report.line);
        Emit(report);
    }
}

void WriteUsageLine(Report& report, const char* label, const char* text, const char* more = "",
                    const char* end = "")
{
    Line& line = Start(report, label);
    Append(line, text);
    Append(line, more);
    Append(line, end);
    Emit(report);
}

void WriteUsage(Report& report, const char* version)
{
    static const char* const lines[] = {
        "Tells what quorvin.exe would do if started here with the same command tail, and why.",
        "",
        "  quorvin-check.exe /MARKER    in the folder quorvin.exe is started in",
        "",
        "It starts nothing and writes nothing. Exit status: 0 when quorvin.exe would end at",
    };
    WriteUsageLine(report, "quorvin-check", version);
    for (const char* text : lines)
        WriteUsageLine(report, nullptr, text);
    WriteUsageLine(report, nullptr, "once on Windows, 1 when it would run ", SetupFile, ", 2 for this text.");
}

}  // namespace

void WriteReport(const char* tail, const Findings& findings, const ReportOutput& out)
{
    Report report;
    report.out = &out;
    const SettingsRecord& settings = findings.settings;
    const MarkerCheck& check = findings.marker;
    WriteTail(report, tail);
    WriteFolder(report, findings.seen);
    WriteSettingsFile(report, findings.seen);
    WriteSetting(report, "  RegKey", settings.RegKey, RegKeyCapacity, " (empty: the hive's root key)");
    WriteSetting(report, "  RegValue", settings.RegValue, RegValueCapacity, " (empty: the key's default value)");
    WriteHive(report, "key HKLM", "(32-bit view) ", check.search.localMachine,
              ", as to any program that is not elevated", ", so the current user's key is tried", OtherKeyNotRead);
    WriteClosestKey(report, settings, check.search.localMachine, findings.closestLocalMachine);
    WriteHive(report, "key HKCU", "", check.search.currentUser, "", ", so there is no installation key",
              findings.currentUser);
    WriteClosestKey(report, settings, check.search.currentUser, findings.closestCurrentUser);
    WriteMarker(report, settings, check.read, check.marker);
    WriteRestart(report, findings.restart);
    WriteDecision(report, tail, check);
    if (check.verdict != MarkerVerdict::Current)
        WriteAfterFirstRun(report, findings.restart, findings.seen);
    if (findings.windowsVerdict != check.verdict)
        WriteOnWindows(report, findings.windowsVerdict);
    WriteWarnings(report, findings);
}

int RunCheck(const char* tail, const char* version, const ReportOutput& out)
{
    if (TextEquals(tail, UsageTail)) {
        Report report;
        report.out = &out;
        WriteUsage(report, version);
        return CheckUsage;
    }
    // Larger than a frame may be in a program without stack probes, so it
    // lives in zero-filled data.
    static Findings findings;
    GatherFindings(tail, findings);
    WriteReport(tail, findings, out);
    return findings.windowsVerdict == MarkerVerdict::Current ? CheckEndsAtOnce : CheckRunsInstaller;
}
