#pragma once

#include <QLoggingCategory>
#include <QString>

namespace tolvan {

// The program's own diagnostic messages, category "tolvan": the report of an error that escaped a
// task nothing waits for (startDetached), a start-up that failed.
Q_DECLARE_LOGGING_CATEGORY(lcTolvan)

// The message handler that start-up installs. A message of lcTolvan, and a fatal one of any
// category, goes to standard error followed by a line break; everything else, Qt's own warnings
// and debug lines, is discarded.
void writeOwnMessages(QtMsgType type, const QMessageLogContext& context, const QString& message);

} // namespace tolvan
