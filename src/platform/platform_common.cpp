/*
 * Does the path, quoting, decoding and decision work that the Wine and Windows sides share, mostly
 * in functions that depend on their arguments alone. A directory check sends its Windows path
 * through hostPath, which each system defines with the help of resolvedDrivePath, and the result
 * on to directoryExistsAt. Lock and console findings arrive as plain values, so lockAttemptFrom
 * and destinationOf choose an outcome without calling the system. The state kept between calls is
 * a few function-local statics: the two service objects and some constants.
 */
#include "base/error.h"
#include "platform.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <cctype>
#include <string>
#include <system_error>

namespace tolvan::platform {
namespace {

class NativeFileSystem final : public FileSystemProbe {
public:
    bool directoryExists(const QString& windowsPath) const override
    {
        // The Windows spelling goes along as well, since an error message names that one and not
        // the host path.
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

// Works on the text alone and never touches the disk. C:/a/./b/..//d becomes C:\a\d; relative,
// drive-relative (C:a) and UNC paths give nothing.
std::optional<QString> resolvedDrivePath(const QString& windowsPath)
{
    // The size test must come first, as it guards the three index reads. isLetter accepts letters
    // of any script, so the 0x7F bound narrows it to ASCII drive letters.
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
        // A '..' at the root is dropped, so C:\..\x stays on its drive as C:\x.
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
    // Dots are resolved before the host sees the path: under dosdevices, a '..' right after the
    // drive entry would lead out of the drive. With prefix /p, C:\a\..\b gives /p/dosdevices/c:/b.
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
    // The error_code overload reports failure without throwing, and it follows symbolic links. A
    // missing path may also set ec, so the type is tested before the error.
    const auto status = std::filesystem::status(*host, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return false;
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
            return false;
        // Other failures, such as a denied permission, must not pass for absence, so they are
        // thrown.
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
        // Counts a run of backslashes not yet written, because how many to write depends on the
        // character after the run.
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

// Each line is decoded by itself, so one line in another encoding does not spoil its UTF-8
// neighbours. Splitting the bytes at a newline is sound because UTF-8 never uses that byte inside
// a longer character.
QString decodeProgramText(const QByteArray& bytes)
{
    QString text;
    const QList<QByteArray> lines = bytes.split('\n');
    for (const QByteArray& line : lines) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        // Stateless makes a character cut off at the end of the line count as an error instead of
        // being held back for more input.
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        // decode converts only when its result becomes a QString, so hasError has a meaning only
        // after this line.
        QString decoded = utf8.decode(line);
        text += utf8.hasError() ? fromConsoleCodePage(line) : decoded;
    }
    // CSI sequences (ESC [ ... final byte), OSC sequences (ESC ] ... BEL or ESC \), and any other
    // escape with the one character after it.
    static const QRegularExpression escapes(
        QStringLiteral("\\x1B\\[[0-?]*[ -/]*[@-~]|\\x1B\\][^\\x07\\x1B]*(?:\\x07|\\x1B\\\\)?|\\x1B[@-_]?|\\x9B[0-?]*[ -/]*[@-~]"));
    text.remove(escapes);
    return text;
}

LockAttempt lockAttemptFrom(bool opened, unsigned long openError, unsigned long waitResult)
{
    // Windows' codes, the same numbers on every system.
    constexpr unsigned long accessDenied = 5;       // ERROR_ACCESS_DENIED
    constexpr unsigned long waitObject0 = 0;        // WAIT_OBJECT_0
    constexpr unsigned long waitAbandoned = 0x80;   // WAIT_ABANDONED: its owner ended without releasing it
    // waitResult is not looked at when opening failed. A denied mutex gives unguarded, which the
    // Windows tryLock lets proceed while guarded() reports false.
    if (!opened)
        return openError == accessDenied ? LockAttempt::unguarded : LockAttempt::taken;
    // An abandoned mutex still passes to the waiter, so it counts as held and must be released.
    if (waitResult == waitObject0 || waitResult == waitAbandoned)
        return LockAttempt::held;
    return LockAttempt::taken;
}

TextDestination destinationOf(CommandText text, const ConsoleSituation& situation)
{
    if (!situation.windows)
        return TextDestination::stream;
    const bool onOutput =
        text == CommandText::help || text == CommandText::version || text == CommandText::document;
    // Only the stream that this text belongs to is tested: with output redirected but no error
    // handle, an argument error moves on to the next choice.
    if (onOutput ? situation.outputHandle : situation.errorHandle)
        return TextDestination::stream;
    if (situation.parentConsole)
        return TextDestination::parentConsole;
    // A message box waits for someone to close it, so the run must be attended and the desktop
    // visible.
    const bool forAPerson = text == CommandText::help || text == CommandText::argumentError;
    if (forAPerson && !situation.unattended && situation.visibleDesktop)
        return TextDestination::messageBox;
    return TextDestination::nowhere;
}

bool isMachineAccount(QStringView sid)
{
    return sid == u"S-1-5-18" || sid == u"S-1-5-19" || sid == u"S-1-5-20";
}

namespace {

// A quoted string of a Wine registry file, given from just after its opening quote: its text with
// the escapes decoded (\\, \", \n, \xHHHH), and where it ended; nothing when it is cut short.
std::optional<QString> wineString(QStringView text, qsizetype& at)
{
    QString out;
    while (at < text.size()) {
        const QChar c = text[at++];
        if (c == QLatin1Char('"'))
            return out;
        if (c != QLatin1Char('\\') || at >= text.size()) {
            out += c;
            continue;
        }
        const QChar e = text[at++];
        if (e == QLatin1Char('n')) {
            out += QLatin1Char('\n');
        } else if (e == QLatin1Char('x')) {
            // Takes up to four hex digits, so \x41 gives A. Each escape is one UTF-16 unit, and a
            // character beyond the first plane takes two of them.
            qsizetype digits = 0;
            while (digits < 4 && at + digits < text.size() && isxdigit(text[at + digits].toLatin1()))
                ++digits;
            out += QChar(char16_t(text.mid(at, digits).toUShort(nullptr, 16)));
            at += digits;
        } else {
            out += e;
        }
    }
    return std::nullopt;
}

} // namespace

QList<UserProfile> profilesInWineRegistry(const QByteArray& systemReg)
{
    // Key lines name their path with doubled backslashes: [Software\\Microsoft\\...\\<SID>] <time>
    static const QString listKey =
        QStringLiteral("[software\\\\microsoft\\\\windows nt\\\\currentversion\\\\profilelist\\\\");
    QList<UserProfile> profiles;
    // Set only between the header of an accepted profile and the next header; value lines
    // elsewhere are skipped.
    std::optional<UserProfile> current;
    const auto finish = [&] {
        if (current && !current->folder.isEmpty())
            profiles.append(*current);
        current.reset();
    };
    const QString text = QString::fromUtf8(systemReg);
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Any header ends the previous profile, so this comes before the test of whether the
            // new key is of interest.
            finish();
            if (!line.toString().toLower().startsWith(listKey))
                continue;
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            const QStringView sid = line.mid(listKey.size(), close < 0 ? -1 : close - listKey.size());
            // A backslash left in the name marks a subkey of a profile, not a profile.
            if (sid.isEmpty() || sid.contains(QLatin1Char('\\')) || isMachineAccount(sid) ||
                sid.endsWith(u".bak", Qt::CaseInsensitive))
                continue;
            current = UserProfile{sid.toString(), {}, std::nullopt};
            continue;
        }
        if (!current || !line.startsWith(u"\"ProfileImagePath\"=", Qt::CaseInsensitive))
            continue;
        // The name and its equals sign take 19 characters; a str(2): mark, for an expandable
        // string, moves the start to 26, where the opening quote must stand.
        qsizetype at = qsizetype(std::char_traits<char16_t>::length(u"\"ProfileImagePath\"="));
        if (line.mid(at).startsWith(u"str(2):"))
            at += 7;
        if (at >= line.size() || line[at] != QLatin1Char('"'))
            continue;
        ++at;
        std::optional<QString> folder = wineString(line, at);
        if (!folder)
            continue;
        folder->replace(QStringLiteral("%SystemDrive%"), QStringLiteral("C:"), Qt::CaseInsensitive);
        folder->replace(QStringLiteral("%SystemRoot%"), QStringLiteral("C:\\windows"), Qt::CaseInsensitive);
        current->folder = *folder;
    }
    // The last profile has no header after it to close it.
    finish();
    return profiles;
}

} // namespace tolvan::platform
