#pragma once

#include "base/error.h"
#include "platform/platform.h"

#include <QSet>

// Documents lookup that answers a fixed folder, or fails like the system does.
class DocumentsDouble : public tolvan::platform::DocumentsLookup {
public:
    explicit DocumentsDouble(QString folder = {}) : folder(std::move(folder)) {}
    QString documentsFolder() override
    {
        ++calls;
        if (folder.isEmpty())
            throw tolvan::Error(QStringLiteral("Unable to get application documents directory"));
        return folder;
    }
    std::optional<QString> roamingFolder() override { return roaming; }
    tolvan::platform::AccountKind accountKind() override { return kind; }
    QList<tolvan::platform::UserProfile> userProfiles() override { return profiles; }
    QString folder;
    std::optional<QString> roaming;
    tolvan::platform::AccountKind kind = tolvan::platform::AccountKind::person;
    QList<tolvan::platform::UserProfile> profiles;
    int calls = 0;
};

// Presence test over a set of directories, with paths whose query fails.
class ProbeDouble : public tolvan::platform::FileSystemProbe {
public:
    bool directoryExists(const QString& path) const override
    {
        asked.append(path);
        if (failing.contains(path))
            throw tolvan::FileSystemError(QStringLiteral("Cannot examine %1: access denied").arg(path));
        return directories.contains(path);
    }
    QSet<QString> directories;
    QSet<QString> failing;
    mutable QStringList asked;
};

#include "assets/assetpack.h"
#include "install/discovery.h"
#include "pwshenv.h"
#include "runner/powershellrunner.h"
#include "zipwriter.h"

#include <QFile>
#include <functional>

// A runner that records what it is asked to run and answers with chosen results. `onRun` may act
// on the sandbox (delete folders, say) before the answer is given. With a pack, each run first
// loads its script from it, as the real runner does: a script the pack lacks fails the run.
class RunnerDouble : public tolvan::ScriptRunner {
public:
    struct Call {
        tolvan::Script script;
        QStringList arguments;
    };
    QCoro::Task<tolvan::ScriptResult> run(tolvan::Script script, const QStringList& args) override
    {
        if (pack)
            tolvan::loadScriptText(*pack, tolvan::scriptFileName(script));
        calls.append({script, args});
        if (onRun)
            onRun(calls.last());
        if (failWith)
            throw tolvan::Error(*failWith);
        // Unless told otherwise, the discovery script's answer that nothing is registered (what the
        // other scripts print is not read).
        tolvan::ScriptResult r = results.isEmpty()
                                     ? tolvan::ScriptResult{0, tolvan::notRegisteredAnswer(), {}}
                                     : results.takeFirst();
        co_return r;
    }
    tolvan::AssetPack* pack = nullptr;
    QList<tolvan::ScriptResult> results;
    std::optional<QString> failWith;
    std::function<void(const Call&)> onRun;
    QList<Call> calls;
};

inline QString packedScript(const QString& name)
{
    return readText(packedScriptPath(name));
}

// A pack holding the real scripts (all, or all but `left out`).
inline tolvan::AssetPack scriptPack(const QString& leftOut = {})
{
    tolvan::zip::Writer w;
    for (const QString& name :
         {QStringLiteral("discover-tolvan.ps1"), QStringLiteral("uninstall-elevated.ps1"),
          QStringLiteral("delete-items.ps1")}) {
        if (name != leftOut)
            w.add(name, packedScript(name).toUtf8(), tolvan::zip::Writer::Method::Deflate);
    }
    return tolvan::AssetPack::fromArchive(w.finish());
}

#include <QUrl>

// A URL launcher that records what it is asked to open and answers as told.
class LauncherDouble : public tolvan::platform::UrlLauncher {
public:
    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return answer;
    }
    bool answer = true;
    QList<QUrl> opened;
};
