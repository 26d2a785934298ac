/*
 * Filters Qt's messages down to the program's own and the fatal ones, written to standard error.
 */
#include "base/logging.h"

#include <cstdio>
#include <cstring>

namespace tolvan {

Q_LOGGING_CATEGORY(lcTolvan, "tolvan")

void writeOwnMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Categories are compared by their text; the null check comes first because strcmp needs a
    // string.
    const bool ours = context.category && std::strcmp(context.category, lcTolvan().categoryName()) == 0;
    if (!ours && type != QtFatalMsg)
        return;
    const QByteArray line = message.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace tolvan
