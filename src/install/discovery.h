#pragma once

#include "base/error.h"
#include "stepresult.h"

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tolvan {

class ScriptRunner;

// The product's uninstall registration as the discovery script reports it.
struct RegistryEntry {
    std::optional<QString> name;
    std::optional<bool> publisher;
    std::optional<QString> uninstallString;
    std::optional<QString> quietUninstallString;
    std::optional<QString> installLocation;
    std::optional<QString> registryKey;
    std::optional<QString> identifyingNumber;

    // Keys matched exactly; missing and null both give an absent field; other keys are ignored.
    // A member of another JSON type throws tolvan::TypeError.
    static RegistryEntry fromJson(const QJsonObject& object);
};

struct DiscoveryStatus : StepResult {
    bool installed = false;
};

struct DiscoveryResult {
    DiscoveryStatus status;
    std::optional<RegistryEntry> entry; // present exactly when status.installed
};

// The discovery script's answer that nothing is registered: this line, alone on standard output.
// The other answer is the registration as one JSON object. Exit code 0 with neither (nothing at all,
// a note, an answer cut off) is no answer: a PowerShell that ran nothing, or a script that did not
// get to its end, says nothing about what is installed.
inline QString notRegisteredAnswer()
{
    return QStringLiteral("TOLVAN is not registered");
}

// Trims white space as Unicode defines it (the White_Space property) and U+FEFF at both ends.
QString trimUnicodeWhiteSpace(const QString& text);

// The longest discovery output (after trimming, in UTF-16 code units) that is parsed; longer
// output is refused as a format error.
inline constexpr qsizetype kMaxDiscoveryOutput = qsizetype(1) << 20;

// Reads the discovery script's standard output, trimmed: notRegisteredAnswer() gives no entry;
// anything else must be at most kMaxDiscoveryOutput long and exactly one JSON value (else
// tolvan::FormatError, also for nothing at all), and that value an object (else tolvan::TypeError).
std::optional<RegistryEntry> parseDiscoveryOutput(const QString& standardOutput);

// The discovery script ran but ended with another exit code than 0: whether anything is
// registered is not known. The message names the exit code and the first line the script wrote to
// standard error.
class DiscoveryError : public Error {
public:
    DiscoveryError(int exitCode, const QString& errorLine);
    int exitCode() const noexcept { return m_exitCode; }

private:
    int m_exitCode;
};

// Runs "discover-tolvan.ps1" with "-UninstallString" and the empty text. Exit code 0 with
// notRegisteredAnswer(): nothing registered; with a JSON object: that registration. Any other exit
// code throws DiscoveryError, any other output what parseDiscoveryOutput throws; PowerShell that
// cannot be started throws tolvan::Error.
QCoro::Task<DiscoveryResult> discover(ScriptRunner& runner);


} // namespace tolvan
