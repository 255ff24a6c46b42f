/*
 * Fills the parser with the options the program accepts, their help texts and, for those that take
 * a value, the name shown for it. Nothing is parsed or acted on here: InstallerBase::run() parses
 * the arguments through parser() and then queries the result by the same constants. An option
 * declared with a value name hands its value over as one unsplit string; one declared without is a
 * switch, tested with isSet().
 */
#include "app/commandlineparser.h"

#include "app/commandlineoptions.h"
#include "foundation/logging.h"

CommandLineParser::CommandLineParser()
{
    m_parser.addHelpOption();

    // Added by hand because the library's addVersionOption() would also claim "v", which the
    // verbose option needs: addOption() refuses an option if one of its names is already taken.
    m_parser.addOption(QCommandLineOption(CommandLineOptions::Version, tr("Displays version information.")));
    m_parser.addOption(
        QCommandLineOption(CommandLineOptions::FrameworkVersion, tr("Displays the version of the Vantle.")));
    m_parser.addOption(QCommandLineOption(QStringList{CommandLineOptions::VerboseShort, CommandLineOptions::VerboseLong},
                                          tr("Verbose mode. Prints out more information.")));
    m_parser.addOption(QCommandLineOption(
        CommandLineOptions::Proxy, tr("Use system proxy on Windows and Linux. This option has no effect on OS X.")));
    m_parser.addOption(QCommandLineOption(CommandLineOptions::Script, tr("Execute the script given as argument."),
                                          QStringLiteral("file")));
    m_parser.addOption(
        QCommandLineOption(CommandLineOptions::CheckUpdates, tr("Check for updates and return an XML description.")));
    m_parser.addOption(QCommandLineOption(CommandLineOptions::Updater, tr("Start application in updater mode.")));
    m_parser.addOption(
        QCommandLineOption(CommandLineOptions::ManagePackages, tr("Start application in package manager mode.")));
    m_parser.addOption(QCommandLineOption(CommandLineOptions::NoForceInstallation,
                                          tr("Allow deselecting components that are marked as forced.")));
    m_parser.addOption(QCommandLineOption(CommandLineOptions::ShowVirtualComponents,
                                          tr("Show virtual components in installer and package manager.")));
    // The category list is built when the constructor runs and appended outside tr(), so the
    // translated text does not depend on it. run() passes isSet() along with the value, which
    // keeps an empty rule string distinct from an absent option.
    m_parser.addOption(QCommandLineOption(
        CommandLineOptions::LoggingRules,
        tr("Enables logging according to passed rules. Comma separated logging rules have the following syntax: "
           "loggingCategory=true/false. Passing empty logging rules enables all logging categories. The following "
           "rules enable a single category: vtl.*=false,vtl.category=true The following logging categories are "
           "available:") +
            QLatin1Char('\n') + Vantle::loggingCategories().join(QLatin1Char('\n')),
        QStringLiteral("rules")));
    m_parser.addOption(QCommandLineOption(CommandLineOptions::CreateLocalRepository,
                                          tr("Create a local repository inside the installation directory. This "
                                             "option has no effect on online installers.")));
    // Several repositories go into one value: "a,,b" is split by the caller into "a" and "b", and
    // a value of commas alone is an error there. If the option is repeated, value() returns only
    // the last one.
    m_parser.addOption(QCommandLineOption(
        CommandLineOptions::AddRepository,
        tr("Add a local or remote repository to the list of user defined repositories."), QStringLiteral("URI,...")));
    m_parser.addOption(QCommandLineOption(
        CommandLineOptions::AddTmpRepository,
        tr("Add a local or remote repository to the list of temporary available repositories."),
        QStringLiteral("URI,...")));
    m_parser.addOption(QCommandLineOption(
        CommandLineOptions::SetTmpRepository,
        tr("Set a local or remote repository as temporary repository, it is the only one used during fetch.\nNote: "
           "URI must be prefixed with the protocol, i.e. file:///, https://, http:// or ftp://."),
        QStringLiteral("URI,...")));
    m_parser.addOption(QCommandLineOption(
        CommandLineOptions::StartServer,
        tr("Starts the application as headless process waiting for commands to execute. Mode can be DEBUG or "
           "PRODUCTION. In DEBUG mode, the option values can be omitted.Note: The server will not shutdown on his "
           "own, you need to quit the process by hand."),
        QStringLiteral("mode,socketname,key")));
    // The caller drops empty parts when splitting, so a key can only follow a socket name: "s,k"
    // gives socket "s" and key "k", while ",k" makes "k" the socket name.
    m_parser.addOption(QCommandLineOption(
        CommandLineOptions::StartClient,
        tr("Starts the application to debug the client-server communication. If a value is omitted, the client will "
           "use a default instead. Note: The server process is not started by the client application in that case, "
           "you need to start it on your own."),
        QStringLiteral("socketname,key")));
    m_parser.addOption(QCommandLineOption(
        CommandLineOptions::RecoverDamagedJournal,
        tr("Carry out the damaged journal of a run that ended as far as it can be read: what it names after the "
           "damage stays as it is, named in the output, and the journal is kept beside it as .damaged.")));

    // This only adds a line to the help text; the parser accepts any positional argument. run()
    // skips those without "=" and splits the rest at the first one, so "a=b=c" sets "a" to "b=c".
    m_parser.addPositionalArgument(CommandLineOptions::KeyValue, tr("Key Value pair to be set."));
}
