/*
 * Reads, writes and removes credentials through QtKeychain jobs, one at a time. Each public call
 * packs two functions into an Operation: makeJob builds the job when its turn comes, and finish
 * turns the outcome into the caller's callback. The end of one job starts the next, and running_
 * stays true until startNext() finds the queue empty.
 */
#include "cloud/SecretStore.h"

#include <qt6keychain/keychain.h>

#include <QPointer>

namespace velmora {

namespace {

// Failures other than a missing entry, such as denied access, become unavailable, so a caller can
// tell a store that gave no answer from one without the item.
SecretStore::Status statusOf(const QKeychain::Job* job) {
    switch (job->error()) {
        case QKeychain::NoError:
            return SecretStore::Status::ok;
        case QKeychain::EntryNotFound:
            return SecretStore::Status::notFound;
        default:
            return SecretStore::Status::unavailable;
    }
}

}  // namespace

SecretStore::SecretStore(QString service, QObject* parent)
    : QObject(parent), service_(std::move(service)) {}

// Queued operations go with the store and their callbacks never run; a job still under way loses
// its connection to it.
SecretStore::~SecretStore() = default;

void SecretStore::read(const QString& key, ReadCallback done) {
    enqueue({[this, key] {
                 auto* job = new QKeychain::ReadPasswordJob(service_);
                 job->setKey(key);
                 return job;
             },
             [done = std::move(done)](QKeychain::Job* job) {
                 const Status status = statusOf(job);
                 // The cast holds because the makeJob paired with this function builds a
                 // ReadPasswordJob.
                 const QString value =
                     status == Status::ok
                         ? static_cast<QKeychain::ReadPasswordJob*>(job)->textData()
                         : QString();
                 if (done)
                     done(status, value, status == Status::ok ? QString() : job->errorString());
             }});
}

void SecretStore::write(const QString& key, const QString& value, WriteCallback done) {
    enqueue({[this, key, value] {
                 auto* job = new QKeychain::WritePasswordJob(service_);
                 job->setKey(key);
                 job->setTextData(value);
                 return job;
             },
             [done = std::move(done)](QKeychain::Job* job) {
                 const Status status = statusOf(job);
                 if (done) done(status, status == Status::ok ? QString() : job->errorString());
             }});
}

void SecretStore::remove(const QString& key, WriteCallback done) {
    enqueue({[this, key] {
                 auto* job = new QKeychain::DeletePasswordJob(service_);
                 job->setKey(key);
                 return job;
             },
             [done = std::move(done)](QKeychain::Job* job) {
                 const Status status = statusOf(job);
                 if (done) done(status, status == Status::ok ? QString() : job->errorString());
             }});
}

void SecretStore::enqueue(Operation op) {
    queue_.push_back(std::move(op));
    // While a job runs, its finished handler picks up the new operation.
    if (!running_) startNext();
}

void SecretStore::startNext() {
    if (queue_.empty()) {
        running_ = false;
        return;
    }
    running_ = true;
    Operation op = std::move(queue_.front());
    queue_.pop_front();
    QKeychain::Job* job = op.makeJob();
    // Never fall back to a file in clear when the store is out of reach.
    job->setInsecureFallback(false);
    // The job deletes itself after finished, so finish must take what it needs during the signal.
    job->setAutoDelete(true);
    connect(job, &QKeychain::Job::finished, this,
            [this, finish = std::move(op.finish)](QKeychain::Job* finished) {
                // The callback may end this store's owner, and with it the store.
                const QPointer<SecretStore> self(this);
                // An operation requested from the callback is only queued, since running_ is still
                // true; the startNext() below then reaches it.
                finish(finished);
                if (self) startNext();
            });
    job->start();
}

}  // namespace velmora
