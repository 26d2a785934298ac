#pragma once

// The options of the command line for unattended use and their Windows spellings.
//
//   tolvan-uninstall --quiet [--log FILE]   uninstall, no window, no display needed
//   tolvan-uninstall --list [--log FILE]    one JSON document of what is installed; changes nothing
//   tolvan-uninstall --help | --version
//
// Windows spellings are accepted too: /quiet, /list, /log FILE (also /log=FILE, /log:FILE), /?,
// /help, /version, in any letter case.

#include "base/error.h"

#include <QString>
#include <QStringList>

#include "uninstall/runlog.h"

namespace tolvan::cli {

// The program's name as administrators type it.
QString programName();

// The statuses the command line ends with are tolvan::status (uninstall/runlog.h).


enum class Mode { help, version, quiet, list };

struct Options {
    Mode mode = Mode::help;
    QString logFile; // empty: no log file
};

// A command line that cannot be followed; its message is for the user.
class ArgumentError : public Error {
public:
    using Error::Error;
};

// The arguments with the Windows spellings turned into the long options. The value that follows a
// log option is left as it is (it may well begin with a slash).
QStringList withLongSpellings(const QStringList& arguments);

// The file that a log option names in the arguments (the first one, in any spelling); empty when
// there is none. For a command line that cannot be followed, whose error still goes to the log.
QString logFileNamedIn(const QStringList& arguments);

// Reads the arguments, the program's name first. Throws ArgumentError.
Options parseArguments(const QStringList& arguments);

// The text of --help, with the table of exit statuses.
QString helpText();

} // namespace tolvan::cli
