// What try-judge.exe writes: its lines on standard output (UTF-8, or UTF-16
// to a console), the lines that show a start and the keys after it, the
// summary, the JUnit report and the status file.
//
// Output: each step as it goes, then the summary:
//   step           result
//   medium         passed | FAILED: <what>; likely cause: <cause>
//   first start    passed | FAILED: <what>; likely cause: <cause> | not tried
//   ...
//   newer medium   ... | the installer refused a downgrade: ...; passed
//   uninstall      ... | not tried: <why>
//
// The steps are medium, first start, second start, not elevated, with
// --newer newer medium, and uninstall ("not tried: <why>" when the installer
// registered no quiet uninstaller); with --check, medium and check alone.
#pragma once

#include "inspect.h"
#include "verdict.h"

#include <string>
#include <vector>

// Writes text to handle whole: as UTF-16 to a console, else its bytes.
// False after a failure, which GetLastError tells.
bool WriteOut(HANDLE handle, const std::string& text);

// Writes a line to standard output, refusing (refuse.h) when it cannot.
void PrintLine(const std::string& line);

// A value's data as a line shows them: text quoted as quorvin-check quotes
// it; a REG_DWORD in decimal; anything else as hexadecimal bytes. Data
// beyond those kept end with their whole size.
std::string DataText(const KeptValue& value);

// The type's name, as quorvin-check names it: "REG_SZ", "type 12".
std::string TypeName(DWORD type);

// "setup.exe /h: exit status 0 after 3.2 s", as the judge names a process.
std::string ProcessLine(const SeenProcess& process);

// The installation key in every place after a start, a line each, and its
// values.
std::vector<std::string> KeyLines(const Inspection& inspection);

// The result of one step, and what it printed.
struct StepResult {
    const char* name;
    Verdict verdict;
    std::vector<std::string> lines;
    DWORD milliseconds;  // how long the step took; 0 when not tried
};

// "passed", "<what>; passed" for a refused downgrade, "FAILED: <what>;
// likely cause: <cause>" or "not tried".
std::string ResultText(const Verdict& verdict);

// The summary: a heading and a line for each result.
std::string SummaryText(const std::vector<StepResult>& results);

// The results as a JUnit XML report: its suite named name (the medium's
// name as the user gave it), begun at timestamp (IsoTimestamp).
std::string JunitText(const std::vector<StepResult>& results, const std::string& name, const std::string& timestamp);

// The time now as the JUnit report's timestamp.
std::string TimestampNow();

// Writes the exit status to file, as its digit and a line end; false after a
// failure, which GetLastError tells.
bool WriteStatus(const std::wstring& file, int status);
