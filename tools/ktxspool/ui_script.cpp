/*
 * ui_script.cpp - the script driver of ui_script.h.
 */
#include "ui_script.h"
#include "safe_text.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace ktxspool {

namespace {

// One parsed script line; its numbers stay text here and are converted only when the step runs.
struct Step {
    std::string verb;
    std::string arg;   /* first word, or the rest of the line */
    std::string rest;  /* after the first word (type ID TEXT) */
    // Counted from 1 with blank and # lines included, so a complaint points at the line an editor
    // shows.
    int line;
};

std::mutex ComplaintLock; /* guards Complaints */
// Shared by every driver in the process and never cleared here, so complaints add up in the order
// they were made.
std::vector<std::string> Complaints;

// Act may call this while it holds mu_; nothing takes mu_ while holding ComplaintLock, so the two
// locks cannot deadlock.
void Complain(const std::string &what) {
    std::lock_guard<std::mutex> g(ComplaintLock);
    Complaints.push_back(what);
}

/* AnswerOf - the button a word names, among those the box offers; 0 if
 * it offers none that fits. */
int AnswerOf(const std::string &word, const std::vector<int> &offered) {
    auto has = [&](int a) { return std::find(offered.begin(), offered.end(), a) != offered.end(); };
    std::string w = word;
    std::transform(w.begin(), w.end(), w.begin(), ::tolower);
    int want = 0;
    if (w == "ok") want = IDOK;
    else if (w == "cancel") want = IDCANCEL;
    else if (w == "retry") want = IDRETRY;
    else if (w == "yes") want = IDYES;
    else if (w == "no") want = IDNO;
    else if (w == "abort") want = IDABORT;
    else if (w == "ignore") want = IDIGNORE;
    else want = std::atoi(w.c_str());
    // A word that is neither a name nor a number leaves want at 0, which falls through to "none
    // fits" unless the box offers 0.
    if (has(want)) return want;
    /* "cancel" on a box without Cancel: its nearest answer. */
    if (want == IDCANCEL) {
        // The order matters: a Yes/No box gives No, Abort/Retry/Ignore gives Abort, and a box with
        // only OK gives OK.
        for (int a : {IDNO, IDABORT, IDOK})
            if (has(a)) return a;
    }
    return 0;
}

// Plays the queue against whatever UI is open. One Act call handles at most one step, and state
// that must outlive a call, such as a running wait, is kept in the members.
class ScriptDriver : public sim::UiDriver {
public:
    explicit ScriptDriver(std::deque<Step> steps) : steps_(std::move(steps)) {}

    // True means the step went through or is still waiting; false means it did not fit this UI,
    // and a complaint has been recorded. The lock is dropped before any sim call that operates the
    // UI, so such a call could come back into Act without blocking on mu_.
    bool Act(HWND ui, DWORD waitMs) override {
        sim::UiView view = sim::ViewOf(ui);
        std::unique_lock<std::mutex> g(mu_);
        if (steps_.empty()) {
            if (view.isMessageBox) {
                int a = AnswerOf(default_, view.answers);
                // The default may name a button this box lacks: "retry" on OK/Cancel gives 0, so
                // the last button offered is taken. With no buttons at all, a stays 0.
                if (!a && !view.answers.empty()) a = view.answers.back();
                Complain("no script step for the box \"" + view.text + "\": answered " +
                         AnswerName(a));
                g.unlock();
                return sim::UserAnswer(ui, a);
            }
            Complain("no script step for the dialog \"" + view.caption + "\": cancelled");
            return false;
        }
        // A copy, because the queue entry is popped below while s is still in use.
        Step s = steps_.front();
        if (s.verb == "rows" || s.verb == "wait") {
            /* Waits with the UI's loop running: until the list holds the
             * rows (a discovery fills it from its own thread), or for the
             * milliseconds given. */
            int n = std::atoi(s.arg.c_str());
            auto now = std::chrono::steady_clock::now();
            // The clock starts at the first call that sees this step; later calls keep that start,
            // so the wait is measured across calls.
            if (!waiting_) {
                waiting_ = true;
                waitStart_ = now;
            }
            auto waited = now - waitStart_;
            bool timedOut = s.verb == "rows" && waited > std::chrono::seconds(kRowsWaitSeconds);
            bool done = s.verb == "rows" ? sim::ListRows(ui).size() >= (size_t)n
                                         : waited >= std::chrono::milliseconds(n);
            if (!done && !timedOut) {
                g.unlock();
                // The step stays at the front and the next call checks it again. The nap is at
                // most 10 ms: a waitMs of 50 sleeps 10, a waitMs of 3 sleeps 3.
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min<DWORD>(waitMs, 10)));
                return true;
            }
            // Cleared so that the next rows or wait step starts its own clock.
            waiting_ = false;
            steps_.pop_front();
            g.unlock();
            if (timedOut)
                Complain("ui script line " + std::to_string(s.line) + ": the list did not reach " + s.arg +
                         " rows in " + std::to_string(kRowsWaitSeconds) + " s");
            return true;
        }
        // Removed before it is tried, so a step that fails is not repeated on the next UI.
        steps_.pop_front();
        g.unlock();
        const std::string where = "ui script line " + std::to_string(s.line) + ": ";
        if (s.verb == "expect") {
            // The match is a case-sensitive substring, and an ordinary dialog fails even if its
            // caption holds the text. A match leaves the box open for the step after it.
            if (!view.isMessageBox || view.text.find(s.arg) == std::string::npos) {
                Complain(where + "expected a box with \"" + s.arg + "\", got \"" +
                         (view.isMessageBox ? view.text : view.caption) + "\"");
                return false;
            }
            return true;
        }
        if (s.verb == "dialog") {
            if (view.isMessageBox || view.resourceId != std::atoi(s.arg.c_str())) {
                Complain(where + "expected dialog " + s.arg + ", got \"" + view.caption + "\"");
                return false;
            }
            return true;
        }
        if (s.verb == "default") {
            // Taken anew, since g was released above.
            std::lock_guard<std::mutex> g2(mu_);
            default_ = s.arg;
            return true;
        }
        bool ok = true;
        int id = std::atoi(s.arg.c_str());
        if (s.verb == "answer") {
            int a = view.isMessageBox ? AnswerOf(s.arg, view.answers) : 0;
            // An answer of 0 (not a message box, or no fitting button) fails here without reaching
            // UserAnswer.
            ok = a && sim::UserAnswer(ui, a);
        } else if (s.verb == "type") {
            ok = sim::UserType(ui, id, s.rest);
        } else if (s.verb == "click") {
            ok = sim::UserClick(ui, id);
        } else if (s.verb == "check" || s.verb == "uncheck") {
            ok = sim::UserSetCheck(ui, id, s.verb == "check");
        } else if (s.verb == "enter") {
            ok = sim::UserEnter(ui);
        } else if (s.verb == "escape") {
            ok = sim::UserEscape(ui);
        } else if (s.verb == "row") {
            // Script rows count from 1 and the sim's from 0: "row 1" selects index 0. A word that
            // is not a number becomes 0 and is refused, as in open and sort.
            ok = id > 0 && sim::UserSelectRow(ui, id - 1);
        } else if (s.verb == "open") {
            ok = id > 0 && sim::UserDoubleClickRow(ui, id - 1);
        } else if (s.verb == "sort") {
            ok = id > 0 && sim::UserClickColumn(ui, id - 1);
        }
        if (!ok) Complain(where + s.verb + " " + s.arg + " was not possible here");
        return ok;
    }

private:
    static constexpr int kRowsWaitSeconds = 10; /* longest wait of a rows step */
    std::mutex mu_; /* guards steps_, default_ and the wait */
    std::deque<Step> steps_;
    // With no steps at all, this value is what cancels message boxes.
    std::string default_ = "cancel";
    bool waiting_ = false;                          /* a rows or wait step is waiting */
    // Meaningful only while waiting_ is true.
    std::chrono::steady_clock::time_point waitStart_;
};

} // namespace

std::string AnswerName(int answer) {
    switch (answer) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    // Custom button numbers, and the 0 of a box without buttons, appear as digits.
    default: return std::to_string(answer);
    }
}

// Only the verb is checked here; a bad argument shows up when its step runs. On failure *driver is
// left as it was.
bool MakeScriptDriver(const std::string &text, std::shared_ptr<sim::UiDriver> *driver,
                      std::string *error) {
    static const char *verbs[] = {"expect", "answer", "default", "dialog", "type", "click",
                                  "check",  "uncheck", "enter", "escape", "rows", "wait", "row", "open", "sort"};
    std::deque<Step> steps;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        n++;
        // Files with CRLF line ends would otherwise carry the \r into the last argument.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == '#') continue;
        line = line.substr(b);
        Step s;
        s.line = n;
        size_t sp = line.find(' ');
        s.verb = line.substr(0, sp);
        std::string tail = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (std::find(std::begin(verbs), std::end(verbs), s.verb) == std::end(verbs)) {
            *error = "line " + std::to_string(n) + ": unknown step \"" + s.verb + "\"";
            return false;
        }
        if (s.verb == "expect") {
            // The whole tail is kept, inner spaces included, since the text to look for may be
            // several words.
            s.arg = tail;
        } else {
            // "type 101 two words" gives verb type, arg 101 and rest "two words"; without a second
            // space, arg takes the whole tail.
            size_t sp2 = tail.find(' ');
            s.arg = tail.substr(0, sp2);
            s.rest = sp2 == std::string::npos ? "" : tail.substr(sp2 + 1);
        }
        if (s.verb == "default") {
            /* A default applies from the start, wherever it stands. */
            steps.push_front(s);
            continue;
        }
        steps.push_back(s);
    }
    *driver = std::make_shared<ScriptDriver>(std::move(steps));
    return true;
}

std::shared_ptr<sim::UiDriver> TerminalDriver() {
    return sim::MakeTerminalDriver(0, 1, [](const std::string &text) { return TerminalText(text); });
}

bool PickUiDriver(const std::string &scriptPath, std::shared_ptr<sim::UiDriver> *driver,
                  bool *nobody, std::string *error) {
    *nobody = false;
    if (!scriptPath.empty()) {
        std::ifstream in(scriptPath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return MakeScriptDriver(text.str(), driver, error);
    }
    if (isatty(0) && isatty(1)) {
        *driver = TerminalDriver();
        return true;
    }
    *nobody = true;
    return MakeScriptDriver("", driver, error);
}

std::vector<std::string> ScriptComplaints() {
    // The copy is made under the lock, so the caller can read it while drivers go on adding.
    std::lock_guard<std::mutex> g(ComplaintLock);
    return Complaints;
}

} // namespace ktxspool
