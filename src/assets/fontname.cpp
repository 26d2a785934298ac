#include "fontname.h"

#include "base/error.h"

#include <QtEndian>

#include <algorithm>
#include <vector>

// A font's family is what its 'name' table says, so renaming it means rewriting that table and
// laying the file out again. No library at hand does this from C++ (FreeType and fontconfig only
// read names), hence the few lines here; the layout follows OpenType's "sfnt"
// table directory and 'name' table format 0.

namespace tolvan {
namespace {

struct Table {
    QByteArray tag;
    QByteArray data;
};

struct NameRecord {
    quint16 platform, encoding, language, nameId;
    QByteArray string;
};

[[noreturn]] void damaged(const char* what)
{
    throw FormatError(QStringLiteral("Not a usable font file: %1").arg(QLatin1String(what)));
}

quint16 u16(const QByteArray& b, qsizetype at)
{
    if (at < 0 || at + 2 > b.size())
        damaged("truncated");
    return qFromBigEndian<quint16>(b.constData() + at);
}

quint32 u32(const QByteArray& b, qsizetype at)
{
    if (at < 0 || at + 4 > b.size())
        damaged("truncated");
    return qFromBigEndian<quint32>(b.constData() + at);
}

void put16(QByteArray& b, quint16 v)
{
    char c[2];
    qToBigEndian(v, c);
    b.append(c, 2);
}

void put32(QByteArray& b, quint32 v)
{
    char c[4];
    qToBigEndian(v, c);
    b.append(c, 4);
}

quint32 checksum(const QByteArray& data)
{
    quint32 sum = 0;
    QByteArray padded = data;
    padded.append(QByteArray((4 - padded.size() % 4) % 4, '\0'));
    for (qsizetype i = 0; i < padded.size(); i += 4)
        sum += qFromBigEndian<quint32>(padded.constData() + i);
    return sum;
}

QByteArray utf16be(const QString& text)
{
    QByteArray out;
    for (const QChar c : text)
        put16(out, c.unicode());
    return out;
}

QString fromUtf16be(const QByteArray& bytes)
{
    QString out;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        out.append(QChar(qFromBigEndian<quint16>(bytes.constData() + i)));
    return out;
}

QByteArray renamedNameTable(const QByteArray& name, const QString& family)
{
    const quint16 format = u16(name, 0);
    if (format > 1)
        damaged("unknown 'name' table format");
    const quint16 count = u16(name, 2);
    const quint16 storage = u16(name, 4);
    static constexpr quint16 replaced[] = {1, 4, 6, 16, 17, 21, 22};
    std::vector<NameRecord> records;
    QString style = QStringLiteral("Regular");
    for (quint16 i = 0; i < count; ++i) {
        const qsizetype at = 6 + 12 * qsizetype(i);
        NameRecord r{u16(name, at), u16(name, at + 2), u16(name, at + 4), u16(name, at + 6), {}};
        const quint16 length = u16(name, at + 8);
        const qsizetype offset = qsizetype(storage) + u16(name, at + 10);
        if (offset + length > name.size())
            damaged("'name' record outside its table");
        r.string = name.mid(offset, length);
        if (r.nameId == 2 && r.platform == 3 && r.encoding == 1 && r.language == 0x409)
            style = fromUtf16be(r.string);
        if (std::find(std::begin(replaced), std::end(replaced), r.nameId) != std::end(replaced))
            continue;
        if (r.language >= 0x8000) // language tags of format 1 are not carried over
            continue;
        records.push_back(std::move(r));
    }
    QString postScript = family + QLatin1Char('-') + style;
    postScript.remove(QLatin1Char(' '));
    records.push_back({3, 1, 0x409, 1, utf16be(family)});
    records.push_back({3, 1, 0x409, 4, utf16be(family + QLatin1Char(' ') + style)});
    records.push_back({3, 1, 0x409, 6, utf16be(postScript)});
    std::sort(records.begin(), records.end(), [](const NameRecord& a, const NameRecord& b) {
        return std::tie(a.platform, a.encoding, a.language, a.nameId) <
               std::tie(b.platform, b.encoding, b.language, b.nameId);
    });

    QByteArray out;
    put16(out, 0);
    put16(out, quint16(records.size()));
    put16(out, quint16(6 + 12 * records.size()));
    QByteArray strings;
    for (const NameRecord& r : records) {
        put16(out, r.platform);
        put16(out, r.encoding);
        put16(out, r.language);
        put16(out, r.nameId);
        put16(out, quint16(r.string.size()));
        put16(out, quint16(strings.size()));
        strings.append(r.string);
    }
    return out + strings;
}

} // namespace

QByteArray withFamilyName(const QByteArray& font, const QString& family)
{
    const quint32 version = u32(font, 0);
    if (version != 0x00010000 && version != 0x4F54544F /* OTTO */ && version != 0x74727565 /* true */)
        damaged("not a TrueType or OpenType file");
    const quint16 numTables = u16(font, 4);
    std::vector<Table> tables;
    bool renamed = false;
    for (quint16 i = 0; i < numTables; ++i) {
        const qsizetype at = 12 + 16 * qsizetype(i);
        const quint32 offset = u32(font, at + 8);
        const quint32 length = u32(font, at + 12);
        if (qsizetype(offset) + qsizetype(length) > font.size())
            damaged("table outside the file");
        Table t{font.mid(at, 4), font.mid(offset, length)};
        if (t.tag == "name") {
            t.data = renamedNameTable(t.data, family);
            renamed = true;
        }
        tables.push_back(std::move(t));
    }
    if (!renamed)
        damaged("no 'name' table");
    std::sort(tables.begin(), tables.end(), [](const Table& a, const Table& b) { return a.tag < b.tag; });

    quint16 power = 1, log2 = 0;
    while (power * 2 <= numTables) {
        power *= 2;
        ++log2;
    }
    QByteArray out;
    put32(out, version);
    put16(out, numTables);
    put16(out, quint16(power * 16));
    put16(out, log2);
    put16(out, quint16(numTables * 16 - power * 16));
    qsizetype offset = 12 + 16 * qsizetype(numTables);
    qsizetype headAt = -1;
    QByteArray body;
    for (Table& t : tables) {
        if (t.tag == "head") {
            if (t.data.size() < 12)
                damaged("short 'head' table");
            t.data.replace(8, 4, QByteArray(4, '\0')); // checkSumAdjustment, made below
            headAt = offset + body.size();
        }
        out.append(t.tag);
        put32(out, checksum(t.data));
        put32(out, quint32(offset + body.size()));
        put32(out, quint32(t.data.size()));
        body.append(t.data);
        body.append(QByteArray((4 - t.data.size() % 4) % 4, '\0'));
    }
    out.append(body);
    if (headAt >= 0) {
        char c[4];
        qToBigEndian(quint32(0xB1B0AFBAu - checksum(out)), c);
        out.replace(headAt + 8, 4, QByteArray(c, 4));
    }
    return out;
}

} // namespace tolvan
