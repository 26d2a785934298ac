#include "discovery.h"

#include "base/error.h"
#include "platform/platform.h"
#include "runner/powershellrunner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace tolvan {
namespace {

bool isUnicodeWhiteSpaceOrBom(char16_t c)
{
    switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

QString kindOf(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

std::optional<QString> textMember(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw TypeError(
            QStringLiteral("Type error: \"%1\" of the registration is %2, not a string").arg(key, kindOf(v)));
    return v.toString();
}

std::optional<bool> boolMember(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isBool())
        throw TypeError(QStringLiteral("Type error: \"%1\" of the registration is %2, not a boolean")
                            .arg(key, kindOf(v)));
    return v.toBool();
}

} // namespace

RegistryEntry RegistryEntry::fromJson(const QJsonObject& o)
{
    RegistryEntry e;
    e.name = textMember(o, QStringLiteral("Name"));
    e.publisher = boolMember(o, QStringLiteral("Publisher"));
    e.uninstallString = textMember(o, QStringLiteral("UninstallString"));
    e.quietUninstallString = textMember(o, QStringLiteral("QuietUninstallString"));
    e.installLocation = textMember(o, QStringLiteral("InstallLocation"));
    e.registryKey = textMember(o, QStringLiteral("RegistryKey"));
    e.identifyingNumber = textMember(o, QStringLiteral("IdentifyingNumber"));
    return e;
}

namespace {

// Where the text is left after trimming, as [begin, end).
std::pair<qsizetype, qsizetype> trimmedRange(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isUnicodeWhiteSpaceOrBom(text.at(begin).unicode()))
        ++begin;
    while (end > begin && isUnicodeWhiteSpaceOrBom(text.at(end - 1).unicode()))
        --end;
    return {begin, end};
}

} // namespace

QString trimUnicodeWhiteSpace(const QString& text)
{
    const auto [begin, end] = trimmedRange(text);
    return text.mid(begin, end - begin);
}

std::optional<RegistryEntry> parseDiscoveryOutput(const QString& standardOutput)
{
    const auto [begin, end] = trimmedRange(standardOutput);
    if (begin == end)
        throw FormatError(QStringLiteral("Format error: the discovery output is empty, which answers nothing"));
    if (QStringView(standardOutput).sliced(begin, end - begin) == notRegisteredAnswer())
        return std::nullopt;
    // A registration is a few hundred characters. Anything longer than the cap is refused before
    // a copy is made, so the reader's own memory stays bounded whatever the script prints.
    if (end - begin > kMaxDiscoveryOutput)
        throw FormatError(
            QStringLiteral("Format error: the discovery output is %1 characters long, more than the %2 the reader accepts")
                .arg(end - begin)
                .arg(kMaxDiscoveryOutput));
    // Qt parses only arrays and objects at the top level. Inside brackets any single value parses,
    // so its kind can be told apart from text that is not JSON at all. Qt refuses nesting deeper
    // than it can parse as DeepNesting, so depth cannot exhaust the stack.
    const QByteArray wrapped = '[' + QStringView(standardOutput).sliced(begin, end - begin).toUtf8() + ']';
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatError(
            QStringLiteral("Format error: the discovery output is not JSON (%1 near character %2)")
                .arg(error.errorString())
                .arg(std::max(0, error.offset - 1)));
    const QJsonArray values = doc.array();
    if (values.size() != 1)
        throw FormatError(QStringLiteral("Format error: the discovery output holds %1 JSON values, not one")
                              .arg(values.size()));
    const QJsonValue value = values.first();
    if (!value.isObject())
        throw TypeError(
            QStringLiteral("Type error: the discovery output is %1, not an object").arg(kindOf(value)));
    return RegistryEntry::fromJson(value.toObject());
}

namespace {

QString firstErrorLine(const QString& standardError)
{
    const QStringList lines = standardError.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return {};
}

QString discoveryErrorText(int exitCode, const QString& errorLine)
{
    QString text = QStringLiteral("The discovery script ended with exit code %1").arg(exitCode);
    if (!errorLine.isEmpty())
        text += QStringLiteral(": ") + errorLine;
    return text;
}

} // namespace

DiscoveryError::DiscoveryError(int exitCode, const QString& errorLine)
    : Error(discoveryErrorText(exitCode, errorLine)), m_exitCode(exitCode)
{
}

QCoro::Task<DiscoveryResult> discover(ScriptRunner& runner)
{
    // The list in a statement of its own: g++ 12 rejects a braced list inside an expression that
    // holds co_await ("array used as initializer"). We found no g++ release that fixes it; it can
    // go once the project's compilers accept it.
    const QStringList arguments{QStringLiteral("-UninstallString"), QString()};
    const ScriptResult run = co_await runner.run(Script::discovery, arguments);
    DiscoveryResult result;
    // The script exits 0 with its answer; any other exit code means it could not look (registry
    // unreadable, PowerShell refused to run it), which is no answer at all.
    if (const std::optional<QString> refusal = powerShellRefusal(run))
        throw DiscoveryError(run.exitCode, QStringLiteral("PowerShell refused to run %1: %2\nWhat lets it run: %3")
                                               .arg(scriptFileName(Script::discovery), *refusal,
                                                    refusalAdvice(platform::temporaryFolder())));
    if (run.exitCode != 0)
        throw DiscoveryError(run.exitCode, firstErrorLine(run.standardError));
    std::optional<RegistryEntry> entry = parseDiscoveryOutput(run.standardOutput);
    if (!entry)
        co_return result;
    result.status.success = true;
    result.status.installed = true;
    result.entry = std::move(entry);
    co_return result;
}

} // namespace tolvan
