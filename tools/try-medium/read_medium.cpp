#include "read_medium.h"

#include "file_access.h"
#include "files.h"
#include "folder.h"
#include "refuse.h"
#include "start_in_job.h"
#include "words.h"

#include <string.h>

#include <vector>

const wchar_t AutorunFile[] = L"autorun.inf";
const wchar_t StartCmdFile[] = L"start.cmd";

namespace {

// How much of autorun.inf is read for its mark, and of start.cmd for its
// line: far more than either ever holds.
constexpr size_t AutorunBytesRead = 4096;
constexpr size_t StartCmdBytesRead = 1 << 20;

// The launcher's files, without the ".\" it names them with.
std::wstring FileName(const char* launcherPath)
{
    return WideFromCodePage(CP_ACP, launcherPath + 2, strlen(launcherPath + 2));
}

// The file's first bytes, or a refusal that names it.
std::string ReadOrRefuse(const std::wstring& path, size_t limit)
{
    std::string bytes;
    if (!ReadFileStart(path, limit, bytes))
        Refuse("reading " + Utf8(path) + " failed: " + SystemMessage(GetLastError()));
    return bytes;
}

// What the image's headers say.
struct ImageKind {
    bool isPe;
    bool is32Bit;  // PE32, not PE32+
};

ImageKind KindOf(const std::wstring& path)
{
    // The PE header lies at the offset that the DOS header's e_lfanew gives,
    // within the first few KB of every image a linker writes.
    const std::string bytes = ReadOrRefuse(path, 65536);
    ImageKind kind = {false, false};
    if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z')
        return kind;
    const DWORD offset = static_cast<BYTE>(bytes[0x3C]) | static_cast<BYTE>(bytes[0x3D]) << 8 |
                         static_cast<BYTE>(bytes[0x3E]) << 16 |
                         static_cast<DWORD>(static_cast<BYTE>(bytes[0x3F])) << 24;
    // Signature, file header (20 bytes), then the optional header's magic.
    if (offset > bytes.size() - 26 || bytes.compare(offset, 4, std::string("PE\0\0", 4)) != 0)
        return kind;
    kind.isPe = true;
    const unsigned magic = static_cast<BYTE>(bytes[offset + 24]) | static_cast<BYTE>(bytes[offset + 25]) << 8;
    kind.is32Bit = magic == 0x10B;
    return kind;
}

ImageKind CheckImage(const std::wstring& folder, const std::string& role, const std::wstring& name)
{
    const ImageKind kind = KindOf(InFolder(folder, name.c_str()));
    if (!kind.isPe)
        Refuse(Utf8(name) + " on " + role + " is not a Windows program (no MZ and PE header): Windows would not "
                                            "start it");
    return kind;
}

struct Manifest {
    bool present;
    std::string text;
};

// The program's manifest (RT_MANIFEST 1, the one CreateProcess reads),
// loaded as data so that nothing of the program runs.
Manifest ManifestOf(const std::wstring& path)
{
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr)
        Refuse("loading " + Utf8(path) + " as data, for its manifest, failed: " + SystemMessage(GetLastError()));
    Manifest manifest = {false, ""};
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    const DWORD missing = resource == nullptr ? GetLastError() : ERROR_SUCCESS;
    HGLOBAL loaded = resource == nullptr ? nullptr : LoadResource(module, resource);
    const void* data = loaded == nullptr ? nullptr : LockResource(loaded);
    const DWORD error = GetLastError();
    if (data != nullptr) {
        manifest.present = true;
        manifest.text.assign(static_cast<const char*>(data), SizeofResource(module, resource));
    }
    FreeLibrary(module);
    // A program without a manifest has no resource of that type or name.
    if (resource == nullptr && missing != ERROR_RESOURCE_TYPE_NOT_FOUND && missing != ERROR_RESOURCE_NAME_NOT_FOUND &&
        missing != ERROR_RESOURCE_DATA_NOT_FOUND)
        Refuse("looking for the manifest of " + Utf8(path) + " failed: " + SystemMessage(missing));
    if (resource != nullptr && data == nullptr)
        Refuse("reading the manifest of " + Utf8(path) + " failed: " + SystemMessage(error));
    return manifest;
}

// How Windows starts the medium's setup.exe.
Elevation SetupElevation(const std::wstring& folder, const std::string& role)
{
    const std::wstring setupName = FileName(SetupFile);
    const std::wstring setup = InFolder(folder, setupName.c_str());
    // The first start then fails on the report's own warning.
    if (!IsFile(setup))
        return {false, "is not on the medium"};
    const ImageKind kind = CheckImage(folder, role, setupName);
    const Manifest manifest = ManifestOf(setup);
    std::string unknown;
    const ExecutionLevel level = manifest.present
                                     ? RequestedExecutionLevel(manifest.text.data(), manifest.text.size(), unknown)
                                     : ExecutionLevel::None;
    if (level == ExecutionLevel::Unknown)
        Refuse("setup.exe on " + role + " asks in its manifest for the execution level \"" + unknown +
               "\", which is none of asInvoker, highestAvailable and requireAdministrator: Windows does not start a "
               "program whose manifest it cannot read");
    return WindowsElevation(manifest.present, level, kind.is32Bit);
}

// Whether the folder lies on a CD-ROM drive, the only kind that Windows starts
// autorun.inf's open= line from.
bool IsOnCdDrive(const std::wstring& folder)
{
    const std::wstring root = folder.size() >= 2 && folder[1] == L':' ? folder.substr(0, 2) + L"\\" : folder;
    return GetDriveTypeW(root.c_str()) == DRIVE_CDROM;
}

Verdict Misread(const std::string& what, const std::string& cause)
{
    return {VerdictKind::MediumMisread, what, cause};
}

// autorun.inf's open= line, as the shell reads it: through the profile calls,
// in the ANSI code page or as UTF-16 after its mark. misread receives why
// Windows reads the file otherwise than Wine, whose profile calls the judge
// asks.
std::wstring ReadOpenLine(const std::wstring& autorun, Verdict& misread)
{
    const std::string bytes = ReadOrRefuse(autorun, AutorunBytesRead);
    const DWORD size = static_cast<DWORD>(bytes.size());
    if (Utf8MarkHidesSection(bytes.data(), size, "autorun"))
        misread = Misread("autorun.inf begins with a UTF-8 byte-order mark on the line of [autorun]",
                          "Windows reads the mark as part of that line, so it finds no [autorun] section and nothing "
                          "starts from the medium; save autorun.inf as ANSI, or as UTF-16 with its mark");
    else if (BeginsWithUtf16BigEndianMark(bytes.data(), size))
        misread = Misread("autorun.inf begins with the byte-order mark of UTF-16 big-endian (FE FF)",
                          "Windows reads profile files as UTF-16 only after the little-endian mark FF FE, and this "
                          "one as bytes, so it finds no [autorun] section and nothing starts from the medium; save "
                          "autorun.inf as ANSI, or as UTF-16 with the mark FF FE");
    std::vector<wchar_t> value(CommandLineCapacity * 2);
    const DWORD length = GetPrivateProfileStringW(L"autorun", L"open", L"", value.data(),
                                                  static_cast<DWORD>(value.size()), autorun.c_str());
    return std::wstring(value.data(), length);
}

}  // namespace

Medium ReadMedium(const std::wstring& folder, const char* role, const std::wstring* tail)
{
    Medium medium;
    medium.folder = folder;
    medium.role = role;
    medium.misread = {VerdictKind::Passed, "", ""};
    if (!IsFolder(folder))
        Refuse(Utf8(folder) + " (" + role + ") is not a folder");
    for (const std::wstring& name : {std::wstring(LauncherName), FileName(SettingsFile)}) {
        if (!IsFile(InFolder(folder, name.c_str())))
            Refuse(medium.role + " holds no " + Utf8(name));
    }
    CheckImage(folder, medium.role, LauncherName);
    medium.setup = SetupElevation(folder, medium.role);

    if (tail != nullptr) {
        medium.tail = *tail;
        medium.launcherLine = std::wstring(LauncherName) + L" " + *tail;
        medium.source = "--tail";
    } else {
        const std::wstring autorun = InFolder(folder, AutorunFile);
        const bool onCd = IsOnCdDrive(folder);
        const std::wstring openLine = onCd && IsFile(autorun) ? ReadOpenLine(autorun, medium.misread) : L"";
        BatchStart startLine;
        const std::wstring startCmd = InFolder(folder, StartCmdFile);
        bool hasStartLine = false;
        if (IsFile(startCmd)) {
            // cmd reads a batch file in the OEM code page.
            const std::string bytes = ReadOrRefuse(startCmd, StartCmdBytesRead);
            hasStartLine = FindStartLine(WideFromCodePage(CP_OEMCP, bytes.data(), bytes.size()), startLine);
            if (!hasStartLine && openLine.empty())
                Refuse("start.cmd on " + medium.role + " has no line that starts " + LauncherNameText);
        }
        if (!openLine.empty()) {
            const CommandLineParts parts = SplitCommandLine(openLine);
            if (openLine.size() >= CommandLineCapacity)
                Refuse("autorun.inf's open= line on " + medium.role + " is " + std::to_string(openLine.size()) +
                       " characters long, more than the " + std::to_string(CommandLineCapacity - 1) +
                       " of a command line that Windows starts a program with");
            if (!IsLauncherName(parts.program))
                Refuse("autorun.inf on " + medium.role + " starts " + Utf8(parts.program) + ", not " +
                       LauncherNameText + ": open=" + Utf8(openLine));
            medium.launcherLine = openLine;
            medium.tail = parts.tail;
            medium.source = "autorun.inf: open=" + Utf8(openLine);
            if (hasStartLine && startLine.tail != parts.tail && !Fails(medium.misread))
                medium.misread = Misread("autorun.inf and start.cmd give quorvin.exe different command tails",
                                         "autorun.inf and start.cmd disagree: autorun.inf has open=" +
                                             Utf8(openLine) + ", start.cmd has " + Utf8(startLine.line) +
                                             "; the medium must carry one marker");
        } else if (hasStartLine) {
            medium.tail = startLine.tail;
            medium.launcherLine = std::wstring(LauncherName) + L" " + startLine.tail;
            medium.throughStartCmd = true;
            medium.source = "start.cmd: " + Utf8(startLine.line);
        } else if (!Fails(medium.misread)) {
            Refuse(medium.role + (onCd ? " has no autorun.inf with an open= line in [autorun] and no start.cmd"
                                       : " is not on a CD-ROM drive, where Windows would start autorun.inf's open= "
                                         "line, and has no start.cmd") +
                   ", so nothing gives quorvin.exe its command tail; give --tail /MARKER");
        }
    }
    if (medium.launcherLine.size() >= CommandLineCapacity)
        Refuse("the command line for quorvin.exe on " + medium.role + " is " +
               std::to_string(medium.launcherLine.size()) + " characters long, more than the " +
               std::to_string(CommandLineCapacity - 1) + " that Windows starts a program with");
    return medium;
}
