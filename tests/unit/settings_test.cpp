#include "world_fixture.h"

#include <string>
#include <vector>

namespace {

using fake::ProfileEntry;

const char File[] = ".\\quorvin.ini";

class Settings : public WorldTest {};

TEST_F(Settings, ReadsTheThreeKeysFromTheFileInTheCurrentDirectory)
{
    LoadSettings();
    // The ".\" keeps the profile API out of the Windows directory.
    const std::vector<std::string> expected = {
        "GetPrivateProfileStringA(Quorvin, RegKey, \"\", 160, .\\quorvin.ini)",
        "GetPrivateProfileStringA(Quorvin, RegValue, \"\", 80, .\\quorvin.ini)",
        "GetPrivateProfileStringA(Quorvin, InstallCaption, \"\", 80, .\\quorvin.ini)",
    };
    EXPECT_EQ(fake::world.calls, expected);
}

struct SettingsCase {
    const char* name;
    std::vector<ProfileEntry> profile;
    std::string regKey, regValue, installCaption;
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

const std::string longKey = "Software\\" + std::string(200, 'k');

const SettingsCase settingsCases[] = {
    {"AllThree",
     {{File, "Quorvin", "RegKey", "Software\\Quorvin"},
      {File, "Quorvin", "RegValue", "Version"},
      {File, "Quorvin", "InstallCaption", "Install Quorvin"}},
     "Software\\Quorvin", "Version", "Install Quorvin"},
    {"NoFile", {}, "", "", ""},
    {"OtherSection",
     {{File, "Setup", "RegKey", "Software\\Quorvin"}, {File, "Setup", "RegValue", "Version"}},
     "", "", ""},
    {"EmptyValueName", {{File, "Quorvin", "RegKey", "Software\\Quorvin"}, {File, "Quorvin", "RegValue", ""}},
     "Software\\Quorvin", "", ""},
    {"LongValuesCutToCapacity",
     {{File, "Quorvin", "RegKey", longKey},
      {File, "Quorvin", "RegValue", std::string(100, 'v')},
      {File, "Quorvin", "InstallCaption", std::string(80, 'c')}},
     longKey.substr(0, 159), std::string(79, 'v'), std::string(79, 'c')},
};

class SettingsTable : public WorldTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsTable, FillsTheRecord)
{
    const SettingsCase& c = GetParam();
    fake::world.profile = c.profile;
    LoadSettings();
    EXPECT_EQ(std::string(LauncherSettings.RegKey), c.regKey);
    EXPECT_EQ(std::string(LauncherSettings.RegValue), c.regValue);
    EXPECT_EQ(std::string(LauncherSettings.InstallCaption), c.installCaption);
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsTable, ::testing::ValuesIn(settingsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
