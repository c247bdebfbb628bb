#pragma once

// A folder that takes no new file, for as long as this lives: read-only to
// an ordinary user, and immutable (a file attribute) to root, whom no
// permission stops. Where neither can be had (root on a file system without
// the attribute), made() is false and the test is skipped.

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::test {

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder) : name_(QFile::encodeName(folder)) {
        if (::geteuid() != 0) {
            made_ = ::chmod(name_.constData(), 0555) == 0;
            if (!made_) why_ = std::strerror(errno);
            return;
        }
        fd_ = ::open(name_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) != 0) {
            why_ = std::string("no file attributes here: ") + std::strerror(errno);
            return;
        }
        int immutable = flags_ | FS_IMMUTABLE_FL;
        made_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &immutable) == 0;
        if (!made_) why_ = std::string("no immutable folders here: ") + std::strerror(errno);
    }
    ~ReadOnlyFolder() {
        if (made_) {
            if (fd_ >= 0)
                ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
            else
                ::chmod(name_.constData(), 0755);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool made() const { return made_; }
    const std::string& why() const { return why_; }
    // The error a new file there fails with.
    static int error() { return ::geteuid() == 0 ? EPERM : EACCES; }

private:
    QByteArray name_;
    int fd_ = -1;
    int flags_ = 0;
    bool made_ = false;
    std::string why_;
};

}  // namespace velmora::test
