// Windows programs built with mingw-w64 and run under Wine (a prefix in the build tree):
//  - the command lines that windowsCommandLine forms, handed through CreateProcessW to a program
//    that reports what CommandLineToArgvW, msvcrt's and ucrt's argument parsers make of them: each
//    must give back exactly the arguments they were formed from, and so must the tests' splitter;
//  - the program's resource script (manifest and version information) linked into a program that
//    reports what the loader and the version API read from it.
#include "wineenv.h"
#include "cmdlinesplit.h"
#include "platform/platform.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

using namespace tolvan;

namespace {

// One row of the argument test. The list is both what the command line is formed from and what
// each parser must give back, and the name becomes the row's label.
struct Case {
    const char* name;
    QStringList arguments;
};

// No length is passed, so the text must end in a null unit. The compiler has already encoded it as
// UTF-16: U+1F3B8 arrives as the pair D83C DFB8.
QString u16(const char16_t* text)
{
    return QString::fromUtf16(text);
}

// Every call must build the same list in the same order: initTestCase sends the lines in this
// order, and the test rows find their reports by position.
QList<Case> cases()
{
    const QString nonBmp = u16(u"\U0001F3B8 C:\\Users\\J\u00f6rg\\\U0001D11E");
    // Half of a surrogate pair is not valid Unicode, but QString holds any 16-bit unit, and the
    // arguments must keep it unchanged.
    const QString loneHigh = QString(QChar(0xD83C)) + QStringLiteral(" x");
    const QString loneLow = QStringLiteral("y") + QChar(0xDF78);
    QString longMixed;
    // The piece is 24 units long, so 125 rounds give exactly 3000; the truncation keeps that
    // length if the piece changes. The backslash added after it makes 3001 and, as the argument
    // has spaces and needs quotes, stands right before the closing quote, where it would escape
    // the quote unless doubled.
    while (longMixed.size() < 3000)
        longMixed += QStringLiteral("C:\\Dir With Space\\\"q\\\\\"\t");
    longMixed.truncate(3000);
    longMixed += QLatin1Char('\\');
    return {
        {"empty", {"", "a", ""}},
        {"only empty", {""}},
        {"spaces", {" ", "  a  b  ", "C:\\Program Files\\Quellmark\\unins000.exe"}},
        {"tabs", {"\t", "a\tb", "\t\t"}},
        {"quotes", {"\"", "\"\"", "say \"hi\"", "a\"b", "\"quoted\""}},
        {"trailing backslashes", {"C:\\Dir\\", "C:\\My Dir\\", "\\\\", "a b\\\\\\"}},
        {"backslash quote", {"\\\"", "a\\\"b", "a\\\\\"b c", "\\\\\\\"", "x \\\" y"}},
        {"beyond the BMP", {nonBmp, u16(u"\U0001F3B8")}},
        {"lone surrogates", {loneHigh, loneLow, QString(QChar(0xDC00))}},
        {"environment references", {"%PATH%", "%PATH% x", "!PATH!", "$env:PATH"}},
        {"shell operators", {"^&|<>", "a & b | c > d < e ^ f", "(x)", "'single'"}},
        {"line breaks", {"a\nb", "a\r\nb", "\n", "\r"}},
        {"3,000 characters", {longMixed, QString(3000, QLatin1Char('x'))}},
        {"registered command",
         {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", "C:\\Users\\Ann Marie\\AppData\\Local\\Temp/temp_1.ps1",
          "-UninstallString", "\"C:\\Program Files\\Quellmark\\unins000.exe\" /SILENT"}},
    };
}

// Four digits for each UTF-16 unit, so "a" becomes 0061. The result has no spaces or line breaks,
// which keeps one command line to one row of the file even when its arguments contain them, and
// lone surrogates survive where a UTF-8 conversion would replace them.
QString hex(const QString& text)
{
    QString out;
    for (const QChar c : text)
        out += QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    return out;
}

// The reverse of hex. A length that is not a multiple of four or a group that is not a number
// gives nothing, while empty text gives an empty string: an empty argument is a valid answer.
std::optional<QString> fromHex(QStringView text)
{
    if (text.size() % 4)
        return std::nullopt;
    QString out;
    for (qsizetype i = 0; i < text.size(); i += 4) {
        bool ok = false;
        const ushort unit = text.mid(i, 4).toUShort(&ok, 16);
        if (!ok)
            return std::nullopt;
        out += QChar(unit);
    }
    return out;
}

struct Report {
    // The whole command line as the probe received it, its own program path included.
    QString line;
    QMap<QString, QStringList> parsed; // parser name -> arguments after the program's name
};

QString winePrefix()
{
    return QStringLiteral(TOLVAN_WINE_PREFIX);
}

QProcessEnvironment wineEnvironment()
{
    return wineEnvironment(winePrefix(), WineDotNet::none);
}

// Blocks until the program ends and succeeds only on a normal exit with code 0. The output may be
// null; the problem may not, since each failure writes to it.
bool runWine(const QStringList& arguments, QByteArray* output, QString* problem)
{
    QProcess wine;
    wine.setProcessEnvironment(wineEnvironment());
    // A program that reads its input gets end of file at once instead of waiting for it.
    wine.setStandardInputFile(QProcess::nullDevice());
    // Wine writes its own diagnostics to standard error; merged, they would end up among the rows
    // that the callers parse.
    wine.setProcessChannelMode(QProcess::SeparateChannels);
    wine.start(QStringLiteral(TOLVAN_WINE64), arguments);
    // Up to a minute to start and ten to finish. On a timeout the QProcess destructor kills what
    // is still running.
    if (!wine.waitForStarted(60000) || !wine.waitForFinished(600000)) {
        *problem = wine.errorString();
        return false;
    }
    if (output)
        *output = wine.readAllStandardOutput();
    if (wine.exitStatus() != QProcess::NormalExit || wine.exitCode() != 0) {
        *problem = QStringLiteral("exit code %1: %2")
                       .arg(wine.exitCode())
                       .arg(QString::fromLocal8Bit(wine.readAllStandardOutput() + wine.readAllStandardError()));
        return false;
    }
    return true;
}

} // namespace

class TestWindowsUnderWine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void argumentsComeBackExactly_data();
    void argumentsComeBackExactly();
    void programResources();

private:
    // Filled once by initTestCase, one report for each case in the order of cases(), and only read
    // afterwards.
    QList<Report> m_reports;
};

// One run of the probe serves all cases, so Wine is not started for each row. QtTest calls this
// first and runs no test function if it fails.
void TestWindowsUnderWine::initTestCase()
{
    QString problem;
    // A prefix that already has its registry file is reused; only a missing one is created.
    if (!QFileInfo::exists(winePrefix() + QStringLiteral("/system.reg")))
        QVERIFY2(runWine({QStringLiteral("wineboot"), QStringLiteral("-i")}, nullptr, &problem),
                 qPrintable(QStringLiteral("wineboot: ") + problem));

    QTemporaryDir dir;
    QFile lines(dir.filePath(QStringLiteral("lines")));
    QVERIFY(lines.open(QIODevice::WriteOnly));
    for (const Case& c : cases())
        lines.write(hex(platform::windowsCommandLine(c.arguments)).toLatin1() + '\n');
    // Closing flushes the buffered rows, which the probe could otherwise miss.
    lines.close();

    QByteArray output;
    QVERIFY2(runWine({QStringLiteral(TOLVAN_ARGVPROBE), lines.fileName()}, &output, &problem),
             qPrintable(QStringLiteral("argvprobe: ") + problem));

    // A report is collected over several rows: "line" sets the command line, each parser adds a
    // row, and "end" completes it.
    Report current;
    for (const QByteArray& raw : output.split('\n')) {
        // Trimming also drops the carriage return of a Windows line ending.
        const QString row = QString::fromLatin1(raw).trimmed();
        if (row.isEmpty())
            continue;
        QStringList fields = row.split(QLatin1Char(' '));
        const QString kind = fields.takeFirst();
        if (kind == QStringLiteral("line")) {
            QCOMPARE(fields.size(), 1);
            const auto line = fromHex(fields.first());
            QVERIFY2(line, qPrintable(row));
            current.line = *line;
        } else if (kind == QStringLiteral("end")) {
            // The exchange leaves an empty report behind, so no parser's answer carries over into
            // the next case.
            m_reports.append(std::exchange(current, {}));
        } else {
            // Any other kind is taken as a parser's name. The equals sign before each argument
            // keeps empty ones visible: "ucrt =0061 =" gives "a" and an empty argument.
            QStringList args;
            for (const QString& f : fields) {
                QVERIFY2(f.startsWith(QLatin1Char('=')), qPrintable(row));
                const auto arg = fromHex(QStringView(f).mid(1));
                QVERIFY2(arg, qPrintable(row));
                args.append(*arg);
            }
            current.parsed.insert(kind, args);
        }
    }
    // Guards the lookup by index: with a report missing, later rows would be compared with another
    // case's answers.
    QCOMPARE(m_reports.size(), cases().size());
}

void TestWindowsUnderWine::argumentsComeBackExactly_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("arguments");
    const QList<Case> all = cases();
    for (int i = 0; i < all.size(); ++i)
        QTest::newRow(all[i].name) << i << all[i].arguments;
}

// Checks the tests' splitter directly, then the answers that initTestCase stored. The line is
// formed again here and must equal the one sent.
void TestWindowsUnderWine::argumentsComeBackExactly()
{
    QFETCH(int, index);
    QFETCH(QStringList, arguments);
    const QString line = platform::windowsCommandLine(arguments);
    QCOMPARE(splitWindowsCommandLine(line), arguments);

    const Report& report = m_reports.at(index);
    // The line arrives as it was sent, after the program's own quoted path.
    QVERIFY2(report.line.endsWith(QLatin1String("\" ") + line), qPrintable(report.line));
    for (const char* parser : {"shell32", "msvcrt", "ucrt"}) {
        const QString name = QString::fromLatin1(parser);
        // An absent parser would read as an empty list below, so it is reported by name first.
        QVERIFY2(report.parsed.contains(name), parser);
        QCOMPARE(report.parsed.value(name), arguments);
    }
}

// Runs its own probe and does not use the stored reports.
void TestWindowsUnderWine::programResources()
{
    QByteArray output;
    QString problem;
    QVERIFY2(runWine({QStringLiteral(TOLVAN_RESPROBE)}, &output, &problem), qPrintable(problem));
    QMap<QString, QString> values; // "kind name" or "kind" -> value
    QByteArray manifest;
    for (const QByteArray& raw : output.split('\n')) {
        const QString row = QString::fromUtf8(raw).trimmed();
        const QString kind = row.section(QLatin1Char(' '), 0, 0);
        if (kind == QStringLiteral("manifest"))
            manifest = QByteArray::fromHex(row.section(QLatin1Char(' '), 1).toLatin1());
        else if (kind == QStringLiteral("setting") || kind == QStringLiteral("string"))
            values.insert(row.section(QLatin1Char(' '), 0, 1), row.section(QLatin1Char(' '), 2));
        else if (!kind.isEmpty())
            values.insert(kind, row.section(QLatin1Char(' '), 1));
    }
    // This row has no value, so its presence is what counts; without it the whole output becomes
    // the failure message.
    QVERIFY2(values.contains(QStringLiteral("end")), output.constData());

    // The embedded manifest: well-formed, run as invoker, Windows 10 and 11.
    QVERIFY(!manifest.isEmpty());
    QXmlStreamReader xml(manifest);
    QString level;
    QString uiAccess;
    QStringList supportedOs;
    // The loop also ends at a parse error, hence the check for one after it. Names are compared
    // without their namespace prefix.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("requestedExecutionLevel")) {
            level = xml.attributes().value(QLatin1String("level")).toString();
            uiAccess = xml.attributes().value(QLatin1String("uiAccess")).toString();
        } else if (xml.name() == QLatin1String("supportedOS")) {
            supportedOs.append(xml.attributes().value(QLatin1String("Id")).toString().toLower());
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(level, QStringLiteral("asInvoker"));
    QCOMPARE(uiAccess, QStringLiteral("false"));
    // The whole list is compared, so a second entry would fail as well.
    QCOMPARE(supportedOs, QStringList{QStringLiteral("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")});

    // What the loader made of its settings, and the code page it gave the process.
    QCOMPARE(values.value(QStringLiteral("setting dpiAwareness")), QStringLiteral("PerMonitorV2"));
    QCOMPARE(values.value(QStringLiteral("setting dpiAware")), QStringLiteral("true/pm"));
    QCOMPARE(values.value(QStringLiteral("setting longPathAware")), QStringLiteral("true"));
    QCOMPARE(values.value(QStringLiteral("setting activeCodePage")), QStringLiteral("UTF-8"));
    QCOMPARE(values.value(QStringLiteral("acp")), QStringLiteral("65001"));

    // The icon, at the sizes that Explorer and the title bar ask for, and usable as one.
    QCOMPARE(values.value(QStringLiteral("icon")), QStringLiteral("256 64 48 32 24 16 loaded"));

    // The version information, from the project's version.
    const QString version = QStringLiteral(TOLVAN_PROJECT_VERSION ".0");
    // The suffix is joined to the macro as adjacent string literals, so a project version of 1.2.3
    // is expected as 1.2.3.0.
    QCOMPARE(values.value(QStringLiteral("version")), version);
    QCOMPARE(values.value(QStringLiteral("productversion")), version);
    QCOMPARE(values.value(QStringLiteral("filetype")), QStringLiteral("1")); // VFT_APP
    QCOMPARE(values.value(QStringLiteral("string CompanyName")), QStringLiteral("Quellmark"));
    QCOMPARE(values.value(QStringLiteral("string ProductName")), QStringLiteral("TOLVAN Uninstall Utility"));
    QCOMPARE(values.value(QStringLiteral("string FileDescription")), QStringLiteral("TOLVAN Uninstall Utility"));
    QCOMPARE(values.value(QStringLiteral("string FileVersion")), version);
    QCOMPARE(values.value(QStringLiteral("string ProductVersion")), version);
    QCOMPARE(values.value(QStringLiteral("string OriginalFilename")), QStringLiteral("tolvan-uninstall.exe"));
}

QTEST_GUILESS_MAIN(TestWindowsUnderWine)
#include "test_windows_wine.moc"
