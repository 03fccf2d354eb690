#include "start_record.h"

#include <vector>

namespace {

const char EndLine[] = "end";
const char ProcessField[] = "process";
const char RefusedField[] = "refused";

// What a field holds, and where it goes: one of these is set.
struct Field {
    const char* name;
    std::string* text = nullptr;    // UTF-8 as it is
    std::wstring* wide = nullptr;   // UTF-8 in the file
    bool* flag = nullptr;           // 0 or 1
    DWORD* number = nullptr;        // decimal digits
    int* status = nullptr;          // -1, or decimal digits up to 255
    unsigned* count = nullptr;      // decimal digits up to StartProcessCapacity
    std::string* names = nullptr;   // encoded values between single blanks, kept encoded
};

Field Text(const char* name, std::string& to)
{
    Field field{name};
    field.text = &to;
    return field;
}
Field Wide(const char* name, std::wstring& to)
{
    Field field{name};
    field.wide = &to;
    return field;
}
Field Flag(const char* name, bool& to)
{
    Field field{name};
    field.flag = &to;
    return field;
}
Field Number(const char* name, DWORD& to)
{
    Field field{name};
    field.number = &to;
    return field;
}
Field Status(const char* name, int& to)
{
    Field field{name};
    field.status = &to;
    return field;
}
Field Count(const char* name, unsigned& to)
{
    Field field{name};
    field.count = &to;
    return field;
}
Field Names(const char* name, std::string& to)
{
    Field field{name};
    field.names = &to;
    return field;
}

// The request's fields, bound to request: the one list that both the writer
// and the reader go by.
std::vector<Field> RequestFields(StartRequest& request)
{
    StartPlan& plan = request.plan;
    return {
        Wide("exe", plan.exe),
        Wide("commandLine", plan.commandLine),
        Wide("dir", plan.dir),
        Flag("filtered", plan.filtered),
        Wide("output", plan.output),
        Number("timeLimit", plan.timeLimit),
        Flag("throughStartCmd", plan.throughStartCmd),
        Flag("untilAllEnd", plan.untilAllEnd),
        Wide("screenshotFile", plan.screenshotFile),
        Text("screenshotShown", plan.screenshotShown),
        Flag("softwareLocked", request.softwareLocked),
        Flag("hasStandInKey", request.hasStandInKey),
        Wide("standInKey", request.standInKey),
        Flag("hasPerMachineKey", request.hasPerMachineKey),
        Wide("perMachineKey", request.perMachineKey),
    };
}

// The record's fields besides its processes.
std::vector<Field> RecordFields(StartRecord& record)
{
    StartObservation& seen = record.seen;
    return {
        Number("standInsMade", record.standInsMade),
        Flag("started", seen.started),
        Text("failure", seen.failure),
        Flag("throughStartCmd", seen.throughStartCmd),
        Flag("timedOut", seen.timedOut),
        Number("timeLimit", seen.timeLimit),
        Text("screenshot", seen.screenshot),
        Text("starterOutput", seen.starterOutput),
        Text("elevationAsked", seen.elevationAsked),
    };
}

// The account's fields.
std::vector<Field> AccountFields(ControllerAccount& account)
{
    return {
        Flag("timedOut", account.timedOut),
        Flag("stopped", account.stopped),
        Status("runnerStatus", account.runnerStatus),
        Count("left", account.left),
        Names("leftNames", account.leftNames),
        Flag("picture", account.picture),
    };
}

std::string FieldText(const std::string& name, const std::string& value)
{
    return name + "=" + PercentEncoded(value) + "\n";
}

std::string FieldLine(const Field& field)
{
    if (field.text != nullptr)
        return FieldText(field.name, *field.text);
    if (field.wide != nullptr)
        return FieldText(field.name, FileUtf8(*field.wide));
    if (field.flag != nullptr)
        return FieldText(field.name, *field.flag ? "1" : "0");
    if (field.status != nullptr)
        return FieldText(field.name, std::to_string(*field.status));
    if (field.count != nullptr)
        return FieldText(field.name, std::to_string(*field.count));
    if (field.names != nullptr)
        return std::string(field.name) + "=" + *field.names + "\n";
    return FieldText(field.name, std::to_string(*field.number));
}

int HexDigit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// value decoded from encoded; false, with why, when it is not encoded as the
// files encode or would decode to more than StartValueCapacity bytes.
bool Decode(const std::string& encoded, std::string& value, std::string& why)
{
    value.clear();
    for (size_t i = 0; i < encoded.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(encoded[i]);
        if (value.size() == StartValueCapacity) {
            why = "its value is longer than " + std::to_string(StartValueCapacity) + " bytes";
            return false;
        }
        if (c == '%') {
            const int h = i + 1 < encoded.size() ? HexDigit(encoded[i + 1]) : -1;
            const int l = i + 2 < encoded.size() ? HexDigit(encoded[i + 2]) : -1;
            if (h < 0 || l < 0) {
                why = "its value has a % that two hexadecimal digits do not follow";
                return false;
            }
            value += static_cast<char>(h << 4 | l);
            i += 2;
        } else if (c < 0x21 || c > 0x7E || c == '=') {
            why = "its value holds a byte that is not encoded (" + std::to_string(c) + ")";
            return false;
        } else {
            value += static_cast<char>(c);
        }
    }
    return true;
}

bool ReadNumber(const std::string& text, DWORD& number)
{
    if (text.empty() || text.size() > 10)
        return false;
    unsigned long long n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > 0xFFFFFFFFull)
        return false;
    number = static_cast<DWORD>(n);
    return true;
}

// A line of a file: its number (from 1), its name and its value as written.
struct Entry {
    size_t line;
    std::string name;
    std::string raw;
};

std::string AtLine(size_t line)
{
    return "line " + std::to_string(line) + ": ";
}

// The parts of raw between single blanks: one for an empty raw.
std::vector<std::string> SplitAtBlanks(const std::string& raw)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        const size_t blank = raw.find(' ', at);
        parts.push_back(raw.substr(at, blank == std::string::npos ? std::string::npos : blank - at));
        if (blank == std::string::npos)
            return parts;
        at = blank + 1;
    }
}

// The names of a list of encoded names between single blanks, decoded;
// false, with why, when raw is not one of at most AccountNameCapacity.
bool ReadNames(const std::string& raw, std::vector<std::string>& names, std::string& why)
{
    names.clear();
    if (raw.empty())
        return true;
    for (const std::string& part : SplitAtBlanks(raw)) {
        if (part.empty()) {
            why = "an empty name, or a blank too many";
            return false;
        }
        if (names.size() == AccountNameCapacity) {
            why = "more than " + std::to_string(AccountNameCapacity) + " names";
            return false;
        }
        names.emplace_back();
        if (!Decode(part, names.back(), why))
            return false;
    }
    return true;
}

// The lines of text up to end=1, which must be its last; false, with error,
// when text is not a file of NAME=VALUE lines so ended.
bool ReadEntries(const std::string& text, std::vector<Entry>& entries, std::string& error)
{
    entries.clear();
    if (text.size() > StartFileCapacity) {
        error = "it is longer than " + std::to_string(StartFileCapacity) + " bytes";
        return false;
    }
    size_t at = 0;
    for (size_t number = 1;; ++number) {
        if (at == text.size()) {
            error = "it ends without the line end=1";
            return false;
        }
        size_t end = text.find('\n', at);
        const bool last = end == std::string::npos;
        if (last)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        at = last ? text.size() : end + 1;
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) {
            error = AtLine(number) + "it is not NAME=VALUE";
            return false;
        }
        Entry entry = {number, line.substr(0, equals), ""};
        for (const char c : entry.name) {
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
                error = AtLine(number) + "its name is not letters";
                return false;
            }
        }
        entry.raw = line.substr(equals + 1);
        if (entry.name == EndLine) {
            if (entry.raw != "1") {
                error = AtLine(number) + "end is not 1";
                return false;
            }
            if (at != text.size()) {
                error = AtLine(number + 1) + "something follows end=1";
                return false;
            }
            return true;
        }
        entries.push_back(entry);
    }
}

// Sets fields from entry; false, with error, when it names none of them,
// one already set, or its value is not of the field's kind.
bool Take(const Entry& entry, std::vector<Field>& fields, std::vector<bool>& set, std::string& error)
{
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field& field = fields[i];
        if (entry.name != field.name)
            continue;
        if (set[i]) {
            error = AtLine(entry.line) + entry.name + " is given twice";
            return false;
        }
        set[i] = true;
        std::string value, why;
        if (field.names != nullptr) {
            std::vector<std::string> names;
            if (!ReadNames(entry.raw, names, why)) {
                error = AtLine(entry.line) + entry.name + ": " + why;
                return false;
            }
            *field.names = entry.raw;
            return true;
        }
        if (!Decode(entry.raw, value, why)) {
            error = AtLine(entry.line) + entry.name + ": " + why;
            return false;
        }
        if (field.text != nullptr) {
            *field.text = value;
        } else if (field.wide != nullptr) {
            *field.wide = FileUnits(value);
        } else if (field.flag != nullptr) {
            if (value != "0" && value != "1") {
                error = AtLine(entry.line) + entry.name + " is neither 0 nor 1";
                return false;
            }
            *field.flag = value == "1";
        } else if (field.status != nullptr) {
            DWORD number = 0;
            if (value == "-1") {
                *field.status = -1;
            } else if (ReadNumber(value, number) && number <= 255) {
                *field.status = static_cast<int>(number);
            } else {
                error = AtLine(entry.line) + entry.name + " is neither -1 nor a number from 0 to 255";
                return false;
            }
        } else if (field.count != nullptr) {
            DWORD number = 0;
            if (!ReadNumber(value, number) || number > StartProcessCapacity) {
                error = AtLine(entry.line) + entry.name + " is not a number from 0 to " +
                        std::to_string(StartProcessCapacity);
                return false;
            }
            *field.count = number;
        } else if (!ReadNumber(value, *field.number)) {
            error = AtLine(entry.line) + entry.name + " is not a number from 0 to 4294967295";
            return false;
        }
        return true;
    }
    error = AtLine(entry.line) + "unknown field " + entry.name;
    return false;
}

bool AllSet(const std::vector<Field>& fields, const std::vector<bool>& set, std::string& error)
{
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!set[i]) {
            error = "the field " + std::string(fields[i].name) + " is missing";
            return false;
        }
    }
    return true;
}

// The process of a process= line's value: five encoded fields between
// single blanks.
bool ReadProcess(const Entry& entry, SeenProcess& process, std::string& error)
{
    const std::vector<std::string> parts = SplitAtBlanks(entry.raw);
    const std::string where = AtLine(entry.line) + "process: ";
    if (parts.size() != 5) {
        error = where + "it has " + std::to_string(parts.size()) + " fields, not 5";
        return false;
    }
    std::string why;
    if (!Decode(parts[0], process.image, why) || !Decode(parts[1], process.tail, why)) {
        error = where + why;
        return false;
    }
    if (parts[2] != "0" && parts[2] != "1") {
        error = where + "ended is neither 0 nor 1";
        return false;
    }
    process.ended = parts[2] == "1";
    if (!ReadNumber(parts[3], process.exitStatus) || !ReadNumber(parts[4], process.milliseconds)) {
        error = where + "its exit status and time are not numbers from 0 to 4294967295";
        return false;
    }
    return true;
}

}  // namespace

std::string PercentEncoded(const std::string& value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : value) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x21 || b > 0x7E || b == '%' || b == '=') {
            encoded += '%';
            encoded += digits[b >> 4];
            encoded += digits[b & 15];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

std::string FileUtf8(const std::wstring& units)
{
    std::string utf8;
    for (size_t i = 0; i < units.size(); ++i) {
        unsigned long c = static_cast<unsigned long>(units[i]) & 0xFFFF;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) {
            const unsigned long low = static_cast<unsigned long>(units[i + 1]) & 0xFFFF;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | c >> 6);
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | c >> 12);
            utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | c >> 18);
            utf8 += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

std::wstring FileUnits(const std::string& utf8)
{
    std::wstring units;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        // The sequence's length, its first bits and the range of its second
        // byte, which rules out overlong forms, surrogates and what lies
        // beyond U+10FFFF. What breaks off is one U+FFFD for the bytes read
        // so far (the maximal subpart), and reading goes on after them.
        size_t length = 1;
        unsigned long c = lead;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, c = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, c = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
        } else if (lead >= 0x80) {
            c = 0xFFFD;
        }
        size_t taken = 1;
        for (; taken < length && i + taken < utf8.size(); ++taken) {
            const unsigned char next = static_cast<unsigned char>(utf8[i + taken]);
            if (taken == 1 ? next < low || next > high : (next & 0xC0) != 0x80)
                break;
            c = c << 6 | (next & 0x3F);
        }
        if (taken < length)
            c = 0xFFFD;
        i += taken;
        if (c >= 0x10000) {
            units += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units += static_cast<wchar_t>(c);
        }
    }
    return units;
}

std::string RequestText(const StartRequest& request)
{
    StartRequest copy = request;
    std::string text;
    for (const Field& field : RequestFields(copy))
        text += FieldLine(field);
    return text + FieldText(EndLine, "1");
}

std::string RecordText(const StartRecord& record)
{
    if (record.refused)
        return FieldText(RefusedField, record.refusedCause) + FieldText(EndLine, "1");
    StartRecord copy = record;
    std::string text;
    for (const Field& field : RecordFields(copy))
        text += FieldLine(field);
    for (const SeenProcess& p : record.seen.processes)
        text += std::string(ProcessField) + "=" + PercentEncoded(p.image) + " " + PercentEncoded(p.tail) + " " +
                (p.ended ? "1" : "0") + " " + std::to_string(p.exitStatus) + " " + std::to_string(p.milliseconds) +
                "\n";
    return text + FieldText(EndLine, "1");
}

std::string AccountText(const ControllerAccount& account)
{
    ControllerAccount copy = account;
    std::string text;
    for (const Field& field : AccountFields(copy))
        text += FieldLine(field);
    return text + FieldText(EndLine, "1");
}

bool ParseRequest(const std::string& text, StartRequest& request, std::string& error)
{
    request = StartRequest();
    std::vector<Entry> entries;
    if (!ReadEntries(text, entries, error))
        return false;
    std::vector<Field> fields = RequestFields(request);
    std::vector<bool> set(fields.size(), false);
    for (const Entry& entry : entries) {
        if (!Take(entry, fields, set, error))
            return false;
    }
    return AllSet(fields, set, error);
}

bool ParseRecord(const std::string& text, StartRecord& record, std::string& error)
{
    record = StartRecord();
    std::vector<Entry> entries;
    if (!ReadEntries(text, entries, error))
        return false;
    if (!entries.empty() && entries.front().name == RefusedField) {
        if (entries.size() > 1) {
            error = AtLine(entries[1].line) + "a refused record holds nothing else";
            return false;
        }
        std::string why;
        if (!Decode(entries.front().raw, record.refusedCause, why)) {
            error = AtLine(entries.front().line) + RefusedField + ": " + why;
            return false;
        }
        record.refused = true;
        return true;
    }
    std::vector<Field> fields = RecordFields(record);
    std::vector<bool> set(fields.size(), false);
    for (const Entry& entry : entries) {
        if (entry.name == ProcessField) {
            if (record.seen.processes.size() == StartProcessCapacity) {
                error = AtLine(entry.line) + "more than " + std::to_string(StartProcessCapacity) + " processes";
                return false;
            }
            record.seen.processes.emplace_back();
            if (!ReadProcess(entry, record.seen.processes.back(), error))
                return false;
        } else if (entry.name == RefusedField) {
            error = AtLine(entry.line) + "refused must be the record's only field";
            return false;
        } else if (!Take(entry, fields, set, error)) {
            return false;
        }
    }
    return AllSet(fields, set, error);
}

bool ParseAccount(const std::string& text, ControllerAccount& account, std::string& error)
{
    account = ControllerAccount();
    std::vector<Entry> entries;
    if (!ReadEntries(text, entries, error))
        return false;
    std::vector<Field> fields = AccountFields(account);
    std::vector<bool> set(fields.size(), false);
    for (const Entry& entry : entries) {
        if (!Take(entry, fields, set, error))
            return false;
    }
    if (!AllSet(fields, set, error))
        return false;
    if (account.stopped && account.runnerStatus != -1)
        error = "the start was stopped, yet its runner has the status " + std::to_string(account.runnerStatus);
    else if (account.picture && !account.timedOut)
        error = "a picture of a start that did not time out";
    else if (AccountNames(account.leftNames).size() > account.left)
        error = "more names than the " + std::to_string(account.left) + " processes left";
    else
        return true;
    return false;
}

std::vector<std::string> AccountNames(const std::string& leftNames)
{
    std::vector<std::string> names;
    std::string why;
    if (!ReadNames(leftNames, names, why))
        names.clear();
    return names;
}
