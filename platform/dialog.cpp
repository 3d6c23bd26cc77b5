// Dialogs: a template from the program's resources becomes a dialog frame
// with its controls; the dialog runs modally on the user-interface thread
// while posted messages for the thread's other windows are still dispatched.
//
// A template is little-endian: a header of its length (4 bytes), its code
// page (2) and its number of controls (2); then the frame and each control
// in creation order, which is also the tab order, each a record of class
// (2), id (2), x (2, signed), y (2, signed), cx (2), cy (2), style (4), for
// the frame its frame creation flags (4), and its text ending in a NUL. A
// static with SS_ICON or SS_BITMAP names its picture by a text "#<id>".
//
// Positions and sizes are dialog units from the dialog's lower-left corner:
// a horizontal unit is a quarter of the dialog font's average character
// width, a vertical unit an eighth of its character height. The frame's size
// is the size of the dialog inside its title bar and border, which the
// window manager draws.
#include "platform/controls.h"
#include "platform/win.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>
#include <QThread>

#include <vector>

using platform::DialogItem;

// Where a WM_COMMAND came from: mp2's low word.
#define CMDSRC_OTHER       0u

namespace {

const int HEADER_SIZE = 8;
const int ITEM_FIXED_SIZE = 16;      // class to style
const int FRAME_FLAGS_SIZE = 4;
// No dialog is larger, nor placed further out, than this many units; a
// template beyond it is damaged.
const LONG MAX_UNITS = 2048;

const ULONG CONTROL_CLASSES[] = {CLASS_BUTTON, CLASS_STATIC, CLASS_ENTRYFIELD, CLASS_LISTBOX, CLASS_MLE, CLASS_SPINBUTTON};

// Pixels from dialog units, for the dialog font's character cell.
struct DialogUnits {
    int cxChar;    // average character width, pixels
    int cyChar;    // character height, pixels
    int x(LONG units) const { return int(units * cxChar / 4); }
    int y(LONG units) const { return int(units * cyChar / 8); }
};

// Escape and the window manager's close cancel the dialog; Enter presses
// the push button that has the focus, or else the default push button.
class DialogKeys : public QObject {
public:
    DialogKeys(QObject *parent, HWND dialog) : QObject(parent), hwnd(dialog) {}
    HWND hwnd;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;
};

// A dialog from its making until its destruction.
struct DialogRun {
    HWND hwnd = 0;
    QPointer<QWidget> frame;
    std::vector<HWND> controls;  // in creation order
    QEventLoop *loop = nullptr;  // its modal loop, while it runs
    bool dismissed = false;
    ULONG result = DID_ERROR;    // the dismiss value
};

}  // namespace

static struct {
    std::vector<DialogRun *> running;   // innermost last (user-interface thread only)
} dialogs;

static DialogRun *runOf(HWND hwnd)
{
    for (DialogRun *run : dialogs.running)
        if (run->hwnd == hwnd) return run;
    return nullptr;
}

/* Reading a template */

using platform::resourceULong;
using platform::resourceUShort;

static bool withinUnits(LONG v) { return v >= -MAX_UNITS && v <= MAX_UNITS; }

// One record at *at, which moves on behind it.
static bool readItem(const QByteArray &b, int length, int *at, bool frame, DialogItem *item)
{
    int fixed = ITEM_FIXED_SIZE + (frame ? FRAME_FLAGS_SIZE : 0);
    if (*at + fixed > length) return false;
    item->cls = resourceUShort(b, *at);
    item->id = resourceUShort(b, *at + 2);
    item->x = SHORT(resourceUShort(b, *at + 4));
    item->y = SHORT(resourceUShort(b, *at + 6));
    item->cx = resourceUShort(b, *at + 8);
    item->cy = resourceUShort(b, *at + 10);
    item->style = resourceULong(b, *at + 12);
    item->frameFlags = frame ? resourceULong(b, *at + 16) : 0;
    *at += fixed;
    int end = b.indexOf('\0', *at);
    if (end < 0 || end >= length) return false;
    item->text = b.mid(*at, end - *at);
    *at = end + 1;
    if (!withinUnits(item->x) || !withinUnits(item->y) || item->cx > MAX_UNITS || item->cy > MAX_UNITS)
        return false;
    return true;
}

// The cases: the frame must come first and have a size; a control must be
// of a known class, and a picture static must name its resource.
static bool itemMakesSense(const DialogItem &item, bool frame)
{
    if (frame) return item.cls == CLASS_FRAME && item.cx > 0 && item.cy > 0;
    bool known = false;
    for (ULONG cls : CONTROL_CLASSES) known = known || item.cls == cls;
    if (!known) return false;
    ULONG kind = item.style & 0x000Fu;
    if (item.cls == CLASS_STATIC && (kind == SS_ICON || kind == SS_BITMAP)) {
        bool number = false;
        if (!item.text.startsWith('#')) return false;
        item.text.mid(1).toULong(&number);
        return number;
    }
    return true;
}

// Reads the whole template before anything is made of it: the frame first,
// then the controls; the template's length must lie within the resource and
// end just behind the last control.
static bool readTemplate(const QByteArray &b, std::vector<DialogItem> *items)
{
    if (b.size() < HEADER_SIZE) return false;
    ULONG length = resourceULong(b, 0);
    if (length < ULONG(HEADER_SIZE) || length > ULONG(b.size())) return false;
    if (resourceUShort(b, 4) != RESOURCE_CODE_PAGE) return false;
    int count = resourceUShort(b, 6);
    int at = HEADER_SIZE;
    for (int i = 0; i <= count; i++) {
        DialogItem item;
        bool frame = i == 0;
        if (!readItem(b, int(length), &at, frame, &item) || !itemMakesSense(item, frame)) return false;
        items->push_back(item);
    }
    return at == int(length);
}

/* Making a dialog */

static DialogUnits unitsOf(const QWidget *frame)
{
    DialogUnits fixed;
    if (platform::testSeam.dialogFont && platform::testSeam.dialogFont(&fixed.cxChar, &fixed.cyChar)) return fixed;
    QFontMetrics fm = frame->fontMetrics();
    return {fm.averageCharWidth(), fm.height()};
}

static QRect pixelsOf(const DialogItem &item, const DialogUnits &u)
{
    return QRect(u.x(item.x), u.y(item.y), u.x(item.cx), u.y(item.cy));
}

// The frame, not yet shown, at the template's place on the desktop, and its
// controls; null when the template is missing or damaged.
static bool makeDialog(HWND hwndOwner, PFNWP proc, ULONG idDlg, DialogRun *run)
{
    QByteArray bytes;
    std::vector<DialogItem> items;
    if (!platform::findResource(platform::RT_DIALOG, idDlg, &bytes) || !readTemplate(bytes, &items))
        return false;
    const DialogItem &f = items[0];
    QWidget *frame = platform::createDialogFrame(platform::widgetOf(hwndOwner), proc, &run->hwnd);
    run->frame = frame;
    DialogUnits u = unitsOf(frame);
    QRect size = pixelsOf(f, u);
    frame->setWindowTitle(platform::resourceText(f.text));
    frame->setFixedSize(size.size());
    frame->setGeometry(platform::qtRectFromPm(size.x(), size.y(), size.width(), size.height(),
                                              platform::desktopSize().height()));
    frame->installEventFilter(new DialogKeys(frame, run->hwnd));
    for (size_t i = 1; i < items.size(); i++)
        run->controls.push_back(platform::createControl(frame, run->hwnd, items[i], pixelsOf(items[i], u)));
    return true;
}

static void destroyDialog(DialogRun *run)
{
    for (HWND hwnd : run->controls) platform::destroyControl(hwnd);
    run->controls.clear();
    if (run->hwnd) WinDestroyWindow(run->hwnd);
}

static HWND firstTabStop(const DialogRun *run)
{
    for (HWND hwnd : run->controls) {
        QWidget *w = platform::controlWidget(hwnd);
        if (w && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(w->parentWidget())) return hwnd;
    }
    return 0;
}

// Shows the dialog, modal to its owner or else to the whole program, and
// runs it until it is dismissed (or its frame goes with its owner).
static void runDialog(DialogRun *run, bool owned)
{
    QWidget *frame = run->frame;
    QEventLoop loop;
    run->loop = &loop;
    QObject::connect(frame, &QObject::destroyed, &loop, &QEventLoop::quit);
    frame->setWindowModality(owned ? Qt::WindowModal : Qt::ApplicationModal);
    frame->show();
    frame->raise();
    frame->activateWindow();
    if (platform::testSeam.dialogShown) platform::testSeam.dialogShown(run->hwnd, &loop);
    platform::enterModalLoop();
    if (!run->dismissed) loop.exec();
    platform::leaveModalLoop();
    run->loop = nullptr;
}

// Dialogs are made and run on the user-interface thread only; from any other
// thread WinDlgBox gives DID_ERROR.
ULONG WinDlgBox(HWND, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg, void *pCreateParams)
{
    if (!qApp || QThread::currentThread() != qApp->thread() || !pfnDlgProc || hmod != NULLHANDLE)
        return DID_ERROR;
    DialogRun run;
    if (!makeDialog(hwndOwner, pfnDlgProc, idDlg, &run)) return DID_ERROR;
    dialogs.running.push_back(&run);
    HWND focus = firstTabStop(&run);
    // The procedure may set the focus itself and then answers TRUE.
    MRESULT focusSet = WinSendMsg(run.hwnd, WM_INITDLG, MPFROMLONG(focus), MPFROMP(pCreateParams));
    if (!focusSet && focus && run.frame) platform::controlWidget(focus)->setFocus(Qt::TabFocusReason);
    if (!run.dismissed && run.frame) runDialog(&run, platform::widgetOf(hwndOwner) != nullptr);
    dialogs.running.pop_back();
    destroyDialog(&run);
    return run.result;
}

// The dialog is hidden at once; WinDlgBox destroys it when its run ends.
BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult)
{
    DialogRun *run = runOf(hwndDlg);
    if (!run) return FALSE;
    run->result = usResult;
    run->dismissed = true;
    if (run->frame) run->frame->hide();
    if (run->loop) run->loop->quit();
    return TRUE;
}

/* The default dialog procedure */

// The cases of a command: OK, Cancel and the dialog's own push buttons end
// the dialog with their id, as pressing them would be expected to; any other
// command is left alone, so a stray one never closes a dialog.
static bool endsDialog(const DialogRun *run, ULONG id)
{
    if (id == DID_OK || id == DID_CANCEL) return true;
    for (HWND hwnd : run->controls)
        if (platform::controlId(hwnd) == id && platform::isPushButton(hwnd)) return true;
    return false;
}

MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM)
{
    DialogRun *run = runOf(hwndDlg);
    if (!run) return 0;
    switch (msg) {
    case WM_CLOSE:
        WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
        return 0;
    case WM_COMMAND:
        if (endsDialog(run, SHORT1FROMMP(mp1))) WinDismissDlg(hwndDlg, SHORT1FROMMP(mp1));
        return 0;
    default:
        return 0;
    }
}

// Each dialog's procedure sees the command as from its Cancel button; one
// that does not end on it is ended by the layer.
void platform::cancelDialogs()
{
    std::vector<DialogRun *> runs = dialogs.running;
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        DialogRun *run = *it;
        if (run->dismissed) continue;
        WinSendMsg(run->hwnd, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
        if (!run->dismissed) WinDismissDlg(run->hwnd, DID_CANCEL);
    }
}

static void pressDefault(DialogRun *run)
{
    HWND focus = platform::controlOfWidget(run->frame ? run->frame->focusWidget() : nullptr);
    if (focus && platform::isPushButton(focus)) {
        platform::pressButton(focus);
        return;
    }
    for (HWND hwnd : run->controls) {
        if (platform::isDefaultButton(hwnd)) {
            platform::pressButton(hwnd);
            return;
        }
    }
}

bool DialogKeys::eventFilter(QObject *, QEvent *e)
{
    if (e->type() != QEvent::KeyPress) return false;
    auto *k = static_cast<QKeyEvent *>(e);
    if (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    DialogRun *run = runOf(hwnd);
    if (!run) return false;
    switch (k->key()) {
    case Qt::Key_Escape:
        WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        pressDefault(run);
        return true;
    default:
        return false;
    }
}

/* Windows of a dialog */

HWND WinWindowFromID(HWND hwndParent, ULONG id)
{
    DialogRun *run = runOf(hwndParent);
    if (!run) return 0;
    for (HWND hwnd : run->controls)
        if (platform::controlId(hwnd) == id) return hwnd;
    return 0;
}

HAB WinQueryAnchorBlock(HWND hwnd)
{
    return hwnd == HWND_DESKTOP || platform::windowExists(hwnd) ? platform::anchorBlock() : 0;
}

/* Views for the test library */

HWND platform::innermostDialog() { return dialogs.running.empty() ? 0 : dialogs.running.back()->hwnd; }

QWidget *platform::dialogFrame(HWND hwndDlg)
{
    DialogRun *run = runOf(hwndDlg);
    return run ? run->frame.data() : nullptr;
}

HWND platform::dialogControl(HWND hwndDlg, ULONG index)
{
    DialogRun *run = runOf(hwndDlg);
    return run && index < run->controls.size() ? run->controls[index] : 0;
}
