#include "text.h"

namespace {

const char CutMark[] = "...";
const char Digits[] = "0123456789abcdef";

// Appends one byte, keeping room for the cut mark and the terminator.
void Put(Line& line, char c)
{
    if (line.cut)
        return;
    if (line.length + 1 + sizeof CutMark > LineCapacity) {
        for (const char* mark = CutMark; *mark != '\0'; ++mark)
            line.text[line.length++] = *mark;
        line.cut = true;
    } else {
        line.text[line.length++] = c;
    }
    line.text[line.length] = '\0';
}

bool IsShownAsIs(unsigned char c)
{
    return c >= 0x20 && c != 0x7F && c != '"' && c != '\\';
}

// Every type that the registry names, by its number.
const char* const ValueTypeNames[] = {
    "REG_NONE", "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD", "REG_DWORD_BIG_ENDIAN",
    "REG_LINK", "REG_MULTI_SZ", "REG_RESOURCE_LIST", "REG_FULL_RESOURCE_DESCRIPTOR",
    "REG_RESOURCE_REQUIREMENTS_LIST", "REG_QWORD"};
constexpr DWORD ValueTypeCount = sizeof ValueTypeNames / sizeof ValueTypeNames[0];

}  // namespace

DWORD TextLength(const char* text, DWORD capacity)
{
    DWORD length = 0;
    while (length < capacity && text[length] != '\0')
        ++length;
    return length;
}

void StartLine(Line& line, const char* label)
{
    line.length = 0;
    line.cut = false;
    line.text[0] = '\0';
    if (label == nullptr)
        return;
    Append(line, label);
    do
        Put(line, ' ');
    while (line.length < LabelWidth);
}

void Append(Line& line, const char* text)
{
    for (; *text != '\0'; ++text)
        Put(line, *text);
}

void AppendNumber(Line& line, DWORD value)
{
    char digits[10];
    DWORD count = 0;
    do {
        digits[count++] = Digits[value % 10];
        value /= 10;
    } while (value != 0);
    while (count != 0)
        Put(line, digits[--count]);
}

void AppendSigned(Line& line, LONG value)
{
    if (value < 0) {
        Put(line, '-');
        AppendNumber(line, static_cast<DWORD>(0) - static_cast<DWORD>(value));
    } else {
        AppendNumber(line, static_cast<DWORD>(value));
    }
}

void AppendHexByte(Line& line, BYTE value)
{
    Put(line, Digits[value >> 4]);
    Put(line, Digits[value & 15]);
}

void AppendBytes(Line& line, DWORD count)
{
    AppendNumber(line, count);
    Append(line, count == 1 ? " byte" : " bytes");
}

bool ShowsPlainly(const char* bytes, DWORD length)
{
    if (length == 0 || bytes[0] == ' ' || bytes[length - 1] == ' ')
        return false;
    for (DWORD i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

DWORD ShowQuotedByte(unsigned char c, char (&shown)[4])
{
    if (IsShownAsIs(c)) {
        shown[0] = static_cast<char>(c);
        return 1;
    }
    shown[0] = '\\';
    if (c == '\\') {
        shown[1] = '\\';
        return 2;
    }
    shown[1] = 'x';
    shown[2] = Digits[c >> 4];
    shown[3] = Digits[c & 15];
    return 4;
}

void AppendQuoted(Line& line, const char* bytes, DWORD length)
{
    Put(line, '"');
    DWORD shown = 0;
    for (DWORD written = 0; shown < length;) {
        const unsigned char c = static_cast<unsigned char>(bytes[shown]);
        const unsigned char next = shown + 1 < length ? static_cast<unsigned char>(bytes[shown + 1]) : 0;
        // A double-byte character stays whole, its second byte too when that
        // is a backslash, and is never cut in two.
        const bool pair = IsDBCSLeadByte(c) && (IsShownAsIs(next) || next == '\\');
        char alone[4];
        const DWORD width = pair ? 2 : ShowQuotedByte(c, alone);
        if (written + width > QuotedLimit)
            break;
        written += width;
        if (pair) {
            Put(line, static_cast<char>(c));
            Put(line, static_cast<char>(next));
            shown += 2;
            continue;
        }
        for (DWORD i = 0; i < width; ++i)
            Put(line, alone[i]);
        ++shown;
    }
    if (shown < length)
        Append(line, CutMark);
    Put(line, '"');
    if (shown < length) {
        Append(line, " (cut: ");
        AppendNumber(line, length);
        Append(line, " bytes in all)");
    }
}

void AppendQuotedText(Line& line, const char* text)
{
    DWORD length = 0;
    while (text[length] != '\0')
        ++length;
    AppendQuoted(line, text, length);
}

const char* ValueTypeName(DWORD type)
{
    return type < ValueTypeCount ? ValueTypeNames[type] : nullptr;
}

bool FindValueType(const char* name, DWORD& type)
{
    for (DWORD i = 0; i < ValueTypeCount; ++i) {
        const char* a = name;
        const char* b = ValueTypeNames[i];
        while (*a == *b && *a != '\0') {
            ++a;
            ++b;
        }
        if (*a == *b) {
            type = i;
            return true;
        }
    }
    return false;
}

void AppendTypeName(Line& line, DWORD type)
{
    if (const char* name = ValueTypeName(type)) {
        Append(line, name);
    } else {
        Append(line, "type ");
        AppendNumber(line, type);
    }
}

void AppendSystemMessage(Line& line, DWORD error)
{
    char message[MessageCapacity];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                  message, sizeof message, nullptr);
    if (length >= sizeof message)
        length = 0;
    // Messages end with a full stop and a line end, which a line goes on after.
    while (length > 0 && (message[length - 1] == '\r' || message[length - 1] == '\n' ||
                          message[length - 1] == ' ' || message[length - 1] == '.'))
        --length;
    message[length] = '\0';
    if (length > 0) {
        Append(line, message);
        Append(line, " (error ");
    } else {
        Append(line, "error ");
    }
    AppendNumber(line, error);
    if (length > 0)
        Append(line, ")");
}
