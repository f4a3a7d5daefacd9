/*
 * browse_support.h - the fixture of the browse dialog's tests: a fresh
 * machine whose test program opens the module's Browse dialog itself, as
 * the process that shows it.  Such a process registers the common
 * controls' classes first (the dialog's list is one).
 */
#ifndef KTX_TEST_BROWSE_SUPPORT_H
#define KTX_TEST_BROWSE_SUPPORT_H

#include <gtest/gtest.h>

#include "admin/resource.h"
#include "machine.h"

class UiTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        InitCommonControls();
    }
    static HINSTANCE Module() { return sim::ModuleHandle(); }
};

#endif /* KTX_TEST_BROWSE_SUPPORT_H */
