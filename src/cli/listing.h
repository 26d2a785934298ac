#pragma once

// The document that --list prints.

#include "install/model.h"

#include <QJsonObject>


namespace tolvan::cli {

// What --list prints: the state after a refresh, with the registration the refresh found (null
// when none) and what a run would do, in order.
QJsonObject describeInstallation(const InstallationState& state, bool installed);

} // namespace tolvan::cli
