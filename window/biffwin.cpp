// The hamster window. Its procedure stands in front of the standard frame
// procedure and keeps only the messages it acts on; everything else, raw
// mouse buttons included, goes on to the frame, so the user's own mouse
// settings decide which gesture is a click, a drag or a menu request.
#include "window/biffwin.h"

#include <cstring>

#include "window/about.h"
#include "window/folders.h"
#include "settings/account.h"
#include "window/mailer.h"
#include "settings/identity.h"
#include "mailwatch/biff.h"
#include "platform/dos.h"
#include "platform/win.h"
#include "window/setup.h"
#include "window/pictures.h"
#include "window/popup.h"
#include "window/status.h"
#include "window/tray.h"

HWND  hwndBiff;       // written here only, on the user-interface thread

static struct {
    bool painted = false;              // the first WM_PAINT has come
    void (*whenShown)(HWND) = nullptr; // biffWhenShown's call, until it is made
} shown;
PFNWP pfnFrameProc;   // set once, when the window is subclassed

// The frame flags: an icon and a window-list entry, and no other control,
// which is what leaves the frame without title bar or border.
#define BIFF_FRAME_FLAGS (FCF_ICON | FCF_TASKLIST)

// A move that follows the pointer, which is put on the window first.
#define BIFF_TRACK_MOVE (TF_MOVE | TF_SETPOINTERPOS)

int createBiffWindow()
{
    FRAMECDATA fcd;
    memset(&fcd, 0, sizeof fcd);
    fcd.cb = sizeof fcd;
    fcd.flCreateFlags = BIFF_FRAME_FLAGS;
    fcd.hmodResources = 0;
    fcd.idResources = ID_ICON;
    // Style 0: hidden, and without size, until the placement shows it.
    hwndBiff = WinCreateWindow(HWND_DESKTOP, WC_FRAME, programName, 0, 0, 0, 0, 0,
                               NULLHANDLE, HWND_TOP, 0, &fcd, nullptr);
    if (!hwndBiff) {
        destroyBiffWindow();
        return 0;
    }
    pfnFrameProc = WinSubclassWindow(hwndBiff, biffWindowProc);
    // The icon stays loaded for the whole run; a missing one gives a window
    // without icon and nothing worse.
    HPOINTER hptr = WinLoadPointer(HWND_DESKTOP, NULLHANDLE, ID_ICON);
    WinSendMsg(hwndBiff, WM_SETICON, MPFROMLONG(hptr), MPVOID);
    return 1;
}

void destroyBiffWindow()
{
    if (!hwndBiff) return;
    WinDestroyWindow(hwndBiff);
    hwndBiff = 0;
}

static void paintPicture(HWND hwnd)
{
    HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
    drawPicture(hps);
    WinEndPaint(hps);
}

// The interactive move, for a drag and for the Move command alike. The send
// passes through biffWindowProc on to the frame, which tracks the pointer and
// returns when the user lets go.
static void trackMove()
{
    WinSendMsg(hwndBiff, WM_TRACKFRAME, MPFROMLONG(BIFF_TRACK_MOVE), MPVOID);
}

// A state message only marks the window; the WM_PAINT that follows draws the
// new picture. The parameters do not matter: the number alone picks it. The
// status text and the new-mail notice come from the worker's record.
static void showState(HWND hwnd, ULONG msg, const char *line, HBITMAP hbm)
{
    diag("%s", line);
    pictures.hbmCurrent = hbm;
    WinInvalidateRect(hwnd, nullptr, FALSE);
    trayPicture(hbm);
    statusShow(hwnd, msg);
}

// Another start on the same profile asked for the hamster: shown again if it
// was hidden, and on top. In the tray it is in view already.
static void comeForward(HWND hwnd)
{
    diag("proc BIFF_SHOW\n");
    if (inTray()) return;
    WinShowWindow(hwnd, TRUE);
    WinSetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER | SWP_ACTIVATE);
}

static void runCommand(HWND hwnd, USHORT id)
{
    // The cases: the six menu commands; any other id is swallowed.
    switch (id) {
    case IDM_EXIT:
        // Posted, so the close follows this message; the frame then ends the loop.
        WinPostMsg(hwnd, WM_CLOSE, MPVOID, MPVOID);
        break;
    case IDM_HIDE:
        // In the tray there is no window to hide.
        if (!inTray()) WinShowWindow(hwnd, FALSE);
        break;
    case IDM_MOVE:
        trackMove();
        break;
    case IDM_SETUP:
        // A new user learns at once whether the account works, instead of
        // after a whole interval.
        if (runSetupDialog(hwnd) == 1 && checkAccount()) biffWake();
        break;
    case IDM_ABOUT:
        runAboutDialog(hwnd);
        break;
    case IDM_MAILER:
        mailerOpen();
        break;
    }
}

void biffWhenShown(void (*fn)(HWND))
{
    shown.whenShown = fn;
    if (shown.painted) WinPostMsg(hwndBiff, BIFF_SHOWN, MPVOID, MPVOID);
    else WinPostMsgAfter(BIFF_SHOWN_LATEST, hwndBiff, BIFF_SHOWN, MPVOID, MPVOID);
}

MRESULT biffWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // The cases: painting, the four state messages, the request to come
    // forward, a tray that came or went, a system event, a new-mail notice held
    // back falling due, the notification service's action and closing, and the
    // menu commands are handled here alone; a drag and a menu
    // request too; a click always, and the pointer over the mail picture once
    // no check has ended for a while, wake the worker and then go on to the
    // frame as well; everything else goes on to the frame unchanged.
    switch (msg) {
    case WM_PAINT:
        paintPicture(hwnd);
        if (!shown.painted) {
            shown.painted = true;
            if (shown.whenShown) WinPostMsg(hwnd, BIFF_SHOWN, MPVOID, MPVOID);
        }
        return 0;
    case BIFF_SHOWN:
        if (shown.whenShown) {
            void (*fn)(HWND) = shown.whenShown;
            shown.whenShown = nullptr;
            fn(hwnd);
        }
        return 0;
    case WM_SINGLESELECT:
        biffWake();
        break;
    case WM_MOUSEMOVE:
        if (pictures.hbmCurrent == pictures.hbmMail && statusHoverWakes()) biffWake();
        break;
    case WM_CONTEXTMENU:
        showPopupMenu(hwnd);
        return 0;
    case WM_BEGINDRAG:
        trackMove();
        return 0;
    case WM_COMMAND:
        runCommand(hwnd, SHORT1FROMMP(mp1));
        return 0;
    case BIFF_WAIT:
        showState(hwnd, msg, "proc BIFF_WAIT\n", pictures.hbmWait);
        return 0;
    case BIFF_POLL:
        showState(hwnd, msg, "proc BIFF_POLL\n", pictures.hbmPoll);
        return 0;
    case BIFF_MAIL:
        showState(hwnd, msg, "proc BIFF_MAIL\n", pictures.hbmMail);
        return 0;
    case BIFF_FOLDERS:
        foldersListed();
        return 0;
    case BIFF_FAIL:
        showState(hwnd, msg, "proc BIFF_FAIL\n", pictures.hbmFail);
        return 0;
    case BIFF_SHOW:
        comeForward(hwnd);
        return 0;
    case WM_SYSTEMEVENT:
        // After a suspend or a network change: a check at once, on a new
        // connection, whatever the state.
        diag("proc WM_SYSTEMEVENT %lu\n", (unsigned long)LONGFROMMP(mp1));
        biffReconnect();
        return 0;
    case WM_TRAYSHOWN:
        // A panel came after the start: the hamster moves into its tray.
        diag("proc tray shown\n");
        WinShowWindow(hwnd, FALSE);
        return 0;
    case WM_TRAYGONE:
        // The panel went away: the hamster is back on the desktop, where it
        // was or would have been, until a tray comes again.
        diag("proc tray gone\n");
        WinShowWindow(hwnd, TRUE);
        WinSetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER);
        return 0;
    case STATUS_NOTICE_DUE:
        statusNoticeDue(hwnd);
        return 0;
    case WM_NOTIFYACTION:
        statusNoticeAction(LONGFROMMP(mp1), LONGFROMMP(mp2));
        return 0;
    case WM_NOTIFYCLOSED:
        statusNoticeClosed(LONGFROMMP(mp1), LONGFROMMP(mp2));
        return 0;
    }
    return pfnFrameProc(hwnd, msg, mp1, mp2);
}
