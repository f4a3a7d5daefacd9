/*
 * startdoc_test.cpp - the start of a job on every kind of port, through
 * the monitor table: destinations, spool file names, the device set-up,
 * the "Print To File" dialog, and names too long for their fields.
 */
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "job_fixture.h"

namespace fs = std::filesystem;

namespace {

/* AnswerPrintToFile - the person at dialog 400 types file and presses OK. */
void AnswerPrintToFile(const char *file) {
    sim::ui::ExpectDialog(400);
    sim::ui::Type(401, file);
    sim::ui::Click(IDOK);
}

using StartDocTest = JobTest;

TEST_F(StartDocTest, SecondStartIsBusyAndLeavesTheJobAlone) {
    PortEntry *port = Port("LPT1:");
    ASSERT_TRUE(Start(port));
    HANDLE file = port->File;
    HANDLE printer = port->Printer;
    SetLastError(0xdeadbeef);
    DOC_INFO_1A doc{};
    EXPECT_FALSE(Monitor.pfnStartDocPort(port, (LPSTR) "Laser", 8, 1, (LPBYTE)&doc));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BUSY);
    EXPECT_EQ(port->File, file);
    EXPECT_EQ(port->Printer, printer);
    EXPECT_EQ(port->JobId, 7u);
    EXPECT_EQ(sim::OpenPrinterHandles(), 1);
    EXPECT_TRUE(Write(port, "still"));
    EXPECT_EQ(sim::Device("LPT1").Output(), "still");
}

TEST_F(StartDocTest, PrinterThatCannotBeOpenedShowsItsName) {
    PortEntry *port = Port("LPT1:");
    sim::AnswerMessageBoxes({IDOK});
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Start(port, nullptr, "Nowhere"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PRINTER_NAME);
    auto boxes = sim::ShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "OpenPrinter Failed : Nowhere");
    EXPECT_EQ(boxes[0].caption, "LocalmonStartDocPort");
    EXPECT_EQ(boxes[0].style, (UINT)(MB_OK | MB_SETFOREGROUND));
    EXPECT_EQ(boxes[0].owner, (HWND)NULL);
    EXPECT_FALSE(InJob(port));
    EXPECT_EQ(port->Printer, (HANDLE)NULL);
    EXPECT_FALSE(sim::Device("LPT1").IsOpen());
}

TEST_F(StartDocTest, OutputFileTakesTheJobOnAnyPort) {
    const char *ports[] = {"KTX1:", "LPT1:", "COM1:", "FILE:", "OTHER.TXT"};
    for (const char *name : ports) {
        SCOPED_TRACE(name);
        std::string out = std::string("C:\\OUT") + name[0] + ".TXT";
        WriteHostFile(HostPath(out), "an older and longer job");
        PortEntry *port = Port(name);
        CopyText(port->JobNumberFile, "untouched", SPOOL_PATH_SIZE);
        CopyText(port->SpoolFileName, "C:\\OLD.PRN", SPOOL_PATH_SIZE);

        ASSERT_TRUE(Start(port, out.c_str()));
        EXPECT_TRUE(InJob(port));
        EXPECT_TRUE(Write(port, "new"));
        CloseHandle(port->File);
        EXPECT_EQ(ReadHostFile(HostPath(out)), "new");
        EXPECT_STREQ(port->JobNumberFile, "untouched");
        EXPECT_EQ(port->DeviceNotSelectedTimeout, 0u); /* a file has no write time-outs */
        EXPECT_EQ(port->TransmissionRetryTimeout, 0u);
        EXPECT_TRUE(sim::ShownDialogs().empty()); /* FILE: asks nothing */
        if (port->Flags & PORT_LPR) { EXPECT_STREQ(port->SpoolFileName, ""); }
    }
    EXPECT_TRUE(fs::is_empty(HostPath(SpoolDir)));
    EXPECT_FALSE(sim::Device("LPT1").IsOpen());
    EXPECT_FALSE(sim::Device("COM1").IsOpen());
    EXPECT_FALSE(fs::exists(HostPath("C:\\OTHER.TXT")));
}

TEST_F(StartDocTest, DestinationThatCannotBeOpenedLeavesThePortFree) {
    struct Row {
        const char *name;
        const char *port;
        const char *output;   /* the document's output file, or none */
        const char *dialog;   /* name typed into "Print To File", or none */
        DWORD error;          /* the last error CreateFileA leaves */
    } rows[] = {
        {"device in use", "LPT1:", nullptr, nullptr, ERROR_SHARING_VIOLATION},
        {"device missing", "COM3:", nullptr, nullptr, ERROR_FILE_NOT_FOUND},
        {"output file in no directory", "LPT2:", "C:\\NODIR\\OUT.PRN", nullptr,
         ERROR_PATH_NOT_FOUND},
        {"dialog file in no directory", "FILE:", nullptr, "C:\\NODIR\\OUT.PRN",
         ERROR_PATH_NOT_FOUND},
        {"other port in no directory", "NODIR\\OTHER.TXT", nullptr, nullptr, ERROR_PATH_NOT_FOUND},
    };
    HANDLE held = CreateFileA("LPT1", GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    sim::Device("COM3").SetPresent(false);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        if (r.dialog) AnswerPrintToFile(r.dialog);
        PortEntry *port = Port(r.port);
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(Start(port, r.output));
        EXPECT_EQ(GetLastError(), r.error);
        EXPECT_FALSE(InJob(port));
        EXPECT_EQ(port->File, INVALID_HANDLE_VALUE);
        EXPECT_EQ(port->Printer, (HANDLE)NULL);
        EXPECT_EQ(sim::OpenPrinterHandles(), 0);
    }
    EXPECT_TRUE(sim::UnexpectedUi().empty());
    EXPECT_TRUE(sim::ShownMessageBoxes().empty());
    CloseHandle(held);
    EXPECT_EQ(sim::OpenFileHandles(), 0);
}

struct ChannelCase {
    const char *port;
    bool accepted;
};

TEST_F(StartDocTest, DirectChannelOnlyOnDevices) {
    const ChannelCase cases[] = {
        {"LPT1:", true}, {"COM1:", true}, {"FILE:", false}, {"KTX1:", false}, {"OTHER.TXT", false},
    };
    for (const ChannelCase &c : cases) {
        SCOPED_TRACE(c.port);
        PortEntry *port = Port(c.port);
        DOC_INFO_2A doc{};
        doc.pDocName = (LPSTR) "Document";
        doc.dwMode = DI_CHANNEL;
        SetLastError(0xdeadbeef);
        BOOL ok = Monitor.pfnStartDocPort(port, (LPSTR) "Laser", 7, 2, (LPBYTE)&doc);
        EXPECT_EQ(ok, c.accepted ? TRUE : FALSE);
        EXPECT_EQ(InJob(port), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANTREAD);
            EXPECT_EQ(port->Printer, (HANDLE)NULL);
        }
    }
    /* Only the two accepted jobs hold a printer; no dialog was shown. */
    EXPECT_EQ(sim::OpenPrinterHandles(), 2);
    EXPECT_TRUE(sim::ShownDialogs().empty());

    /* Level 2 in the ordinary mode, and a channel to a named file, start. */
    PortEntry *lpr = Port("KTX2:");
    DOC_INFO_2A doc{};
    doc.pOutputFile = (LPSTR) "C:\\CHANNEL.TXT";
    doc.dwMode = DI_CHANNEL;
    EXPECT_TRUE(Monitor.pfnStartDocPort(lpr, (LPSTR) "Laser", 7, 2, (LPBYTE)&doc));
    PortEntry *other = Port("OTHER2.TXT");
    doc.pOutputFile = NULL;
    doc.dwMode = 0;
    EXPECT_TRUE(Monitor.pfnStartDocPort(other, (LPSTR) "Laser", 7, 2, (LPBYTE)&doc));
}

TEST_F(StartDocTest, DocumentOfAnUnknownLevelIsRefusedBeforeAnythingOpens) {
    /* Only levels 1 and 2 have a known layout to read pOutputFile from. */
    PortEntry *port = Port("LPT1:");
    DOC_INFO_2A doc{};
    for (DWORD level : {0u, 3u}) {
        SCOPED_TRACE(level);
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(Monitor.pfnStartDocPort(port, (LPSTR) "Laser", 7, level, (LPBYTE)&doc));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_LEVEL);
        EXPECT_FALSE(InJob(port));
    }
    EXPECT_EQ(sim::SpoolCallCount("OpenPrinterA"), 0);
    EXPECT_FALSE(sim::Device("LPT1").IsOpen());
}

TEST_F(StartDocTest, OtherPortWritesToItsNameWithoutTheColon) {
    PortEntry *port = Port("NUL.TXT:");
    ASSERT_TRUE(Start(port));
    EXPECT_TRUE(Write(port, "abc"));
    CloseHandle(port->File);
    EXPECT_EQ(ReadHostFile(HostPath("C:\\NUL.TXT")), "abc");
    EXPECT_EQ(port->DeviceNotSelectedTimeout, 0u);
    EXPECT_EQ(port->TransmissionRetryTimeout, 0u);
}

/* While the job runs its destination is the job's own: a device is shared
 * with nobody, a file is shared with readers only. */
TEST_F(StartDocTest, DestinationIsSharedWithReadersOnly) {
    struct Row {
        const char *port;
        const char *output;  /* the document's output file, or none */
        const char *dialog;  /* name typed into "Print To File", or none */
        const char *path;    /* what another program opens meanwhile; "" the spool file */
        bool readerOpens;    /* a reader that shares everything gets in */
    } rows[] = {
        {"LPT1:", nullptr, nullptr, "LPT1", false},
        {"COM1:", nullptr, nullptr, "COM1", false},
        {"LPT2:", "C:\\OUT.TXT", nullptr, "C:\\OUT.TXT", true},
        {"FILE:", nullptr, "C:\\DIALOG.TXT", "C:\\DIALOG.TXT", true},
        {"KTX1:", nullptr, nullptr, "", true},
        {"OTHER.TXT", nullptr, nullptr, "C:\\OTHER.TXT", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.port);
        if (r.dialog) AnswerPrintToFile(r.dialog);
        PortEntry *port = Port(r.port);
        ASSERT_TRUE(Start(port, r.output));
        const char *path = r.path[0] ? r.path : port->SpoolFileName;
        const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE;
        HANDLE reader = CreateFileA(path, GENERIC_READ, all, NULL, OPEN_EXISTING, 0, NULL);
        HANDLE writer = CreateFileA(path, GENERIC_WRITE, all, NULL, OPEN_EXISTING, 0, NULL);
        EXPECT_EQ(reader != INVALID_HANDLE_VALUE, r.readerOpens);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        /* (A serial device in use refuses any open with access denied.) */
        if (r.readerOpens) { EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION); }
        if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
        Release(port);
    }
    EXPECT_TRUE(sim::UnexpectedUi().empty());
    EXPECT_EQ(sim::OpenFileHandles(), 0);
}

/* ---- Spool files ------------------------------------------------------- */

TEST_F(StartDocTest, SpoolFileIsNamedFromTheLocalTimeWithoutLeadingZeros) {
    sim::FixLocalTime(LocalTimeOf(2000, 2, 22, 9, 5, 7, 45));
    PortEntry *port = Port("KTX1:");
    ASSERT_TRUE(Start(port));
    std::string dir = SpoolDir;
    EXPECT_EQ(std::string(port->SpoolFileName), dir + "\\200022295745.PRN");
    EXPECT_EQ(std::string(port->JobNumberFile), dir + "\\KTXJOB.NUM");
    EXPECT_EQ(port->DeviceNotSelectedTimeout, 0u);
    EXPECT_EQ(port->TransmissionRetryTimeout, 0u);
    ASSERT_TRUE(Write(port, "PCL"));
    CloseHandle(port->File);
    EXPECT_EQ(ReadHostFile(HostPath(port->SpoolFileName)), "PCL");

    /* The helper on its own: seven numbers, directory and extension as given. */
    CHAR name[SPOOL_PATH_SIZE];
    sim::FixLocalTime(LocalTimeOf(1999, 12, 31, 23, 59, 59, 999));
    MakeSpoolFileName(name, "C:\\SP", "XYZ");
    EXPECT_STREQ(name, "C:\\SP\\19991231235959999.XYZ");
}

TEST_F(StartDocTest, SpoolFileNameThatExistsIsNotOverwritten) {
    std::string dir = SpoolDir;
    WriteHostFile(HostPath(dir + "\\200022295745.PRN"), "earlier job");
    sim::FixLocalTime(LocalTimeOf(2000, 2, 22, 9, 5, 7, 45), 1);
    PortEntry *port = Port("KTX1:");
    ASSERT_TRUE(Start(port));
    EXPECT_EQ(std::string(port->SpoolFileName), dir + "\\200022295746_1.PRN");
    EXPECT_EQ(ReadHostFile(HostPath(dir + "\\200022295745.PRN")), "earlier job");
}

/* The local time moves in steps of about 55 ms: jobs that start within one
 * step read the same time, and each must still get a file of its own. */
TEST_F(StartDocTest, JobsStartingWithinOneClockStepEachGetASpoolFile) {
    std::string dir = SpoolDir;
    sim::FixLocalTime(LocalTimeOf(2000, 2, 22, 9, 5, 7, 45), 0);
    const char *names[] = {"KTX1:", "KTX2:", "KTX3:"};
    const char *want[] = {"\\200022295745.PRN", "\\200022295745_1.PRN", "\\200022295745_2.PRN"};
    PortEntry *ports[3];
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(names[i]);
        ports[i] = Port(names[i]);
        ASSERT_TRUE(Start(ports[i]));
        EXPECT_EQ(std::string(ports[i]->SpoolFileName), dir + want[i]);
        ASSERT_TRUE(Write(ports[i], names[i]));
    }
    for (int i = 0; i < 3; i++) {
        Release(ports[i]);
        EXPECT_EQ(ReadHostFile(HostPath(dir + want[i])), names[i]);
    }
}

TEST_F(StartDocTest, SpoolFileGivesUpAfter101Attempts) {
    std::string dir = SpoolDir;
    WriteHostFile(HostPath(dir + "\\200022295745.PRN"), "earlier job");
    for (int k = 1; k <= 100; k++)
        WriteHostFile(HostPath(dir + "\\200022295745_" + std::to_string(k) + ".PRN"), "earlier job");
    sim::FixLocalTime(LocalTimeOf(2000, 2, 22, 9, 5, 7, 45), 0);
    PortEntry *port = Port("KTX1:");
    sim::ArmFault("CreateFileA", 1000000); /* counts the calls only */
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(Start(port));
    EXPECT_EQ(sim::FaultCalls("CreateFileA"), 101);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
    EXPECT_FALSE(InJob(port));
    EXPECT_EQ(port->File, INVALID_HANDLE_VALUE);
    EXPECT_EQ(port->Printer, (HANDLE)NULL);
    EXPECT_EQ(sim::OpenPrinterHandles(), 0);
    EXPECT_EQ(std::string(port->SpoolFileName), dir + "\\200022295745_100.PRN") << "the last name tried";
    EXPECT_EQ(std::string(port->JobNumberFile), dir + "\\KTXJOB.NUM");
    EXPECT_EQ(ReadHostFile(HostPath(dir + "\\200022295745.PRN")), "earlier job");
}

/* The settings load may change SpoolDir while jobs start: each job's
 * spool file and job number file lie in one of the two directories, the
 * same one for both, never in a mix of the two names. */
TEST_F(StartDocTest, SpoolDirChangedMeanwhileGivesPathsInOneDirectory) {
    const std::string dirs[2] = {SpoolDir, "C:\\SPOOLING\\SOMEWHERE\\ELSE"};
    fs::create_directories(HostPath(dirs[1]));
    PortEntry *port = Port("KTX1:");
    std::atomic<bool> stop{false};
    std::thread load([&] {
        for (int i = 0; !stop.load(); i++) {
            EnterMonitorLock();
            CopyText(SpoolDir, dirs[i % 2].c_str(), SPOOL_DIR_SIZE);
            LeaveMonitorLock();
        }
    });
    int failures = 0;
    for (int i = 0; i < 300 && failures == 0; i++) {
        if (!Start(port)) {
            ADD_FAILURE() << "start " << i << " failed with " << GetLastError();
            failures++;
            continue;
        }
        std::string spool = port->SpoolFileName;
        std::string number = port->JobNumberFile;
        Release(port);
        DeleteFileA(spool.c_str());
        std::string dir = spool.substr(0, spool.rfind('\\'));
        bool known = dir == dirs[0] || dir == dirs[1];
        if (!known || number != dir + "\\KTXJOB.NUM") {
            ADD_FAILURE() << "spool file " << spool << ", job number file " << number;
            failures++;
        }
    }
    stop = true;
    load.join();
    CopyText(SpoolDir, dirs[0].c_str(), SPOOL_DIR_SIZE);
}

/* ---- Names longer than their fields ------------------------------------ */

struct LongNameCase {
    const char *name;
    std::string printer;   /* printer name handed to StartDocPort */
    std::string output;    /* output file, "" for none */
    std::string spoolDir;  /* SpoolDir, "" to keep it */
    const char *port;
    DWORD error;           /* 0: the job starts */
};

TEST_F(StartDocTest, NamesLongerThanTheirFieldsAreRefusedNotCut) {
    /* Directories of 60 characters keep every component a legal name. */
    std::string deep = "C:\\" + std::string(60, 'A') + "\\" + std::string(60, 'B') + "\\" +
                       std::string(60, 'C') + "\\"; /* 186 characters */
    fs::create_directories(HostPath(deep));
    /* A spool name here is the directory and 22 characters. */
    std::string dir105 = "C:\\" + std::string(102, 'D');
    std::string dir106 = "C:\\" + std::string(103, 'E');
    std::string dir117 = "C:\\" + std::string(114, 'F'); /* job number path 128 */
    const LongNameCase cases[] = {
        {"printer 259", std::string(259, 'P'), "", "", "LPT1:", 0},
        {"printer 260", std::string(260, 'P'), "", "", "LPT1:", ERROR_INVALID_NAME},
        {"output 259", "Laser", deep + std::string(73, 'O'), "", "LPT1:", 0},
        {"output 260", "Laser", deep + std::string(74, 'O'), "", "LPT1:",
         ERROR_FILENAME_EXCED_RANGE},
        {"spool name 127", "Laser", "", dir105, "KTX1:", 0},
        {"spool name 128", "Laser", "", dir106, "KTX1:", ERROR_FILENAME_EXCED_RANGE},
        {"job number path 128", "Laser", "", dir117, "KTX1:", ERROR_FILENAME_EXCED_RANGE},
    };
    sim::AddPrinter(std::string(259, 'P'));
    sim::FixLocalTime(LocalTimeOf(2000, 12, 22, 19, 15, 17, 945));
    std::string savedDir = SpoolDir;
    for (const LongNameCase &c : cases) {
        SCOPED_TRACE(c.name);
        CopyText(SpoolDir, (c.spoolDir.empty() ? savedDir : c.spoolDir).c_str(), SPOOL_DIR_SIZE);
        fs::create_directories(HostPath(SpoolDir));
        PortEntry *port = Port(c.port);
        CopyText(port->JobNumberFile, "before", SPOOL_PATH_SIZE);
        int opens = sim::SpoolCallCount("OpenPrinterA");
        SetLastError(0xdeadbeef);
        BOOL ok = Start(port, c.output.empty() ? nullptr : c.output.c_str(), c.printer.c_str());
        if (c.error == 0) {
            ASSERT_TRUE(ok);
            if (!c.output.empty()) { EXPECT_TRUE(fs::exists(HostPath(c.output))); }
            if (port->Flags & PORT_LPR) { EXPECT_TRUE(fs::exists(HostPath(port->SpoolFileName))); }
            Release(port);
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_FALSE(InJob(port));
        EXPECT_EQ(port->Printer, (HANDLE)NULL);
        EXPECT_EQ(sim::OpenPrinterHandles(), 0);
        EXPECT_STREQ(port->JobNumberFile, "before");
        EXPECT_TRUE(fs::is_empty(HostPath(SpoolDir)));
        EXPECT_TRUE(sim::ShownMessageBoxes().empty());
        if (c.error == ERROR_INVALID_NAME) { EXPECT_EQ(sim::SpoolCallCount("OpenPrinterA"), opens); }
    }
    EXPECT_EQ(sim::OpenFileHandles(), 0);
}

TEST_F(StartDocTest, OpenPrinterMessageIsCutToItsBuffer) {
    std::string name(259, 'N');
    PortEntry *port = Port("LPT1:");
    sim::AnswerMessageBoxes({IDOK});
    EXPECT_FALSE(Start(port, nullptr, name.c_str()));
    auto boxes = sim::ShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.size(), 259u);
    EXPECT_EQ(boxes[0].text, ("OpenPrinter Failed : " + name).substr(0, 259));
}

/* ---- Devices ------------------------------------------------------------ */

TEST_F(StartDocTest, LptGetsPrinterTimeOutsAndDeviceTimeOuts) {
    sim::PrinterSpec laser;
    laser.name = "Laser";
    laser.deviceNotSelectedTimeout = 7000;
    laser.transmissionRetryTimeout = 9000;
    sim::AddPrinter(laser);
    COMMTIMEOUTS old{1, 11, 2, 22, 3};
    sim::Device("LPT1").SetTimeouts(old);
    PortEntry *port = Port("LPT1:");
    ASSERT_TRUE(Start(port));
    EXPECT_EQ(port->DeviceNotSelectedTimeout, 7000u);
    EXPECT_EQ(port->TransmissionRetryTimeout, 9000u);
    COMMTIMEOUTS t = sim::Device("LPT1").Timeouts();
    EXPECT_EQ(t.ReadIntervalTimeout, 200u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 11u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 5000u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 22u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 3000u);
}

TEST_F(StartDocTest, DeviceThatCannotBeReadKeepsItsSettings) {
    struct Row {
        const char *port;
        const char *fault;
    } rows[] = {{"LPT1:", "GetCommTimeouts"}, {"COM1:", "GetCommState"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.port);
        COMMTIMEOUTS old{1, 11, 2, 22, 3};
        sim::Device(r.port).SetTimeouts(old);
        DCB before = sim::Device(r.port).State();
        sim::ArmFault(r.fault, 1);
        PortEntry *port = Port(r.port);
        ASSERT_TRUE(Start(port));
        EXPECT_EQ(sim::FaultHits(r.fault), 1);
        EXPECT_EQ(sim::Device(r.port).Timeouts().WriteTotalTimeoutConstant, 3u);
        EXPECT_EQ(sim::Device(r.port).State().BaudRate, before.BaudRate);
        EXPECT_TRUE(Write(port, "ok"));
    }
}

TEST_F(StartDocTest, PrinterWithoutLevel5RecordGetsDefaultTimeOuts) {
    struct Row {
        const char *name;
        bool fails;          /* the level-5 read fails */
        size_t portName;     /* length of the record's port name */
    } rows[] = {
        {"no level-5 record", true, 5},
        {"record larger than 540 bytes", false, 600},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        sim::PrinterSpec laser;
        laser.name = "Laser";
        laser.port = std::string(r.portName, 'P');
        laser.deviceNotSelectedTimeout = 1;
        laser.transmissionRetryTimeout = 2;
        laser.level5Fails = r.fails;
        sim::AddPrinter(laser);
        PortEntry *port = Port("COM2:");
        ASSERT_TRUE(Start(port));
        EXPECT_EQ(port->DeviceNotSelectedTimeout, 15000u);
        EXPECT_EQ(port->TransmissionRetryTimeout, 45000u);
        Release(port);
    }
}

struct ComCase {
    const char *name;
    bool defaultConfig;
    DWORD configSize;      /* the size the driver asks for */
    const char *iniLine;   /* WIN.INI [ports] COM1:, nullptr for none */
    DWORD baud;
    BYTE parity, byteSize, stopBits;
};

TEST_F(StartDocTest, ComTakesDriverDefaultsOrTheWinIniLine) {
    const ComCase cases[] = {
        {"driver default", true, 52, "9600,n,8,1", 19200, EVENPARITY, 7, TWOSTOPBITS},
        {"driver default with provider data", true, 300, nullptr, 19200, EVENPARITY, 7,
         TWOSTOPBITS},
        {"win.ini line", false, 52, "9600,n,8,1", 9600, NOPARITY, 8, ONESTOPBIT},
        {"win.ini other line", false, 52, "2400,o,7,2", 2400, ODDPARITY, 7, TWOSTOPBITS},
    };
    for (const ComCase &c : cases) {
        SCOPED_TRACE(c.name);
        sim::DeviceControl &com = sim::Device("COM1");
        com.Reset();
        DCB state = com.State();
        state.BaudRate = 1200;
        state.Parity = MARKPARITY;
        state.ByteSize = 6;
        state.StopBits = ONE5STOPBITS;
        com.SetState(state);
        DCB driver = state;
        driver.BaudRate = 19200;
        driver.Parity = EVENPARITY;
        driver.ByteSize = 7;
        driver.StopBits = TWOSTOPBITS;
        com.SetDefaultConfig(c.defaultConfig);
        com.SetDefaultConfigDcb(driver);
        com.SetDefaultConfigSize(c.configSize);
        WriteProfileStringA("ports", "COM1:", c.iniLine);
        COMMTIMEOUTS old{1, 11, 2, 22, 3};
        com.SetTimeouts(old);

        PortEntry *port = Port("COM1:");
        ASSERT_TRUE(Start(port));
        DCB now = com.State();
        EXPECT_EQ(now.BaudRate, c.baud);
        EXPECT_EQ(now.Parity, c.parity);
        EXPECT_EQ(now.ByteSize, c.byteSize);
        EXPECT_EQ(now.StopBits, c.stopBits);
        COMMTIMEOUTS t = com.Timeouts();
        EXPECT_EQ(t.ReadIntervalTimeout, 200u);
        EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 11u);
        EXPECT_EQ(t.ReadTotalTimeoutConstant, 5000u);
        EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 22u);
        EXPECT_EQ(t.WriteTotalTimeoutConstant, 3000u);
        EXPECT_EQ(port->DeviceNotSelectedTimeout, 15000u);
        Release(port);
    }
}

TEST_F(StartDocTest, BuildPortDcbFreesItsBlockAndFallsBackWhenItCannotAllocate) {
    sim::DeviceControl &com = sim::Device("COM1");
    DCB driver = com.State();
    driver.BaudRate = 19200;
    com.SetDefaultConfigDcb(driver);
    WriteProfileStringA("ports", "COM1:", "4800,n,8,1");
    int blocks = sim::LiveLocalBlocks();

    DCB dcb = com.State();
    dcb.BaudRate = 110;
    EXPECT_EQ(BuildPortDCB("COM1:", &dcb), 1);
    EXPECT_EQ(dcb.BaudRate, 19200u);
    EXPECT_EQ(sim::LiveLocalBlocks(), blocks);

    sim::ArmFault("LocalAlloc", 1);
    dcb.BaudRate = 110;
    EXPECT_EQ(BuildPortDCB("COM1", &dcb), 1);
    EXPECT_EQ(sim::FaultHits("LocalAlloc"), 1);
    EXPECT_EQ(dcb.BaudRate, 4800u);
    EXPECT_EQ(sim::LiveLocalBlocks(), blocks);
}

/* ---- The "Print To File" dialog ------------------------------------------- */

TEST_F(StartDocTest, PrintToFileWritesToTheNamedFile) {
    PortEntry *port = Port("FILE:");
    sim::ui::ExpectDialog(400);
    sim::ui::Inspect([](HWND dialog) {
        sim::UiView view = sim::ViewOf(dialog);
        for (const sim::ControlView &control : view.controls)
            if (control.id == 401) { EXPECT_EQ(control.limit, 259); }
    });
    sim::ui::Type(401, "C:\\PRINTED.TXT");
    sim::ui::Click(IDOK);
    ASSERT_TRUE(Start(port));
    EXPECT_TRUE(Write(port, "page"));
    CloseHandle(port->File);
    EXPECT_EQ(ReadHostFile(HostPath("C:\\PRINTED.TXT")), "page");
    EXPECT_TRUE(sim::ShownMessageBoxes().empty());
    EXPECT_TRUE(sim::UnexpectedUi().empty());
    auto dialogs = sim::ShownDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].owner, (HWND)NULL);
    auto pos = sim::SetWindowPosCalls();
    ASSERT_FALSE(pos.empty());
    EXPECT_EQ(pos[0].insertAfter, HWND_TOPMOST);
}

TEST_F(StartDocTest, PrintToFileAsksBeforeOverwriting) {
    WriteHostFile(HostPath("C:\\OLD.TXT"), "precious and long");
    PortEntry *port = Port("FILE:");
    AnswerPrintToFile("C:\\OLD.TXT");
    sim::ui::ExpectMessageBox("Overwrite existing output file?", "FILE:");
    sim::ui::Answer(IDCANCEL);
    /* Back in the dialog with the name as typed; OK again, and yes. */
    sim::ui::Inspect([](HWND dialog) { EXPECT_EQ(sim::ControlText(dialog, 401), "C:\\OLD.TXT"); });
    sim::ui::Click(IDOK);
    sim::ui::ExpectMessageBox("Overwrite existing output file?", "FILE:");
    sim::ui::Answer(IDOK);
    ASSERT_TRUE(Start(port));
    EXPECT_TRUE(sim::UnexpectedUi().empty());
    EXPECT_EQ(ReadHostFile(HostPath("C:\\OLD.TXT")), "");
    EXPECT_TRUE(Write(port, "new"));
    CloseHandle(port->File);
    EXPECT_EQ(ReadHostFile(HostPath("C:\\OLD.TXT")), "new");
    auto boxes = sim::ShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].owner, (HWND)NULL);
    EXPECT_EQ(boxes[0].style, (UINT)(MB_OKCANCEL | MB_ICONINFORMATION));
    EXPECT_EQ(boxes[0].text, "Overwrite existing output file?");
}

TEST_F(StartDocTest, PrintToFileAsksAlsoForAPathTooLongForOpenFile) {
    /* 190 characters: past what OpenFile's record can hold. */
    std::string path = "C:\\" + std::string(60, 'A') + "\\" + std::string(60, 'B') + "\\" +
                       std::string(64, 'C') + ".TXT";
    WriteHostFile(HostPath(path), "precious");
    PortEntry *port = Port("FILE:");
    AnswerPrintToFile(path.c_str());
    sim::ui::ExpectMessageBox("Overwrite existing output file?", "FILE:");
    sim::ui::Answer(IDCANCEL);
    sim::ui::Click(IDCANCEL);
    EXPECT_FALSE(Start(port));
    EXPECT_TRUE(sim::UnexpectedUi().empty());
    EXPECT_EQ(ReadHostFile(HostPath(path)), "precious");
}

TEST_F(StartDocTest, PrintToFileCancelledEmptyOrNotShownLeavesThePortFree) {
    struct Row {
        const char *name;
        std::function<void()> script;
    } rows[] = {
        {"cancel", [] {
             sim::ui::ExpectDialog(400);
             sim::ui::Type(401, "C:\\NEVER.TXT");
             sim::ui::Click(IDCANCEL);
         }},
        {"empty name", [] {
             sim::ui::ExpectDialog(400);
             sim::ui::Click(IDOK);
         }},
        {"not shown", [] { sim::ArmFault("DialogBoxParamA", 1); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        r.script();
        PortEntry *port = Port("FILE:");
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(Start(port));
        /* No last error is set (the platform's own failure to show the
         * dialog may set one). */
        if (std::string(r.name) != "not shown") { EXPECT_EQ(GetLastError(), 0xdeadbeefu); }
        EXPECT_FALSE(InJob(port));
        EXPECT_EQ(port->Printer, (HANDLE)NULL);
        EXPECT_EQ(sim::OpenPrinterHandles(), 0);
        EXPECT_TRUE(sim::UnexpectedUi().empty());
    }
    EXPECT_FALSE(fs::exists(HostPath("C:\\NEVER.TXT")));
}

} // namespace
