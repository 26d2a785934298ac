#include "assets/assetpack.h"
#include "assets/crypto.h"
#include "assets/fontname.h"
#include "errorof.h"
#include "keyfile.h"
#include "peakmemory.h"
#include "base/error.h"
#include "ui/fonts.h"
#include "taskwait.h"
#include "zipwriter.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/evp.h>
#include <zlib.h>

using namespace tolvan;
using Method = zip::Writer::Method;

Q_DECLARE_METATYPE(Method)

namespace {

pack::KeyPair randomKeys()
{
    return {crypto::randomBytes(32).toBase64().left(32), crypto::randomBytes(16)};
}

QByteArray sealed(const QByteArray& archive, const pack::KeyPair& keys)
{
    return pack::sealArchive(archive, keys);
}

void patch(QByteArray& data, qsizetype offset, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        data[offset + i] = char((value >> (8 * i)) & 0xFF);
}

std::uint32_t read32(const QByteArray& data, qsizetype offset)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(data[offset + i]);
    return v;
}

// Offsets in an archive with one entry, as the writer lays it out.
struct Layout {
    qsizetype eocd;
    qsizetype centralDir;
};
Layout layoutOf(const QByteArray& archive)
{
    const qsizetype eocd = archive.size() - 22;
    return {eocd, qsizetype(read32(archive, eocd + 16))};
}

// A raw Deflate stream of `mebibytes` MiB of zeros, about 1 KiB a MiB: full flushes make each
// compressed MiB independent, so one is made and repeated.
QByteArray deflatedZeros(int mebibytes)
{
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    QByteArray zeros(1 << 20, '\0');
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    auto run = [&](QByteArray& in, int flush) {
        QByteArray out;
        zs.next_in = reinterpret_cast<Bytef*>(in.data());
        zs.avail_in = uInt(in.size());
        do {
            zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
            zs.avail_out = uInt(chunk.size());
            deflate(&zs, flush);
            out.append(chunk.constData(), chunk.size() - qsizetype(zs.avail_out));
        } while (zs.avail_out == 0);
        return out;
    };
    const QByteArray block = run(zeros, Z_FULL_FLUSH);
    QByteArray none;
    const QByteArray tail = run(none, Z_FINISH);
    deflateEnd(&zs);
    return block.repeated(mebibytes) + tail;
}

// An archive with one entry "e" holding `data` as it stands, under the given method and claimed
// uncompressed size (written through ZIP64 when it does not fit 32 bits).
QByteArray claimingArchive(const QByteArray& data, std::uint16_t method, std::uint64_t claimed)
{
    const bool zip64 = claimed >= 0xFFFFFFFF;
    zip::Writer w(zip64);
    w.add(QStringLiteral("e"), data, Method::Stored);
    QByteArray archive = w.finish();
    const qsizetype eocd = archive.size() - 22;
    const qsizetype cd = zip64 ? qsizetype(read32(archive, eocd - 20 + 8)) : 0; // ZIP64 end record
    const qsizetype central =
        zip64 ? qsizetype(read32(archive, cd + 48)) : qsizetype(read32(archive, eocd + 16));
    patch(archive, central + 10, method, 2);
    if (zip64)
        patch(archive, central + 46 + 1 + 4, claimed, 8); // the ZIP64 field's uncompressed size
    else
        patch(archive, central + 24, claimed, 4);
    return archive;
}

QByteArray aesEcbBlock(const QByteArray& key, const QByteArray& block)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    QByteArray out(16, '\0');
    int len = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                      reinterpret_cast<const unsigned char*>(block.data()), 16);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

} // namespace

class TestAssets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void realPackLoadsEveryAsset();
    void lookup_data();
    void lookup();
    void returnedCopiesAreIndependent();
    void methodsYieldIdenticalBytes_data();
    void methodsYieldIdenticalBytes();
    void fullPaddingBlockLoads();
    void counterCarriesAcrossTheWholeBlock_data();
    void counterCarriesAcrossTheWholeBlock();
    void cipherMatchesPublishedAndIndependentResults();
    void badPacksFailToLoad_data();
    void badPacksFailToLoad();
    void damagedArchivesFailToIndex_data();
    void damagedArchivesFailToIndex();
    void damagedEntriesFailTheirLookupAndStayUnread_data();
    void damagedEntriesFailTheirLookupAndStayUnread();
    void claimedSizesStayWithinTheCap_data();
    void claimedSizesStayWithinTheCap();
    void packTool();
};

void TestAssets::realPackLoadsEveryAsset()
{
    // An empty pack finds nothing.
    AssetPack empty;
    QCOMPARE(errorOf([&] { empty.lookupAsset(QStringLiteral("logo_tolvan_white.svg")); }),
             QStringLiteral("Asset logo_tolvan_white.svg not found in pack"));

    AssetPack pack = loadPack();

    const QDir source(QStringLiteral(TOLVAN_SOURCE_DIR "/assets/pack"));
    const QStringList files = source.entryList(QDir::Files, QDir::Name);
    QVERIFY(files.contains(QStringLiteral("MONTSERRAT-BOLD.TTF")));
    QVERIFY(files.contains(QStringLiteral("logo_qm_horizontal_white.svg")));
    QStringList names = pack.names();
    names.sort();
    QCOMPARE(names, files);
    for (const QString& name : files) {
        // The scripts go in with the Wine layer put into them.
        QFile file(name.endsWith(QLatin1String(".ps1")) ? QStringLiteral(TOLVAN_PACKED_SCRIPTS_DIR "/") + name
                                                        : source.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The fonts go in renamed to the families the screens ask for.
        const QByteArray content = file.readAll();
        if (name == QLatin1String("MONTSERRAT-BOLD.TTF"))
            QCOMPARE(pack.lookupAsset(name), withFamilyName(content, titleFontFamily()));
        else if (name == QLatin1String("NUNITOSANS-SEMIBOLD.TTF"))
            QCOMPARE(pack.lookupAsset(name), withFamilyName(content, textFontFamily()));
        else
            QCOMPARE(pack.lookupAsset(name), content);
    }
    // Reading the pack lets the system drop the program's pages of cipher text; a second reading
    // gets them back from the program's file, unchanged.
    AssetPack again = loadPack();
    for (const QString& name : files)
        QCOMPARE(again.lookupAsset(name), pack.lookupAsset(name));
}

void TestAssets::lookup_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QByteArray>("expected"); // empty: not found

    QTest::newRow("exact name") << "delete-items.ps1" << QByteArray("second");
    QTest::newRow("other letter case") << "Delete-Items.ps1" << QByteArray();
    QTest::newRow("upper case") << "DELETE-ITEMS.PS1" << QByteArray();
    QTest::newRow("backslash name under forward slashes") << "scripts/run.ps1" << QByteArray("nested");
    QTest::newRow("backslash name as stored") << "scripts\\run.ps1" << QByteArray();
    QTest::newRow("bzip2 entry") << "compressed.bin" << QByteArray("bzip2 bzip2 bzip2");
    QTest::newRow("non-UTF-8 name byte by byte") << QString::fromLatin1("caf\xe9.txt") << QByteArray("latin");
    QTest::newRow("UTF-8 name") << QStringLiteral("caf\u00e9-utf8.txt") << QByteArray("utf8");
    QTest::newRow("no such entry") << "missing.ps1" << QByteArray();
    QTest::newRow("empty name") << "" << QByteArray();
}

void TestAssets::lookup()
{
    QFETCH(QString, asked);
    QFETCH(QByteArray, expected);

    for (const bool zip64 : {false, true}) {
        zip::Writer w(zip64);
        w.add(QStringLiteral("delete-items.ps1"), "first", Method::Deflate);
        w.add(QStringLiteral("scripts\\run.ps1"), "nested", Method::Stored);
        w.add(QStringLiteral("compressed.bin"), "bzip2 bzip2 bzip2", Method::Bzip2);
        w.addRaw(QByteArray("caf\xe9.txt"), "latin", Method::Stored);
        w.add(QStringLiteral("caf\u00e9-utf8.txt"), "utf8", Method::Stored);
        w.add(QStringLiteral("delete-items.ps1"), "second", Method::Stored);
        const auto keys = randomKeys();
        AssetPack pack = AssetPack::fromEncrypted(sealed(w.finish(), keys), keys.key, keys.iv);

        // The later of two equal names keeps the earlier one's place.
        QCOMPARE(pack.names().first(), QStringLiteral("delete-items.ps1"));
        QCOMPARE(pack.names().count(QStringLiteral("delete-items.ps1")), 1);

        if (expected.isEmpty()) {
            QCOMPARE(errorOf([&] { pack.lookupAsset(asked); }),
                     QStringLiteral("Asset %1 not found in pack").arg(asked));
        } else {
            QCOMPARE(pack.lookupAsset(asked), expected);
            QCOMPARE(pack.lookupAsset(asked), expected);
        }
    }
}

void TestAssets::returnedCopiesAreIndependent()
{
    zip::Writer w;
    w.add(QStringLiteral("a.svg"), "original", Method::Deflate);
    AssetPack pack = AssetPack::fromArchive(w.finish());
    QByteArray first = pack.lookupAsset(QStringLiteral("a.svg"));
    first[0] = 'X';
    first.append("more");
    QCOMPARE(pack.lookupAsset(QStringLiteral("a.svg")), QByteArray("original"));
}

void TestAssets::methodsYieldIdenticalBytes_data()
{
    QTest::addColumn<QByteArray>("content");
    QByteArray big;
    for (int i = 0; i < 200000; ++i)
        big.append(char(i * 7 % 251));
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("Write-Output 'hello'\r\n");
    QTest::newRow("200 kB") << big;
}

void TestAssets::methodsYieldIdenticalBytes()
{
    QFETCH(QByteArray, content);
    zip::Writer w;
    w.add(QStringLiteral("stored"), content, Method::Stored);
    w.add(QStringLiteral("deflate"), content, Method::Deflate);
    w.add(QStringLiteral("bzip2"), content, Method::Bzip2);
    AssetPack pack = AssetPack::fromArchive(w.finish());
    QCOMPARE(pack.lookupAsset(QStringLiteral("stored")), content);
    QCOMPARE(pack.lookupAsset(QStringLiteral("deflate")), content);
    QCOMPARE(pack.lookupAsset(QStringLiteral("bzip2")), content);
}

void TestAssets::fullPaddingBlockLoads()
{
    QByteArray archive;
    QByteArray content;
    for (int n = 0; n < 16; ++n) {
        zip::Writer w;
        content = QByteArray(n, 'x');
        w.add(QStringLiteral("x"), content, Method::Stored);
        archive = w.finish();
        if (archive.size() % 16 == 0)
            break;
    }
    QCOMPARE(archive.size() % 16, 0);
    const QByteArray padded = crypto::addPkcs7(archive);
    QCOMPARE(padded.size(), archive.size() + 16);
    QCOMPARE(padded.right(16), QByteArray(16, char(16)));

    const auto keys = randomKeys();
    AssetPack pack =
        AssetPack::fromEncrypted(crypto::aes256Ctr(padded, keys.key, keys.iv), keys.key, keys.iv);
    QCOMPARE(pack.lookupAsset(QStringLiteral("x")), content);
    QCOMPARE(pack.names(), QStringList{QStringLiteral("x")});
}

void TestAssets::counterCarriesAcrossTheWholeBlock_data()
{
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QByteArray>("next");
    QTest::newRow("all ones wraps to zero") << QByteArray(16, char(0xFF)) << QByteArray(16, '\0');
    QTest::newRow("carry into the upper half")
        << (QByteArray(8, '\0') + QByteArray(8, char(0xFF)))
        << (QByteArray(7, '\0') + QByteArray(1, '\1') + QByteArray(8, '\0'));
    QTest::newRow("plain increment") << QByteArray(16, '\0') << (QByteArray(15, '\0') + QByteArray(1, '\1'));
}

void TestAssets::counterCarriesAcrossTheWholeBlock()
{
    QFETCH(QByteArray, iv);
    QFETCH(QByteArray, next);
    const QByteArray key = crypto::randomBytes(32);
    const QByteArray keystream = crypto::aes256Ctr(QByteArray(32, '\0'), key, iv);
    QCOMPARE(keystream.left(16), aesEcbBlock(key, iv));
    QCOMPARE(keystream.mid(16), aesEcbBlock(key, next));
}

void TestAssets::cipherMatchesPublishedAndIndependentResults()
{
    // NIST SP 800-38A, F.5.5 (CTR-AES256.Encrypt), four blocks.
    const QByteArray key = QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const QByteArray counter = QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const QByteArray plain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                                 "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const QByteArray cipher = QByteArray::fromHex("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
                                                  "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6");
    QCOMPARE(crypto::aes256Ctr(plain, key, counter).toHex(), cipher.toHex());
    QCOMPARE(crypto::aes256Ctr(cipher, key, counter).toHex(), plain.toHex());

    // A long input whose length is no multiple of the block, against OpenSSL's counter mode.
    const QByteArray otherKey = crypto::randomBytes(32), iv = crypto::randomBytes(16);
    const QByteArray data = crypto::randomBytes(100003);
    QByteArray expected(data.size(), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    QVERIFY(EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr,
                               reinterpret_cast<const unsigned char*>(otherKey.data()),
                               reinterpret_cast<const unsigned char*>(iv.data())) == 1);
    QVERIFY(EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(expected.data()), &len,
                              reinterpret_cast<const unsigned char*>(data.data()), int(data.size())) == 1);
    EVP_CIPHER_CTX_free(ctx);
    QCOMPARE(len, int(data.size()));
    QVERIFY(crypto::aes256Ctr(data, otherKey, iv) == expected);
}

void TestAssets::badPacksFailToLoad_data()
{
    QTest::addColumn<QByteArray>("cipherText");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QString>("message");

    zip::Writer w;
    w.add(QStringLiteral("a"), QByteArray(1000, 'a'), Method::Deflate);
    const auto keys = randomKeys();
    const QByteArray good = sealed(w.finish(), keys);
    const QByteArray otherKey = QByteArray(keys.key).replace(0, 1, keys.key.at(0) == 'A' ? "B" : "A");
    QByteArray otherIv = keys.iv;
    otherIv[15] = char(otherIv[15] ^ 1);

    QTest::newRow("empty") << QByteArray() << keys.key << keys.iv << "not a positive multiple of 16";
    QTest::newRow("16k+1 bytes") << (good + 'x') << keys.key << keys.iv << "not a positive multiple of 16";
    QTest::newRow("other key") << good << otherKey << keys.iv << "";
    QTest::newRow("other IV") << good << keys.key << otherIv << "";
    QTest::newRow("plaintext without padding")
        << crypto::aes256Ctr(QByteArray(32, '\0'), keys.key, keys.iv) << keys.key << keys.iv << "padding";
    QTest::newRow("padding bytes that differ")
        << crypto::aes256Ctr(QByteArray(31, 'a') + char(2), keys.key, keys.iv) << keys.key << keys.iv << "padding";
    QTest::newRow("padding byte of 17")
        << crypto::aes256Ctr(QByteArray(32, char(17)), keys.key, keys.iv) << keys.key << keys.iv << "padding";
    QTest::newRow("padding without an archive")
        << crypto::aes256Ctr(QByteArray(16, char(16)), keys.key, keys.iv) << keys.key << keys.iv
        << "end-of-central-directory";
    QTest::newRow("last block cut off") << good.left(good.size() - 16) << keys.key << keys.iv << "";
}

void TestAssets::badPacksFailToLoad()
{
    QFETCH(QByteArray, cipherText);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, iv);
    QFETCH(QString, message);
    const QString error = errorOf([&] { AssetPack::fromEncrypted(cipherText, key, iv); });
    QVERIFY2(error != QStringLiteral("<no error>"), "the pack loaded");
    QVERIFY2(error.contains(message), qPrintable(error));
}

void TestAssets::damagedArchivesFailToIndex_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("message");

    zip::Writer w;
    w.add(QStringLiteral("a.ps1"), "content content content", Method::Deflate);
    const QByteArray good = w.finish();
    const Layout l = layoutOf(good);

    QByteArray noEocd = good;
    patch(noEocd, l.eocd, 0, 4);
    QTest::newRow("no end record") << noEocd << "no end-of-central-directory";
    QTest::newRow("shorter than an end record") << good.right(10) << "no end-of-central-directory";

    QByteArray cdPastEnd = good;
    patch(cdPastEnd, l.eocd + 16, 0x7FFFFFF0, 4);
    QTest::newRow("central directory past the end") << cdPastEnd << "outside the archive";

    QByteArray truncated = good;
    patch(truncated, l.eocd + 12, 20, 4); // directory smaller than one record
    QTest::newRow("truncated central directory") << truncated << "truncated";

    QByteArray manyEntries = good;
    patch(manyEntries, l.eocd + 10, 0xFFFE, 2);
    QTest::newRow("more entries than the directory holds") << manyEntries << "truncated";

    QByteArray localPastEnd = good;
    patch(localPastEnd, l.centralDir + 42, 0xFFFFFF00, 4);
    QTest::newRow("local header past the end") << localPastEnd << "outside the archive";

    QByteArray badLocal = good;
    patch(badLocal, 0, 0x12345678, 4);
    QTest::newRow("wrong local signature") << badLocal << "wrong signature";

    QByteArray dataPastEnd = good;
    patch(dataPastEnd, l.centralDir + 20, 0x00FFFFFF, 4);
    QTest::newRow("compressed size past the end") << dataPastEnd << "outside the archive";

    QByteArray longName = good;
    patch(longName, l.centralDir + 28, 0xFFFF, 2);
    QTest::newRow("name past the directory") << longName << "truncated";

    QByteArray zip64Missing = good;
    patch(zip64Missing, l.centralDir + 24, 0xFFFFFFFF, 4);
    QTest::newRow("saturated size without ZIP64 field") << zip64Missing << "no ZIP64 field";

    // Structures that share bytes: how crafted archives make one stretch of data count many times.
    zip::Writer two;
    two.add(QStringLiteral("a"), "first entry", Method::Stored);
    two.add(QStringLiteral("b"), "second entry", Method::Deflate);
    const QByteArray pair = two.finish();
    const Layout pl = layoutOf(pair);
    const qsizetype secondRecord = pl.centralDir + 46 + 1;
    QByteArray sharedHeader = pair;
    patch(sharedHeader, secondRecord + 42, 0, 4);
    QTest::newRow("two records over one local header") << sharedHeader << "overlaps";

    QByteArray intoDirectory = good;
    patch(intoDirectory, l.centralDir + 20, std::uint64_t(l.centralDir - (30 + 5) + 10), 4);
    QTest::newRow("entry data running into the central directory") << intoDirectory << "overlaps";

    QByteArray overEnd = good;
    patch(overEnd, l.eocd + 12, std::uint64_t(good.size() - l.centralDir), 4);
    QTest::newRow("central directory over the end record") << overEnd << "overlaps";

    // The first entry's data holds a local header; the second record points at it.
    QByteArray hidden;
    {
        QByteArray fakeLocal = good.left(30 + 5); // a's own local header and name
        patch(fakeLocal, 18, 0, 4);                // no data
        zip::Writer nest;
        nest.add(QStringLiteral("outer"), QByteArray("pad") + fakeLocal, Method::Stored);
        nest.add(QStringLiteral("a.ps1"), "x", Method::Stored);
        hidden = nest.finish();
        const Layout nl = layoutOf(hidden);
        patch(hidden, nl.centralDir + 46 + 5 + 42, 30 + 5 + 3, 4);
        patch(hidden, nl.centralDir + 46 + 5 + 20, 0, 4);
    }
    QTest::newRow("local header hidden in another entry's data") << hidden << "overlaps";

    zip::Writer w64(true);
    w64.add(QStringLiteral("a"), "abc", Method::Stored);
    QByteArray badZip64 = w64.finish();
    patch(badZip64, badZip64.size() - 22 - 20 + 8, 0x7FFFFFFF, 8);
    QTest::newRow("ZIP64 end record past the end") << badZip64 << "outside the archive";
}

void TestAssets::damagedArchivesFailToIndex()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, message);
    QString error;
    try {
        AssetPack::fromArchive(archive);
        error = QStringLiteral("<no error>");
    } catch (const FormatError& e) {
        error = e.message();
    }
    QVERIFY2(error.contains(message), qPrintable(error));
}

void TestAssets::damagedEntriesFailTheirLookupAndStayUnread_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("message");

    const QByteArray content(100000, 'z'); // compresses to a few hundred bytes
    auto build = [&](Method m) {
        zip::Writer w;
        w.add(QStringLiteral("e"), content, m);
        return w.finish();
    };
    const QByteArray deflated = build(Method::Deflate);
    const Layout l = layoutOf(deflated);

    QByteArray tooSmall = deflated;
    patch(tooSmall, l.centralDir + 24, 99999, 4);
    QTest::newRow("deflate longer than declared") << tooSmall << "declared size";

    QByteArray tooLarge = deflated;
    patch(tooLarge, l.centralDir + 24, 100001, 4);
    QTest::newRow("deflate shorter than declared") << tooLarge << "declared size";

    QByteArray bomb = deflated;
    patch(bomb, l.centralDir + 24, 0xFFFFFFF0, 4);
    QTest::newRow("declared size beyond the limit") << bomb << "more than the reader accepts";

    QByteArray garbage = deflated;
    const qsizetype dataStart = 30 + 1;
    for (qsizetype i = dataStart; i < dataStart + 8; ++i)
        garbage[i] = char(0xFF);
    QTest::newRow("corrupt deflate data") << garbage << "does not inflate";

    const QByteArray bz = build(Method::Bzip2);
    QByteArray bzShort = bz;
    patch(bzShort, layoutOf(bz).centralDir + 24, 100001, 4);
    QTest::newRow("bzip2 shorter than declared") << bzShort << "declared size";
    QByteArray bzCut = bz;
    patch(bzCut, layoutOf(bz).centralDir + 20, read32(bz, layoutOf(bz).centralDir + 20) - 10, 4);
    QTest::newRow("bzip2 stream cut") << bzCut << "bzip2";

    QByteArray stored = build(Method::Stored);
    patch(stored, layoutOf(stored).centralDir + 24, 5, 4);
    QTest::newRow("stored with two sizes") << stored << "two different sizes";

    QByteArray method = deflated;
    patch(method, l.centralDir + 10, 99, 2);
    QTest::newRow("unknown method") << method << "method 99";

    QByteArray encrypted = deflated;
    patch(encrypted, l.centralDir + 8, 0x0801, 2);
    QTest::newRow("encrypted entry") << encrypted << "encrypted";
}

void TestAssets::damagedEntriesFailTheirLookupAndStayUnread()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, message);
    AssetPack pack = AssetPack::fromArchive(archive);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString error = errorOf([&] { pack.lookupAsset(QStringLiteral("e")); });
        QVERIFY2(error.contains(message), qPrintable(error));
    }
}

void TestAssets::claimedSizesStayWithinTheCap_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("message");
    QTest::addColumn<qint64>("allowedGrowth"); // bytes of resident memory the lookup may add

    constexpr qint64 kMiB = PeakMemory::kMiB;
    constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;
    const QByteArray small = zip::Writer::deflateRaw(QByteArray(4096, 'q'));
    QTest::newRow("6 GiB claimed through ZIP64")
        << claimingArchive(small, zip::kDeflate, 6 * kGiB) << "more than the reader accepts" << 4 * kMiB;
    QTest::newRow("16 EiB claimed through ZIP64")
        << claimingArchive(small, zip::kDeflate, ~std::uint64_t(0)) << "more than the reader accepts" << 4 * kMiB;
    QTest::newRow("4 GiB claimed, stored")
        << claimingArchive(QByteArray("abc"), zip::kStored, 4 * kGiB) << "more than the reader accepts" << 4 * kMiB;
    QTest::newRow("cap plus one byte claimed")
        << claimingArchive(small, zip::kDeflate, zip::kMaxEntrySize + 1) << "more than the reader accepts"
        << 4 * kMiB;
    // Under the cap: what is allocated follows what the data really yields, not the claim.
    QTest::newRow("500 MiB claimed, 4 KiB of Deflate")
        << claimingArchive(small, zip::kDeflate, 500 * kMiB) << "declared size" << 8 * kMiB;
    QTest::newRow("500 MiB claimed, 4 KiB of bzip2")
        << claimingArchive(zip::Writer::bzip2(QByteArray(4096, 'q')), zip::kBzip2, 500 * kMiB)
        << "declared size" << 8 * kMiB;
    // A bomb: 1 GiB of zeros in about 1 MiB of Deflate, claiming 32 MiB. Decoding stops one byte
    // past the claim. The buffer doubles on its way there; under AddressSanitizer every smaller
    // buffer stays resident in its quarantine, and its shadow adds an eighth: at most three times
    // the claim.
    QTest::newRow("1 GiB bomb claiming 32 MiB")
        << claimingArchive(deflatedZeros(1024), zip::kDeflate, 32 * kMiB) << "declared size"
        << 3 * 32 * kMiB + 16 * kMiB;
}

void TestAssets::claimedSizesStayWithinTheCap()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, message);
    QFETCH(qint64, allowedGrowth);
    AssetPack pack = AssetPack::fromArchive(archive);
    const PeakMemory peak;
    if (!peak.available())
        QSKIP("this system does not report peak resident memory");
    const QString error = errorOf([&] { pack.lookupAsset(QStringLiteral("e")); });
    const qint64 growth = peak.growthBytes();
    QVERIFY2(error.contains(message), qPrintable(error));
    QVERIFY2(growth <= allowedGrowth, qPrintable(QStringLiteral("grew by %1 MiB").arg(growth / PeakMemory::kMiB)));
}

void TestAssets::packTool()
{
    const QString tool = QStringLiteral(TOLVAN_PACK_TOOL);
    QVERIFY2(QFileInfo(tool).isExecutable(), qPrintable(tool));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto run = [&](const QStringList& args, int expectedExit) {
        QProcess p;
        p.start(tool, args);
        p.waitForFinished(60000);
        const QByteArray out = p.readAllStandardOutput();
        const QByteArray err = p.readAllStandardError();
        if (p.exitCode() != expectedExit)
            qWarning() << args << err;
        [&] { QCOMPARE(p.exitCode(), expectedExit); }();
        return std::pair{out, err};
    };
    const QString key = dir.filePath(QStringLiteral("k"));
    run({QStringLiteral("keygen"), QStringLiteral("--out"), key}, 0);
    const pack::KeyPair keys = pack::readKeyFile(key);
    QCOMPARE(keys.key.size(), 32);
    QCOMPARE(keys.iv.size(), 16);
    QFile keyFile(key);
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QByteArray keyText = keyFile.readAll();
    keyFile.close();
    // An existing key file is never overwritten.
    run({QStringLiteral("keygen"), QStringLiteral("--out"), key}, 1);
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    QCOMPARE(keyFile.readAll(), keyText);

    QFile input(dir.filePath(QStringLiteral("script.ps1")));
    QVERIFY(input.open(QIODevice::WriteOnly));
    input.write("Write-Output 1\n");
    input.close();
    const QString packPath = dir.filePath(QStringLiteral("p.enc"));
    run({QStringLiteral("create"), QStringLiteral("--key-file"), key, QStringLiteral("--out"), packPath,
         QStringLiteral("--method"), QStringLiteral("stored"), input.fileName(), QStringLiteral("--method"),
         QStringLiteral("bzip2"), QStringLiteral("dir\\x.ps1=") + input.fileName(),
         QStringLiteral("script.ps1=") + input.fileName()},
        0);
    auto [names, e1] = run({QStringLiteral("list"), QStringLiteral("--key-file"), key, packPath}, 0);
    QCOMPARE(names, QByteArray("script.ps1\ndir/x.ps1\n"));
    auto [content, e2] = run(
        {QStringLiteral("cat"), QStringLiteral("--key-file"), key, packPath, QStringLiteral("dir/x.ps1")}, 0);
    QCOMPARE(content, QByteArray("Write-Output 1\n"));
    auto [none, err] = run(
        {QStringLiteral("cat"), QStringLiteral("--key-file"), key, packPath, QStringLiteral("Script.ps1")},
        1);
    QVERIFY(none.isEmpty());
    QCOMPARE(err.trimmed(), QByteArray("Asset Script.ps1 not found in pack"));

    // Another key fails cleanly.
    const QString other = dir.filePath(QStringLiteral("k2"));
    run({QStringLiteral("keygen"), QStringLiteral("--out"), other}, 0);
    auto [o, wrongKeyErr] = run({QStringLiteral("list"), QStringLiteral("--key-file"), other, packPath}, 1);
    QVERIFY(!wrongKeyErr.isEmpty());
    // A pack that is not a multiple of 16 bytes fails cleanly.
    QFile damaged(packPath);
    QVERIFY(damaged.open(QIODevice::Append));
    damaged.write("x");
    damaged.close();
    auto [o2, lengthErr] = run({QStringLiteral("list"), QStringLiteral("--key-file"), key, packPath}, 1);
    QVERIFY(lengthErr.contains("multiple of 16"));
}

QTEST_GUILESS_MAIN(TestAssets)
#include "test_assets.moc"
