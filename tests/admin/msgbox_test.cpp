/*
 * msgbox_test.cpp - PortMessageBox (string-table texts, the line feed, the
 * thread's CBT hook and the repeating foreground timer found through the
 * TLS slot) and ShowPortHelp (the version key's "Dir" and WinHelpA).
 */
#include "admin_support.h"

namespace {

class MessageBoxes : public AdminTest {
protected:
    void SetUp() override {
        AdminTest::SetUp();
        Start();
        me = GetCurrentThreadId();
    }
    /* Nothing of a box may remain on the thread once the call returned. */
    void ExpectNothingLeft() {
        EXPECT_EQ(sim::LiveHooksOf(me), 0);
        EXPECT_EQ(sim::LiveTimersOf(me), 0);
        EXPECT_EQ(TlsGetValue(TlsIndex), nullptr);
    }
    DWORD me = 0;
};

TEST_F(MessageBoxes, TextFromTheTableWithItsArgumentAndALineFeed) {
    HWND owner = CreateWindowExA(0, "STATIC", "owner", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 nullptr, nullptr);
    sim::ui::ExpectMessageBox("Port KTX3 already exists.", "Print Manager");
    sim::ui::Answer(IDOK);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(PortMessageBox(owner, MB_OK | MB_ICONHAND, IDS_PRINTMANAGER, IDS_PORTEXISTS, "KTX3"), IDOK);
    auto boxes = sim::ShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Port KTX3 already exists.\n");
    EXPECT_EQ(boxes[0].caption, "Print Manager");
    EXPECT_EQ(boxes[0].style, (UINT)(MB_OK | MB_ICONHAND));
    EXPECT_EQ(boxes[0].owner, owner);
    ExpectNothingLeft();
    DestroyWindow(owner);

    /* A caption is loaded cut to 19 characters. */
    sim::ui::ExpectMessageBox("Port KTX4 already exists.", "There is nothing to");
    sim::ui::Answer(IDOK);
    EXPECT_EQ(PortMessageBox(nullptr, MB_OK, IDS_NOTHINGTOCONFIGURE, IDS_PORTEXISTS, "KTX4"), IDOK);
    EXPECT_EQ(sim::ShownMessageBoxes().at(1).caption, "There is nothing to");
}

/* The text block holds 1024 bytes, and wvsprintfA fills at most 1023
 * characters of it: the line feed is added only where it fits before the
 * terminating zero, never past the block.  "Port %s already exists."
 * makes 21 characters around its argument. */
TEST_F(MessageBoxes, TheLineFeedIsAddedOnlyWhereItFitsTheBlock) {
    struct Row {
        size_t argument;
        size_t shown;    /* characters of the text shown */
        bool lineFeed;
    } rows[] = {{1001, 1023, true}, {1002, 1023, false}, {1003, 1023, false}, {3000, 1023, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.argument);
        const std::string name = "KTX" + std::string(r.argument - 3, 'N');
        sim::ui::ExpectMessageBox("Port KTXNNN");
        sim::ui::Answer(IDOK);
        EXPECT_EQ(PortMessageBox(nullptr, MB_OK, IDS_PRINTMANAGER, IDS_PORTEXISTS, name.c_str()),
                  IDOK);
        const std::string text = sim::ShownMessageBoxes().back().text;
        EXPECT_EQ(text.size(), r.shown);
        EXPECT_EQ(text, ("Port " + name + " already exists.").substr(0, 1023) +
                            (r.lineFeed ? "\n" : ""));
        ExpectNothingLeft();
    }
}

TEST_F(MessageBoxes, ForegroundAt15And30SecondsNotAtOnceAndNothingLeftAfter) {
    HWND box = nullptr;
    sim::ui::ExpectMessageBox("There is nothing to configure for this port.");
    sim::ui::Inspect([&](HWND ui) {
        box = ui;
        EXPECT_EQ(sim::LiveHooksOf(me), 0) << "the hook removed itself at the box's creation";
        EXPECT_EQ(sim::LiveTimersOf(me), 1) << "one thread timer";
        EXPECT_TRUE(sim::ForegroundCalls().empty()) << "not at once";
    });
    sim::ui::PassTime(40000);
    sim::ui::Answer(IDOK);
    PortMessageBox(nullptr, MB_ICONASTERISK, IDS_PRINTMANAGER, IDS_NOTHINGTOCONFIGURE);
    auto opened = sim::ShownMessageBoxes().at(0).tick;
    auto calls = sim::ForegroundCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].window, box);
    /* The clock also runs with real time: a few milliseconds of margin. */
    EXPECT_NEAR((double)(calls[0].tick - opened), 15000.0, 50.0);
    EXPECT_NEAR((double)(calls[1].tick - calls[0].tick), 15000.0, 50.0);
    ExpectNothingLeft();
    /* The timer went with the box: passing more time shows nothing. */
    sim::PassTime(30000);
    EXPECT_EQ(sim::ForegroundCalls().size(), 2u);
}

/* A box shown while another is open on the thread (from its modal loop):
 * once the inner one is answered, the outer one's record is the thread's
 * again, and its timer still brings it to the front. */
TEST_F(MessageBoxes, ANestedBoxGivesTheOuterOneItsRecordBack) {
    HWND outer = nullptr;
    sim::ui::ExpectMessageBox("There is nothing to configure for this port.");
    sim::ui::Inspect([&](HWND ui) {
        outer = ui;
        void *record = TlsGetValue(TlsIndex);
        EXPECT_NE(record, nullptr);
        EXPECT_EQ(PortMessageBox(nullptr, MB_OK, IDS_PRINTMANAGER, IDS_PORTEXISTS, "KTX1"), IDOK);
        EXPECT_EQ(TlsGetValue(TlsIndex), record) << "the outer box's record is back";
    });
    /* The inner box's steps come next in the script. */
    sim::ui::ExpectMessageBox("Port KTX1 already exists.");
    sim::ui::Answer(IDOK);
    sim::ui::PassTime(16000);
    sim::ui::Answer(IDOK);
    EXPECT_EQ(PortMessageBox(nullptr, MB_ICONASTERISK, IDS_PRINTMANAGER, IDS_NOTHINGTOCONFIGURE), IDOK);
    auto calls = sim::ForegroundCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].window, outer);
    ExpectNothingLeft();
}

TEST_F(MessageBoxes, SystemModalBoxHasNoHookAndNoTimer) {
    sim::ui::ExpectMessageBox("nothing to configure");
    sim::ui::Inspect([&](HWND) {
        EXPECT_EQ(sim::LiveHooksOf(me), 0);
        EXPECT_EQ(sim::LiveTimersOf(me), 0);
    });
    sim::ui::PassTime(40000);
    sim::ui::Answer(IDOK);
    EXPECT_EQ(PortMessageBox(nullptr, MB_SYSTEMMODAL, IDS_PRINTMANAGER, IDS_NOTHINGTOCONFIGURE), IDOK);
    EXPECT_TRUE(sim::ForegroundCalls().empty());
    ExpectNothingLeft();
}

TEST_F(MessageBoxes, NoBoxWhenAStringIsMissingOrMemoryIsShort) {
    EXPECT_EQ(PortMessageBox(nullptr, MB_OK, IDS_PRINTMANAGER, 9999), 0);
    EXPECT_EQ(PortMessageBox(nullptr, MB_OK, 9999, IDS_PORTEXISTS, "KTX1"), 0);
    sim::ArmFault("LocalAlloc", 1);
    EXPECT_EQ(PortMessageBox(nullptr, MB_OK, IDS_PRINTMANAGER, IDS_PORTEXISTS, "KTX1"), 0);
    EXPECT_EQ(sim::FaultHits("LocalAlloc"), 1);
    EXPECT_TRUE(sim::ShownMessageBoxes().empty());
    ExpectNothingLeft();
}

/* MessageBoxA can fail before it creates any window: the hook would then
 * still be installed; it must not outlive the call. */
TEST_F(MessageBoxes, BoxFailingBeforeItsWindowLeavesNoHook) {
    HWND gone = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    DestroyWindow(gone);
    EXPECT_EQ(PortMessageBox(gone, MB_OK, IDS_PRINTMANAGER, IDS_PORTEXISTS, "KTX1"), 0);
    ExpectNothingLeft();
    sim::ArmFault("MessageBoxA", 1);
    EXPECT_EQ(PortMessageBox(nullptr, MB_OK, IDS_PRINTMANAGER, IDS_PORTEXISTS, "KTX1"), 0);
    EXPECT_EQ(sim::FaultHits("MessageBoxA"), 1);
    ExpectNothingLeft();
    /* A later window on the thread is not taken for a box. */
    HWND later = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(sim::LiveTimersOf(me), 0);
    DestroyWindow(later);
}

TEST_F(MessageBoxes, WithoutAHookTheBoxIsShownWithoutTheTimer) {
    sim::ArmFault("SetWindowsHookExA", 1);
    sim::ui::ExpectMessageBox("Port KTX1 already exists.");
    sim::ui::Inspect([&](HWND) { EXPECT_EQ(sim::LiveTimersOf(me), 0); });
    sim::ui::PassTime(20000);
    sim::ui::Answer(IDOK);
    EXPECT_EQ(PortMessageBox(nullptr, MB_OK, IDS_PRINTMANAGER, IDS_PORTEXISTS, "KTX1"), IDOK);
    EXPECT_TRUE(sim::ForegroundCalls().empty());
    ExpectNothingLeft();
}

/* ---- ShowPortHelp --------------------------------------------------------- */

class Help : public AdminTest {};

TEST_F(Help, AsksForContext1OfKtxHlpInWindowKtxhlp) {
    sim::RegSetString(kAdminVersion, "Dir", "C:\\HELP");
    Start();
    HWND window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(ShowPortHelp(window), 1);
    auto calls = sim::HelpCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].window, window);
    EXPECT_EQ(calls[0].file, "C:\\HELP\\KTX.HLP>KTXHLP");
    EXPECT_EQ(calls[0].helpFile, "C:\\HELP\\KTX.HLP");
    EXPECT_EQ(calls[0].windowName, "KTXHLP");
    EXPECT_EQ(calls[0].command, (UINT)HELP_CONTEXT);
    EXPECT_EQ(calls[0].data, 1u);
    DestroyWindow(window);
}

TEST_F(Help, NothingIsShownWithoutADirThatFits) {
    struct Row {
        const char *name;
        bool versionKey;
        bool dir;
        size_t dirLength;  /* 0: "C:\HELP" */
        bool helpFails;
        int result;
    } rows[] = {
        {"no version key", false, false, 0, false, 0},
        {"no Dir", true, false, 0, false, 0},
        {"the help program fails", true, true, 0, true, 0},
        {"Dir of 244 characters: the path fills 260 bytes", true, true, 244, false, 1},
        {"Dir of 245 characters: refused, not cut", true, true, 245, false, 0},
        {"Dir of 259 characters", true, true, 259, false, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        sim::ResetMachine(Root);
        if (r.versionKey) sim::RegCreatePath(kAdminVersion);
        std::string dir = "C:\\HELP";
        if (r.dirLength) dir = "C:\\" + std::string(r.dirLength - 3, 'D');
        if (r.dir) sim::RegSetString(kAdminVersion, "Dir", dir);
        sim::FailWinHelp(r.helpFails);
        Start();
        EXPECT_EQ(ShowPortHelp(nullptr), r.result);
        auto calls = sim::HelpCalls();
        EXPECT_EQ(calls.size(), (r.result || r.helpFails) ? 1u : 0u);
        if (!calls.empty()) {
            EXPECT_EQ(calls[0].helpFile, dir + "\\KTX.HLP");
        }
        if (r.result) {
            EXPECT_EQ(calls[0].file.size(), 259u);
        }
        EXPECT_TRUE(sim::ShownMessageBoxes().empty());
    }
}

/* "Dir" written by an installation program as REG_EXPAND_SZ is a text
 * too and is taken as stored (no variable is expanded); bytes of any
 * other type are no directory. */
TEST_F(Help, DirIsTakenAsTextOfEitherStringType) {
    struct Row {
        DWORD type;
        std::string bytes;
        const char *helpFile; /* nullptr: no help asked for */
    } rows[] = {
        {REG_SZ, std::string("C:\\HELP", 7) + '\0', "C:\\HELP\\KTX.HLP"},
        {REG_EXPAND_SZ, std::string("C:\\HELP", 7) + '\0', "C:\\HELP\\KTX.HLP"},
        {REG_EXPAND_SZ, std::string("%windir%\\HELP") + '\0', "%windir%\\HELP\\KTX.HLP"},
        {REG_BINARY, std::string("C:\\HELP", 7) + '\0', nullptr},
        {REG_DWORD, std::string("\x43\x3a\x00\x00", 4), nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        sim::ResetMachine(Root);
        sim::RegCreatePath(kAdminVersion);
        sim::RegSetRaw(kAdminVersion, "Dir", r.type, r.bytes);
        Start();
        EXPECT_EQ(ShowPortHelp(nullptr), r.helpFile ? 1 : 0);
        auto calls = sim::HelpCalls();
        ASSERT_EQ(calls.size(), r.helpFile ? 1u : 0u);
        if (r.helpFile) {
            EXPECT_EQ(calls[0].helpFile, r.helpFile);
        }
    }
}

} // namespace
