// Keyring services on QtKeychain. QtKeychain runs its jobs one at a time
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

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QThread>
#include <qt6keychain/keychain.h>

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
} keyring;

enum SecretOp { OP_WRITE, OP_READ, OP_DELETE };

// One call, shared by the caller and the keyring thread: the caller may give
// up waiting while the job still runs.
struct SecretCall {
    SecretOp op;
    QString service;                      // the program name
    QString key;                          // "user@server"
    QByteArray data;                      // the secret to write; cleared once the job has it
    std::mutex lock;                      // guards the three below
    std::condition_variable answered;
    bool done = false;                    // the job has finished
    ULONG reason = SECRET_NO_ANSWER;      // its SecretReason
    QByteArray value;                     // the secret read
};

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

// Whether the address is a plain socket path that is not there. Told before
// Qt is asked, as its first connection loads the D-Bus library, which alone
// takes some milliseconds: a bus that is not there costs nothing.
static bool socketMissing(const char *address)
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
    if (!address || !*address || socketMissing(address)) return false;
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
// (Secret Service) its default collection locked or missing; else go on.
static ULONG reachKeyring()
{
    if (!QCoreApplication::instance()) return SECRET_FAILED;
    QDBusConnection bus(QString{});
    if (!sessionBus(&bus)) return SECRET_NO_BUS;
    const char *service = keyringService();
    if (!serviceRuns(bus, service)) return SECRET_NO_SERVICE;
    if (strcmp(service, secretService) == 0) return defaultCollectionOpen(bus);
    return SECRET_OK;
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

static ULONG reasonOf(SecretOp op, QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError: return SECRET_OK;
    case QKeychain::EntryNotFound: return op == OP_DELETE ? SECRET_OK : SECRET_NOT_FOUND;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser: return SECRET_REFUSED;
    case QKeychain::NoBackendAvailable: return SECRET_NO_SERVICE;
    default: return SECRET_FAILED;
    }
}

static void finishCall(const std::shared_ptr<SecretCall> &call, QKeychain::Job *job)
{
    std::lock_guard<std::mutex> guard(call->lock);
    call->reason = reasonOf(call->op, job->error());
    if (call->op == OP_READ && call->reason == SECRET_OK)
        call->value = static_cast<QKeychain::ReadPasswordJob *>(job)->binaryData();
    call->done = true;
    call->answered.notify_all();
}

// Runs on the keyring thread. The job deletes itself after it has finished;
// one that never finishes is left alone, as QtKeychain still points at it.
static void startJob(const std::shared_ptr<SecretCall> &call)
{
    QKeychain::Job *job = nullptr;
    switch (call->op) {
    case OP_WRITE: {
        auto *write = new QKeychain::WritePasswordJob(call->service);
        write->setTextData(QString::fromUtf8(call->data));
        call->data.fill('\0');
        job = write;
        break;
    }
    case OP_READ: job = new QKeychain::ReadPasswordJob(call->service); break;
    case OP_DELETE: job = new QKeychain::DeletePasswordJob(call->service); break;
    }
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(call->key);
    QObject::connect(job, &QKeychain::Job::finished, job, [call](QKeychain::Job *j) { finishCall(call, j); });
    job->start();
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

ULONG PrfQuerySecret(PCSZ pszApp, PCSZ pszServer, PCSZ pszUser, void *pBuffer, ULONG *pulBufferLength)
{
    ULONG size = *pulBufferLength;
    *pulBufferLength = 0;
    ULONG reason = reachKeyring();
    if (reason != SECRET_OK) return reason;
    auto call = makeCall(OP_READ, pszApp, pszServer, pszUser);
    reason = runCall(call);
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
