#include "output.h"

#include "file_access.h"
#include "junit.h"
#include "refuse.h"
#include "start_in_job.h"
#include "words.h"

bool WriteOut(HANDLE handle, const std::string& text)
{
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = WideFromUtf8(text);
        for (size_t at = 0; at < wide.size();) {
            DWORD written = 0;
            if (!WriteConsoleW(handle, wide.data() + at, static_cast<DWORD>(wide.size() - at), &written, nullptr) ||
                written == 0)
                return false;
            at += written;
        }
        return true;
    }
    for (size_t at = 0; at < text.size();) {
        DWORD written = 0;
        if (!WriteFile(handle, text.data() + at, static_cast<DWORD>(text.size() - at), &written, nullptr) ||
            written == 0)
            return false;
        at += written;
    }
    return true;
}

void PrintLine(const std::string& line)
{
    if (!WriteOut(GetStdHandle(STD_OUTPUT_HANDLE), line + "\n"))
        Refuse("writing to standard output failed: " + SystemMessage(GetLastError()));
}

std::string TypeName(DWORD type)
{
    Line line;
    StartLine(line, nullptr);
    AppendTypeName(line, type);
    return line.text;
}

std::string DataText(const KeptValue& value)
{
    static const char digits[] = "0123456789abcdef";
    const DWORD kept = value.size < ValueDataKept ? value.size : ValueDataKept;
    std::string text;
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
        std::string bytes;
        for (DWORD i = 0; i < kept && value.data[i] != 0; ++i)
            bytes += static_cast<char>(value.data[i]);
        text = Quoted(Utf8FromAnsi(bytes.c_str()));
    } else if (value.type == REG_DWORD && value.size == 4) {
        text = std::to_string(value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                              static_cast<DWORD>(value.data[3]) << 24);
    } else {
        for (DWORD i = 0; i < kept; ++i) {
            text += i == 0 ? "" : " ";
            text += digits[value.data[i] >> 4];
            text += digits[value.data[i] & 15];
        }
    }
    if (value.size > ValueDataKept)
        text += " ... (" + std::to_string(value.size) + " bytes)";
    return text;
}

std::string ProcessLine(const SeenProcess& p)
{
    std::string text = p.image == UnknownImage ? "a process gone before it could be named"
                     : p.tail.empty()          ? Plain(p.image)
                                               : Plain(p.image) + " " + Plain(p.tail);
    text += ": ";
    if (IsWineHelper(p.image))
        text += "Wine's own, ";
    if (p.image == UnknownImage && !p.ended) {
        text += "not judged";
    } else if (!p.ended) {
        text += "still running, ended by the judge";
    } else {
        text += IsCrashStatus(p.exitStatus) ? "crashed with exception " + Hex(p.exitStatus)
                                            : "exit status " + std::to_string(p.exitStatus);
        text += " after " + Seconds(p.milliseconds);
    }
    return text;
}

std::vector<std::string> KeyLines(const Inspection& inspection)
{
    std::vector<std::string> lines;
    for (DWORD p = 0; p < PlaceCount; ++p) {
        const PlaceInfo& place = InfoOf(static_cast<Place>(p));
        const KeyValues& values = inspection.keys[p];
        const std::string key = std::string(place.name) + "\\" + Utf8FromAnsi(inspection.findings.settings.RegKey) +
                                place.viewName;
        if (values.openResult != ERROR_SUCCESS) {
            lines.push_back(Labelled("key", key + ": none"));
            continue;
        }
        lines.push_back(Labelled("key", key + (values.count == 0 ? ": no values" : "")));
        for (DWORD i = 0; i < values.count; ++i) {
            const KeptValue& v = values.values[i];
            const std::string name = v.name[0] == '\0' ? "(default)" : Utf8FromAnsi(v.name) + (v.nameCut ? "..." : "");
            lines.push_back(Labelled("  value", name + " " + TypeName(v.type) + " " + DataText(v)));
        }
        if (values.more)
            lines.push_back(Labelled("  value", "... and more"));
    }
    return lines;
}

std::string ResultText(const Verdict& verdict)
{
    if (verdict.kind == VerdictKind::NotTried)
        return verdict.what.empty() ? "not tried" : "not tried: " + verdict.what;
    // The summary's row still ends in its word.
    if (verdict.kind == VerdictKind::RefusedDowngrade)
        return verdict.what + "; passed";
    if (!Fails(verdict))
        return "passed";
    return "FAILED: " + verdict.what + "; likely cause: " + verdict.cause;
}

std::string SummaryText(const std::vector<StepResult>& results)
{
    std::string summary = Padded("step", LabelWidth) + "result\n";
    for (const StepResult& result : results)
        summary += Padded(result.name, LabelWidth) + ResultText(result.verdict) + "\n";
    return summary;
}

std::string TimestampNow()
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    return IsoTimestamp(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
}

std::string JunitText(const std::vector<StepResult>& results, const std::string& name, const std::string& timestamp)
{
    std::vector<JunitCase> cases;
    for (const StepResult& result : results) {
        JunitCase c = {JunitCase::Passed, result.name, "", "", "", result.milliseconds};
        if (Fails(result.verdict)) {
            c.result = JunitCase::Failed;
            c.message = result.verdict.what;
            c.detail = "likely cause: " + result.verdict.cause;
        } else if (result.verdict.kind == VerdictKind::NotTried) {
            c.result = JunitCase::Skipped;
            c.message = ResultText(result.verdict);
        }
        for (const std::string& line : result.lines)
            c.output += line + "\n";
        cases.push_back(c);
    }
    return JunitReport(name, timestamp, cases);
}

bool WriteStatus(const std::wstring& file, int status)
{
    const char text[] = {static_cast<char>('0' + status), '\n'};
    return WriteWholeFile(file, text, sizeof text);
}
