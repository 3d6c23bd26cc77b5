// Window services: anchor block, message queue, frame windows, painting,
// pointer, message box, menus. All of them run on the user-interface thread,
// except WinPostMsg, which any thread may call.
#pragma once

#include "types.h"

/* Special windows */
#define HWND_DESKTOP      ((HWND)1)
#define HWND_TOP          ((HWND)3)

/* Messages */
#define WM_NULL           0x0000
#define WM_COMMAND        0x0020    // mp1 low 16 bits: command id
#define WM_PAINT          0x0023
#define WM_CLOSE          0x0029
#define WM_QUIT           0x002A
#define WM_INITDLG        0x003B
#define WM_TRACKFRAME     0x0045    // mp1: TF_* flags
#define WM_SETICON        0x0047    // mp1: HPOINTER
#define WM_MOUSEMOVE      0x0070    // mp1: x, y in window coordinates
#define WM_BEGINDRAG      0x0420
#define WM_SINGLESELECT   0x0422
#define WM_CONTEXTMENU    0x0424    // mp2 low 16 bits: TRUE when from the pointer
#define WM_USER           0x1000

/* Window classes and styles */
#define WC_FRAME          ((PCSZ)(uintptr_t)0xffff0001u)
#define WS_VISIBLE        0x80000000u

/* Frame creation flags */
#define FCF_TITLEBAR      0x00000001u
#define FCF_DLGBORDER     0x00000100u
#define FCF_TASKLIST      0x00000800u
#define FCF_ICON          0x00004000u

/* WinSetWindowPos flags */
#define SWP_SIZE          0x0001u
#define SWP_MOVE          0x0002u
#define SWP_ZORDER        0x0004u
#define SWP_SHOW          0x0008u
#define SWP_HIDE          0x0010u

/* WM_TRACKFRAME flags */
#define TF_MOVE           0x000Fu
#define TF_SETPOINTERPOS  0x0010u

/* Message box */
#define MB_OK             0x0000u
#define MBID_OK           1u
#define MBID_ERROR        0xFFFFu

/* Popup menu options */
#define PU_HCONSTRAIN     0x0002u
#define PU_VCONSTRAIN     0x0004u
#define PU_MOUSEBUTTON1   0x0040u
#define PU_MOUSEBUTTON2   0x0080u
#define PU_KEYBOARD       0x0200u

/* Dialog results */
#define DID_OK            1
#define DID_CANCEL        2

/* Anchor block and message queue */
HAB      WinInitialize(ULONG flOptions);
BOOL     WinTerminate(HAB hab);
HMQ      WinCreateMsgQueue(HAB hab, LONG cmsg);
BOOL     WinDestroyMsgQueue(HMQ hmq);
BOOL     WinGetMsg(HAB hab, QMSG *pqmsg, HWND hwndFilter, ULONG msgFirst, ULONG msgLast);
MRESULT  WinDispatchMsg(HAB hab, const QMSG *pqmsg);
BOOL     WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT  WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
ULONG    WinGetLastError(HAB hab);

/* Frame windows */
HWND     WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle,
                         LONG x, LONG y, LONG cx, LONG cy, HWND hwndOwner,
                         HWND hwndInsertBehind, ULONG id, void *pCtlData, void *pPresParams);
PFNWP    WinSubclassWindow(HWND hwnd, PFNWP pfnwp);
BOOL     WinDestroyWindow(HWND hwnd);
BOOL     WinShowWindow(HWND hwnd, BOOL fShow);
BOOL     WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y,
                         LONG cx, LONG cy, ULONG fl);
BOOL     WinQueryWindowPos(HWND hwnd, SWP *pswp);
BOOL     WinQueryPointerPos(HWND hwndDesktop, POINTL *pptl);

/* Painting */
HPS      WinBeginPaint(HWND hwnd, HPS hps, RECTL *prclPaint);
BOOL     WinEndPaint(HPS hps);
BOOL     WinInvalidateRect(HWND hwnd, const RECTL *prcl, BOOL fIncludeChildren);

/* Pointers and icons */
HPOINTER WinLoadPointer(HWND hwndDesktop, HMODULE hmod, ULONG idres);

/* Menus */
HWND     WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu);
BOOL     WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y,
                      LONG idItem, ULONG fs);

/* Message box */
ULONG    WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption,
                       ULONG idWindow, ULONG flStyle);
