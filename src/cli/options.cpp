#include "options.h"
#include "unattended.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace tolvan::cli {

QString programName()
{
    return QStringLiteral("tolvan-uninstall");
}

QStringList withLongSpellings(const QStringList& arguments)
{
    static const QStringList known{QStringLiteral("quiet"), QStringLiteral("list"), QStringLiteral("log"),
                                   QStringLiteral("help"), QStringLiteral("version")};
    static const QRegularExpression valueSeparator(QStringLiteral("[=:]"));
    QStringList out;
    bool valueFollows = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (i == 0 || valueFollows) {
            out.append(argument);
            valueFollows = false;
            continue;
        }
        if (!argument.startsWith(QLatin1Char('/'))) {
            out.append(argument);
            valueFollows = argument == QLatin1String("--log");
            continue;
        }
        if (argument == QLatin1String("/?")) {
            out.append(QStringLiteral("--help"));
            continue;
        }
        // "/log=FILE" and "/log:FILE" as installers take them; the name in any letter case.
        const qsizetype split = argument.indexOf(valueSeparator);
        const QString name = argument.mid(1, split < 0 ? -1 : split - 1).toLower();
        if (!known.contains(name)) {
            out.append(argument); // not an option: the parser reports it
        } else if (split < 0) {
            out.append(QStringLiteral("--") + name);
            valueFollows = name == QLatin1String("log");
        } else {
            out.append(QStringLiteral("--%1=%2").arg(name, argument.mid(split + 1)));
        }
    }
    return out;
}

QString logFileNamedIn(const QStringList& arguments)
{
    const QStringList spelled = withLongSpellings(arguments);
    for (qsizetype i = 1; i < spelled.size(); ++i) {
        if (spelled[i] == QLatin1String("--log"))
            return spelled.value(i + 1);
        if (spelled[i].startsWith(QLatin1String("--log=")))
            return spelled[i].mid(6);
    }
    return {};
}

namespace {

struct Parser {
    QCommandLineParser parser;
    QCommandLineOption quiet{QStringLiteral("quiet"),
                             QStringLiteral("Uninstall TOLVAN without a window and exit with a status "
                                            "(see below). Steps go to standard error, or to --log.")};
    QCommandLineOption list{QStringLiteral("list"),
                            QStringLiteral("Print one JSON document of what is installed and what a run "
                                           "would delete, in order. Changes nothing.")};
    QCommandLineOption log{QStringLiteral("log"),
                           QStringLiteral("Append a time-stamped log of the run to <file>."),
                           QStringLiteral("file")};
    QCommandLineOption help{{QStringLiteral("?"), QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help.")};
    QCommandLineOption version{QStringLiteral("version"), QStringLiteral("Show the version.")};

    Parser()
    {
        parser.setApplicationDescription(
            QStringLiteral("Removes Quellmark's TOLVAN: runs its registered uninstaller, deletes the "
                           "plug-in bundles and roaming data folders that are left and checks that "
                           "each is gone. The product's folders in Documents are never touched.\n"
                           "Without options the wizard opens."));
        parser.addOptions({quiet, list, log, help, version});
    }
};

} // namespace

Options parseArguments(const QStringList& arguments)
{
    Parser p;
    if (!p.parser.parse(withLongSpellings(arguments)))
        throw ArgumentError(p.parser.errorText());
    if (!p.parser.positionalArguments().isEmpty()) {
        const QString stray = p.parser.positionalArguments().first();
        throw ArgumentError(stray.startsWith(QLatin1Char('/'))
                                ? QStringLiteral("Unknown option '%1'.").arg(stray)
                                : QStringLiteral("Unexpected argument '%1'.").arg(stray));
    }

    Options options;
    if (p.parser.isSet(p.help)) {
        options.mode = Mode::help;
        return options;
    }
    if (p.parser.isSet(p.version)) {
        options.mode = Mode::version;
        return options;
    }
    const bool quiet = p.parser.isSet(p.quiet);
    const bool list = p.parser.isSet(p.list);
    if (quiet && list)
        throw ArgumentError(QStringLiteral("--quiet and --list cannot be combined."));
    const QStringList logs = p.parser.values(p.log);
    if (logs.size() > 1)
        throw ArgumentError(QStringLiteral("--log is given more than once."));
    if (!logs.isEmpty() && logs.first().isEmpty())
        throw ArgumentError(QStringLiteral("--log needs a file name."));
    if (!quiet && !list)
        throw ArgumentError(QStringLiteral("--log goes with --quiet or --list."));
    options.mode = quiet ? Mode::quiet : Mode::list;
    options.logFile = logs.value(0);
    return options;
}

QString helpText()
{
    Parser p;
    // The usage line names the program as administrators type it, not by the path it was started by.
    QString text = p.parser.helpText();
    const qsizetype endOfUsage = text.indexOf(QLatin1Char('\n'));
    text.replace(0, endOfUsage, QStringLiteral("Usage: %1 [options]").arg(programName()));
    return text +
           QStringLiteral("\nWindows spellings work as well: /quiet, /list, /log FILE (or /log=FILE), /?.\n"
                          "\nExit status:\n"
                          "  0     TOLVAN was removed, or nothing of it was installed (--list, --help,\n"
                          "        --version: done)\n"
                          "  87    a bad argument: nothing was done\n"
                          "  1223  the elevation of the registered uninstaller was declined\n"
                          "  1602  --quiet was asked to stop (Ctrl+C, its console closing, logoff, shutdown;\n"
                          "        elsewhere SIGINT, SIGTERM, SIGHUP): it stopped before the uninstaller or\n"
                          "        once it had ended; nothing was deleted\n"
                          "  1603  something could not be removed, finding out what is installed failed, or\n"
                          "        the uninstaller did not finish within %1\n"
                          "  1618  another uninstallation is running: nothing was done; try again later\n"
                          "Systems other than Windows keep only the low 8 bits of a status: 1223 arrives as\n"
                          "199, 1602 as 66, 1603 as 67, 1618 as 82.\n")
               .arg(describeBound(kUninstallerBound));
}

} // namespace tolvan::cli
