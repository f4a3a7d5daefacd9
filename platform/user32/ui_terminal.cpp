/*
 * ui_terminal.cpp - the terminal UI driver: a person fills the dialogs and
 * answers the message boxes on a terminal.
 *
 * Each dialog or box is drawn as plain text lines, controls in the
 * template's order (the dialog's tab order), those inside a group box
 * indented under its title, which comes before the first of them.  A
 * static label whose next control is an edit box or a list is drawn with
 * that control, as its name; its "&" letter selects the control, as it
 * does on the screen.  Every control shows its accelerator letter (from
 * "&" in its own or its label's text, "&&" being a plain "&"), its id,
 * its value and whether it is disabled.
 *
 * Every text of a UI is shown safe for the terminal: the texts come from
 * the network (a printer's node name in the browse list), the registry or
 * the person, and a control character in one (ESC starting a sequence
 * that retitles the terminal, BEL, a C1 control 0x80-0x9F that a terminal
 * takes as ESC and a letter) never reaches it: every text goes through
 * the program's routine for outside texts (MakeTerminalDriver's text),
 * or, when it gave none, each control character is drawn as \xNN.
 *
 * The person answers with one line per action:
 *   LETTER, ID or a button's text   press a button, toggle a check box, or
 *                                   (an edit box) be asked for its new text
 *   LETTER=text, ID=text            type text into an edit box
 *   (an empty line)                 Enter: the default button
 *   esc / close                     Escape (Cancel) / the caption's close box
 *   row N, open N, sort N           select or double-click row N, click the
 *                                   title of column N of the list (from 1)
 *   show / ?                        draw the UI again, whole / list these keys
 * The end of the input gives up: every UI still open, and every one that
 * opens afterwards, is closed with Cancel, so nothing waits forever.
 *
 * The modal loop asks Act with a short wait, which ends early when a
 * message or timer waits for the UI's thread, so the thread dispatches
 * them at once while the person thinks.  A UI is drawn whole when it
 * opens and when it comes to the front again (the one over it closed);
 * after that only what changed is drawn, under a line naming the UI:
 * the controls a person's action changed, and, at most every 500
 * milliseconds of the machine's clock, those that changed by themselves
 * (rows arriving in a list).  "show" draws it whole again.
 */
#include "user_internal.h"
#include "sim_kernel.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace user32 {

namespace {

/* One control as drawn: its view, the label drawn with it, its letter. */
struct Shown {
    const sim::ControlView *control;
    std::string label;  /* the bound static's text, '&' removed */
    char letter;        /* upper case accelerator, 0 for none */
    int depth;          /* group-box nesting */
};

/* StripAmpersand - the text as shown: "&&" gives "&", a lone "&" marks the
 * next character as the accelerator, which goes to *letter (upper case). */
std::string StripAmpersand(const std::string &text, char *letter) {
    std::string out;
    if (letter) *letter = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '&' && i + 1 < text.size()) {
            i++;
            /* Only a printable letter is a key a person can type. */
            unsigned char c = (unsigned char)text[i];
            if (c != '&' && c > 0x20 && c < 0x7F && letter && !*letter) *letter = (char)toupper(c);
        }
        out += text[i];
    }
    return out;
}

/* ShowControls - the driver's own way to make a text safe for the
 * terminal, when the program gives none: every C0 control (below 0x20),
 * DEL and every C1 control (0x80 to 0x9F) is written as \xNN, so no byte
 * of it starts an escape sequence or acts on the terminal.  The bytes
 * from 0xA0 on are the code page's letters; they start no sequence and
 * are sent as they are. */
std::string ShowControls(const std::string &text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (char ch : text) {
        unsigned char c = (unsigned char)ch;
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

/* Safe - a text of the UI as the terminal gets it: through the program's
 * routine when it gave one (MakeTerminalDriver), else ShowControls. */
std::string Safe(const std::string &text, const sim::TerminalTextFn &fn) {
    return fn ? fn(text) : ShowControls(text);
}

/* OneLine - control texts may hold line breaks and tabs; drawn on one
 * line, safe for the terminal. */
std::string OneLine(const std::string &text, const sim::TerminalTextFn &fn) {
    std::string out;
    for (char c : text) {
        if (c == '\r') continue;
        out += c == '\n' || c == '\t' ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return Safe(out, fn);
}

std::string Lower(std::string s) {
    for (auto &c : s) c = (char)tolower((unsigned char)c);
    return s;
}

std::string Trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

bool IsEdit(const sim::ControlView &c) { return Lower(c.className) == "edit"; }
bool IsList(const sim::ControlView &c) { return c.className == "SysListView32"; }
bool IsStatic(const sim::ControlView &c) { return Lower(c.className) == "static"; }
bool IsButton(const sim::ControlView &c) { return Lower(c.className) == "button"; }
DWORD ButtonType(const sim::ControlView &c) { return c.style & BS_TYPEMASK; }
bool IsGroup(const sim::ControlView &c) { return IsButton(c) && ButtonType(c) == BS_GROUPBOX; }
bool IsCheck(const sim::ControlView &c) {
    DWORD t = ButtonType(c);
    return IsButton(c) && (t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE ||
                           t == BS_AUTO3STATE || t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON);
}
bool IsIcon(const sim::ControlView &c) { return IsStatic(c) && (c.style & 0x1F) == SS_ICON; }

bool Inside(const sim::ControlView &inner, const sim::ControlView &group) {
    return &inner != &group && inner.x >= group.x && inner.y >= group.y &&
           inner.x + inner.cx <= group.x + group.cx && inner.y + inner.cy <= group.y + group.cy;
}

/* Arrange - the controls of a dialog as they are drawn and addressed. */
std::vector<Shown> Arrange(const sim::UiView &v, const sim::TerminalTextFn &fn) {
    const auto &cs = v.controls;
    std::vector<bool> bound(cs.size(), false);
    std::map<size_t, std::string> labels;
    std::map<size_t, char> labelLetters;
    for (size_t i = 0; i + 1 < cs.size(); i++) {
        if (!IsStatic(cs[i]) || IsIcon(cs[i])) continue;
        const auto &next = cs[i + 1];
        if (!IsEdit(next) && !IsList(next)) continue;
        char letter;
        labels[i + 1] = Trim(OneLine(StripAmpersand(cs[i].text, &letter), fn));
        labelLetters[i + 1] = letter;
        bound[i] = true;
    }
    /* The template's order, which is the tab order; a group box (which
     * a template often lists after its members) is drawn as the title of
     * the first control inside it, or where it stands when it holds none. */
    std::vector<size_t> order;
    std::vector<bool> placed(cs.size(), false);
    auto place = [&](size_t i) {
        if (!placed[i] && !bound[i] && cs[i].visible) order.push_back(i);
        placed[i] = true;
    };
    for (size_t i = 0; i < cs.size(); i++) {
        if (IsGroup(cs[i])) {
            bool holds = false;
            for (size_t k = 0; k < cs.size(); k++)
                if (!bound[k] && cs[k].visible && Inside(cs[k], cs[i])) holds = true;
            if (!holds) place(i);
            continue;
        }
        /* Its groups first, the outer one before the inner. */
        std::vector<size_t> groups;
        for (size_t g = 0; g < cs.size(); g++)
            if (IsGroup(cs[g]) && !placed[g] && Inside(cs[i], cs[g])) groups.push_back(g);
        std::sort(groups.begin(), groups.end(), [&](size_t a, size_t b) { return Inside(cs[b], cs[a]); });
        for (size_t g : groups) place(g);
        place(i);
    }
    std::vector<Shown> out;
    std::string used;
    for (size_t i : order) {
        Shown s{&cs[i], labels.count(i) ? labels[i] : "", 0, 0};
        if (labelLetters.count(i)) s.letter = labelLetters[i];
        else if (!IsStatic(cs[i]) && !IsGroup(cs[i])) StripAmpersand(cs[i].text, &s.letter);
        /* The first control with a letter keeps it, as the dialog manager
         * picks the first match. */
        if (s.letter && used.find(s.letter) != std::string::npos) s.letter = 0;
        if (s.letter) used += s.letter;
        for (size_t g = 0; g < cs.size(); g++)
            if (IsGroup(cs[g]) && Inside(cs[i], cs[g])) s.depth++;
        out.push_back(s);
    }
    return out;
}

/* Columns - how many columns the text takes on the terminal: one per
 * character, a UTF-8 character (as a program's text routine may give
 * them) counted once, not per byte. */
size_t Columns(const std::string &s) {
    size_t n = 0;
    for (unsigned char c : s)
        if (c < 0x80 || c >= 0xC0) n++;
    return n;
}

std::string Pad(std::string s, size_t width) {
    size_t columns = Columns(s);
    if (columns < width) s.append(width - columns, ' ');
    return s;
}

/* DefaultButtonId - the button that Enter presses: the first one with the
 * default push button style, as the dialog manager finds it (a dialog may
 * give the style to more than one). */
int DefaultButtonId(const sim::UiView &v) {
    for (const auto &c : v.controls)
        if (IsButton(c) && ButtonType(c) == BS_DEFPUSHBUTTON) return c.id;
    return 0;
}

std::string DrawControl(const Shown &s, const sim::UiView &v, const sim::TerminalTextFn &fn) {
    const sim::ControlView &c = *s.control;
    std::string indent(2 + 2 * (size_t)s.depth, ' ');
    std::string body;
    char ignored;
    if (IsGroup(c)) {
        body = "-- " + OneLine(StripAmpersand(c.text, &ignored), fn) + " --";
    } else if (IsIcon(c)) {
        body = "(icon)";
    } else if (IsStatic(c)) {
        body = OneLine(StripAmpersand(c.text, &ignored), fn);
    } else if (IsCheck(c)) {
        const char *mark = c.checked == BST_CHECKED ? "[x] " : c.checked == BST_INDETERMINATE ? "[-] " : "[ ] ";
        body = mark + OneLine(StripAmpersand(c.text, &ignored), fn);
    } else if (IsButton(c)) {
        body = "< " + OneLine(StripAmpersand(c.text, &ignored), fn) + " >";
        if (ButtonType(c) == BS_DEFPUSHBUTTON && c.id == DefaultButtonId(v)) body += " (default)";
    } else if (IsEdit(c)) {
        body = (s.label.empty() ? std::string() : s.label + " ") + "[" + Safe(c.text, fn) + "]";
        if (c.style & ES_NUMBER) body += " digits";
        body += " max " + std::to_string(c.limit);
    } else if (IsList(c)) {
        body = s.label.empty() ? "list" : s.label;
    } else {
        body = Safe(c.className, fn) + " \"" + OneLine(c.text, fn) + "\"";
    }
    if (!c.enabled) body += " (disabled)";
    std::string keys;
    if (s.letter) keys += std::string("key ") + s.letter + "  ";
    if (!IsStatic(c) && !IsGroup(c) && c.id != 0xFFFF && c.id != -1) keys += "#" + std::to_string(c.id);
    std::string line = Pad(indent + body, 58) + (keys.empty() ? "" : "  " + keys);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    line += "\n";
    if (IsList(c)) {
        std::string head = indent + "    ";
        for (size_t k = 0; k < c.columns.size(); k++)
            head += Pad(std::to_string(k + 1) + ":" + OneLine(c.columns[k], fn), 20);
        while (!head.empty() && head.back() == ' ') head.pop_back();
        line += head + "\n";
        if (c.rows.empty()) line += indent + "    (no rows)\n";
        for (size_t r = 0; r < c.rows.size(); r++) {
            std::string row = indent + (c.rows[r].selected ? " > " : "   ") + Pad(std::to_string(r + 1), 1) + " ";
            for (size_t k = 0; k < std::max(c.columns.size(), c.rows[r].cells.size()); k++)
                row += Pad(k < c.rows[r].cells.size() ? OneLine(c.rows[r].cells[k], fn) : "", 20);
            while (!row.empty() && row.back() == ' ') row.pop_back();
            line += row + "\n";
        }
    }
    (void)v;
    return line;
}

/* A UI as drawn: the line naming it, one block of lines per control
 * (keyed by its place in the template; a box's text and buttons are one
 * block), and the line of keys under it. */
struct Picture {
    std::string header;
    std::vector<std::pair<size_t, std::string>> blocks;
    std::string footer;

    std::string Whole() const {
        std::string out = header;
        for (const auto &b : blocks) out += b.second;
        return out + footer;
    }
};

Picture Draw(const sim::UiView &v, const sim::TerminalTextFn &fn) {
    Picture p;
    if (v.isMessageBox) {
        p.header = "+-- " + OneLine(v.caption, fn) + " -- message box\n";
        std::string body;
        const std::string &text = v.text;
        size_t start = 0;
        while (start <= text.size()) {
            size_t nl = text.find('\n', start);
            std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            if (!(nl == std::string::npos && line.empty())) body += "|  " + OneLine(line, fn) + "\n";
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        std::string buttons = "|  ";
        for (const auto &c : v.controls) {
            if (!IsButton(c)) continue;
            char letter;
            std::string t = OneLine(StripAmpersand(c.text, &letter), fn);
            buttons += "< " + t + " >" + (ButtonType(c) == BS_DEFPUSHBUTTON ? "* " : " ");
        }
        p.blocks.push_back({0, body + buttons + "\n"});
        p.footer = "+-- answer with a button's first letter or text; an empty line: the button marked *\n";
        return p;
    }
    p.header = "+-- " + OneLine(v.caption, fn) + " -- dialog";
    if (v.resourceId) p.header += " " + std::to_string(v.resourceId);
    if (!v.enabled) p.header += " (waiting for the box in front)";
    p.header += "\n";
    for (const Shown &s : Arrange(v, fn))
        p.blocks.push_back({(size_t)(s.control - v.controls.data()), DrawControl(s, v, fn)});
    p.footer = "+-- keys: LETTER or #ID acts, LETTER=text types, empty line: default button, esc, close, "
               "row/open/sort N, show, ?\n";
    return p;
}

/* Changes - what differs in now from before: the blocks of the controls
 * whose lines changed (or that are new), in now's order, under a line
 * naming the UI; "" when nothing changed. */
std::string Changes(const Picture &before, const Picture &now) {
    std::string out;
    for (const auto &b : now.blocks) {
        bool same = false;
        for (const auto &old : before.blocks)
            if (old.first == b.first) same = old.second == b.second;
        if (!same) out += b.second;
    }
    bool gone = false;
    for (const auto &old : before.blocks) {
        bool kept = false;
        for (const auto &b : now.blocks) kept = kept || b.first == old.first;
        gone = gone || !kept;
    }
    if (out.empty() && !gone && before.header == now.header) return "";
    std::string head = now.header;
    head.pop_back();
    return head + (gone ? " -- changed (some controls are hidden now; show draws it whole):\n"
                        : " -- changed:\n") + out;
}

const char *KeysHelp =
    "  LETTER, ID or a button's text   press a button, toggle a check box, or\n"
    "                                  (an edit box) be asked for its new text\n"
    "  LETTER=text, ID=text            type text into an edit box (LETTER= empties it)\n"
    "  (an empty line)                 Enter: the default button\n"
    "  esc / close                     Escape (Cancel) / the caption's close box\n"
    "  row N, open N, sort N           select, double-click row N, click column N's title\n"
    "  show / ?                        draw the UI again, whole / these keys\n";

class TerminalDriver : public sim::UiDriver {
public:
    TerminalDriver(int inFd, int outFd, sim::TerminalTextFn text)
        : in_(inFd), out_(outFd), text_(std::move(text)) {}

    void Opened(HWND ui) override {
        std::lock_guard<std::mutex> g(lock_);
        if (eof_) return;
        Render(ui);
    }

    void Closed(HWND ui, INT_PTR result) override {
        std::lock_guard<std::mutex> g(lock_);
        if (pendingEdit_.first == ui) pendingEdit_ = {nullptr, 0};
        Write("(closed with " + std::to_string((long long)result) + ")\n");
        drawn_.erase(ui);
        /* The UI below (if any) is drawn again, whole, at its next turn. */
        lastUi_ = nullptr;
    }

    bool Act(HWND ui, DWORD waitMs) override {
        std::unique_lock<std::mutex> g(lock_);
        if (eof_) return false;
        if (ui != lastUi_) {
            Render(ui);
        } else if (acted_ || (Revision(ui) != drawn_[ui].revision && sim::ClockMs() - lastDraw_ > 500)) {
            acted_ = false;
            RenderChanges(ui);
        }
        std::string line;
        if (!NextLine(waitMs, &line)) return !eof_;
        /* A change that waited for its time is shown before the person's
         * line is acted on. */
        if (ui == lastUi_ && Revision(ui) != drawn_[ui].revision) RenderChanges(ui);
        Perform(ui, line);
        return true;
    }

private:
    int in_, out_;
    sim::TerminalTextFn text_;     /* the program's safe text, or none */
    std::mutex lock_;              /* one person: one UI acts at a time */
    std::string buffer_;           /* input read but not yet taken */
    bool eof_ = false;
    HWND lastUi_ = nullptr;        /* the UI drawn last */
    struct Drawn {
        unsigned revision = 0;     /* the window's revision when drawn */
        Picture picture;           /* what the terminal shows of it */
    };
    std::map<HWND, Drawn> drawn_;
    bool acted_ = false;           /* the person acted since the last drawing */
    uint64_t lastDraw_ = 0;        /* the machine's clock at the last drawing */
    std::pair<HWND, int> pendingEdit_{nullptr, 0};  /* asked for a box's text */

    void Write(const std::string &s) {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t n = ::write(out_, s.data() + done, s.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += (size_t)n;
        }
    }

    static unsigned Revision(HWND ui) {
        std::lock_guard<std::mutex> g(UserLock);
        Window *w = FindWindowLocked(ui);
        return w ? w->revision : 0;
    }

    /* Render - the UI drawn whole. */
    void Render(HWND ui) {
        unsigned revision = Revision(ui);
        sim::UiView v = sim::ViewOf(ui);
        if (!v.window) return;
        Picture p = Draw(v, text_);
        Write("\n" + p.Whole());
        if (pendingEdit_.first == ui) Write(PromptFor(v, pendingEdit_.second));
        Remember(ui, revision, std::move(p));
    }

    /* RenderChanges - only the controls whose lines differ from what was
     * drawn last; nothing when none does. */
    void RenderChanges(HWND ui) {
        unsigned revision = Revision(ui);
        sim::UiView v = sim::ViewOf(ui);
        if (!v.window) return;
        Picture p = Draw(v, text_);
        std::string changes = Changes(drawn_[ui].picture, p);
        if (!changes.empty()) {
            Write("\n" + changes);
            if (pendingEdit_.first == ui) Write(PromptFor(v, pendingEdit_.second));
        }
        Remember(ui, revision, std::move(p));
    }

    void Remember(HWND ui, unsigned revision, Picture p) {
        lastUi_ = ui;
        drawn_[ui] = Drawn{revision, std::move(p)};
        lastDraw_ = sim::ClockMs();
    }

    /* NextLine - one line of input, waiting at most ms; false when none
     * came (eof_ tells whether the input has ended). */
    bool NextLine(DWORD ms, std::string *line) {
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                *line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (!line->empty() && line->back() == '\r') line->pop_back();
                return true;
            }
            /* The wait ends as soon as something waits for the UI's
             * thread too (a message another thread sends, a timer), so
             * that the modal loop serves it at once. */
            if (!WaitForWorkOrInput(in_, ms)) return false;
            char chunk[512];
            ssize_t n = ::read(in_, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                eof_ = true;
                Write("(end of input: closing with Cancel)\n");
                if (buffer_.empty()) return false;
                *line = buffer_;
                buffer_.clear();
                return true;
            }
            buffer_.append(chunk, (size_t)n);
            ms = 0;
        }
    }

    std::string PromptFor(const sim::UiView &v, int id) const {
        for (const Shown &s : Arrange(v, text_))
            if (s.control->id == id)
                return "new text for " + (s.label.empty() ? "#" + std::to_string(id) : s.label) +
                       " (now \"" + Safe(s.control->text, text_) + "\"): ";
        return "new text: ";
    }

    /* Find - the control a person names by letter, id or button text. */
    static const Shown *Find(const std::vector<Shown> &shown, const std::string &name) {
        std::string n = Lower(Trim(name));
        if (n.empty()) return nullptr;
        if (n[0] == '#') n.erase(0, 1);
        if (!n.empty() && std::all_of(n.begin(), n.end(), [](char c) { return isdigit((unsigned char)c); })) {
            int id = std::atoi(n.c_str());
            for (const Shown &s : shown)
                if (s.control->id == id && !IsStatic(*s.control) && !IsGroup(*s.control)) return &s;
            return nullptr;
        }
        if (n.size() == 1)
            for (const Shown &s : shown)
                if (s.letter && tolower((unsigned char)s.letter) == n[0]) return &s;
        for (const Shown &s : shown) {
            char ignored;
            if (IsButton(*s.control) && !IsGroup(*s.control) &&
                Lower(Trim(StripAmpersand(s.control->text, &ignored))) == n)
                return &s;
        }
        return nullptr;
    }

    void Say(const std::string &s) { Write("  " + s + "\n"); }

    static int Number(const std::string &arg) {
        std::string a = Trim(arg);
        if (a.empty() || !std::all_of(a.begin(), a.end(), [](char c) { return isdigit((unsigned char)c); }))
            return 0;
        return std::atoi(a.c_str());
    }

    /* Perform - one line of the person's, on the UI's thread.  The lock is
     * left while the system's procedures run (they may open another UI). */
    void Perform(HWND ui, const std::string &raw) {
        sim::UiView v = sim::ViewOf(ui);
        if (!v.window) return;
        std::string line = Trim(raw);
        if (pendingEdit_.first == ui) {
            int id = pendingEdit_.second;
            pendingEdit_ = {nullptr, 0};
            Unlocked([&] { return sim::UserType(ui, id, raw); }, "the box takes no text now");
            return;
        }
        std::string low = Lower(line);
        if (line.empty()) {
            Unlocked([&] { return sim::UserEnter(ui); }, "there is no default button to press");
            return;
        }
        if (low == "?") {
            Write(KeysHelp);
            return;
        }
        if (low == "show") {
            Render(ui);
            return;
        }
        if (low == "esc" || low == "escape") {
            Unlocked([&] { return sim::UserEscape(ui); }, "Escape does nothing here");
            return;
        }
        if (low == "close") {
            Unlocked([&] { return sim::UserCloseBox(ui); }, "there is no close box");
            return;
        }
        if (v.isMessageBox) {
            for (int a : v.answers) {
                std::string t;
                for (const auto &c : v.controls)
                    if (c.id == a && IsButton(c)) {
                        char ignored;
                        t = Lower(StripAmpersand(c.text, &ignored));
                    }
                if (!t.empty() && (low == t || (low.size() == 1 && low[0] == t[0]))) {
                    Unlocked([&] { return sim::UserAnswer(ui, a); }, "the box does not take it");
                    return;
                }
            }
            Say("the box offers no \"" + Safe(line, text_) + "\"; ? lists the keys");
            return;
        }
        for (const char *verb : {"row ", "open ", "sort "}) {
            if (low.rfind(verb, 0) != 0) continue;
            int n = Number(line.substr(strlen(verb)));
            if (n <= 0) {
                Say("give a number from 1");
                return;
            }
            Unlocked(
                [&] {
                    return verb[0] == 'r'   ? user32::UserSelectRow(ui, n - 1)
                           : verb[0] == 'o' ? user32::UserDoubleClickRow(ui, n - 1)
                                            : user32::UserClickColumn(ui, n - 1);
                },
                "the list has no such row or column");
            return;
        }
        std::vector<Shown> shown = Arrange(v, text_);
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            const Shown *s = Find(shown, line.substr(0, eq));
            if (!s || !IsEdit(*s->control)) {
                Say("no edit box \"" + Safe(Trim(line.substr(0, eq)), text_) + "\"; ? lists the keys");
                return;
            }
            int id = s->control->id;
            std::string text = raw.substr(raw.find('=') + 1);
            Unlocked([&] { return sim::UserType(ui, id, text); }, "the box is disabled");
            return;
        }
        const Shown *s = Find(shown, line);
        if (!s) {
            Say("no control \"" + Safe(line, text_) + "\"; ? lists the keys");
            return;
        }
        int id = s->control->id;
        if (IsEdit(*s->control)) {
            if (!s->control->enabled) {
                Say("the box is disabled");
                return;
            }
            pendingEdit_ = {ui, id};
            Write(PromptFor(v, id));
            return;
        }
        if (IsList(*s->control)) {
            Say("use row N, open N or sort N for the list");
            return;
        }
        Unlocked([&] { return sim::UserClick(ui, id); }, "it is disabled");
    }

    /* Unlocked - runs one User* action without the driver's lock (the
     * system's procedures run inside it and may open another UI), then
     * says why when it was not possible.  The caller holds lock_. */
    template <class F> void Unlocked(F action, const char *why) {
        lock_.unlock();
        bool ok = action();
        lock_.lock();
        if (!ok) Write(std::string("  not possible: ") + why + "\n");
        /* Draw what it changed at the next turn. */
        acted_ = true;
    }
};

} // namespace

} // namespace user32

namespace sim {

std::shared_ptr<UiDriver> MakeTerminalDriver(int inFd, int outFd, TerminalTextFn text) {
    return std::make_shared<user32::TerminalDriver>(inFd, outFd, std::move(text));
}

} // namespace sim
