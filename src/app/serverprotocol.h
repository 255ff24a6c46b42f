#pragma once

// Stand-in for the privileged server's protocol constants, holding only what
// the start-up code needs to read the option "startserver". The server's own
// protocol header replaces this file when the server lands.

#include <QLatin1String>

namespace Vantle {
namespace Protocol {

enum Mode { Debug = 0, Production = 1 };

static const QLatin1String ModeDebug("DEBUG");
static const QLatin1String ModeProduction("PRODUCTION");
static const QLatin1String DefaultSocket("vtl_srv");
static const QLatin1String DebugServerKey("VantleDebugServerKeyXyz");

} // namespace Protocol
} // namespace Vantle
