// Lines of text without a C runtime, as quorvin-check.exe and try-judge.exe
// show what they saw: a line of fixed capacity that strings, numbers and
// quoted data are appended to, and the one home of what both show alike: the
// label column, how data are quoted, a registry value's type by name, the
// system's message for an error, and the case fold of names. A line that
// would overflow is cut, and ends with a visible mark instead.
#pragma once

#include "platform.h"

// Room for one line of the report, its terminator included.
constexpr DWORD LineCapacity = 512;

// The label column: labels are padded to this width.
constexpr DWORD LabelWidth = 15;

// Quoted data are written as at most this many bytes between the quotes;
// data that need more are cut there, with a mark that says how long they are.
constexpr DWORD QuotedLimit = 160;

// The widest quoted field: its quotes, the bytes written, and for data that
// were cut the mark and their length.
constexpr DWORD QuotedFieldWidth =
    sizeof "\"" - 1 + QuotedLimit + sizeof "...\"" - 1 + sizeof " (cut: 4294967295 bytes in all)" - 1;

// Room for the words of a line around its one long quoted field: a line of
// the report quotes at most one field of data that may be long (any other is
// a byte or a hive's name), and the longest line's words take about half of
// this. A line that holds a quoted field then always closes it, and never
// ends with the cut mark.
constexpr DWORD ProseRoom = 290;
static_assert(LabelWidth + ProseRoom + QuotedFieldWidth < LineCapacity,
              "a line must hold its label, its words and a whole quoted field");

struct Line {
    char text[LineCapacity];
    DWORD length;  // bytes in text, without the terminator
    bool cut;      // something did not fit, and "..." ends the line
};

// Starts line with label, padded to LabelWidth; with none, an empty line.
void StartLine(Line& line, const char* label);

// Appends text up to its terminator.
void Append(Line& line, const char* text);

// Appends a decimal number.
void AppendNumber(Line& line, DWORD value);

// Appends a signed decimal number, for call results that may be NotCalled.
void AppendSigned(Line& line, LONG value);

// Appends byte as two hexadecimal digits.
void AppendHexByte(Line& line, BYTE value);

// Appends a count of bytes: "1 byte", "6 bytes".
void AppendBytes(Line& line, DWORD count);

// How quoted data show the byte c when it stands alone: as it is, a backslash
// as two, and bytes below 0x20, 0x7F and the quote itself as \xNN, so that
// every blank and control byte shows and each escape reads back as the one
// byte it stands for. Writes the bytes to shown and answers how many (1, 2
// or 4).
DWORD ShowQuotedByte(unsigned char c, char (&shown)[4]);

// Whether length bytes read plainly as they are, with no quotes and no
// escapes: none is a control byte (below 0x20, or 0x7F), and they neither
// are empty nor begin or end with a blank, which would not show. A program's
// command tail is shown so where it can be (quotes and backslashes as they
// are), and quoted as AppendQuoted quotes it where it cannot.
bool ShowsPlainly(const char* bytes, DWORD length);

// Appends length bytes in double quotes, each shown as ShowQuotedByte shows
// it; bytes from 0x80 up are text of the ANSI code page and stay as they
// are, and so does a double-byte character of that code page whose second
// byte is a backslash. Data that take more than QuotedLimit bytes so
// written are cut before the character that would not fit, marked with their
// length; the field is at most QuotedFieldWidth bytes wide.
void AppendQuoted(Line& line, const char* bytes, DWORD length);

// The same for text up to its terminator.
void AppendQuotedText(Line& line, const char* text);

// Appends the name of a registry value's type ("REG_SZ"), or "type N" for
// a number that names none.
void AppendTypeName(Line& line, DWORD type);

// The name of a registry value's type, or null for a number that names none;
// and the type that a name names, false for a name that is none.
const char* ValueTypeName(DWORD type);
bool FindValueType(const char* name, DWORD& type);

// Room for a system message; a longer one is not shown.
constexpr DWORD MessageCapacity = 256;

// Appends the system's own message for an error code, with the number:
// "Access is denied (error 5)"; just "error N" when the system has no message
// for it, or none that fits in MessageCapacity.
void AppendSystemMessage(Line& line, DWORD error);

// c as a lower-case letter when it is an ASCII capital, else as it is: the
// one case fold of the names of files, keys, values and sections, for bytes
// and UTF-16 units alike.
template <typename Unit>
constexpr Unit LowerLetter(Unit c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<Unit>(c - 'A' + 'a') : c;
}

// Whether a and b, up to their terminators, are the same letter case aside.
template <typename Unit>
bool SameLetters(const Unit* a, const Unit* b)
{
    for (; LowerLetter(*a) == LowerLetter(*b); ++a, ++b) {
        if (*a == 0)
            return true;
    }
    return false;
}

// Bytes up to the first zero, at most capacity.
DWORD TextLength(const char* text, DWORD capacity);
