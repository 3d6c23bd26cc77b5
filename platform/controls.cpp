// Dialog controls: statics (text, icon, bitmap), entry fields, spin buttons,
// push and radio buttons and multi-line entry fields, each a Qt widget inside its
// dialog's frame with a handle of its own, answering the program's messages
// and its text calls. A template's texts are decoded from the resources'
// code page; every text of the program's crosses into Qt as UTF-8.
#include "platform/controls.h"
#include "platform/utf8.h"
#include "platform/win.h"

#include <QApplication>
#include <QButtonGroup>
#include <QRadioButton>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTextCursor>

#include <climits>
#include <cstring>

using platform::DialogItem;

// Where a WM_COMMAND came from: mp2's low word.
#define CMDSRC_PUSHBUTTON  1u

// An entry field takes this many characters until EM_SETTEXTLIMIT says more.
#define DEFAULT_TEXT_LIMIT 32

// The frame of an entry field or spin button lies around its text area,
// which is the template's rectangle, as a field with a margin is drawn.
#define FIELD_MARGIN       3

static const char HANDLE_PROPERTY[] = "pollnapControl";

namespace {

// A static draws its text, icon or bitmap itself: text at the top left on
// one line; a bitmap at its own size from the lower-left corner, as the
// program's coordinates run, clipped to the control; an icon at its size.
class StaticWidget : public QWidget {
public:
    StaticWidget(QWidget *parent, ULONG style) : QWidget(parent), style_(style) {}
    QString text;
    QPixmap pixmap;             // SS_BITMAP: what it shows; null for nothing
    QIcon icon;                 // SS_ICON
    QSize iconSize;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        switch (style_ & 0x000Fu) {
        case SS_TEXT:
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
            break;
        case SS_BITMAP:
            if (!pixmap.isNull()) painter.drawPixmap(0, height() - pixmap.height(), pixmap);
            break;
        case SS_ICON:
            if (!icon.isNull()) icon.paint(&painter, QRect(QPoint(0, 0), iconSize));
            break;
        }
    }

private:
    ULONG style_;
};

struct Control {
    HWND hwnd = 0;
    HWND dialog = 0;            // the dialog it belongs to, which gets its commands
    ULONG cls = 0;              // CLASS_*
    ULONG id = 0;
    ULONG style = 0;
    SWP pos = {};               // pixels, lower-left origin in the dialog
    QPointer<QWidget> widget;   // dies with the dialog's frame
    // A static's picture from SM_SETHANDLE: borrowed, never freed here.
    LHANDLE shown = 0;
    // A multi-line entry field's import buffer (the program's) and format.
    const char *importBuffer = nullptr;
    ULONG importSize = 0;
    ULONG format = MLFIE_CFTEXT;
    // A push button's text as the program gave it, with its "~".
    QString label;
    // An entry field's text as the program gave it, and as Qt holds it:
    // bytes that are no UTF-8 (from an older build's profile) come back as
    // they were as long as nobody edits the field.
    QByteArray given;
    QString givenAs;
};

}  // namespace

static struct {
    platform::HandleTable<Control> controls;   // every control of every dialog
} controls;

static std::shared_ptr<Control> controlOf(HWND hwnd)
{
    auto c = controls.controls.find(hwnd);
    return c && c->widget ? c : nullptr;
}

template <class W>
static W *widgetAs(const std::shared_ptr<Control> &c)
{
    return c ? qobject_cast<W *>(c->widget.data()) : nullptr;
}

static StaticWidget *staticOf(const std::shared_ptr<Control> &c)
{
    return c && c->cls == CLASS_STATIC ? static_cast<StaticWidget *>(c->widget.data()) : nullptr;
}

/* Making controls */

static QWidget *makeStatic(QWidget *frame, const DialogItem &item, QRect *pixels)
{
    auto *w = new StaticWidget(frame, item.style);
    ULONG kind = item.style & 0x000Fu;
    // "#12" names the picture resource 12.
    ULONG resource = item.text.startsWith('#') ? item.text.mid(1).toULong() : 0;
    if (kind == SS_BITMAP) {
        w->pixmap = platform::bitmapResource(resource);
    } else if (kind == SS_ICON) {
        w->icon = platform::iconResource(resource, &w->iconSize);
        // An icon sized 0 by 0 in the template takes the icon's own size,
        // its lower-left corner staying where the template puts it.
        if (pixels->width() == 0 && pixels->height() == 0) pixels->setSize(w->iconSize);
    } else {
        w->text = platform::resourceText(item.text);
    }
    w->setFocusPolicy(Qt::NoFocus);
    return w;
}

static QWidget *makeEntryField(QWidget *frame, const DialogItem &item)
{
    auto *w = new QLineEdit(frame);
    w->setMaxLength(DEFAULT_TEXT_LIMIT);
    w->setText(platform::resourceText(item.text));
    if (item.style & ES_UNREADABLE) w->setEchoMode(QLineEdit::Password);
    return w;
}

static QWidget *makeListBox(QWidget *frame, const DialogItem &item)
{
    auto *w = new QListWidget(frame);
    w->setSelectionMode(item.style & LS_MULTIPLESEL ? QAbstractItemView::MultiSelection
                                                    : QAbstractItemView::SingleSelection);
    w->setUniformItemSizes(true);
    return w;
}

static QWidget *makeSpinButton(QWidget *frame, const DialogItem &item)
{
    auto *w = new QSpinBox(frame);
    w->setRange(0, INT_MAX);
    // The value follows the typed text only when it is asked for or the
    // user leaves the field, so SPBQ_ALWAYSUPDATE has something to do.
    w->setKeyboardTracking(false);
    if (item.style & SPBS_JUSTRIGHT) w->setAlignment(Qt::AlignRight);
    if (!(item.style & SPBS_MASTER)) w->setButtonSymbols(QAbstractSpinBox::NoButtons);
    return w;
}

static const char RADIO_GROUP_PROPERTY[] = "pollnapRadioGroup";

// A radio button joins the group its frame made last, or begins one with
// WS_GROUP: one of a group is checked at a time, and the arrow keys move
// within it. It tells the dialog nothing; the dialog asks it with
// BM_QUERYCHECK.
static QWidget *makeRadioButton(QWidget *frame, const DialogItem &item)
{
    auto *w = new QRadioButton(platform::mnemonicLabel(platform::resourceText(item.text)), frame);
    auto *group = frame->property(RADIO_GROUP_PROPERTY).value<QButtonGroup *>();
    if (!group || (item.style & WS_GROUP)) {
        group = new QButtonGroup(frame);
        frame->setProperty(RADIO_GROUP_PROPERTY, QVariant::fromValue(group));
    }
    group->addButton(w);
    return w;
}

static QWidget *makeButton(QWidget *frame, const DialogItem &item, HWND hwndDlg)
{
    if ((item.style & 0x000Fu) == BS_AUTORADIOBUTTON) return makeRadioButton(frame, item);
    auto *w = new QPushButton(platform::mnemonicLabel(platform::resourceText(item.text)), frame);
    w->setAutoDefault(false);
    w->setDefault(item.style & BS_DEFAULT);
    ULONG id = item.id;
    QObject::connect(w, &QPushButton::clicked, w, [hwndDlg, id] {
        WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    });
    return w;
}

static QWidget *makeMle(QWidget *frame, const DialogItem &item)
{
    auto *w = new QPlainTextEdit(frame);
    bool readOnly = item.style & MLS_READONLY;
    w->setReadOnly(readOnly);
    if (readOnly) w->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    w->setTabChangesFocus(readOnly || (item.style & MLS_IGNORETAB));
    w->setLineWrapMode(item.style & MLS_WORDWRAP ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    w->setWordWrapMode(QTextOption::WordWrap);
    if (!(item.style & MLS_BORDER)) w->setFrameShape(QFrame::NoFrame);
    w->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    w->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    w->setPlainText(platform::resourceText(item.text));
    return w;
}

namespace platform {

HWND createControl(QWidget *frame, HWND hwndDlg, const DialogItem &item, QRect pixels)
{
    QWidget *w = nullptr;
    QRect shown = pixels;   // the widget's own rectangle, lower-left origin
    switch (item.cls) {
    case CLASS_STATIC: w = makeStatic(frame, item, &pixels); shown = pixels; break;
    case CLASS_ENTRYFIELD: w = makeEntryField(frame, item); break;
    case CLASS_LISTBOX: w = makeListBox(frame, item); break;
    case CLASS_SPINBUTTON: w = makeSpinButton(frame, item); break;
    case CLASS_BUTTON: w = makeButton(frame, item, hwndDlg); break;
    case CLASS_MLE: w = makeMle(frame, item); break;
    default: return 0;
    }
    if (item.cls == CLASS_ENTRYFIELD || item.cls == CLASS_SPINBUTTON)
        shown = pixels.adjusted(-FIELD_MARGIN, -FIELD_MARGIN, FIELD_MARGIN, FIELD_MARGIN);
    w->setGeometry(qtRectFromPm(shown.x(), shown.y(), shown.width(), shown.height(), frame->height()));
    if (item.cls != CLASS_STATIC) w->setFocusPolicy(item.style & WS_TABSTOP ? Qt::StrongFocus : Qt::ClickFocus);
    w->setVisible(item.style & WS_VISIBLE);
    auto c = std::make_shared<Control>();
    c->dialog = hwndDlg;
    c->cls = item.cls;
    c->id = item.id;
    c->style = item.style;
    c->widget = w;
    if (item.cls == CLASS_BUTTON) c->label = platform::resourceText(item.text);
    // The Tab key reaches a group of radio buttons, and the arrow keys move
    // within the group, checking as they go.
    if (qobject_cast<QRadioButton *>(w)) w->setFocusPolicy(Qt::StrongFocus);
    c->pos.x = pixels.x();
    c->pos.y = pixels.y();
    c->pos.cx = pixels.width();
    c->pos.cy = pixels.height();
    c->hwnd = c->pos.hwnd = controls.controls.add(c);
    w->setProperty(HANDLE_PROPERTY, uint(c->hwnd));
    return c->hwnd;
}

// The widget goes with its dialog's frame.
void destroyControl(HWND hwnd) { controls.controls.remove(hwnd); }

bool controlExists(HWND hwnd) { return controls.controls.find(hwnd) != nullptr; }

ULONG controlCount() { return ULONG(controls.controls.size()); }

QWidget *controlWidget(HWND hwnd)
{
    auto c = controlOf(hwnd);
    return c ? c->widget.data() : nullptr;
}

HWND controlOfWidget(const QWidget *w)
{
    for (; w && !w->isWindow(); w = w->parentWidget()) {
        QVariant h = w->property(HANDLE_PROPERTY);
        if (h.isValid()) return HWND(h.toUInt());
    }
    return 0;
}

ULONG controlId(HWND hwnd)
{
    auto c = controlOf(hwnd);
    return c ? c->id : 0;
}

bool queryControlPos(HWND hwnd, SWP *pswp)
{
    auto c = controlOf(hwnd);
    if (!c) return false;
    *pswp = c->pos;
    pswp->fl = c->widget->isVisible() ? SWP_SHOW : SWP_HIDE;
    return true;
}

bool isPushButton(HWND hwnd)
{
    auto *b = widgetAs<QPushButton>(controlOf(hwnd));
    return b && b->isVisible() && b->isEnabled();
}

bool isDefaultButton(HWND hwnd)
{
    auto c = controlOf(hwnd);
    return isPushButton(hwnd) && (c->style & BS_DEFAULT);
}

bool pressButton(HWND hwnd)
{
    auto *b = widgetAs<QPushButton>(controlOf(hwnd));
    if (!b || !b->isEnabled()) return false;
    b->click();
    return true;
}

bool controlFacts(HWND hwnd, ControlFacts *facts)
{
    auto c = controlOf(hwnd);
    if (!c || !facts) return false;
    facts->cls = c->cls;
    facts->id = c->id;
    facts->style = c->style;
    facts->widget = c->widget;
    StaticWidget *s = staticOf(c);
    facts->shown = !s ? QSize(0, 0) : !s->pixmap.isNull() ? s->pixmap.size() : !s->icon.isNull() ? s->iconSize : QSize(0, 0);
    return true;
}

}  // namespace platform

/* Messages */

static MRESULT staticMessage(const std::shared_ptr<Control> &c, ULONG msg, MPARAM mp1)
{
    StaticWidget *s = staticOf(c);
    switch (msg) {
    case SM_SETHANDLE: {
        // A picture of the program's, shown as long as it is set here; the
        // control shares its pixels, so that freeing it stays the program's
        // business and a freed one does not break the control.
        LHANDLE h = LHANDLE(LONGFROMMP(mp1));
        ULONG kind = c->style & 0x000Fu;
        if (kind == SS_BITMAP) {
            QPixmap p = platform::pixmapOf(h);
            if (h && p.isNull()) return FALSE;
            s->pixmap = p;
        } else if (kind == SS_ICON) {
            QIcon icon = platform::iconOf(h);
            if (h && icon.isNull()) return FALSE;
            s->icon = icon;
            if (!icon.isNull()) s->iconSize = icon.availableSizes().value(0, s->iconSize);
        } else {
            return FALSE;
        }
        c->shown = h;
        s->update();
        return TRUE;
    }
    case SM_QUERYHANDLE:
        return c->shown;
    default:
        return 0;
    }
}

static MRESULT entryFieldMessage(const std::shared_ptr<Control> &c, ULONG msg, MPARAM mp1)
{
    auto *e = widgetAs<QLineEdit>(c);
    if (msg == EM_SETTEXTLIMIT) {
        e->setMaxLength(qMax(0, int(SHORT1FROMMP(mp1))));
        return TRUE;
    }
    if (msg == EM_SETHINT) {
        const char *hint = static_cast<const char *>(PVOIDFROMMP(mp1));
        e->setPlaceholderText(platform::programText(QByteArray(hint ? hint : "")));
        return TRUE;
    }
    return 0;
}

static MRESULT buttonMessage(const std::shared_ptr<Control> &c, ULONG msg, MPARAM mp1)
{
    auto *r = widgetAs<QRadioButton>(c);
    if (!r) return 0;
    switch (msg) {
    case BM_QUERYCHECK: return r->isChecked() ? 1 : 0;
    case BM_SETCHECK: r->setChecked(LONGFROMMP(mp1) != 0); return TRUE;
    default: return 0;
    }
}

// The cases of a typed text: a number within the limits is the value; a
// number outside them is held to the nearer limit; anything else (nothing
// typed) is not a value, and the last value stays.
static bool takeTypedValue(QSpinBox *s)
{
    bool ok = false;
    qlonglong typed = s->cleanText().trimmed().toLongLong(&ok);
    if (!ok) {
        s->setValue(s->value());   // shows the last value again
        return false;
    }
    s->setValue(int(qBound(qlonglong(s->minimum()), typed, qlonglong(s->maximum()))));
    return typed >= s->minimum() && typed <= s->maximum();
}

// A value outside the limits is held to the nearer limit when it is set,
// so that the spin button always shows a value it can report.
static MRESULT spinMessage(const std::shared_ptr<Control> &c, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    auto *s = widgetAs<QSpinBox>(c);
    switch (msg) {
    case SPBM_SETLIMITS: {
        LONG upper = LONG(LONGFROMMP(mp1)), lower = LONG(LONGFROMMP(mp2));
        if (lower > upper) return FALSE;
        s->setRange(lower, upper);
        return TRUE;
    }
    case SPBM_SETCURRENTVALUE: {
        LONG value = LONG(LONGFROMMP(mp1));
        s->setValue(int(qBound<LONG>(s->minimum(), value, s->maximum())));
        return value >= s->minimum() && value <= s->maximum();
    }
    case SPBM_QUERYVALUE: {
        ULONG how = SHORT2FROMMP(mp2);
        bool valid = true;
        if (how == SPBQ_ALWAYSUPDATE)
            valid = takeTypedValue(s);
        else if (how == SPBQ_UPDATEIFVALID) {
            bool ok = false;
            qlonglong typed = s->cleanText().trimmed().toLongLong(&ok);
            valid = ok && typed >= s->minimum() && typed <= s->maximum();
            if (valid) s->setValue(int(typed));
        }
        if (auto *value = static_cast<LONG *>(PVOIDFROMMP(mp1))) *value = s->value();
        return valid;
    }
    default:
        return 0;
    }
}

// Indexes count from 0; LIT_END puts an item last. Texts are the program's,
// and one cut to the buffer is cut between characters.
static MRESULT listBoxMessage(const std::shared_ptr<Control> &c, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    auto *l = widgetAs<QListWidget>(c);
    int count = l->count();
    int index = int(LONG(LONGFROMMP(mp1)));
    switch (msg) {
    case LM_QUERYITEMCOUNT:
        return count;
    case LM_INSERTITEM: {
        const char *text = static_cast<const char *>(PVOIDFROMMP(mp2));
        int at = index < 0 || index > count ? count : index;
        l->insertItem(at, platform::programText(QByteArray(text ? text : "")));
        return at;
    }
    case LM_SELECTITEM:
        if (index < 0 || index >= count) return FALSE;
        l->item(index)->setSelected(LONGFROMMP(mp2) != 0);
        return TRUE;
    case LM_QUERYSELECTION:
        for (int i = index < 0 ? 0 : index + 1; i < count; i++)
            if (l->item(i)->isSelected()) return i;
        return MRESULT(LIT_NONE);
    case LM_QUERYITEMTEXT: {
        int item = SHORT1FROMMP(mp1), size = SHORT2FROMMP(mp1);
        char *buffer = static_cast<char *>(PVOIDFROMMP(mp2));
        if (item >= count || size < 1 || !buffer) return 0;
        QByteArray whole = l->item(item)->text().toUtf8();
        QByteArray text = whole.left(utf8Fit(whole.constData(), int(whole.size()), size - 1));
        memcpy(buffer, text.constData(), size_t(text.size()));
        buffer[text.size()] = '\0';
        return text.size();
    }
    case LM_DELETEALL:
        l->clear();
        return TRUE;
    default:
        return 0;
    }
}

// Imported bytes are the program's text: with MLFIE_NOTRANS a LF breaks a
// line; otherwise CR LF does (a lone LF too).
static MRESULT mleImport(const std::shared_ptr<Control> &c, QPlainTextEdit *m, IPT *ipt, ULONG count)
{
    if (!c->importBuffer || !ipt) return 0;
    ULONG n = qMin(count, c->importSize);
    QString text = platform::programText(QByteArray(c->importBuffer, int(n)));
    if (c->format != MLFIE_NOTRANS) text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QTextCursor cursor(m->document());
    int length = m->document()->characterCount() - 1;
    int at = *ipt < 0 || *ipt > length ? length : int(*ipt);
    cursor.setPosition(at);
    cursor.insertText(text);
    *ipt = at + int(text.size());
    return n;
}

// Positions and lengths count characters; a line break is one.
static MRESULT mleMessage(const std::shared_ptr<Control> &c, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    auto *m = widgetAs<QPlainTextEdit>(c);
    int length = m->document()->characterCount() - 1;
    switch (msg) {
    case MLM_SETTABSTOP:
        m->setTabStopDistance(LONG(LONGFROMMP(mp1)));
        return TRUE;
    case MLM_QUERYTEXTLENGTH:
        return length;
    case MLM_FORMAT:
        c->format = LONGFROMMP(mp1);
        return TRUE;
    case MLM_SETIMPORTEXPORT:
        c->importBuffer = static_cast<const char *>(PVOIDFROMMP(mp1));
        c->importSize = LONGFROMMP(mp2);
        return TRUE;
    case MLM_IMPORT:
        return mleImport(c, m, static_cast<IPT *>(PVOIDFROMMP(mp1)), LONGFROMMP(mp2));
    case MLM_DELETE: {
        int first = qBound(0, int(LONG(LONGFROMMP(mp1))), length);
        int count = qBound(0, int(LONG(LONGFROMMP(mp2))), length - first);
        QTextCursor cursor(m->document());
        cursor.setPosition(first);
        cursor.setPosition(first + count, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        return count;
    }
    case MLM_DISABLEREFRESH:
        m->setUpdatesEnabled(false);
        return TRUE;
    case MLM_ENABLEREFRESH:
        m->setUpdatesEnabled(true);
        m->viewport()->update();
        return TRUE;
    default:
        return 0;
    }
}

namespace platform {

bool sendToControl(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT *result)
{
    auto c = controlOf(hwnd);
    if (!c) return false;
    switch (c->cls) {
    case CLASS_STATIC: *result = staticMessage(c, msg, mp1); break;
    case CLASS_ENTRYFIELD: *result = entryFieldMessage(c, msg, mp1); break;
    case CLASS_SPINBUTTON: *result = spinMessage(c, msg, mp1, mp2); break;
    case CLASS_MLE: *result = mleMessage(c, msg, mp1, mp2); break;
    case CLASS_LISTBOX: *result = listBoxMessage(c, msg, mp1, mp2); break;
    case CLASS_BUTTON: *result = buttonMessage(c, msg, mp1); break;
    default: *result = 0; break;
    }
    return true;
}

}  // namespace platform

BOOL WinEnableWindow(HWND hwnd, BOOL fEnable)
{
    auto c = controlOf(hwnd);
    if (!c) return FALSE;
    c->widget->setEnabled(fEnable);
    return TRUE;
}

BOOL WinIsWindowEnabled(HWND hwnd)
{
    auto c = controlOf(hwnd);
    return c && c->widget->isEnabled();
}

/* Texts of windows */

static bool setControlText(const std::shared_ptr<Control> &c, const QByteArray &bytes)
{
    QWidget *w = c->widget;
    QString text = platform::programText(bytes);
    if (StaticWidget *s = staticOf(c)) {
        s->text = text;
        s->update();
    } else if (auto *e = qobject_cast<QLineEdit *>(w)) {
        e->setText(text);
        // Only bytes that are no UTF-8, and only when the field holds them
        // whole; anything else UTF-8 gives back by itself.
        bool keep = e->text() == text && text.toUtf8() != bytes;
        c->given = keep ? bytes : QByteArray();
        c->givenAs = keep ? text : QString();
    } else if (auto *spin = qobject_cast<QSpinBox *>(w)) {
        bool ok = false;
        int value = text.trimmed().toInt(&ok);
        if (!ok) return false;
        spin->setValue(value);
    } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
        c->label = text;
        b->setText(platform::mnemonicLabel(text));
    } else if (auto *m = qobject_cast<QPlainTextEdit *>(w)) {
        m->setPlainText(text);
    }
    return true;
}

static QByteArray controlText(const std::shared_ptr<Control> &c)
{
    QWidget *w = c->widget;
    if (StaticWidget *s = staticOf(c)) return s->text.toUtf8();
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return !c->given.isNull() && e->text() == c->givenAs ? c->given : e->text().toUtf8();
    if (auto *spin = qobject_cast<QSpinBox *>(w)) return spin->text().toUtf8();
    if (qobject_cast<QAbstractButton *>(w)) return c->label.toUtf8();
    if (auto *m = qobject_cast<QPlainTextEdit *>(w)) return m->toPlainText().toUtf8();
    return QByteArray();
}

// A control's text, or a frame's title.
BOOL WinSetWindowText(HWND hwnd, PCSZ pszText)
{
    QByteArray bytes(pszText ? pszText : "");
    if (auto c = controlOf(hwnd)) return setControlText(c, bytes);
    QWidget *w = platform::widgetOf(hwnd);
    if (!w) return FALSE;
    w->setWindowTitle(platform::programText(bytes));
    return TRUE;
}

LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PSZ pchBuffer)
{
    if (pchBuffer && cchBufferMax > 0) pchBuffer[0] = '\0';
    if (auto c = controlOf(hwnd)) return platform::copyBytes(controlText(c), cchBufferMax, pchBuffer);
    QWidget *w = platform::widgetOf(hwnd);
    return w ? platform::copyText(w->windowTitle(), cchBufferMax, pchBuffer) : 0;
}

BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText)
{
    return WinSetWindowText(WinWindowFromID(hwndDlg, idItem), pszText);
}

ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, PSZ pszText)
{
    return ULONG(WinQueryWindowText(WinWindowFromID(hwndDlg, idItem), cchBufferMax, pszText));
}
