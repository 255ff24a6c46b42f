#pragma once

namespace Vantle {

// Prepares the process for the installer and update-check roads: loads the
// 7-Zip plug-in with its formats, registers the compiled-in resource trees,
// fills the operation table, lets new downloaders follow redirects and
// installs the message handler, in that order. Called by the constructors of
// InstallerBase and UpdateChecker only: the informational and server roads
// run without it. Never fails: a plug-in that cannot be loaded is logged and
// every archive call then fails with "Could not load codecs". Calling it again
// changes nothing.
void init();

} // namespace Vantle
