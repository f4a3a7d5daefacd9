/*
 * addport_keys_test.cpp - AddPort of a name whose key is already in the
 * registry but not in the port list (written since the last settings
 * load), with the allocations failing in turn: a run that fails before
 * the settings dialog opens leaves that key exactly as it was, values and
 * all, since AddPort did not make it.
 */
#include "admin_support.h"

namespace {

class AddPortKeys : public AdminTest {};

TEST_F(AddPortKeys, AFailureBeforeTheDialogLeavesAKeyItDidNotMake) {
    int failedBefore = 0;
    for (int n = 1; n < 50; n++) {
        SCOPED_TRACE(n);
        FreshMachine();
        Start();
        WritePort({"KTX7", "10.7.7.7", "", 0, "77", "Accounting"});
        const std::string before = sim::ExportReg();
        sim::DefaultMessageBoxAnswer(IDOK);
        sim::ui::ExpectDialog(IDD_PORTNAME);
        sim::ui::Type(IDC_PORTNAME, "KTX7");
        sim::ui::Click(IDOK);
        sim::ui::ExpectDialog(IDD_PORTSETTINGS);
        sim::ui::Click(IDCANCEL);
        sim::ArmFault("LocalAlloc", n);
        BOOL ok = Add();
        DWORD error = GetLastError();
        bool hit = sim::FaultHits("LocalAlloc") > 0;
        sim::DisarmAllFaults();
        sim::ClearUnexpectedUi(); /* a run cut short leaves script steps */
        bool dialogOpened = false;
        for (const sim::ShownDialog &d : sim::ShownDialogs()) dialogOpened |= d.resourceId == IDD_PORTSETTINGS;
        if (!hit) {
            EXPECT_GE(failedBefore, 1) << "the name copy, at least, fails before the dialog";
            return;
        }
        EXPECT_FALSE(ok);
        if (dialogOpened) continue;
        failedBefore++;
        EXPECT_NE(error, (DWORD)ERROR_SUCCESS);
        EXPECT_EQ(sim::ExportReg(), before) << "the key and its values are as they were";
        EXPECT_EQ(Entry("KTX7"), nullptr);
    }
    ADD_FAILURE() << "the faults never ran out";
}

} // namespace
