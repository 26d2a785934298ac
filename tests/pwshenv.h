#pragma once

// The PowerShell that the tests run scripts with. By default it is the program the utility itself
// uses on this system (platform::powerShellProgram(): Windows PowerShell by its full path on
// Windows, "pwsh" through the PATH elsewhere, with the project's PowerShell 7 put first on the PATH).
// TOLVAN_TEST_POWERSHELL, read only by the tests, names another one: the Windows CI runs the
// scripts' tests a second time with PowerShell 7 that way. A missing PowerShell fails the test: it
// is part of the set-up, never a reason to skip.

#include "platform/platform.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QtTest>

// A row whose time is PowerShell's rather than this program's code. The sanitizer pass (make
// test-sanitize sets TOLVAN_SANITIZER_PASS) skips it; make test runs it on the plain build. What the
// program's code does on such a row is run by the rows that the sanitizer pass keeps.
#define SKIP_IN_SANITIZER_PASS()                                                                   \
    do {                                                                                           \
        if (qEnvironmentVariableIsSet("TOLVAN_SANITIZER_PASS"))                                    \
            QSKIP("PowerShell's time, not the program's: make test runs it");                     \
    } while (false)

inline QString testPowerShell()
{
    const QString chosen = qEnvironmentVariable("TOLVAN_TEST_POWERSHELL");
    return chosen.isEmpty() ? tolvan::platform::powerShellProgram() : chosen;
}

inline bool preparePowerShell()
{
#ifdef TOLVAN_PWSH
    // The project's PowerShell 7 (.tools/pwsh), first on the PATH, where "pwsh" is looked up.
    const QFileInfo pwsh(QStringLiteral(TOLVAN_PWSH));
    if (!pwsh.isExecutable()) {
        qWarning("PowerShell is missing at %s: run scripts/install-deps", TOLVAN_PWSH);
        return false;
    }
    const QByteArray dir = QDir::toNativeSeparators(pwsh.absolutePath()).toLocal8Bit();
    const QByteArray path = qgetenv("PATH");
    if (!path.startsWith(dir + QDir::listSeparator().toLatin1()))
        qputenv("PATH", dir + QDir::listSeparator().toLatin1() + path);
#endif
    const QString program = testPowerShell();
    const bool found = QFileInfo(program).isAbsolute() ? QFileInfo(program).isExecutable()
                                                      : !QStandardPaths::findExecutable(program).isEmpty();
    if (!found)
        qWarning("PowerShell %s is missing", qPrintable(program));
    return found;
}

inline QString packedScriptPath(const QString& name)
{
    return QStringLiteral(TOLVAN_PACKED_SCRIPTS_DIR "/") + name;
}

inline QString readText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}
