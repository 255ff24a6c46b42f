#include "app/installerbase.h"

#include "app/commandlineoptions.h"
#include "app/commandlineparser.h"
#include "app/init.h"
#include "app/terminationsignals.h"
#include "app/translations.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "data/binaryformatenginehandler.h"
#include "data/resourcecollectionmanager.h"
#include "foundation/errors.h"
#include "foundation/installationlock.h"
#include "foundation/logging.h"
#include "foundation/messageboxhandler.h"
#include "foundation/runtemporaryfolders.h"
#include "foundation/utils.h"
#include "foundation/xorunoncechecker.h"
#include "network/filedownloaderfactory.h"
#include "network/httpdownloader.h"
#include "network/httpdownloaderdialogprompt.h"
#include "network/packagemanagerproxyfactory.h"
#include "operations/keptasidejournal.h"
#include "server/localsocketaccess.h"
#include "server/protocol.h"
#include "ui/installergui.h"
#include "ui/maintenancegui.h"
#include "ui/tabcontroller.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QHash>
#include <QLocale>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUuid>

#include <exception>
#include <optional>

#include <unistd.h>

namespace {

// The resources Qt compiles into its own libraries.
const QLatin1String QtOwnResources(":/qt-project.org");

// "user:password@" in every URL of text becomes "user@": a log is read by
// more people than the ones who typed the password.
QString withoutUrlPasswords(QString text)
{
    // Every start logs its arguments, which seldom hold a URL with a user:
    // the expression is compiled only for one that may (its compilation was
    // 0.8 % of the sample installer's start to its first page).
    if (!text.contains(QLatin1Char('@')) || !text.contains(QLatin1String("://"))) {
        return text;
    }
    // Up to the last "@" before the path: a password may hold a bare "@".
    static const QRegularExpression password(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^/?#@:\\s,]*):[^/?#\\s,]*@"));
    return text.replace(password, QStringLiteral("\\1@"));
}

// The value of the debug client's option with its key hidden.
QString withoutClientKey(const QString &value)
{
    QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (int i = 1; i < parts.size(); ++i) {
        parts[i] = QStringLiteral("****");
    }
    return parts.join(QLatin1Char(','));
}

// The command line as it may be logged.
QStringList loggableArguments(const QStringList &arguments)
{
    const QString clientOption = QLatin1String("--") + CommandLineOptions::StartClient;
    QStringList result;
    bool optionsEnded = false;
    bool clientValueNext = false;
    for (const QString &argument : arguments) {
        QString text = argument;
        if (clientValueNext) {
            text = withoutClientKey(text);
            clientValueNext = false;
        } else if (!optionsEnded && argument == clientOption) {
            clientValueNext = true;
        } else if (!optionsEnded && argument.startsWith(clientOption + QLatin1Char('='))) {
            text = clientOption + QLatin1Char('=') + withoutClientKey(argument.mid(clientOption.size() + 1));
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        }
        result.append(withoutUrlPasswords(text));
    }
    return result;
}

// The process-wide downloader prompt for as long as the wizard may download.
class DownloaderPromptScope
{
public:
    DownloaderPromptScope() { XoUpdater::HttpDownloader::setPrompt(&m_prompt); }
    ~DownloaderPromptScope() { XoUpdater::HttpDownloader::setPrompt(nullptr); }

private:
    Q_DISABLE_COPY(DownloaderPromptScope)
    Vantle::HttpDownloaderDialogPrompt m_prompt;
};

} // namespace

InstallerBase::InstallerBase(int &argc, char **argv)
    : SDKApp<QApplication>(argc, argv)
{
    Vantle::init();
}

InstallerBase::~InstallerBase()
{
    m_core.reset();
    // After the core, which writes its log under the lock.
    Vantle::InstallationLock::release();
}

int InstallerBase::run()
{
    CommandLineParser commandLine;
    QCommandLineParser &parser = commandLine.parser();
    parser.parse(QCoreApplication::arguments());

    // Boxes shown before the control script is loaded cannot be answered by
    // it: a run it drives answers them itself and ends, as nobody may be
    // there to read them.
    const bool scripted = parser.isSet(CommandLineOptions::Script);
    if (scripted) {
        Vantle::MessageBoxHandler *boxes = Vantle::MessageBoxHandler::instance();
        boxes->setAutomaticAnswer(QStringLiteral("AlreadyRunning"), QMessageBox::Ok);
        boxes->setAutomaticAnswer(QStringLiteral("Corrupt_Installation_Error"), QMessageBox::Ok);
        // Nobody runs the command the box shows: a start that needs rights
        // it cannot get otherwise fails at once, saying why.
        boxes->setAutomaticAnswer(QStringLiteral("AuthorizationError"), QMessageBox::Abort);
    }

    const auto refuseSecondRun = [scripted](const QString &text) {
        Vantle::MessageBoxHandler::information(nullptr, QStringLiteral("AlreadyRunning"),
                                               tr("Waiting for %1").arg(qAppName()), text, QMessageBox::Ok,
                                               QMessageBox::NoButton);
        if (scripted) {
            throw Vantle::Error(text);
        }
        return 1;
    };
    // A maintenance tool holds its installation's lock from here, before
    // anything reads the installation or puts back what a stopped run left,
    // until it ends: an installer or another tool on the same folder waits.
    // An installer takes it only once it writes into its target; until then
    // only another instance of itself is kept out.
    QString toolData;
    // Reported after the check, as the installer data's own failure.
    std::exception_ptr unreadableStub;
    try {
        toolData = datFile(binaryFile());
    } catch (const Vantle::Error &) {
        unreadableStub = std::current_exception();
    }
    std::optional<XoRunOnceChecker> runCheck;
    if (toolData.isEmpty()) {
        QString lockReason;
        const QString lockPath = XoRunOnceChecker::lockFilePath(QStringLiteral("lockmyApp1234865.lock"), &lockReason);
        if (lockPath.isEmpty()) {
            qWarning().noquote() << lockReason;
        }
        runCheck.emplace(lockPath);
        // Without a lock, the process list alone tells.
        if ((lockPath.isEmpty() || runCheck->isRunning(XoRunOnceChecker::LockFile))
            && runCheck->isRunning(XoRunOnceChecker::ProcessList)) {
            return refuseSecondRun(
                tr("Another %1 instance is already running. Wait until it finishes, close it, or restart your "
                   "system.")
                    .arg(qAppName()));
        }
    } else {
        QString reason;
        switch (Vantle::InstallationLock::acquire(Vantle::InstallationLock::pathFor(toolData), &reason)) {
        case Vantle::InstallationLock::Outcome::Held:
            break;
        case Vantle::InstallationLock::Outcome::Busy:
            return refuseSecondRun(Vantle::InstallationLock::busyText(QFileInfo(toolData).absolutePath()));
        case Vantle::InstallationLock::Outcome::Unavailable: {
            // A folder of root's that an older run installed: nothing made a
            // lock file there for this user to take. Where this user may
            // write, nothing but the lock's own trouble (a link at its name)
            // keeps it: without it, another run could go at the same time.
            const QString folder = QFileInfo(toolData).absolutePath();
            if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0) {
                throw Vantle::Error(tr("Cannot lock the installation in %1: %2")
                                        .arg(QDir::toNativeSeparators(folder), reason));
            }
            qWarning().noquote() << QStringLiteral("Going on without the installation's lock: %1").arg(reason);
            break;
        }
        }
    }

    // What killed runs of this user downloaded stays in the temporary
    // folder until a start takes it away.
    Vantle::removeEndedRunsTemporaryFolders();

    // An installer's resources are read from its data file in place: it stays
    // open until the run ends.
    QFile data;
    QList<Vantle::OperationBlob> operations;
    Vantle::ResourceCollectionManager manager;
    qint64 marker = 0;
    if (unreadableStub) {
        std::rethrow_exception(unreadableStub);
    }
    readInstallerData(toolData, &data, &operations, &manager, &marker);
    if (marker != Vantle::PackageManagerCore::InstallerMarker) {
        data.close();
    }

    const QString loggingRules = Vantle::loggingFilterRules(
        Vantle::isVerbose(), parser.isSet(CommandLineOptions::LoggingRules), parser.value(CommandLineOptions::LoggingRules));
    QLoggingCategory::setFilterRules(loggingRules);

    if (Vantle::lcTranslations().isDebugEnabled()) {
        const QStringList languages = QLocale().uiLanguages();
        qCDebug(Vantle::lcTranslations).noquote()
            << "Language:" << (languages.isEmpty() ? QStringLiteral("No UI language set") : languages.first());
    }
    qDebug().noquote() << "Arguments:" << loggableArguments(QCoreApplication::arguments()).join(QLatin1String(", "));

    registerMetaResources(manager.collectionByName(QByteArrayLiteral("QResources")));

    QString socketName;
    QString key;
    Vantle::Protocol::Mode mode = Vantle::Protocol::Production;
    if (parser.isSet(CommandLineOptions::StartClient)) {
        // The caller would choose the server that gets this process's
        // privileged work, and the key it trusts.
        if (Vantle::runsWithChangedIdentity()) {
            throw Vantle::Error(tr("The debug client does not run set-user-id."));
        }
        const QStringList parts =
            parser.value(CommandLineOptions::StartClient).split(QLatin1Char(','), Qt::SkipEmptyParts);
        socketName = parts.value(0, QLatin1String(Vantle::Protocol::DefaultSocket));
        key = parts.value(1, Vantle::Protocol::debugServerKey());
        mode = Vantle::Protocol::Debug;
    } else {
        // The key is made by the remote client itself, in memory no other
        // process of this user may read.
        socketName = QUuid::createUuid().toString();
    }
    // Asked for where the start refuses a damaged journal: the recovery
    // that starts with the core carries out what can be read of it.
    Vantle::KeptAsideJournal::setDamagedJournalsCarriedOut(parser.isSet(CommandLineOptions::RecoverDamagedJournal));
    m_core = std::make_unique<Vantle::PackageManagerCore>(marker, operations, socketName, key, mode);
    if (scripted && !m_core->d_func()->storedOperationsMatch) {
        throw Vantle::Error(tr("Your installation seems to be corrupted. Please consider re-installing from "
                               "scratch."));
    }

    Vantle::BinaryFormatEngineHandler::instance()->registerResources(manager.collections());
    dumpResourceTree();

    QString controlScript;
    if (parser.isSet(CommandLineOptions::Script)) {
        controlScript = parser.value(CommandLineOptions::Script);
        if (!QFileInfo::exists(controlScript)) {
            throw Vantle::Error(tr("Script file does not exist."));
        }
    } else if (!m_core->settings().controlScript().isEmpty()) {
        controlScript = QLatin1String(":/metadata/installer-config/") + m_core->settings().controlScript();
    }

    if (parser.isSet(CommandLineOptions::Proxy)) {
        // For this run: the stored choice stays for the next ones.
        m_core->settings().setProxyTypeForThisRun(Vantle::Settings::SystemProxy);
        XoUpdater::FileDownloaderFactory::instance();
        XoUpdater::FileDownloaderFactory::setProxyFactory(m_core->proxyFactory());
    }

    if (parser.isSet(CommandLineOptions::ShowVirtualComponents)) {
        QFont font;
        font.setItalic(true);
        Vantle::PackageManagerCore::setVirtualComponentsFont(font);
        Vantle::PackageManagerCore::setVirtualComponentsVisible(true);
    }

    if (parser.isSet(CommandLineOptions::Updater)) {
        if (m_core->isInstaller()) {
            throw Vantle::Error(tr("Cannot start installer binary as updater."));
        }
        m_core->setUpdater();
    }
    if (parser.isSet(CommandLineOptions::ManagePackages)) {
        if (m_core->isInstaller()) {
            throw Vantle::Error(tr("Cannot start installer binary as package manager."));
        }
        m_core->setPackageManager();
    }

    if (parser.isSet(CommandLineOptions::AddRepository)) {
        const QStringList list = repositories(parser.value(CommandLineOptions::AddRepository));
        if (list.isEmpty()) {
            throw Vantle::Error(tr("Empty repository list for option 'addRepository'."));
        }
        m_core->addUserRepositories(list);
    }
    if (parser.isSet(CommandLineOptions::AddTmpRepository)) {
        const QStringList list = repositories(parser.value(CommandLineOptions::AddTmpRepository));
        if (list.isEmpty()) {
            throw Vantle::Error(tr("Empty repository list for option 'addTempRepository'."));
        }
        m_core->setTemporaryRepositories(list, false);
    }
    if (parser.isSet(CommandLineOptions::SetTmpRepository)) {
        const QStringList list = repositories(parser.value(CommandLineOptions::SetTmpRepository));
        if (list.isEmpty()) {
            throw Vantle::Error(tr("Empty repository list for option 'setTempRepository'."));
        }
        m_core->setTemporaryRepositories(list, true);
    }

    Vantle::PackageManagerCore::setNoForceInstallation(parser.isSet(CommandLineOptions::NoForceInstallation));
    Vantle::PackageManagerCore::setCreateLocalRepositoryFromBinary(
        parser.isSet(CommandLineOptions::CreateLocalRepository) || m_core->settings().createLocalRepository());

    QHash<QString, QString> params;
    const QStringList positionals = parser.positionalArguments();
    for (const QString &argument : positionals) {
        if (!argument.contains(QLatin1Char('='))) {
            continue;
        }
        // The value may hold "=" itself, as a path can: only the first splits.
        const int equals = argument.indexOf(QLatin1Char('='));
        const QString name = argument.left(equals);
        const QString value = argument.mid(equals + 1);
        params.insert(name, value);
        m_core->setValue(name, value);
    }

    Vantle::installTranslations(m_core->settings().translations(), QLocale().uiLanguages(),
                                QStringLiteral(":/translations"));

    // Downloads in the wizard may ask the user for credentials or about a
    // certificate.
    const DownloaderPromptScope prompt;

    // Before the controller, which may write a pending maintenance tool as
    // it goes: a signal then waits until the program ends anyway.
    const Vantle::TerminationSignals terminationSignals;
    auto controller = std::make_unique<Vantle::TabController>();
    controller->setManager(m_core.get());
    controller->setManagerParams(params);
    controller->setControlScript(controlScript);
    Vantle::PackageManagerGui *gui = nullptr;
    if (m_core->isInstaller()) {
        gui = new Vantle::InstallerGui(m_core.get());
    } else {
        gui = new Vantle::MaintenanceGui(m_core.get());
    }
    gui->setScriptErrorsEndRun(scripted);
    QObject::connect(&terminationSignals, &Vantle::TerminationSignals::received, gui,
                     [gui](int signal) { gui->endOnRequest(Vantle::TerminationSignals::name(signal)); });
    controller->setGui(gui);

    int result = controller->init();
    // The first page's callback runs before the event loop: a script that
    // closed the wizard there would leave the loop waiting for a window.
    if (result == 0 && gui->isVisible()) {
        result = QCoreApplication::exec();
    }
    int scriptedExitCode = 0;
    if (gui->endedScriptedRun(&scriptedExitCode)) {
        result = scriptedExitCode;
    } else if (result == 0 && !m_core->finishedWithSuccess()) {
        switch (m_core->status()) {
        case Vantle::PackageManagerCore::Success:
            result = 0;
            break;
        case Vantle::PackageManagerCore::Canceled:
            result = 3;
            break;
        default:
            result = 1;
            break;
        }
        // Its box was answered by the script: without this line the
        // terminal would not say why.
        if (scripted && result != 0) {
            Vantle::reportReason(m_core->error().trimmed());
        }
    }
    // Its destructor has the core write a pending maintenance tool, while the
    // installer data is still open.
    controller.reset();
    return result;
}

void InstallerBase::dumpResourceTree() const
{
    if (!Vantle::lcResources().isDebugEnabled()) {
        return;
    }
    qCDebug(Vantle::lcResources) << "Resource tree:";
    QDirIterator it(QStringLiteral(":/"), QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == QtOwnResources || path.startsWith(QtOwnResources + QLatin1Char('/'))) {
            continue;
        }
        qCDebug(Vantle::lcResources).noquote() << QStringLiteral("    ") + path;
    }
}

QStringList InstallerBase::repositories(const QString &value) const
{
    const QStringList entries = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        qDebug().noquote() << "Adding custom repository:" << withoutUrlPasswords(entry);
    }
    return entries;
}
