#include "medium.h"

#include "files.h"
#include "install_key.h"
#include "start_in_job.h"
#include "startup.h"
#include "text.h"
#include "words.h"

#include <string.h>

namespace {

// LauncherFile in UTF-16; its characters are ASCII.
template <size_t Size>
struct WideName {
    wchar_t text[Size];
};
template <size_t Size>
constexpr WideName<Size> Widened(const char (&name)[Size])
{
    WideName<Size> wide{};
    for (size_t i = 0; i < Size; ++i)
        wide.text[i] = static_cast<wchar_t>(name[i]);
    return wide;
}
constexpr WideName<sizeof LauncherFile> LauncherFileWide = Widened(LauncherFile);

}  // namespace

const wchar_t* const LauncherName = LauncherFileWide.text;
const char* const LauncherNameText = LauncherFile;

const char UserAccountControlSource[] =
    "https://learn.microsoft.com/en-us/windows/security/application-security/application-control/"
    "user-account-control/how-it-works";

const char ElevationAsOnWindows[] =
    "which installer runs elevated: the judge starts the launcher with its own, elevated token where Windows "
    "would elevate setup.exe, and with a token without the Administrators group where it would not";

namespace {

bool IsBlankUnit(wchar_t c)
{
    return c >= 0x01 && c <= 0x20;
}

// Whether word is name, letter case aside.
bool IsWord(const std::wstring& word, const wchar_t* name)
{
    return word.find(L'\0') == std::wstring::npos && SameLetters(word.c_str(), name);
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

// text in the ANSI code page, as Windows gives a program its command line
// through GetCommandLineA: a character that the code page lacks becomes the
// code page's default character.
std::string AnsiFromWide(const std::wstring& text)
{
    if (text.empty())
        return "";
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string ansi(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &ansi[0], size, nullptr, nullptr);
    return ansi;
}

// "a blank", "a tab": the unit as the faults name it.
std::string BlankName(unsigned char c)
{
    return c == ' ' ? "a blank" : c == '\t' ? "a tab" : "a control character (" + Hex(c) + ")";
}

// Whether line is a batch file's comment: rem, or a label's "::".
bool IsComment(const std::wstring& line, size_t at)
{
    if (line.compare(at, 2, L"::") == 0)
        return true;
    size_t end = at;
    const std::wstring word = TakeWord(line, end);
    return IsWord(word, L"rem");
}

}  // namespace

CommandLineParts SplitCommandLine(const std::wstring& line)
{
    size_t at = 0;
    CommandLineParts parts;
    parts.program = TakeWord(line, at);
    const std::string ansi = AnsiFromWide(line);
    const char* tail = FindCommandTail(ansi.c_str());
    parts.tail = WideFromCodePage(CP_ACP, tail, strlen(tail));
    return parts;
}

std::vector<TailFault> TailFaults(const std::wstring& wideTail)
{
    const std::string tail = AnsiFromWide(wideTail);
    const std::string shown = Quoted(Utf8(wideTail));
    const std::string always = "quorvin.exe compares the tail with \"/\" and the installed marker, so it runs "
                               "setup.exe at every start";
    std::vector<TailFault> faults;
    if (tail.empty())
        return {{"the command tail is empty", always + "; give it /MARKER after quorvin.exe and a blank"}};
    if (tail[0] != '/')
        return {{"the command tail " + shown + " does not begin with \"/\"", always + "; give it /MARKER"}};
    if (tail.size() == 1)
        return {{"the command tail " + shown + " holds no marker after its \"/\"", always + "; give it /MARKER"}};
    const std::string lead(1, MarkerLead);
    if (tail[1] != MarkerLead)
        faults.push_back({"the marker in the command tail " + shown + " does not begin with \"" + lead + "\"",
                          "a marker that does not begin with \"" + lead + "\" never matches: quorvin.exe takes only "
                              "such a marker for one that an installer wrote, so it runs setup.exe at every start; "
                              "choose a marker that begins with \"" + lead + "\""});
    const size_t length = tail.size() - 1;
    if (length > MarkerCapacity - 1)
        faults.push_back({"the marker in the command tail is " + std::to_string(length) + " bytes long, more than the " +
                              std::to_string(MarkerCapacity - 1) + " that quorvin.exe reads",
                          "a marker of " + std::to_string(length) + " bytes never matches: quorvin.exe reads at most " +
                              std::to_string(MarkerCapacity - 1) + " bytes of marker from the registry, so it runs "
                              "setup.exe at every start; choose a shorter marker"});
    const unsigned char last = static_cast<unsigned char>(tail.back());
    if (IsBlank(last))
        faults.push_back({"the command tail " + shown + " has " + BlankName(last) + " after the marker",
                          BlankName(last) + " after the marker is part of the tail, where every byte after the "
                              "\"/\" counts, so the tail never equals \"/\" and the installed marker and quorvin.exe "
                              "runs setup.exe at every start; remove what follows the marker on the line"});
    return faults;
}

bool IsLauncherName(const std::wstring& name)
{
    return IsWord(name, LauncherName);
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
        size_t wordAt = at;
        std::wstring word = TakeWord(line, next);
        if (IsWord(word, L"start")) {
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
                if (IsWord(option, L"/d"))
                    TakeWord(line, next);
                SkipBlanks(line, next);
            }
            wordAt = next;
            word = TakeWord(line, next);
        }
        if (IsLauncherName(word)) {
            found.line = line.substr(at);
            found.launcherLine = line.substr(wordAt);
            found.tail = SplitCommandLine(found.launcherLine).tail;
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
// ERROR_ELEVATION_REQUIRED. The answers are an administrator's in Admin
// Approval Mode where installer detection is on (see "Where Wine is not
// Windows" in medium.h).
Elevation WindowsElevation(bool hasManifest, ExecutionLevel level, bool is32Bit)
{
    switch (level) {
    case ExecutionLevel::RequireAdministrator:
        return {true, "runs elevated: its manifest asks for requireAdministrator"};
    case ExecutionLevel::HighestAvailable:
        return {true, "runs elevated: its manifest asks for highestAvailable, which elevates an administrator "
                      "(a standard user's start is as invoker)"};
    case ExecutionLevel::AsInvoker:
        return {false, "runs not elevated: its manifest asks for asInvoker"};
    case ExecutionLevel::None:
    case ExecutionLevel::Unknown:
        break;
    }
    const std::string without = hasManifest ? "its manifest asks for no execution level" : "it has no manifest";
    if (is32Bit)
        return {true, "runs elevated: " + without +
                          ", and installer detection, on by default except in enterprise editions, takes a "
                          "32-bit program named setup.exe for an installer"};
    return {false, "runs not elevated: " + without + ", and installer detection leaves 64-bit programs alone"};
}

std::string VirtualizationNote(bool hasManifest)
{
    return std::string(hasManifest ? "asks in its manifest for no execution level" : "has no manifest") +
           ": where installer detection is off (the default policy of enterprise editions), Windows starts it "
           "virtualized, its writes to HKLM\\Software go to the user's VirtualStore, quorvin.exe (asInvoker) never "
           "reads them, and setup.exe runs at every start; give setup.exe a manifest with a requestedExecutionLevel "
           "(requireAdministrator for a per-machine installer, asInvoker for a per-user one)";
}
