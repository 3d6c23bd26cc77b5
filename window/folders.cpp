// The list of the server's folders. Like the other setup dialogs it keeps
// nothing between showings: the text it was given, and the names the
// worker's answer brought, for as long as it is open.
#include "window/folders.h"

#include "mailwatch/biff.h"
#include "mailwatch/imapfolders.h"
#include "platform/win.h"
#include "window/popup.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

// The text the dialog shows and writes back: the caller's.
struct FoldersShowing {
    char *folders;
    size_t size;
};

static struct {
    HWND hwnd = 0;                    // the dialog while it is open, else 0
    FoldersShowing *showing = nullptr;
    std::string given;                // FOLDERS as it was given
    std::vector<std::string> names;   // the listed folders, in the list box's order
    bool listed = false;              // the list has come
} picker;

// The folders the text names are chosen: each named one, or for "*" every
// one that is not marked for junk, trash, sent mail, drafts or all mail.
static void fillList(HWND hwndDlg, const std::vector<char> &special)
{
    HWND list = WinWindowFromID(hwndDlg, IDC_FOLDER_LIST);
    std::vector<std::string> named;
    bool all = imapFoldersNames(picker.given.c_str(), &named) == 1;
    std::set<std::string> chosen(named.begin(), named.end());
    WinSendMsg(list, LM_DELETEALL, MPVOID, MPVOID);
    for (size_t i = 0; i < picker.names.size(); i++) {
        LONG at = LONG(WinSendMsg(list, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(picker.names[i].c_str())));
        bool on = all ? !special[i] : chosen.count(picker.names[i]) != 0;
        if (on) WinSendMsg(list, LM_SELECTITEM, MPFROMLONG(at), MPFROMLONG(TRUE));
    }
}

void foldersListed()
{
    if (!picker.hwnd) return;
    std::vector<char> special;
    char why[256] = "";
    picker.listed = biffListedFolders(&picker.names, &special, why, sizeof why) == 1;
    if (!picker.listed) {
        picker.names.clear();
        WinSetDlgItemText(picker.hwnd, IDC_FOLDERS_STATUS, why);
        return;
    }
    fillList(picker.hwnd, special);
    char said[96];
    snprintf(said, sizeof said, picker.names.size() == 1 ? "1 folder: choose those to watch"
                                                         : "%zu folders: choose those to watch",
             picker.names.size());
    WinSetDlgItemText(picker.hwnd, IDC_FOLDERS_STATUS, said);
}

// The chosen folders as FOLDERS writes them, in the server's order.
static std::string chosenSpec(HWND hwndDlg)
{
    HWND list = WinWindowFromID(hwndDlg, IDC_FOLDER_LIST);
    std::vector<std::string> chosen;
    for (LONG i = LONG(WinSendMsg(list, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
         i != LIT_NONE && size_t(i) < picker.names.size();
         i = LONG(WinSendMsg(list, LM_QUERYSELECTION, MPFROMLONG(i), MPVOID)))
        chosen.push_back(picker.names[size_t(i)]);
    return imapFoldersSpec(chosen);
}

static MRESULT foldersDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // The cases: opening asks the worker for the list; OK with the list
    // writes the choice and closes with 1 (without it, as Cancel); Cancel
    // closes with 2.
    switch (msg) {
    case WM_INITDLG: {
        auto *showing = static_cast<FoldersShowing *>(PVOIDFROMMP(mp2));
        picker.showing = showing;
        picker.hwnd = hwnd;
        picker.given = showing->folders;
        picker.names.clear();
        picker.listed = false;
        placeNearPointer(hwnd);
        if (!biffListFolders())
            WinSetDlgItemText(hwnd, IDC_FOLDERS_STATUS, "Listed once the account is set up: OK first");
        return 0;
    }
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case DID_OK: {
            FoldersShowing *showing = picker.showing;
            std::string spec = chosenSpec(hwnd);
            if (!picker.listed || spec.size() >= showing->size) {
                WinDismissDlg(hwnd, DID_CANCEL);
                return 0;
            }
            snprintf(showing->folders, showing->size, "%s", spec.c_str());
            WinDismissDlg(hwnd, DID_OK);
            return 0;
        }
        case DID_CANCEL:
            WinDismissDlg(hwnd, DID_CANCEL);
            return 0;
        }
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

int runFoldersDialog(HWND hwndOwner, char *folders, size_t size)
{
    FoldersShowing showing = {folders, size};
    ULONG result = WinDlgBox(HWND_DESKTOP, hwndOwner, foldersDlgProc, NULLHANDLE, IDD_FOLDERS, &showing);
    picker.hwnd = 0;
    picker.showing = nullptr;
    picker.names.clear();
    return result == DID_OK ? 1 : 0;
}
