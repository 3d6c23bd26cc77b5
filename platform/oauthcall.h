// One OAuth 2.0 call handed from a caller to the module's thread, and the
// entries of the Qt Network module that runs it (oauth.cpp and oauthnet.cpp
// only).
#pragma once

#include "platform/oauth.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>

enum OAuthOp { OAUTH_OP_SIGN_IN, OAUTH_OP_REFRESH };

// Shared by the caller and the module's thread: the caller may give up
// waiting while the job still runs.
struct OAuthCall {
    OAuthOp op;
    QString issuer;                       // the issuer's URL
    QString client;                       // the client id
    QByteArray secret;                    // the client secret; empty for none
    QString scope;                        // the scopes; empty for none
    QString loginHint;                    // the user; empty for none
    QByteArray refresh;                   // the refresh token to trade (OAUTH_OP_REFRESH)
    int waitMs = 0;                       // how long the sign-in waits for the browser
    std::mutex lock;                      // guards the five below
    std::condition_variable answered;
    bool done = false;                    // the job has finished
    ULONG reason = OAUTH_TIMEOUT;         // its OAuthReason
    QByteArray access;                    // the access token it got
    long expiresIn = 0;                   // its seconds to live; 0 none said
    QByteArray newRefresh;                // the refresh token it got; empty none
};

// Starts the call's job on the module's thread, whose event loop runs it;
// the job fills in the call and wakes its caller when it has finished.
typedef void (*OAuthStart)(const std::shared_ptr<OAuthCall> *call);
// Ends every job under way on the module's thread: each finishes as stopped.
typedef void (*OAuthAbort)();
