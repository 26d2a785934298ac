#pragma once

// How far this process's resident memory rose, read from Linux's /proc: the start resets the
// high-water mark (clear_refs 5) and notes the resident size, growth() is the mark's rise since.
// Under AddressSanitizer the figures include its shadow memory and its quarantine of freed blocks.

#include <QFile>
#include <QString>

class PeakMemory {
public:
    PeakMemory()
    {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        m_available = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        clear.close();
        m_start = field("VmRSS:");
    }
    bool available() const { return m_available && m_start > 0; }
    qint64 growthBytes() const { return field("VmHWM:") - m_start; }
    static constexpr qint64 kMiB = qint64(1) << 20;

private:
    static qint64 field(const char* name)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith(name))
                return line.mid(qsizetype(qstrlen(name))).trimmed().split(' ').first().toLongLong() * 1024;
        }
        return -1;
    }
    bool m_available = false;
    qint64 m_start = -1;
};
