// What the dialog module and the control module share: the windows of a
// dialog template, and the controls made from them.
#pragma once

#include "platform/faults.h"
#include "platform/internal.h"

#include <QByteArray>
#include <QRect>
#include <QWidget>

namespace platform {

// One window of a dialog template, the frame or a control, as read.
struct DialogItem {
    ULONG cls = 0;          // low word of its WC_* class
    ULONG id = 0;           // window id
    LONG x = 0, y = 0;      // lower-left corner, dialog units from the dialog's lower-left
    LONG cx = 0, cy = 0;    // size, dialog units
    ULONG style = 0;        // WS_* and the class's own style bits
    ULONG frameFlags = 0;   // the frame only: FCF_* flags
    QByteArray text;        // RESOURCE_CODE_PAGE, without its NUL
};

// Makes the control of item inside the dialog's frame; pixels is its
// rectangle in pixels, lower-left origin, in the frame. Gives its handle.
HWND createControl(QWidget *frame, HWND hwndDlg, const DialogItem &item, QRect pixels);
void destroyControl(HWND hwnd);

// The control that a widget belongs to (the widget itself or a parent), or 0.
HWND controlOfWidget(const QWidget *w);
ULONG controlId(HWND hwnd);
// A push button, and one with BS_DEFAULT, that the user can press now.
bool isPushButton(HWND hwnd);
bool isDefaultButton(HWND hwnd);
// Presses a push button as a click does: its command goes to the dialog.
bool pressButton(HWND hwnd);
bool describeControl(HWND hwnd, PLATFORMCONTROL *info);

}  // namespace platform
