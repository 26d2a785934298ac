#include "crypto.h"

#include "platform/error.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace tolvan::crypto {

QByteArray aes256Ctr(QByteArrayView data, QByteArrayView key, QByteArrayView iv)
{
    if (key.size() != kKeySize)
        throw Error(QStringLiteral("The pack key must be %1 bytes, not %2").arg(kKeySize).arg(key.size()));
    if (iv.size() != kIvSize)
        throw Error(QStringLiteral("The pack IV must be %1 bytes, not %2").arg(kIvSize).arg(iv.size()));

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr,
                                   reinterpret_cast<const unsigned char*>(key.data()),
                                   reinterpret_cast<const unsigned char*>(iv.data())) != 1)
        throw Error(QStringLiteral("The AES-256-CTR cipher could not be set up"));

    QByteArray out(data.size(), Qt::Uninitialized);
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    const auto* src = reinterpret_cast<const unsigned char*>(data.data());
    qsizetype done = 0;
    // EVP takes int lengths: feed large inputs in slices.
    constexpr qsizetype kSlice = qsizetype(1) << 30;
    while (done < data.size()) {
        const int len = int(std::min(kSlice, data.size() - done));
        int written = 0;
        if (EVP_EncryptUpdate(ctx.get(), dst + done, &written, src + done, len) != 1 || written != len)
            throw Error(QStringLiteral("AES-256-CTR failed"));
        done += len;
    }
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), dst + done, &tail) != 1 || tail != 0)
        throw Error(QStringLiteral("AES-256-CTR failed"));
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
    QByteArray out(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
        throw Error(QStringLiteral("No random bytes could be had from OpenSSL"));
    return out;
}

} // namespace tolvan::crypto
