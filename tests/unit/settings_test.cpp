#include "world_test.h"

#include <string>
#include <vector>

namespace {

using fake::ProfileEntry;

const char* const File = TestSettingsFile;
const char* const Section = TestSettingsSection;

struct SettingsCase {
    const char* name;
    std::vector<ProfileEntry> profile;
    std::string regKey, regValue, installCaption;
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

const std::string longKey = "Software\\" + std::string(200, 'k');

const SettingsCase settingsCases[] = {
    {"AllThree",
     {{File, Section, "RegKey", "Software\\Quorvin"},
      {File, Section, "RegValue", "Version"},
      {File, Section, "InstallCaption", "Install Quorvin"}},
     "Software\\Quorvin", "Version", "Install Quorvin"},
    {"NoFile", {}, "", "", ""},
    {"OtherSection",
     {{File, "Setup", "RegKey", "Software\\Quorvin"}, {File, "Setup", "RegValue", "Version"}},
     "", "", ""},
    {"EmptyValueName", {{File, Section, "RegKey", "Software\\Quorvin"}, {File, Section, "RegValue", ""}},
     "Software\\Quorvin", "", ""},
    {"LongValuesCutToCapacity",
     {{File, Section, "RegKey", longKey},
      {File, Section, "RegValue", std::string(100, 'v')},
      {File, Section, "InstallCaption", std::string(80, 'c')}},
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
