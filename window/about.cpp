// The about dialog. The pictures are the picture set's own, lent to the
// picture control while the dialog is open and taken back before it closes.
#include "window/about.h"

#include "platform/dos.h"
#include "platform/win.h"
#include "window/pictures.h"
#include "window/popup.h"

#define ABOUT_TEXT_SIZE 128     // one string: at most 127 bytes and its NUL
#define ABOUT_TAB_PIXELS 20     // between tab stops in the page text

#define ABOUT_PAGES 5

struct AboutPage {
    HBITMAP hbm;       // the picture, borrowed from the picture set: never freed here
    ULONG   idFirst;   // the first string of the page's text
};
// Pictures filled in at each opening.
static AboutPage pageTable[ABOUT_PAGES] = {
    {0, IDS_ABOUT},   // name and version, the hamster holding up a letter
    {0, IDS_WAIT},    // asleep
    {0, IDS_POLL},    // checking
    {0, IDS_MAIL},    // mail found
    {0, IDS_FAIL},    // trouble
};
static int pageIndex;   // only the dialog, on the user-interface thread, touches it

// One string of the page text at a time; also the page-text control's
// import buffer.
static char textBuffer[ABOUT_TEXT_SIZE];

static void loadPict(HWND hwndDlg, HBITMAP hbm)
{
    HWND hwndPict = WinWindowFromID(hwndDlg, IDC_PICT);
    diag("loadPict - hwndPict %08x, hbm %08x\n", hwndPict, hbm);
    WinSendMsg(hwndPict, SM_SETHANDLE, MPFROMLONG(hbm), MPVOID);
}

// The page's strings in id order, nothing between them, in place of the
// whole text of the page before.
static void loadDesc(HWND hwndDlg, ULONG idFirst)
{
    HAB hab = WinQueryAnchorBlock(hwndDlg);
    HWND hwndDesc = WinWindowFromID(hwndDlg, IDC_DESC);
    WinSendMsg(hwndDesc, MLM_DISABLEREFRESH, MPVOID, MPVOID);
    WinSendMsg(hwndDesc, MLM_FORMAT, MPFROMSHORT(MLFIE_NOTRANS), MPVOID);
    WinSendMsg(hwndDesc, MLM_SETTABSTOP, MPFROMLONG(ABOUT_TAB_PIXELS), MPVOID);
    ULONG length = LONGFROMMR(WinSendMsg(hwndDesc, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
    WinSendMsg(hwndDesc, MLM_DELETE, MPVOID, MPFROMLONG(length));
    WinSendMsg(hwndDesc, MLM_SETIMPORTEXPORT, MPFROMP(textBuffer), MPFROMLONG(sizeof textBuffer));
    IPT ipt = 0;
    for (ULONG id = idFirst;; id++) {
        LONG n = WinLoadString(hab, NULLHANDLE, id, sizeof textBuffer, textBuffer);
        if (n == 0) break;
        diag("loadDesc idx %d len %d\n", int(id), int(n));
        // The control may move the point it is given to the end of the
        // import itself; the count it gives back moves ours, once.
        IPT at = ipt;
        ipt += LONG(LONGFROMMR(WinSendMsg(hwndDesc, MLM_IMPORT, MPFROMP(&at), MPFROMLONG(n))));
    }
    WinSendMsg(hwndDesc, MLM_ENABLEREFRESH, MPVOID, MPVOID);
}

static void showPage(HWND hwndDlg)
{
    loadPict(hwndDlg, pageTable[pageIndex].hbm);
    loadDesc(hwndDlg, pageTable[pageIndex].idFirst);
}

static void pageInit(HWND hwndDlg)
{
    diag("pageInit\n");
    pageTable[0].hbm = pictures.hbmMail;
    pageTable[1].hbm = pictures.hbmWait;
    pageTable[2].hbm = pictures.hbmPoll;
    pageTable[3].hbm = pictures.hbmMail;
    pageTable[4].hbm = pictures.hbmFail;
    pageIndex = 0;
    showPage(hwndDlg);
}

static void pageNext(HWND hwndDlg)
{
    diag("pageNext\n");
    pageIndex = (pageIndex + 1) % ABOUT_PAGES;
    showPage(hwndDlg);
}

static MRESULT aboutDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_INITDLG) {
        placeNearPointer(hwnd);
        pageInit(hwnd);
        return 0;
    }
    if (msg != WM_COMMAND) return WinDefDlgProc(hwnd, msg, mp1, mp2);
    // The cases: OK and Cancel close the dialog, after the picture control
    // has let go of the borrowed picture; "more" turns the page; any other
    // command leaves the dialog as it is.
    switch (SHORT1FROMMP(mp1)) {
    case DID_OK:
    case DID_CANCEL:
        loadPict(hwnd, 0);
        WinDismissDlg(hwnd, DID_OK);
        break;
    case IDC_MORE:
        pageNext(hwnd);
        break;
    }
    return 0;
}

int runAboutDialog(HWND hwndOwner)
{
    WinDlgBox(HWND_DESKTOP, hwndOwner, aboutDlgProc, NULLHANDLE, IDD_ABOUT, nullptr);
    return 1;
}
