/*
 * text_values_test.cpp - text settings stored with the exact length of
 * their text.  The registry keeps the bytes a writer gave it: a REG_SZ
 * written without its terminating zero comes back without one, whatever
 * room the reader's buffer has, and the bytes behind it are whatever the
 * buffer held before.  Every text setting the system reads must come out
 * as its text, or keep its default when it does not fit, never run on
 * into the bytes behind it.
 *
 * DirtyStack fills the stack below the test with a non-zero byte first,
 * so that a reader that does not terminate what it read meets no zero
 * there by chance.
 */
#include <gtest/gtest.h>

#include <string>

#include "monitor_support.h"

namespace {

__attribute__((noinline)) void DirtyStack() {
    volatile char area[64 * 1024];
    for (size_t i = 0; i < sizeof area; i++) area[i] = 'Z';
}

/* Stored - the value's bytes: the text, with or without its zero. */
std::string Stored(const std::string &text, bool terminated) {
    return terminated ? text + '\0' : text;
}

} // namespace

class TextValues : public PortSettingsTest {};

/* The one reader of text values, at the width of each field it fills:
 * a text without its zero is taken when it leaves room for one, also when
 * it is one short of the field; a text with its zero that fills the field
 * exactly is taken; one that fills it without a zero, or does not fit,
 * leaves the field as it was. */
TEST_F(TextValues, TheReaderTerminatesWhatItReadsAtEveryFieldWidth) {
    struct Width {
        const char *fields;
        DWORD size;
    } widths[] = {
        {"QueueName, Description, PortNo, TimeOut, Dir", SETTING_SIZE},
        {"PrinterIP, PrinterAddr", ADDR_SIZE},
        {"TempDir", SPOOL_DIR_SIZE},
        {"PrinterPath", PRINTER_PATH_SIZE},
    };
    struct Case {
        const char *name;
        DWORD length; /* characters, counted back from the field's size */
        bool terminated;
        bool taken;
    } cases[] = {
        {"short, no zero", 3, false, true},
        {"one short of the field, no zero", 1, false, true},
        {"fills the field with its zero", 1, true, true},
        {"fills the field, no zero", 0, false, false},
        {"one over the field", 0, true, false},
    };
    const std::string key = kProduct + "\\KTX1";
    sim::RegCreatePath(key);
    HKEY open;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, (std::string(KTX_PRODUCT_KEY) + "\\KTX1").c_str(), &open),
              ERROR_SUCCESS);
    for (const Width &w : widths) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(w.fields) + ": " + c.name);
            DWORD length = c.length == 3 ? 3 : w.size - c.length;
            std::string text(length, 'x');
            sim::RegSetRaw(key, "Value", REG_SZ, Stored(text, c.terminated));
            CHAR field[SETTING_SIZE + 1];
            lstrcpyA(field, "kept");
            field[w.size] = '!';
            DirtyStack();
            int taken = ReadSettingText(open, "Value", field, w.size);
            EXPECT_EQ(taken, c.taken ? 1 : 0);
            EXPECT_EQ(std::string(field), c.taken ? text : std::string("kept"));
            EXPECT_EQ(field[w.size], '!') << "written behind the field";
        }
    }
    RegCloseKey(open);
}

/* Every text setting, stored without its zero, as the system reads it:
 * the port values and the spool directory by a settings load, the help
 * directory by the help request. */
TEST_F(TextValues, EveryTextSettingStoredWithoutItsZeroIsReadAsItsText) {
    const std::string port = kProduct + "\\KTX1";
    sim::RegCreatePath(port);
    sim::RegSetString(kVersion, "TempDir", "C:\\SPOOL");
    ASSERT_TRUE(StartMonitor());

    struct Case {
        const char *value;
        std::string text;
        const CHAR *(*field)(PortEntry *);
    } cases[] = {
        {"QueueName", "lp", [](PortEntry *e) -> const CHAR * { return e->QueueName; }},
        {"QueueName", std::string(SETTING_SIZE - 1, 'q'),
         [](PortEntry *e) -> const CHAR * { return e->QueueName; }},
        {"PrinterIP", "10.0.0.5", [](PortEntry *e) -> const CHAR * { return e->PrinterIP; }},
        {"PrinterIP", std::string(ADDR_SIZE - 1, '1'),
         [](PortEntry *e) -> const CHAR * { return e->PrinterIP; }},
        {"PrinterAddr", "printsrv", [](PortEntry *e) -> const CHAR * { return e->PrinterAddr; }},
        {"PrinterAddr", std::string(ADDR_SIZE - 1, 'n'),
         [](PortEntry *e) -> const CHAR * { return e->PrinterAddr; }},
        {"Description", "Lab",
         [](PortEntry *e) -> const CHAR * { return e->DescriptionSetting; }},
        {"Description", "Lab", [](PortEntry *e) -> const CHAR * { return e->ListDescription; }},
        {"Description", std::string(SETTING_SIZE - 1, 'd'),
         [](PortEntry *e) -> const CHAR * { return e->DescriptionSetting; }},
        {"PortNo", "9100", [](PortEntry *e) -> const CHAR * { return e->PortNo; }},
        {"PortNo", std::string(SETTING_SIZE - 1, '5'),
         [](PortEntry *e) -> const CHAR * { return e->PortNo; }},
        {"TimeOut", "90", [](PortEntry *e) -> const CHAR * { return e->TimeOut; }},
        {"TimeOut", std::string(SETTING_SIZE - 1, '9'),
         [](PortEntry *e) -> const CHAR * { return e->TimeOut; }},
        {"PrinterPath", "/printers/lp", [](PortEntry *e) -> const CHAR * { return e->PrinterPath; }},
        {"PrinterPath", "/" + std::string(PRINTER_PATH_SIZE - 2, 'p'),
         [](PortEntry *e) -> const CHAR * { return e->PrinterPath; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.value) + " of " + std::to_string(c.text.size()));
        sim::RegDeletePath(port);
        sim::RegCreatePath(port);
        sim::RegSetString(port, "PrinterIP", "10.9.9.9");
        sim::RegSetRaw(port, c.value, REG_SZ, Stored(c.text, false));
        DirtyStack();
        Reload();
        PortEntry *e = Port("KTX1");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(std::string(c.field(e)), c.text);
    }

    struct Dir {
        const char *value;
        std::string text;
    } dirs[] = {
        {"TempDir", "C:\\JOBS"},
        {"TempDir", "C:\\" + std::string(SPOOL_DIR_SIZE - 4, 'J')},
    };
    for (const Dir &d : dirs) {
        SCOPED_TRACE(std::string(d.value) + " of " + std::to_string(d.text.size()));
        sim::RegSetRaw(kVersion, d.value, REG_SZ, Stored(d.text, false));
        DirtyStack();
        Reload();
        EXPECT_EQ(std::string(SpoolDir), d.text);
    }

    sim::RegSetRaw(kVersion, "Dir", REG_SZ, Stored("C:\\HELP", false));
    DirtyStack();
    EXPECT_EQ(ShowPortHelp(nullptr), 1);
    auto help = sim::HelpCalls();
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].file, "C:\\HELP\\KTX.HLP>KTXHLP");
}
