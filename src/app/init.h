#pragma once

namespace Vantle {

// Prepares the process for the installer and update-check roads: registers
// the compiled-in resource trees, fills the operation table, lets new
// downloaders follow redirects and installs the message handler, in that
// order. Called by the constructors of InstallerBase and UpdateChecker only:
// the informational and server roads run without it. Never fails. The 7-Zip
// plug-in with its formats is not loaded here but by the first archive call
// (it is a good part of a start that shows its first page only): a plug-in
// that cannot be loaded is logged then, and every archive call fails with
// "Could not load codecs". Calling it again changes nothing.
void init();

} // namespace Vantle
