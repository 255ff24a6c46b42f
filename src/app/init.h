#pragma once

namespace Vantle {

// Prepares the process for the installer and update-check roads. Called once,
// by the constructors of InstallerBase and UpdateChecker only: the
// informational and server roads run without it. A failure propagates as an
// exception.
void init();

} // namespace Vantle
