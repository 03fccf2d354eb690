// FindCommandTail on arbitrary bytes. The first byte picks the ANSI code page
// (odd: code page 932 with its lead bytes, even: a single-byte one); the rest
// is the command line, copied into a heap block with exactly one byte for the
// terminator after it, so that any read past the terminator is an overflow.
//
// Whatever the bytes, the tail lies within the line (at the terminator at the
// latest), begins with no blank, and when not empty follows a blank that ended
// the program's name.
#include "fake_platform.h"
#include "startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// What ends the program's name and is skipped after it, written out here
// rather than taken from the launcher's IsBlank, so that a change there shows.
bool IsSeparator(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x01 && u <= 0x20;
}

void Require(bool holds, const char* what, const char* line, const char* tail)
{
    if (holds)
        return;
    std::fprintf(stderr, "FindCommandTail: %s (tail at offset %td)\n", what, tail - line);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::set<unsigned char> shiftJis = fake::ShiftJisLeadBytes();
    static const std::set<unsigned char> singleByte;
    if (size == 0)
        return 0;
    bool doubleByte = (data[0] & 1) != 0;
    if (fake::world.leadBytes.empty() == doubleByte)
        fake::world.leadBytes = doubleByte ? shiftJis : singleByte;

    size_t length = size - 1;
    std::unique_ptr<char[]> line(new char[length + 1]);
    std::memcpy(line.get(), data + 1, length);
    line[length] = '\0';

    const char* start = line.get();
    const char* end = start + std::strlen(start);
    const char* tail = FindCommandTail(start);

    Require(tail >= start && tail <= end, "tail outside the line", start, tail);
    Require(!IsSeparator(*tail), "tail begins with a blank", start, tail);
    Require(tail == end || (tail > start && IsSeparator(tail[-1])),
            "tail does not follow a blank", start, tail);
    return 0;
}
