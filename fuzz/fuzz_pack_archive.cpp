// The pack reader on decrypted bytes: the PKCS#7 check, the ZIP index (end records, ZIP64, the
// central directory, local headers) and every entry's decompression (stored, Deflate, bzip2).
#include "fuzzcheck.h"

#include "assets/assetpack.h"
#include "assets/crypto.h"
#include "base/error.h"

#include <QByteArray>

#include <cstdint>

using namespace tolvan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    // The padding check: either refused, or 1..16 bytes of value n removed.
    QByteArray unpadded = bytes;
    bool padded = false;
    try {
        crypto::stripPkcs7(unpadded);
        padded = true;
    } catch (const Error&) {
        FUZZ_CHECK(unpadded == bytes);
    }
    if (padded) {
        const qsizetype n = bytes.size() - unpadded.size();
        FUZZ_CHECK(n >= 1 && n <= 16);
        FUZZ_CHECK(bytes.startsWith(unpadded));
        for (qsizetype i = unpadded.size(); i < bytes.size(); ++i)
            FUZZ_CHECK(static_cast<unsigned char>(bytes[i]) == n);
    }

    // The archive with and without its padding, so that inputs without valid padding still
    // reach the ZIP reader.
    fuzzing::indexAndReadEverything(bytes);
    if (padded)
        fuzzing::indexAndReadEverything(unpadded);
    return 0;
}
