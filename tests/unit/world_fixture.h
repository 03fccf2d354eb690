// Base fixture for tests on the fake platform: a fresh world and empty
// settings before each test, and afterwards the checks that hold for every
// path through the launcher: every key and process handle it got is closed,
// and no handle was misused.
#pragma once

#include "fake_platform.h"
#include "settings.h"

#include <gtest/gtest.h>

#include <cstring>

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
        EXPECT_TRUE(fake::world.runningProcesses.empty()) << "an installer run was not waited for";
        for (const std::string& fault : fake::world.faults)
            ADD_FAILURE() << fault;
    }

    // The installation key most tests use, with the given values.
    static void SetInstallKey(fake::Hive& hive, std::map<std::string, fake::RegistryValue> values,
                              bool readOnly = false)
    {
        fake::RegistryKey& key = hive["Software\\Quorvin Test"];
        key.readOnly = readOnly;
        for (auto& [name, value] : values)
            key.values[name] = value;
    }

    static void UseInstallKey(const char* valueName = "Version")
    {
        std::strcpy(LauncherSettings.RegKey, "Software\\Quorvin Test");
        std::strcpy(LauncherSettings.RegValue, valueName);
    }
};
