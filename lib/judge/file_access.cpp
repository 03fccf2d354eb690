#include "file_access.h"

std::wstring InFolder(const std::wstring& folder, const wchar_t* name)
{
    return folder.empty() || folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

bool IsFile(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool WriteWholeFile(const std::wstring& file, const void* bytes, DWORD size)
{
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool done = WriteFile(handle, bytes, size, &written, nullptr) && written == size;
    const DWORD error = GetLastError();
    const bool closed = CloseHandle(handle) != FALSE;
    SetLastError(error);
    return done && closed;
}

bool ReadFileStart(const std::wstring& path, size_t limit, std::string& bytes)
{
    bytes.clear();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bytes.assign(limit, '\0');
    DWORD read = 0;
    const BOOL done = ReadFile(file, &bytes[0], static_cast<DWORD>(limit), &read, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    bytes.resize(done ? read : 0);
    return done != FALSE;
}
