// Online accounts over Qt D-Bus: the service's object manager lists the
// accounts with their properties in one call, and each token or password is
// one method call on the account's object. The service's TLS exceptions
// (ImapAcceptSslErrors) are never read: a server it names is verified as
// any other.
#include "platform/goa.h"

#include "platform/internal.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

static const char connectionName[] = "pollnap-goa";
static const char goaService[] = "org.gnome.OnlineAccounts";
static const char goaManager[] = "/org/gnome/OnlineAccounts";
static const char accountsPrefix[] = "/org/gnome/OnlineAccounts/Accounts/";

#define GOA_TIMEOUT_MS 20000   // the service may ask its provider for a new token first

static struct {
    std::mutex busLock;   // guards connecting the bus against another caller
} goa;

/* The bus */

static bool sessionBus(QDBusConnection *bus)
{
    const char *address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!QCoreApplication::instance() || !address || !*address || platform::busSocketMissing(address)) return false;
    std::lock_guard<std::mutex> guard(goa.busLock);
    *bus = QDBusConnection(QString::fromLatin1(connectionName));
    if (!bus->isConnected())
        *bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(address), QString::fromLatin1(connectionName));
    if (bus->isConnected()) return true;
    QDBusConnection::disconnectFromBus(QString::fromLatin1(connectionName));
    return false;
}

// The cases of a failed call: the service not there (nor startable), no
// answer in time, an account whose credentials are no longer good, anything
// else.
static ULONG reasonOf(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ErrorMessage) return GOA_FAILED;
    QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return GOA_NO_SERVICE;
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return GOA_NO_ANSWER;
    if (name == QLatin1String("org.gnome.OnlineAccounts.Error.NotAuthorized")) return GOA_ATTENTION;
    return GOA_FAILED;
}

// One call on the service, waiting at most GOA_TIMEOUT_MS; the reply into
// *reply: GOA_OK when it is a reply.
static ULONG askService(const QString &path, const char *interface, const char *method, const QVariantList &args,
                        QDBusMessage *reply)
{
    QDBusConnection bus(QString{});
    if (!sessionBus(&bus)) return GOA_NO_BUS;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(goaService), path,
                                                       QString::fromLatin1(interface), QString::fromLatin1(method));
    call.setArguments(args);
    *reply = bus.call(call, QDBus::Block, GOA_TIMEOUT_MS);
    return reply->type() == QDBusMessage::ReplyMessage ? ULONG(GOA_OK) : reasonOf(*reply);
}

/* Accounts */

// One object's interfaces and their properties, a{sa{sv}}.
typedef QMap<QString, QVariantMap> Interfaces;

static Interfaces interfacesOf(const QDBusArgument &argument)
{
    Interfaces interfaces;
    argument.beginMap();
    while (!argument.atEnd()) {
        QString name;
        QVariantMap properties;
        argument.beginMapEntry();
        argument >> name >> properties;
        argument.endMapEntry();
        interfaces.insert(name, properties);
    }
    argument.endMap();
    return interfaces;
}

static void copyText(char *field, size_t size, const QVariant &value)
{
    QByteArray text = value.toString().toUtf8();
    snprintf(field, size, "%s", text.constData());
}

// The cases: no Mail interface, or mail disabled: not a mail account; an
// EmailAddress or ImapUserName equal to the user: this one.
static bool takeAccount(const QString &path, const Interfaces &interfaces, const QString &user,
                        GoaMailAccount *account)
{
    auto mail = interfaces.find(QStringLiteral("org.gnome.OnlineAccounts.Mail"));
    auto base = interfaces.find(QStringLiteral("org.gnome.OnlineAccounts.Account"));
    if (mail == interfaces.end() || base == interfaces.end()) return false;
    if (base->value(QStringLiteral("MailDisabled")).toBool()) return false;
    bool mine = mail->value(QStringLiteral("EmailAddress")).toString().compare(user, Qt::CaseInsensitive) == 0 ||
                mail->value(QStringLiteral("ImapUserName")).toString().compare(user, Qt::CaseInsensitive) == 0;
    if (!mine) return false;
    memset(account, 0, sizeof *account);
    copyText(account->path, sizeof account->path, path);
    if (mail->value(QStringLiteral("ImapSupported")).toBool())
        copyText(account->imapHost, sizeof account->imapHost, mail->value(QStringLiteral("ImapHost")));
    account->imapSsl = mail->value(QStringLiteral("ImapUseSsl")).toBool();
    account->imapStartTls = mail->value(QStringLiteral("ImapUseTls")).toBool();
    account->oauth2 = interfaces.contains(QStringLiteral("org.gnome.OnlineAccounts.OAuth2Based"));
    account->attentionNeeded = base->value(QStringLiteral("AttentionNeeded")).toBool();
    return true;
}

ULONG GoaFindMailAccount(PCSZ pszUser, GoaMailAccount *account)
{
    memset(account, 0, sizeof *account);
    QDBusMessage reply;
    ULONG reason = askService(QString::fromLatin1(goaManager), "org.freedesktop.DBus.ObjectManager",
                              "GetManagedObjects", {}, &reply);
    if (reason != GOA_OK) return reason;
    if (reply.arguments().size() != 1) return GOA_FAILED;
    QString user = QString::fromUtf8(pszUser);
    const QDBusArgument objects = qvariant_cast<QDBusArgument>(reply.arguments().first());
    bool found = false;
    objects.beginMap();
    while (!objects.atEnd()) {
        QDBusObjectPath path;
        objects.beginMapEntry();
        objects >> path;
        Interfaces interfaces = interfacesOf(objects);
        objects.endMapEntry();
        if (!found && path.path().startsWith(QLatin1String(accountsPrefix)))
            found = takeAccount(path.path(), interfaces, user, account);
    }
    objects.endMap();
    return found ? ULONG(GOA_OK) : ULONG(GOA_NOT_FOUND);
}

ULONG GoaEnsureCredentials(PCSZ pszPath)
{
    QDBusMessage reply;
    return askService(QString::fromUtf8(pszPath), "org.gnome.OnlineAccounts.Account", "EnsureCredentials", {},
                      &reply);
}

// A secret out of the reply's first argument into the caller's buffer.
static ULONG giveSecret(const QDBusMessage &reply, void *pBuffer, ULONG *pulLength)
{
    ULONG size = *pulLength;
    *pulLength = 0;
    if (reply.arguments().isEmpty()) return GOA_FAILED;
    QByteArray secret = reply.arguments().first().toString().toUtf8();
    ULONG length = ULONG(secret.size());
    ULONG reason = length == 0 || length >= size ? ULONG(GOA_FAILED) : ULONG(GOA_OK);
    if (reason == GOA_OK) {
        memcpy(pBuffer, secret.constData(), length);
        static_cast<char *>(pBuffer)[length] = '\0';
        *pulLength = length;
    }
    secret.fill('\0');
    return reason;
}

ULONG GoaQueryAccessToken(PCSZ pszPath, void *pBuffer, ULONG *pulLength, LONG *plExpiresIn)
{
    *plExpiresIn = 0;
    QDBusMessage reply;
    ULONG reason = askService(QString::fromUtf8(pszPath), "org.gnome.OnlineAccounts.OAuth2Based", "GetAccessToken",
                              {}, &reply);
    if (reason != GOA_OK) {
        *pulLength = 0;
        return reason;
    }
    if (reply.arguments().size() == 2) *plExpiresIn = LONG(reply.arguments().at(1).toInt());
    return giveSecret(reply, pBuffer, pulLength);
}

ULONG GoaQueryPassword(PCSZ pszPath, PCSZ pszId, void *pBuffer, ULONG *pulLength)
{
    QDBusMessage reply;
    ULONG reason = askService(QString::fromUtf8(pszPath), "org.gnome.OnlineAccounts.PasswordBased", "GetPassword",
                              {QString::fromUtf8(pszId)}, &reply);
    if (reason != GOA_OK) {
        *pulLength = 0;
        return reason;
    }
    return giveSecret(reply, pBuffer, pulLength);
}

PCSZ GoaReasonText(ULONG reason)
{
    switch (reason) {
    case GOA_OK: return "done";
    case GOA_NO_BUS: return "no session bus";
    case GOA_NO_SERVICE: return "GNOME Online Accounts does not answer";
    case GOA_NOT_FOUND: return "no online account for this user";
    case GOA_ATTENTION: return "the online account needs signing in again";
    case GOA_NO_ANSWER: return "GNOME Online Accounts did not answer";
    default: return "GNOME Online Accounts failed";
    }
}
