// Desktop notifications through the freedesktop notification service on the
// session bus. The bus is the one DBUS_SESSION_BUS_ADDRESS names, reached at
// the first notice; nothing here starts a bus. The call is asynchronous: the
// program never waits for the service, and a missing service or bus costs a
// diagnostic line and nothing else.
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

#include <cstdlib>

static const char service[] = "org.freedesktop.Notifications";
static const char path[] = "/org/freedesktop/Notifications";
static const char connectionName[] = "pollnap-notify";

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
        diag("notification not shown: session bus not reached\n");
        return false;
    }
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
        else caps.markup = reply.value().contains(QStringLiteral("body-markup")) ? 1 : 0;
        w->deleteLater();
    });
    return caps.markup;
}

BOOL WinNotify(PCSZ pszApp, PCSZ pszSummary, PCSZ pszBody, HPOINTER hptrIcon, ULONG *pidNotice)
{
    if (!qApp) return FALSE;
    QDBusConnection bus(QString{});
    if (!sessionBus(&bus)) return FALSE;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QString::fromLatin1(service), QStringLiteral("Notify"));
    QVariantMap hints;
    QVariant image = imageHint(hptrIcon);
    if (image.isValid()) hints[QStringLiteral("image-data")] = image;
    call << platform::programText(pszApp) << uint(pidNotice ? *pidNotice : 0) << QString()
         << platform::programText(pszSummary) << platform::programText(pszBody)
         << QStringList() << hints << int(-1);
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
