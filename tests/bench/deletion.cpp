// Prints how long the deletion of a plug-in bundle of 20,000 small files in 2,000 folders takes
// when it is run as the program runs it (the packed delete-items.ps1 through the PowerShell runner,
// from a temp_<ms>.ps1 file with -Paths), next to PowerShell's own Remove-Item -Recurse -Force on
// an identical copy, and rm -rf on a third as the floor. The three runs of a round are interleaved,
// their order turning each round, and each figure is the median of its runs.
#include "assets/assetpack.h"
#include "pwshenv.h"
#include "stats.h"
#include "runner/powershellrunner.h"
#include "taskwait.h"
#include "uninstall/uninstall.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

constexpr int kFolders = 2000;
constexpr int kFilesPerFolder = 10;
constexpr int kRounds = 5;

[[noreturn]] void fail(const QString& why)
{
    benchFailed("bench_deletion", why);
}

// A bundle shaped like a plug-in's: 40 groups of 50 folders, ten files of a few hundred bytes in
// each folder.
void makeBundle(const QString& root)
{
    QByteArray content(300, 'x');
    for (int folder = 0; folder < kFolders; ++folder) {
        const QString dir = root + QStringLiteral("/Contents/Resources/group%1/item%2")
                                       .arg(folder / 50)
                                       .arg(folder % 50);
        if (!QDir().mkpath(dir))
            fail(QStringLiteral("cannot make %1").arg(dir));
        for (int file = 0; file < kFilesPerFolder; ++file) {
            QFile f(dir + QStringLiteral("/file%1.bin").arg(file));
            content[0] = char('a' + file);
            if (!f.open(QIODevice::WriteOnly) || f.write(content.left(100 + 20 * file)) < 0)
                fail(QStringLiteral("cannot write %1").arg(f.fileName()));
        }
    }
}

void mustBeGone(const QString& path, const char* what)
{
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(path.toStdString(), error)))
        fail(QStringLiteral("%1 left %2 behind").arg(QLatin1String(what), path));
}

qint64 timeProcess(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(program, arguments);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        fail(QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(p.readAllStandardError())));
    return clock.nsecsElapsed();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!preparePowerShell())
        return 1;
    tolvan::AssetPack pack = tolvan::loadPack();

    // A Wine prefix whose C: drive holds the copies.
    QTemporaryDir prefix;
    if (!prefix.isValid() || !QDir(prefix.path()).mkpath(QStringLiteral("drive_c/bench")) ||
        !QDir(prefix.path()).mkpath(QStringLiteral("dosdevices")) ||
        !QFile::link(QStringLiteral("../drive_c"), prefix.filePath(QStringLiteral("dosdevices/c:"))))
        fail(QStringLiteral("cannot make the prefix"));
    qputenv("WINEPREFIX", prefix.path().toLocal8Bit());
    const QString drive = prefix.filePath(QStringLiteral("drive_c/bench"));
    const QString pwsh = QStringLiteral(TOLVAN_PWSH);

    tolvan::PowerShellRunner runner(pack);
    std::vector<qint64> script, removeItem, rm;
    for (int round = 0; round < kRounds; ++round) {
        const QString a = drive + QStringLiteral("/script.vst3"), b = drive + QStringLiteral("/remove-item.vst3"),
                      c = drive + QStringLiteral("/rm.vst3");
        makeBundle(a);
        makeBundle(b);
        makeBundle(c);
        std::vector<std::function<void()>> runs{
            [&] {
                QElapsedTimer clock;
                clock.start();
                testing::await(tolvan::deleteItems({QStringLiteral("C:\\bench\\script.vst3")}, runner), 600000);
                script.push_back(clock.nsecsElapsed());
                mustBeGone(a, "delete-items.ps1");
            },
            [&] {
                removeItem.push_back(timeProcess(
                    pwsh, {QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
                           QStringLiteral("Remove-Item -Recurse -Force -LiteralPath '%1'").arg(b)}));
                mustBeGone(b, "Remove-Item");
            },
            [&] {
                rm.push_back(timeProcess(QStringLiteral("rm"), {QStringLiteral("-rf"), QStringLiteral("--"), c}));
                mustBeGone(c, "rm -rf");
            },
        };
        std::rotate(runs.begin(), runs.begin() + round % runs.size(), runs.end());
        for (const auto& run : runs)
            run();
    }
    const double s = medianMs(script), r = medianMs(removeItem), floor = medianMs(rm);
    std::printf("deletion of %d files in %d folders: %.0f ms; Remove-Item -Recurse -Force: %.0f ms; ratio %.2f "
                "(target <= 0.80); rm -rf %.0f ms (%.2f of Remove-Item); median of %d rounds, interleaved\n",
                kFolders * kFilesPerFolder, kFolders, s, r, s / r, floor, floor / r, kRounds);
    return 0;
}
