/*
 * Builds report lines in a fixed buffer, byte by byte. StartLine must come first, because it sets
 * the length and the cut flag that the appending functions rely on. They all end in Put, which
 * alone stores bytes after that, so the capacity check stands in one place and the text stays
 * terminated after each byte. AppendQuoted applies a second, narrower limit of its own, counted in
 * the bytes a character takes once escaped.
 */
#include "text.h"

namespace {

const char CutMark[] = "...";
const char Digits[] = "0123456789abcdef";

// Appends one byte, keeping room for the cut mark and the terminator.
void Put(Line& line, char c)
{
    if (line.cut)
        return;
    // sizeof CutMark counts its terminator: at length 507 c still fits, at 508 the mark fills 508
    // to 510 and the terminator takes 511, the last byte.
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

// How many bytes c takes to show when it stands alone: itself, a backslash
// doubled, or \x and two digits.
DWORD ShownWidth(unsigned char c)
{
    return IsShownAsIs(c) ? 1 : c == '\\' ? 2 : 4;
}

}  // namespace

unsigned char LowerLetter(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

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
    // Runs at least once, so a label of 15 bytes or more still gets a space before the text.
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
        // Negated as unsigned, where wrapping is defined: -2147483648 gives 2147483648, which a
        // LONG could not hold.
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

void AppendQuoted(Line& line, const char* bytes, DWORD length)
{
    Put(line, '"');
    DWORD shown = 0;
    for (DWORD written = 0; shown < length;) {
        const unsigned char c = static_cast<unsigned char>(bytes[shown]);
        // 0 past the end fails both tests below, so a lead byte that comes last is written alone.
        const unsigned char next = shown + 1 < length ? static_cast<unsigned char>(bytes[shown + 1]) : 0;
        // A double-byte character stays whole, its second byte too when that
        // is a backslash, and is never cut in two.
        const bool pair = IsDBCSLeadByte(c) && (IsShownAsIs(next) || next == '\\');
        const DWORD width = pair ? 2 : ShownWidth(c);
        // Tested on the escaped width: with 158 written, \x0A would need 162, so the data stop
        // before it.
        if (written + width > QuotedLimit)
            break;
        written += width;
        if (pair) {
            Put(line, static_cast<char>(c));
            Put(line, static_cast<char>(next));
            shown += 2;
            continue;
        }
        if (width == 1) {
            Put(line, static_cast<char>(c));
        } else if (width == 2) {
            Put(line, '\\');
            Put(line, '\\');
        } else {
            Put(line, '\\');
            Put(line, 'x');
            AppendHexByte(line, c);
        }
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
