#include "components/component.h"
#include "core/operationtracer.h"
#include "core/packagemanagercore_p.h"
#include "core/progresscoordinator.h"
#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "metadata/packagesinfo.h"
#include "operations/extractarchiveoperation.h"
#include "operations/operationpaths.h"
#include "operations/stepentries.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "server/remoteclient.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QtConcurrent>

#include <algorithm>
#include <optional>

namespace Vantle {

namespace {

const QString componentKey = QStringLiteral("component");
const QString adminKey = QStringLiteral("admin");
const QString registeredPathKey = QStringLiteral("registered-path");
const QString undoRetryIdentifier = QStringLiteral("installationErrorWithRetry");

// Unattended answers never end a failing undo by themselves: after this many
// automatic retries the undo is given up as if it had been ignored.
const int automaticUndoRetries = 3;

// The operation as a QObject, for those that derive from QObject first.
QObject *objectOf(XoUpdater::UpdateOperation *operation)
{
    return dynamic_cast<QObject *>(operation);
}

bool hasSignal(const QObject *object, const char *signature)
{
    return object->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signature).constData()) >= 0;
}

bool hasSlot(const QObject *object, const char *signature)
{
    return object->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(signature).constData()) >= 0;
}

// The path with the links of the folders above it resolved and its own last
// part kept as it is: the entry that a removal of the path really acts on.
// Parts that do not exist yet are kept as they are written.
QString realLocation(const QString &path)
{
    if (path.isEmpty()) {
        return QString();
    }
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (absolute == QDir::rootPath()) {
        return absolute;
    }
    QStringList missing{QFileInfo(absolute).fileName()};
    QString folder = QFileInfo(absolute).absolutePath();
    while (!QFileInfo(folder).exists() && folder != QDir::rootPath()) {
        missing.prepend(QFileInfo(folder).fileName());
        folder = QFileInfo(folder).absolutePath();
    }
    QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty()) {
        real = folder;
    }
    return QDir::cleanPath(real + QLatin1Char('/') + missing.join(QLatin1Char('/')));
}

} // namespace

OperationTracer::OperationTracer(XoUpdater::UpdateOperation *operation)
{
    if (operation && operation->name() != QLatin1String("MinimumProgress")) {
        m_operation = operation;
    }
}

OperationTracer::~OperationTracer()
{
    if (!m_operation) {
        return;
    }
    // A step that failed says so: a rollback's log must show every undo it
    // could not do.
    if (m_succeeded) {
        qDebug() << "Done";
    } else {
        qWarning().noquote() << QStringLiteral("Failed: %1").arg(m_operation->errorString());
    }
}

bool OperationTracer::result(bool succeeded)
{
    m_succeeded = succeeded;
    return succeeded;
}

void OperationTracer::trace(const QString &state)
{
    if (!m_operation) {
        return;
    }
    qDebug().noquote() << QStringLiteral("%1 %2 operation: %3")
                              .arg(state, m_operation->value(componentKey).toString(), m_operation->name());
    qDebug().noquote() << QStringLiteral("\t- arguments: %1").arg(m_operation->arguments().join(QLatin1String(", ")));
}

bool runOperation(XoUpdater::UpdateOperation *operation, PackageManagerCorePrivate::OperationType type)
{
    OperationTracer tracer(operation);
    // What a step throws (a privileged server that stopped answering) is its
    // failure, with its text: past the worker it would lose both.
    try {
        switch (type) {
        case PackageManagerCorePrivate::Backup:
            tracer.trace(QStringLiteral("backup"));
            operation->backup();
            return tracer.result(true);
        case PackageManagerCorePrivate::Perform:
            tracer.trace(QStringLiteral("perform"));
            return tracer.result(operation->performOperation());
        case PackageManagerCorePrivate::Undo:
            tracer.trace(QStringLiteral("undo"));
            return tracer.result(operation->undo());
        }
    } catch (const Error &error) {
        operation->setError(XoUpdater::UpdateOperation::OperationError, error.message());
    } catch (const std::exception &error) {
        operation->setError(XoUpdater::UpdateOperation::OperationError, QString::fromLocal8Bit(error.what()));
    }
    return tracer.result(false);
}

bool PackageManagerCorePrivate::performOperationThreaded(XoUpdater::UpdateOperation *operation, OperationType type)
{
    // It waits in an event loop of this thread, which the operation's queued
    // signals and blocking requests reach: the main thread's.
    Q_ASSERT_X(isMainThread(), "performOperationThreaded", "called from a thread other than the main thread");
    QFutureWatcher<bool> watcher;
    QEventLoop loop;
    const QFuture<bool> future = QtConcurrent::run(runOperation, operation, type);
    connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    watcher.setFuture(future);
    if (!future.isFinished()) {
        loop.exec();
    } else {
        // The step ended before the loop could start: the progress and texts
        // it reported on the worker are still queued, and reach the
        // coordinator now, before the run moves on. Nothing else is handled
        // here: a step that ends at once lets no user action or timer in.
        if (QObject *object = objectOf(operation)) {
            QCoreApplication::sendPostedEvents(object, QEvent::MetaCall);
        }
        QCoreApplication::sendPostedEvents(ProgressCoordinator::instance(), QEvent::MetaCall);
    }
    return future.result();
}

// Undoing operations.

void PackageManagerCorePrivate::beginUndoList(UndoContext *context, UndoContext::Kind kind,
                                              const QList<XoUpdater::UpdateOperation *> &operations)
{
    context->kind = kind;
    context->elevated = RemoteClient::instance().isActive();
    context->operationsLeft.clear();
    context->keptComponents.clear();
    for (const XoUpdater::UpdateOperation *operation : operations) {
        const QString name = operation->value(componentKey).toString();
        if (!name.isEmpty()) {
            ++context->operationsLeft[name];
        }
    }
}

void PackageManagerCorePrivate::warnNotUndone(const XoUpdater::UpdateOperation *operation, Staying staying)
{
    const QString name = operation->value(componentKey).toString();
    if (name.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Could not undo %1: %2").arg(operation->name(), operation->errorString());
    } else if (staying == Staying::SaidLater) {
        qWarning().noquote()
            << QStringLiteral("Could not undo %1 of %2: %3.").arg(operation->name(), name, operation->errorString());
    } else {
        qWarning().noquote() << QStringLiteral("Could not undo %1 of %2: %3. The component stays in the installed "
                                               "components.")
                                    .arg(operation->name(), name, operation->errorString());
    }
}

bool PackageManagerCorePrivate::undoStep(XoUpdater::UpdateOperation *operation, UndoContext *context)
{
    Q_ASSERT_X(isMainThread(), "undoStep", "called from a thread other than the main thread");
    const QString name = operation->value(componentKey).toString();
    const bool admin = operation->value(adminKey).toBool();
    // What the run did while the client was active is root's to undo, like
    // every operation marked "admin".
    const bool needsRoot = context->elevated || admin;
    const bool maintenance = context->kind == UndoContext::Maintenance;
    // Undone; when it failed because the server was lost meanwhile, once
    // more with a new one.
    const auto undo = [this, operation, needsRoot, context] {
        bool done = performOperationThreaded(operation, Undo);
        if (!done && needsRoot && regainLostServer(context)) {
            done = performOperationThreaded(operation, Undo);
        }
        // Kept past the step: the run may drop it before it removes a
        // folder that holds what it left.
        for (const QString &path : XoUpdater::StepEntries(operation).leftToUser()) {
            if (!leftByUndos.contains(path)) {
                leftByUndos.append(path);
            }
        }
        return done;
    };

    bool becameAdmin = false;
    const auto dropRights = [this, &becameAdmin] {
        if (becameAdmin) {
            becameAdmin = false;
            core->dropAdminRights();
        }
    };
    bool undone = false;
    std::optional<QString> failure;
    bool errorThrown = false;
    try {
        if (needsRoot) {
            regainLostServer(context);
        }
        if (admin && context->lostServerNotRegained && !RemoteClient::instance().isActive()) {
            // The rights were asked for again in this run and not had: not
            // asked for once more for every operation, and the undo is never
            // done with this user's rights instead.
            operation->setErrorString(PackageManagerCore::tr("Error while elevating access rights."));
        } else {
            if (admin && !context->adminRightsGained && !RemoteClient::instance().isActive()) {
                becameAdmin = gainAdminRightsIfNone();
            }
            undone = undo();
            int automaticRetries = 0;
            while (maintenance && !undone && !name.isEmpty() && core->status() != PackageManagerCore::Canceled) {
                const bool automatic = MessageBoxHandler::instance()->isAutomatic(undoRetryIdentifier);
                if (automatic && automaticRetries >= automaticUndoRetries) {
                    qWarning().noquote() << QStringLiteral("Giving up undoing %1 of component %2 after %3 automatic "
                                                           "retries: %4")
                                                .arg(operation->name(), name, QString::number(automaticUndoRetries),
                                                     operation->errorString());
                    break;
                }
                const QMessageBox::StandardButton button = MessageBoxHandler::warning(
                    MessageBoxHandler::currentBestSuitParent(), undoRetryIdentifier, tr("Installer Error"),
                    tr("Error during uninstallation process:\n%1").arg(operation->errorString()),
                    QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Retry);
                if (button != QMessageBox::Retry) {
                    // Ignore, or an answer the box did not offer.
                    break;
                }
                if (automatic) {
                    ++automaticRetries;
                }
                undone = undo();
            }
        }
    } catch (const Error &error) {
        failure = error.message();
        errorThrown = true;
    } catch (...) {
        failure = currentExceptionText();
    }
    if (failure) {
        // The undo did not run, or did not end: this is why it is not done.
        operation->setErrorString(*failure);
        dropRights();
        if (maintenance) {
            // The undo of what is installed stops here: its run fails with
            // the reason, and what is left stays installed.
            warnNotUndone(operation);
            throw Error(*failure);
        }
        if (errorThrown) {
            MessageBoxHandler::critical(
                MessageBoxHandler::currentBestSuitParent(), QStringLiteral("ElevationError"),
                PackageManagerCore::tr("Authentication Error"),
                PackageManagerCore::tr("Some components could not be removed completely because admin rights could "
                                       "not be acquired: %1.")
                    .arg(*failure));
        } else {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), QStringLiteral("unknown"),
                                        PackageManagerCore::tr("Unknown error."),
                                        PackageManagerCore::tr("Some components could not be removed completely "
                                                               "because an unknown error happened."));
        }
    }
    dropRights();
    if (!undone) {
        warnNotUndone(operation, context->keptComponentsComeBack ? Staying::SaidLater : Staying::SaidNow);
    }
    settleUndo(operation, undone, context);
    return undone;
}

void PackageManagerCorePrivate::settleUndo(XoUpdater::UpdateOperation *operation, bool undone, UndoContext *context)
{
    const QString name = operation->value(componentKey).toString();
    if (name.isEmpty()) {
        return;
    }
    // What a failed undo left behind is still installed: the record keeps
    // its component for a later undo.
    if (!undone) {
        context->keptComponents.insert(name);
    }
    if (--context->operationsLeft[name] > 0 || context->keptComponents.contains(name)) {
        return;
    }
    Component *component = core->componentByExactName(name);
    if (!component) {
        // A component that another one replaces is in no tree.
        component = componentsToReplace().value(name).second;
    }
    if (component) {
        component->setUninstalled();
    }
    // Also without a component object (an uninstaller builds none): the
    // record must not name what is gone.
    updaterApplication.packagesInfo()->removePackage(name);
}

bool PackageManagerCorePrivate::regainLostServer(UndoContext *context)
{
    Q_ASSERT_X(isMainThread(), "regainLostServer", "called from a thread other than the main thread");
    if (context->lostServerNotRegained || adminRightsRefused || !RemoteClient::instance().setAsideLostServer()) {
        return false;
    }
    qWarning().noquote() << "The privileged server was lost; starting it again to undo the installation.";
    if (RemoteClient::instance().startServer()) {
        return true;
    }
    context->lostServerNotRegained = true;
    const QString reason = PackageManagerCore::tr("Error while elevating access rights.");
    qWarning().noquote() << QStringLiteral("The privileged server could not be started again: %1 What needs "
                                           "administrator rights is not undone.")
                                .arg(reason);
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), QStringLiteral("ElevationError"),
                                PackageManagerCore::tr("Authentication Error"),
                                PackageManagerCore::tr("Some components could not be removed completely because "
                                                       "admin rights could not be acquired: %1.")
                                    .arg(reason));
    return false;
}

int PackageManagerCorePrivate::countProgressOperations(const QList<XoUpdater::UpdateOperation *> &operations)
{
    int count = 0;
    for (XoUpdater::UpdateOperation *operation : operations) {
        const QObject *object = objectOf(operation);
        if (object && hasSignal(object, "progressChanged(double)")) {
            ++count;
        }
    }
    return count;
}

int PackageManagerCorePrivate::countProgressOperations(const QList<Component *> &components)
{
    int count = 0;
    for (Component *component : components) {
        count += countProgressOperations(component->operations());
    }
    return count;
}

double PackageManagerCorePrivate::downloadProgressShare(const QList<Component *> &components)
{
    double download = 0;
    double extract = 0;
    for (const Component *component : components) {
        if (!component->downloadableArchives().isEmpty()) {
            download += qMax(0.0, component->value(QStringLiteral("CompressedSize")).toDouble());
        }
        extract += qMax(0.0, component->value(QStringLiteral("UncompressedSize")).toDouble());
    }
    if (download <= 0 || extract <= 0) {
        return 1.0 / 3;
    }
    return download / (download + extract);
}

double PackageManagerCorePrivate::shareOperationProgress(const QList<Component *> &components, double whole,
                                                         int extraOperations)
{
    const QString extract = QStringLiteral("Extract");
    operationShares.clear();
    QHash<const XoUpdater::UpdateOperation *, double> bytes;
    QList<const XoUpdater::UpdateOperation *> progressOperations;
    double extractedBytes = 0;
    for (Component *component : components) {
        const QList<XoUpdater::UpdateOperation *> operations = component->operations();
        QList<const XoUpdater::UpdateOperation *> extractions;
        for (XoUpdater::UpdateOperation *operation : operations) {
            const QObject *object = objectOf(operation);
            if (!object || !hasSignal(object, "progressChanged(double)")) {
                continue;
            }
            progressOperations.append(operation);
            if (operation->name() == extract) {
                extractions.append(operation);
            }
        }
        const double size = qMax(0.0, component->value(QStringLiteral("UncompressedSize")).toDouble());
        if (extractions.isEmpty() || size <= 0) {
            continue;
        }
        extractedBytes += size;
        for (const XoUpdater::UpdateOperation *operation : qAsConst(extractions)) {
            bytes.insert(operation, size / extractions.size());
        }
    }
    // The operations that move no bytes (markers, links, settings) take a
    // twentieth together, so the bar still moves when they run.
    const int count = progressOperations.size() + extraOperations;
    if (count == 0) {
        return whole;
    }
    const double equal = extractedBytes > 0 ? extractedBytes / 20 / count : 1;
    const double total = equal * count + extractedBytes;
    for (const XoUpdater::UpdateOperation *operation : qAsConst(progressOperations)) {
        operationShares.insert(operation, whole * (equal + bytes.value(operation)) / total);
    }
    return whole * equal / total;
}

void PackageManagerCorePrivate::callBeginInstallation(const QList<Component *> &components)
{
    for (Component *component : components) {
        component->beginInstallation();
    }
}

void PackageManagerCorePrivate::connectOperationToInstaller(XoUpdater::UpdateOperation *operation,
                                                            double operationPartSize)
{
    QObject *object = objectOf(operation);
    if (!object) {
        return;
    }
    // Which signals and slots an operation has is known only at run time,
    // so these connections go by their signatures.
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    if (hasSignal(object, "outputTextChanged(QString)")) {
        connect(object, SIGNAL(outputTextChanged(QString)), coordinator, SLOT(emitDetailTextChanged(QString)));
    }
    if (hasSlot(object, "cancelOperation()")) {
        connect(core, SIGNAL(installationInterrupted()), object, SLOT(cancelOperation()));
    }
    if (hasSignal(object, "progressChanged(double)")) {
        coordinator->registerPartProgress(object, SIGNAL(progressChanged(double)),
                                          operationShares.value(operation, operationPartSize));
    }
}

void PackageManagerCorePrivate::connectOperationCallMethodRequest(XoUpdater::UpdateOperation *operation)
{
    QObject *object = objectOf(operation);
    if (!object || !hasSignal(object, "requestBlockingExecution(QString)")) {
        return;
    }
    connect(object, SIGNAL(requestBlockingExecution(QString)), this, SLOT(handleMethodInvocationRequest(QString)),
            Qt::BlockingQueuedConnection);
}

void PackageManagerCorePrivate::handleMethodInvocationRequest(const QString &invokableMethodName)
{
    QObject *origin = sender();
    if (!origin) {
        return;
    }
    const QByteArray method = invokableMethodName.toLocal8Bit();
    QMetaObject::invokeMethod(origin, method.constData());
}

XoUpdater::UpdateOperation *PackageManagerCorePrivate::createOwnedOperation(const QString &type)
{
    XoUpdater::UpdateOperation *operation = XoUpdater::UpdateOperationFactory::instance().createInstance(type);
    ownedOperations.append(operation);
    return operation;
}

XoUpdater::UpdateOperation *PackageManagerCorePrivate::takeOwnedOperation(XoUpdater::UpdateOperation *operation)
{
    if (!operation || !ownedOperations.contains(operation)) {
        return nullptr;
    }
    ownedOperations.removeAll(operation);
    return operation;
}

XoUpdater::UpdateOperation *PackageManagerCorePrivate::createPathOperation(const QFileInfo &fileInfo,
                                                                           const QString &componentName)
{
    // A link is removed as a link: a "Mkdir" undo would leave it, or with
    // forced removal empty the folder it points to.
    const bool folder = fileInfo.isDir() && !fileInfo.isSymLink();
    XoUpdater::UpdateOperation *operation =
        createOwnedOperation(folder ? QStringLiteral("Mkdir") : QStringLiteral("Copy"));
    if (!operation) {
        return nullptr;
    }
    const QString path = fileInfo.absoluteFilePath();
    if (folder) {
        operation->setValue(QStringLiteral("createddir"), path);
        operation->setValue(componentKey, componentName);
        operation->setArguments({path});
    } else {
        operation->setValue(componentKey, componentName);
        operation->setArguments({QString(), path});
    }
    return operation;
}

QSet<QString> PackageManagerCorePrivate::entriesBeforeInstallation(
    const QList<QPair<QString, bool>> &pathsForUninstallation) const
{
    QSet<QString> entries;
    for (const QPair<QString, bool> &entry : pathsForUninstallation) {
        if (entry.second) {
            continue;
        }
        const QFileInfo info(data.replaceVariables(entry.first));
        const QString path = info.absoluteFilePath();
        if (XoUpdater::entryExists(path)) {
            entries.insert(path);
        }
        if (!info.isDir() || info.isSymLink()) {
            continue;
        }
        QDirIterator below(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (below.hasNext()) {
            below.next();
            entries.insert(below.fileInfo().absoluteFilePath());
        }
    }
    return entries;
}

void PackageManagerCorePrivate::registerPathsForUninstallation(
    const QList<QPair<QString, bool>> &pathsForUninstallation, const QString &componentName,
    const QSet<QString> &existedBefore)
{
    if (pathsForUninstallation.isEmpty()) {
        return;
    }
    // Kept by an update from the component's earlier installation, the
    // record of a path is there already: it is not made twice.
    const auto recordPathOperation = [this](XoUpdater::UpdateOperation *operation) {
        operation->setValue(registeredPathKey, true);
        takeOwnedOperation(operation);
        const bool known = std::any_of(storedOperations.cbegin(), storedOperations.cend(),
                                       [operation](const XoUpdater::UpdateOperation *stored) {
                                           return stored->value(registeredPathKey).toBool() &&
                                               stored->name() == operation->name() &&
                                               stored->arguments() == operation->arguments() &&
                                               stored->value(componentKey) == operation->value(componentKey);
                                       });
        if (known) {
            delete operation;
        } else {
            performedOperations.append(operation);
        }
    };
    // The target folder itself may well be reached through a link.
    QString target = QFileInfo(targetDir()).canonicalFilePath();
    if (target.isEmpty()) {
        target = realLocation(targetDir());
    }

    for (const QPair<QString, bool> &entry : pathsForUninstallation) {
        const QFileInfo info(data.replaceVariables(entry.first));
        const QString path = info.absoluteFilePath();
        const QString real = realLocation(path);
        // Undoing the record deletes the path recursively, maybe as root: only
        // what really lies inside the target folder may be named.
        if (path.isEmpty() || XoUpdater::isProtectedPath(path) || XoUpdater::isProtectedPath(real) ||
            target.isEmpty() || !XoUpdater::isInside(real, target)) {
            qWarning().noquote() << QStringLiteral("Not registering %1 of component %2 for removal: it does not lie "
                                                   "inside the target folder %3.")
                                        .arg(entry.first, componentName, targetDir());
            continue;
        }

        const bool wipe = entry.second;
        const bool folder = info.isDir() && !info.isSymLink();
        // Before the component made it, the folder was the user's.
        if (!existedBefore.contains(path)) {
            XoUpdater::UpdateOperation *operation = createPathOperation(info, componentName);
            if (!operation) {
                continue;
            }
            if (folder) {
                operation->setValue(QStringLiteral("forceremoval"),
                                    wipe ? QStringLiteral("true") : QStringLiteral("false"));
            }
            recordPathOperation(operation);
        }
        if (!folder || wipe) {
            continue;
        }

        // Without links followed, so that nothing outside the folder is named.
        QDirIterator entries(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            entries.next();
            // What an update keeps aside for a rollback is not the component's:
            // recorded, the rollback of the component would delete it.
            if (ExtractArchiveOperation::isKeptAsidePath(QDir(path).relativeFilePath(entries.filePath()))) {
                continue;
            }
            if (existedBefore.contains(entries.fileInfo().absoluteFilePath())) {
                continue;
            }
            if (XoUpdater::UpdateOperation *below = createPathOperation(entries.fileInfo(), componentName)) {
                recordPathOperation(below);
            }
        }
    }
}

} // namespace Vantle
