#include "screenshot.h"

#include "file_access.h"
#include "png.h"
#include "start_in_job.h"

#include <vector>

bool SaveScreenshot(const std::wstring& file, std::string& error)
{
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    if (screen == nullptr || width <= 0 || height <= 0) {
        error = "there is no screen";
        if (screen != nullptr)
            ReleaseDC(nullptr, screen);
        return false;
    }
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = memory == nullptr ? nullptr : CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = bitmap == nullptr ? nullptr : SelectObject(memory, bitmap);
    const bool copied = previous != nullptr && BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    if (previous != nullptr)
        SelectObject(memory, previous);

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // the top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
    std::vector<BYTE> bgr(stride * static_cast<size_t>(height));
    const int rows = copied ? GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), bgr.data(), &info,
                                        DIB_RGB_COLORS)
                            : 0;
    if (bitmap != nullptr)
        DeleteObject(bitmap);
    if (memory != nullptr)
        DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (rows != height) {
        error = std::string("the screen could not be copied: ") +
                (memory == nullptr   ? "CreateCompatibleDC"
                 : bitmap == nullptr ? "CreateCompatibleBitmap"
                 : previous == nullptr ? "SelectObject"
                 : !copied           ? "BitBlt"
                                     : "GetDIBits") +
                " failed";
        return false;
    }
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3 * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const BYTE* from = &bgr[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3];
            uint8_t* to = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
    }
    const std::vector<uint8_t> png = EncodePng(static_cast<uint32_t>(width), static_cast<uint32_t>(height), rgb.data());
    if (!WriteWholeFile(file, png.data(), static_cast<DWORD>(png.size()))) {
        error = Utf8(file) + ": " + SystemMessage(GetLastError());
        return false;
    }
    return true;
}
