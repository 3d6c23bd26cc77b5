// Desktop notifications through the freedesktop notification service on the
// session bus. The bus is the one DBUS_SESSION_BUS_ADDRESS names, reached at
// the first notice; nothing here starts a bus. The call is asynchronous: the
// program never waits for the service, and a missing service or bus costs a
// diagnostic line and nothing else. The service's signals for its notices
// (an action chosen, a notice closed) reach the window that showed the last
// notice as messages; the window tells its own notices apart by their ids.
#include "platform/dos.h"
#include "platform/internal.h"
#include "platform/win.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>
#include <QObject>

#include <cstdlib>

static const char service[] = "org.freedesktop.Notifications";
static const char path[] = "/org/freedesktop/Notifications";
static const char connectionName[] = "pollnap-notify";

// The hints every notice carries: it is about mail that came, from the
// program whose desktop file is pollnap.desktop, so that the desktop can
// group it, sound it and silence it by its own rules.
static const char category[] = "email.arrived";
static const char desktopEntry[] = "pollnap";
static const char soundName[] = "message-new-email";
static const char openKey[] = "open";           // the "Open" button's action key
static const char markReadKey[] = "mark-read";  // the "Mark read" button's

namespace {

// Receives the service's two signals and hands them to the window as
// messages.
class Listener : public QObject {
    Q_OBJECT
public:
    HWND hwnd = 0;   // the owner of the last notice; 0 until one is shown

public slots:
    void actionInvoked(uint id, const QString &key)
    {
        ULONG action = key == QLatin1String("default") || key == QLatin1String(openKey) ? NA_OPEN
                       : key == QLatin1String(markReadKey)                            ? NA_MARK_READ
                                                                                      : 0;
        if (!action) return;
        diag("notification %u action %s\n", id, key.toUtf8().constData());
        if (hwnd) WinPostMsg(hwnd, WM_NOTIFYACTION, MPFROMLONG(id), MPFROMLONG(action));
    }
    void notificationClosed(uint id, uint reason)
    {
        if (hwnd) WinPostMsg(hwnd, WM_NOTIFYCLOSED, MPFROMLONG(id), MPFROMLONG(reason));
    }
};

}  // namespace

static struct {
    Listener *listener = nullptr;   // made with the connection's first use; lives as long as qApp
    bool connected = false;         // its slots are connected to the present connection
} heard;

// Connected once per connection: a connection made anew after a failure
// gets them again.
static void listen(QDBusConnection &bus)
{
    if (!heard.listener) {
        heard.listener = new Listener;
        heard.listener->setParent(qApp);
    }
    if (heard.connected) return;
    heard.connected = true;
    QString iface = QString::fromLatin1(service);
    bus.connect(QString(), QString::fromLatin1(path), iface, QStringLiteral("ActionInvoked"), heard.listener,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(QString(), QString::fromLatin1(path), iface, QStringLiteral("NotificationClosed"),
                heard.listener, SLOT(notificationClosed(uint, uint)));
}

// The session bus, connected once; false (after a diagnostic line) where the
// environment names none or it cannot be reached.
static bool sessionBus(QDBusConnection *bus)
{
    const char *address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        diag("notification not shown: no session bus\n");
        return false;
    }
    *bus = QDBusConnection(QString::fromLatin1(connectionName));
    if (!bus->isConnected())
        *bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(address), QString::fromLatin1(connectionName));
    if (!bus->isConnected()) {
        QDBusConnection::disconnectFromBus(QString::fromLatin1(connectionName));   // try again next time
        heard.connected = false;
        diag("notification not shown: session bus not reached\n");
        return false;
    }
    listen(*bus);
    return true;
}

// The icon as the service's "image-data" hint: width, height, row stride,
// alpha, bits per sample, channels, and the pixels as RGBA bytes.
static QVariant imageHint(HPOINTER hptrIcon)
{
    QIcon icon = platform::iconOf(hptrIcon);
    QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty()) return QVariant();
    QImage image = icon.pixmap(sizes.first()).toImage().convertToFormat(QImage::Format_RGBA8888);
    QByteArray pixels(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
    QDBusArgument arg;
    arg.beginStructure();
    arg << image.width() << image.height() << int(image.bytesPerLine()) << true << 8 << 4 << pixels;
    arg.endStructure();
    return QVariant::fromValue(arg);
}

static struct {
    int markup = -1;         // "body-markup" among the service's capabilities: 1, 0, or -1 not known
    int actions = -1;        // "actions" among them: 1, 0, or -1 not known
    bool asked = false;      // GetCapabilities went out
} caps;

// Asked once, without waiting: until the answer comes the caller assumes the
// safe side.
LONG WinNotifyMarkup(void)
{
    if (caps.asked || !qApp) return caps.markup;
    QDBusConnection bus(QString{});
    if (!getenv("DBUS_SESSION_BUS_ADDRESS") || !sessionBus(&bus)) return caps.markup;
    caps.asked = true;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QString::fromLatin1(service), QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher *w) {
        QDBusPendingReply<QStringList> reply = *w;
        if (reply.isError()) caps.asked = false;   // asked again at the next notice
        else {
            caps.markup = reply.value().contains(QStringLiteral("body-markup")) ? 1 : 0;
            caps.actions = reply.value().contains(QStringLiteral("actions")) ? 1 : 0;
        }
        w->deleteLater();
    });
    return caps.markup;
}

// The icon, the kind of notice and whose it is, and the sound: the theme's
// new-mail sound, or none at all.
static void addHints(QVariantMap *hints, HPOINTER hptrIcon, ULONG fl)
{
    QVariant image = imageHint(hptrIcon);
    if (image.isValid()) (*hints)[QStringLiteral("image-data")] = image;
    (*hints)[QStringLiteral("category")] = QString::fromLatin1(category);
    (*hints)[QStringLiteral("desktop-entry")] = QString::fromLatin1(desktopEntry);
    if (fl & NF_SOUND) (*hints)[QStringLiteral("sound-name")] = QString::fromLatin1(soundName);
    else (*hints)[QStringLiteral("suppress-sound")] = true;
}

// Key and label pairs. The default action is what a click on the notice
// chooses; the service shows the others as buttons.
static QStringList actionList(ULONG fl)
{
    QStringList actions;
    if (caps.actions != 1) return actions;
    if (fl & NF_OPEN)
        actions << QStringLiteral("default") << QStringLiteral("Open mail reader") << QString::fromLatin1(openKey)
                << QStringLiteral("Open");
    if (fl & NF_MARK_READ) actions << QString::fromLatin1(markReadKey) << QStringLiteral("Mark read");
    return actions;
}

BOOL WinNotify(HWND hwndOwner, PCSZ pszApp, PCSZ pszSummary, PCSZ pszBody, HPOINTER hptrIcon, ULONG fl,
               ULONG *pidNotice)
{
    if (!qApp) return FALSE;
    QDBusConnection bus(QString{});
    if (!sessionBus(&bus)) return FALSE;
    heard.listener->hwnd = hwndOwner;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QString::fromLatin1(service), QStringLiteral("Notify"));
    QVariantMap hints;
    addHints(&hints, hptrIcon, fl);
    call << platform::programText(pszApp) << uint(pidNotice ? *pidNotice : 0) << QString()
         << platform::programText(pszSummary) << platform::programText(pszBody)
         << actionList(fl) << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [pidNotice](QDBusPendingCallWatcher *w) {
        QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            diag("notification not shown: %s\n", reply.error().name().toUtf8().constData());
        } else {
            diag("notification %u shown\n", reply.value());
            if (pidNotice) *pidNotice = reply.value();
        }
        w->deleteLater();
    });
    return TRUE;
}

BOOL WinNotifyClose(ULONG idNotice)
{
    if (!qApp || !idNotice) return FALSE;
    QDBusConnection bus(QString{});
    if (!sessionBus(&bus)) return FALSE;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QString::fromLatin1(service),
                                                       QStringLiteral("CloseNotification"));
    call << uint(idNotice);
    // No answer is awaited: the service's NotificationClosed tells the end.
    bus.send(call);
    diag("notification %lu withdrawn\n", (unsigned long)idNotice);
    return TRUE;
}

#include "notify.moc"
