#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace tolvan::crypto {

inline constexpr int kKeySize = 32;
inline constexpr int kIvSize = 16;
inline constexpr int kBlockSize = 16;

// AES-256 in counter mode: the keystream is AES applied to the IV, then to the IV plus 1, and so
// on, the whole 16-byte block counted as one big-endian number. Encrypting and decrypting are
// the same operation. Throws tolvan::Error when the key or IV has the wrong size.
QByteArray aes256Ctr(QByteArrayView data, QByteArrayView key, QByteArrayView iv);

// Appends PKCS#7 padding to a multiple of 16 bytes (a whole block when already a multiple).
QByteArray addPkcs7(QByteArray data);

// Checks and removes PKCS#7 padding in place; throws tolvan::Error when it is not valid.
void stripPkcs7(QByteArray& data);

// Cryptographically strong random bytes from the system's generator.
QByteArray randomBytes(int count);

} // namespace tolvan::crypto
