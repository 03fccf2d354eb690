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

Verdict Misread(const std::string& what, const std::string& cause)
{
    return {VerdictKind::MediumMisread, what, cause};
}

// Fails the medium step: the first failure is its verdict, each later one a
// line of its own.
void Fail(Medium& medium, const std::string& what, const std::string& cause)
{
    if (!Fails(medium.misread))
        medium.misread = Misread(what, cause);
    else
        medium.lines.push_back(Labelled("also", what + "; likely cause: " + cause));
}

// The program name on the medium: present and a Windows program, or a
// failure of the medium step, which the answer's isPe tells.
ImageKind CheckImage(Medium& medium, const std::wstring& name, const std::string& missingCause)
{
    const std::wstring path = InFolder(medium.folder, name.c_str());
    if (!IsFile(path)) {
        Fail(medium, Utf8(name) + " is not on " + medium.role, missingCause);
        return {false, false};
    }
    const ImageKind kind = KindOf(path);
    if (!kind.isPe)
        Fail(medium, Utf8(name) + " on " + medium.role + " is not a Windows program",
             Utf8(name) + " has no MZ and PE header, so Windows would not start it; put the program itself there, "
             "as it was built");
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

// How deep below the medium's folder a misplaced file is looked for.
constexpr int SubfolderDepth = 3;

// The path, relative to folder and with backslashes, of the first file
// named name (letter case aside) in a folder below folder, at most depth
// folders down; empty when there is none.
std::wstring FindBelow(const std::wstring& folder, const std::wstring& name, int depth)
{
    if (depth == 0)
        return L"";
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(InFolder(folder, L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return L"";
    std::vector<std::wstring> subfolders;
    do {
        const std::wstring entryName = entry.cFileName;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && entryName != L"." && entryName != L"..")
            subfolders.push_back(entryName);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    for (const std::wstring& sub : subfolders) {
        const std::wstring below = InFolder(folder, sub.c_str());
        if (IsFile(InFolder(below, name.c_str())))
            return sub + L"\\" + name;
        const std::wstring deeper = FindBelow(below, name, depth - 1);
        if (!deeper.empty())
            return sub + L"\\" + deeper;
    }
    return L"";
}

// How Windows starts the medium's setup.exe; a setup.exe that is missing or
// no Windows program fails the medium step, and one whose manifest asks for
// no level gets its note. isPe receives whether it is a Windows program.
Elevation SetupElevation(Medium& medium, bool& isPe)
{
    const std::string& role = medium.role;
    const std::wstring setupName = FileName(SetupFile);
    const std::wstring setup = InFolder(medium.folder, setupName.c_str());
    const std::string missing = std::string("quorvin.exe starts ") + SetupFile +
                                " from the folder it is started in, so Windows would show its \"file not found\" "
                                "box at every start; put the installer beside quorvin.exe as " + Utf8(setupName);
    if (!IsFile(setup)) {
        const std::wstring nested = FindBelow(medium.folder, setupName, SubfolderDepth);
        if (!nested.empty()) {
            const std::wstring subfolder = nested.substr(0, nested.find_last_of(L'\\') + 1);
            Fail(medium, Utf8(nested) + " is in a folder; the launcher starts " + SetupFile + " beside it",
                 "quorvin.exe does not look in " + Utf8(subfolder) + ": " + missing);
            isPe = false;
            return {false, "is not beside quorvin.exe"};
        }
    }
    const ImageKind kind = CheckImage(medium, setupName, missing);
    isPe = kind.isPe;
    if (!kind.isPe)
        return {false, IsFile(setup) ? "is not a Windows program" : "is not on the medium"};
    const Manifest manifest = ManifestOf(setup);
    std::string unknown;
    const ExecutionLevel level = manifest.present
                                     ? RequestedExecutionLevel(manifest.text.data(), manifest.text.size(), unknown)
                                     : ExecutionLevel::None;
    if (level == ExecutionLevel::Unknown)
        Refuse("setup.exe on " + role + " asks in its manifest for the execution level \"" + unknown +
               "\", which is none of asInvoker, highestAvailable and requireAdministrator: Windows does not start a "
               "program whose manifest it cannot read");
    if (level == ExecutionLevel::None)
        medium.lines.push_back(Labelled("note", "setup.exe " + VirtualizationNote(manifest.present)));
    return WindowsElevation(manifest.present, level, kind.is32Bit);
}

// Whether Windows reads quorvin.ini as Wine does (findings/folder.h's rules on
// its bytes); each way it does not fails the medium step.
bool CheckSettingsEncoding(Medium& medium)
{
    const std::string bytes = ReadOrRefuse(InFolder(medium.folder, FileName(SettingsFile).c_str()), AutorunBytesRead);
    const DWORD size = static_cast<DWORD>(bytes.size());
    const char* const noSection =
        "Windows reads it in the ANSI code page, so the launcher finds no [Quorvin] section and every setting is "
        "empty; save quorvin.ini as ANSI, or as UTF-16 with the mark FF FE";
    if (Utf8MarkHidesSection(bytes.data(), size, SettingsSection))
        Fail(medium, "quorvin.ini begins with a UTF-8 byte-order mark on the line of [Quorvin]",
             "Windows reads the UTF-8 byte-order mark as part of that line, so the launcher finds no [Quorvin] "
             "section and every setting is empty; save quorvin.ini as ANSI, or as UTF-16 with the mark FF FE");
    else if (BeginsWithUtf16BigEndianMark(bytes.data(), size))
        Fail(medium, "quorvin.ini begins with the byte-order mark of UTF-16 big-endian (FE FF)",
             std::string("Windows reads profile files as UTF-16 only after the little-endian mark FF FE; ") +
                 noSection);
    else if (IsUtf16WithoutMark(bytes.data(), size))
        Fail(medium, "quorvin.ini is UTF-16 without its byte-order mark",
             std::string("Windows reads profile files as UTF-16 only after the mark FF FE; ") + noSection);
    else
        return true;
    return false;
}

// A setting of quorvin.ini, as the profile calls read it.
std::wstring SettingOf(const Medium& medium, const char* name)
{
    std::vector<wchar_t> value(CommandLineCapacity);
    const std::wstring section = WideFromCodePage(CP_ACP, SettingsSection, strlen(SettingsSection));
    const std::wstring key = WideFromCodePage(CP_ACP, name, strlen(name));
    const DWORD length =
        GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", value.data(), static_cast<DWORD>(value.size()),
                                 InFolder(medium.folder, FileName(SettingsFile).c_str()).c_str());
    return std::wstring(value.data(), length);
}

// The strings of setup.exe's version information, by name, in its first
// translation that has the name; empty when it has none.
struct Declared {
    std::wstring key, value, marker;
    bool hasKey = false, hasValue = false, hasMarker = false;
};

std::wstring Hex4(unsigned value)
{
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    for (int shift = 12; shift >= 0; shift -= 4)
        text += digits[(value >> shift) & 15];
    return text;
}

Declared DeclaredBy(const std::wstring& setup)
{
    Declared declared;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(setup.c_str(), &handle);
    if (size == 0)
        return declared;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(setup.c_str(), 0, size, block.data()))
        Refuse("reading the version information of " + Utf8(setup) + " failed: " + SystemMessage(GetLastError()));
    std::vector<std::wstring> translations;
    LPVOID found = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &found, &length) && found != nullptr) {
        const BYTE* pairs = static_cast<const BYTE*>(found);
        for (UINT at = 0; at + 4 <= length; at += 4)
            translations.push_back(Hex4(pairs[at] | pairs[at + 1] << 8) + Hex4(pairs[at + 2] | pairs[at + 3] << 8));
    }
    // What a resource compiler writes without a translation table.
    translations.push_back(L"040904b0");
    translations.push_back(L"040904e4");
    const struct {
        const wchar_t* name;
        std::wstring* text;
        bool* has;
    } strings[] = {{L"QuorvinRegKey", &declared.key, &declared.hasKey},
                   {L"QuorvinRegValue", &declared.value, &declared.hasValue},
                   {L"QuorvinMarker", &declared.marker, &declared.hasMarker}};
    for (const auto& s : strings) {
        for (const std::wstring& translation : translations) {
            const std::wstring query = L"\\StringFileInfo\\" + translation + L"\\" + s.name;
            if (VerQueryValueW(block.data(), query.c_str(), &found, &length) && found != nullptr) {
                // The length counts the terminator, which is not always there.
                const WCHAR* text = static_cast<const WCHAR*>(found);
                size_t units = 0;
                while (units < length && text[units] != 0)
                    ++units;
                s.text->assign(text, units);
                *s.has = true;
                break;
            }
        }
    }
    return declared;
}

// One setting compared with what setup.exe declares for it.
void CompareDeclared(Medium& medium, const char* declaredName, const std::wstring& declared, const std::string& ours,
                     const std::wstring& oursValue, bool same)
{
    if (same) {
        medium.lines.push_back(Labelled("declares", std::string(declaredName) + " " + Quoted(Utf8(declared)) + ", as " +
                                                        ours + " has it"));
        return;
    }
    Fail(medium, ours + " differs from the " + declaredName + " that setup.exe declares",
         ours + " is " + Quoted(Utf8(oursValue)) + ", setup.exe's version information has " + declaredName + " " +
             Quoted(Utf8(declared)) + ": the launcher would look for what the installer never writes, and run it at "
             "every start; make them the same (make-medium.sh takes them from setup.exe)");
}

// The medium's key, value and marker against those that setup.exe declares;
// a string it does not declare is not compared.
void CompareWithSetup(Medium& medium)
{
    const Declared declared = DeclaredBy(InFolder(medium.folder, FileName(SetupFile).c_str()));
    if (!declared.hasKey && !declared.hasValue && !declared.hasMarker) {
        medium.lines.push_back(Labelled("declares", "setup.exe's version information holds no QuorvinRegKey, "
                                                    "QuorvinRegValue or QuorvinMarker (an installer built with "
                                                    "Inno Setup declares none): the first start's registry is "
                                                    "compared with quorvin.ini instead"));
        return;
    }
    if (declared.hasKey) {
        const std::wstring key = SettingOf(medium, RegKeySetting);
        CompareDeclared(medium, "QuorvinRegKey", declared.key, "quorvin.ini's RegKey", key,
                        key.find(L'\0') == std::wstring::npos && declared.key.find(L'\0') == std::wstring::npos &&
                            SameLetters(key.c_str(), declared.key.c_str()));
    }
    if (declared.hasValue) {
        const std::wstring value = SettingOf(medium, RegValueSetting);
        CompareDeclared(medium, "QuorvinRegValue", declared.value, "quorvin.ini's RegValue", value,
                        value.find(L'\0') == std::wstring::npos &&
                            declared.value.find(L'\0') == std::wstring::npos &&
                            SameLetters(value.c_str(), declared.value.c_str()));
    }
    if (declared.hasMarker)
        CompareDeclared(medium, "QuorvinMarker", L"/" + declared.marker, "the command tail", medium.tail,
                        medium.tail == L"/" + declared.marker);
}

// The signatures' verdicts: one that does not verify fails the medium step.
void CheckSignatures(Medium& medium, const std::vector<SignatureResult>& signatures)
{
    for (const SignatureResult& s : signatures) {
        if (s.verdict == SignatureVerdict::Valid) {
            medium.lines.push_back(Labelled("signature", s.name + ": valid, signed by " + s.signer));
        } else if (s.verdict == SignatureVerdict::Unsigned) {
            medium.lines.push_back(Labelled("note", s.name + " is not signed"));
        } else {
            const SignatureWords words = SignatureFailure(s);
            Fail(medium, words.what, words.cause);
        }
    }
}

// Whether the folder lies on a CD-ROM drive, the only kind that Windows starts
// autorun.inf's open= line from.
bool IsOnCdDrive(const std::wstring& folder)
{
    const std::wstring root = folder.size() >= 2 && folder[1] == L':' ? folder.substr(0, 2) + L"\\" : folder;
    return GetDriveTypeW(root.c_str()) == DRIVE_CDROM;
}

// autorun.inf's open= line, as the shell reads it: through the profile calls,
// in the ANSI code page or as UTF-16 after its mark. The medium step fails where
// Windows reads the file otherwise than Wine, whose profile calls the judge
// asks.
std::wstring ReadOpenLine(const std::wstring& autorun, Medium& medium)
{
    const std::string bytes = ReadOrRefuse(autorun, AutorunBytesRead);
    const DWORD size = static_cast<DWORD>(bytes.size());
    if (Utf8MarkHidesSection(bytes.data(), size, "autorun"))
        Fail(medium, "autorun.inf begins with a UTF-8 byte-order mark on the line of [autorun]",
                          "Windows reads the mark as part of that line, so it finds no [autorun] section and nothing "
                          "starts from the medium; save autorun.inf as ANSI, or as UTF-16 with its mark");
    else if (BeginsWithUtf16BigEndianMark(bytes.data(), size))
        Fail(medium, "autorun.inf begins with the byte-order mark of UTF-16 big-endian (FE FF)",
                          "Windows reads profile files as UTF-16 only after the little-endian mark FF FE, and this "
                          "one as bytes, so it finds no [autorun] section and nothing starts from the medium; save "
                          "autorun.inf as ANSI, or as UTF-16 with the mark FF FE");
    std::vector<wchar_t> value(CommandLineCapacity * 2);
    const DWORD length = GetPrivateProfileStringW(L"autorun", L"open", L"", value.data(),
                                                  static_cast<DWORD>(value.size()), autorun.c_str());
    return std::wstring(value.data(), length);
}

}  // namespace

Medium ReadMedium(const std::wstring& folder, const char* role, const std::wstring* tail,
                  const std::vector<SignatureResult>* signatures)
{
    const DWORD began = GetTickCount();
    Medium medium;
    medium.folder = folder;
    medium.role = role;
    medium.misread = {VerdictKind::Passed, "", ""};
    if (!IsFolder(folder))
        Refuse(Utf8(folder) + " (" + role + ") is not a folder");
    if (!IsFile(InFolder(folder, FileName(SettingsFile).c_str())))
        Refuse(medium.role + " holds no " + Utf8(FileName(SettingsFile)));
    CheckImage(medium, LauncherName, "nothing on it can start the installer; put quorvin.exe beside setup.exe");
    bool setupIsPe = false;
    medium.setup = SetupElevation(medium, setupIsPe);
    const bool settingsRead = CheckSettingsEncoding(medium);

    if (tail != nullptr) {
        medium.launcherLine = std::wstring(LauncherName) + L" " + *tail;
        medium.tail = SplitCommandLine(medium.launcherLine).tail;
        medium.source = "--tail";
    } else {
        const std::wstring autorun = InFolder(folder, AutorunFile);
        const bool onCd = IsOnCdDrive(folder);
        const std::wstring openLine = onCd && IsFile(autorun) ? ReadOpenLine(autorun, medium) : L"";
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
            if (hasStartLine && startLine.tail != parts.tail)
                Fail(medium, "autorun.inf and start.cmd give quorvin.exe different command tails",
                     "autorun.inf and start.cmd disagree: autorun.inf has open=" + Utf8(openLine) + ", start.cmd has " +
                         Utf8(startLine.line) + "; the medium must carry one marker");
        } else if (hasStartLine) {
            medium.tail = startLine.tail;
            medium.launcherLine = startLine.launcherLine;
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
    for (const TailFault& fault : TailFaults(medium.tail))
        Fail(medium, fault.what, fault.cause);
    if (setupIsPe && settingsRead)
        CompareWithSetup(medium);
    if (signatures != nullptr)
        CheckSignatures(medium, *signatures);
    medium.milliseconds = GetTickCount() - began;
    return medium;
}

std::vector<SignatureResult> ReadSignatures(const std::wstring& folder)
{
    std::vector<SignatureResult> signatures;
    for (const std::string& name : {std::string(LauncherNameText), std::string(SetupFile + 2)}) {
        if (!IsFile(InFolder(folder, WideFromUtf8(SignatureStatusFile(name, SignatureCommands[0])).c_str())))
            continue;
        std::vector<CommandResult> results;
        for (const SignatureCommand& command : SignatureCommands) {
            CommandResult result = {false, 0, ""};
            const std::wstring status = InFolder(folder, WideFromUtf8(SignatureStatusFile(name, command)).c_str());
            if (IsFile(status)) {
                if (!ParseCommandStatus(ReadOrRefuse(status, 16), result.status))
                    Refuse("the signature check's status " + Utf8(status) + " is no exit status");
                result.ran = true;
                const std::wstring output =
                    InFolder(folder, WideFromUtf8(SignatureOutputFile(name, command)).c_str());
                if (IsFile(output))
                    result.output = ReadOrRefuse(output, SignatureOutputKept);
            }
            results.push_back(result);
        }
        signatures.push_back(DecideSignature(name, results));
    }
    return signatures;
}
