/*
 * Builds a ZIP archive in memory, in the single buffer m_out. Each added entry is compressed,
 * written behind its local header and remembered as a record; finish then turns the records into
 * the central directory and closes the archive with the end records. With m_zip64 set, sizes and
 * offsets move to 64-bit fields and the old 32-bit ones hold only markers. The setting has to be
 * the same for all entries and for finish.
 */
#include "zipwriter.h"

#include "base/error.h"

#include <bzlib.h>
#include <zlib.h>

namespace tolvan::zip {
namespace {

// ZIP numbers are little-endian; writing byte by byte gives that on any host. 0x0800 goes out as
// 00 08.
void put16(QByteArray& out, std::uint32_t v)
{
    out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}
void put32(QByteArray& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void put64(QByteArray& out, std::uint64_t v)
{
    put32(out, std::uint32_t(v & 0xFFFFFFFF));
    put32(out, std::uint32_t(v >> 32));
}

constexpr std::uint16_t kDosTime = 0;            // 00:00:00
// A DOS date holds the years since 1980 from bit 9, the month from bit 5 and the day below. The
// fixed stamp keeps the time of packing out of the archive.
constexpr std::uint16_t kDosDate = (1 << 5) | 1; // 1980-01-01

} // namespace

QByteArray Writer::deflateRaw(const QByteArray& data)
{
    z_stream zs{};
    // Negative window bits give a bare deflate stream without zlib's header and checksum, as ZIP
    // expects.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Error(QStringLiteral("zlib could not be set up"));
    // deflateBound covers the worst case, so a single call with Z_FINISH can complete the stream.
    QByteArray out(qsizetype(deflateBound(&zs, uLong(data.size()))), Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.truncate(qsizetype(zs.total_out));
    // Released before rc is checked, so that the throw leaks nothing; total_out has to be read
    // before this.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw Error(QStringLiteral("Deflate failed"));
    return out;
}

QByteArray Writer::bzip2(const QByteArray& data)
{
    // The bound libbzip2 documents: one percent more than the input plus 600 bytes, so 1000 bytes
    // get 1610. The call then sets length to the size really used.
    unsigned int length = unsigned(data.size() + data.size() / 100 + 600);
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.constData()),
                                 unsigned(data.size()), 9, 0, 0) != BZ_OK)
        throw Error(QStringLiteral("bzip2 compression failed"));
    out.truncate(qsizetype(length));
    return out;
}

void Writer::add(const QString& name, const QByteArray& content, Method method)
{
    addRaw(name.toUtf8(), content, method);
}

void Writer::addRaw(const QByteArray& rawName, const QByteArray& content, Method method)
{
    QByteArray data;
    std::uint16_t code = 0;
    switch (method) {
    case Method::Stored:
        data = content;
        code = 0;
        break;
    case Method::Deflate:
        data = deflateRaw(content);
        code = 8;
        break;
    case Method::Bzip2:
        data = bzip2(content);
        code = 12;
        break;
    }
    // Checksum and uncompressed size describe the original content. The offset is the buffer's
    // length now, so the record must be made before the first header byte is appended.
    Record r{
        rawName,
        code,
        std::uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(content.constData()), uInt(content.size()))),
        std::uint64_t(data.size()),
        std::uint64_t(content.size()),
        std::uint64_t(m_out.size())};

    QByteArray extra;
    if (m_zip64) {
        put16(extra, 0x0001);
        // Length of what follows: two 8-byte sizes, the uncompressed one first, the reverse of the
        // header's order.
        put16(extra, 16);
        put64(extra, r.uncompressedSize);
        put64(extra, r.compressedSize);
    }
    put32(m_out, 0x04034b50);
    put16(m_out, m_zip64 ? 45 : 20);
    put16(m_out, 0x0800); // names are UTF-8
    put16(m_out, code);
    put16(m_out, kDosTime);
    put16(m_out, kDosDate);
    put32(m_out, r.crc);
    // All ones tell a reader to take the value from the ZIP64 extra field.
    put32(m_out, m_zip64 ? 0xFFFFFFFF : std::uint32_t(r.compressedSize));
    put32(m_out, m_zip64 ? 0xFFFFFFFF : std::uint32_t(r.uncompressedSize));
    put16(m_out, std::uint32_t(rawName.size()));
    put16(m_out, std::uint32_t(extra.size()));
    m_out.append(rawName).append(extra).append(data);
    m_records.push_back(std::move(r));
}

QByteArray Writer::finish()
{
    // Taken before the loop grows the buffer: the directory starts where the last entry's data
    // ends.
    const std::uint64_t cdOffset = std::uint64_t(m_out.size());
    for (const Record& r : m_records) {
        QByteArray extra;
        if (m_zip64) {
            put16(extra, 0x0001);
            // Three 8-byte values here, against two in the local header, because the directory
            // also gives the entry's offset.
            put16(extra, 24);
            put64(extra, r.uncompressedSize);
            put64(extra, r.compressedSize);
            put64(extra, r.offset);
        }
        put32(m_out, 0x02014b50);
        put16(m_out, m_zip64 ? 45 : 20); // made by: MS-DOS
        put16(m_out, m_zip64 ? 45 : 20);
        put16(m_out, 0x0800);
        put16(m_out, r.method);
        put16(m_out, kDosTime);
        put16(m_out, kDosDate);
        put32(m_out, r.crc);
        put32(m_out, m_zip64 ? 0xFFFFFFFF : std::uint32_t(r.compressedSize));
        put32(m_out, m_zip64 ? 0xFFFFFFFF : std::uint32_t(r.uncompressedSize));
        put16(m_out, std::uint32_t(r.name.size()));
        put16(m_out, std::uint32_t(extra.size()));
        put16(m_out, 0); // comment
        put16(m_out, 0); // disk
        put16(m_out, 0); // internal attributes
        put32(m_out, 0); // external attributes
        put32(m_out, m_zip64 ? 0xFFFFFFFF : std::uint32_t(r.offset));
        m_out.append(r.name).append(extra);
    }
    const std::uint64_t cdSize = std::uint64_t(m_out.size()) - cdOffset;
    const std::uint64_t count = m_records.size();
    if (m_zip64) {
        // Where the ZIP64 end record starts; the locator written after it points back here.
        const std::uint64_t z = std::uint64_t(m_out.size());
        put32(m_out, 0x06064b50);
        // Counts the bytes after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put64(m_out, 44);
        put16(m_out, 45);
        put16(m_out, 45);
        put32(m_out, 0);
        put32(m_out, 0);
        put64(m_out, count);
        put64(m_out, count);
        put64(m_out, cdSize);
        put64(m_out, cdOffset);
        put32(m_out, 0x07064b50);
        put32(m_out, 0);
        put64(m_out, z);
        put32(m_out, 1);
    }
    put32(m_out, 0x06054b50);
    put16(m_out, 0);
    put16(m_out, 0);
    // The classic end record closes the archive in both forms; under ZIP64 its markers send the
    // reader to the record above.
    put16(m_out, m_zip64 ? 0xFFFF : std::uint32_t(count));
    put16(m_out, m_zip64 ? 0xFFFF : std::uint32_t(count));
    put32(m_out, m_zip64 ? 0xFFFFFFFF : std::uint32_t(cdSize));
    put32(m_out, m_zip64 ? 0xFFFFFFFF : std::uint32_t(cdOffset));
    put16(m_out, 0);
    // Hands the buffer to the caller but keeps m_records, so finish belongs once, after the last
    // entry.
    return std::exchange(m_out, {});
}

} // namespace tolvan::zip
