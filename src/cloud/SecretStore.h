#pragma once

// The platform's secure credential store (Secret Service through QtKeychain).
// Operations run one at a time in the order they were asked for, so a write
// followed by a removal of the same item can never land the other way round.

#include <QObject>
#include <QString>

#include <deque>
#include <functional>

namespace QKeychain {
class Job;
}

namespace velmora {

class SecretStore : public QObject {
    Q_OBJECT
public:
    enum class Status {
        ok,
        notFound,     // the store answered: no such item
        unavailable,  // the store could not be reached, refused, or failed
    };
    using ReadCallback = std::function<void(Status, const QString& value, const QString& reason)>;
    using WriteCallback = std::function<void(Status, const QString& reason)>;

    // `service` names this application's items in the store.
    explicit SecretStore(QString service, QObject* parent = nullptr);
    ~SecretStore() override;

    // Callbacks run on this object's thread, later, never inside the call.
    // The reason is the store's own text for a failure and never holds the
    // value.
    void read(const QString& key, ReadCallback done);
    void write(const QString& key, const QString& value, WriteCallback done);
    void remove(const QString& key, WriteCallback done);

    const QString& service() const { return service_; }

private:
    struct Operation {
        std::function<QKeychain::Job*()> makeJob;
        std::function<void(QKeychain::Job*)> finish;
    };

    void enqueue(Operation op);
    void startNext();

    QString service_;
    std::deque<Operation> queue_;
    bool running_ = false;
};

}  // namespace velmora
