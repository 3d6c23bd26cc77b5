// Window services: anchor block, message queue, frame windows, painting,
// pointer, message box, menus, dialogs and their controls, texts. All of
// them run on the user-interface thread, except WinPostMsg, which any thread
// may call.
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
#define WM_TRAYSHOWN      0x0A00    // to a tray icon's owner: a tray now shows the icon
#define WM_TRAYGONE       0x0A04    // to a tray icon's owner: no tray shows it any more
#define WM_SYSTEMEVENT    0x0A01    // mp1: SE_* event of the system, posted 2 s after it
#define WM_NOTIFYACTION   0x0A02    // to a notice's owner: mp1 the notice's id, mp2 NA_* action chosen
#define WM_NOTIFYCLOSED   0x0A03    // to a notice's owner: mp1 the notice's id, mp2 NC_* reason
#define SE_RESUMED        1         // the system woke from a suspend
#define SE_ONLINE         2         // the network reached full connectivity
#define WM_USER           0x1000

/* Window classes and styles */
#define WC_FRAME          ((PCSZ)(uintptr_t)0xffff0001u)
#define WC_BUTTON         ((PCSZ)(uintptr_t)0xffff0003u)
#define WC_STATIC         ((PCSZ)(uintptr_t)0xffff0005u)
#define WC_ENTRYFIELD     ((PCSZ)(uintptr_t)0xffff0006u)
#define WC_LISTBOX        ((PCSZ)(uintptr_t)0xffff0007u)
#define WC_MLE            ((PCSZ)(uintptr_t)0xffff000Au)
#define WC_SPINBUTTON     ((PCSZ)(uintptr_t)0xffff0020u)
#define WS_VISIBLE        0x80000000u
#define WS_CLIPSIBLINGS   0x10000000u
#define WS_SAVEBITS       0x04000000u
#define WS_TABSTOP        0x00020000u
#define WS_GROUP          0x00010000u
#define FS_DLGBORDER      0x00000080u

/* Control styles */
#define SS_TEXT           0x0001u
#define SS_ICON           0x0003u
#define SS_BITMAP         0x0004u
#define DT_LEFT           0x0000u
#define DT_TOP            0x0000u
#define ES_AUTOSCROLL     0x0004u
#define ES_UNREADABLE     0x0080u
#define SPBS_NUMERICONLY  0x0001u
#define SPBS_JUSTRIGHT    0x0004u
#define SPBS_MASTER       0x0010u
#define BS_PUSHBUTTON     0x0000u
#define BS_DEFAULT        0x0400u
#define BS_AUTORADIOBUTTON 0x0004u  // a radio button; WS_GROUP begins a group, one checked in it
#define LS_MULTIPLESEL    0x0001u  // a list box of which any number of items may be selected
#define MLS_WORDWRAP      0x0001u
#define MLS_BORDER        0x0002u
#define MLS_READONLY      0x0010u
#define MLS_IGNORETAB     0x0020u

/* Control messages */
#define SM_SETHANDLE         0x0100    // mp1: HBITMAP or HPOINTER to show, 0 for none
#define SM_QUERYHANDLE       0x0101    // result: the handle SM_SETHANDLE gave, 0 for none
#define EM_SETTEXTLIMIT      0x0143    // mp1: the most characters the field takes
#define EM_SETHINT           0x0150    // mp1: PCSZ shown faintly while the field is empty; null: none
#define BM_QUERYCHECK        0x0124    // result: 1 when the radio button is checked, else 0
#define BM_SETCHECK          0x0125    // mp1: 1 checks it, and unchecks the others of its group
#define SPBM_QUERYVALUE      0x0205    // mp1: LONG * for the value; mp2 high word: SPBQ_*
#define SPBM_SETLIMITS       0x0207    // mp1: upper limit, mp2: lower limit
#define SPBM_SETCURRENTVALUE 0x0208    // mp1: the value
#define SPBQ_UPDATEIFVALID   0         // take the typed text only when it is a valid value
#define SPBQ_ALWAYSUPDATE    1         // take the typed text in every case
#define SPBQ_DONOTUPDATE     3         // report the value as it stands
#define MLM_SETTABSTOP       0x01B6    // mp1: pixels between tab stops
#define MLM_QUERYTEXTLENGTH  0x01C0    // result: characters of text
#define MLM_FORMAT           0x01C1    // mp1: MLFIE_*
#define MLM_SETIMPORTEXPORT  0x01C2    // mp1: buffer, mp2: its size
#define MLM_IMPORT           0x01C3    // mp1: IPT * insertion point, mp2: bytes; result: bytes taken
#define MLM_DELETE           0x01C6    // mp1: first character, mp2: count
#define MLM_ENABLEREFRESH    0x01DC
#define MLM_DISABLEREFRESH   0x01DD
#define MLFIE_CFTEXT         0         // imported CR LF breaks a line
#define MLFIE_NOTRANS        1         // imported LF breaks a line
typedef LONG IPT;                      // an insertion point in a multi-line entry field
#define LM_QUERYITEMCOUNT    0x0160    // result: the items of a list box
#define LM_INSERTITEM        0x0161    // mp1: index, or LIT_END; mp2: PCSZ text; result: its index
#define LM_SELECTITEM        0x0164    // mp1: index; mp2: TRUE selects it, FALSE deselects it
#define LM_QUERYSELECTION    0x0165    // mp1: LIT_FIRST, or the index to look after; result: the
                                       // next selected item's index, or LIT_NONE
#define LM_QUERYITEMTEXT     0x0168    // mp1: MPFROM2SHORT(index, buffer size); mp2: PSZ buffer;
                                       // result: bytes copied, its zero left out
#define LM_DELETEALL         0x016E
#define LIT_END              (-1)
#define LIT_FIRST            (-1)
#define LIT_NONE             (-1)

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
#define SWP_ACTIVATE      0x0080u   // give the window the focus, on top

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
#define DID_ERROR         0xFFFFu

/* Anchor block and message queue */
HAB      WinInitialize(ULONG flOptions);
BOOL     WinTerminate(HAB hab);
HMQ      WinCreateMsgQueue(HAB hab, LONG cmsg);
BOOL     WinDestroyMsgQueue(HMQ hmq);
BOOL     WinGetMsg(HAB hab, QMSG *pqmsg, HWND hwndFilter, ULONG msgFirst, ULONG msgLast);
MRESULT  WinDispatchMsg(HAB hab, const QMSG *pqmsg);
BOOL     WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Posts the message once ms have passed, as a one-shot timer would; from the
// user-interface thread. FALSE when there is no queue to post to.
BOOL     WinPostMsgAfter(ULONG ms, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT  WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
ULONG    WinGetLastError(HAB hab);

/* Display loss */
typedef void (*PFNDISPLAYLOST)(void);
// pfn runs once, on the user-interface thread, if the connection to the
// display breaks (the X server went away): the toolkit then ends the process
// with status 1 as soon as pfn returns, so pfn only stops what must end
// cleanly. null removes it; remove it before the normal shutdown. FALSE when
// there is no display connection to watch.
BOOL     WinSetDisplayLostHook(HAB hab, PFNDISPLAYLOST pfn);

/* Frame windows */
HWND     WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle,
                         LONG x, LONG y, LONG cx, LONG cy, HWND hwndOwner,
                         HWND hwndInsertBehind, ULONG id, void *pCtlData, void *pPresParams);
PFNWP    WinSubclassWindow(HWND hwnd, PFNWP pfnwp);
BOOL     WinDestroyWindow(HWND hwnd);
BOOL     WinShowWindow(HWND hwnd, BOOL fShow);
// A control takes input and the focus only while enabled; FALSE for a handle
// that is no control.
BOOL     WinEnableWindow(HWND hwnd, BOOL fEnable);
BOOL     WinIsWindowEnabled(HWND hwnd);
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
BOOL     WinDestroyPointer(HPOINTER hptr);   // FALSE for a handle that is no loaded icon

/* Menus */
HWND     WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu);
// FALSE when no item has that id; a separator left with nothing to separate
// (first, last, or beside another) goes with it.
BOOL     WinDeleteMenuItem(HWND hwndMenu, USHORT idItem);
BOOL     WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y,
                      LONG idItem, ULONG fs);

/* Notifications */
// What a notice asks of the desktop, beside its text.
#define NF_SOUND    0x0001   // the theme's new-mail sound (a desktop in do-not-disturb holds it back);
                             // without it the service is asked to play none
#define NF_OPEN     0x0002   // a click on the notice, and an "Open" button, choose NA_OPEN
#define NF_MARK_READ 0x0004  // a "Mark read" button chooses NA_MARK_READ

// Actions, as WM_NOTIFYACTION's mp2.
#define NA_OPEN     1        // the notice's default action (a click) or its "Open" button
#define NA_MARK_READ 2       // its "Mark read" button

// Why a notice closed, as WM_NOTIFYCLOSED's mp2: the service's own reasons.
#define NC_EXPIRED   1
#define NC_DISMISSED 2       // the user closed it
#define NC_CLOSED    3       // WinNotifyClose asked for it
#define NC_UNDEFINED 4

// Asks the desktop's notification service to show a new-mail notice from
// pszApp with the icon (0 for none); TRUE when the request went out. The
// answer comes later, as a diagnostic line; without a session bus or service
// there is that line and no notice.
// pidNotice: the notice this one replaces (0: none), and where the service's
// id for the new one goes when its answer comes (on this thread, later).
// hwndOwner gets WM_NOTIFYACTION and WM_NOTIFYCLOSED for the notices of the
// service (its own ids, which the owner tells apart); fl: NF_* flags. Actions
// go out only where the service has said it shows them ("actions" among the
// capabilities WinNotifyMarkup asks for).
BOOL     WinNotify(HWND hwndOwner, PCSZ pszApp, PCSZ pszSummary, PCSZ pszBody, HPOINTER hptrIcon, ULONG fl,
                   ULONG *pidNotice);
// Asks the service to take notice idNotice away; TRUE when the request went
// out. Its WM_NOTIFYCLOSED follows.
BOOL     WinNotifyClose(ULONG idNotice);
// Whether the service reads markup in a body: 1 or 0 once it has said so,
// -1 while not known yet (the first call asks it, without waiting).
LONG     WinNotifyMarkup(void);

/* Tray icons */
// An icon in the desktop panel's tray (a StatusNotifierItem host or an XEmbed
// tray) showing hbm, on behalf of hwndOwner. Activating the icon posts
// WM_SINGLESELECT to the owner, as a click on a window does; the menu set
// with WinSetTrayMenu opens on the icon and posts its commands as it does
// elsewhere. Where no tray answers yet the icon waits for one, looking every
// second, and posts WM_TRAYSHOWN to the owner once one shows it. A tray that
// goes away and is not back within 2.5 s posts WM_TRAYGONE, and the icon
// waits for the next tray as at the start. 0 without a display.
typedef LHANDLE HTRAY;
HTRAY    WinCreateTrayIcon(HWND hwndOwner, HBITMAP hbm);
BOOL     WinQueryTrayShown(HTRAY htray);     // TRUE while a tray shows the icon
BOOL     WinSetTrayIcon(HTRAY htray, HBITMAP hbm);
BOOL     WinSetTrayToolTip(HTRAY htray, PCSZ pszText);   // lines split by "\n"
BOOL     WinSetTrayMenu(HTRAY htray, HWND hwndMenu);     // a menu of WinLoadMenu
BOOL     WinDestroyTrayIcon(HTRAY htray);

/* System events */
// Posts WM_SYSTEMEVENT to hwnd 2 s after the system resumes from a suspend
// (logind) or the network becomes fully connected (NetworkManager), as the
// system bus tells them: the bus DBUS_SYSTEM_BUS_ADDRESS names, else the
// standard socket when it is there. FALSE, at once and without a line, where
// no system bus answers. hwnd 0 stops watching.
BOOL     WinWatchSystemEvents(HWND hwnd);

/* Message box */
ULONG    WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption,
                       ULONG idWindow, ULONG flStyle);

/* Dialogs */
// Builds dialog idDlg from the program's resources, sends WM_INITDLG (mp2:
// pCreateParams), shows it and runs it modally until WinDismissDlg; gives the
// dismiss value, or DID_ERROR when the dialog could not be made.
ULONG    WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod,
                   ULONG idDlg, void *pCreateParams);
BOOL     WinDismissDlg(HWND hwndDlg, ULONG usResult);
MRESULT  WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);
HWND     WinWindowFromID(HWND hwndParent, ULONG id);
HAB      WinQueryAnchorBlock(HWND hwnd);

/* Texts */
// Every text the program hands over or gets back is UTF-8. Only the resource
// files (string table, dialog templates, menu) are stored in this code page;
// they are decoded from it as they are loaded, so that WinLoadString and the
// controls' texts are UTF-8 as well.
#define RESOURCE_CODE_PAGE 932
#define RESOURCE_CODEC     "windows-31j"   // its name to the converter

// String id of the program's string table into pchBuffer (at most cchMax - 1
// bytes, cut between characters, and a NUL); gives the length without the
// NUL, 0 when id has no text.
LONG     WinLoadString(HAB hab, HMODULE hmod, ULONG id, LONG cchMax, PSZ pchBuffer);
BOOL     WinSetWindowText(HWND hwnd, PCSZ pszText);
LONG     WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PSZ pchBuffer);
BOOL     WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText);
// The text shown beside the pointer while it rests on a frame window, in
// lines split by "\n"; null or "" shows none.
BOOL     WinSetToolTip(HWND hwnd, PCSZ pszText);
ULONG    WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, PSZ pszText);
