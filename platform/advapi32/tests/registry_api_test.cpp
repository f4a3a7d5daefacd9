/*
 * registry_api.cpp - the registry calls: values stored exactly, the
 * query buffer protocol, key creation and lookup, enumeration order,
 * deletion, access rights, fault points and concurrent use.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform_test.h"
#include "sim_registry.h"

namespace {

// Drives the registry through the Reg*A calls and then looks at the result through the sim helpers
// as well, so that a mistake in one path does not hide in the other. Handles made with Key()
// collect in opened, and TearDown closes them before the base fixture's own teardown runs. A test
// that opens a handle by other means has to close it or add it to opened. Where keys of the set-up
// are still open, handle counts are compared with a number taken just before the call, not with
// zero.
class RegistryTest : public PlatformTest {
protected:
    /* Key - a fresh key under HKEY_LOCAL_MACHINE, closed at the end. */
    HKEY Key(const char *path = "Software\\Test") {
        HKEY k = NULL;
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning HKEY cannot do. After a failure the test goes on with whatever handle came
        // back.
        EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &k), ERROR_SUCCESS);
        // From here TearDown owns the handle. A test must not close it itself, as a second close
        // answers ERROR_INVALID_HANDLE.
        opened.push_back(k);
        return k;
    }
    void TearDown() override {
        for (HKEY k : opened) RegCloseKey(k);
        PlatformTest::TearDown();
    }
    std::vector<HKEY> opened;
};

// The explicit length keeps zeros inside the data, where a plain std::string(p) would stop at the
// first one. It also decides about the terminator: Bytes("abc", 4) takes the literal's zero along,
// Bytes("abc", 3) leaves it out.
std::string Bytes(const char *p, size_t n) { return std::string(p, n); }

TEST_F(RegistryTest, ValuesKeepTypeSizeAndBytesExactly) {
    std::string field(260, '\0');
    field.replace(0, 4, "515");
    // The text "515" ends at offset 3, so these bytes are reached only by code that goes by the
    // size and not by the string end.
    field.replace(100, 5, "stale"); /* bytes after the first zero */
    struct Row {
        const char *name;
        DWORD type;
        std::string bytes;
    } rows[] = {
        {"field260", REG_SZ, field},
        {"plain", REG_SZ, Bytes("abc", 4)},
        {"unterminated", REG_SZ, Bytes("abc", 3)},
        {"empty", REG_SZ, ""},
        {"dword", REG_DWORD, Bytes("\x0a\0\0\0", 4)},
        {"binary", REG_BINARY, Bytes("\x00\xff\x10", 3)},
        {"multi", REG_MULTI_SZ, Bytes("a\0b\0\0", 5)},
    };
    HKEY k = Key();
    // All rows are written before the first is read back, so a write that disturbed a neighbouring
    // value would show.
    for (auto &r : rows)
        ASSERT_EQ(RegSetValueExA(k, r.name, 0, r.type, (const BYTE *)r.bytes.data(),
                                 (DWORD)r.bytes.size()),
                  ERROR_SUCCESS);
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        BYTE buf[400];
        // The fill marks bytes the query did not touch. The buffer is larger than the longest row,
        // so buf[size] below is always inside it and must still be 0xcc.
        memset(buf, 0xcc, sizeof buf);
        // size carries the capacity in and the stored size out, so it is set anew for each row.
        DWORD type = 0xdeadbeef, size = sizeof buf;
        ASSERT_EQ(RegQueryValueExA(k, r.name, NULL, &type, buf, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, r.type);
        EXPECT_EQ(size, r.bytes.size());
        EXPECT_EQ(std::string((char *)buf, size), r.bytes);
        EXPECT_EQ(buf[size], 0xcc) << "wrote past the value";
        sim::RegValue v = sim::RegGetValue("HKEY_LOCAL_MACHINE\\Software\\Test", r.name);
        EXPECT_TRUE(v.found);
        EXPECT_EQ(v.bytes, r.bytes);
    }
    /* Rewriting a value replaces type and size too. */
    DWORD one = 1;
    // The value shrinks to 4 bytes and changes from REG_SZ to REG_DWORD; nothing of the longer
    // text may remain. The read after it uses another case and a path without a root, so both
    // lookups are covered too.
    ASSERT_EQ(RegSetValueExA(k, "field260", 0, REG_DWORD, (BYTE *)&one, 4), ERROR_SUCCESS);
    sim::RegValue v = sim::RegGetValue("Software\\Test", "FIELD260");
    EXPECT_EQ(v.type, (DWORD)REG_DWORD);
    EXPECT_EQ(v.bytes.size(), 4u);
}

TEST_F(RegistryTest, QueryFollowsTheBufferProtocol) {
    HKEY k = Key();
    const char text[] = "C:\\SPOOL";
    // sizeof counts the terminating zero: 8 characters and the zero make 9 bytes, the size the
    // queries below must report.
    ASSERT_EQ(RegSetValueExA(k, "TempDir", 0, REG_SZ, (const BYTE *)text, sizeof text),
              ERROR_SUCCESS);

    /* No buffer: the size only. */
    DWORD type = 0xdeadbeef, size = 0xdeadbeef;
    EXPECT_EQ(RegQueryValueExA(k, "TempDir", NULL, &type, NULL, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof text);
    EXPECT_EQ(type, (DWORD)REG_SZ);

    /* One byte short: ERROR_MORE_DATA, the size needed, nothing written. */
    char buf[32];
    memset(buf, 'x', sizeof buf);
    // 8 bytes are offered for a value of 9. The call must raise size to 9, so a caller can
    // allocate that much and ask again.
    size = sizeof text - 1;
    type = 0xdeadbeef;
    EXPECT_EQ(RegQueryValueExA(k, "TempDir", NULL, &type, (BYTE *)buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof text);
    EXPECT_EQ(type, (DWORD)REG_SZ);
    // The whole buffer is compared, since a partly copied value would also break the rule.
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'x'));

    /* Exactly enough, no type wanted. */
    size = sizeof text;
    // The lower-case name finds the value written as "TempDir", and exactly 9 bytes of room are
    // enough.
    EXPECT_EQ(RegQueryValueExA(k, "tempdir", NULL, NULL, (BYTE *)buf, &size), ERROR_SUCCESS);
    EXPECT_STREQ(buf, text);

    /* A buffer without its size, a reserved pointer, a missing value. */
    EXPECT_EQ(RegQueryValueExA(k, "TempDir", NULL, NULL, (BYTE *)buf, NULL),
              ERROR_INVALID_PARAMETER);
    DWORD reserved = 0;
    // The pointer itself is refused, although the DWORD behind it is zero.
    EXPECT_EQ(RegQueryValueExA(k, "TempDir", &reserved, NULL, NULL, &size),
              ERROR_INVALID_PARAMETER);
    size = sizeof buf;
    EXPECT_EQ(RegQueryValueExA(k, "Dir", NULL, NULL, (BYTE *)buf, &size), ERROR_FILE_NOT_FOUND);

    /* Every key has a default value, empty until written. */
    size = sizeof buf;
    type = 0xdeadbeef;
    // The key was created without this value being written, yet the query succeeds with a REG_SZ
    // of one byte, the terminating zero.
    EXPECT_EQ(RegQueryValueExA(k, NULL, NULL, &type, (BYTE *)buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, (DWORD)REG_SZ);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(buf[0], '\0');
}

TEST_F(RegistryTest, KeysAreCreatedWithParentsAndFoundIgnoringCase) {
    // One create call makes the whole chain. The parent is then checked by a path with a root name
    // and the last key by one without.
    HKEY k = Key("Software\\Vandrel\\Mirandel LPR\\KTX1:");
    EXPECT_TRUE(sim::RegKeyExists("HKEY_LOCAL_MACHINE\\Software\\Vandrel"));
    EXPECT_EQ(sim::RegSubkeyNames("Software\\Vandrel\\Mirandel LPR"),
              std::vector<std::string>{"KTX1:"});

    /* Create of an existing key opens it: a value written through one handle
     * is seen through the other. */
    HKEY again = Key("SOFTWARE\\vandrel\\MIRANDEL lpr\\ktx1:");
    // Two handles on one key differ, so each needs its own close.
    EXPECT_NE(again, k);
    DWORD v = 7;
    ASSERT_EQ(RegSetValueExA(k, "ResolveIP", 0, REG_DWORD, (BYTE *)&v, 4), ERROR_SUCCESS);
    DWORD got = 0, size = 4;
    EXPECT_EQ(RegQueryValueExA(again, "resolveip", NULL, NULL, (BYTE *)&got, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(got, 7u);
    EXPECT_EQ(sim::RegSubkeyNames("Software\\Vandrel\\Mirandel LPR").size(), 1u)
        << "names differing in case are one key";

    /* Open of a missing key fails and clears the out-parameter. */
    HKEY h = (HKEY)(ULONG_PTR)0x1234;
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Missing", &h), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(h, (HKEY)NULL);
    h = (HKEY)(ULONG_PTR)0x1234;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Missing", 0, KEY_READ, &h),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(h, (HKEY)NULL);
    EXPECT_FALSE(sim::RegKeyExists("Software\\Missing"));

    /* Handles are counted until closed; a closed handle is invalid. */
    int before = sim::RegOpenHandles();
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Vandrel", &h), ERROR_SUCCESS);
    EXPECT_EQ(sim::RegOpenHandles(), before + 1);
    EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    EXPECT_EQ(sim::RegOpenHandles(), before);
    EXPECT_EQ(RegCloseKey(h), ERROR_INVALID_HANDLE);
    size = 4;
    // No value "x" exists either, but the dead handle is reported and not ERROR_FILE_NOT_FOUND, so
    // the handle is checked before the name.
    EXPECT_EQ(RegQueryValueExA(h, "x", NULL, NULL, NULL, &size), ERROR_INVALID_HANDLE);
    // Closing a predefined key succeeds, so a caller need not treat it differently from an opened
    // one.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(RegistryTest, AnEmptySubkeyNameOpensTheKeyItself) {
    // RegOpenKeyA and RegCreateKeyA hand back the very handle passed in;
    // RegOpenKeyExA opens a second handle on the same key.
    HKEY k = Key("Software\\P");
    enum Call { Open, Create, OpenEx };
    struct Row {
        const char *name;
        Call call;
        LPCSTR sub;
        bool sameHandle;
    } rows[] = {
        {"RegOpenKeyA empty", Open, "", true},       {"RegOpenKeyA NULL", Open, NULL, true},
        {"RegCreateKeyA empty", Create, "", true},   {"RegCreateKeyA NULL", Create, NULL, true},
        {"RegOpenKeyExA empty", OpenEx, "", false},  {"RegOpenKeyExA NULL", OpenEx, NULL, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        int handles = sim::RegOpenHandles();
        HKEY h = NULL;
        LONG result = r.call == Open     ? RegOpenKeyA(k, r.sub, &h)
                      : r.call == Create ? RegCreateKeyA(k, r.sub, &h)
                                         : RegOpenKeyExA(k, r.sub, 0, KEY_ALL_ACCESS, &h);
        ASSERT_EQ(result, ERROR_SUCCESS);
        EXPECT_EQ(h == k, r.sameHandle);
        // Handing back the same handle adds nothing to the count. Such a handle must then not be
        // closed in the loop, because it is k itself, which TearDown closes.
        EXPECT_EQ(sim::RegOpenHandles(), handles + (r.sameHandle ? 0 : 1));
        // The enum's number, 0, 1 or 2, is the data written. A DWORD is stored low byte first, so
        // bytes[0] holds it completely.
        DWORD v = r.call;
        ASSERT_EQ(RegSetValueExA(h, "v", 0, REG_DWORD, (BYTE *)&v, 4), ERROR_SUCCESS);
        EXPECT_EQ(sim::RegGetValue("Software\\P", "v").bytes[0], (char)r.call);
        if (!r.sameHandle) {
            EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
        }
    }
    // An empty name must not have left a subkey with an empty name behind.
    EXPECT_TRUE(sim::RegSubkeyNames("Software\\P").empty());
}

TEST_F(RegistryTest, EnumKeyGoesInCreationOrderAndRefusesShortBuffers) {
    HKEY product = Key("Software\\P");
    // The lengths lie on both sides of the 32-byte buffer: 31 characters and the zero fill it
    // exactly, 32 need one byte more.
    std::string name31(31, 'A'), name32(32, 'B');
    // KTX2: is made before KTX1:, so sorting by name would give a different order from the one
    // expected.
    for (const std::string &n : {std::string("KTX2:"), std::string("KTX1:"), name31, name32})
        Key(("Software\\P\\" + n).c_str());

    char buf[32];
    const char *expect[] = {"KTX2:", "KTX1:", name31.c_str()};
    for (DWORD i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(RegEnumKeyA(product, i, buf, sizeof buf), ERROR_SUCCESS);
        EXPECT_STREQ(buf, expect[i]);
    }
    /* 32 characters and the zero do not fit 32 bytes. */
    memset(buf, 'x', sizeof buf);
    // Index 3 exists but does not fit, while index 4 lies past the end. The two codes must differ,
    // or a caller's loop would take a long name for the end of the list.
    EXPECT_EQ(RegEnumKeyA(product, 3, buf, sizeof buf), ERROR_MORE_DATA);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(RegEnumKeyA(product, 4, buf, sizeof buf), ERROR_NO_MORE_ITEMS);

    /* Values enumerate in order with their names, types and sizes. */
    DWORD d = 1;
    // B is written first, so index 1 must be A; with sorted names it would be B.
    RegSetValueExA(product, "B", 0, REG_DWORD, (BYTE *)&d, 4);
    RegSetValueExA(product, "A", 0, REG_SZ, (const BYTE *)"xy", 3);
    char name[8];
    // On the way in nameLen is the room including the zero, 8 here; on the way out it is the
    // length without it, 1 for "A". The data size does count the zero, 3 for "xy".
    DWORD nameLen = sizeof name, type = 0, size = 0;
    ASSERT_EQ(RegEnumValueA(product, 1, name, &nameLen, NULL, &type, NULL, &size), ERROR_SUCCESS);
    EXPECT_STREQ(name, "A");
    EXPECT_EQ(nameLen, 1u);
    EXPECT_EQ(type, (DWORD)REG_SZ);
    EXPECT_EQ(size, 3u);
    // The call before left 1 in nameLen, so the room has to be given again.
    nameLen = sizeof name;
    EXPECT_EQ(RegEnumValueA(product, 2, name, &nameLen, NULL, NULL, NULL, NULL),
              ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, DeletedSubkeysLeaveTheOthersInOrderAndFoundByAnyCase) {
    HKEY product = Key("Software\\P");
    for (const char *n : {"KTX1", "KTX2:", "KTX3", "KTX4", "KTX5"})
        Key((std::string("Software\\P\\") + n).c_str());
    EXPECT_EQ(RegDeleteKeyA(product, "ktx3"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(product, "KTX5"), ERROR_SUCCESS);
    // The key comes back at the end of the order and in its new spelling, not in the gap left by
    // KTX3.
    Key("Software\\P\\Ktx3");
    EXPECT_EQ(sim::RegSubkeyNames("Software\\P"),
              (std::vector<std::string>{"KTX1", "KTX2:", "KTX4", "Ktx3"}));
    struct Case {
        const char *name;
        // KTX2 without the colon is a different name from KTX2: and must not be found. KTX3 must
        // lead to the new key spelled Ktx3.
        LONG status;
    } cases[] = {{"kTx1", ERROR_SUCCESS}, {"ktx2:", ERROR_SUCCESS}, {"KTX2", ERROR_FILE_NOT_FOUND},
                 {"KTX3", ERROR_SUCCESS}, {"ktx4", ERROR_SUCCESS},  {"KTX5", ERROR_FILE_NOT_FOUND}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HKEY h = NULL;
        EXPECT_EQ(RegOpenKeyA(product, c.name, &h), c.status);
        // These handles do not come from Key(), so they are closed here. A failed open leaves h at
        // NULL.
        if (h) RegCloseKey(h);
    }
}

TEST_F(RegistryTest, DeleteKeyTakesTheSubtreeAndOpenHandlesSeeItGone) {
    HKEY product = Key("Software\\P");
    HKEY port = Key("Software\\P\\KTX1:");
    Key("Software\\P\\KTX1:\\Deeper");
    RegSetValueExA(port, "QueueName", 0, REG_SZ, (const BYTE *)"q", 2);

    EXPECT_EQ(RegDeleteKeyA(product, "ktx1:"), ERROR_SUCCESS);
    EXPECT_FALSE(sim::RegKeyExists("Software\\P\\KTX1:"));
    EXPECT_FALSE(sim::RegKeyExists("Software\\P\\KTX1:\\Deeper"));
    EXPECT_TRUE(sim::RegKeyExists("Software\\P"));

    DWORD size = 0;
    // The handle is still open and only its key is gone, hence ERROR_KEY_DELETED and not
    // ERROR_INVALID_HANDLE. It still has to be closed, which TearDown does.
    EXPECT_EQ(RegQueryValueExA(port, "QueueName", NULL, NULL, NULL, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(RegSetValueExA(port, "QueueName", 0, REG_SZ, (const BYTE *)"q", 2),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteKeyA(product, "KTX1:"), ERROR_FILE_NOT_FOUND);

    /* A key made again under the same name is a new, empty key. */
    HKEY fresh = Key("Software\\P\\KTX1:");
    // The value written through port belonged to the deleted key, so the new one does not have it.
    // The old handle is not attached to the new key either.
    EXPECT_EQ(RegQueryValueExA(fresh, "QueueName", NULL, NULL, NULL, &size), ERROR_FILE_NOT_FOUND);

    RegSetValueExA(fresh, "v", 0, REG_SZ, (const BYTE *)"", 1);
    EXPECT_EQ(RegDeleteValueA(fresh, "V"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(fresh, "v"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, BadAndOverlongNamesFailAndChangeNothing) {
    // Names of up to 255 characters are kept; a longer key or value name is
    // refused, and a path that names no key at all deletes nothing.
    HKEY product = Key("Software\\P");
    // This subkey gives a wrongly accepted delete something to remove, which the export comparison
    // below would show.
    Key("Software\\P\\KTX1:");
    const std::string n255(255, 'k'), n256(256, 'k');
    struct Row {
        const char *name;
        LONG (*call)(HKEY, const std::string &);
        std::string arg;
        LONG expect;
    } rows[] = {
        {"delete backslash only",
         [](HKEY k, const std::string &a) { return RegDeleteKeyA(k, a.c_str()); }, "\\",
         ERROR_BADKEY},
        {"delete backslashes only",
         [](HKEY k, const std::string &a) { return RegDeleteKeyA(k, a.c_str()); }, "\\\\",
         ERROR_BADKEY},
        {"delete empty name",
         [](HKEY k, const std::string &a) { return RegDeleteKeyA(k, a.c_str()); }, "",
         ERROR_BADKEY},
        {"create 256 characters",
         [](HKEY k, const std::string &a) {
             // Starting from a value that is not NULL shows that a refused create clears the
             // handle.
             HKEY h = (HKEY)(ULONG_PTR)1;
             LONG r = RegCreateKeyA(k, a.c_str(), &h);
             EXPECT_EQ(h, (HKEY)NULL);
             return r;
         },
         n256, ERROR_INVALID_PARAMETER},
        {"create a path whose last part is too long",
         [](HKEY k, const std::string &a) {
             // "New" alone is a valid name. The unchanged export proves that it was not created
             // before the last part was found too long.
             HKEY h = NULL;
             return RegCreateKeyA(k, a.c_str(), &h);
         },
         "New\\" + n256, ERROR_INVALID_PARAMETER},
        {"value name of 256 characters",
         [](HKEY k, const std::string &a) {
             return RegSetValueExA(k, a.c_str(), 0, REG_SZ, (const BYTE *)"x", 2);
         },
         n256, ERROR_INVALID_PARAMETER},
    };
    // Comparing the whole export catches a change anywhere in the registry, not only at the key
    // named in the row.
    const std::string before = sim::ExportReg();
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        int handles = sim::RegOpenHandles();
        EXPECT_EQ(r.call(product, r.arg), r.expect);
        EXPECT_EQ(sim::RegOpenHandles(), handles);
        EXPECT_EQ(sim::ExportReg(), before);
    }

    /* 255 characters are still allowed for both. */
    HKEY h = NULL;
    ASSERT_EQ(RegCreateKeyA(product, n255.c_str(), &h), ERROR_SUCCESS);
    // This handle was not made by Key(), so it is added by hand for TearDown to close.
    opened.push_back(h);
    EXPECT_EQ(RegSetValueExA(h, n255.c_str(), 0, REG_SZ, (const BYTE *)"x", 2), ERROR_SUCCESS);
    EXPECT_TRUE(sim::RegGetValue("Software\\P\\" + n255, n255).found);
}

TEST_F(RegistryTest, AccessAskedForIsEnforced) {
    Key("Software\\P");
    HKEY ro = NULL, rw = NULL;
    // The rights belong to the handle and not to the key: ro and rw are open on the same key at
    // once, and the same write fails through one and succeeds through the other.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\P", 0, KEY_READ, &ro), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\P", 0, KEY_ALL_ACCESS, &rw),
              ERROR_SUCCESS);
    opened.push_back(ro);
    opened.push_back(rw);
    EXPECT_EQ(RegSetValueExA(ro, "v", 0, REG_SZ, (const BYTE *)"", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegSetValueExA(rw, "v", 0, REG_SZ, (const BYTE *)"", 1), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(ro, "v", NULL, NULL, NULL, &size), ERROR_SUCCESS);
}

TEST_F(RegistryTest, FaultPointsFailWithoutChangingAnything) {
    HKEY k = Key("Software\\P");
    struct Row {
        const char *point;
        LONG (*call)(HKEY);
    } rows[] = {
        {"RegOpenKeyA", [](HKEY) {
             HKEY h = (HKEY)(ULONG_PTR)1;
             LONG r = RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\P", &h);
             EXPECT_EQ(h, (HKEY)NULL);
             return r;
         }},
        {"RegOpenKeyExA", [](HKEY) {
             HKEY h = NULL;
             return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\P", 0, KEY_ALL_ACCESS, &h);
         }},
        {"RegCreateKeyA", [](HKEY k) {
             HKEY h = NULL;
             LONG r = RegCreateKeyA(k, "New", &h);
             EXPECT_FALSE(sim::RegKeyExists("Software\\P\\New"));
             return r;
         }},
        {"RegQueryValueExA", [](HKEY k) {
             DWORD size = 0;
             // The default value can be queried even when unwritten, so without the fault this
             // call would succeed.
             return RegQueryValueExA(k, "", NULL, NULL, NULL, &size);
         }},
        {"RegSetValueExA", [](HKEY k) {
             LONG r = RegSetValueExA(k, "v", 0, REG_SZ, (const BYTE *)"", 1);
             EXPECT_FALSE(sim::RegGetValue("Software\\P", "v").found);
             return r;
         }},
        {"RegEnumKeyA", [](HKEY k) {
             char buf[32];
             // The key has no subkey at this point. Index 0 would give ERROR_NO_MORE_ITEMS, so
             // ERROR_ACCESS_DENIED shows that the fault comes before the index check.
             return RegEnumKeyA(k, 0, buf, sizeof buf);
         }},
        {"RegEnumValueA", [](HKEY k) {
             char name[32];
             DWORD size = sizeof name;
             return RegEnumValueA(k, 0, name, &size, NULL, NULL, NULL, NULL);
         }},
        {"RegDeleteKeyA", [](HKEY k) {
             // The key to delete is made while the fault is armed, which works because only
             // RegDeleteKeyA is armed in this row.
             sim::RegCreatePath("Software\\P\\Gone");
             LONG r = RegDeleteKeyA(k, "Gone");
             EXPECT_TRUE(sim::RegKeyExists("Software\\P\\Gone"));
             return r;
         }},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.point);
        int handles = sim::RegOpenHandles();
        // The 1 means that the next call of this point fails. The hit count below proves that the
        // error came from the fault and not from the call's own checks.
        sim::ArmFault(r.point, 1);
        EXPECT_EQ(r.call(k), ERROR_ACCESS_DENIED);
        EXPECT_EQ(sim::FaultHits(r.point), 1);
        EXPECT_EQ(sim::RegOpenHandles(), handles);
        sim::DisarmAllFaults();
    }

    /* The third write of a series fails; the two before it stay. */
    sim::ArmFault("RegSetValueExA", 3);
    const char *names[] = {"QueueName", "ResolveIP", "PrinterAddr", "PrinterIP"};
    LONG results[4];
    for (int i = 0; i < 4; i++)
        results[i] = RegSetValueExA(k, names[i], 0, REG_SZ, (const BYTE *)"x", 2);
    sim::DisarmAllFaults();
    EXPECT_EQ(results[0], ERROR_SUCCESS);
    EXPECT_EQ(results[1], ERROR_SUCCESS);
    EXPECT_EQ(results[2], ERROR_ACCESS_DENIED);
    EXPECT_EQ(results[3], ERROR_SUCCESS);
    EXPECT_FALSE(sim::RegGetValue("Software\\P", "PrinterAddr").found);
}

TEST_F(RegistryTest, ManyThreadsCreateWriteReadAndDelete) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // t is captured by value, because the loop goes on changing it while the thread runs. Each
        // thread has a key of its own, but all of them add to and remove from the same parent.
        threads.emplace_back([t] {
            std::string path = "Software\\P\\T" + std::to_string(t);
            for (int i = 0; i < 200; i++) {
                HKEY k = NULL;
                ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &k), ERROR_SUCCESS);
                DWORD v = (DWORD)i, got = 0, size = 4;
                ASSERT_EQ(RegSetValueExA(k, "n", 0, REG_DWORD, (BYTE *)&v, 4), ERROR_SUCCESS);
                ASSERT_EQ(RegQueryValueExA(k, "n", NULL, NULL, (BYTE *)&got, &size), ERROR_SUCCESS);
                // No other thread writes to this key, so the number read must be the one just
                // written.
                ASSERT_EQ(got, v);
                RegCloseKey(k);
                // Every tenth round deletes the key after its handle is closed, at i = 9, 19 and
                // so on up to 199, so the next round has to create it again.
                if (i % 10 == 9) RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str());
            }
        });
    }
    for (auto &th : threads) th.join();
    // Zero can be expected here because the test does not use Key(). A thread that left early
    // through an ASSERT after its create would show up as an open handle.
    EXPECT_EQ(sim::RegOpenHandles(), 0);
}

} // namespace
