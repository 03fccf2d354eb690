// The whole launch sequence, WinMain, on the fake platform, with the input
// deciding everything the launcher reads: its command tail, the three settings,
// for each hive whether the installation key is there and whether it refuses
// write access or any access, the marker's and Restart's type and raw data (of any length),
// keys beside the installation key's path with names as long as the registry
// allows, and for each installer start whether a process starts and whether
// it sets Restart while it runs.
//
// Input layout, as FuzzedDataProvider takes it: the strings from the front, in
// the order below, each ended by a backslash and one other byte (a backslash
// itself is written twice); the choices one byte each from the back, the last
// byte first. Bytes that run out read as zero or empty, which is the plain
// case: settings present, keys present and writable, values present.
//
//   strings: RegKey, RegValue, InstallCaption, command tail,
//            HKLM marker, HKLM Restart, HKCU marker, HKCU Restart,
//            the Restart data that each installer run writes (three runs),
//            the name of the keys beside the installation key's path
//   choices: settings (bit 0/1/2: leave out RegKey/RegValue/InstallCaption;
//            bit 3: no shell library, bit 4: shell without its start call),
//            tail (1: "/" + HKLM marker text + tail string, 2: the same with
//            HKCU's, other: the tail string alone),
//            for HKLM then HKCU: flags (bit 0: no key, 1: read-only, 2: no
//            marker, 3: no Restart, 4: not even readable), marker type,
//            Restart type,
//            the keys beside it, in both hives (bits 0-2: how many; bit 3:
//            their names begin with the first byte of the path's last part),
//            how much shorter than 255 bytes their names are,
//            for each installer run: flags (bit 0: does not start, 1: sets
//            Restart, 2: in HKCU rather than HKLM), Restart type
//
// quorvin-check's report is made first, on the same world, and must agree.
// Whatever the input: WinMain answers 0; the installer runs at most twice,
// first with "/h", then without parameters and only when Restart read 1 once
// the first run was over; no run at all only when the tail is "/" and the
// marker; every key and process handle is closed; the fake saw no misuse.
#include "fake_platform.h"
#include "install_key.h"
#include "launch.h"
#include "registry.h"
#include "report.h"
#include "text.h"
#include "settings.h"
#include "test_settings.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

const size_t InstallerRuns = 3;

std::string tailGiven;  // for the report

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "launch sequence: %s\n  tail \"", what.c_str());
    for (unsigned char c : tailGiven)
        std::fprintf(stderr, c >= 0x20 && c < 0x7F && c != '"' ? "%c" : "\\x%02x", c);
    std::fprintf(stderr, "\"\n");
    for (const std::string& call : fake::world.calls)
        std::fprintf(stderr, "  %s\n", call.c_str());
    std::abort();
}

void Require(bool holds, const std::string& what)
{
    if (!holds)
        Fail(what);
}

// A setting as the launcher holds it: cut to its capacity, up to the first zero.
std::string AsRead(const std::string& value, DWORD capacity)
{
    std::string kept = value.substr(0, capacity - 1);
    return kept.substr(0, kept.find('\0'));
}

// The key the launcher's open reaches: HKLM's when it may be read, with or
// without the right to set values, else HKCU's.
const fake::RegistryKey* ReachableKey(const std::string& path)
{
    // The registry refuses a path below a hive that begins with a backslash.
    if (!path.empty() && path[0] == '\\')
        return nullptr;
    for (const fake::Hive* hive : {&fake::world.localMachine, &fake::world.currentUser}) {
        auto key = hive->find(path);
        if (key != hive->end() && (key->second.granted & KEY_QUERY_VALUE) != 0)
            return &key->second;
    }
    return nullptr;
}

bool RestartRequested(const std::string& path)
{
    const fake::RegistryKey* key = ReachableKey(path);
    if (key == nullptr)
        return false;
    auto value = key->values.find("Restart");
    if (value == key->values.end() || value->second.data.size() > 4)
        return false;
    std::string bytes = value->second.data;
    bytes.resize(4, '\0');
    return bytes == std::string("\x01\0\0\0", 4);
}

enum class Marker {
    Empty,      // no key reached, or no such value: the installer must run
    Text,       // data of at most the buffer's size with a zero within
    Unsettled,  // longer data, or no zero within: any handling that stays in bounds
};

Marker StoredMarker(const std::string& path, const std::string& valueName, std::string* text)
{
    const fake::RegistryKey* key = ReachableKey(path);
    if (key == nullptr)
        return Marker::Empty;
    auto value = key->values.find(valueName);
    if (value == key->values.end())
        return Marker::Empty;
    const std::string& data = value->second.data;
    size_t zero = data.find('\0');
    if (data.size() > MarkerCapacity || zero == std::string::npos)
        return Marker::Unsettled;
    *text = data.substr(0, zero);
    return Marker::Text;
}

void AddSetting(const char* key, const std::string& value)
{
    fake::world.profile.push_back(fake::ProfileEntry{TestSettingsFile, TestSettingsSection, key, value});
}

// Every line of the report is whole: each quoted field closes (a quote inside
// data is written as \x22, so the quotes of a line pair up), and no line was
// cut short with the mark that ends a line that ran out of room.
void RequireWholeLine(const char* bytes, DWORD length, void*)
{
    const std::string line(bytes, length);
    Require(std::count(line.begin(), line.end(), '"') % 2 == 0, "a quoted field does not close: " + line);
    Require(line.size() < 3 || line.compare(line.size() - 3, 3, "...") != 0, "a report line was cut: " + line);
}

std::string MarkerText(const fake::RegistryKey* key, const std::string& valueName)
{
    if (key == nullptr)
        return "";
    auto value = key->values.find(valueName);
    if (value == key->values.end())
        return "";
    return value->second.data.substr(0, value->second.data.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    fake::Reset();
    std::memset(&LauncherSettings, 0, sizeof LauncherSettings);

    std::string regKey = input.ConsumeRandomLengthString();
    std::string regValue = input.ConsumeRandomLengthString();
    std::string caption = input.ConsumeRandomLengthString();
    std::string tailText = input.ConsumeRandomLengthString();
    std::string hiveMarker[2], hiveRestart[2], runRestart[InstallerRuns];
    for (int h = 0; h < 2; ++h) {
        hiveMarker[h] = input.ConsumeRandomLengthString();
        hiveRestart[h] = input.ConsumeRandomLengthString();
    }
    for (std::string& restart : runRestart)
        restart = input.ConsumeRandomLengthString();
    std::string siblingName = input.ConsumeRandomLengthString();

    uint8_t settings = input.ConsumeIntegral<uint8_t>();
    if ((settings & 1) == 0)
        AddSetting("RegKey", regKey);
    if ((settings & 2) == 0)
        AddSetting("RegValue", regValue);
    if ((settings & 4) == 0)
        AddSetting("InstallCaption", caption);
    fake::world.shellLoads = (settings & 8) == 0;
    fake::world.shellHasStart = (settings & 16) == 0;

    // Where the launcher will look, if the settings reach it.
    std::string keyPath = (settings & 1) == 0 ? AsRead(regKey, RegKeyCapacity) : "";
    std::string valueName = (settings & 2) == 0 ? AsRead(regValue, RegValueCapacity) : "";

    uint8_t tailChoice = input.ConsumeIntegral<uint8_t>();
    fake::Hive* hives[2] = {&fake::world.localMachine, &fake::world.currentUser};
    for (int h = 0; h < 2; ++h) {
        uint8_t flags = input.ConsumeIntegral<uint8_t>();
        DWORD markerType = input.ConsumeIntegral<uint8_t>();
        DWORD restartType = input.ConsumeIntegral<uint8_t>();
        if ((flags & 1) != 0)
            continue;
        fake::RegistryKey& key = (*hives[h])[keyPath];
        key.granted = (flags & 16) != 0 ? fake::NoAccess : (flags & 2) != 0 ? fake::ReadOnly : fake::FullAccess;
        if ((flags & 4) == 0)
            key.values[valueName] = fake::Raw(markerType, hiveMarker[h]);
        if ((flags & 8) == 0)
            key.values["Restart"] = fake::Raw(restartType, hiveRestart[h]);
    }

    // Keys beside the path's last part, which the report names when the path
    // is not found: many long names must still give whole lines.
    uint8_t siblings = input.ConsumeIntegral<uint8_t>();
    const size_t siblingLength = std::max<size_t>(1, KeyNameCapacity - 1 - input.ConsumeIntegral<uint8_t>());
    const size_t lastPart = keyPath.rfind('\\') == std::string::npos ? 0 : keyPath.rfind('\\') + 1;
    for (int i = 0; i < (siblings & 7); ++i) {
        std::string name = siblingName.empty() ? "s" : siblingName;
        while (name.size() < siblingLength)
            name += name;
        name.resize(siblingLength);
        if ((siblings & 8) != 0 && lastPart < keyPath.size())
            name[0] = keyPath[lastPart];
        name.back() = static_cast<char>('0' + i);
        // A key's name holds neither a backslash nor a zero byte.
        std::replace(name.begin(), name.end(), '\\', '_');
        std::replace(name.begin(), name.end(), '\0', '_');
        for (fake::Hive* hive : hives)
            (*hive)[keyPath.substr(0, lastPart) + name];
    }

    // When the first run is over, as the launcher should then see it; the
    // state at the start stands if that run never started.
    bool restartAfterFirstRun = RestartRequested(keyPath);
    for (size_t run = 0; run < InstallerRuns; ++run) {
        uint8_t flags = input.ConsumeIntegral<uint8_t>();
        DWORD restartType = input.ConsumeIntegral<uint8_t>();
        fake::Installer installer;
        installer.starts = (flags & 1) == 0;
        bool setsRestart = (flags & 2) != 0;
        fake::Hive* hive = (flags & 4) != 0 ? &fake::world.currentUser : &fake::world.localMachine;
        fake::RegistryValue restart = fake::Raw(restartType, runRestart[run]);
        installer.whileRunning = [=, &restartAfterFirstRun] {
            if (setsRestart)
                (*hive)[keyPath].values["Restart"] = restart;
            if (run == 0)
                restartAfterFirstRun = RestartRequested(keyPath);
        };
        fake::world.installers.push_back(installer);
    }

    std::string tail = tailText;
    if (tailChoice == 1 || tailChoice == 2) {
        const fake::Hive& hive = *hives[tailChoice - 1];
        auto key = hive.find(keyPath);
        tail = "/" + MarkerText(key == hive.end() ? nullptr : &key->second, valueName) + tailText;
    }
    std::string markerText;
    Marker marker = StoredMarker(keyPath, valueName, &markerText);

    // The tail as the platform hands it over: nothing readable after its zero.
    std::unique_ptr<char[]> tailBlock(new char[tail.size() + 1]);
    std::memcpy(tailBlock.get(), tail.c_str(), tail.size() + 1);
    std::string tailSeen = tailBlock.get();
    tailGiven = tailSeen;

    // quorvin-check first, as it is run on a medium: it must not crash, must
    // start nothing, and must agree with what the launcher then does.
    int checked = RunCheck(tailBlock.get(), "0.0.0", ReportOutput{RequireWholeLine, nullptr});
    Require(fake::world.launches.empty(), "quorvin-check started the installer");
    Require(checked == CheckEndsAtOnce || checked == CheckRunsInstaller || tailSeen == "/?",
            "quorvin-check answered " + std::to_string(checked));

    int status = WinMain(nullptr, nullptr, tailBlock.get(), 0);
    if (fake::world.shellLoads && fake::world.shellHasStart && tailSeen != "/?")
        Require(fake::world.launches.empty() == (checked == CheckEndsAtOnce),
                "quorvin-check and the launcher disagree");

    Require(status == 0, "WinMain answered " + std::to_string(status));
    const auto& launches = fake::world.launches;
    Require(launches.size() <= 2, std::to_string(launches.size()) + " installer starts");
    for (size_t i = 0; i < launches.size(); ++i) {
        Require(launches[i].lpFile != nullptr && std::strcmp(launches[i].lpFile, ".\\setup.exe") == 0,
                "installer start with another file");
        Require(launches[i].fMask == SEE_MASK_NOCLOSEPROCESS, "installer start with another mask");
    }
    if (!launches.empty())
        Require(launches[0].lpParameters != nullptr && std::strcmp(launches[0].lpParameters, "/h") == 0,
                "first installer start without \"/h\"");
    if (launches.size() == 2) {
        Require(launches[1].lpParameters == nullptr, "second installer start with parameters");
        Require(restartAfterFirstRun, "second installer start without a restart request");
    }
    if (launches.size() == 1 && fake::world.shellLoads && fake::world.shellHasStart &&
        fake::world.installers[0].starts)
        Require(!restartAfterFirstRun, "restart request after the first run not followed");

    // With the shell at hand, no start at all means the launcher took the
    // installation for current: the tail must then be "/" and the marker.
    if (fake::world.shellLoads && fake::world.shellHasStart) {
        bool mayNameMarker = tailSeen.size() >= 2 && tailSeen[0] == '/' && tailSeen[1] == '2';
        switch (marker) {
        case Marker::Empty:
            Require(!launches.empty(), "no installer start, and no marker");
            break;
        case Marker::Text: {
            bool current = mayNameMarker && tailSeen == "/" + markerText;
            Require(launches.empty() == current, current ? "installer started though the tail names the marker"
                                                         : "no installer start, but the tail does not name the marker");
            break;
        }
        case Marker::Unsettled:
            Require(!launches.empty() || mayNameMarker, "no installer start, but the tail cannot name the marker");
            break;
        }
    }

    Require(fake::world.openKeys.empty(), "a registry key left open");
    Require(fake::world.openProcesses.empty(), "a process handle left open");
    Require(fake::world.openFiles.empty(), "a file left open");
    Require(fake::world.runningProcesses.empty(), "an installer run not waited for");
    if (!fake::world.faults.empty())
        Fail("fake platform fault: " + fake::world.faults.front());
    return 0;
}
