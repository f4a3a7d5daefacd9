/*
 * ui_test.h - the window-manager tests' fixture on the platform alone
 * (UiTestOn of ui_fixture.h over PlatformTest).
 */
#ifndef KTX_UI_TEST_H
#define KTX_UI_TEST_H

#include "platform_test.h"
#include "ui_fixture.h"

using UiTest = UiTestOn<PlatformTest>;

#endif /* KTX_UI_TEST_H */
