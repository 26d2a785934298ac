// Prints how long loading the real pack takes, and how a 64 MiB pack's load compares with a bare
// AES-256-CTR decryption of the same bytes.
#include "assets/assetpack.h"
#include "assets/crypto.h"
#include "keyfile.h"
#include "stats.h"
#include "zipwriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tolvan;

namespace {

// Times context set-up, output allocation and one decryption pass together, in milliseconds; the
// plaintext is dropped on return.
double bareDecryptMs(const QByteArray& cipher, const pack::KeyPair& keys)
{
    QElapsedTimer t;
    t.start();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr,
                       reinterpret_cast<const unsigned char*>(keys.key.data()),
                       reinterpret_cast<const unsigned char*>(keys.iv.data()));
    // CTR output is as long as its input, so this size suffices. Leaving it uninitialized keeps a
    // needless 64 MiB fill out of the measured time.
    QByteArray out(cipher.size(), Qt::Uninitialized);
    int len = 0;
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                      reinterpret_cast<const unsigned char*>(cipher.data()), int(cipher.size()));
    EVP_CIPHER_CTX_free(ctx);
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Odd, so median() returns the true middle run: index 4 of the nine sorted times.
    constexpr int kRuns = 9;

    std::vector<double> real;
    AssetPack loaded;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        // From the second run on, the time also includes replacing the previous pack.
        loaded = loadPack();
        real.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("loadPack (real pack, %lld entries): median %.3f ms over %d runs\n",
                static_cast<long long>(loaded.names().size()), median(real), kRuns);

    // 64 MiB of incompressible data in 16 stored entries of 4 MiB.
    zip::Writer w;
    for (int i = 0; i < 16; ++i)
        w.add(QStringLiteral("blob%1.bin").arg(i), crypto::randomBytes(4 << 20), zip::Writer::Method::Stored);
    // 24 random bytes encode to 32 Base64 characters without padding, and those characters
    // themselves serve as the 32-byte AES-256 key; the IV fills one 16-byte block.
    const pack::KeyPair keys{crypto::randomBytes(24).toBase64(), crypto::randomBytes(16)};
    const QByteArray cipher = pack::sealArchive(w.finish(), keys);

    std::vector<double> load, bare;
    for (int i = 0; i < kRuns; ++i) {
        // Both measurements alternate over the same bytes, so a drift in machine speed touches
        // both.
        bare.push_back(bareDecryptMs(cipher, keys));
        QElapsedTimer t;
        t.start();
        AssetPack pack = AssetPack::fromEncrypted(cipher, keys.key, keys.iv);
        load.push_back(double(t.nsecsElapsed()) / 1e6);
        // Checked after the clock is read; a load without all 16 entries ends the benchmark before
        // any ratio is printed.
        if (pack.names().size() != 16)
            return 1;
    }
    std::printf(
        "64 MiB pack: load median %.2f ms, bare AES-256-CTR median %.2f ms, ratio %.3f (target <= 1.5)\n",
        median(load), median(bare), median(load) / median(bare));
    return 0;
}
