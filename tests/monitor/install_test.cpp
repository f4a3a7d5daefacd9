/*
 * install_test.cpp - the install file admin/ktxmon.reg, as an
 * administrator imports it on a fresh machine: the spooler's monitor key
 * names the DLL, and the monitor starts on the keys it creates, with the
 * spool directory it names and no ports yet.
 */
#include "machine.h"

namespace {

class InstallTest : public MachineTest {};

TEST_F(InstallTest, FreshInstallStartsWithItsSpoolDirectoryAndNoPorts) {
    std::string error;
    ASSERT_TRUE(sim::ImportReg(std::string(KTX_SOURCE_DIR) + "/admin/ktxmon.reg", &error)) << error;

    HKEY monitor;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE,
                          "System\\CurrentControlSet\\Control\\Print\\Monitors\\Mirandel LPR Port",
                          &monitor),
              ERROR_SUCCESS);
    CHAR driver[MAX_PATH] = "";
    DWORD type = 0, size = sizeof driver;
    EXPECT_EQ(RegQueryValueExA(monitor, "Driver", NULL, &type, (LPBYTE)driver, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, (DWORD)REG_SZ);
    EXPECT_STREQ(driver, "ktxmon.dll");
    RegCloseKey(monitor);

    ASSERT_TRUE(StartMonitor());
    EXPECT_STREQ(SpoolDir, "C:\\WINDOWS\\TEMP");
    EXPECT_EQ(PortList, nullptr);
}

} // namespace
