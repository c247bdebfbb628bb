#pragma once

// A loopback port that refuses every connection for as long as this object
// lives. The socket is bound and never listens: connecting to it is refused at
// once, and no other process (a stand-in server of a test running in
// parallel, say) can take the port meanwhile, as it could a port that was
// merely found free and closed again.

#include <QString>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::test {

class RefusingPort {
public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(fd_, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        const bool bound =
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        EXPECT_TRUE(bound);
        port_ = bound ? ntohs(address.sin_port) : 0;
    }
    ~RefusingPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    quint16 port() const { return port_; }
    // "<scheme>://127.0.0.1:<port>"
    QString url(const char* scheme = "http") const {
        return QString::fromLatin1(scheme) + QStringLiteral("://127.0.0.1:") +
               QString::number(port_);
    }

private:
    int fd_ = -1;
    quint16 port_ = 0;
};

}  // namespace velmora::test
