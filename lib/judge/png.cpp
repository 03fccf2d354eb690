#include "png.h"

#include <string.h>

namespace {

// A stored block holds at most this many bytes: its length is 16 bits.
constexpr size_t StoredBlockCapacity = 65535;

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    PutBigEndian(out, static_cast<uint32_t>(data.size()));
    const size_t begin = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBigEndian(out, Crc32(out.data() + begin, out.size() - begin));
}

uint32_t BigEndianAt(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

// Whether depth bits a sample go with the colour type, as the format lists them.
bool ValidDepth(uint8_t colourType, uint8_t depth)
{
    switch (colourType) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

}  // namespace

uint32_t Crc32(const uint8_t* bytes, size_t size, uint32_t crc)
{
    static uint32_t table[256];
    if (table[1] == 0) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    }
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t Adler32(const uint8_t* bytes, size_t size)
{
    const uint32_t modulus = 65521;
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < size; ++i) {
        a = (a + bytes[i]) % modulus;
        b = (b + a) % modulus;
    }
    return b << 16 | a;
}

std::vector<uint8_t> EncodePng(uint32_t width, uint32_t height, const uint8_t* rgb)
{
    // Each row is filter type 0 (none) followed by the row as it is.
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> raw;
    raw.reserve((rowBytes + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgb + y * rowBytes, rgb + (y + 1) * rowBytes);
    }

    // zlib: deflate with a 32K window, no preset dictionary, the fastest level.
    std::vector<uint8_t> zlib = {0x78, 0x01};
    size_t at = 0;
    do {
        const size_t length = raw.size() - at < StoredBlockCapacity ? raw.size() - at : StoredBlockCapacity;
        const bool last = at + length == raw.size();
        zlib.push_back(last ? 1 : 0);  // BFINAL, and BTYPE 00: stored
        zlib.push_back(static_cast<uint8_t>(length));
        zlib.push_back(static_cast<uint8_t>(length >> 8));
        zlib.push_back(static_cast<uint8_t>(~length));
        zlib.push_back(static_cast<uint8_t>(~length >> 8));
        zlib.insert(zlib.end(), raw.begin() + static_cast<ptrdiff_t>(at),
                    raw.begin() + static_cast<ptrdiff_t>(at + length));
        at += length;
    } while (at < raw.size());
    PutBigEndian(zlib, Adler32(raw.data(), raw.size()));

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutBigEndian(header, width);
    PutBigEndian(header, height);
    // 8 bits a sample, colour type 2 (RGB), deflate, adaptive filtering, no interlace.
    const uint8_t rest[] = {8, 2, 0, 0, 0};
    header.insert(header.end(), rest, rest + sizeof rest);
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", zlib);
    PutChunk(png, "IEND", {});
    return png;
}

bool IsPngOfSize(const uint8_t* bytes, size_t size, uint32_t width, uint32_t height, std::string& why)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < sizeof signature || memcmp(bytes, signature, sizeof signature) != 0) {
        why = "not a PNG file";
        return false;
    }
    bool idat = false;
    for (size_t at = sizeof signature, index = 0;; ++index) {
        if (size - at < 12) {
            why = "a PNG file cut short, without its IEND chunk";
            return false;
        }
        const uint32_t length = BigEndianAt(bytes + at);
        if (length > size - at - 12) {
            why = "a PNG file whose chunk " + std::to_string(index + 1) + " runs past its end";
            return false;
        }
        const uint8_t* type = bytes + at + 4;
        const uint8_t* data = type + 4;
        if (Crc32(type, length + 4) != BigEndianAt(data + length)) {
            why = "a PNG file whose chunk " + std::to_string(index + 1) + " has a wrong CRC-32";
            return false;
        }
        const bool isHeader = memcmp(type, "IHDR", 4) == 0;
        if (isHeader != (index == 0)) {
            why = "a PNG file that does not begin with its IHDR chunk, once";
            return false;
        }
        if (isHeader) {
            if (length != 13 || !ValidDepth(data[9], data[8]) || data[10] != 0 || data[11] != 0 || data[12] > 1) {
                why = "a PNG file with an IHDR chunk that is not one";
                return false;
            }
            const uint32_t w = BigEndianAt(data), h = BigEndianAt(data + 4);
            if (w != width || h != height) {
                why = "a PNG file of " + std::to_string(w) + " x " + std::to_string(h) + " pixels, not the screen's " +
                      std::to_string(width) + " x " + std::to_string(height);
                return false;
            }
        }
        idat = idat || memcmp(type, "IDAT", 4) == 0;
        at += 12 + static_cast<size_t>(length);
        if (memcmp(type, "IEND", 4) == 0) {
            if (!idat || length != 0 || at != size) {
                why = !idat ? "a PNG file without image data" : "a PNG file with more after its IEND chunk";
                return false;
            }
            return true;
        }
    }
}
