// The judge's words in UTF-8: quoted data, numbers, times, labelled lines,
// and the lines of the launcher's own report converted from the ANSI code
// page. The quoting rule, the label column and the case fold are
// quorvin-check's (text.h).
#pragma once

#include "text.h"

#include <string>

// text, UTF-8, in double quotes, each byte shown as quorvin-check shows it
// (ShowQuotedByte): a backslash doubled, a quote and control bytes as \xNN;
// and so are the bytes of a UTF-8 character that reads as a control (C1,
// the line and paragraph separators), so that no text, however made, breaks
// a line of the output or sends a terminal an escape sequence.
std::string Quoted(const std::string& text);

// A program's command tail or command line, UTF-8, as a line shows it:
// plainly, as it is, where text.h's ShowsPlainly allows, else Quoted.
std::string Plain(const std::string& text);

// A line of the judge's output: label padded to the report's label column,
// then text.
std::string Labelled(const char* label, const std::string& text);

// text padded with blanks to width, and with one blank at least.
std::string Padded(const std::string& text, size_t width);

// "3.2 s": milliseconds as seconds, to a tenth.
std::string Seconds(DWORD milliseconds);

// "0xC0000005": a status as eight hexadecimal digits.
std::string Hex(DWORD value);

// The text of a report line (ANSI code page) as UTF-8.
std::string Utf8Of(const Line& line);

// Whether a and b are the same name, letter case aside (text.h's fold).
bool SameName(const std::string& a, const char* b);
