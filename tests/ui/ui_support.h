/*
 * ui_support.h - what the system's window tests share: the fixture of
 * platform/testing/ui_fixture.h over a fresh machine with the monitor.
 */
#ifndef KTX_UI_SUPPORT_H
#define KTX_UI_SUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "admin/resource.h"
#include "machine.h"
#include "platform/testing/ui_fixture.h"

/* UiTest - the window-manager fixture (platform/testing/ui_fixture.h)
 * over the system's machine. */
using UiTest = UiTestOn<MachineTest>;

#endif /* KTX_UI_SUPPORT_H */
