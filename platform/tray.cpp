// Tray icons: Qt's system tray icon, made only once a tray answers, so that a
// panel that starts after the program still gets the icon. Qt decides once
// per process whether it speaks StatusNotifierItem over D-Bus, at its first
// look for a tray; this layer therefore looks for a tray itself (a watcher on
// the session bus with a host, or an XEmbed tray's selection on the display)
// and leaves Qt's first look until one is there. A tray that goes away (the
// panel ended) is noticed too: the icon goes, and the owner hears of it
// unless a tray answers again within TRAY_GONE_MS, as a restarting panel does.
#include "platform/dos.h"
#include "platform/internal.h"
#include "platform/win.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// How often a waiting icon looks for a tray, and how long it waits for the
// watcher's answer; a panel gets the icon within a look and an answer.
#define TRAY_LOOK_MS   1000
#define TRAY_ANSWER_MS 500
// How long a tray may be gone before the owner hears of it: a panel that
// restarts is back within it, and the hamster is on the desktop again within
// a look and this.
#define TRAY_GONE_MS   2500

namespace {

struct Tray {
    HWND owner = 0;                         // gets activation and WM_TRAYSHOWN
    QPixmap picture;                        // the icon, kept for the icon made later
    QString tip;                            // the tool tip, likewise
    QPointer<QMenu> menu;                   // the context menu; null for none
    QPointer<QSystemTrayIcon> icon;         // made once a tray answers; null until then
    QPointer<QTimer> look;                  // looks for a tray while none answers, and whether
                                            // the one that shows the icon still does
    QPointer<QDBusServiceWatcher> watch;    // tells at once when the StatusNotifierWatcher leaves
    bool viaBus = false;                    // the icon went to a StatusNotifierWatcher's host
    bool going = false;                     // the tray seemed gone: TRAY_GONE_MS are running
};

}  // namespace

static struct {
    platform::HandleTable<Tray> trays;      // every tray icon made
} trayIcons;

static const char watcherService[] = "org.kde.StatusNotifierWatcher";

// A StatusNotifierWatcher on the session bus with a host registered: what
// Qt itself asks before it speaks StatusNotifierItem. The bus is the one the
// environment names; none is started.
static bool watcherBusThere()
{
    const char *address = getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address;
}

static bool watcherWithHost()
{
    if (!watcherBusThere()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    if (!bus.interface()->isServiceRegistered(QString::fromLatin1(watcherService))) return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QString::fromLatin1(watcherService), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(watcherService) << QStringLiteral("IsStatusNotifierHostRegistered");
    QDBusMessage reply = bus.call(get, QDBus::Block, TRAY_ANSWER_MS);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

// The screen number of the display's name (":0.1" is screen 1).
static int screenNumber()
{
    const char *display = getenv("DISPLAY");
    const char *colon = display ? strrchr(display, ':') : nullptr;
    const char *dot = colon ? strchr(colon, '.') : nullptr;
    return dot ? atoi(dot + 1) : 0;
}

// An XEmbed tray: the owner of the screen's _NET_SYSTEM_TRAY_S<n> selection.
static bool xembedTray()
{
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    char name[40];
    snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", screenNumber());
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, strlen(name), name), nullptr);
    if (!atom) return false;
    xcb_atom_t selection = atom->atom;
    free(atom);
    if (selection == XCB_ATOM_NONE) return false;   // never made: nobody owns it
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    free(owner);
    return owned;
}

// The trays that may answer, in the order they are asked.
enum TrayKind { TRAY_NONE, TRAY_BUS, TRAY_XEMBED };

// Qt is asked last, and only once a tray seems to be there: its answer
// counts, since it is Qt that has to reach the tray.
static int trayAnswers()
{
    int kind = watcherWithHost() ? TRAY_BUS : xembedTray() ? TRAY_XEMBED : TRAY_NONE;
    return kind != TRAY_NONE && QSystemTrayIcon::isSystemTrayAvailable() ? kind : TRAY_NONE;
}

// The cases of an activation: a click (or the host's Activate) is the
// window's click; a double click brings a click before it, which is enough;
// the context menu Qt opens itself; the middle button does nothing.
static void makeIcon(const std::shared_ptr<Tray> &tray, int kind)
{
    auto *icon = new QSystemTrayIcon(QIcon(tray->picture), qApp);
    icon->setToolTip(tray->tip);
    if (tray->menu) icon->setContextMenu(tray->menu);
    HWND owner = tray->owner;
    QObject::connect(icon, &QSystemTrayIcon::activated, icon, [owner](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::Trigger) WinPostMsg(owner, WM_SINGLESELECT, 0, 0);
    });
    icon->show();
    tray->icon = icon;
    tray->viaBus = kind == TRAY_BUS;
    // The bus tells when its tray goes; an XEmbed tray is looked at.
    if (tray->viaBus && tray->look) tray->look->stop();
}

// The icon goes while no tray shows it; a new one is made for the next
// tray, which then registers it as any panel's first look does.
static void dropIcon(const std::shared_ptr<Tray> &tray)
{
    delete tray->icon.data();
    if (tray->look) tray->look->start(TRAY_LOOK_MS);
    WinPostMsg(tray->owner, WM_TRAYGONE, 0, 0);
}

// TRAY_GONE_MS after the tray seemed to go: still none answers, so the
// owner shows the hamster elsewhere; a tray that answers again has the
// icon still (Qt registers it with a new watcher itself).
static void settleGone(const std::shared_ptr<Tray> &tray)
{
    tray->going = false;
    if (tray->icon && trayAnswers() == TRAY_NONE) dropIcon(tray);
}

static void startGone(const std::shared_ptr<Tray> &tray)
{
    if (tray->going || !tray->icon) return;
    tray->going = true;
    std::weak_ptr<Tray> weak = tray;
    QTimer::singleShot(TRAY_GONE_MS, qApp, [weak] {
        if (auto t = weak.lock()) settleGone(t);
    });
}

// While an icon shows, the look asks only what is cheap to ask each second:
// the XEmbed tray's selection (the watcher's leaving is told by the bus).
// While none shows, it looks for any tray.
static void lookForTray(const std::shared_ptr<Tray> &tray)
{
    if (tray->icon) {
        if (!tray->viaBus && !xembedTray()) startGone(tray);
        return;
    }
    int kind = trayAnswers();
    if (kind == TRAY_NONE) return;
    makeIcon(tray, kind);
    WinPostMsg(tray->owner, WM_TRAYSHOWN, 0, 0);
}

// A watcher that leaves the bus is a tray gone; one that comes back is
// found by the look, or is the same tray back within TRAY_GONE_MS.
static void watchBus(const std::shared_ptr<Tray> &tray)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    std::weak_ptr<Tray> weak = tray;
    tray->watch = new QDBusServiceWatcher(QString::fromLatin1(watcherService), bus,
                                          QDBusServiceWatcher::WatchForUnregistration, qApp);
    QObject::connect(tray->watch, &QDBusServiceWatcher::serviceUnregistered, tray->watch, [weak] {
        if (auto t = weak.lock()) startGone(t);
    });
}

HTRAY WinCreateTrayIcon(HWND hwndOwner, HBITMAP hbm)
{
    if (!qApp || !platform::windowExists(hwndOwner)) return 0;
    auto tray = std::make_shared<Tray>();
    tray->owner = hwndOwner;
    tray->picture = platform::pixmapOf(hbm);
    // The timer holds the record weakly: it dies with the icon.
    std::weak_ptr<Tray> weak = tray;
    tray->look = new QTimer(qApp);
    QObject::connect(tray->look, &QTimer::timeout, tray->look, [weak] {
        if (auto t = weak.lock()) lookForTray(t);
    });
    tray->look->start(TRAY_LOOK_MS);
    int kind = trayAnswers();
    if (kind != TRAY_NONE) makeIcon(tray, kind);
    if (watcherBusThere()) watchBus(tray);
    return trayIcons.trays.add(tray);
}

BOOL WinQueryTrayShown(HTRAY htray)
{
    auto tray = trayIcons.trays.find(htray);
    return tray && tray->icon;
}

BOOL WinSetTrayIcon(HTRAY htray, HBITMAP hbm)
{
    auto tray = trayIcons.trays.find(htray);
    if (!tray) return FALSE;
    tray->picture = platform::pixmapOf(hbm);
    if (tray->icon) tray->icon->setIcon(QIcon(tray->picture));
    return TRUE;
}

BOOL WinSetTrayToolTip(HTRAY htray, PCSZ pszText)
{
    auto tray = trayIcons.trays.find(htray);
    if (!tray) return FALSE;
    tray->tip = QString::fromUtf8(pszText ? pszText : "");
    if (tray->icon) tray->icon->setToolTip(tray->tip);
    return TRUE;
}

BOOL WinSetTrayMenu(HTRAY htray, HWND hwndMenu)
{
    auto tray = trayIcons.trays.find(htray);
    QMenu *menu = platform::menuOf(hwndMenu);
    if (!tray || !menu) return FALSE;
    tray->menu = menu;
    if (tray->icon) tray->icon->setContextMenu(menu);
    return TRUE;
}

BOOL WinDestroyTrayIcon(HTRAY htray)
{
    auto tray = trayIcons.trays.remove(htray);
    if (!tray) return FALSE;
    delete tray->look.data();
    delete tray->watch.data();
    delete tray->icon.data();
    return TRUE;
}
