// The message box: modal, an OK button, no icon. Posted messages are still
// dispatched while it is open.
#include "platform/internal.h"
#include "platform/win.h"

#include <QApplication>
#include <QMessageBox>

ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG, ULONG)
{
    if (!qApp) return MBID_ERROR;
    QWidget *owner = hwndOwner != HWND_DESKTOP ? platform::widgetOf(hwndOwner) : nullptr;
    (void)hwndParent;
    QMessageBox box(QMessageBox::NoIcon, platform::programText(pszCaption),
                    platform::programText(pszText), QMessageBox::Ok, owner);
    box.setWindowModality(Qt::ApplicationModal);
    platform::enterModalLoop();
    box.exec();
    platform::leaveModalLoop();
    return MBID_OK;
}
