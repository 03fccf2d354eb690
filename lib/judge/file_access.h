// The judge's files: a path in a folder, whether a path is a file or a
// folder, a whole file written and a file's start read. Paths are UTF-16.
#pragma once

#include "platform.h"

#include <string>

// name in folder, with one backslash between them.
std::wstring InFolder(const std::wstring& folder, const wchar_t* name);

bool IsFile(const std::wstring& path);
bool IsFolder(const std::wstring& path);

// Writes size bytes to file, made anew; false after a failure, which
// GetLastError tells.
bool WriteWholeFile(const std::wstring& file, const void* bytes, DWORD size);

// The file's first bytes, at most limit of them; false, with none, when it
// cannot be read, which GetLastError tells.
bool ReadFileStart(const std::wstring& path, size_t limit, std::string& bytes);
