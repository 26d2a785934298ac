#pragma once

// Makes a file impossible to delete for a process with this test's rights, as long as it lives.

#include <QFile>
#include <QFileInfo>
#include <QString>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

// Root: the immutable attribute, which binds root as well (it needs CAP_LINUX_IMMUTABLE and a file
// system that keeps the attribute). Anyone else: its folder without write permission.
class Undeletable {
    static bool runsAsRoot()
    {
#ifdef Q_OS_LINUX
        return geteuid() == 0;
#else
        return false;
#endif
    }

public:
    explicit Undeletable(const QString& file) : m_file(file), m_folder(QFileInfo(file).absolutePath())
    {
        if (runsAsRoot())
            m_immutable = setImmutable(true);
        else
            m_readOnlyFolder =
                QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    ~Undeletable()
    {
        if (m_immutable)
            setImmutable(false);
        if (m_readOnlyFolder)
            QFile::setPermissions(m_folder,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    bool holds() const { return m_immutable || m_readOnlyFolder; }

private:
    bool setImmutable(bool on) const
    {
#ifndef Q_OS_LINUX
        Q_UNUSED(on);
        return false;
#else
        const int fd = ::open(QFile::encodeName(m_file).constData(), O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
#endif
    }

    QString m_file;
    QString m_folder;
    bool m_immutable = false;
    bool m_readOnlyFolder = false;
};
