#include "zipreader.h"

#include "base/error.h"

#include <QStringDecoder>

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

namespace tolvan::zip {
namespace {

constexpr std::uint32_t kEocdSignature = 0x06054b50;
constexpr std::uint32_t kZip64EocdSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr qsizetype kEocdSize = 22;
constexpr qsizetype kZip64LocatorSize = 20;
constexpr qsizetype kZip64EocdSize = 56;
constexpr qsizetype kCentralSize = 46;
constexpr qsizetype kLocalSize = 30;

[[noreturn]] void damaged(const QString& what)
{
    throw FormatError(QStringLiteral("The asset archive is damaged: %1").arg(what));
}

// Little-endian reads that never leave the buffer.
class Reader {
public:
    explicit Reader(QByteArrayView data) : m_data(data) {}

    bool fits(std::uint64_t offset, std::uint64_t length) const
    {
        const auto size = std::uint64_t(m_data.size());
        return offset <= size && length <= size - offset;
    }
    std::uint64_t read(std::uint64_t offset, int bytes, const char* what) const
    {
        if (!fits(offset, std::uint64_t(bytes)))
            damaged(QString::fromLatin1(what) + QStringLiteral(" lies outside the archive"));
        std::uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(m_data[qsizetype(offset) + i]);
        return value;
    }
    std::uint16_t u16(std::uint64_t o, const char* what) const { return std::uint16_t(read(o, 2, what)); }
    std::uint32_t u32(std::uint64_t o, const char* what) const { return std::uint32_t(read(o, 4, what)); }
    std::uint64_t u64(std::uint64_t o, const char* what) const { return read(o, 8, what); }
    QByteArrayView slice(std::uint64_t offset, std::uint64_t length, const char* what) const
    {
        if (!fits(offset, length))
            damaged(QString::fromLatin1(what) + QStringLiteral(" lies outside the archive"));
        return m_data.sliced(qsizetype(offset), qsizetype(length));
    }
    qsizetype size() const { return m_data.size(); }

private:
    QByteArrayView m_data;
};

// The byte ranges that the archive's structures claim. Records of a well-formed archive never
// share a byte; records that do (several entries over one stretch of data, a directory that
// runs into the data it describes) are how crafted archives multiply their work, and are refused.
class Claims {
public:
    void add(std::uint64_t begin, std::uint64_t end, QString what)
    {
        if (end > begin)
            m_ranges.push_back({begin, end, std::move(what)});
    }
    void checkDisjoint()
    {
        std::sort(m_ranges.begin(), m_ranges.end(),
                  [](const Range& a, const Range& b) { return a.begin < b.begin; });
        for (std::size_t i = 1; i < m_ranges.size(); ++i) {
            if (m_ranges[i].begin < m_ranges[i - 1].end)
                damaged(QStringLiteral("%1 overlaps %2").arg(m_ranges[i - 1].what, m_ranges[i].what));
        }
    }

private:
    struct Range {
        std::uint64_t begin;
        std::uint64_t end;
        QString what;
    };
    std::vector<Range> m_ranges;
};

struct Directory {
    std::uint64_t entryCount = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    Claims claims; // the end records and the directory itself
};

Directory findDirectory(const Reader& in)
{
    if (in.size() < kEocdSize)
        damaged(QStringLiteral("no end-of-central-directory record"));
    qsizetype eocd = -1;
    const qsizetype lowest = std::max<qsizetype>(0, in.size() - kEocdSize - 0xFFFF);
    for (qsizetype pos = in.size() - kEocdSize; pos >= lowest; --pos) {
        if (in.u32(std::uint64_t(pos), "the end record") == kEocdSignature) {
            eocd = pos;
            break;
        }
    }
    if (eocd < 0)
        damaged(QStringLiteral("no end-of-central-directory record"));

    const auto e = std::uint64_t(eocd);
    Directory dir;
    dir.entryCount = in.u16(e + 10, "the end record");
    dir.size = in.u32(e + 12, "the end record");
    dir.offset = in.u32(e + 16, "the end record");
    dir.claims.add(e, e + kEocdSize, QStringLiteral("the end record"));

    const bool saturated = dir.entryCount == 0xFFFF || dir.size == 0xFFFFFFFF || dir.offset == 0xFFFFFFFF;
    if (saturated && eocd >= kZip64LocatorSize &&
        in.u32(e - kZip64LocatorSize, "the ZIP64 locator") == kZip64LocatorSignature) {
        const std::uint64_t z = in.u64(e - kZip64LocatorSize + 8, "the ZIP64 locator");
        if (in.u32(z, "the ZIP64 end record") != kZip64EocdSignature)
            damaged(QStringLiteral("the ZIP64 end record has a wrong signature"));
        if (!in.fits(z, kZip64EocdSize))
            damaged(QStringLiteral("the ZIP64 end record is truncated"));
        if (dir.entryCount == 0xFFFF)
            dir.entryCount = in.u64(z + 32, "the ZIP64 end record");
        if (dir.size == 0xFFFFFFFF)
            dir.size = in.u64(z + 40, "the ZIP64 end record");
        if (dir.offset == 0xFFFFFFFF)
            dir.offset = in.u64(z + 48, "the ZIP64 end record");
        dir.claims.add(e - kZip64LocatorSize, e, QStringLiteral("the ZIP64 locator"));
        dir.claims.add(z, z + kZip64EocdSize, QStringLiteral("the ZIP64 end record"));
    }
    if (!in.fits(dir.offset, dir.size))
        damaged(QStringLiteral("the central directory lies outside the archive"));
    // Each record takes at least 46 bytes: a count that cannot fit is a lie.
    if (dir.entryCount > dir.size / kCentralSize)
        damaged(QStringLiteral("the central directory is truncated"));
    dir.claims.add(dir.offset, dir.offset + dir.size, QStringLiteral("the central directory"));
    return dir;
}

// Applies the ZIP64 extended-information extra field to the saturated fields of a record.
void applyZip64Extra(QByteArrayView extra, Entry& entry, bool wantU, bool wantC, bool wantOffset)
{
    const Reader in(extra);
    std::uint64_t pos = 0;
    while (in.fits(pos, 4)) {
        const std::uint16_t id = in.u16(pos, "an extra field");
        const std::uint16_t len = in.u16(pos + 2, "an extra field");
        if (!in.fits(pos + 4, len))
            damaged(QStringLiteral("an extra field of \"%1\" is truncated").arg(entry.name));
        if (id == 0x0001) {
            std::uint64_t p = pos + 4;
            const std::uint64_t end = pos + 4 + len;
            auto take = [&](std::uint64_t& field) {
                if (p + 8 > end)
                    damaged(QStringLiteral("the ZIP64 field of \"%1\" is truncated").arg(entry.name));
                field = in.u64(p, "the ZIP64 field");
                p += 8;
            };
            if (wantU)
                take(entry.uncompressedSize);
            if (wantC)
                take(entry.compressedSize);
            if (wantOffset)
                take(entry.localHeaderOffset);
            return;
        }
        pos += 4 + len;
    }
    if (wantU || wantC || wantOffset)
        damaged(QStringLiteral("\"%1\" has saturated sizes but no ZIP64 field").arg(entry.name));
}

// The output buffer starts small and doubles as the stream really produces bytes, up to the declared
// size plus one spare byte: a stream that fills that spare byte is longer than declared and is
// refused. A small stream that claims a large size therefore costs only what it produces.
constexpr qsizetype kFirstOutputChunk = qsizetype(64) << 10;

void growOutput(QByteArray& out, std::uint64_t limit)
{
    const std::uint64_t current = std::uint64_t(out.size());
    const std::uint64_t doubled = current == 0 ? std::uint64_t(kFirstOutputChunk) : current * 2;
    const auto next = qsizetype(std::min(doubled, limit));
    // reserve() allocates exactly that much; resize() alone would round the block up.
    out.reserve(next);
    out.resize(next);
}

QByteArray inflateRaw(QByteArrayView in, std::uint64_t expected, const QString& name)
{
    if (std::uint64_t(in.size()) > std::numeric_limits<uInt>::max())
        throw FormatError(QStringLiteral("\"%1\" is too large").arg(name));
    const std::uint64_t limit = expected + 1;
    QByteArray out;
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        throw Error(QStringLiteral("zlib could not be set up"));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = uInt(in.size());
    int rc = Z_OK;
    std::uint64_t produced = 0;
    while (rc == Z_OK && produced < limit) {
        if (std::uint64_t(out.size()) == produced)
            growOutput(out, limit);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs.avail_out = uInt(std::uint64_t(out.size()) - produced);
        rc = inflate(&zs, Z_NO_FLUSH);
        produced = zs.total_out;
        if (rc == Z_BUF_ERROR && zs.avail_out > 0)
            break; // no progress with room to spare: the stream is cut short
        if (rc == Z_BUF_ERROR)
            rc = Z_OK;
    }
    inflateEnd(&zs);
    if (produced > expected || (rc == Z_STREAM_END && produced != expected))
        throw FormatError(QStringLiteral("\"%1\" does not inflate to its declared size").arg(name));
    if (rc != Z_STREAM_END)
        throw FormatError(QStringLiteral("\"%1\" does not inflate").arg(name));
    out.truncate(qsizetype(expected));
    return out;
}

QByteArray bunzip(QByteArrayView in, std::uint64_t expected, const QString& name)
{
    if (std::uint64_t(in.size()) > std::numeric_limits<unsigned>::max())
        throw FormatError(QStringLiteral("\"%1\" is too large").arg(name));
    const std::uint64_t limit = expected + 1;
    QByteArray out;
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK)
        throw Error(QStringLiteral("bzip2 could not be set up"));
    bz.next_in = const_cast<char*>(in.data());
    bz.avail_in = unsigned(in.size());
    int rc = BZ_OK;
    std::uint64_t produced = 0;
    while (rc == BZ_OK && produced < limit) {
        if (std::uint64_t(out.size()) == produced)
            growOutput(out, limit);
        bz.next_out = out.data() + produced;
        bz.avail_out = unsigned(std::uint64_t(out.size()) - produced);
        const unsigned inBefore = bz.avail_in;
        const unsigned outBefore = bz.avail_out;
        rc = BZ2_bzDecompress(&bz);
        produced = (std::uint64_t(bz.total_out_hi32) << 32) | bz.total_out_lo32;
        if (rc == BZ_OK && bz.avail_in == inBefore && bz.avail_out == outBefore)
            break; // no progress: the stream is cut short
    }
    BZ2_bzDecompressEnd(&bz);
    if (produced > expected || (rc == BZ_STREAM_END && produced != expected))
        throw FormatError(QStringLiteral("\"%1\" does not decode to its declared size").arg(name));
    if (rc != BZ_STREAM_END)
        throw FormatError(QStringLiteral("\"%1\" does not decode as bzip2").arg(name));
    out.truncate(qsizetype(expected));
    return out;
}

} // namespace

QString decodeName(QByteArrayView raw)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString name = utf8.decode(raw);
    if (utf8.hasError())
        name = QString::fromLatin1(raw);
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return name;
}

std::vector<Entry> readCentralDirectory(QByteArrayView archive)
{
    const Reader in(archive);
    Directory dir = findDirectory(in);
    std::vector<Entry> entries;
    entries.reserve(std::size_t(dir.entryCount));

    std::uint64_t pos = dir.offset;
    const std::uint64_t end = dir.offset + dir.size;
    for (std::uint64_t i = 0; i < dir.entryCount; ++i) {
        if (pos + kCentralSize > end)
            damaged(QStringLiteral("the central directory is truncated"));
        if (in.u32(pos, "a central record") != kCentralSignature)
            damaged(QStringLiteral("a central directory record has a wrong signature"));
        Entry e;
        e.flags = in.u16(pos + 8, "a central record");
        e.method = in.u16(pos + 10, "a central record");
        e.modTime = in.u16(pos + 12, "a central record");
        e.modDate = in.u16(pos + 14, "a central record");
        e.crc32 = in.u32(pos + 16, "a central record");
        e.compressedSize = in.u32(pos + 20, "a central record");
        e.uncompressedSize = in.u32(pos + 24, "a central record");
        const std::uint16_t nameLen = in.u16(pos + 28, "a central record");
        const std::uint16_t extraLen = in.u16(pos + 30, "a central record");
        const std::uint16_t commentLen = in.u16(pos + 32, "a central record");
        e.externalAttributes = in.u32(pos + 38, "a central record");
        e.localHeaderOffset = in.u32(pos + 42, "a central record");
        const std::uint64_t recordSize = kCentralSize + std::uint64_t(nameLen) + extraLen + commentLen;
        if (pos + recordSize > end)
            damaged(QStringLiteral("the central directory is truncated"));
        e.name = decodeName(in.slice(pos + kCentralSize, nameLen, "an entry name"));
        applyZip64Extra(in.slice(pos + kCentralSize + nameLen, extraLen, "an extra field"), e,
                        e.uncompressedSize == 0xFFFFFFFF, e.compressedSize == 0xFFFFFFFF,
                        e.localHeaderOffset == 0xFFFFFFFF);

        const std::uint64_t local = e.localHeaderOffset;
        if (!in.fits(local, kLocalSize))
            damaged(QStringLiteral("the local header of \"%1\" lies outside the archive").arg(e.name));
        if (in.u32(local, "a local header") != kLocalSignature)
            damaged(QStringLiteral("the local header of \"%1\" has a wrong signature").arg(e.name));
        const std::uint16_t localName = in.u16(local + 26, "a local header");
        const std::uint16_t localExtra = in.u16(local + 28, "a local header");
        e.dataOffset = local + kLocalSize + localName + localExtra;
        if (!in.fits(e.dataOffset, e.compressedSize))
            damaged(QStringLiteral("the data of \"%1\" lies outside the archive").arg(e.name));
        dir.claims.add(local, e.dataOffset + e.compressedSize, QStringLiteral("the entry \"%1\"").arg(e.name));
        entries.push_back(std::move(e));
        pos += recordSize;
    }
    dir.claims.checkDisjoint();
    return entries;
}

QByteArray extract(QByteArrayView archive, const Entry& entry)
{
    if (entry.flags & 0x0001)
        throw FormatError(QStringLiteral("\"%1\" is encrypted inside the archive").arg(entry.name));
    if (entry.uncompressedSize > kMaxEntrySize)
        throw FormatError(QStringLiteral("\"%1\" declares %2 bytes, more than the reader accepts")
                              .arg(entry.name)
                              .arg(entry.uncompressedSize));
    const Reader in(archive);
    const QByteArrayView data = in.slice(entry.dataOffset, entry.compressedSize, "entry data");
    switch (entry.method) {
    case kStored:
        if (entry.compressedSize != entry.uncompressedSize)
            throw FormatError(QStringLiteral("\"%1\" is stored with two different sizes").arg(entry.name));
        return data.toByteArray();
    case kDeflate:
        return inflateRaw(data, entry.uncompressedSize, entry.name);
    case kBzip2:
        return bunzip(data, entry.uncompressedSize, entry.name);
    default:
        throw FormatError(QStringLiteral("\"%1\" uses compression method %2, which the reader does not know")
                              .arg(entry.name)
                              .arg(entry.method));
    }
}

} // namespace tolvan::zip
