// Popup menus: a menu template from the program's resources becomes a QMenu;
// the item the user chooses reaches the menu's owner as a posted WM_COMMAND.
// The menu works like any other window of the thread: while it is open, the
// main loop goes on dispatching posted messages.
#include "platform/dos.h"
#include "platform/internal.h"
#include "platform/win.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

// The template's item styles and attributes that this layer knows.
#define MIS_TEXT       0x0001u
#define MIS_BITMAP     0x0002u
#define MIS_SEPARATOR  0x0004u
#define MIS_OWNERDRAW  0x0008u
#define MIS_SUBMENU    0x0010u
#define MIA_CHECKED    0x2000u
#define MIA_DISABLED   0x4000u

// Where a WM_COMMAND came from: mp2's low word.
#define CMDSRC_MENU    2u

namespace {

struct Menu {
    QPointer<QMenu> menu;      // dies with the window it was loaded for
    HWND owner = 0;            // gets the chosen command; set by each WinPopupMenu
};

// One item of a template, as read.
struct MenuItem {
    USHORT style;              // MIS_* flags
    USHORT attribute;          // MIA_* flags
    USHORT id;                 // the command id; 0xFFFF for a separator
    QByteArray text;           // RESOURCE_CODE_PAGE, without its NUL; empty for a separator
};

// The header: length (4 bytes), code page (2), a field we do not use (2),
// item count (2).
const int HEADER_SIZE = 10;
const int ITEM_FIXED_SIZE = 6;

}  // namespace

static struct {
    platform::HandleTable<Menu> menus;   // every menu loaded
} menus;

using platform::resourceULong;
using platform::resourceUShort;

// The template's own length must lie within the resource and hold the header.
static bool readHeader(const QByteArray &bytes, int *length, int *count)
{
    if (bytes.size() < HEADER_SIZE) return false;
    ULONG declared = resourceULong(bytes, 0);
    if (declared < (ULONG)HEADER_SIZE || declared > (ULONG)bytes.size()) return false;
    *length = (int)declared;
    *count = resourceUShort(bytes, 8);
    return true;
}

// One item at *at, which moves on behind it. Every item but a separator
// carries a NUL-terminated text. Submenus, bitmaps and owner-drawn items are
// not supported: such a template is refused rather than shown wrongly.
static bool readItem(const QByteArray &bytes, int length, int *at, MenuItem *item)
{
    if (*at + ITEM_FIXED_SIZE > length) return false;
    item->style = resourceUShort(bytes, *at);
    item->attribute = resourceUShort(bytes, *at + 2);
    item->id = resourceUShort(bytes, *at + 4);
    *at += ITEM_FIXED_SIZE;
    if (item->style & (MIS_BITMAP | MIS_OWNERDRAW | MIS_SUBMENU)) return false;
    item->text.clear();
    if (item->style & MIS_SEPARATOR) return true;
    int end = bytes.indexOf('\0', *at);
    if (end < 0 || end >= length) return false;
    item->text = bytes.mid(*at, end - *at);
    *at = end + 1;
    return true;
}

static void addItem(QMenu *menu, const MenuItem &item)
{
    if (item.style & MIS_SEPARATOR) {
        menu->addSeparator();
        return;
    }
    QAction *action = menu->addAction(platform::mnemonicLabel(platform::resourceText(item.text)));
    action->setData(item.id);
    action->setEnabled(!(item.attribute & MIA_DISABLED));
    if (item.attribute & MIA_CHECKED) {
        action->setCheckable(true);
        action->setChecked(true);
    }
}

static bool buildMenu(QMenu *menu, const QByteArray &bytes)
{
    int length = 0, count = 0;
    if (!readHeader(bytes, &length, &count)) return false;
    int at = HEADER_SIZE;
    for (int i = 0; i < count; i++) {
        MenuItem item;
        if (!readItem(bytes, length, &at, &item)) return false;
        addItem(menu, item);
    }
    return true;
}

namespace {

// Lets a mouse button's release reach the menu only after a press inside it
// since it opened. The release (or the rest of the click) that opened the
// menu, which can arrive once the menu is under the pointer, then chooses
// nothing; a press and a release inside the menu, or the keyboard, do.
class ReleaseGuard : public QObject {
public:
    using QObject::QObject;
    bool armed = false;        // a press inside the menu came since it opened

protected:
    // Only QWidget is asked of the menu: the filter also sees the events of a
    // menu being destroyed, which is no longer a QMenu by then.
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        auto *menu = static_cast<QWidget *>(watched);
        switch (e->type()) {
        case QEvent::Show:
            armed = false;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            armed = menu->rect().contains(static_cast<QMouseEvent *>(e)->position().toPoint());
            break;
        case QEvent::MouseButtonRelease:
            if (!armed) return true;
            armed = false;
            break;
        default:
            break;
        }
        return false;
    }
};

}  // namespace

namespace {

// A menu handed to a tray gets a platform menu with an item for each action,
// which QMenu deletes only as each action leaves it while it is still a
// QMenu: its actions, deleted as its children later in its destruction,
// would leave those items behind. So they leave first.
class PopupMenu : public QMenu {
public:
    using QMenu::QMenu;
    ~PopupMenu() override { clear(); }
};

}  // namespace

HWND WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu)
{
    QByteArray bytes;
    if (!qApp || hmod != NULLHANDLE) return 0;
    if (!platform::findResource(platform::RT_MENU, idMenu, &bytes)) return 0;
    QMenu *menu = new PopupMenu(platform::widgetOf(hwndFrame));
    if (!buildMenu(menu, bytes)) {
        delete menu;
        return 0;
    }
    menu->installEventFilter(new ReleaseGuard(menu));
    auto entry = std::make_shared<Menu>();
    entry->menu = menu;
    entry->owner = hwndFrame;
    // Posted, as a choice from the menu always is: the owner handles it after
    // the message that opened the menu.
    QObject::connect(menu, &QMenu::triggered, menu, [entry](QAction *action) {
        diag("menu command %u\n", action->data().toUInt());
        WinPostMsg(entry->owner, WM_COMMAND, MPFROMSHORT(action->data().toUInt()),
                   MPFROM2SHORT(CMDSRC_MENU, TRUE));
    });
    return menus.menus.add(entry);
}

// The menu's top-left corner in Qt's pixels: at the given point of the
// parent, as menus on Linux desktops open, and flipped to the left of or
// above the point where the screen has no room for it there; then held on
// the desktop as the options ask.
static QPoint popupCorner(HWND hwndParent, LONG x, LONG y, QSize size, ULONG fs)
{
    if (hwndParent != HWND_DESKTOP) {
        SWP parent;
        if (WinQueryWindowPos(hwndParent, &parent)) x += parent.x, y += parent.y;
    }
    QSize desk = platform::desktopSize();
    QPoint at(x, desk.height() - 1 - y);
    QPoint corner = at;
    if (corner.x() + size.width() > desk.width()) corner.setX(at.x() + 1 - size.width());
    if (corner.y() + size.height() > desk.height()) corner.setY(at.y() + 1 - size.height());
    if (fs & PU_HCONSTRAIN) corner.setX(qBound(0, corner.x(), qMax(0, desk.width() - size.width())));
    if (fs & PU_VCONSTRAIN) corner.setY(qBound(0, corner.y(), qMax(0, desk.height() - size.height())));
    return corner;
}

// Shows the menu and returns at once; the choice comes later as a posted
// WM_COMMAND. Either mouse button and the keyboard work the menu, and no item
// is preselected.
BOOL WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y, LONG, ULONG fs)
{
    auto entry = menus.menus.find(hwndMenu);
    QMenu *menu = entry ? entry->menu.data() : nullptr;
    if (!menu) return FALSE;
    entry->owner = hwndOwner;
    menu->popup(popupCorner(hwndParent, x, y, menu->sizeHint(), fs));
    return TRUE;
}

// A separator that separates nothing any more, first, last or beside
// another, goes: a tray's host shows every separator it is given.
static void dropLoneSeparators(QMenu *menu)
{
    bool previousSeparates = true;   // the start counts as a separator
    for (QAction *action : menu->actions()) {
        if (action->isSeparator() && previousSeparates) {
            menu->removeAction(action);
            delete action;
            continue;
        }
        previousSeparates = action->isSeparator();
    }
    QList<QAction *> actions = menu->actions();
    if (!actions.isEmpty() && actions.last()->isSeparator()) {
        menu->removeAction(actions.last());
        delete actions.last();
    }
}

BOOL WinDeleteMenuItem(HWND hwndMenu, USHORT idItem)
{
    QMenu *menu = platform::menuOf(hwndMenu);
    if (!menu) return FALSE;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator() || action->data().toUInt() != idItem) continue;
        menu->removeAction(action);
        delete action;
        dropLoneSeparators(menu);
        return TRUE;
    }
    return FALSE;
}

QMenu *platform::menuOf(HWND hwndMenu)
{
    auto entry = menus.menus.find(hwndMenu);
    return entry ? entry->menu.data() : nullptr;
}
