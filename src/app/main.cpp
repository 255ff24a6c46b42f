#include "app/commandlineoptions.h"
#include "app/commandlineparser.h"
#include "app/installerbase.h"
#include "app/placeholder.h"
#include "app/sdkapp.h"
#include "app/startserverarguments.h"
#include "app/updatechecker.h"
#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/selfrestarter.h"
#include "foundation/utils.h"
#include "server/processprotection.h"
#include "server/serverroad.h"

#include "buildinfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkProxyFactory>
#include <QStringList>

#include <cstring>
#include <exception>
#include <iostream>

#include <sys/resource.h>
#include <unistd.h>

// The installer-creation tool finds this field by its text and overwrites it
// in the installer's copy of the executable. volatile keeps the compiler from
// folding the text into the code that reads it, so the patched bytes are what
// --version reads.
extern const volatile char PLACEHOLDER[VANTLE_PLACEHOLDER_SIZE];
const volatile char PLACEHOLDER[VANTLE_PLACEHOLDER_SIZE] = VANTLE_PLACEHOLDER_TEXT;

namespace {

// The field's text ends at its first NUL byte: the tool pads the 21-character
// time with NUL bytes up to the field's size.
QString creationTimeField()
{
    QByteArray field;
    for (int i = 0; i < VANTLE_PLACEHOLDER_SIZE && PLACEHOLDER[i] != '\0'; ++i) {
        field.append(PLACEHOLDER[i]);
    }
    return QString::fromLatin1(field);
}

void printVersionLines()
{
    std::cout << "VTL Version: \"" << VANTLE_VERSION_STR << "\"" << std::endl;
    std::cout << "Build date: \"" << VANTLE_BUILD_DATE_STR << "\"" << std::endl;
    std::cout << "Vantle SHA1: \"" << VANTLE_REVISION_STR << "\"" << std::endl;
}

void raiseOpenFileLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    limit.rlim_cur = limit.rlim_max <= 10240 ? limit.rlim_max : 10240;
    setrlimit(RLIMIT_NOFILE, &limit);
}

void printHelp(const QCommandLineParser &parser)
{
    std::cout << parser.helpText().toLocal8Bit().constData() << std::endl;
}

} // namespace

int main(int argc, char *argv[])
{
    // First of all, before Qt starts: no other process of this user may
    // trace this one or read its memory, which will hold the privileged
    // server's key. A tracer that was quicker is noted, and gets no key.
    Vantle::ProcessProtection::atStart();
    QCoreApplication::setSetuidAllowed(true);
    raiseOpenFileLimit();
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    qsrand(uint(QDateTime::currentSecsSinceEpoch()));
QT_WARNING_POP

    CommandLineParser commandLine;
    QCommandLineParser &parser = commandLine.parser();
    parser.parse(Vantle::parseCommandLineArgs(argc, argv));

    QStringList exclusiveModes;
    for (const QLatin1String &mode :
         {CommandLineOptions::CheckUpdates, CommandLineOptions::Updater, CommandLineOptions::ManagePackages}) {
        if (parser.isSet(mode)) {
            exclusiveModes.append(mode);
        }
    }

    const bool help = parser.isSet(CommandLineOptions::HelpShort) || parser.isSet(CommandLineOptions::HelpLong) ||
                      parser.isSet(CommandLineOptions::HelpAll);
    const bool informational = help || parser.isSet(CommandLineOptions::Version) ||
                               parser.isSet(CommandLineOptions::FrameworkVersion) || exclusiveModes.size() > 1;

    if (informational) {
        QCoreApplication app(argc, argv);
        if (parser.isSet(CommandLineOptions::Version)) {
            printVersionLines();
            const QString creationTime = creationTimeField();
            if (QDateTime::fromString(creationTime, QStringLiteral("yyyy-MM-dd - HH:mm:ss")).isValid()) {
                std::cout << "Installer creation time: " << creationTime.toLatin1().constData() << std::endl;
            }
            return 0;
        }
        if (parser.isSet(CommandLineOptions::FrameworkVersion)) {
            std::cout << VANTLE_VERSION_STR << std::endl;
            return 0;
        }
        printHelp(parser);
        if (exclusiveModes.size() > 1) {
            std::cerr << QCoreApplication::translate("main", "The following options are mutually exclusive: %1.")
                             .arg(exclusiveModes.join(QLatin1String(", ")))
                             .toLocal8Bit()
                             .constData()
                      << std::endl;
        }
        return help ? 0 : 1;
    }

    if (parser.isSet(CommandLineOptions::StartServer)) {
        const Vantle::StartServerArguments server =
            Vantle::parseStartServerArguments(parser.value(CommandLineOptions::StartServer));
        SDKApp<QCoreApplication> app(argc, argv);
        if (!server.valid) {
            printHelp(parser);
            std::cerr << "Wrong argument(s) for option --startserver." << std::endl;
            return 1;
        }
        return Vantle::runServerRoad(app, server.socketName, server.key, server.protocolMode, server.clientPid,
            server.clientStartTime, server.keyDescriptor);
    }

    // Before any application object: one that cannot start (no display, no
    // platform plug-in) reports through it and ends with exit code 1.
    qInstallMessageHandler(messageHandler);

    try {
        if (parser.isSet(CommandLineOptions::VerboseShort) || parser.isSet(CommandLineOptions::VerboseLong)) {
            Vantle::setVerbose(true);
        }
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            std::cerr << "Unknown option: " << unknown.join(QLatin1String(", ")).toLocal8Bit().constData()
                      << std::endl;
        }
        if (parser.isSet(CommandLineOptions::Proxy)) {
            QNetworkProxyFactory::setUseSystemConfiguration(true);
        }
        if (parser.isSet(CommandLineOptions::CheckUpdates)) {
            UpdateChecker checker(argc, argv);
            return checker.check(parser.isSet(CommandLineOptions::Proxy));
        }
        if (Vantle::isVerbose()) {
            printVersionLines();
        }
        // Declared first so that it is destroyed last: a requested restart
        // starts the new process only after the application object is gone.
        XoSelfRestarter restarter(argc, argv);
        InstallerBase installer(argc, argv);
        return installer.run();
    } catch (const Vantle::Error &error) {
        std::cerr << error.message().toLocal8Bit().constData() << std::endl;
    } catch (const std::exception &error) {
        std::cerr << error.what() << std::endl;
    } catch (...) {
        std::cerr << "Unknown exception caught." << std::endl;
    }
    return 1;
}
