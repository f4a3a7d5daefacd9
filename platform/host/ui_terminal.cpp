/*
 * ui_terminal.cpp - the terminal UI driver: a person fills the dialogs and
 * answers the message boxes on a terminal.
 */
#include "user_internal.h"

namespace sim {
std::shared_ptr<UiDriver> MakeTerminalDriver(int inFd, int outFd) { return nullptr; }
} // namespace sim
