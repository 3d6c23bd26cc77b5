// The about dialog: five pages, each a state picture beside a few lines from
// the string table. "more" turns to the next page, after the last back to the
// first; every opening starts at the first.
#pragma once

#include "platform/types.h"

#define IDD_ABOUT 60    // the dialog template
#define IDC_MORE  61    // its "more" button
#define IDC_PICT  62    // the picture
#define IDC_DESC  63    // the page text, a read-only multi-line field

// The first string of each page's text; a page ends before the first id
// without text.
#define IDS_ABOUT 100
#define IDS_WAIT  150
#define IDS_POLL  200
#define IDS_MAIL  250
#define IDS_FAIL  300

int     runAboutDialog(HWND hwndOwner);    // 1 once the dialog has closed
