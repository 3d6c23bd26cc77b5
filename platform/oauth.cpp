// OAuth 2.0 services: each call is handed to a thread of this module's own,
// whose event loop runs the Qt Network jobs of the module pollnap-oauth
// (oauthnet.cpp), loaded at the first call, so that a start that needs no
// token loads neither it nor Qt Network. The caller waits for the answer a
// bounded time, and OAuthStop ends the wait at once.
#include "platform/oauth.h"

#include "platform/dos.h"
#include "platform/oauthcall.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#define OAUTH_HTTP_SLACK_MS 70000   // what a call's HTTP requests may take beyond the browser's wait

static struct {
    std::once_flag threadOnce;            // makes the thread at the first call
    QThread *thread = nullptr;            // runs every job; lives as long as the process
    std::atomic<QObject *> home{nullptr}; // an object of that thread, to which calls are queued
    std::once_flag moduleOnce;            // loads the module at the first job
    OAuthStart start = nullptr;           // its entries (the module's thread's); null when it
    std::atomic<OAuthAbort> abort{nullptr};   // could not be loaded
    std::atomic<bool> stopped{false};     // set once by OAuthStop
    std::mutex lock;                      // guards current
    std::shared_ptr<OAuthCall> current;   // the call a caller waits for, for OAuthStop
} oauth;

static void startThread()
{
    oauth.thread = new QThread;
    oauth.thread->setObjectName(QStringLiteral("oauth"));
    QObject *home = new QObject;
    home->moveToThread(oauth.thread);
    oauth.home = home;
    oauth.thread->start();
}

// Loaded on the module's thread at its first job; should it fail, every job
// fails at once, and this says so once.
static void loadModule()
{
    char reason[256] = "";
    HMODULE module = 0;
    if (DosLoadModule(reason, sizeof reason, "pollnap-oauth", &module) != NO_ERROR) {
        diag("oauth: cannot load the OAuth module: %s\n", reason);
        return;
    }
    PFN start = nullptr, abort = nullptr;
    if (DosQueryProcAddr(module, 0, "pollnapOAuthStart", &start) != NO_ERROR ||
        DosQueryProcAddr(module, 0, "pollnapOAuthAbort", &abort) != NO_ERROR) {
        diag("oauth: the OAuth module lacks its entries\n");
        DosFreeModule(module);
        return;
    }
    oauth.start = reinterpret_cast<OAuthStart>(start);   // kept for the process's life
    oauth.abort = reinterpret_cast<OAuthAbort>(abort);
}

static void finish(const std::shared_ptr<OAuthCall> &call, ULONG reason)
{
    std::lock_guard<std::mutex> guard(call->lock);
    call->reason = reason;
    call->done = true;
    call->answered.notify_all();
}

// Runs on the module's thread.
static void startJob(const std::shared_ptr<OAuthCall> &call)
{
    std::call_once(oauth.moduleOnce, loadModule);
    if (oauth.stopped) finish(call, OAUTH_STOPPED);
    else if (oauth.start) oauth.start(&call);
    else finish(call, OAUTH_NO_MODULE);
}

// Hands the call over and waits for its answer, or for OAuthStop.
static ULONG runCall(const std::shared_ptr<OAuthCall> &call)
{
    if (oauth.stopped) return OAUTH_STOPPED;
    if (!QCoreApplication::instance()) return OAUTH_NO_MODULE;
    std::call_once(oauth.threadOnce, startThread);
    {
        std::lock_guard<std::mutex> guard(oauth.lock);
        oauth.current = call;
    }
    QMetaObject::invokeMethod(oauth.home.load(), [call] { startJob(call); }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> guard(call->lock);
    call->answered.wait_for(guard, std::chrono::milliseconds(call->waitMs + OAUTH_HTTP_SLACK_MS),
                            [&] { return call->done || oauth.stopped; });
    ULONG reason = call->done ? call->reason : oauth.stopped ? ULONG(OAUTH_STOPPED) : ULONG(OAUTH_TIMEOUT);
    guard.unlock();
    std::lock_guard<std::mutex> current(oauth.lock);
    oauth.current.reset();
    return reason;
}

static std::shared_ptr<OAuthCall> makeCall(OAuthOp op, const OAuthClient *client)
{
    auto call = std::make_shared<OAuthCall>();
    call->op = op;
    call->issuer = QString::fromUtf8(client->issuer);
    call->client = QString::fromUtf8(client->client);
    call->secret = QByteArray(client->secret);
    call->scope = QString::fromUtf8(client->scope);
    call->loginHint = QString::fromUtf8(client->loginHint ? client->loginHint : "");
    return call;
}

// The call's tokens into the caller's record, and out of the call.
static ULONG giveTokens(const std::shared_ptr<OAuthCall> &call, ULONG reason, OAuthTokens *tokens)
{
    std::lock_guard<std::mutex> guard(call->lock);
    if (reason == OAUTH_OK && (call->access.isEmpty() || call->access.size() >= OAUTH_ACCESS_SIZE ||
                               call->newRefresh.size() >= OAUTH_REFRESH_SIZE))
        reason = OAUTH_FAILED;
    if (reason == OAUTH_OK) {
        memcpy(tokens->access, call->access.constData(), size_t(call->access.size()));
        tokens->access[call->access.size()] = '\0';
        tokens->accessLength = ULONG(call->access.size());
        tokens->expiresIn = LONG(call->expiresIn);
        memcpy(tokens->refresh, call->newRefresh.constData(), size_t(call->newRefresh.size()));
        tokens->refresh[call->newRefresh.size()] = '\0';
        tokens->refreshLength = ULONG(call->newRefresh.size());
    }
    call->access.fill('\0');
    call->newRefresh.fill('\0');
    call->refresh.fill('\0');
    call->secret.fill('\0');
    return reason;
}

/* Sign-in and refresh */

ULONG OAuthSignIn(const OAuthClient *client, ULONG ulWaitMs, OAuthTokens *tokens)
{
    memset(tokens, 0, sizeof *tokens);
    auto call = makeCall(OAUTH_OP_SIGN_IN, client);
    call->waitMs = int(ulWaitMs > 0x7fffffffu - OAUTH_HTTP_SLACK_MS ? 0x7fffffffu - OAUTH_HTTP_SLACK_MS : ulWaitMs);
    return giveTokens(call, runCall(call), tokens);
}

ULONG OAuthRefresh(const OAuthClient *client, PCSZ pszRefresh, OAuthTokens *tokens)
{
    memset(tokens, 0, sizeof *tokens);
    auto call = makeCall(OAUTH_OP_REFRESH, client);
    call->refresh = QByteArray(pszRefresh);
    return giveTokens(call, runCall(call), tokens);
}

void OAuthClearTokens(OAuthTokens *tokens)
{
    explicit_bzero(tokens, sizeof *tokens);
}

void OAuthStop()
{
    oauth.stopped = true;
    std::shared_ptr<OAuthCall> call;
    {
        std::lock_guard<std::mutex> guard(oauth.lock);
        call = oauth.current;
    }
    if (call) {
        std::lock_guard<std::mutex> guard(call->lock);
        call->answered.notify_all();
    }
    if (oauth.home && oauth.abort)
        QMetaObject::invokeMethod(oauth.home.load(), [] { oauth.abort.load()(); }, Qt::QueuedConnection);
}

PCSZ OAuthReasonText(ULONG reason)
{
    switch (reason) {
    case OAUTH_OK: return "done";
    case OAUTH_NO_MODULE: return "the OAuth module could not be loaded";
    case OAUTH_UNREACHABLE: return "the issuer could not be reached";
    case OAUTH_BAD_ISSUER: return "the issuer is no https:// OpenID issuer";
    case OAUTH_REFUSED: return "the issuer refused the sign-in";
    case OAUTH_DENIED: return "the sign-in in the browser did not succeed";
    case OAUTH_BAD_REDIRECT: return "the browser came back with a wrong answer";
    case OAUTH_NO_BROWSER: return "the browser could not be started";
    case OAUTH_TIMEOUT: return "no answer in time";
    case OAUTH_STOPPED: return "stopped";
    default: return "the issuer's answer made no sense";
    }
}
