#pragma once

#include "model.h"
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

// Trims white space as Unicode defines it (the White_Space property) and U+FEFF at both ends.
QString trimUnicodeWhiteSpace(const QString& text);

// The longest discovery output (after trimming, in UTF-16 code units) that is parsed; longer
// output is refused as a format error.
inline constexpr qsizetype kMaxDiscoveryOutput = qsizetype(1) << 20;

// Reads the discovery script's standard output: empty after trimming gives no entry; otherwise
// it must be at most kMaxDiscoveryOutput long and exactly one JSON value (else
// tolvan::FormatError), and that value an object (else tolvan::TypeError).
std::optional<RegistryEntry> parseDiscoveryOutput(const QString& standardOutput);

// Runs "discover-tolvan.ps1" with "-UninstallString" and the empty text.
QCoro::Task<DiscoveryResult> discover(ScriptRunner& runner);

// Brings the state up to date (the application from the discovery, everything else from the disk)
// and answers whether anything of the product is installed. A failed discovery changes nothing.
QCoro::Task<bool> refresh(InstallationState& state, ScriptRunner& runner);

} // namespace tolvan
