// System events on the system bus: the end of a suspend, which logind tells
// with PrepareForSleep(false), and the network reaching full connectivity,
// which NetworkManager tells with StateChanged. Each reaches the watching
// window as WM_SYSTEMEVENT, 2 s after it, when the network has had time to
// settle. Only signals that come from the owner of the service's name count,
// as the bus itself guarantees for the real services. Where no system bus
// answers nothing is watched, and that costs neither a line nor a wait.
#include "platform/dos.h"
#include "platform/internal.h"
#include "platform/win.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <sys/stat.h>

#include <cstdlib>

// The standard place of the system bus, where the environment names none.
static const char standardSocket[] = "/run/dbus/system_bus_socket";
static const char connectionName[] = "pollnap-system";

#define SYSTEM_SETTLE_MS 2000        // ms from an event to its message
#define NM_STATE_CONNECTED_GLOBAL 70 // NetworkManager's state of full connectivity

namespace {

class Listener : public QObject {
    Q_OBJECT
public:
    HWND hwnd = 0;   // gets the messages

public slots:
    void prepareForSleep(bool starting)
    {
        if (starting) return;
        diag("system resumed\n");
        later(SE_RESUMED);
    }
    void stateChanged(uint state)
    {
        if (state != NM_STATE_CONNECTED_GLOBAL) return;
        diag("network connected\n");
        later(SE_ONLINE);
    }

private:
    void later(ULONG event)
    {
        HWND to = hwnd;
        QTimer::singleShot(SYSTEM_SETTLE_MS, this, [to, event] { WinPostMsg(to, WM_SYSTEMEVENT, event, 0); });
    }
};

}  // namespace

static struct {
    QPointer<Listener> listener;   // while a window watches; null otherwise
} events;

// The bus's address: the environment's, else the standard socket when it is
// there; empty when there is none to try.
static QString systemBusAddress()
{
    const char *address = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (address && *address) return QString::fromLocal8Bit(address);
    struct stat st;
    if (stat(standardSocket, &st) == 0 && S_ISSOCK(st.st_mode))
        return QStringLiteral("unix:path=") + QString::fromLatin1(standardSocket);
    return QString();
}

// Nothing to do where nothing is watched: touching Qt's bus connections at
// all would start their thread.
static void stopWatching()
{
    if (!events.listener) return;
    delete events.listener.data();
    QDBusConnection::disconnectFromBus(QString::fromLatin1(connectionName));
}

BOOL WinWatchSystemEvents(HWND hwnd)
{
    stopWatching();
    if (!hwnd) return TRUE;
    QString address = systemBusAddress();
    if (address.isEmpty()) return FALSE;
    QDBusConnection bus = QDBusConnection::connectToBus(address, QString::fromLatin1(connectionName));
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(QString::fromLatin1(connectionName));
        return FALSE;
    }
    auto *listener = new Listener;
    listener->hwnd = hwnd;
    bool sleep = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                             QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                             listener, SLOT(prepareForSleep(bool)));
    bool network = bus.connect(QStringLiteral("org.freedesktop.NetworkManager"),
                               QStringLiteral("/org/freedesktop/NetworkManager"),
                               QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("StateChanged"),
                               listener, SLOT(stateChanged(uint)));
    events.listener = listener;
    return sleep || network;
}

#include "sysevents.moc"
