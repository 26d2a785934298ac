#pragma once

#include <QByteArray>
#include <QString>

namespace tolvan::pack {

struct KeyPair {
    QByteArray key; // 32 bytes: the UTF-8 of 32 printable ASCII characters
    QByteArray iv;  // 16 bytes
};

// Reads a key file: first line the key, second line the IV in Base64 (24 characters).
// Throws tolvan::Error naming what is wrong, never the key itself.
KeyPair readKeyFile(const QString& path);

// A new key file's text, from OpenSSL's random generator.
QByteArray newKeyFileText();

// Builds an encrypted pack from an archive: PKCS#7 padding, then AES-256-CTR.
QByteArray sealArchive(const QByteArray& archive, const KeyPair& keys);

} // namespace tolvan::pack
