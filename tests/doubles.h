#pragma once

#include "platform/error.h"
#include "platform/platform.h"

#include <QSet>

// Documents lookup that answers a fixed folder, or fails like the system does.
class DocumentsDouble : public tolvan::platform::DocumentsLookup {
public:
    explicit DocumentsDouble(QString folder = {}) : folder(std::move(folder)) {}
    QCoro::Task<QString> documentsFolder() override
    {
        ++calls;
        if (folder.isEmpty())
            throw tolvan::Error(QStringLiteral("Unable to get application documents directory"));
        co_return QString(folder); // a copy: QCoro 0.8 moves from an lvalue given to co_return
    }
    QString folder;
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
