#include "crypto.h"

#include "base/error.h"

#include <QList>
#include <QRandomGenerator>

#include <nettle/aes.h>
#include <nettle/ctr.h>

#include <cstring>

namespace tolvan::crypto {

QByteArray aes256Ctr(QByteArrayView data, QByteArrayView key, QByteArrayView iv)
{
    if (key.size() != kKeySize)
        throw Error(QStringLiteral("The pack key must be %1 bytes, not %2").arg(kKeySize).arg(key.size()));
    if (iv.size() != kIvSize)
        throw Error(QStringLiteral("The pack IV must be %1 bytes, not %2").arg(kIvSize).arg(iv.size()));

    aes256_ctx cipher;
    aes256_set_encrypt_key(&cipher, reinterpret_cast<const uint8_t*>(key.data()));
    // ctr_crypt counts the whole 16-byte block up as one big-endian number, in place.
    uint8_t counter[AES_BLOCK_SIZE];
    std::memcpy(counter, iv.data(), sizeof counter);
    QByteArray out(data.size(), Qt::Uninitialized);
    ctr_crypt(&cipher, reinterpret_cast<nettle_cipher_func*>(&aes256_encrypt), AES_BLOCK_SIZE, counter,
              size_t(data.size()), reinterpret_cast<uint8_t*>(out.data()),
              reinterpret_cast<const uint8_t*>(data.data()));
    return out;
}

QByteArray addPkcs7(QByteArray data)
{
    const int n = kBlockSize - int(data.size() % kBlockSize);
    data.append(n, char(n));
    return data;
}

void stripPkcs7(QByteArray& data)
{
    if (data.isEmpty())
        throw Error(QStringLiteral("The asset pack's padding is not valid"));
    const int n = static_cast<unsigned char>(data.back());
    if (n < 1 || n > kBlockSize || n > data.size())
        throw Error(QStringLiteral("The asset pack's padding is not valid"));
    for (qsizetype i = data.size() - n; i < data.size(); ++i) {
        if (static_cast<unsigned char>(data[i]) != n)
            throw Error(QStringLiteral("The asset pack's padding is not valid"));
    }
    data.truncate(data.size() - n);
}

QByteArray randomBytes(int count)
{
    if (count < 0)
        throw Error(QStringLiteral("A negative number of random bytes was asked for"));
    // Whole 32-bit words from the system's cryptographically safe generator, cut to size.
    QList<quint32> words((count + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.constData()), count);
}

} // namespace tolvan::crypto
