#pragma once

#include <QString>
#include <exception>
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

// The text of a failure: the message of one of ours, what() of any other exception.
inline QString errorText(const std::exception& e)
{
    if (const auto* error = dynamic_cast<const Error*>(&e))
        return error->message();
    return QString::fromLocal8Bit(e.what());
}

// The same for a caught exception of any type; "unknown error" for one that is no std::exception.
inline QString errorText(const std::exception_ptr& failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

} // namespace tolvan
