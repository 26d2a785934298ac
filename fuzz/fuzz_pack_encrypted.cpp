// The whole pack path with a fixed key and IV: the input is the plaintext (archive and padding),
// encrypted here so that the fuzzer's changes land in the archive and not in noise.
#include "fuzzcheck.h"

#include "assets/assetpack.h"
#include "assets/crypto.h"
#include "base/error.h"

#include <QByteArray>

#include <cstdint>

using namespace tolvan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QByteArray key("fuzz-key-0123456789-abcdefghijkl");
    static const QByteArray iv = QByteArray::fromBase64("AAECAwQFBgcICQoLDA0ODw==");
    const QByteArray plain(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray cipherText = crypto::aes256Ctr(plain, key, iv);
    FUZZ_CHECK(cipherText.size() == plain.size());
    try {
        AssetPack pack = AssetPack::fromEncrypted(cipherText, key, iv);
        // Only a positive multiple of 16 with valid padding gets this far.
        FUZZ_CHECK(size > 0 && size % 16 == 0);
        fuzzing::readEverything(pack);
    } catch (const Error&) {
    }
    return 0;
}
