/*
 * kernel_devices_test.cpp - the simulated parallel and serial devices:
 * device names, write behaviours and ClearCommError bits, comm state and
 * time-outs, the default configuration's size protocol, BuildCommDCBA,
 * PurgeComm and DeviceIoControl logs.
 */
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform_test.h"
#include "sim_kernel.h"

namespace {

// Drives the simulated ports from both sides: through the Win32 calls a program would make, and
// through the device's control object, which scripts its behaviour and reports what it saw. A test
// typically opens a port, sets a behaviour such as refusing writes, makes the call, then compares
// the return value, the last error and the device's own counts or logs. Several checks compare
// whole outputs or totals, so they rely on devices starting in their default state. An open handle
// holds its port exclusively, so each test closes one before opening the same port again.
class KernelDevices : public PlatformTest {
protected:
    // Returns INVALID_HANDLE_VALUE on failure; otherwise the caller must close the handle.
    // OPEN_ALWAYS lets the same helper serve names that turn out to be files, since a file not
    // there yet is created. The default share of 0 asks for exclusive use.
    HANDLE OpenDev(const char *name, DWORD share = 0) {
        return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, share, NULL, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    }
};

TEST_F(KernelDevices, DeviceNamesOpenDevicesNotFiles) {
    struct Row {
        const char *name;
        const char *device;   // NULL: a file
    } rows[] = {
        {"LPT1", "LPT1"}, {"lpt1:", "LPT1"}, {"Com2", "COM2"}, {"COM9:", "COM9"},
        {"C:\\SPOOL\\LPT3", "LPT3"}, {"\\\\.\\COM1", "COM1"},
        {"LPT0", NULL}, {"COM10", NULL}, {"KTX1", NULL}, {"LPT1.TXT", NULL},
    };
    // The LPT3 row names a path inside this directory, so it is made before the rows are opened.
    CreateDirectoryA("C:\\SPOOL", NULL);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // IsDeviceName is checked only for plain names. A name with a backslash makes the left
        // side true whatever IsDeviceName answers, so for those rows the open below is the real
        // check.
        EXPECT_EQ(sim::IsDeviceName(row.name) || std::strchr(row.name, '\\'), row.device != NULL);
        // The count is taken as a difference because two rows, "LPT1" and "lpt1:", open the same
        // device: the second starts from a count the first has already raised.
        int opens = row.device ? sim::Device(row.device).Opens() : 0;
        HANDLE h = OpenDev(row.name);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        if (row.device) {
            EXPECT_EQ(sim::Device(row.device).Opens(), opens + 1);
            EXPECT_TRUE(sim::Device(row.device).IsOpen());
        }
        // Closing inside the loop is needed for the next row: "lpt1:" would be refused while the
        // handle from "LPT1" was still open.
        CloseHandle(h);
        if (row.device) {
            EXPECT_FALSE(sim::Device(row.device).IsOpen());
        }
    }
}

TEST_F(KernelDevices, ExclusiveOpensAndMissingDevices) {
    HANDLE a = OpenDev("COM1");
    // A marker no call here is expected to set, so that the error read afterwards must come from
    // the call under test and not from an earlier one.
    SetLastError(0xdeadbeef);
    // Generous share flags on the second open do not help, as the port is already held. A serial
    // port reports this as access denied, while the parallel port below reports a sharing
    // violation.
    EXPECT_EQ(OpenDev("COM1", FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    CloseHandle(a);
    a = OpenDev("LPT1");
    SetLastError(0xdeadbeef);
    EXPECT_EQ(OpenDev("LPT1"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    CloseHandle(a);
    sim::Device("LPT2").SetPresent(false);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(OpenDev("LPT2"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(KernelDevices, WriteBehavioursAndCommErrors) {
    auto &dev = sim::Device("LPT1");
    HANDLE h = OpenDev("LPT1:");
    // The last two fields make up the write time-out: 0 ms per byte plus a constant 3000 ms. The
    // 5000 is for reads and plays no part here.
    COMMTIMEOUTS t{0, 0, 5000, 0, 3000};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    DWORD w = 0xdeadbeef;

    EXPECT_TRUE(WriteFile(h, "hello", 5, &w, NULL));
    EXPECT_EQ(w, 5u);

    dev.AcceptOnly(2);
    EXPECT_TRUE(WriteFile(h, "world", 5, &w, NULL));
    EXPECT_EQ(w, 2u) << "a part is taken and the write succeeds";

    // The next two writes fail, after which the earlier limit of 2 bytes a write is in force again
    // without another call.
    dev.Refuse(2, CE_DNS);
    DWORD tick = GetTickCount();
    for (int i = 0; i < 2; i++) {
        w = 0xdeadbeef;
        EXPECT_FALSE(WriteFile(h, "xyz", 3, &w, NULL));
        EXPECT_EQ(w, 0u);
    }
    // Two refusals at 3000 + 0 * 3 ms each give 6000 ms. The unsigned subtraction stays right even
    // if the tick count wraps in between.
    EXPECT_GE(GetTickCount() - tick, 6000u) << "each refusal takes the 3000 ms write time-out";
    DWORD errors = 0xdeadbeef;
    COMSTAT stat;
    EXPECT_TRUE(ClearCommError(h, &errors, &stat));
    EXPECT_EQ(errors, (DWORD)CE_DNS);
    EXPECT_TRUE(ClearCommError(h, &errors, NULL));
    EXPECT_EQ(errors, 0u) << "read once, then cleared";
    EXPECT_TRUE(WriteFile(h, "ok", 2, &w, NULL)) << "refusals were counted; accepting again (2 bytes a write)";
    EXPECT_EQ(w, 2u);

    // A negative count refuses without end, so only the AcceptAll below lets writes through again.
    // The final false keeps the 3000 ms time-out from being charged to the clock.
    dev.Refuse(-1, CE_OOP | CE_IOE, false);
    tick = GetTickCount();
    for (int i = 0; i < 5; i++) EXPECT_FALSE(WriteFile(h, "q", 1, &w, NULL));
    EXPECT_LT(GetTickCount() - tick, 1000u) << "refusals without a clock move";
    EXPECT_TRUE(ClearCommError(h, &errors, NULL));
    EXPECT_EQ(errors, (DWORD)(CE_OOP | CE_IOE));
    dev.AcceptAll();
    EXPECT_TRUE(WriteFile(h, "!", 1, &w, NULL));

    // Only accepted bytes appear: "hello", then "wo" cut from "world", then "ok" and "!". The
    // refused "xyz" and "q" leave no trace here but are counted below, 2 + 5 = 7.
    EXPECT_EQ(dev.Output(), "hellowook!");
    EXPECT_EQ(dev.RefusedWrites(), 7);
    CloseHandle(h);
}

/* Write time-outs of 0 mean no total time-out: a write that the device
 * refuses waits, however far the clock moves, until the device accepts
 * (it then writes) or gets a time-out (it then spends it and fails).  A
 * device that fails at once fails at once. */
TEST_F(KernelDevices, WriteWithZeroTimeOutsWaitsUntilTheDeviceAcceptsOrGetsATimeOut) {
    // One way to end a waiting write, with the result expected from it. The release function is a
    // plain pointer, so its lambdas cannot capture and receive the device as an argument.
    struct Release {
        const char *name;
        void (*release)(sim::DeviceControl &);
        BOOL ok;
        DWORD written;
        uint64_t spentMs;   /* the clock's move by the write itself */
    };
    // Accepting lets all 3 bytes through at no cost in time. Setting a time-out makes the pending
    // write use the new value, 500 + 0 * 3 = 500 ms, and then fail with nothing written.
    const Release cases[] = {
        {"accepts", [](sim::DeviceControl &d) { d.AcceptAll(); }, TRUE, 3, 0},
        {"gets a time-out", [](sim::DeviceControl &d) { d.SetTimeouts(COMMTIMEOUTS{0, 0, 0, 0, 500}); },
         FALSE, 0, 500},
    };
    auto &dev = sim::Device("COM2");
    for (const Release &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the behaviour, time-outs and counts of the previous case. The write waits only
        // while both write time-outs are 0, and the checks on Writes() need a count starting at 0.
        dev.Reset();
        HANDLE h = OpenDev("COM2");
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        dev.Refuse(-1, CE_DNS);
        // Atomic because it is read while the writer still runs. The other results are plain
        // variables, read only after the join.
        std::atomic<bool> done{false};
        BOOL ok = -1;
        DWORD written = 0xdeadbeef, error = 0;
        uint64_t released = 0, returned = 0;
        std::thread writer([&] {
            ok = WriteFile(h, "abc", 3, &written, NULL);
            error = GetLastError();
            returned = sim::ClockMs();
            done = true;
        });
        /* The waiting write has raised the device's bits. */
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             dev.CommErrors() == 0 && std::chrono::steady_clock::now() < end;)
            std::this_thread::yield();
        // The bits are raised when the write is refused, before it returns, so seeing them shows
        // that the writer has reached its wait and the clock can be moved. Reading them through
        // CommErrors does not clear them, unlike ClearCommError.
        ASSERT_EQ(dev.CommErrors(), (DWORD)CE_DNS);
        sim::AdvanceClock(600000);
        EXPECT_FALSE(done) << "ten minutes on the clock do not end the write";
        // A write still waiting is not counted yet; it counts once it has ended, as the check
        // after the join shows.
        EXPECT_EQ(dev.Writes(), 0);
        // Taken after the ten-minute jump and before the release, so the difference measured below
        // leaves the jump out.
        released = sim::ClockMs();
        c.release(dev);
        writer.join();
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(written, c.written);
        if (!c.ok) {
            EXPECT_EQ(error, (DWORD)ERROR_WRITE_FAULT);
        }
        EXPECT_GE(returned - released, c.spentMs);
        // The clock also runs with real time, so 200 ms of slack covers waking the writer and the
        // clock's coarse steps.
        EXPECT_LT(returned - released, c.spentMs + 200);
        EXPECT_EQ(dev.Writes(), 1);
        CloseHandle(h);
    }
    /* Failing at once, time-outs of 0 or not. */
    HANDLE h = OpenDev("COM2");
    // The last case left a 500 ms time-out on the device; zeroing it shows that the failure comes
    // at once even where a refused write would otherwise wait.
    dev.SetTimeouts(COMMTIMEOUTS{});
    dev.Refuse(-1, CE_IOE, false);
    DWORD w = 0xdeadbeef;
    EXPECT_FALSE(WriteFile(h, "x", 1, &w, NULL));
    EXPECT_EQ(w, 0u);
    CloseHandle(h);
}

TEST_F(KernelDevices, CommCallsOnFilesFailWithInvalidHandle) {
    HANDLE f = CreateFileA("C:\\FILE.PRN", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD errors = 0;
    DCB dcb;
    COMMTIMEOUTS t;
    struct Row {
        const char *name;
        BOOL ok;
    } rows[] = {
        {"ClearCommError", ClearCommError(f, &errors, NULL)},
        {"GetCommState", GetCommState(f, &dcb)},
        {"GetCommTimeouts", GetCommTimeouts(f, &t)},
        {"PurgeComm", PurgeComm(f, PURGE_RXABORT | PURGE_RXCLEAR)},
    };
    // The calls already ran while the table was being filled, so only their results are looked at
    // here. Their last errors have been overwritten, which is why one call is repeated below with
    // the marker set.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(row.ok);
    }
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(ClearCommError(f, &errors, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    CloseHandle(f);
}

TEST_F(KernelDevices, CommStateOnSerialPortsTimeoutsOnBoth) {
    HANDLE com = OpenDev("COM1");
    HANDLE lpt = OpenDev("LPT1");
    DCB dcb{};
    EXPECT_TRUE(GetCommState(com, &dcb));
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    dcb.BaudRate = 19200;
    EXPECT_TRUE(SetCommState(com, &dcb));
    EXPECT_EQ(sim::Device("COM1").State().BaudRate, 19200u);
    // Nine data bits are outside what a DCB may hold, so the whole record is refused.
    dcb.ByteSize = 9;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(SetCommState(com, &dcb));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    // A parallel port has no DCB to read, yet the time-out calls below work on it just as on a
    // serial port.
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(GetCommState(lpt, &dcb));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FUNCTION);

    COMMTIMEOUTS t{};
    EXPECT_TRUE(GetCommTimeouts(lpt, &t));
    t.WriteTotalTimeoutConstant = 3000;
    EXPECT_TRUE(SetCommTimeouts(lpt, &t));
    EXPECT_EQ(sim::Device("LPT1").Timeouts().WriteTotalTimeoutConstant, 3000u);

    // The same call on the same handle succeeded above, so this failure can come only from the
    // armed fault.
    sim::ArmFault("GetCommTimeouts", 1);
    EXPECT_FALSE(GetCommTimeouts(lpt, &t));
    CloseHandle(com);
    CloseHandle(lpt);
}

TEST_F(KernelDevices, DefaultCommConfigSizeProtocol) {
    static_assert(sizeof(COMMCONFIG) == 52, "the Win32 record size");
    static_assert(sizeof(DCB) == 28, "the Win32 record size");

    // The driver needs exactly 52 bytes: a 52-byte call succeeds at once.
    COMMCONFIG cc{};
    DWORD size = sizeof cc;
    cc.dwProviderSubType = PST_RS232;
    EXPECT_TRUE(GetDefaultCommConfigA("COM1", &cc, &size));
    EXPECT_EQ(size, 52u);
    EXPECT_EQ(cc.dcb.BaudRate, 9600u);

    // A driver with provider data: too small a size fails and tells the need.
    DCB def = sim::Device("COM2").State();
    def.BaudRate = 2400;
    sim::Device("COM2").SetDefaultConfigDcb(def);
    sim::Device("COM2").SetDefaultConfigSize(80);
    // The size goes in as the room available and comes back as the room needed: 52 in, 80 out. The
    // returned value then serves directly as the allocation size for the second try.
    size = sizeof cc;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(GetDefaultCommConfigA("COM2", &cc, &size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 80u);
    COMMCONFIG *big = (COMMCONFIG *)LocalAlloc(LPTR, size);   // exactly the need: ASan checks the write
    EXPECT_TRUE(GetDefaultCommConfigA("COM2", big, &size));
    EXPECT_EQ(big->dcb.BaudRate, 2400u);
    EXPECT_EQ(big->dwSize, 80u);
    LocalFree(big);

    struct Row {
        const char *name;
        DWORD error;
    } rows[] = {{"COM1:", ERROR_FILE_NOT_FOUND}, {"LPT1", ERROR_NOT_SUPPORTED}, {"KTX1", ERROR_FILE_NOT_FOUND}};
    // The name must be a bare port name here: "COM1:" is not found, although CreateFileA accepts a
    // colon. The size is set anew for each row because the call may write to it.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        size = sizeof cc;
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(GetDefaultCommConfigA(row.name, &cc, &size));
        EXPECT_EQ(GetLastError(), row.error);
    }
    sim::Device("COM3").SetDefaultConfig(false);
    size = sizeof cc;
    EXPECT_FALSE(GetDefaultCommConfigA("COM3", &cc, &size)) << "a driver without a default";
}

TEST_F(KernelDevices, BuildCommDCBChangesOnlyWhatTheTextSets) {
    // The starting values differ from the usual 9600,n,8,1, so a field that a text leaves alone
    // can be told from one it sets.
    DCB base{};
    base.DCBlength = sizeof(DCB);
    base.BaudRate = 1200;
    base.ByteSize = 7;
    base.Parity = EVENPARITY;
    base.StopBits = TWOSTOPBITS;
    base.XonLim = 77;
    base.fOutX = base.fInX = 1;
    // The two forms of text treat flow control differently. "4800" keeps the base's 7 bits, parity
    // and stop bits, but still turns XON/XOFF off and RTS on; "baud=9600 parity=n data=8 stop=1"
    // names neither, so fOutX stays 1 and RTS stays 0.
    struct Row {
        const char *text;
        BOOL ok;
        DWORD baud;
        BYTE byteSize, parity, stopBits;
        DWORD outX, ctsFlow, rts;
    } rows[] = {
        {"9600,n,8,1", TRUE, 9600, 8, NOPARITY, ONESTOPBIT, 0, 0, RTS_CONTROL_ENABLE},
        {"COM1: 96,e,7,2,x", TRUE, 9600, 7, EVENPARITY, TWOSTOPBITS, 1, 0, RTS_CONTROL_ENABLE},
        {"19200,o,8,1,p", TRUE, 19200, 8, ODDPARITY, ONESTOPBIT, 0, 1, RTS_CONTROL_HANDSHAKE},
        {"4800", TRUE, 4800, 7, EVENPARITY, TWOSTOPBITS, 0, 0, RTS_CONTROL_ENABLE},
        {"110,n,8", TRUE, 110, 8, NOPARITY, TWOSTOPBITS, 0, 0, RTS_CONTROL_ENABLE},
        {"baud=9600 parity=n data=8 stop=1", TRUE, 9600, 8, NOPARITY, ONESTOPBIT, 1, 0, 0},
        {"COM2:baud=2400 stop=1.5 data=5", TRUE, 2400, 5, EVENPARITY, ONE5STOPBITS, 1, 0, 0},
        {"baud=9600 xon=off octs=on rts=hs", TRUE, 9600, 7, EVENPARITY, TWOSTOPBITS, 0, 1, RTS_CONTROL_HANDSHAKE},
        {"9600,q,8,1", FALSE, 1200, 7, EVENPARITY, TWOSTOPBITS, 1, 0, 0},
        {"baud=9600 speed=1", FALSE, 1200, 7, EVENPARITY, TWOSTOPBITS, 1, 0, 0},
        {"", FALSE, 1200, 7, EVENPARITY, TWOSTOPBITS, 1, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        // Each row starts from a fresh copy, which also shows that a failure changes nothing:
        // "9600,q,8,1" opens with a good rate, yet the rate stays 1200.
        DCB d = base;
        SetLastError(0xdeadbeef);
        EXPECT_EQ(BuildCommDCBA(row.text, &d), row.ok);
        if (!row.ok) {
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
        }
        EXPECT_EQ(d.BaudRate, row.baud);
        EXPECT_EQ(d.ByteSize, row.byteSize);
        EXPECT_EQ(d.Parity, row.parity);
        EXPECT_EQ(d.StopBits, row.stopBits);
        EXPECT_EQ(d.fOutX, row.outX);
        EXPECT_EQ(d.fOutxCtsFlow, row.ctsFlow);
        EXPECT_EQ(d.fRtsControl, row.rts);
        EXPECT_EQ(d.XonLim, 77) << "a field no text sets";
    }
}

TEST_F(KernelDevices, PurgeAndIoControlAreLogged) {
    auto &dev = sim::Device("COM4");
    dev.AddInput("abcdef");
    HANDLE h = OpenDev("COM4");
    char buf[4];
    DWORD r = 0;
    EXPECT_TRUE(ReadFile(h, buf, 4, &r, NULL));
    EXPECT_EQ(r, 4u);
    // Two bytes, "ef", are still unread at this point. Without the purge the next read would
    // return them; with it, the read succeeds at once with 0 bytes.
    EXPECT_TRUE(PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR));
    EXPECT_TRUE(ReadFile(h, buf, 4, &r, NULL));
    EXPECT_EQ(r, 0u) << "input was purged";
    ASSERT_EQ(dev.Purges().size(), 1u);
    // PURGE_RXABORT (0x02) and PURGE_RXCLEAR (0x08) combined.
    EXPECT_EQ(dev.Purges()[0], 0x0Au);

    dev.SetIoctlAnswer(true, "OUTPUT");
    char in[2] = {1, 2}, out[3];
    DWORD got = 0xdeadbeef;
    EXPECT_TRUE(DeviceIoControl(h, 7, in, 2, out, sizeof out, &got, NULL));
    EXPECT_EQ(got, 3u) << "cut to the output buffer";
    EXPECT_EQ(std::string(out, 3), "OUT");
    dev.SetIoctlAnswer(false, "", ERROR_NOT_SUPPORTED);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(DeviceIoControl(h, 9, NULL, 0, NULL, 0, &got, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
    auto calls = dev.Ioctls();
    // The failed call is logged as well as the successful one.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].code, 7u);
    EXPECT_EQ(calls[0].input, std::string("\x01\x02", 2));
    EXPECT_EQ(calls[0].outSize, 3u);
    EXPECT_EQ(calls[1].code, 9u);
    CloseHandle(h);
}

TEST_F(KernelDevices, DeviceMappedToAHostFile) {
    // The bytes are read back straight from the host's file, not through the simulated device, so
    // the check covers what really reached the disk.
    std::string host = Root + "/printer.out";
    sim::Device("LPT2").MapToHostFile(host);
    HANDLE h = OpenDev("LPT2");
    DWORD w;
    WriteFile(h, "page", 4, &w, NULL);
    CloseHandle(h);
    EXPECT_EQ(ReadHostFile(host), "page");
}

}  // namespace
