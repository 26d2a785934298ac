/*
 * Holds the two-line key file format and the sealing of an archive with its values. What
 * newKeyFileText produces passes the checks in readKeyFile, whose pair sealArchive takes as key
 * and IV.
 */
#include "keyfile.h"

#include "assets/crypto.h"
#include "base/error.h"

#include <QFile>
#include <QList>

namespace tolvan::pack {

KeyPair readKeyFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("The key file %1 cannot be read: %2").arg(path, file.errorString()));
    QList<QByteArray> lines = file.readAll().split('\n');
    for (QByteArray& line : lines) {
        // The size checks below are exact, so a CR from CRLF line ends would make a good key one
        // character too long.
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // A closing newline adds an empty third element; lines beyond the second are ignored.
    if (lines.size() < 2)
        throw Error(QStringLiteral("The key file %1 must hold a key line and an IV line").arg(path));
    const QByteArray& key = lines[0];
    if (key.size() != crypto::kKeySize ||
        std::any_of(key.begin(), key.end(), [](char c) { return c < 0x21 || c > 0x7E; }))
        throw Error(QStringLiteral("The key in %1 must be 32 printable ASCII characters").arg(path));
    const auto iv = QByteArray::fromBase64Encoding(lines[1], QByteArray::AbortOnBase64DecodingErrors);
    if (lines[1].size() != 24 || !iv || iv.decoded.size() != crypto::kIvSize)
        throw Error(QStringLiteral("The IV in %1 must be 16 bytes as 24 characters of Base64").arg(path));
    return {key, iv.decoded};
}

QByteArray newKeyFileText()
{
    // Rejection sampling over 188 = 2 * 94 values keeps every printable character equally likely.
    QByteArray key;
    while (key.size() < crypto::kKeySize) {
        for (char byte : crypto::randomBytes(64)) {
            const int v = static_cast<unsigned char>(byte);
            // Taking 188 to 255 as well would favour the first 68 characters. 187 gives 0x21 + 93
            // = 0x7E, the last one allowed.
            if (v < 188 && key.size() < crypto::kKeySize)
                key.append(char(0x21 + v % 94));
        }
    }
    return key + '\n' + crypto::randomBytes(crypto::kIvSize).toBase64() + '\n';
}

QByteArray sealArchive(const QByteArray& archive, const KeyPair& keys)
{
    return crypto::aes256Ctr(crypto::addPkcs7(archive), keys.key, keys.iv);
}

} // namespace tolvan::pack
