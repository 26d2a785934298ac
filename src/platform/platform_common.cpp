#include "base/error.h"
#include "platform.h"

#include <QDesktopServices>
#include <QUrl>

#include <system_error>

namespace tolvan::platform {
namespace {

class NativeFileSystem final : public FileSystemProbe {
public:
    bool directoryExists(const QString& windowsPath) const override
    {
        return directoryExistsAt(hostPath(windowsPath), windowsPath);
    }
};

class DesktopLauncher final : public UrlLauncher {
public:
    bool openUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

} // namespace

FileSystemProbe& nativeFileSystem()
{
    static NativeFileSystem instance;
    return instance;
}

UrlLauncher& nativeUrlLauncher()
{
    static DesktopLauncher instance;
    return instance;
}

std::optional<QString> resolvedDrivePath(const QString& windowsPath)
{
    if (windowsPath.size() < 3 || !windowsPath[0].isLetter() || windowsPath[0].unicode() > 0x7F ||
        windowsPath[1] != QLatin1Char(':') ||
        (windowsPath[2] != QLatin1Char('\\') && windowsPath[2] != QLatin1Char('/')))
        return std::nullopt;
    QStringList elements;
    QString rest = windowsPath.mid(3);
    rest.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const auto parts = QStringView(rest).split(QLatin1Char('\\'));
    for (const QStringView part : parts) {
        if (part.isEmpty() || part == u".")
            continue;
        if (part == u"..") {
            if (!elements.isEmpty())
                elements.removeLast();
            continue;
        }
        elements.append(part.toString());
    }
    return windowsPath.left(2) + QLatin1Char('\\') + elements.join(QLatin1Char('\\'));
}

std::optional<std::filesystem::path> winePrefixPath(const QString& prefix, const QString& windowsPath)
{
    const std::optional<QString> resolved = resolvedDrivePath(windowsPath);
    if (!resolved)
        return std::nullopt;
    QString rest = resolved->mid(3);
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString host =
        prefix + QStringLiteral("/dosdevices/") + resolved->left(1).toLower() + QStringLiteral(":/") + rest;
    return std::filesystem::path(host.toStdString());
}

bool directoryExistsAt(const std::optional<std::filesystem::path>& host, const QString& windowsPath)
{
    if (!host)
        return false;
    std::error_code ec;
    const auto status = std::filesystem::status(*host, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return false;
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
            return false;
        throw FileSystemError(
            QStringLiteral("Cannot examine %1: %2").arg(windowsPath, QString::fromLocal8Bit(ec.message())));
    }
    return status.type() == std::filesystem::file_type::directory;
}

QString windowsCommandLine(const QStringList& arguments)
{
    QString line;
    for (const QString& arg : arguments) {
        if (!line.isEmpty())
            line += QLatin1Char(' ');
        if (arg.isEmpty()) {
            line += QStringLiteral("\"\"");
            continue;
        }
        const bool quote = arg.contains(QLatin1Char(' ')) || arg.contains(QLatin1Char('\t')) ||
                           arg.contains(QLatin1Char('"'));
        if (!quote) {
            line += arg;
            continue;
        }
        line += QLatin1Char('"');
        qsizetype backslashes = 0;
        for (const QChar c : arg) {
            if (c == QLatin1Char('\\')) {
                ++backslashes;
                continue;
            }
            if (c == QLatin1Char('"')) {
                // Backslashes before a quote are doubled, and the quote itself is escaped.
                line += QString(backslashes * 2 + 1, QLatin1Char('\\'));
                line += QLatin1Char('"');
            } else {
                line += QString(backslashes, QLatin1Char('\\'));
                line += c;
            }
            backslashes = 0;
        }
        // Backslashes before the closing quote are doubled.
        line += QString(backslashes * 2, QLatin1Char('\\'));
        line += QLatin1Char('"');
    }
    return line;
}

TextDestination destinationOf(CommandText text, const ConsoleSituation& situation)
{
    if (!situation.windows)
        return TextDestination::stream;
    const bool onOutput =
        text == CommandText::help || text == CommandText::version || text == CommandText::document;
    if (onOutput ? situation.outputHandle : situation.errorHandle)
        return TextDestination::stream;
    if (situation.parentConsole)
        return TextDestination::parentConsole;
    const bool forAPerson = text == CommandText::help || text == CommandText::argumentError;
    if (forAPerson && !situation.unattended)
        return TextDestination::messageBox;
    return TextDestination::nowhere;
}

} // namespace tolvan::platform
