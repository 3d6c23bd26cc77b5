// Dialogs as a test drives them: a driver run each time a dialog shows,
// fixed dialog units, the controls as the user meets them, and keys.
#include "platform/testing/faults.h"
#include "platform/controls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

static struct {
    PFNDLGHOOK hook = nullptr;   // the test's driver; null: none (user-interface thread only)
    void *hookArg = nullptr;
    int cxChar = 0;              // fixed dialog font metrics, pixels; 0: the font's own
    int cyChar = 0;
} driving;

// The driver runs inside the dialog's modal loop, once it is up; a dialog
// that ends before then takes the queued call with it.
static void dialogShown(HWND hwndDlg, QObject *run)
{
    PFNDLGHOOK hook = driving.hook;
    if (!hook) return;
    void *arg = driving.hookArg;
    QMetaObject::invokeMethod(run, [hook, hwndDlg, arg] { hook(hwndDlg, arg); }, Qt::QueuedConnection);
}

static bool dialogFont(int *cxChar, int *cyChar)
{
    if (driving.cxChar <= 0 || driving.cyChar <= 0) return false;
    *cxChar = driving.cxChar;
    *cyChar = driving.cyChar;
    return true;
}

[[maybe_unused]] static const bool installed = [] {
    platform::testSeam.dialogShown = dialogShown;
    platform::testSeam.dialogFont = dialogFont;
    return true;
}();

void PlatformSetDialogHook(PFNDLGHOOK fn, void *arg)
{
    driving.hook = fn;
    driving.hookArg = arg;
}

HWND PlatformActiveDialog() { return platform::innermostDialog(); }

void PlatformSetDialogFontMetrics(LONG cxChar, LONG cyChar)
{
    driving.cxChar = cxChar;
    driving.cyChar = cyChar;
}

// Each kind of widget answers for what it can be: a push button whether it
// is the default, an entry field its echo and limit, and so on.
static void describeWidget(QWidget *w, PLATFORMCONTROL *info)
{
    info->visible = w->isVisibleTo(w->parentWidget());
    info->tabStop = (w->focusPolicy() & Qt::TabFocus) != 0;
    if (auto *b = qobject_cast<QPushButton *>(w)) info->isDefault = b->isDefault();
    if (auto *e = qobject_cast<QLineEdit *>(w)) {
        info->readOnly = e->isReadOnly();
        info->unreadable = e->echoMode() != QLineEdit::Normal;
        info->textLimit = e->maxLength();
        info->alignRight = (e->alignment() & Qt::AlignRight) != 0;
    }
    if (auto *s = qobject_cast<QSpinBox *>(w)) {
        info->lower = s->minimum();
        info->upper = s->maximum();
        info->alignRight = (s->alignment() & Qt::AlignRight) != 0;
    }
    if (auto *m = qobject_cast<QPlainTextEdit *>(w)) {
        info->readOnly = m->isReadOnly();
        info->wordWrap = m->lineWrapMode() == QPlainTextEdit::WidgetWidth &&
                         m->wordWrapMode() == QTextOption::WordWrap;
        info->border = m->frameShape() != QFrame::NoFrame;
        info->tabMovesFocus = m->tabChangesFocus();
        info->tabStopPixels = LONG(m->tabStopDistance());
    }
}

BOOL PlatformQueryControl(HWND hwndDlg, ULONG index, PLATFORMCONTROL *info)
{
    HWND hwnd = platform::dialogControl(hwndDlg, index);
    platform::ControlFacts facts;
    if (!hwnd || !info || !platform::controlFacts(hwnd, &facts)) return FALSE;
    *info = {};
    info->hwnd = hwnd;
    info->cls = facts.cls;
    info->id = facts.id;
    info->style = facts.style;
    info->shownCx = facts.shown.width();
    info->shownCy = facts.shown.height();
    describeWidget(facts.widget, info);
    return TRUE;
}

// Follows Qt's focus chain, which Tab walks, from the frame round to it.
ULONG PlatformDialogTabOrder(HWND hwndDlg, HWND *ahwnd, ULONG max)
{
    QWidget *frame = platform::dialogFrame(hwndDlg);
    if (!frame || !ahwnd) return 0;
    ULONG n = 0;
    for (QWidget *w = frame->nextInFocusChain(); w && w != frame && n < max; w = w->nextInFocusChain()) {
        HWND hwnd = platform::controlOfWidget(w);
        QWidget *cw = platform::controlWidget(hwnd);
        if (!hwnd || cw != w || !(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(frame)) continue;
        ahwnd[n++] = hwnd;
    }
    return n;
}

HWND PlatformFocusWindow(HWND hwndDlg)
{
    QWidget *frame = platform::dialogFrame(hwndDlg);
    return frame ? platform::controlOfWidget(frame->focusWidget()) : 0;
}

BOOL PlatformPressKey(HWND hwnd, ULONG key)
{
    QWidget *w = platform::controlWidget(hwnd);
    if (w)
        w->setFocus(Qt::OtherFocusReason);
    else if ((w = platform::widgetOf(hwnd)) && w->focusWidget())
        w = w->focusWidget();
    if (!w) return FALSE;
    int code = key == PLATFORM_KEY_ESCAPE ? Qt::Key_Escape
             : key == PLATFORM_KEY_ENTER  ? Qt::Key_Return
             : key == PLATFORM_KEY_TAB    ? Qt::Key_Tab
             : key == PLATFORM_KEY_BACKSPACE ? Qt::Key_Backspace
             : key == PLATFORM_KEY_END    ? Qt::Key_End
                                          : int(QChar(char16_t(key)).toUpper().unicode());
    QString text = key >= 0x20 && key < 0x7F ? QString(QChar(char16_t(key))) : QString();
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
    return TRUE;
}
