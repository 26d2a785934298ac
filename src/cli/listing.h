#pragma once

// The document that --list prints.

#include "install/model.h"

#include <QJsonObject>

#include <optional>

namespace tolvan {
struct RegistryEntry;
}

namespace tolvan::cli {

// What --list prints: the state after a refresh, with the registration the refresh found (absent
// when none) and what a run would do, in order.
QJsonObject describeInstallation(const InstallationState& state, bool installed,
                                 const std::optional<RegistryEntry>& registration);

} // namespace tolvan::cli
