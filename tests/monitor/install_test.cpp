/*
 * install_test.cpp - the install file admin/ktxmon.reg, as an
 * administrator imports it on a fresh machine: the spooler's monitor key
 * names the DLL, and the monitor starts on the keys it creates, with the
 * spool directory it names and no ports yet.  That directory is the
 * monitor's own: the first LPR job makes it, and the startup cleanup never
 * touches the files of other programs in the shared temporary directory.
 */
#include <filesystem>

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
    EXPECT_STREQ(SpoolDir, "C:\\WINDOWS\\TEMP\\KTXSPOOL");
    EXPECT_EQ(PortList, nullptr);
}

TEST_F(InstallTest, TheSpoolDirectoryIsTheMonitorsOwnAndTheFirstJobMakesIt) {
    std::string error;
    ASSERT_TRUE(sim::ImportReg(std::string(KTX_SOURCE_DIR) + "/admin/ktxmon.reg", &error)) << error;
    std::filesystem::create_directories(HostPath("C:\\WINDOWS\\TEMP"));
    WriteHostFile(HostPath("C:\\WINDOWS\\TEMP\\REPORT.PRN"), "another program's file");
    sim::RegCreatePath(PortKeyPath("KTX1"));

    /* A start and a restart leave the shared directory's files alone. */
    ASSERT_TRUE(StartMonitor());
    ASSERT_TRUE(StartMonitor());
    EXPECT_EQ(ReadHostFile(HostPath("C:\\WINDOWS\\TEMP\\REPORT.PRN")), "another program's file");
    EXPECT_FALSE(std::filesystem::exists(HostPath("C:\\WINDOWS\\TEMP\\KTXSPOOL")));

    sim::PrinterSpec laser;
    laser.name = "Laser";
    sim::AddPrinter(laser);
    sim::JobSpec job;
    job.id = 7;
    sim::AddJob("Laser", job);
    HANDLE port = NULL;
    ASSERT_TRUE(Monitor.pfnOpenPort((LPSTR) "KTX1:", &port));
    ASSERT_TRUE(StartDoc(Monitor, port, "Laser", 7));
    PortEntry *entry = (PortEntry *)port;
    EXPECT_EQ(std::string(entry->SpoolFileName).rfind("C:\\WINDOWS\\TEMP\\KTXSPOOL\\", 0), 0u)
        << entry->SpoolFileName;
    EXPECT_TRUE(std::filesystem::exists(HostPath(entry->SpoolFileName)));
    CloseHandle(entry->File);
    entry->File = INVALID_HANDLE_VALUE;
    ClosePrinter(entry->Printer);
    entry->Printer = NULL;
    entry->Flags &= ~PORT_INUSE;

    /* The next start removes the leftover spool file, and only it. */
    std::string leftover = HostPath(entry->SpoolFileName);
    ASSERT_TRUE(StartMonitor());
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(HostPath("C:\\WINDOWS\\TEMP\\KTXSPOOL")));
    EXPECT_EQ(ReadHostFile(HostPath("C:\\WINDOWS\\TEMP\\REPORT.PRN")), "another program's file");
}

} // namespace
