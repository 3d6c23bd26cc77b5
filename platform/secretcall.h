// One keyring call handed from a caller to the keyring thread, and the entry
// of the QtKeychain module that runs it (secret.cpp and keychain.cpp only).
#pragma once

#include "platform/secret.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>

enum SecretOp { OP_WRITE, OP_READ, OP_DELETE };

// Shared by the caller and the keyring thread: the caller may give up
// waiting while the job still runs.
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

// Starts the call's QtKeychain job on the calling thread (the keyring
// thread, whose event loop runs it); the job fills in the call and wakes its
// caller when it has finished.
typedef void (*KeychainStart)(const std::shared_ptr<SecretCall> *call);
