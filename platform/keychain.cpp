// The QtKeychain module (pollnap-keychain.so): writing and removing secrets,
// and every call on KWallet. Loaded by secret.cpp at its first such job, so
// that QtKeychain and libsecret stay out of a start that only reads.
#include "platform/secretcall.h"

#include <qt6keychain/keychain.h>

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

// The module's one entry. Runs on the keyring thread. The job deletes itself
// after it has finished; one that never finishes is left alone, as
// QtKeychain still points at it.
extern "C" __attribute__((visibility("default"))) void pollnapKeychainStart(const std::shared_ptr<SecretCall> *pcall)
{
    std::shared_ptr<SecretCall> call = *pcall;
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
