// A PNG file of an RGB picture, written without a compression library: its
// image data are zlib's stored (uncompressed) blocks, which every PNG reader
// takes. A screenshot or two per run makes their size no matter.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The PNG file of a picture width pixels wide and height high, whose rows
// come top first, each width * 3 bytes of red, green and blue.
std::vector<uint8_t> EncodePng(uint32_t width, uint32_t height, const uint8_t* rgb);

// The checksums that the format uses: CRC-32 (ISO 3309, as in every chunk)
// and Adler-32 (as at the end of the zlib stream).
uint32_t Crc32(const uint8_t* bytes, size_t size, uint32_t crc = 0);
uint32_t Adler32(const uint8_t* bytes, size_t size);

// Whether bytes are a PNG file of a picture width pixels wide and height
// high: the signature, IHDR first with that size and a valid depth and
// colour type, every chunk whole with its CRC-32 right, an IDAT, and IEND
// last with nothing after it. The image data are not inflated. False, with
// why, when not.
bool IsPngOfSize(const uint8_t* bytes, size_t size, uint32_t width, uint32_t height, std::string& why);
