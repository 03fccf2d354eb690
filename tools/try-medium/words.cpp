#include "words.h"

#include "start_in_job.h"

#include <stdio.h>

std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        char shown[4];
        quoted.append(shown, ShowQuotedByte(static_cast<unsigned char>(c), shown));
    }
    return quoted + "\"";
}

std::string Plain(const std::string& text)
{
    return ShowsPlainly(text.data(), static_cast<DWORD>(text.size())) ? text : Quoted(text);
}

std::string Padded(const std::string& text, size_t width)
{
    // Text that fills the width still gets one blank, which pushes what follows out of its column.
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string Labelled(const char* label, const std::string& text)
{
    return Padded(label, LabelWidth) + text;
}

std::string Seconds(DWORD milliseconds)
{
    char text[32];
    // Tenths are cut, not rounded: 1999 gives "1.9 s".
    snprintf(text, sizeof text, "%lu.%lu s", static_cast<unsigned long>(milliseconds / 1000),
             static_cast<unsigned long>(milliseconds % 1000 / 100));
    return text;
}

std::string Hex(DWORD value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

std::string Utf8Of(const Line& line)
{
    return Utf8FromAnsi(line.text);
}

bool SameName(const std::string& a, const char* b)
{
    // c_str() would end the comparison at an embedded NUL, so a name with one is refused first.
    return a.find('\0') == std::string::npos && SameLetters(a.c_str(), b);
}
