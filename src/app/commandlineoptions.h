#pragma once

#include <QLatin1String>

// The names of the executable's options. Options are looked up only through
// these constants, never through a literal at the call site.
namespace CommandLineOptions {

static const QLatin1String HelpShort("h");
static const QLatin1String HelpLong("help");
// Added by the parser's standard help option beside "help".
static const QLatin1String HelpAll("help-all");
static const QLatin1String Version("version");
static const QLatin1String FrameworkVersion("framework-version");
static const QLatin1String VerboseShort("v");
static const QLatin1String VerboseLong("verbose");
static const QLatin1String Proxy("proxy");
static const QLatin1String Script("script");
static const QLatin1String CheckUpdates("checkupdates");
static const QLatin1String Updater("updater");
static const QLatin1String ManagePackages("manage-packages");
static const QLatin1String NoForceInstallation("no-force-installations");
static const QLatin1String ShowVirtualComponents("show-virtual-components");
static const QLatin1String LoggingRules("logging-rules");
static const QLatin1String CreateLocalRepository("create-local-repository");
static const QLatin1String AddRepository("addRepository");
static const QLatin1String AddTmpRepository("addTempRepository");
static const QLatin1String SetTmpRepository("setTempRepository");
static const QLatin1String StartServer("startserver");
static const QLatin1String StartClient("startclient");
static const QLatin1String RecoverDamagedJournal("recover-damaged-journal");
static const QLatin1String KeyValue("Key=Value");

} // namespace CommandLineOptions
