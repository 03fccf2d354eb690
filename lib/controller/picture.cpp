#include "picture.h"

#include <stdint.h>

#include <vector>

namespace {

uint32_t Big32(const std::string& bytes, size_t at)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

void PutBig32(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

uint32_t Crc32(const std::string& bytes, size_t from)
{
    static std::vector<uint32_t> table;
    if (table.empty()) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table.push_back(c);
        }
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = from; i < bytes.size(); ++i)
        crc = table[(crc ^ static_cast<unsigned char>(bytes[i])) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void Chunk(std::string& png, const char* type, const std::string& data)
{
    PutBig32(png, static_cast<uint32_t>(data.size()));
    const size_t from = png.size();
    png += type;
    png += data;
    PutBig32(png, Crc32(png, from));
}

// The position of the lowest set bit of mask, and the mask's width.
void MaskShift(uint32_t mask, unsigned& shift, unsigned& bits)
{
    shift = 0;
    bits = 0;
    if (!mask)
        return;
    while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    while (mask & 1) {
        mask >>= 1;
        ++bits;
    }
}

}  // namespace

bool PngOfXwd(const std::string& xwd, unsigned width, unsigned height, std::string& png, std::string& why)
{
    // The header: 25 CARD32 fields, big-endian, then the window's name.
    if (xwd.size() < 100) {
        why = "the screen's image is shorter than its header";
        return false;
    }
    const uint32_t headerSize = Big32(xwd, 0), version = Big32(xwd, 4), format = Big32(xwd, 8);
    const uint32_t imageWidth = Big32(xwd, 16), imageHeight = Big32(xwd, 20), byteOrder = Big32(xwd, 28);
    const uint32_t bitsPerPixel = Big32(xwd, 44), bytesPerLine = Big32(xwd, 48);
    const uint32_t redMask = Big32(xwd, 56), greenMask = Big32(xwd, 60), blueMask = Big32(xwd, 64);
    const uint32_t colours = Big32(xwd, 76);
    if (version != 7 || format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24)) {
        why = "the screen's image is not one of 24 or 32 bits a pixel";
        return false;
    }
    if (imageWidth != width || imageHeight != height) {
        why = "the screen is " + std::to_string(imageWidth) + "x" + std::to_string(imageHeight) + ", not " +
              std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    const unsigned long long data = static_cast<unsigned long long>(headerSize) + 12ull * colours;
    const unsigned bytes = bitsPerPixel / 8;
    if (bytesPerLine < static_cast<unsigned long long>(width) * bytes ||
        data + static_cast<unsigned long long>(bytesPerLine) * height > xwd.size()) {
        why = "the screen's image is shorter than its pixels";
        return false;
    }
    unsigned shift[3], bits[3];
    MaskShift(redMask, shift[0], bits[0]);
    MaskShift(greenMask, shift[1], bits[1]);
    MaskShift(blueMask, shift[2], bits[2]);

    // The rows, each after its filter byte (none), in stored deflate blocks.
    std::string raw;
    raw.reserve((static_cast<size_t>(width) * 3 + 1) * height);
    for (unsigned y = 0; y < height; ++y) {
        raw += '\0';
        const size_t row = static_cast<size_t>(data) + static_cast<size_t>(y) * bytesPerLine;
        for (unsigned x = 0; x < width; ++x) {
            uint32_t pixel = 0;
            for (unsigned b = 0; b < bytes; ++b) {
                const uint32_t byte = static_cast<unsigned char>(xwd[row + x * bytes + b]);
                pixel |= byteOrder == 0 ? byte << (8 * b) : byte << (8 * (bytes - 1 - b));
            }
            for (int c = 0; c < 3; ++c) {
                uint32_t value = bits[c] ? (pixel >> shift[c]) & ((1u << bits[c]) - 1) : 0;
                if (bits[c] && bits[c] < 8)
                    value = value * 255 / ((1u << bits[c]) - 1);
                else if (bits[c] > 8)
                    value >>= bits[c] - 8;
                raw += static_cast<char>(value);
            }
        }
    }
    std::string zlib("\x78\x01", 2);
    uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    for (size_t at = 0; at < raw.size() || at == 0;) {
        const size_t length = raw.size() - at < 65535 ? raw.size() - at : 65535;
        const bool last = at + length >= raw.size();
        zlib += static_cast<char>(last ? 1 : 0);
        zlib += static_cast<char>(length & 0xFF);
        zlib += static_cast<char>(length >> 8);
        zlib += static_cast<char>(~length & 0xFF);
        zlib += static_cast<char>((~length >> 8) & 0xFF);
        zlib.append(raw, at, length);
        at += length;
        if (last)
            break;
    }
    PutBig32(zlib, (b << 16) | a);

    png.assign("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    PutBig32(header, width);
    PutBig32(header, height);
    header += std::string("\x08\x02\x00\x00\x00", 5);
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", zlib);
    Chunk(png, "IEND", "");
    return true;
}
