#pragma once

// The environment of a Windows program that a test runs under Wine.

#include <QProcessEnvironment>
#include <QString>

// What Wine may load for the program: its own mscoree, so that .NET runs (the PowerShell prefix), or
// neither Mono nor Gecko, whose installers would otherwise be offered.
enum class WineDotNet { wineMscoree, none };

// The system's environment for a program in `prefix`: no debugging output and no display, so that
// no window appears.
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
    return env;
}
