#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace tolvan::zip {

// Writes a ZIP archive in memory. Names are written as given (UTF-8), so an archive may hold
// backslash names or the same name twice. With forceZip64 every entry's sizes and offsets, and
// the end record's fields, are written through ZIP64 records with the ordinary fields saturated.
class Writer {
public:
    enum class Method { Stored, Deflate, Bzip2 };

    explicit Writer(bool forceZip64 = false) : m_zip64(forceZip64) {}

    // Adds an entry; throws tolvan::Error when the data cannot be compressed.
    void add(const QString& name, const QByteArray& content, Method method);
    // Adds an entry with a name given as raw bytes (for names that are not UTF-8).
    void addRaw(const QByteArray& rawName, const QByteArray& content, Method method);

    QByteArray finish();

    static QByteArray deflateRaw(const QByteArray& data);
    static QByteArray bzip2(const QByteArray& data);

private:
    struct Record {
        QByteArray name;
        std::uint16_t method;
        std::uint32_t crc;
        std::uint64_t compressedSize;
        std::uint64_t uncompressedSize;
        std::uint64_t offset;
    };
    bool m_zip64;
    QByteArray m_out;
    std::vector<Record> m_records;
};

} // namespace tolvan::zip
