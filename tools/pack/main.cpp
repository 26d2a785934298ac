// tolvan-pack: makes key files and asset packs, and reads packs back through the program's reader.
//
//   tolvan-pack keygen --out KEYFILE
//   tolvan-pack create --key-file KEYFILE --out PACK [--method stored|deflate|bzip2] [--family NAME] INPUT...
//   tolvan-pack list --key-file KEYFILE PACK
//   tolvan-pack cat --key-file KEYFILE PACK NAME
//
// An INPUT is a file (entry named by its base name) or NAME=PATH (entry named NAME exactly).
// --method applies to the inputs after it; --family NAME to the next input only, a TrueType or
// OpenType font that goes in with its family renamed to NAME, so that the program can register
// it as it is.
#include "assets/assetpack.h"
#include "assets/fontname.h"
#include "keyfile.h"
#include "base/error.h"
#include "zipwriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>
#include <utility>

using namespace tolvan;

namespace {

// Ends the process with status 2, while errors caught in main return 1. As it never returns,
// callers need no return after it.
[[noreturn]] void usage()
{
    std::fputs("usage:\n"
               "  tolvan-pack keygen --out KEYFILE\n"
               "  tolvan-pack create --key-file KEYFILE --out PACK [--method stored|deflate|bzip2] [--family NAME] INPUT...\n"
               "  tolvan-pack list --key-file KEYFILE PACK\n"
               "  tolvan-pack cat --key-file KEYFILE PACK NAME\n",
               stderr);
    std::exit(2);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()));
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& data)
{
    // QSaveFile collects the data in a temporary file and replaces the target only on commit, so a
    // failed write leaves an earlier pack untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        throw Error(QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString()));
}

// Pulls "--name VALUE" out of args; empty when absent.
QString takeOption(QStringList& args, const QString& name)
{
    // The option may stand anywhere in args, and only its first occurrence is taken. A second one
    // stays behind for the caller to deal with.
    const qsizetype i = args.indexOf(name);
    if (i < 0)
        return {};
    if (i + 1 >= args.size())
        usage();
    // Copied before the removal, which would invalidate a reference into the list.
    const QString value = args.at(i + 1);
    args.remove(i, 2);
    return value;
}

int keygen(QStringList args)
{
    const QString out = takeOption(args, QStringLiteral("--out"));
    // Whatever is left after the option is unexpected, so a stray argument ends here before a file
    // is created.
    if (out.isEmpty() || !args.isEmpty())
        usage();
    QFile file(out);
    // NewOnly refuses an existing file atomically.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw Error(
            QStringLiteral("%1 cannot be created (it may exist already): %2").arg(out, file.errorString()));
    // Narrowed to the owner while the file is still empty, before the key text goes in.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray text = pack::newKeyFileText();
    // write may only fill QFile's buffer; flush brings a full disk to light while it can still be
    // reported.
    if (file.write(text) != text.size() || !file.flush())
        throw Error(QStringLiteral("%1 cannot be written: %2").arg(out, file.errorString()));
    return 0;
}

int create(QStringList args)
{
    // These two are pulled out first, wherever they stand, so the loop below sees only inputs and
    // the options whose position matters.
    const QString keyFile = takeOption(args, QStringLiteral("--key-file"));
    const QString out = takeOption(args, QStringLiteral("--out"));
    if (keyFile.isEmpty() || out.isEmpty())
        usage();
    const pack::KeyPair keys = pack::readKeyFile(keyFile);
    zip::Writer writer;
    zip::Writer::Method method = zip::Writer::Method::Deflate;
    int inputs = 0;
    QString family;
    // Walks the arguments in order, carrying two pieces of state: method stays until changed,
    // family is used up by the next input.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("--family")) {
            // Steps onto the value, so the loop's own increment then moves past it. An empty name
            // is refused because an empty family means that none is pending.
            if (++i >= args.size() || args.at(i).isEmpty())
                usage();
            family = args.at(i);
            continue;
        }
        if (arg == QLatin1String("--method")) {
            if (++i >= args.size())
                usage();
            const QString& m = args.at(i);
            if (m == QLatin1String("stored"))
                method = zip::Writer::Method::Stored;
            else if (m == QLatin1String("deflate"))
                method = zip::Writer::Method::Deflate;
            else if (m == QLatin1String("bzip2"))
                method = zip::Writer::Method::Bzip2;
            else
                usage();
            continue;
        }
        QString name;
        QString path = arg;
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        // Splits at the first equals sign, so "fonts/a.ttf=/tmp/x=1.ttf" stores /tmp/x=1.ttf as
        // fonts/a.ttf. With none, or one at the very start, the whole argument is the path. A
        // plain file whose name has a later equals sign needs the NAME=PATH form.
        if (eq > 0) {
            name = arg.left(eq);
            path = arg.mid(eq + 1);
        } else {
            name = QFileInfo(path).fileName();
        }
        const QByteArray content = readFile(path);
        // exchange hands over the name and clears family in one step, so the inputs that follow go
        // in unchanged.
        writer.add(name, family.isEmpty() ? content : withFamilyName(content, std::exchange(family, QString())),
                   method);
        ++inputs;
    }
    // A family still pending here had no input after it. Nothing has been written yet, so a
    // refused command line leaves no pack behind.
    if (inputs == 0 || !family.isEmpty())
        usage();
    writeFile(out, pack::sealArchive(writer.finish(), keys));
    return 0;
}

// Takes the key option and the pack's path out of the caller's list, so that what remains is the
// command's own: nothing for list, one entry name for cat.
AssetPack openPack(QStringList& args)
{
    const QString keyFile = takeOption(args, QStringLiteral("--key-file"));
    if (keyFile.isEmpty() || args.isEmpty())
        usage();
    const pack::KeyPair keys = pack::readKeyFile(keyFile);
    return AssetPack::fromEncrypted(readFile(args.takeFirst()), keys.key, keys.iv);
}

int list(QStringList args)
{
    AssetPack pack = openPack(args);
    if (!args.isEmpty())
        usage();
    for (const QString& name : pack.names())
        std::printf("%s\n", name.toUtf8().constData());
    return 0;
}

int cat(QStringList args)
{
    AssetPack pack = openPack(args);
    if (args.size() != 1)
        usage();
    const QByteArray content = pack.lookupAsset(args.first());
    // Written by length and without a closing newline, since an asset may hold zero bytes and must
    // come out byte for byte.
    std::fwrite(content.constData(), 1, std::size_t(content.size()), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        usage();
    const QString command = args.takeFirst();
    try {
        if (command == QLatin1String("keygen"))
            return keygen(args);
        if (command == QLatin1String("create"))
            return create(args);
        if (command == QLatin1String("list"))
            return list(args);
        if (command == QLatin1String("cat"))
            return cat(args);
    } catch (const Error& e) {
        // The message goes to a terminal, hence the local encoding; list prints its names as UTF-8
        // instead.
        std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // Each known command has returned by now, so only an unknown one gets here.
    usage();
}
