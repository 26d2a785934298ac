// The discovery output reader: trimming, the JSON parse (one value, an object) and the members'
// types. The first byte chooses how the rest becomes text: as UTF-8 (what the runner decodes)
// or as raw UTF-16 code units (unpaired surrogates and every white-space character included).
#include "fuzzcheck.h"

#include "install/discovery.h"
#include "base/error.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>

using namespace tolvan;

namespace {

bool isTrimmedAway(QChar c)
{
    return trimUnicodeWhiteSpace(QString(c)).isEmpty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const qsizetype restSize = qsizetype(size - 1);
    QString text;
    if (data[0] & 1)
        text = QString(reinterpret_cast<const QChar*>(rest), restSize / 2);
    else
        text = QString::fromUtf8(rest, restSize);

    const QString trimmed = trimUnicodeWhiteSpace(text);
    FUZZ_CHECK(trimUnicodeWhiteSpace(trimmed) == trimmed);
    FUZZ_CHECK(text.contains(trimmed));
    if (!trimmed.isEmpty())
        FUZZ_CHECK(!isTrimmedAway(trimmed.front()) && !isTrimmedAway(trimmed.back()));

    try {
        const std::optional<RegistryEntry> entry = parseDiscoveryOutput(text);
        FUZZ_CHECK(entry.has_value() == (trimmed != notRegisteredAnswer()));
        FUZZ_CHECK(!trimmed.isEmpty()); // no output is no answer
        if (entry) {
            // What was read is exactly the object's members of the accepted types.
            const QJsonObject object = QJsonDocument::fromJson(trimmed.toUtf8()).object();
            const QJsonValue u = object.value(QStringLiteral("UninstallString"));
            FUZZ_CHECK(entry->uninstallString.has_value() == u.isString());
            if (u.isString())
                FUZZ_CHECK(*entry->uninstallString == u.toString());
        }
    } catch (const FormatError&) {
        FUZZ_CHECK(trimmed != notRegisteredAnswer());
    } catch (const TypeError&) {
        FUZZ_CHECK(!trimmed.isEmpty() && trimmed != notRegisteredAnswer());
    }

    // The members on their own, from whatever object the bytes hold.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(rest, restSize), &error);
    if (doc.isObject()) {
        try {
            RegistryEntry::fromJson(doc.object());
        } catch (const TypeError&) {
        }
    }
    return 0;
}
