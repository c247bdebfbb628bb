#pragma once

// The sim_account_holder test program on a folder, spoken to line by line:
// another Velmora on the account, as a trader starts the program twice.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>

#include <signal.h>
#include <unistd.h>

namespace velmora::simtest {

// One sim_account_holder program on a folder, spoken to line by line.
class Holder {
public:
    // `options` go before the folder (see the program's usage). Without
    // `waitStarted`, startedLine() reads its first answer later, so that two
    // can start at the same moment.
    explicit Holder(const QString& folder, const QStringList& options = {},
                    bool waitStarted = true) {
        process_.setProgram(QStringLiteral(VELMORA_SIM_ACCOUNT_HOLDER));
        process_.setArguments(options + QStringList{folder});
        process_.start();
        EXPECT_TRUE(process_.waitForStarted(10'000));
        pid_ = process_.processId();
        if (waitStarted) started_ = line();
    }
    ~Holder() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10'000);
        }
        if (::testing::Test::HasFailure() && !log().isEmpty())
            std::fputs(qPrintable(QStringLiteral("holder ") + QString::number(pid_) +
                                  QStringLiteral(" logged:\n") + log_),
                       stderr);
    }

    const QString& started() const { return started_; }
    const QString& startedLine() {
        if (started_.isEmpty()) started_ = line();
        return started_;
    }
    // What it has logged so far.
    QString log() {
        log_ += QString::fromLocal8Bit(process_.readAllStandardError());
        return log_;
    }
    qint64 pid() const { return pid_; }

    // The answer to one command.
    QString ask(const QByteArray& command) {
        send(command);
        return answer();
    }
    // A command whose answer is read later, so that two programs can be
    // given theirs at once.
    void send(const QByteArray& command) {
        process_.write(command + '\n');
        process_.waitForBytesWritten(10'000);
    }
    QString answer() { return line(); }

    // Ends it as the system ends a crashed program: no save, no unlock.
    void killHard() {
        ::kill(pid_t(pid_), SIGKILL);
        EXPECT_TRUE(process_.waitForFinished(10'000));
    }

    bool finished() { return process_.waitForFinished(10'000); }

private:
    QString line() {
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(20'000)) return QStringLiteral("(no answer)");
        }
        return QString::fromUtf8(process_.readLine()).trimmed();
    }

    QProcess process_;
    qint64 pid_ = 0;
    QString started_;
    QString log_;
};

}  // namespace velmora::simtest
