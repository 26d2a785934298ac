#pragma once

// Puts the project's PowerShell first on the PATH, as the program on Linux finds it. A missing
// PowerShell fails the test: it is part of the set-up, never a reason to skip.

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QtTest>

inline bool preparePowerShell()
{
    const QFileInfo pwsh(QStringLiteral(TOLVAN_PWSH));
    if (!pwsh.isExecutable()) {
        qWarning("PowerShell is missing at %s: run scripts/install-deps", TOLVAN_PWSH);
        return false;
    }
    const QByteArray dir = pwsh.absolutePath().toLocal8Bit();
    const QByteArray path = qgetenv("PATH");
    if (!path.startsWith(dir + ':'))
        qputenv("PATH", dir + ':' + path);
    return true;
}

inline QString packedScriptPath(const QString& name)
{
    return QStringLiteral(TOLVAN_SOURCE_DIR "/assets/pack/") + name;
}

inline QString readText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}
