// What the dialog module and the control module share: the windows of a
// dialog template, and the controls made from them.
#pragma once

#include "platform/internal.h"

#include <QByteArray>
#include <QRect>
#include <QWidget>

// Classes of a dialog template's windows, as the low word of their WC_* names.
constexpr ULONG CLASS_FRAME      = 0x0001u;
constexpr ULONG CLASS_BUTTON     = 0x0003u;
constexpr ULONG CLASS_STATIC     = 0x0005u;
constexpr ULONG CLASS_ENTRYFIELD = 0x0006u;
constexpr ULONG CLASS_LISTBOX    = 0x0007u;
constexpr ULONG CLASS_MLE        = 0x000Au;
constexpr ULONG CLASS_SPINBUTTON = 0x0020u;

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
// What a control is, for the test library: its class, id and style as the
// template gave them, its widget, and the size of the picture a static shows
// now (0 by 0 for none). False for a handle that is no live control.
struct ControlFacts {
    ULONG cls = 0;
    ULONG id = 0;
    ULONG style = 0;
    QWidget *widget = nullptr;
    QSize shown;
};
bool controlFacts(HWND hwnd, ControlFacts *facts);

}  // namespace platform
