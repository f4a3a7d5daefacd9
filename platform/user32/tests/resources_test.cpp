/*
 * resources_test.cpp - the compiled resource script as the system meets
 * it: every dialog template with its frame, font and controls (ids,
 * classes, texts, styles, positions), the icon, and the string table
 * through LoadStringA with its buffer limit.
 */
#include "ui_test.h"

namespace {

constexpr int NONE = 0xFFFF;  /* the id of an unnamed control */
constexpr int ANY = -1;       /* a size the table leaves open */

struct Item {
    int id;
    const char *cls;
    const char *text;
    int x, y, cx, cy;
    DWORD type;   /* the class's type bits: BS_*, SS_*, or ES_ alignment */
    DWORD bits;   /* further style bits that must be set */
};

struct Frame {
    int id;
    const char *caption;
    const char *font;
    int pointSize;
    int x, y, cx, cy;
    DWORD bits;
    std::vector<Item> items;
};

constexpr DWORD FRAME = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD BOXED = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;

const std::vector<Frame> &Frames() {
    static const std::vector<Frame> frames = {
        {IDD_PRINTTOFILE, "Print To File", "Helv", 8, 6, 18, 245, 59, FRAME | DS_SETFOREGROUND,
         {
             {NONE, "STATIC", "&Output File Name:", 7, 13, 74, 8, SS_LEFT, 0},
             {401, "EDIT", "", 6, 28, 174, 12, ES_LEFT, BOXED},
             {IDOK, "BUTTON", "OK", 199, 6, 40, 14, BS_DEFPUSHBUTTON, WS_TABSTOP},
             {IDCANCEL, "BUTTON", "Cancel", 199, 23, 40, 14, BS_PUSHBUTTON, WS_TABSTOP},
         }},
        {IDD_PORTNAME, "Port Name", "MS Sans Serif", 8, ANY, ANY, 214, 56, FRAME,
         {
             {NONE, "STATIC", "&Port name:  ", 14, 10, 123, 8, SS_LEFT, 0},
             {201, "EDIT", "", 12, 23, 134, 12, ES_LEFT, BOXED},
             {IDOK, "BUTTON", "OK", 168, 6, 40, 14, BS_DEFPUSHBUTTON, WS_TABSTOP},
             {IDCANCEL, "BUTTON", "Cancel", 168, 23, 40, 14, BS_PUSHBUTTON, WS_TABSTOP},
             {NONE, "STATIC", "Note: Port name must start with \"KTX\"", 15, 40, 128, 12, SS_LEFT, 0},
         }},
        {IDD_PORTSETTINGS, "Port Settings(Orvint Mirandel)", "MS Sans Serif", 8, ANY, ANY, 245, 225, FRAME,
         {
             {IDOK, "BUTTON", "&OK", 160, 106, 55, 15, BS_DEFPUSHBUTTON, WS_TABSTOP},
             {IDCANCEL, "BUTTON", "&Cancel", 160, 126, 55, 14, BS_PUSHBUTTON, WS_TABSTOP},
             {1026, "BUTTON", "&Resolve IP Address by Node Name", 15, 17, 140, 10, BS_AUTOCHECKBOX, WS_TABSTOP},
             {NONE, "STATIC", "&Node Name:", 15, 30, 95, 10, SS_LEFT, 0},
             {1028, "EDIT", "", 15, 40, 115, 12, ES_LEFT, BOXED},
             {NONE, "STATIC", "I&P Address:", 15, 60, 95, 10, SS_LEFT, 0},
             {1008, "EDIT", "", 15, 70, 115, 12, ES_LEFT, BOXED},
             {3, "BUTTON", "&Browse", 160, 55, 55, 15, BS_DEFPUSHBUTTON, WS_TABSTOP},
             {NONE, "STATIC", "Port &Description:", 15, 105, 90, 10, SS_LEFT, 0},
             {1010, "EDIT", "", 15, 115, 115, 12, ES_LEFT, BOXED},
             {NONE, "STATIC", "&Timeout:", 15, 135, 35, 10, SS_LEFT, 0},
             {1012, "EDIT", "", 15, 145, 25, 12, ES_RIGHT, WS_BORDER | WS_TABSTOP | ES_NUMBER},
             {1016, "BUTTON", "&Help", 160, 156, 55, 15, BS_PUSHBUTTON, WS_TABSTOP},
             {NONE, "BUTTON", "Remote Print Server", 8, 4, 228, 90, BS_GROUPBOX, 0},
             {NONE, "STATIC", "seconds", 45, 146, 35, 10, SS_LEFT, 0},
             {NONE, "STATIC", "Orvint Mirandel(LPR) Version 1.60\r\n", 80, 180, 145, 21, SS_LEFT, 0},
             {103, "STATIC", "", 35, 190, 20, 20, SS_ICON, 0},
         }},
        {IDD_BROWSE, "Browse...", "MS Sans Serif", 8, 12, 18, 300, 150, FRAME,
         {
             {IDOK, "BUTTON", "&OK", 60, 129, 30, 14, BS_DEFPUSHBUTTON, WS_TABSTOP},
             {IDCANCEL, "BUTTON", "&Cancel", 115, 129, 34, 14, BS_PUSHBUTTON, WS_TABSTOP},
             {1016, "BUTTON", "&Help", 155, 129, 33, 14, BS_PUSHBUTTON, WS_TABSTOP},
             {NONE, "BUTTON", "Select Printer", 45, 0, 245, 120, BS_GROUPBOX, 0},
             {103, "STATIC", "", 9, 25, ANY, ANY, SS_ICON, 0},
             {1033, WC_LISTVIEWA, "", 50, 10, 235, 105, 0,
              LVS_REPORT | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP},
         }},
    };
    return frames;
}

DWORD TypeBits(const std::string &cls, DWORD style) {
    if (cls == "BUTTON") return style & BS_TYPEMASK;
    if (cls == "STATIC") return style & 0x1F;
    if (cls == "EDIT") return style & (ES_CENTER | ES_RIGHT);
    return 0;
}

/* A row prints as its dialog id (in test names and failure messages). */
void PrintTo(const Frame &frame, std::ostream *os) { *os << "Dialog" << frame.id; }

class Templates : public UiTest, public ::testing::WithParamInterface<Frame> {};

TEST_P(Templates, LoadWithTheControlsOfTheirTable) {
    const Frame &f = GetParam();
    sim::UiView v = ViewWhileOpen(f.id);
    ASSERT_TRUE(v.window) << "dialog " << f.id << " did not open";
    EXPECT_FALSE(v.isMessageBox);
    EXPECT_EQ(v.resourceId, f.id);
    EXPECT_EQ(v.caption, f.caption);
    EXPECT_EQ(v.font, f.font);
    EXPECT_EQ(v.pointSize, f.pointSize);
    if (f.x != ANY) {
        EXPECT_EQ(v.x, f.x);
        EXPECT_EQ(v.y, f.y);
    }
    EXPECT_EQ(v.cx, f.cx);
    EXPECT_EQ(v.cy, f.cy);
    EXPECT_EQ(v.style & (f.bits | DS_SETFOREGROUND), f.bits) << std::hex << v.style;

    ASSERT_EQ(v.controls.size(), f.items.size());
    for (size_t i = 0; i < f.items.size(); i++) {
        const Item &want = f.items[i];
        const sim::ControlView &got = v.controls[i];
        SCOPED_TRACE("dialog " + std::to_string(f.id) + ", control " + std::to_string(i) + " \"" +
                     want.text + "\"");
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.className, want.cls);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        if (want.cx != ANY) {
            EXPECT_EQ(got.cx, want.cx);
            EXPECT_EQ(got.cy, want.cy);
        }
        EXPECT_EQ(TypeBits(got.className, got.style), want.type) << std::hex << got.style;
        EXPECT_EQ(got.style & want.bits, want.bits) << std::hex << got.style;
        EXPECT_TRUE(got.style & WS_CHILD);
        EXPECT_TRUE(got.visible);
        EXPECT_TRUE(got.enabled);
    }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, Templates, ::testing::ValuesIn(Frames()),
                         [](const ::testing::TestParamInfo<Frame> &p) {
                             return "Dialog" + std::to_string(p.param.id);
                         });

/* The edit boxes of the settings dialog, limited as its procedure limits
 * them: what a person types beyond the limit is cut, the time-out box
 * takes digits only, and text the program sets is not cut. */
INT_PTR CALLBACK LimitingProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        SendDlgItemMessageA(dlg, 1010, EM_LIMITTEXT, 260, 0);
        SendDlgItemMessageA(dlg, 1012, EM_LIMITTEXT, 3, 0);
        SendDlgItemMessageA(dlg, 1028, EM_LIMITTEXT, 32, 0);
        SendDlgItemMessageA(dlg, 1008, EM_LIMITTEXT, 32, 0);
        SetDlgItemTextA(dlg, 1008, std::string(40, 'p').c_str());
        return TRUE;
    }
    return PlainDlgProc(dlg, msg, wp, lp);
}

TEST_F(UiTest, TypingStopsAtTheEditLimitAndDigitsOnlyBoxesDropOtherKeys) {
    struct Row {
        int id;
        std::string typed;
        std::string shown;
    } rows[] = {
        {1028, std::string(40, 'n'), std::string(32, 'n')},
        {1008, "10.0.0.5", "10.0.0.5"},
        {1010, std::string(300, 'd'), std::string(260, 'd')},
        {1012, "1a2b3c4", "123"},
        {1012, "-90", "90"},
    };
    std::string programSet;
    sim::ui::ExpectDialog(IDD_PORTSETTINGS);
    sim::ui::Inspect([&](HWND ui) { programSet = sim::ControlText(ui, 1008); });
    for (const Row &r : rows) {
        sim::ui::Type(r.id, r.typed);
        sim::ui::Inspect([&r](HWND ui) {
            SCOPED_TRACE("box " + std::to_string(r.id) + " typed \"" + r.typed + "\"");
            EXPECT_EQ(sim::ControlText(ui, r.id), r.shown);
            char buf[400];
            EXPECT_EQ(GetDlgItemTextA(ui, r.id, buf, sizeof buf), r.shown.size());
        });
    }
    sim::ui::Escape();
    DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_PORTSETTINGS), nullptr, LimitingProc, 0);
    EXPECT_EQ(programSet, std::string(40, 'p'));
    EXPECT_EQ(sim::ui::Pending(), 0u);
}

TEST_F(UiTest, IconControlsShowTheModuleIcon) {
    HICON icon = LoadIconA(Module(), MAKEINTRESOURCEA(IDI_KTXMON));
    ASSERT_NE(icon, nullptr);
    for (int dialog : {IDD_PORTSETTINGS, IDD_BROWSE}) {
        HICON shown = nullptr;
        sim::ui::ExpectDialog(dialog);
        sim::ui::Inspect([&](HWND ui) { shown = (HICON)SendDlgItemMessageA(ui, IDC_PORTICON, STM_GETICON, 0, 0); });
        sim::ui::Escape();
        DialogBoxParamA(Module(), MAKEINTRESOURCEA(dialog), nullptr, PlainDlgProc, 0);
        EXPECT_EQ(shown, icon) << "dialog " << dialog;
    }
    EXPECT_EQ(LoadIconA(Module(), MAKEINTRESOURCEA(104)), nullptr);
}

TEST_F(UiTest, StringTableHoldsTheSixTexts) {
    const std::pair<UINT, const char *> strings[] = {
        {501, "'%s' is an invalid port name."},
        {502, "Port %s already exists."},
        {503, "There is nothing to configure for this port."},
        {510, "Overwrite existing output file?"},
        {511, "FILE:"},
        {700, "Print Manager"},
    };
    for (auto &[id, text] : strings) {
        char buf[120];
        memset(buf, 'X', sizeof buf);
        EXPECT_EQ(LoadStringA(Module(), id, buf, sizeof buf), (int)strlen(text)) << id;
        EXPECT_STREQ(buf, text);
    }
}

TEST_F(UiTest, LoadStringCutsToTheBufferAndFindsNothingForOtherIds) {
    struct Row {
        UINT id;
        int size;
        int length;
        const char *text;
    } rows[] = {
        {510, 20, 19, "Overwrite existing "},  /* a 20-byte caption buffer */
        {700, 14, 13, "Print Manager"},         /* exactly fits */
        {700, 5, 4, "Prin"},
        {700, 1, 0, ""},
        {504, 120, 0, ""},  /* same block as 503, not in the table */
        {512, 120, 0, ""},
        {9999, 120, 0, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.id) + " into " + std::to_string(r.size));
        char buf[130];
        memset(buf, 'X', sizeof buf);
        EXPECT_EQ(LoadStringA(Module(), r.id, buf, r.size), r.length);
        EXPECT_STREQ(buf, r.text);
        EXPECT_EQ(buf[r.size], 'X') << "wrote past the buffer";
    }
}

/* RefuseThirdCreation - a CBT hook that refuses the third window made. */
int Creations;
LRESULT CALLBACK RefuseThirdCreation(int code, WPARAM, LPARAM) {
    return code == HCBT_CREATEWND && ++Creations == 3;
}

TEST_F(UiTest, MissingTemplateOrFailedCreationGivesMinusOne) {
    EXPECT_EQ(DialogBoxParamA(Module(), MAKEINTRESOURCEA(999), nullptr, PlainDlgProc, 0), -1);
    sim::ArmFault("DialogBoxParamA", 1);
    EXPECT_EQ(DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_PORTNAME), nullptr, PlainDlgProc, 0), -1);
    /* The dialog and one control are made, then a hook refuses a control. */
    Creations = 0;
    HHOOK hook = SetWindowsHookExA(WH_CBT, RefuseThirdCreation, NULL, GetCurrentThreadId());
    EXPECT_EQ(DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_PORTNAME), nullptr, PlainDlgProc, 0), -1);
    EXPECT_EQ(Creations, 3);
    UnhookWindowsHookEx(hook);
    sim::DisarmAllFaults();
    EXPECT_EQ(sim::LiveWindows(), 0);
    EXPECT_TRUE(sim::ShownDialogs().empty());
}

} // namespace
