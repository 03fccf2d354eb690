#include "medium.h"

#include <string.h>

#define LAUNCHER_NAME "quorvin.exe"
const wchar_t LauncherName[] = L"" LAUNCHER_NAME;
const char LauncherNameText[] = LAUNCHER_NAME;

namespace {

// Windows' side of each difference is written down at these addresses.
const char UserAccountControlSource[] =
    "https://learn.microsoft.com/en-us/windows/security/application-security/application-control/"
    "user-account-control/how-it-works";

const WineDifferenceNote Notes[] = {
    // WineDifference::Utf8Mark
    {"a UTF-8 byte-order mark in autorun.inf or quorvin.ini",
     "the profile calls read a file as UTF-16 when it begins with that mark's UTF-16 form, and in the ANSI "
     "code page otherwise: a UTF-8 mark is three more characters of the first line, so a section named on "
     "that line ([autorun], [Quorvin]) is not found",
     "skips a UTF-8 mark and reads the file as UTF-8",
     "takes [autorun] as missing when autorun.inf names it after the mark on its first line, and fails a "
     "start on the report's warning about quorvin.ini where Windows would read other settings: the mark "
     "before [Quorvin] on its first line, or text beyond ASCII",
     "https://devblogs.microsoft.com/oldnewthing/20240606-00/?p=109861 and "
     "https://teratermproject.github.io/manual/5/en/reference/dev/win32api.html"},
    // WineDifference::Elevation
    {"which installer runs elevated",
     "the shell starts setup.exe elevated, after a prompt, when its manifest asks for requireAdministrator "
     "or highestAvailable, or asks for no level and installer detection takes it for an installer (a "
     "32-bit program named setup.exe); otherwise with the launcher's own token, which autorun, shortcuts "
     "and Explorer give without the Administrators group",
     "starts it with whatever token the launcher has, even when its manifest asks for administrator "
     "rights",
     "starts the launcher with its own, elevated token where Windows would elevate setup.exe, and with a "
     "token without the Administrators group where it would not",
     UserAccountControlSource},
    // WineDifference::SoftwareAccess
    {"who may write below HKEY_LOCAL_MACHINE\\Software",
     "HKEY_LOCAL_MACHINE\\SOFTWARE lets SYSTEM, Administrators and the creator of each key below it do "
     "everything and Users only read, and every key below it inherits that, so that a program that is not "
     "elevated may read there but write nothing",
     "HKEY_LOCAL_MACHINE\\Software has no access list, and Wine checks a key's list when the key is opened, "
     "never its parent's when a key is created below it: every program may create keys there (measured with "
     "Wine 8)",
     "before a start that is not elevated, gives HKEY_LOCAL_MACHINE\\Software (both views) Windows' list, and "
     "makes a missing installation key there one that only SYSTEM and Administrators may open until the start "
     "has ended: the installer's writes to it fail as on Windows, and the launcher, refused, looks under "
     "HKEY_CURRENT_USER as it does where the key is missing; before the start \"not elevated\", gives a "
     "per-machine installation key the list it inherits on Windows",
     "https://stigaview.com/products/winserv2025/v1r1/WN25-00-000170"},
};

bool IsBlankUnit(wchar_t c)
{
    return c >= 0x01 && c <= 0x20;
}

wchar_t LowerAscii(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool SameLetters(const std::wstring& a, const wchar_t* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != L'\0'; ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return i == a.size() && b[i] == L'\0';
}

// The word of text at position at (quoted or up to a blank) and the position
// after it; a quoted word is given without its quotes.
std::wstring TakeWord(const std::wstring& text, size_t& at)
{
    std::wstring word;
    if (at < text.size() && text[at] == L'"') {
        const size_t close = text.find(L'"', at + 1);
        const size_t end = close == std::wstring::npos ? text.size() : close;
        word = text.substr(at + 1, end - at - 1);
        at = close == std::wstring::npos ? end : close + 1;
        return word;
    }
    const size_t begin = at;
    while (at < text.size() && !IsBlankUnit(text[at]))
        ++at;
    return text.substr(begin, at - begin);
}

void SkipBlanks(const std::wstring& text, size_t& at)
{
    while (at < text.size() && IsBlankUnit(text[at]))
        ++at;
}

char LowerByte(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The tail of a start line: what follows the program, without the blanks
// around it.
std::wstring TailAfter(const std::wstring& line, size_t at)
{
    SkipBlanks(line, at);
    size_t end = line.size();
    while (end > at && IsBlankUnit(line[end - 1]))
        --end;
    return line.substr(at, end - at);
}

// Whether line is a batch file's comment: rem, or a label's "::".
bool IsComment(const std::wstring& line, size_t at)
{
    if (line.compare(at, 2, L"::") == 0)
        return true;
    size_t end = at;
    const std::wstring word = TakeWord(line, end);
    return SameLetters(word, L"rem");
}

}  // namespace

const WineDifferenceNote& NoteOf(WineDifference difference)
{
    return Notes[static_cast<size_t>(difference)];
}

bool Utf8MarkHidesSection(const char* bytes, size_t size, const char* section)
{
    static const char mark[] = "\xEF\xBB\xBF";
    if (size < 3 || memcmp(bytes, mark, 3) != 0)
        return false;
    size_t at = 3;
    while (at < size && (bytes[at] == ' ' || bytes[at] == '\t'))
        ++at;
    if (at >= size || bytes[at] != '[')
        return false;
    ++at;
    while (at < size && (bytes[at] == ' ' || bytes[at] == '\t'))
        ++at;
    for (; *section != '\0'; ++section, ++at) {
        if (at >= size || LowerByte(bytes[at]) != LowerByte(*section))
            return false;
    }
    while (at < size && (bytes[at] == ' ' || bytes[at] == '\t'))
        ++at;
    return at < size && bytes[at] == ']';
}

CommandLineParts SplitCommandLine(const std::wstring& line)
{
    size_t at = 0;
    CommandLineParts parts;
    parts.program = TakeWord(line, at);
    SkipBlanks(line, at);
    parts.tail = line.substr(at);
    return parts;
}

bool IsLauncherName(const std::wstring& name)
{
    return SameLetters(name, LauncherName);
}

bool FindStartLine(const std::wstring& script, BatchStart& found)
{
    size_t lineStart = 0;
    while (lineStart < script.size()) {
        size_t lineEnd = script.find(L'\n', lineStart);
        if (lineEnd == std::wstring::npos)
            lineEnd = script.size();
        std::wstring line = script.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();

        size_t at = 0;
        SkipBlanks(line, at);
        // "@" keeps cmd from echoing the line; it changes nothing else.
        while (at < line.size() && line[at] == L'@')
            ++at;
        SkipBlanks(line, at);
        if (at >= line.size() || IsComment(line, at))
            continue;
        size_t next = at;
        std::wstring word = TakeWord(line, next);
        if (SameLetters(word, L"start")) {
            SkipBlanks(line, next);
            // start takes a first quoted word as the window's title.
            if (next < line.size() && line[next] == L'"') {
                TakeWord(line, next);
                SkipBlanks(line, next);
            }
            // Its switches; /D takes the folder as the next word.
            while (next < line.size() && line[next] == L'/') {
                const std::wstring option = TakeWord(line, next);
                SkipBlanks(line, next);
                if (SameLetters(option, L"/d"))
                    TakeWord(line, next);
                SkipBlanks(line, next);
            }
            word = TakeWord(line, next);
        }
        if (IsLauncherName(word)) {
            found.line = line.substr(at);
            found.tail = TailAfter(line, next);
            return true;
        }
    }
    return false;
}

ExecutionLevel RequestedExecutionLevel(const char* manifest, size_t size, std::string& unknownLevel)
{
    const std::string text(manifest, size);
    static const struct {
        const char* name;
        ExecutionLevel level;
    } levels[] = {{"asInvoker", ExecutionLevel::AsInvoker},
                  {"highestAvailable", ExecutionLevel::HighestAvailable},
                  {"requireAdministrator", ExecutionLevel::RequireAdministrator}};
    size_t at = 0;
    while ((at = text.find('<', at)) != std::string::npos) {
        // Comments and declarations hold no elements, though they may hold
        // their text.
        static const struct {
            const char* open;
            const char* close;
        } skipped[] = {{"<!--", "-->"}, {"<?", "?>"}, {"<!", ">"}};
        bool skippedOne = false;
        for (const auto& s : skipped) {
            if (text.compare(at, strlen(s.open), s.open) == 0) {
                const size_t close = text.find(s.close, at + strlen(s.open));
                at = close == std::string::npos ? text.size() : close + strlen(s.close);
                skippedOne = true;
                break;
            }
        }
        if (skippedOne)
            continue;
        ++at;
        const size_t nameEnd = text.find_first_of(" \t\r\n/>", at);
        if (nameEnd == std::string::npos)
            break;
        std::string name = text.substr(at, nameEnd - at);
        // A namespace prefix (ms_asmv2:) names the schema, not the element.
        const size_t colon = name.find(':');
        if (colon != std::string::npos)
            name = name.substr(colon + 1);
        at = nameEnd;
        if (name != "requestedExecutionLevel")
            continue;
        const size_t end = text.find('>', at);
        const std::string attributes = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t a = 0;
        while ((a = attributes.find("level", a)) != std::string::npos) {
            // Only the attribute itself, not a word that ends in "level".
            const bool whole = a > 0 && strchr(" \t\r\n", attributes[a - 1]) != nullptr;
            size_t v = a + 5;
            a = v;
            while (v < attributes.size() && strchr(" \t\r\n", attributes[v]) != nullptr)
                ++v;
            if (!whole || v >= attributes.size() || attributes[v] != '=')
                continue;
            ++v;
            while (v < attributes.size() && strchr(" \t\r\n", attributes[v]) != nullptr)
                ++v;
            if (v >= attributes.size() || (attributes[v] != '"' && attributes[v] != '\''))
                continue;
            const size_t close = attributes.find(attributes[v], v + 1);
            const std::string value = attributes.substr(v + 1, close == std::string::npos ? std::string::npos
                                                                                       : close - v - 1);
            for (const auto& l : levels) {
                if (value == l.name)
                    return l.level;
            }
            unknownLevel = value;
            return ExecutionLevel::Unknown;
        }
        unknownLevel.clear();
        return ExecutionLevel::Unknown;
    }
    return ExecutionLevel::None;
}

// The rules are Windows' own, in "How User Account Control works"
// (UserAccountControlSource): a requested execution level in the manifest
// decides, and only where there is none does installer detection apply, to
// 32-bit programs alone, among them those whose file name holds "setup" -
// which the launcher's installer always does. The shell, which the launcher
// starts setup.exe through, elevates what CreateProcess refuses with
// ERROR_ELEVATION_REQUIRED; highestAvailable is an administrator's full token.
Elevation WindowsElevation(bool hasManifest, ExecutionLevel level, bool is32Bit)
{
    switch (level) {
    case ExecutionLevel::RequireAdministrator:
        return {true, "runs elevated: its manifest asks for requireAdministrator"};
    case ExecutionLevel::HighestAvailable:
        return {true, "runs elevated: its manifest asks for highestAvailable, an administrator's full rights"};
    case ExecutionLevel::AsInvoker:
        return {false, "runs not elevated: its manifest asks for asInvoker"};
    case ExecutionLevel::None:
    case ExecutionLevel::Unknown:
        break;
    }
    const std::string without = hasManifest ? "its manifest asks for no execution level" : "it has no manifest";
    if (is32Bit)
        return {true, "runs elevated: " + without +
                          ", and installer detection takes a 32-bit program named setup.exe for an installer"};
    return {false, "runs not elevated: " + without + ", and installer detection leaves 64-bit programs alone"};
}
