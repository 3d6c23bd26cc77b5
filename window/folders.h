// The server's folders to choose from, a dialog that the setup dialog's
// More part opens over its IMAP folders field. The worker lists the folders
// with a check of the account in effect; until its answer comes the dialog
// says it is asking, and it never waits for the server itself.
#pragma once

#include "platform/types.h"

#include <cstddef>

#define IDD_FOLDERS        70   // the dialog template
#define IDC_FOLDER_LIST    71   // list box: the server's folders, any number chosen
#define IDC_FOLDERS_STATUS 72   // text: asking, how many there are, or why none

// Shows the dialog with the folders that folders (FOLDERS as the profile
// writes it, size bytes) names chosen, once the list has come; OK writes the
// chosen ones back in that form ("" for none: the server's one mailbox).
// 1 when closed with OK after the list came, else 0 and folders as it was.
int  runFoldersDialog(HWND hwndOwner, char *folders, size_t size);
// The worker's list has come (BIFF_FOLDERS): the dialog shows it, if open.
void foldersListed();
