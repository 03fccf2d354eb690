// The screen of a start that waits for input, as the judge keeps it.
#pragma once

#include "platform.h"

#include <string>

// Saves the whole screen as a PNG file; false after a failure, which error
// describes.
bool SaveScreenshot(const std::wstring& file, std::string& error);
