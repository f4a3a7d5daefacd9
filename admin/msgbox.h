/*
 * msgbox.h - what the administration dialogs share among themselves
 * (msgbox.cpp, configport.cpp): the message boxes from the string table
 * and the help file.
 */
#ifndef KTX_MSGBOX_H
#define KTX_MSGBOX_H

#include "../monitor/ports.h"

#if defined(KTX_SYSTEM_LAYER) && !defined(KTX_LAYER_ADMIN)
#error "admin/msgbox.h belongs to ktx_admin: link ktx_admin to use it"
#endif

int PortMessageBox(HWND owner, UINT style, UINT captionId, UINT textId, ...);
int ShowPortHelp(HWND window);

#endif /* KTX_MSGBOX_H */
