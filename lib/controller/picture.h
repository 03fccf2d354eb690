// The picture of a start's screen, as the controller takes it from outside
// the start's sandbox: the virtual screen's frame buffer, which Xvfb keeps
// as an XWD file in a folder that only the controller sees, made a PNG.
#pragma once

#include <string>

// The XWD image xwd (a 24- or 32-bit ZPixmap, either byte order) as a PNG
// (8-bit RGB, stored without compression), which must be width x height
// pixels; false with why otherwise.
bool PngOfXwd(const std::string& xwd, unsigned width, unsigned height, std::string& png, std::string& why);
