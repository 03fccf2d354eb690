// A medium in the fake world as try-judge.exe finds it: the folder D:\ on a
// drive of a chosen type, quorvin.exe, quorvin.ini and setup.exe there as
// Windows programs, and the launcher's settings, which the checks read as
// .\quorvin.ini.
#pragma once

#include "world_test.h"

#include <string>

// The medium's folder, as try-medium.sh gives it to the judge.
constexpr char MediumFolder[] = "D:\\";

// The first bytes of a Windows program: the DOS header with e_lfanew at
// 0x3C, and at 0x40 the PE signature, the file header and the optional
// header's magic, 0x10B for a 32-bit image and 0x20B for a 64-bit one.
inline std::string ProgramBytes(bool is32Bit = true)
{
    std::string bytes(0x40 + 26, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = 0x40;
    bytes.replace(0x40, 4, std::string("PE\0\0", 4));
    bytes[0x40 + 24] = 0x0B;
    bytes[0x40 + 25] = is32Bit ? 0x01 : 0x02;
    return bytes;
}

// A file of the medium, with its bytes.
inline void PutOnMedium(const std::string& name, const std::string& bytes)
{
    const std::string path = std::string(MediumFolder) + name;
    fake::world.files.insert(path);
    fake::world.fileBytes[path] = bytes;
}

// The medium as the example lays it out: the launcher, its settings, a
// 32-bit setup.exe without a manifest, on a drive of type drive (the fake's
// DRIVE_ values), and the settings as the launcher's checks read them.
inline void LayMedium(unsigned drive)
{
    fake::world.folders.insert(MediumFolder);
    fake::world.driveTypes[MediumFolder] = drive;
    PutOnMedium("quorvin.exe", ProgramBytes());
    PutOnMedium("quorvin.ini", "[Quorvin]\r\n");
    PutOnMedium("setup.exe", ProgramBytes());
    fake::world.files.insert(TestSettingsFile);
    fake::world.files.insert(TestSetupFile);
    fake::world.profile = {{TestSettingsFile, TestSettingsSection, "RegKey", TestKey},
                           {TestSettingsFile, TestSettingsSection, "RegValue", TestValueName}};
}

// autorun.inf with bytes, whose open= line the profile calls read as open.
inline void PutAutorun(const std::string& bytes, const std::string& open)
{
    PutOnMedium("autorun.inf", bytes);
    fake::world.profile.push_back({std::string(MediumFolder) + "autorun.inf", "autorun", "open", open});
}
