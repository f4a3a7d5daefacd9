/*
 * ui_script.h - answering the system's dialogs and message boxes from a
 * file, for automation (`ktxspool --ui-script FILE ...`).
 *
 * One step a line; blank lines and lines starting with # are skipped.
 *   expect TEXT      the next box's text must contain TEXT (else the box
 *                    is cancelled and the mismatch reported)
 *   answer WORD      answer the open box: ok, cancel, retry, yes, no,
 *                    abort, ignore, or a number.  "cancel" on a box with
 *                    only OK answers OK (the nearest answer).
 *   default WORD     the answer of every box the script has no step for
 *   dialog ID        the next UI must be dialog template ID
 *   type ID TEXT     type TEXT into control ID of the open dialog
 *   click ID         click button ID
 *   check ID / uncheck ID
 *   enter / escape   the default button / Cancel
 *   rows N           wait (at most 10 s) until the dialog's list holds N
 *                    rows, as the browse dialog's discovery fills it
 *   wait MS          let MS milliseconds pass with the UI running
 *   row N / open N   select / double-click row N of the list (from 1)
 *   sort N           click the title of column N of the list (from 1)
 * Without a script and without a terminal, every box is answered
 * "cancel" (so a run never waits for a person who is not there) and the
 * report says so.
 */
#ifndef KTXSPOOL_UI_SCRIPT_H
#define KTXSPOOL_UI_SCRIPT_H

#include "platform/sim.h"

#include <memory>
#include <string>
#include <vector>

namespace ktxspool {

/* MakeScriptDriver - a driver that runs the steps of the file's text;
 * false with the reason on a line it does not understand. */
bool MakeScriptDriver(const std::string &text, std::shared_ptr<sim::UiDriver> *driver,
                      std::string *error);

/* PickUiDriver - who answers the system's boxes: the script in the file
 * scriptPath when it is not empty, else the person at the terminal when
 * standard input and output are both one, else nobody (*nobody is set and
 * every box is cancelled).  false with the reason for a script that the
 * driver does not understand. */
bool PickUiDriver(const std::string &scriptPath, std::shared_ptr<sim::UiDriver> *driver,
                  bool *nobody, std::string *error);

/* TerminalDriver - the person at this program's terminal (standard input
 * and output), every text of a dialog or box shown as the program shows
 * outside texts (TerminalText: code page 1252 as UTF-8 in a UTF-8 locale,
 * control characters as '?'). */
std::shared_ptr<sim::UiDriver> TerminalDriver();

/* ScriptComplaints - what went against the script (mismatches, boxes
 * answered by the default), in order. */
std::vector<std::string> ScriptComplaints();

/* AnswerName - "Retry" for IDRETRY, and so on. */
std::string AnswerName(int answer);

} // namespace ktxspool

#endif /* KTXSPOOL_UI_SCRIPT_H */
