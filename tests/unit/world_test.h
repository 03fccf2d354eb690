// Base fixture for tests on the fake platform: a fresh world and empty
// settings before each test, and afterwards the checks that hold for every
// path through the launcher: every key and process handle it got is closed,
// and no handle was misused.
#pragma once

#include "fake_platform.h"
#include "settings.h"
#include "test_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

class WorldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::Reset();
        std::memset(&LauncherSettings, 0, sizeof LauncherSettings);
    }

    void TearDown() override
    {
        EXPECT_TRUE(fake::world.openKeys.empty()) << "a registry key was left open";
        EXPECT_TRUE(fake::world.openProcesses.empty()) << "a process handle was left open";
        EXPECT_TRUE(fake::world.openFiles.empty()) << "a file was left open";
        EXPECT_TRUE(fake::world.runningProcesses.empty()) << "an installer run was not waited for";
        EXPECT_TRUE(fake::world.openObjects.empty()) << "a handle of the judge's was left open";
        EXPECT_TRUE(fake::world.localAllocations.empty()) << "memory for LocalFree was not freed";
        for (const std::string& fault : fake::world.faults)
            ADD_FAILURE() << fault;
    }

    // A settings file that names the test key and value, for code that loads
    // the settings itself.
    static void WriteSettingsFile(const char* valueName = TestValueName)
    {
        fake::world.profile = {{TestSettingsFile, TestSettingsSection, "RegKey", TestKey},
                               {TestSettingsFile, TestSettingsSection, "RegValue", valueName}};
    }

    // The same settings as loaded, for code that reads LauncherSettings.
    static void UseInstallKey(const char* valueName = TestValueName)
    {
        std::strcpy(LauncherSettings.RegKey, TestKey);
        std::strcpy(LauncherSettings.RegValue, valueName);
    }

    // Creates the test key in hive, if missing, and sets the given values.
    static void SetInstallKey(fake::Hive& hive, const std::map<std::string, fake::RegistryValue>& values,
                              REGSAM granted = fake::FullAccess)
    {
        fake::RegistryKey& key = hive[TestKey];
        key.granted = granted;
        for (const auto& [name, value] : values)
            key.values[name] = value;
    }
};
