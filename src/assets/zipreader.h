#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <vector>

namespace tolvan::zip {

inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflate = 8;
inline constexpr std::uint16_t kBzip2 = 12;

// The largest entry that is ever inflated. Anything declaring more is refused before a byte
// is allocated, so a crafted archive cannot make the reader allocate without bound.
inline constexpr std::uint64_t kMaxEntrySize = std::uint64_t(512) << 20;

// One record of the central directory, with where its data lies in the archive.
struct Entry {
    QString name; // UTF-8 (or byte for byte when not valid UTF-8), backslashes made forward slashes
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint16_t modTime = 0;
    std::uint16_t modDate = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t externalAttributes = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localHeaderOffset = 0;
    std::uint64_t dataOffset = 0; // first byte of the stored data
};

// Reads the central directory in its own order. Every offset and length is checked against the
// archive; a damaged archive throws tolvan::FormatError.
std::vector<Entry> readCentralDirectory(QByteArrayView archive);

// The entry's uncompressed bytes (stored, raw Deflate or bzip2). Throws tolvan::FormatError when
// the method is unknown, the entry is encrypted, or the data does not decompress to exactly the
// declared size.
QByteArray extract(QByteArrayView archive, const Entry& entry);

// Decodes an entry name as the reader does.
QString decodeName(QByteArrayView raw);

} // namespace tolvan::zip
