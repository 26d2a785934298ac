#pragma once

// A throw-away Wine prefix: drive_c and drive_d under a temporary folder, dosdevices/c: and
// dosdevices/d: linking to them as Wine lays them out, an empty machine registry (system.reg), and
// WINEPREFIX pointing at it while the object lives.

#include "platform/platform.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <filesystem>

class WineSandbox {
public:
    WineSandbox() : m_oldPrefix(qgetenv("WINEPREFIX")), m_hadPrefix(qEnvironmentVariableIsSet("WINEPREFIX"))
    {
        const std::filesystem::path root = m_dir.path().toStdString();
        std::filesystem::create_directories(root / "drive_c");
        std::filesystem::create_directories(root / "drive_d");
        std::filesystem::create_directories(root / "dosdevices");
        std::filesystem::create_directory_symlink("../drive_c", root / "dosdevices" / "c:");
        std::filesystem::create_directory_symlink("../drive_d", root / "dosdevices" / "d:");
        qputenv("WINEPREFIX", m_dir.path().toLocal8Bit());
        // A Wine prefix has its machine registry from the start; a folder without one is none.
        writeRegistry(QStringLiteral("system.reg"), QString());
    }
    ~WineSandbox()
    {
        if (m_hadPrefix)
            qputenv("WINEPREFIX", m_oldPrefix);
        else
            qunsetenv("WINEPREFIX");
    }
    WineSandbox(const WineSandbox&) = delete;
    WineSandbox& operator=(const WineSandbox&) = delete;

    QString prefix() const { return m_dir.path(); }

    // What a drive path names in this prefix, as the program maps it ("C:\a\b" ->
    // <prefix>/dosdevices/c:/a/b), even while another sandbox is the one WINEPREFIX names.
    QString host(const QString& windowsPath) const
    {
        const std::optional<std::filesystem::path> path = tolvan::platform::winePrefixPath(prefix(), windowsPath);
        return path ? QString::fromStdU16String(path->u16string()) : QString();
    }
    bool makeDir(const QString& windowsPath) const { return QDir().mkpath(host(windowsPath)); }
    bool writeFile(const QString& windowsPath, const QByteArray& content = "x") const
    {
        QDir().mkpath(QFileInfo(host(windowsPath)).path());
        QFile f(host(windowsPath));
        return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
    }
    bool exists(const QString& windowsPath) const { return QFileInfo::exists(host(windowsPath)); }

    // The head of a registry file of the prefix, as Wine writes it.
    static QByteArray registryHead()
    {
        return "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";
    }

    // Writes one of the prefix's registry files ("system.reg", "user.reg"): the head, then `body`.
    bool writeRegistry(const QString& file, const QString& body) const
    {
        QFile reg(prefix() + QLatin1Char('/') + file);
        const QByteArray text = registryHead() + body.toUtf8();
        return reg.open(QIODevice::WriteOnly) && reg.write(text) == text.size();
    }

    // Writes the prefix's system.reg with the product's uninstall registration, as its installer
    // leaves it: "TOLVAN 1.4.2" by Quellmark with the given uninstall command.
    bool registerProduct(const QString& uninstallString) const
    {
        QString value = uninstallString;
        value.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        return writeRegistry(QStringLiteral("system.reg"),
                             QStringLiteral("[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Tolvan_is1] 1700000000\n"
                                            "\"DisplayName\"=\"TOLVAN 1.4.2\"\n\"Publisher\"=\"Quellmark\"\n"
                                            "\"UninstallString\"=\"") +
                                 value + QStringLiteral("\"\n\n"));
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldPrefix;
    bool m_hadPrefix;
};
