// Windows: paths name themselves.
#include "error.h"
#include "platform.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace tolvan::platform {
namespace {

class KnownFolderDocuments final : public DocumentsLookup {
public:
    QCoro::Task<QString> documentsFolder() override
    {
        // Qt reads the known folder FOLDERID_Documents of the current user.
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty())
            throw Error(QStringLiteral("Unable to get application documents directory"));
        co_return QDir::toNativeSeparators(folder);
    }
};

} // namespace

DocumentsLookup& nativeDocuments()
{
    static KnownFolderDocuments instance;
    return instance;
}

QString winePrefix()
{
    return {};
}

std::optional<std::filesystem::path> hostPath(const QString& windowsPath)
{
    return std::filesystem::path(windowsPath.toStdWString());
}

QString powerShellProgram()
{
    return QStringLiteral("powershell.exe");
}

QString temporaryFolder()
{
    return QDir::toNativeSeparators(QDir::tempPath());
}

void setProcessArguments(QProcess& process, const QStringList& arguments)
{
    // Qt's own quoting is not ours to rely on: hand over the command line exactly as we form it.
    process.setArguments({});
    process.setNativeArguments(windowsCommandLine(arguments));
}

} // namespace tolvan::platform
