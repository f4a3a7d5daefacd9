/*
 * ui_script.cpp - the scripted UI driver (the default) and the choice of
 * driver.
 *
 * The script is one queue of steps shared by every thread: Expect steps
 * name the next UI to open; the other steps act on the UI whose modal loop
 * asks (the innermost open one of its thread).  Message boxes first take
 * the answers of AnswerMessageBoxes, then the script, then the default
 * answer.  Whatever the script cannot serve (a UI it does not expect, a UI
 * still open when the script expects another or has run out, an action
 * that is not possible) is written to UnexpectedUi, and the UI is closed
 * with Cancel so that the program's code path ends.
 */
#include "user_internal.h"

#include <chrono>
#include <deque>
#include <set>
#include <thread>

namespace user32 {

namespace {

// Turns queued steps into simulated user input on the dialog or message box that is open. The
// functions in sim::ui append steps through Push, and a call of ScriptDriver::Act serves at most
// one: it either consumes an Expect step, recording the window in Matched, or pops an action and
// hands it to Perform. A window has to be matched before it can take an action step, and Closed
// ends the match. Threads share this state under ScriptLock, which Act releases before it answers,
// pumps or performs, because those can open another UI that enters Act again.
enum class Op {
    ExpectDialogId, ExpectDialogCaption, ExpectBox, Answer, Type, Click, Check, Uncheck,
    SelectRow, DoubleClickRow, ClickColumn, Enter, Escape, Close, Wait, PassTime, WaitFor,
    Inspect
};

// The op decides what number means: a control or resource id, an answer, a row or column, or
// milliseconds. cond is set for WaitFor alone and fn for Inspect alone; calling either for another
// op would call an empty std::function, which throws.
struct Step {
    Op op;
    int number = 0;
    std::string text;
    std::string caption;
    std::function<bool(HWND)> cond;
    std::function<void(HWND)> fn;
};

std::mutex ScriptLock;                  /* guards everything below */
std::deque<Step> Script;
// Taken from the front, one per message box, and only by a box that no Expect step has matched.
std::deque<int> BoxAnswers;
// 0 means that there is no default answer.
int DefaultAnswer = 0;
DWORD PatienceMs = 0;
std::set<HWND> Matched;                 /* open UIs that an Expect step named */
std::shared_ptr<sim::UiDriver> Driver;  /* NULL: the scripted one */

bool IsExpect(const Step &s) {
    return s.op == Op::ExpectDialogId || s.op == Op::ExpectDialogCaption || s.op == Op::ExpectBox;
}

std::string StepText(const Step &s) {
    switch (s.op) {
    case Op::ExpectDialogId: return "ExpectDialog(" + std::to_string(s.number) + ")";
    case Op::ExpectDialogCaption: return "ExpectDialog(\"" + s.text + "\")";
    case Op::ExpectBox: return "ExpectMessageBox(\"" + s.text + "\", \"" + s.caption + "\")";
    case Op::Answer: return "Answer(" + std::to_string(s.number) + ")";
    case Op::Type: return "Type(" + std::to_string(s.number) + ", \"" + s.text + "\")";
    case Op::Click: return "Click(" + std::to_string(s.number) + ")";
    case Op::Check: return "Check(" + std::to_string(s.number) + ")";
    case Op::Uncheck: return "Uncheck(" + std::to_string(s.number) + ")";
    case Op::SelectRow: return "SelectRow(" + std::to_string(s.number) + ")";
    case Op::DoubleClickRow: return "DoubleClickRow(" + std::to_string(s.number) + ")";
    case Op::ClickColumn: return "ClickColumn(" + std::to_string(s.number) + ")";
    case Op::Enter: return "Enter()";
    case Op::Escape: return "Escape()";
    case Op::Close: return "Close()";
    case Op::Wait: return "Wait(" + std::to_string(s.number) + ")";
    case Op::PassTime: return "PassTime(" + std::to_string(s.number) + ")";
    case Op::WaitFor: return "WaitFor(...)";
    case Op::Inspect: return "Inspect(...)";
    }
    return "?";
}

bool ExpectMatches(const Step &s, const sim::UiView &v) {
    switch (s.op) {
    case Op::ExpectDialogId: return !v.isMessageBox && v.resourceId == s.number;
    case Op::ExpectDialogCaption: return !v.isMessageBox && v.caption == s.text;
    case Op::ExpectBox:
        // The text matches as a substring and the caption exactly, an empty caption standing for
        // any. "disk" with "" thus matches a box saying "The disk is full" under any title.
        return v.isMessageBox && v.text.find(s.text) != std::string::npos &&
               (s.caption.empty() || v.caption == s.caption);
    default: return false;
    }
}

void Push(Step s) {
    std::lock_guard<std::mutex> g(ScriptLock);
    Script.push_back(std::move(s));
}

/* Performs one action step on the UI; false when it was not possible. */
bool Perform(const Step &s, HWND ui) {
    switch (s.op) {
    case Op::Answer: return sim::UserAnswer(ui, s.number);
    case Op::Type: return sim::UserType(ui, s.number, s.text);
    case Op::Click:
        // A message box is answered rather than clicked, so one Click step works on both kinds of
        // UI.
        return sim::ViewOf(ui).isMessageBox ? sim::UserAnswer(ui, s.number) : sim::UserClick(ui, s.number);
    case Op::Check: return sim::UserSetCheck(ui, s.number, true);
    case Op::Uncheck: return sim::UserSetCheck(ui, s.number, false);
    case Op::SelectRow: return user32::UserSelectRow(ui, s.number);
    case Op::DoubleClickRow: return user32::UserDoubleClickRow(ui, s.number);
    case Op::ClickColumn: return user32::UserClickColumn(ui, s.number);
    case Op::Enter: return sim::UserEnter(ui);
    case Op::Escape: return sim::UserEscape(ui);
    case Op::Close: return sim::UserCloseBox(ui);
    case Op::Wait: sim::PumpFor((DWORD)s.number); return true;
    case Op::PassTime: sim::PassTime((DWORD)s.number); return true;
    case Op::WaitFor: {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.number);
        for (;;) {
            PumpPending();
            // A window that has gone counts as success, and is tested first so that cond is not
            // called with a dead handle. The deadline comes after cond, so even a wait of 0 ms
            // evaluates it once.
            if (!IsWindow(ui) || s.cond(ui)) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            WaitForWork(5);
        }
    }
    case Op::Inspect: s.fn(ui); return true;
    default: return false;
    }
}

class ScriptDriver : public sim::UiDriver {
public:
    void Closed(HWND ui, INT_PTR) override {
        std::lock_guard<std::mutex> g(ScriptLock);
        // Without this, a later UI given the same handle value would count as already expected.
        Matched.erase(ui);
    }

    bool Act(HWND ui, DWORD) override {
        sim::UiView v = sim::ViewOf(ui);
        if (!v.window) return false;
        Step step;
        bool matched;
        {
            std::unique_lock<std::mutex> g(ScriptLock);
            matched = Matched.count(ui) != 0;
            if (!matched && v.isMessageBox && !BoxAnswers.empty()) {
                int a = BoxAnswers.front();
                // The answer is used up even when the box does not offer it, so the next box gets
                // the next answer.
                BoxAnswers.pop_front();
                g.unlock();
                if (!sim::UserAnswer(ui, a)) {
                    NoteUnexpected(Describe(ui) + ": it offers no answer " + std::to_string(a));
                    return false;
                }
                return true;
            }
            /* An empty script may be filled by another thread for a while. */
            auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(PatienceMs);
            while (Script.empty() && std::chrono::steady_clock::now() < end) {
                // Pumping may close this UI or open another, and Closed and Act both take
                // ScriptLock, which is not recursive.
                g.unlock();
                sim::PumpFor(5);
                g.lock();
                if (!IsWindow(ui)) return true;
            }
            // An unmatched UI may not take an action step. If Click(1) is next, meant for the
            // dialog underneath, and a box pops up, the box gets DefaultAnswer and Click(1) stays
            // queued. If an Expect step is next, the default is not used and the box has to match
            // it.
            if (Script.empty() || (!matched && !IsExpect(Script.front()))) {
                if (!matched && v.isMessageBox && DefaultAnswer) {
                    int a = DefaultAnswer;
                    g.unlock();
                    if (!sim::UserAnswer(ui, a)) {
                        NoteUnexpected(Describe(ui) + ": it offers no answer " + std::to_string(a));
                        return false;
                    }
                    return true;
                }
                // Built while the lock is held, since another thread may change the queue once it
                // is released.
                std::string why = Script.empty() ? "the script has no step for it"
                                                 : "the script's next step is " + StepText(Script.front());
                g.unlock();
                NoteUnexpected((matched ? "still open: " : "unexpected: ") + Describe(ui) + " (" + why + ")");
                return false;
            }
            if (!matched) {
                // On a mismatch the Expect step stays at the front, still waiting for the UI it
                // names.
                if (!ExpectMatches(Script.front(), v)) {
                    std::string want = StepText(Script.front());
                    g.unlock();
                    NoteUnexpected("unexpected: " + Describe(ui) + " (the script expects " + want + ")");
                    return false;
                }
                // Matching uses up this turn; the first action runs at the next call of Act.
                Script.pop_front();
                Matched.insert(ui);
                return true;
            }
            // After Click(5) and ExpectMessageBox, a box opened inside the click takes the Expect
            // step in its own Act. If the click opens nothing, this dialog's next turn finds that
            // step here and is reported.
            if (IsExpect(Script.front())) {
                std::string want = StepText(Script.front());
                g.unlock();
                NoteUnexpected("still open: " + Describe(ui) + " (the script expects " + want + ")");
                return false;
            }
            // Copied and popped before it runs, so that a UI opened by the step sees the one after
            // it.
            step = Script.front();
            Script.pop_front();
        }
        // A failed action is noted but not retried, and returning true leaves the UI to the next
        // step.
        if (!Perform(step, ui))
            NoteUnexpected(StepText(step) + " was not possible on " + Describe(ui));
        return true;
    }
};

} // namespace

std::shared_ptr<sim::UiDriver> ScriptedDriver() {
    // One instance is enough, as the driver keeps its state in the variables above.
    static std::shared_ptr<sim::UiDriver> d = std::make_shared<ScriptDriver>();
    return d;
}

std::shared_ptr<sim::UiDriver> CurrentDriver() {
    std::lock_guard<std::mutex> g(ScriptLock);
    // Returns a shared pointer, so a driver in use outlives a SetUiDriver that replaces it.
    // ScriptedDriver takes no lock, so calling it here cannot deadlock.
    return Driver ? Driver : ScriptedDriver();
}

void ResetScript() {
    std::lock_guard<std::mutex> g(ScriptLock);
    Script.clear();
    BoxAnswers.clear();
    DefaultAnswer = 0;
    PatienceMs = 0;
    // A UI still open loses its match and needs a new Expect step.
    Matched.clear();
    Driver.reset();
}

} // namespace user32

using namespace user32;

namespace sim {

void SetUiDriver(std::shared_ptr<UiDriver> driver) {
    std::lock_guard<std::mutex> g(ScriptLock);
    // A null driver selects the scripted one again.
    Driver = std::move(driver);
}

void AnswerMessageBoxes(std::vector<int> answers) {
    std::lock_guard<std::mutex> g(ScriptLock);
    // Appends, so answers from earlier calls are used first.
    for (int a : answers) BoxAnswers.push_back(a);
}

void DefaultMessageBoxAnswer(int answer) {
    std::lock_guard<std::mutex> g(ScriptLock);
    DefaultAnswer = answer;
}

namespace ui {

// The braces fill Step in the order of its fields, so reordering the fields means changing each of
// these calls.
void ExpectDialog(int resourceId) { Push({Op::ExpectDialogId, resourceId, "", "", {}, {}}); }
void ExpectDialog(const std::string &caption) { Push({Op::ExpectDialogCaption, 0, caption, "", {}, {}}); }
void ExpectMessageBox(const std::string &text, const std::string &caption) {
    Push({Op::ExpectBox, 0, text, caption, {}, {}});
}
void Answer(int answer) { Push({Op::Answer, answer, "", "", {}, {}}); }
void Type(int id, const std::string &text) { Push({Op::Type, id, text, "", {}, {}}); }
void Click(int id) { Push({Op::Click, id, "", "", {}, {}}); }
void Check(int id) { Push({Op::Check, id, "", "", {}, {}}); }
void Uncheck(int id) { Push({Op::Uncheck, id, "", "", {}, {}}); }
// The row is passed on unchanged and counts from 0; the terminal driver subtracts 1 from what is
// typed to reach the same numbering.
void SelectRow(int row) { Push({Op::SelectRow, row, "", "", {}, {}}); }
void DoubleClickRow(int row) { Push({Op::DoubleClickRow, row, "", "", {}, {}}); }
void ClickColumn(int column) { Push({Op::ClickColumn, column, "", "", {}, {}}); }
void Enter() { Push({Op::Enter, 0, "", "", {}, {}}); }
void Escape() { Push({Op::Escape, 0, "", "", {}, {}}); }
void Close() { Push({Op::Close, 0, "", "", {}, {}}); }
// The value survives the int: 3000000000 is stored as -1294967296, and Perform casts it back to
// DWORD.
void Wait(DWORD realMs) { Push({Op::Wait, (int)realMs, "", "", {}, {}}); }
void PassTime(DWORD virtualMs) { Push({Op::PassTime, (int)virtualMs, "", "", {}, {}}); }
// cond runs later, on the thread whose UI takes the step and without ScriptLock, so whatever it
// captures must live until then.
void WaitFor(std::function<bool(HWND)> cond, DWORD realMs) {
    Push({Op::WaitFor, (int)realMs, "", "", std::move(cond), {}});
}
void Inspect(std::function<void(HWND)> fn) { Push({Op::Inspect, 0, "", "", {}, std::move(fn)}); }
void Patience(DWORD realMs) {
    std::lock_guard<std::mutex> g(ScriptLock);
    PatienceMs = realMs;
}
size_t Pending() {
    std::lock_guard<std::mutex> g(ScriptLock);
    // Counts neither queued box answers nor a step being performed, so 0 can mean that the last
    // step is still running.
    return Script.size();
}

} // namespace ui
} // namespace sim
