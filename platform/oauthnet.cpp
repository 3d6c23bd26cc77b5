// The OAuth 2.0 module (pollnap-oauth.so): Qt Network's HTTPS client for
// the issuer's discovery document and token endpoint, and a QTcpServer on
// 127.0.0.1 for the browser's one request to the redirect. Loaded by
// oauth.cpp at its first call; every job runs on that module's thread.
//
// A job's steps, each started by the one before:
//   discovery   GET <issuer>/.well-known/openid-configuration: the two
//               endpoints, https:// both
//   sign-in     the redirect's server, the browser on the authorization URL
//               (PKCE S256, a random state), the one request it makes
//   token       POST to the token endpoint: the code and its verifier, or
//               the refresh token; the tokens out of the JSON answer
// No redirect of the issuer's is followed: a token request goes to the
// endpoint the discovery document names, or nowhere.
#include "platform/oauthcall.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <map>
#include <set>

#define HTTP_TIMEOUT_MS   30000       // one request to the issuer, at most
#define REQUEST_MAX       16384       // bytes of the browser's request read
#define ANSWER_MAX        (1 << 20)   // bytes of an issuer's answer read

static const char closePage[] =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>pollnap</title></head>"
    "<body><p>pollnap: signed in. This window may be closed.</p></body></html>";
static const char failPage[] =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>pollnap</title></head>"
    "<body><p>pollnap: the sign-in did not succeed. This window may be closed.</p></body></html>";

class Job;

static struct {
    QNetworkAccessManager *network = nullptr;   // made at the first job, on the module's thread
    std::set<Job *> jobs;                       // every job under way, for pollnapOAuthAbort
} net;

// TLS as the mail connections have it: 1.2 or later, the peer verified
// against the system's trust store, or against SSL_CERT_FILE alone.
static QSslConfiguration tlsConfiguration()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QByteArray file = qgetenv("SSL_CERT_FILE");
    if (!file.isEmpty()) tls.setCaCertificates(QSslCertificate::fromPath(QString::fromLocal8Bit(file)));
    return tls;
}

static bool isHttps(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() && url.userInfo().isEmpty();
}

// base64url without padding, as PKCE and the state use it.
static QByteArray urlSafe(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

static QByteArray randomText(int bytes)
{
    QByteArray raw(bytes, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return urlSafe(raw);
}

// One item of a query or form, its value percent-encoded whole, so that
// neither QUrlQuery nor the issuer reads a "+", "&" or "%" of it as its own.
static void addItem(QUrlQuery *query, const char *key, const QString &value)
{
    QByteArray encoded = QUrl::toPercentEncoding(value);
    query->addQueryItem(QString::fromLatin1(key), QString::fromLatin1(encoded));
    encoded.fill('\0');
}

static void addItem(QUrlQuery *query, const char *key, const QByteArray &value)
{
    addItem(query, key, QString::fromUtf8(value));
}

class Job : public QObject {
public:
    explicit Job(const std::shared_ptr<OAuthCall> &call) : call_(call) { net.jobs.insert(this); }
    ~Job() override
    {
        net.jobs.erase(this);
        verifier_.fill('\0');
        code_.fill('\0');
    }

    void start()
    {
        QUrl issuer(call_->issuer);
        if (!isHttps(issuer)) return end(OAUTH_BAD_ISSUER);
        QString path = issuer.path();
        while (path.endsWith(QLatin1Char('/'))) path.chop(1);
        issuer.setPath(path + QStringLiteral("/.well-known/openid-configuration"));
        reply_ = net.network->get(request(issuer));
        connect(reply_, &QNetworkReply::finished, this, [this] { discovered(); });
    }

    void abort() { end(OAUTH_STOPPED); }

private:
    static QNetworkRequest request(const QUrl &url)
    {
        QNetworkRequest request(url);
        request.setSslConfiguration(tlsConfiguration());
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(HTTP_TIMEOUT_MS);
        request.setRawHeader("Accept", "application/json");
        return request;
    }

    // The reply's JSON object; the cases: no connection, TLS or time-out:
    // unreachable; an answer that is no JSON object: failed.
    ULONG answerOf(QJsonObject *object, int *status)
    {
        QNetworkReply *reply = reply_;
        reply_ = nullptr;
        reply->deleteLater();
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (*status == 0) return OAUTH_UNREACHABLE;
        QByteArray body = reply->read(ANSWER_MAX);
        QJsonDocument document = QJsonDocument::fromJson(body);
        body.fill('\0');
        if (!document.isObject()) return OAUTH_FAILED;
        *object = document.object();
        return OAUTH_OK;
    }

    void discovered()
    {
        QJsonObject document;
        int status = 0;
        ULONG reason = answerOf(&document, &status);
        if (reason != OAUTH_OK) return end(reason == OAUTH_FAILED ? ULONG(OAUTH_BAD_ISSUER) : reason);
        authorize_ = QUrl(document.value(QLatin1String("authorization_endpoint")).toString());
        token_ = QUrl(document.value(QLatin1String("token_endpoint")).toString());
        if (status != 200 || !isHttps(authorize_) || !isHttps(token_)) return end(OAUTH_BAD_ISSUER);
        if (call_->op == OAUTH_OP_REFRESH) return refresh();
        signIn();
    }

    /* The sign-in in the browser */

    void signIn()
    {
        server_ = new QTcpServer(this);
        if (!server_->listen(QHostAddress::LocalHost, 0)) return end(OAUTH_FAILED);
        connect(server_, &QTcpServer::newConnection, this, [this] { accept(); });
        redirect_ = QStringLiteral("http://127.0.0.1:%1/").arg(server_->serverPort());
        verifier_ = randomText(48);
        state_ = randomText(24);
        QUrl url = authorize_;
        QUrlQuery query(url);
        addItem(&query, "response_type", QStringLiteral("code"));
        addItem(&query, "client_id", call_->client);
        addItem(&query, "redirect_uri", redirect_);
        if (!call_->scope.isEmpty()) addItem(&query, "scope", call_->scope);
        addItem(&query, "state", state_);
        addItem(&query, "code_challenge", urlSafe(QCryptographicHash::hash(verifier_, QCryptographicHash::Sha256)));
        addItem(&query, "code_challenge_method", QStringLiteral("S256"));
        if (!call_->loginHint.isEmpty()) addItem(&query, "login_hint", call_->loginHint);
        url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
        if (!startBrowser(url)) return end(OAUTH_NO_BROWSER);
        browserWait_ = new QTimer(this);
        browserWait_->setSingleShot(true);
        connect(browserWait_, &QTimer::timeout, this, [this] { end(OAUTH_TIMEOUT); });
        browserWait_->start(call_->waitMs);
    }

    // $BROWSER when set (one program, no shell), else the desktop's own.
    static bool startBrowser(const QUrl &url)
    {
        QByteArray browser = qgetenv("BROWSER");
        QProcess process;
        process.setProgram(browser.isEmpty() ? QStringLiteral("xdg-open") : QString::fromLocal8Bit(browser));
        process.setArguments({QString::fromLatin1(url.toEncoded())});
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        return process.startDetached();
    }

    // Connections are taken until one brings a whole request; that one is
    // answered and the server closed, so no second request is heard.
    void accept()
    {
        while (server_ && server_->hasPendingConnections()) {
            QTcpSocket *socket = server_->nextPendingConnection();
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        }
    }

    void readRequest(QTcpSocket *socket)
    {
        if (!server_) return;
        QByteArray &seen = requests_[socket];
        seen += socket->read(REQUEST_MAX - seen.size());
        if (!seen.contains("\r\n\r\n") && seen.size() < REQUEST_MAX) return;
        QByteArray request = seen;
        seen.fill('\0');
        server_->close();
        server_->deleteLater();
        server_ = nullptr;
        for (auto &other : requests_) other.second.fill('\0');
        requests_.clear();
        browserWait_->stop();
        ULONG reason = redirected(request);
        request.fill('\0');
        // The answer outlives the job, which may end before it is sent.
        socket->setParent(nullptr);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QByteArray page = reason == OAUTH_OK ? closePage : failPage;
        socket->write("HTTP/1.1 " + QByteArray(reason == OAUTH_OK ? "200 OK" : "400 Bad Request") +
                      "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                      QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
        socket->disconnectFromHost();
        if (reason != OAUTH_OK) return end(reason);
        trade();
    }

    // The cases of the request: not "GET /?...": a wrong answer; an error
    // from the issuer: declined; another state, or no code: a wrong answer;
    // else the code.
    ULONG redirected(const QByteArray &request)
    {
        QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
        if (words.size() != 3 || words[0] != "GET") return OAUTH_BAD_REDIRECT;
        QUrl target(QString::fromLatin1(words[1]));
        if (target.path() != QLatin1String("/")) return OAUTH_BAD_REDIRECT;
        QUrlQuery query(target);
        if (query.hasQueryItem(QStringLiteral("error"))) return OAUTH_DENIED;
        QByteArray state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toLatin1();
        if (state.isEmpty() || state != state_) return OAUTH_BAD_REDIRECT;
        code_ = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).toUtf8();
        return code_.isEmpty() ? ULONG(OAUTH_BAD_REDIRECT) : ULONG(OAUTH_OK);
    }

    /* The token endpoint */

    void post(QUrlQuery form)
    {
        addItem(&form, "client_id", call_->client);
        if (!call_->secret.isEmpty()) addItem(&form, "client_secret", call_->secret);
        QNetworkRequest request = Job::request(token_);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
        QByteArray body = form.query(QUrl::FullyEncoded).toUtf8();
        reply_ = net.network->post(request, body);
        body.fill('\0');
        connect(reply_, &QNetworkReply::finished, this, [this] { granted(); });
    }

    void trade()
    {
        QUrlQuery form;
        addItem(&form, "grant_type", QStringLiteral("authorization_code"));
        addItem(&form, "code", code_);
        addItem(&form, "redirect_uri", redirect_);
        addItem(&form, "code_verifier", verifier_);
        post(form);
    }

    void refresh()
    {
        QUrlQuery form;
        addItem(&form, "grant_type", QStringLiteral("refresh_token"));
        addItem(&form, "refresh_token", call_->refresh);
        if (!call_->scope.isEmpty()) addItem(&form, "scope", call_->scope);
        post(form);
    }

    // The cases: no answer: unreachable; 400 or 401 (invalid_grant, a wrong
    // client): refused; another status, or no access token: failed; else
    // the tokens.
    void granted()
    {
        QJsonObject answer;
        int status = 0;
        ULONG reason = answerOf(&answer, &status);
        if (status == 400 || status == 401) return end(OAUTH_REFUSED);
        if (reason != OAUTH_OK) return end(reason);
        QByteArray access = answer.value(QLatin1String("access_token")).toString().toUtf8();
        if (status != 200 || access.isEmpty()) return end(OAUTH_FAILED);
        {
            std::lock_guard<std::mutex> guard(call_->lock);
            call_->access = access;
            call_->expiresIn = long(answer.value(QLatin1String("expires_in")).toDouble());
            call_->newRefresh = answer.value(QLatin1String("refresh_token")).toString().toUtf8();
        }
        access.fill('\0');
        end(OAUTH_OK);
    }

    // The job's one end: the caller is told, and the job goes.
    void end(ULONG reason)
    {
        if (ended_) return;
        ended_ = true;
        if (reply_) {
            reply_->abort();
            reply_->deleteLater();
            reply_ = nullptr;
        }
        if (server_) server_->close();
        {
            std::lock_guard<std::mutex> guard(call_->lock);
            call_->reason = reason;
            call_->done = true;
            call_->answered.notify_all();
        }
        deleteLater();
    }

    std::shared_ptr<OAuthCall> call_;
    QNetworkReply *reply_ = nullptr;   // the request under way
    QTcpServer *server_ = nullptr;     // the redirect's server, until its one request
    QTimer *browserWait_ = nullptr;    // the wait for that request
    std::map<QTcpSocket *, QByteArray> requests_;   // what each browser connection sent so far
    QUrl authorize_, token_;           // the endpoints
    QString redirect_;                 // http://127.0.0.1:PORT/
    QByteArray verifier_;              // PKCE's code verifier
    QByteArray state_;                 // the state the browser must bring back
    QByteArray code_;                  // the authorization code it brought
    bool ended_ = false;
};

// The module's entries. Run on the module's thread.
extern "C" __attribute__((visibility("default"))) void pollnapOAuthStart(const std::shared_ptr<OAuthCall> *pcall)
{
    if (!net.network) {
        // The start leaves Qt without plugin folders (platform/queue.cpp);
        // Qt Network's TLS is a plugin of its own, found there.
        QCoreApplication::addLibraryPath(QLibraryInfo::path(QLibraryInfo::PluginsPath));
        net.network = new QNetworkAccessManager;
    }
    (new Job(*pcall))->start();
}

extern "C" __attribute__((visibility("default"))) void pollnapOAuthAbort()
{
    std::set<Job *> jobs = net.jobs;
    for (Job *job : jobs) job->abort();
}
