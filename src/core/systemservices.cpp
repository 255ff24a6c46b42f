/*
 * Gives PackageManagerCore its dealings with the system: running and ending programs, reading the
 * environment, finding files and libraries, and performing single operations. It also passes
 * repositories to the settings and page requests on as signals. Programs, their arguments and
 * operation arguments have their variables replaced first, while the search functions and
 * fileExists() take their text as it comes. Failures reach the caller as return values: an empty
 * list, an empty string or false. execute() blocks until the program ends, whereas killProcess()
 * keeps an event loop running while it waits.
 */
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "foundation/errors.h"
#include "foundation/processinfo.h"
#include "foundation/repository.h"
#include "network/filedownloaderfactory.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "platform/libraries.h"
#include "platform/processes.h"
#include "server/qprocesswrapper.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMimeDatabase>
#include <QMimeType>
#include <QProcess>
#include <QSet>
#include <QtConcurrent>
#include <QtDebug>

#include <memory>

namespace Vantle {

namespace {

// How long a program may take to start, and a process to end when asked.
constexpr int kStartTimeout = 30000;
constexpr int kEndTimeout = 30000;

// Both sides of the comparison in killProcess() go through this, so that /opt//app/./tool and
// /opt/app/tool count as the same program. Links are not resolved.
QString normalizedProcessPath(QString path)
{
    return QDir::cleanPath(path.replace(QLatin1Char('\\'), QLatin1Char('/')));
}

QSet<Repository> repositoriesFromUserInput(const QStringList &texts)
{
    const QStringList schemes = XoUpdater::FileDownloaderFactory::supportedSchemes();
    QSet<Repository> repositories;
    for (const QString &text : texts) {
        repositories.insert(Repository::fromUserInput(text, schemes));
    }
    return repositories;
}

} // namespace

// Returns the output and the exit code, or an empty list when the program did not start in time or
// an Error was thrown. A non-zero exit code is not treated as a failure; the caller has to look at
// the second element.
QVariantList PackageManagerCore::execute(const QString &program, const QStringList &arguments,
                                         const QString &stdIn) const
{
    const QString resolvedProgram = replaceVariables(program);
    const QStringList resolvedArguments = replaceVariables(arguments);
    const QString input = stdIn.isNull() ? QString() : replaceVariables(stdIn);

    try {
        QProcessWrapper process;
        // A null stdIn means no input at all; an empty but non-null one still opens the process
        // for writing.
        process.start(resolvedProgram, resolvedArguments,
                      stdIn.isNull() ? QIODevice::ReadOnly : QIODevice::ReadWrite);
        if (!process.waitForStarted(kStartTimeout)) {
            return QVariantList();
        }
        if (!stdIn.isNull()) {
            process.write(input.toLocal8Bit());
        }
        // Also without input: a program that reads its input would otherwise
        // wait for it, and this call for the program, for ever.
        process.closeWriteChannel();
        process.waitForFinished(-1);
        QByteArray output = process.readAllStandardOutput();
        // The result ends at the first NUL byte; whatever the program wrote after it is dropped.
        const int nul = output.indexOf('\0');
        if (nul >= 0) {
            output.truncate(nul);
        }
        return QVariantList{QString::fromLocal8Bit(output), process.exitCode()};
    } catch (const Error &error) {
        qWarning().noquote() << QStringLiteral("Could not run %1: %2").arg(resolvedProgram, error.message());
        return QVariantList();
    }
}

// Success means that the program was started; how it ends is not known here. Without a directory
// it inherits the working directory of this process.
bool PackageManagerCore::executeDetached(const QString &program, const QStringList &arguments,
                                         const QString &workingDirectory) const
{
    const QString resolvedProgram = replaceVariables(program);
    const QStringList resolvedArguments = replaceVariables(arguments);
    const QString resolvedDirectory = replaceVariables(workingDirectory);
    qDebug().noquote() << "run application as detached process:" << resolvedProgram << resolvedArguments
                       << resolvedDirectory;
    if (resolvedDirectory.isEmpty()) {
        return QProcess::startDetached(resolvedProgram, resolvedArguments);
    }
    return QProcess::startDetached(resolvedProgram, resolvedArguments, resolvedDirectory);
}

// Ends the first listed process whose path matches and returns whether that worked; further
// matches are left alone. With no match the result is true, as there is nothing to end.
bool PackageManagerCore::killProcess(const QString &absoluteFilePath) const
{
    const QString path = normalizedProcessPath(replaceVariables(absoluteFilePath));
    const QList<XoUpdater::ProcessInfo> processes = XoUpdater::runningProcesses();
    for (const XoUpdater::ProcessInfo &process : processes) {
        if (normalizedProcessPath(process.name) != path) {
            continue;
        }
        qDebug().noquote() << QStringLiteral("try to kill process: %1(%2)").arg(process.name).arg(process.id);
        // Ending may take the whole time-out: the user interface keeps
        // running meanwhile.
        QFutureWatcher<bool> watcher;
        QEventLoop loop;
        // Connected before the watcher gets its future, or a finish could go unnoticed and the
        // loop would not quit.
        connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        const QFuture<bool> future = QtConcurrent::run(&Platform::endProcess, process.id, process.name, kEndTimeout);
        watcher.setFuture(future);
        // The watcher reports through events of this thread, so a finish between this check and
        // exec() still quits the loop.
        if (!future.isFinished()) {
            loop.exec();
        }
        const bool ended = future.result();
        if (ended) {
            qDebug().noquote() << QStringLiteral("\"%1\" killed!").arg(process.name);
        } else {
            qWarning().noquote() << QStringLiteral("Could not end process %1(%2).").arg(process.name).arg(process.id);
        }
        return ended;
    }
    return true;
}

// A null string says that the variable is not set or the name is empty. A variable that is set
// does not yield null, so callers can tell the cases apart with isNull().
QString PackageManagerCore::environmentVariable(const QString &name) const
{
    if (name.isEmpty()) {
        return QString();
    }
    const QByteArray key = name.toLatin1();
    if (!qEnvironmentVariableIsSet(key.constData())) {
        return QString();
    }
    const QString value = QString::fromUtf8(qgetenv(key.constData()));
    return value.isNull() ? QStringLiteral("") : value;
}

QString PackageManagerCore::findLibrary(const QString &name, const QStringList &paths)
{
    QStringList folders = paths;
    if (folders.isEmpty()) {
        folders = QStringList{QStringLiteral("/lib"), QStringLiteral("/usr/lib"), QStringLiteral("/usr/local/lib"),
                              QStringLiteral("/opt/local/lib")}
            + Platform::multiarchLibraryFolders();
    }
    // All folders are searched for the shared library before the static one is considered: for
    // "z", a libz.so in the last folder wins over a libz.a in the first.
    const QString shared = findPath(QStringLiteral("lib%1.so").arg(name), folders);
    if (!shared.isEmpty()) {
        return shared;
    }
    return findPath(QStringLiteral("lib%1.a").arg(name), folders);
}

QString PackageManagerCore::findPath(const QString &name, const QStringList &paths)
{
    for (const QString &folder : paths) {
        const QDir dir(folder);
        // The name serves as a QDir name filter, so wildcards work and case is ignored. With
        // several matches in one folder the unsorted listing decides which is taken. A folder that
        // does not exist yields no entries, and the search goes on.
        const QStringList entries = dir.entryList(QStringList(name), QDir::Files | QDir::Hidden, QDir::Unsorted);
        if (!entries.isEmpty()) {
            return dir.absoluteFilePath(entries.first());
        }
    }
    return QString();
}

bool PackageManagerCore::operationExists(const QString &name)
{
    // Only names that were found are remembered. An unknown one is tried again on each call, so an
    // operation registered later is still recognised.
    static QSet<QString> known;
    if (known.contains(name)) {
        return true;
    }
    std::unique_ptr<XoUpdater::UpdateOperation> operation(
        XoUpdater::UpdateOperationFactory::instance().createInstance(name));
    if (!operation) {
        return false;
    }
    known.insert(name);
    return true;
}

// Returns whether the operation itself was performed. After a failure it is undone, and the
// outcome of that decides only on the warning, not on the result.
bool PackageManagerCore::performOperation(const QString &name, const QStringList &arguments)
{
    std::unique_ptr<XoUpdater::UpdateOperation> operation(
        XoUpdater::UpdateOperationFactory::instance().createInstance(name));
    if (!operation) {
        return false;
    }
    operation->setArguments(replaceVariables(arguments));
    operation->backup();
    const bool performed = PackageManagerCorePrivate::performOperationThreaded(operation.get(),
                                                                              PackageManagerCorePrivate::Perform);
    if (!performed
        && !PackageManagerCorePrivate::performOperationThreaded(operation.get(), PackageManagerCorePrivate::Undo)) {
        PackageManagerCorePrivate::warnNotUndone(operation.get());
    }
    return performed;
}

bool PackageManagerCore::isFileExtensionRegistered(const QString &extension) const
{
    if (extension.isEmpty()) {
        return false;
    }
    // Only the extension's own glob counts: "x..txt" matches "*.txt" too,
    // and "x.bak~" the backup files' "*~".
    const QString glob = QLatin1String("*.") + extension;
    const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(QLatin1String("x.") + extension);
    for (const QMimeType &type : types) {
        // The extension is expected without its dot. Since case is ignored, "TXT" finds the glob
        // "*.txt" as well.
        if (type.globPatterns().contains(glob, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

bool PackageManagerCore::fileExists(const QString &filePath) const
{
    // Directories count too, and a link counts by its target: one that points nowhere gives false.
    return QFileInfo::exists(filePath);
}

void PackageManagerCore::addUserRepositories(const QStringList &repositories)
{
    settings().addUserRepositories(repositoriesFromUserInput(repositories));
}

void PackageManagerCore::setTemporaryRepositories(const QStringList &repositories, bool replace)
{
    settings().setTemporaryRepositories(repositoriesFromUserInput(repositories), replace);
}

// True means that the component had the widget and the request was emitted, not that a page was
// inserted.
bool PackageManagerCore::addWizardPage(Component *component, const QString &name, int page)
{
    QWidget *widget = component ? component->userInterface(name) : nullptr;
    if (!widget) {
        return false;
    }
    emit wizardPageInsertionRequested(widget, WizardPage(page));
    return true;
}

bool PackageManagerCore::addWizardPageItem(Component *component, const QString &name, int page)
{
    QWidget *widget = component ? component->userInterface(name) : nullptr;
    if (!widget) {
        return false;
    }
    emit wizardWidgetInsertionRequested(widget, WizardPage(page));
    return true;
}

bool PackageManagerCore::setDefaultPageVisible(int page, bool visible)
{
    // The signal takes its arguments in the opposite order to this function, and no answer comes
    // back from it.
    emit wizardPageVisibilityChangeRequested(visible, page);
    return true;
}

} // namespace Vantle
