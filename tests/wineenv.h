#pragma once

// The environment of a Windows program that a test runs under Wine.

#include <QProcessEnvironment>
#include <QString>

// What Wine may load for the program: its own mscoree, so that .NET runs (the PowerShell prefix), or
// neither Mono nor Gecko, whose installers would otherwise be offered.
enum class WineDotNet { wineMscoree, none };

// The system's environment for a program in `prefix`: no debugging output and no display, so that
// no window appears, and a UTF-8 locale when the caller's has none.
inline QProcessEnvironment wineEnvironment(const QString& prefix, WineDotNet dotNet)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), prefix);
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    if (dotNet == WineDotNet::wineMscoree)
        env.remove(QStringLiteral("WINEDLLOVERRIDES")); // no overrides at all
    else
        env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Wine names Unix files through the locale's character set: in the C or POSIX locale (ASCII),
    // a file name beyond ASCII that the test made as UTF-8 would be another name to the program.
    const auto locale = [&env] {
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            const QString value = env.value(QString::fromLatin1(name));
            if (!value.isEmpty())
                return value;
        }
        return QString();
    }();
    if (locale.isEmpty() || locale == QLatin1String("C") || locale == QLatin1String("POSIX"))
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}
