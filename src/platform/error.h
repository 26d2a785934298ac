#pragma once

#include <QString>
#include <stdexcept>

namespace tolvan {

// Every failure in the program is an exception carrying a message text. Low-level operations
// raise them; callers pass them on unchanged until one of them turns the failure into an outcome.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// A file-system query failed for another reason than the path's absence.
class FileSystemError : public Error {
public:
    using Error::Error;
};

// Text that should have been of a given syntax is not (for example JSON that does not parse).
class FormatError : public Error {
public:
    using Error::Error;
};

// A value is of another kind than expected (for example a JSON array where an object belongs).
class TypeError : public Error {
public:
    using Error::Error;
};

// An operation that this platform does not offer.
class UnsupportedError : public Error {
public:
    using Error::Error;
};

} // namespace tolvan
