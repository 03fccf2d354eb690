// Building the report's lines without a C runtime: a line of fixed capacity
// that strings, numbers and quoted data are appended to. A line that would
// overflow is cut, and ends with a visible mark instead.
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

// Appends length bytes in double quotes. Bytes below 0x20, 0x7F and the quote
// itself are written as \xNN, so that every blank and control byte shows, and
// a backslash as two, so that each escape reads back as the one byte it
// stands for; bytes from 0x80 up are text of the ANSI code page and stay as
// they are, and so does a double-byte character of that code page whose
// second byte is a backslash. Data that take more than QuotedLimit bytes so
// written are cut before the character that would not fit, marked with their
// length; the field is at most QuotedFieldWidth bytes wide.
void AppendQuoted(Line& line, const char* bytes, DWORD length);

// The same for text up to its terminator.
void AppendQuotedText(Line& line, const char* text);

// c as a lower-case letter when it is an ASCII capital, else as it is.
unsigned char LowerLetter(unsigned char c);

// Bytes up to the first zero, at most capacity.
DWORD TextLength(const char* text, DWORD capacity);
