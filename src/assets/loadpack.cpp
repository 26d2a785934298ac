// The program's pack, read from the resource compiled into the program with the build's key.
#include "assetpack.h"

#include "platform/error.h"
#include "tolvan/packkey.h"

#include <QFile>

namespace tolvan {

QCoro::Task<AssetPack> loadPack()
{
    QFile resource(QStringLiteral(":/assets_secure/packed.enc"));
    if (!resource.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("The asset pack cannot be read: %1").arg(resource.errorString()));
    const QByteArray cipherText = resource.readAll();
    const QByteArray key(reinterpret_cast<const char*>(buildkey::kKey), sizeof(buildkey::kKey));
    const QByteArray iv = QByteArray::fromBase64(QByteArray(buildkey::kIvBase64));
    co_return AssetPack::fromEncrypted(cipherText, key, iv);
}

} // namespace tolvan
