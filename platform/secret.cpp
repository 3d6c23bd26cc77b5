// Keyring services. A password is read straight over the Secret Service's
// D-Bus interface: its search tells the items of unlocked collections from
// those of locked ones, and only the former are read, so a read never
// unlocks anything and never starts a prompt (an item only in a locked
// collection is "locked", as a locked keyring is). Writing and removing, and
// every call on KWallet, go through QtKeychain, in a module of its own
// (keychain.cpp, pollnap-keychain.so) loaded at the first such call, so that
// a start that only reads loads neither it nor libsecret.
//
// QtKeychain runs its jobs one at a time
// through a queue that belongs to the thread of the first job, and reports
// through that thread's event loop (and, for the Secret Service, through
// libsecret's GLib callbacks in that thread's main context). So every job
// runs on one thread of this module's own, with its own event loop, and a
// caller on any thread hands its call over and waits for the answer a
// bounded time.
//
// Before a call reaches QtKeychain this module checks, itself, what would
// otherwise be started behind the user's back: a bus (libdbus and GDBus may
// launch one where none is named), a keyring daemon (the bus starts a service
// that is asked for by name before it runs), an unlock prompt (the keyring
// asks for the password of a locked collection). Each missing piece fails the
// call at once.
#include "platform/secret.h"

#include "platform/dos.h"
#include "platform/internal.h"
#include "platform/secretcall.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

static const char connectionName[] = "pollnap-keyring";
static const char secretService[] = "org.freedesktop.secrets";
static const char defaultCollection[] = "/org/freedesktop/secrets/aliases/default";

static struct {
    std::once_flag threadOnce;            // makes the keyring thread at the first call
    QThread *thread = nullptr;            // runs every job; lives as long as the process
    QObject *home = nullptr;              // an object of that thread, to which calls are queued
    std::mutex busLock;                   // guards connecting the bus against another caller
    std::atomic<ULONG> timeoutMs{5000};   // ms each call waits for the keyring at most
    std::once_flag moduleOnce;            // loads the QtKeychain module at the first job
    KeychainStart start = nullptr;        // its entry; null when it could not be loaded
} keyring;

/* Reaching the keyring without starting anything */

// Which keyring QtKeychain will use: KWallet on a KDE desktop, the Secret
// Service elsewhere, told from the same variables it reads.
static const char *keyringService()
{
    QByteArray current = qgetenv("XDG_CURRENT_DESKTOP");
    QByteArray session = qgetenv("DESKTOP_SESSION");
    bool kde = current == "KDE" || session == "kde" || session == "kde4" ||
               (current.isEmpty() && session.isEmpty() && !qgetenv("KDE_FULL_SESSION").isEmpty());
    if (!kde) return secretService;
    return qgetenv("KDE_SESSION_VERSION") == "4" || session == "kde4" ? "org.kde.kwalletd" : "org.kde.kwalletd5";
}

// A call to the bus or a service on it, waiting at most the call's time.
static QDBusMessage askBus(QDBusConnection &bus, const char *service, const char *path, const char *interface,
                           const char *method, const QVariantList &args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QString::fromLatin1(interface), QString::fromLatin1(method));
    call.setArguments(args);
    call.setAutoStartService(false);
    return bus.call(call, QDBus::Block, int(keyring.timeoutMs.load()));
}

// Told before Qt is asked, as its first connection loads the D-Bus library,
// which alone takes some milliseconds: a bus that is not there costs nothing.
bool platform::busSocketMissing(const char *address)
{
    static const char prefix[] = "unix:path=";
    if (strncmp(address, prefix, sizeof prefix - 1) != 0 || strpbrk(address, ";%")) return false;
    std::string path(address + sizeof prefix - 1);
    path = path.substr(0, path.find(','));
    return access(path.c_str(), F_OK) != 0;
}

// The session bus the environment names, connected once; false where none
// is named or it cannot be reached (a later call tries again).
static bool sessionBus(QDBusConnection *bus)
{
    const char *address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address || platform::busSocketMissing(address)) return false;
    std::lock_guard<std::mutex> guard(keyring.busLock);
    *bus = QDBusConnection(QString::fromLatin1(connectionName));
    if (!bus->isConnected())
        *bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(address), QString::fromLatin1(connectionName));
    if (bus->isConnected()) return true;
    QDBusConnection::disconnectFromBus(QString::fromLatin1(connectionName));
    return false;
}

// Whether the service's name has an owner now. Asking the bus this way
// never starts the service.
static bool serviceRuns(QDBusConnection &bus, const char *service)
{
    QDBusMessage reply = askBus(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "NameHasOwner", {QString::fromLatin1(service)});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().toBool();
}

// The Secret Service's default collection, where QtKeychain keeps items:
// SECRET_OK when it is there and unlocked. A locked one would make the
// keyring prompt for its password, a missing one for a new keyring.
static ULONG defaultCollectionOpen(QDBusConnection &bus)
{
    QDBusMessage reply = askBus(bus, secretService, defaultCollection, "org.freedesktop.DBus.Properties", "Get",
                                {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return SECRET_LOCKED;
    bool locked = reply.arguments().first().value<QDBusVariant>().variant().toBool();
    return locked ? SECRET_LOCKED : SECRET_OK;
}

// The cases: no bus named or reachable; the keyring's service not running;
// (Secret Service, where the call needs its default collection) that
// collection locked or missing; else go on, with the bus and the service.
static ULONG reachKeyring(bool needDefault, QDBusConnection *bus, const char **service)
{
    if (!QCoreApplication::instance()) return SECRET_FAILED;
    if (!sessionBus(bus)) return SECRET_NO_BUS;
    *service = keyringService();
    if (!serviceRuns(*bus, *service)) return SECRET_NO_SERVICE;
    if (needDefault && strcmp(*service, secretService) == 0) return defaultCollectionOpen(*bus);
    return SECRET_OK;
}

static ULONG reachKeyring()
{
    QDBusConnection bus(QString{});
    const char *service = nullptr;
    return reachKeyring(true, &bus, &service);
}

/* Reading over the Secret Service */

// The attributes QtKeychain gives an item and looks it up by: the key as
// "user", the program name as "server".
typedef QMap<QString, QString> Attributes;

static QDBusMessage askSecrets(QDBusConnection &bus, const char *path, const char *interface, const char *method,
                               const QVariantList &args)
{
    return askBus(bus, secretService, path, interface, method, args);
}

static QList<QDBusObjectPath> pathsOf(const QVariant &value)
{
    return qdbus_cast<QList<QDBusObjectPath>>(value);
}

// The matching items of unlocked collections into *unlocked, and whether any
// is in a locked one; false when the keyring did not answer the search.
static bool searchItems(QDBusConnection &bus, const SecretCall &call, QList<QDBusObjectPath> *unlocked,
                        bool *locked)
{
    static std::once_flag typesOnce;
    std::call_once(typesOnce, [] { qDBusRegisterMetaType<Attributes>(); });
    Attributes attributes;
    attributes.insert(QStringLiteral("user"), call.key);
    attributes.insert(QStringLiteral("server"), call.service);
    QDBusMessage reply = askSecrets(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                    "SearchItems", {QVariant::fromValue(attributes)});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return false;
    *unlocked = pathsOf(reply.arguments().at(0));
    *locked = !pathsOf(reply.arguments().at(1)).isEmpty();
    return true;
}

// A session without transport encryption: the secret travels over the
// session bus, which is the user's own, as libsecret's default does too.
static bool openSession(QDBusConnection &bus, QDBusObjectPath *session)
{
    QDBusMessage reply = askSecrets(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                    "OpenSession",
                                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return false;
    *session = qdbus_cast<QDBusObjectPath>(reply.arguments().at(1));
    return !session->path().isEmpty();
}

// The secret of the item out of GetSecrets' a{o(oayays)}; false when the
// answer holds none for it.
static bool secretOf(const QDBusArgument &answer, const QDBusObjectPath &item, QByteArray *value)
{
    bool found = false;
    answer.beginMap();
    while (!answer.atEnd()) {
        QDBusObjectPath path, session;
        QByteArray parameters, secret;
        QString contentType;
        answer.beginMapEntry();
        answer >> path;
        answer.beginStructure();
        answer >> session >> parameters >> secret >> contentType;
        answer.endStructure();
        answer.endMapEntry();
        if (path == item && !found) {
            *value = secret;
            found = true;
        }
        secret.fill('\0');
    }
    answer.endMap();
    return found;
}

// The secret of one item of an unlocked collection; GetSecrets on such an
// item never prompts.
static ULONG readItem(QDBusConnection &bus, const QDBusObjectPath &item, QByteArray *value)
{
    QDBusObjectPath session;
    if (!openSession(bus, &session)) return SECRET_FAILED;
    QDBusMessage reply = askSecrets(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                    "GetSecrets",
                                    {QVariant::fromValue(QList<QDBusObjectPath>{item}), QVariant::fromValue(session)});
    ULONG reason = SECRET_FAILED;
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1 &&
        secretOf(qvariant_cast<QDBusArgument>(reply.arguments().first()), item, value))
        reason = SECRET_OK;
    else if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName().endsWith(QLatin1String(".IsLocked")))
        reason = SECRET_LOCKED;   // locked between the search and now
    QByteArray path = session.path().toLatin1();
    askBus(bus, secretService, path.constData(), "org.freedesktop.Secret.Session", "Close", {});
    return reason;
}

// The cases: a match in an unlocked collection: its secret; matches only in
// locked collections: locked (nothing is unlocked, no prompt is started); no
// match: not found, or locked where the default collection, in which a
// locked keyring at login keeps it, is locked or missing.
static ULONG readSecretService(QDBusConnection &bus, const SecretCall &call, QByteArray *value)
{
    QList<QDBusObjectPath> unlocked;
    bool locked = false;
    if (!searchItems(bus, call, &unlocked, &locked)) return SECRET_NO_ANSWER;
    if (!unlocked.isEmpty()) return readItem(bus, unlocked.first(), value);
    if (locked) return SECRET_LOCKED;
    ULONG reason = defaultCollectionOpen(bus);
    return reason == SECRET_OK ? ULONG(SECRET_NOT_FOUND) : reason;
}

/* Jobs on the keyring thread */

static void startThread()
{
    keyring.thread = new QThread;
    keyring.thread->setObjectName(QStringLiteral("keyring"));
    keyring.home = new QObject;
    keyring.home->moveToThread(keyring.thread);
    keyring.thread->start();
}

// The module is loaded on the keyring thread, at its first job; should it
// fail, the job fails at once and says so once.
static void loadModule()
{
    char reason[256] = "";
    HMODULE module = 0;
    if (DosLoadModule(reason, sizeof reason, "pollnap-keychain", &module) != NO_ERROR) {
        diag("keyring: cannot load the keychain module: %s\n", reason);
        return;
    }
    PFN entry = nullptr;
    if (DosQueryProcAddr(module, 0, "pollnapKeychainStart", &entry) != NO_ERROR) {
        diag("keyring: the keychain module has no entry pollnapKeychainStart\n");
        DosFreeModule(module);
        return;
    }
    keyring.start = reinterpret_cast<KeychainStart>(entry);   // kept for the process's life
}

// Runs on the keyring thread.
static void startJob(const std::shared_ptr<SecretCall> &call)
{
    std::call_once(keyring.moduleOnce, loadModule);
    if (keyring.start) {
        keyring.start(&call);
        return;
    }
    std::lock_guard<std::mutex> guard(call->lock);
    call->reason = SECRET_FAILED;
    call->done = true;
    call->answered.notify_all();
}

// Hands the call to the keyring thread and waits for its answer.
static ULONG runCall(const std::shared_ptr<SecretCall> &call)
{
    std::call_once(keyring.threadOnce, startThread);
    QMetaObject::invokeMethod(keyring.home, [call] { startJob(call); }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> guard(call->lock);
    call->answered.wait_for(guard, std::chrono::milliseconds(keyring.timeoutMs.load()),
                            [&] { return call->done; });
    return call->done ? call->reason : ULONG(SECRET_NO_ANSWER);
}

static std::shared_ptr<SecretCall> makeCall(SecretOp op, PCSZ app, PCSZ server, PCSZ user)
{
    auto call = std::make_shared<SecretCall>();
    call->op = op;
    call->service = QString::fromUtf8(app);
    // A server (a host form) holds no "@", so the key stays unambiguous
    // whatever the user name holds.
    call->key = QString::fromUtf8(user) + QLatin1Char('@') + QString::fromUtf8(server);
    return call;
}

/* Secrets */

ULONG PrfWriteSecret(PCSZ pszApp, PCSZ pszServer, PCSZ pszUser, const void *pData, ULONG cbData)
{
    ULONG reason = reachKeyring();
    if (reason != SECRET_OK) return reason;
    auto call = makeCall(OP_WRITE, pszApp, pszServer, pszUser);
    call->data = QByteArray(static_cast<const char *>(pData), qsizetype(cbData));
    return runCall(call);
}

// The Secret Service is read here, on the caller's thread; KWallet through
// QtKeychain on the keyring thread.
ULONG PrfQuerySecret(PCSZ pszApp, PCSZ pszServer, PCSZ pszUser, void *pBuffer, ULONG *pulBufferLength)
{
    ULONG size = *pulBufferLength;
    *pulBufferLength = 0;
    QDBusConnection bus(QString{});
    const char *service = nullptr;
    ULONG reason = reachKeyring(false, &bus, &service);
    if (reason != SECRET_OK) return reason;
    auto call = makeCall(OP_READ, pszApp, pszServer, pszUser);
    if (strcmp(service, secretService) == 0) {
        reason = readSecretService(bus, *call, &call->value);
    } else {
        reason = runCall(call);
    }
    std::lock_guard<std::mutex> guard(call->lock);
    if (reason != SECRET_OK) return reason;
    ULONG length = ULONG(call->value.size());
    if (length > size) reason = SECRET_TOO_LONG;
    if (reason == SECRET_OK) {
        memcpy(pBuffer, call->value.constData(), length);
        if (length < size) static_cast<char *>(pBuffer)[length] = '\0';
        *pulBufferLength = length;
    }
    call->value.fill('\0');
    return reason;
}

ULONG PrfDeleteSecret(PCSZ pszApp, PCSZ pszServer, PCSZ pszUser)
{
    ULONG reason = reachKeyring();
    if (reason != SECRET_OK) return reason;
    return runCall(makeCall(OP_DELETE, pszApp, pszServer, pszUser));
}

PCSZ PrfSecretReasonText(ULONG reason)
{
    switch (reason) {
    case SECRET_OK: return "stored";
    case SECRET_NO_BUS: return "no session bus";
    case SECRET_NO_SERVICE: return "no keyring service on the session bus";
    case SECRET_LOCKED: return "the keyring is locked";
    case SECRET_REFUSED: return "the keyring refused access";
    case SECRET_NOT_FOUND: return "no password stored in the keyring";
    case SECRET_TOO_LONG: return "the stored password is too long";
    case SECRET_NO_ANSWER: return "the keyring did not answer";
    default: return "the keyring failed";
    }
}

void PrfSetSecretTimeout(ULONG ms) { keyring.timeoutMs = ms; }
