// Prints how long the discovery script takes on a Wine prefix whose system.reg is about 10 MB (a
// prefix with many programs), next to a bare PowerShell start measured in the same run, and the
// ratio of the two. Both are started as the program starts its scripts.
#include "pwshenv.h"
#include "sandbox.h"
#include "stats.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A registry file shaped like Wine's: class registrations, a long tail of software keys, and a
// couple of hundred uninstall registrations of which one is the product's.
QByteArray bigSystemReg(qsizetype targetBytes)
{
    QByteArray out = WineSandbox::registryHead();
    QRandomGenerator rng(20261215);
    const auto hex = [&](int n) {
        QByteArray b;
        for (int i = 0; i < n; ++i)
            b += QByteArray::number(rng.bounded(256), 16).rightJustified(2, '0') + (i + 1 < n ? "," : "");
        return b;
    };
    int key = 0;
    while (out.size() < targetBytes) {
        ++key;
        if (key % 200 == 0) {
            out += "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\{" +
                   QByteArray::number(key) + "-APP}] 1700000000\n#time=1d9f\n\"DisplayName\"=\"Program " +
                   QByteArray::number(key) + "\"\n\"Publisher\"=\"Vendor\"\n\"UninstallString\"=\"C:\\\\p\\\\u" +
                   QByteArray::number(key) + ".exe\"\n\"EstimatedSize\"=dword:00001000\n\n";
            continue;
        }
        out += "[Software\\\\Classes\\\\CLSID\\\\{" + QByteArray::number(key) + "-" +
               QByteArray::number(rng.generate(), 16) + "}\\\\InprocServer32] 1700000000\n#time=1d9f\n"
               "@=\"C:\\\\windows\\\\system32\\\\component" + QByteArray::number(key) + ".dll\"\n"
               "\"ThreadingModel\"=\"Both\"\n\"Data\"=hex:" + hex(24) + "\n\n";
    }
    out += "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Tolvan_is1] "
           "1700000000\n\"DisplayName\"=\"TOLVAN 1.4.2\"\n\"Publisher\"=\"Quellmark\"\n"
           "\"UninstallString\"=\"\\\"C:\\\\Program Files\\\\Quellmark\\\\unins000.exe\\\"\"\n\n";
    return out;
}

qint64 timeRun(const QStringList& arguments, QByteArray* output)
{
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral(TOLVAN_PWSH), arguments);
    p.closeWriteChannel();
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        std::fprintf(stderr, "run failed: %s\n", p.readAllStandardError().constData());
        std::exit(1);
    }
    if (output)
        *output = p.readAllStandardOutput();
    return clock.nsecsElapsed();
}

} // namespace

int main()
{
    QTemporaryDir prefix;
    const QByteArray reg = bigSystemReg(10 * 1024 * 1024);
    QFile f(prefix.filePath(QStringLiteral("system.reg")));
    if (!f.open(QIODevice::WriteOnly) || f.write(reg) != reg.size())
        return 1;
    f.close();
    qputenv("WINEPREFIX", prefix.path().toLocal8Bit());

    const QStringList bare{QStringLiteral("-NoProfile"), QStringLiteral("-Command"), QStringLiteral("exit 0")};
    const QStringList discovery{QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"),
                                QStringLiteral("Bypass"), QStringLiteral("-File"),
                                packedScriptPath(QStringLiteral("discover-tolvan.ps1")),
                                QStringLiteral("-UninstallString"), QString()};
    QByteArray found;
    timeRun(bare, nullptr); // warm the file cache for both
    timeRun(discovery, &found);
    if (!found.contains("Tolvan_is1")) {
        std::fprintf(stderr, "discovery did not find the registration: %s\n", found.constData());
        return 1;
    }
    // Each start takes one to two seconds and this machine's speed drifts over a minute, so the runs
    // are many and the order turns each pair: neither command always runs after the other.
    constexpr int kPairs = 11;
    std::vector<qint64> bareRuns, discoveryRuns;
    for (int i = 0; i < kPairs; ++i) {
        if (i % 2 == 0) {
            bareRuns.push_back(timeRun(bare, nullptr));
            discoveryRuns.push_back(timeRun(discovery, nullptr));
        } else {
            discoveryRuns.push_back(timeRun(discovery, nullptr));
            bareRuns.push_back(timeRun(bare, nullptr));
        }
    }
    const double b = medianMs(bareRuns), d = medianMs(discoveryRuns);
    std::printf("discovery on a %.1f MB system.reg: %.0f ms; bare PowerShell start: %.0f ms; ratio %.2f "
                "(target <= 1.50); median of %d each, interleaved\n",
                reg.size() / 1048576.0, d, b, d / b, kPairs);
    return 0;
}
