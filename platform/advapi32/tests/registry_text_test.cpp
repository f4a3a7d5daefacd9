/*
 * registry_text.cpp - the registry's REGEDIT4 text form: export then
 * import gives the same registry back, a hand-written file imports as
 * the system's editor would read it, and bad files are refused with the
 * line that is wrong.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform_test.h"
#include "sim_registry.h"

namespace {

using RegistryTextTest = PlatformTest;

// Checks the registry's text form in both directions. Values are set with the sim helpers,
// exported, and compared either with the exact text or with the registry after a reset and an
// import. A hand-written text covers forms that the exporter is not shown to write, and broken
// texts cover the error message. The tests share the key path below and the machine directory
// Root.
const char *const Port = "HKEY_LOCAL_MACHINE\\Software\\Vandrel\\Mirandel LPR\\KTX1:";

/* Field - a fixed-width REG_SZ field as the settings save writes it. */
std::string Field(const std::string &text, size_t width, const std::string &stale = "") {
    // Starting from zeros and replacing in place keeps the width, as long as the text, its zero
    // and the stale bytes fit. Field("60", 4, "9") gives 36 30 00 39: the stale part starts one
    // past the text, so the terminator stays.
    std::string f(width, '\0');
    f.replace(0, text.size(), text);
    if (!stale.empty()) f.replace(text.size() + 1, stale.size(), stale);
    return f;
}

TEST_F(RegistryTextTest, ExportThenImportGivesTheSameRegistry) {
    sim::RegSetRaw(Port, "QueueName", REG_SZ, Field("lp", 260, "old queue name"));
    sim::RegSetRaw(Port, "PrinterAddr", REG_SZ, Field("10.0.0.7", 33));
    sim::RegSetDword(Port, "ResolveIP", 0x0a);
    sim::RegSetString(Port, "Quote\"And\\Slash", "C:\\TEMP \"x\"");
    sim::RegSetString(Port, "", "default text");
    sim::RegSetRaw(Port, "Blob", REG_BINARY, std::string(300, '\x5a'));
    // A line break inside the value must not break the line-based text form.
    sim::RegSetRaw(Port, "Lines", REG_SZ, std::string("a\r\nb", 4) + std::string(1, '\0'));
    sim::RegSetRaw(Port, "Empty", REG_SZ, "");
    // Two bytes under REG_DWORD: the dword: form has no way to give a size, so the value must
    // survive by another form.
    sim::RegSetRaw(Port, "ShortDword", REG_DWORD, "\x01\x02");
    sim::RegSetRaw(Port, "Multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
    // A key without values has to appear in the export as well, or it would be lost.
    sim::RegCreatePath("HKEY_LOCAL_MACHINE\\Software\\Empty\\Key");
    sim::RegSetString("HKEY_CURRENT_USER\\Control Panel", "x", "y");

    std::string text = sim::ExportReg();
    sim::ResetMachine(Root);
    // Makes sure that the reset emptied the registry; otherwise the checks after the import could
    // pass on old data.
    ASSERT_FALSE(sim::RegKeyExists(Port));
    std::string error;
    ASSERT_TRUE(sim::ImportReg(text, &error)) << error;
    EXPECT_EQ(sim::ExportReg(), text);

    // Equal texts alone would not reveal a mistake that export and import make alike, so single
    // values are also compared with what was set.
    EXPECT_EQ(sim::RegGetValue(Port, "QueueName").bytes, Field("lp", 260, "old queue name"));
    EXPECT_EQ(sim::RegGetValue(Port, "PrinterAddr").bytes.size(), 33u);
    EXPECT_EQ(sim::RegGetValue(Port, "Blob").bytes, std::string(300, '\x5a'));
    EXPECT_EQ(sim::RegGetValue(Port, "Multi").type, (DWORD)REG_MULTI_SZ);
    EXPECT_EQ(sim::RegGetValue(Port, "ShortDword").bytes, "\x01\x02");
    // Only found can tell an empty value from a missing one, as RegGetString returns "" for both.
    EXPECT_TRUE(sim::RegGetValue(Port, "Empty").found);
    EXPECT_EQ(sim::RegGetString(Port, "Quote\"And\\Slash"), "C:\\TEMP \"x\"");
    EXPECT_EQ(sim::RegGetString(Port, ""), "default text");
    EXPECT_TRUE(sim::RegKeyExists("HKEY_LOCAL_MACHINE\\Software\\Empty\\Key"));
    EXPECT_EQ(sim::RegGetString("HKEY_CURRENT_USER\\Control Panel", "x"), "y");

    /* The file form, too. */
    std::string path = Root + "/system.reg";
    ASSERT_TRUE(sim::ExportRegFile(path));
    sim::ResetMachine(Root);
    // The import reads the text written here, so it does not depend on what the reset does to
    // files below Root.
    WriteHostFile(path, text);
    ASSERT_TRUE(sim::ImportReg(path, &error)) << error;
    EXPECT_EQ(sim::ExportReg(), text);
}

TEST_F(RegistryTextTest, ExportWritesTheEditorsForms) {
    sim::RegSetString(Port, "PortNo", "515");
    // The byte after the zero cannot be shown in a quoted string, so this REG_SZ is expected as
    // hex(1), while PortNo stays plain text.
    sim::RegSetRaw(Port, "TimeOut", REG_SZ, Field("60", 4, "9"));
    sim::RegSetDword(Port, "ResolveIP", 0x0a);
    sim::RegSetRaw(Port, "Raw", REG_BINARY, "\x01\xff");
    std::string text = sim::ExportReg();
    EXPECT_EQ(text.compare(0, 12, "REGEDIT4\r\n\r\n"), 0) << text;
    // Software was never set by itself, only as a parent of Port, and still gets its own section.
    EXPECT_NE(text.find("\r\n[HKEY_LOCAL_MACHINE\\Software]\r\n"), std::string::npos) << text;
    // The values must follow in the order they were written, which is not alphabetical.
    EXPECT_NE(text.find("[" + std::string(Port) + "]\r\n"
                        "\"PortNo\"=\"515\"\r\n"
                        "\"TimeOut\"=hex(1):36,30,00,39\r\n"
                        "\"ResolveIP\"=dword:0000000a\r\n"
                        "\"Raw\"=hex:01,ff\r\n"),
              std::string::npos)
        << text;
}

TEST_F(RegistryTextTest, HandWrittenFileImports) {
    // This key and the next value exist beforehand, so that the deleting lines of the file have
    // something to remove.
    sim::RegSetString("HKEY_LOCAL_MACHINE\\Software\\Old\\Sub", "v", "gone");
    sim::RegSetString(Port, "Stale", "gone");
    // The lines end in LF alone, and the forms vary on purpose: spaces around =, upper-case hex
    // digits and a value continued on the next line. The backslash ending the comment must not
    // continue it, or the section header after it would be lost.
    const char *file =
        "REGEDIT4\n"
        "\n"
        "; the monitor's settings\n"
        "; spool files go to C:\\SPOOL\\\n" /* a comment ending in a backslash */
        "[HKEY_LOCAL_MACHINE\\Software\\Vandrel\\Mirandel LPR\\1.60]\n"
        "\"TempDir\"=\"C:\\\\SPOOL\"\n"
        "@=\"version\"\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Vandrel\\Mirandel LPR\\KTX1:]\n"
        "\"QueueName\"=hex(1):6c,70,00,\\\n"
        "  00,41\n"
        "\"ResolveIP\" = dword:00000001\n"
        "\"Bin\"=hex:DE,AD\n"
        "\"Stale\"=-\n"
        "\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\Old]\n";
    std::string error;
    ASSERT_TRUE(sim::ImportReg(file, &error)) << error;
    const char *version = "HKEY_LOCAL_MACHINE\\Software\\Vandrel\\Mirandel LPR\\1.60";
    // The file holds a doubled backslash that stands for one, so 8 characters and the zero give 9
    // bytes.
    EXPECT_EQ(sim::RegGetValue(version, "TempDir").bytes, std::string("C:\\SPOOL\0", 9));
    EXPECT_EQ(sim::RegGetString(version, ""), "version");
    sim::RegValue q = sim::RegGetValue(Port, "QueueName");
    EXPECT_EQ(q.type, (DWORD)REG_SZ);
    // Two bytes come from the line after the continuation: 6c 70 00, then 00 41. The type is
    // REG_SZ because of the 1 in hex(1).
    EXPECT_EQ(q.bytes, std::string("lp\0\0A", 5));
    sim::RegValue r = sim::RegGetValue(Port, "ResolveIP");
    EXPECT_EQ(r.type, (DWORD)REG_DWORD);
    // The digits 00000001 are a number, stored low byte first.
    EXPECT_EQ(r.bytes, std::string("\1\0\0\0", 4));
    EXPECT_EQ(sim::RegGetValue(Port, "Bin").bytes, "\xde\xad");
    EXPECT_FALSE(sim::RegGetValue(Port, "Stale").found);
    EXPECT_FALSE(sim::RegKeyExists("HKEY_LOCAL_MACHINE\\Software\\Old"));

    /* The imported keys are there for the calls, too. */
    HKEY k = NULL;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Vandrel\\Mirandel LPR\\1.60", &k),
              ERROR_SUCCESS);
    char dir[128];
    DWORD size = sizeof dir;
    EXPECT_EQ(RegQueryValueExA(k, "TempDir", NULL, NULL, (BYTE *)dir, &size), ERROR_SUCCESS);
    EXPECT_STREQ(dir, "C:\\SPOOL");
    RegCloseKey(k);
}

TEST_F(RegistryTextTest, BadFilesAreRefusedWithTheLine) {
    struct Row {
        const char *name;
        const char *text;
        // Lines count from 1 and the header is the first of them. Each text goes wrong in its last
        // line, so that is the number expected.
        const char *where;
    } rows[] = {
        {"no header", "[HKEY_LOCAL_MACHINE\\X]\n", "line 1"},
        {"value outside a key", "REGEDIT4\n\"a\"=\"b\"\n", "line 2"},
        {"unknown root", "REGEDIT4\n[HKEY_NOWHERE\\X]\n", "line 2"},
        {"bad hex", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=hex:zz\n", "line 3"},
        {"unclosed string", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=\"b\n", "line 3"},
        {"missing =", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"a\" \"b\"\n", "line 3"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        // A new string for each row keeps the message of an earlier row from satisfying the check.
        std::string error;
        EXPECT_FALSE(sim::ImportReg(r.text, &error));
        EXPECT_NE(error.find(r.where), std::string::npos) << error;
    }
    std::string error;
    // A file that cannot be read has no line to name, so only a reason of some kind is required.
    EXPECT_FALSE(sim::ImportReg(Root + "/missing.reg", &error));
    EXPECT_FALSE(error.empty());
}

} // namespace
