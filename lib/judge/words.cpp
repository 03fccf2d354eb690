#include "words.h"

#include "start_in_job.h"

#include <stdio.h>

namespace {

// The length of the UTF-8 sequence at text[at] when it is a character that
// a terminal or a viewer takes as a control, not text: one of C1
// (U+0080..U+009F, the escape sequences' CSI among them) or the line and
// paragraph separators (U+2028, U+2029); else 0.
size_t ControlCharacterAt(const std::string& text, size_t at)
{
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    if (byte(at) == 0xC2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F)
        return 2;
    if (byte(at) == 0xE2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9))
        return 3;
    return 0;
}

}  // namespace

std::string Quoted(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string quoted = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (const size_t length = ControlCharacterAt(text, i)) {
            for (size_t k = 0; k < length; ++k) {
                const unsigned char b = static_cast<unsigned char>(text[i + k]);
                quoted += {'\\', 'x', digits[b >> 4], digits[b & 15]};
            }
            i += length - 1;
            continue;
        }
        char shown[4];
        quoted.append(shown, ShowQuotedByte(c, shown));
    }
    return quoted + "\"";
}

std::string Plain(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (ControlCharacterAt(text, i) != 0)
            return Quoted(text);
    }
    return ShowsPlainly(text.data(), static_cast<DWORD>(text.size())) ? text : Quoted(text);
}

std::string Padded(const std::string& text, size_t width)
{
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string Labelled(const char* label, const std::string& text)
{
    return Padded(label, LabelWidth) + text;
}

std::string Seconds(DWORD milliseconds)
{
    char text[32];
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
    return a.find('\0') == std::string::npos && SameLetters(a.c_str(), b);
}
