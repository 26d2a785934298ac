// Prints how long the discovery script takes on a Wine prefix whose system.reg is about 10 MB,
// shaped like that of a prefix that has lived, next to the floor of that work measured in the same
// run: a script that only reads the same system.reg, decodes it and runs one search. And how long
// the program's --list takes on the same prefix, next to the discovery alone: what the program adds
// to its script. The scripts are started as the program starts them, with the project's PowerShell.
#include "pwshenv.h"
#include "sandbox.h"
#include "stats.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A GUID in the registry's spelling, from the generator.
QByteArray guid(QRandomGenerator& rng)
{
    const auto part = [&](int digits) {
        return QByteArray::number(rng.generate64() & ((quint64(1) << (4 * digits)) - 1), 16)
            .rightJustified(digits, '0')
            .toUpper();
    };
    return '{' + part(8) + '-' + part(4) + '-' + part(4) + '-' + part(4) + '-' + part(12) + '}';
}

// Bytes as Wine writes them: two hex digits each, separated by commas, over lines of about 80
// characters that end with a backslash.
QByteArray hexList(QRandomGenerator& rng, int count, int firstLineUsed)
{
    QByteArray out;
    int column = firstLineUsed;
    for (int i = 0; i < count; ++i) {
        out += QByteArray::number(rng.bounded(256), 16).rightJustified(2, '0');
        if (i + 1 < count) {
            out += ',';
            column += 3;
            if (column > 76) {
                out += "\\\n  ";
                column = 2;
            }
        }
    }
    return out;
}

// UTF-16LE bytes of a text, as hex(2) keeps an expandable string.
QByteArray utf16Hex(const QByteArray& text)
{
    QByteArray out;
    for (const char c : text + '\0')
        out += QByteArray::number(uchar(c), 16).rightJustified(2, '0') + ",00,";
    out.chop(1);
    return out;
}

struct Registry {
    QByteArray text;
    int keys = 0;
    int registrations = 0;
};

// A machine registry shaped like that of a prefix that has lived: tens of thousands of COM class
// keys (most of the file), type libraries and interfaces with long binary values, expandable
// strings kept as bytes, other vendors' uninstall registrations, decoys that name TOLVAN (a
// registration of another product of that name, the product's own settings and COM classes), and
// TOLVAN's own registration last.
Registry livedInSystemReg(qsizetype targetBytes)
{
    Registry reg;
    reg.text = WineSandbox::registryHead();
    QRandomGenerator rng(20261218);
    const auto key = [&](const QByteArray& path) {
        ++reg.keys;
        reg.text += '[' + path + "] 1700000000\n#time=1d9f" + QByteArray::number(rng.generate(), 16) + '\n';
    };
    const QByteArray uninstall = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\";
    const QByteArray wowUninstall = "Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\";
    for (int n = 1; reg.text.size() < targetBytes; ++n) {
        const QByteArray id = guid(rng);
        const QByteArray number = QByteArray::number(n);
        // A COM class: its key, its server and its program name.
        key("Software\\\\Classes\\\\CLSID\\\\" + id);
        reg.text += "@=\"Component " + number + " Class\"\n\n";
        key("Software\\\\Classes\\\\CLSID\\\\" + id + "\\\\InprocServer32");
        reg.text += "@=\"C:\\\\windows\\\\system32\\\\component" + number +
                    ".dll\"\n\"ThreadingModel\"=\"Both\"\n\n";
        key("Software\\\\Classes\\\\CLSID\\\\" + id + "\\\\ProgID");
        reg.text += "@=\"Vendor" + QByteArray::number(n % 97) + ".Component." + number + "\"\n\n";
        // Every fourth: an interface with a long binary value.
        if (n % 4 == 0) {
            key("Software\\\\Classes\\\\Interface\\\\" + guid(rng));
            reg.text += "@=\"IComponent" + number + "\"\n\"Data\"=hex:" + hexList(rng, 64 + int(rng.bounded(400)), 12) +
                        "\n\"Flags\"=dword:0000000" + QByteArray::number(n % 8) + "\n\n";
        }
        // Every tenth: a type library whose path is an expandable string kept as bytes.
        if (n % 10 == 0) {
            key("Software\\\\Classes\\\\TypeLib\\\\" + guid(rng) + "\\\\1.0\\\\0\\\\win64");
            reg.text += "@=hex(2):" + utf16Hex("%SystemRoot%\\system32\\typelib" + number + ".tlb") + "\n\n";
        }
        // Every hundredth: another vendor's program, in either view, some with hex(2) values.
        if (n % 100 == 0) {
            ++reg.registrations;
            key((n % 200 == 0 ? uninstall : wowUninstall) + id);
            reg.text += "\"DisplayName\"=\"Program " + number + "\"\n\"DisplayVersion\"=\"" + QByteArray::number(n % 9) +
                        ".0\"\n\"Publisher\"=\"Vendor " + QByteArray::number(n % 97) +
                        "\"\n\"UninstallString\"=\"\\\"C:\\\\Program Files\\\\Vendor\\\\uninstall" + number +
                        ".exe\\\"\"\n\"EstimatedSize\"=dword:00001000\n";
            if (n % 300 == 0)
                reg.text += "\"DisplayIcon\"=hex(2):" + utf16Hex("%ProgramFiles%\\Vendor\\app" + number + ".exe") + '\n';
            reg.text += '\n';
        }
        // Every thousandth: a decoy that names TOLVAN without being its registration.
        if (n % 1000 == 0) {
            switch ((n / 1000) % 3) {
            case 0:
                ++reg.registrations;
                key(uninstall + "TOLVAN Presets " + number);
                reg.text += "\"DisplayName\"=\"TOLVAN Presets Collection\"\n\"Publisher\"=\"Sound Library\"\n"
                            "\"UninstallString\"=\"C:\\\\Presets\\\\unins" + number + ".exe\"\n\n";
                break;
            case 1:
                key("Software\\\\Quellmark\\\\TOLVAN\\\\Settings" + number);
                reg.text += "\"Path\"=\"C:\\\\Program Files\\\\Quellmark\\\\TOLVAN\"\n\"Scale\"=dword:00000064\n\n";
                break;
            default:
                key("Software\\\\Classes\\\\Tolvan.Plugin." + number);
                reg.text += "@=\"Tolvan Plugin\"\n\n";
                break;
            }
        }
    }
    ++reg.registrations;
    key(wowUninstall + "Tolvan_is1");
    reg.text += "\"DisplayName\"=\"TOLVAN 1.4.2\"\n\"Publisher\"=\"Quellmark\"\n"
                "\"UninstallString\"=\"\\\"C:\\\\Program Files\\\\Quellmark\\\\unins000.exe\\\"\"\n\n";
    return reg;
}

qint64 timeRun(const QString& program, const QStringList& arguments, QByteArray* output)
{
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    p.start(program, arguments);
    p.closeWriteChannel();
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s%s\n", qPrintable(program), p.readAllStandardError().constData(),
                     p.readAllStandardOutput().constData());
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
    const Registry reg = livedInSystemReg(10 * 1024 * 1024);
    QFile f(prefix.filePath(QStringLiteral("system.reg")));
    if (!f.open(QIODevice::WriteOnly) || f.write(reg.text) != reg.text.size())
        return 1;
    f.close();
    QDir().mkpath(prefix.filePath(QStringLiteral("drive_c/users")));
    qputenv("WINEPREFIX", prefix.path().toLocal8Bit());
    // The program starts "pwsh" from the PATH: the project's own.
    qputenv("PATH", QFileInfo(QStringLiteral(TOLVAN_PWSH)).path().toLocal8Bit() + ':' + qgetenv("PATH"));

    // The floor: what discovery cannot do without, and no more. The file is read and decoded as the
    // script does it, and searched once for the uninstall keys' path.
    QFile floorScript(prefix.filePath(QStringLiteral("floor.ps1")));
    const QByteArray floorText =
        "$file = [System.IO.Path]::Combine($env:WINEPREFIX, 'system.reg')\n"
        "$text = [System.Text.Encoding]::UTF8.GetString([System.IO.File]::ReadAllBytes($file))\n"
        "if ($text.IndexOf('CurrentVersion\\\\Uninstall', [System.StringComparison]::OrdinalIgnoreCase) -lt 0) { exit 1 }\n"
        "[Console]::Out.Write(\"found`n\")\n"
        "exit 0\n";
    if (!floorScript.open(QIODevice::WriteOnly) || floorScript.write(floorText) != floorText.size())
        return 1;
    floorScript.close();

    const QString pwsh = QStringLiteral(TOLVAN_PWSH), program = QStringLiteral(TOLVAN_APP_BINARY);
    const auto scriptRun = [](const QString& path) {
        return QStringList{QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
                           QStringLiteral("-File"), path, QStringLiteral("-UninstallString"), QString()};
    };
    const QStringList floor = scriptRun(floorScript.fileName());
    const QStringList discovery = scriptRun(packedScriptPath(QStringLiteral("discover-tolvan.ps1")));
    const QStringList list{QStringLiteral("--list")};
    QByteArray floored, found, listed;
    timeRun(pwsh, floor, &floored); // and warms the file cache for all three
    timeRun(pwsh, discovery, &found);
    timeRun(program, list, &listed);
    if (floored != "found\n" || !found.contains("\"IdentifyingNumber\":\"Tolvan_is1\"") || !listed.contains("Tolvan_is1")) {
        std::fprintf(stderr, "the registration was not found: %s\n%s\n%s\n", floored.constData(), found.constData(),
                     listed.constData());
        return 1;
    }
    // Each start takes one to two seconds and this machine's speed drifts over a minute, so the runs
    // are many and the order turns each round: no command always runs after another.
    constexpr int kRounds = 12;
    struct Subject {
        QString program;
        QStringList arguments;
        std::vector<qint64> runs;
    };
    Subject subjects[] = {{pwsh, floor, {}}, {pwsh, discovery, {}}, {program, list, {}}};
    for (int round = 0; round < kRounds; ++round) {
        for (const int index : orderOfRound(round))
            subjects[index].runs.push_back(timeRun(subjects[index].program, subjects[index].arguments, nullptr));
    }
    const double fl = medianMs(subjects[0].runs), d = medianMs(subjects[1].runs), l = medianMs(subjects[2].runs);
    std::printf("discovery on a %.1f MB system.reg (%d keys, %d uninstall registrations): %.0f ms; the floor (a script "
                "that reads it, decodes it and searches it once): %.0f ms; ratio %.2f (target <= 1.15); median of %d "
                "each, interleaved\n",
                reg.text.size() / 1048576.0, reg.keys, reg.registrations, d, fl, d / fl, kRounds);
    std::printf("tolvan-uninstall --list on the same prefix: %.0f ms; ratio %.2f to the discovery alone (target <= 1.05)\n",
                l, l / d);
    return 0;
}
