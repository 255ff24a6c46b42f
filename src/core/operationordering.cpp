/*
 * Puts operations into an order that follows the dependencies of their components, and holds a run
 * until the processes a component wants stopped have ended. The member overload of the sort
 * collects names and dependencies from the core and hands them to the static one, which works on
 * its arguments alone. The stop overloads narrow down the same way, from components to process
 * names, and the last one loops over a fresh process list, a match and a message box.
 */
#include "components/component.h"
#include "core/graph.h"
#include "core/packagemanagercore_p.h"
#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "foundation/processinfo.h"
#include "operations/updateoperation.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace Vantle {

namespace {

// Both isAutomatic() and the box get this identifier; if they differed, the retry limit would hang
// on the answer to another box.
const QString stopProcessesIdentifier = QStringLiteral("stopProcessesForUpdates");

// How often an unattended run answers the stop box with Retry before it gives
// up: nobody is there to end the processes, and the box must not loop.
const int automaticRetries = 3;

} // namespace

QList<XoUpdater::UpdateOperation *> PackageManagerCorePrivate::sortOperationsBasedOnComponentDependencies(
    const QList<XoUpdater::UpdateOperation *> &operations, const ComponentDependencies &components)
{
    QList<XoUpdater::UpdateOperation *> sorted;
    QHash<QString, QList<XoUpdater::UpdateOperation *>> byComponent;
    // The hash has no order of its own, so the first appearance of each component is kept here for
    // the sort and for the leftovers.
    QStringList componentsInOrder;
    for (XoUpdater::UpdateOperation *operation : operations) {
        // Null entries are dropped, so the result can be shorter than the input.
        if (!operation) {
            continue;
        }
        const QString component = operation->value(QStringLiteral("component")).toString();
        // Operations without a component go ahead of all others, in their given order.
        if (component.isEmpty()) {
            sorted.append(operation);
            continue;
        }
        // Must be asked before the operator[] below, which creates the key.
        if (!byComponent.contains(component)) {
            componentsInOrder.append(component);
        }
        byComponent[component].append(operation);
    }

    // A dependency may carry a version requirement after the first "-".
    static const QRegularExpression requirement(QStringLiteral("-.*"));
    Graph<QString> graph;
    for (const QPair<QString, QStringList> &component : components) {
        // A component without dependencies has no edges and enters the graph only through this.
        graph.addNode(component.first);
        QStringList dependencies;
        for (const QString &dependency : component.second) {
            // remove() changes the string in place, hence the copy; "lib.core->=1.2" becomes
            // "lib.core", the name its node has.
            dependencies.append(QString(dependency).remove(requirement));
        }
        graph.addEdges(component.first, dependencies);
    }

    // Components without a dependency between them keep the order they were
    // installed in: their undo, newest first, then takes back a folder that
    // two of them share after the later one's files are gone.
    const QStringList order = graph.sort(componentsInOrder);
    if (graph.hasCycle()) {
        throw Error(tr("Dependency cycle between components detected: '%1' and '%2'.")
                        .arg(graph.cycle().first, graph.cycle().second));
    }
    // take() gives an empty list for a component without operations, and empties the hash so that
    // only unknown components are left for the loop below.
    for (const QString &name : order) {
        sorted.append(byComponent.take(name));
    }

    // The list is stored with the maintenance tool; dropping these would lose
    // their undo for good.
    for (const QString &name : qAsConst(componentsInOrder)) {
        if (byComponent.contains(name)) {
            qWarning().noquote() << QStringLiteral("Operations of %1 belong to no known component; they are kept "
                                                   "after all others.")
                                        .arg(name);
            sorted.append(byComponent.take(name));
        }
    }
    return sorted;
}

bool PackageManagerCorePrivate::isProcessRunning(const QString &name, const QList<XoUpdater::ProcessInfo> &processes)
{
    // An empty name would match every process whose file name starts with "."
    if (name.isEmpty()) {
        return false;
    }
    for (const XoUpdater::ProcessInfo &process : processes) {
        if (process.name.isEmpty()) {
            continue;
        }
        if (process.name == name) {
            return true;
        }
        // The process name may be a full path. For "/opt/app/tool.bin.run" both "tool.bin.run" and
        // "tool" match, but "tool.bin" does not, as baseName() ends at the first dot.
        const QFileInfo info(process.name);
        if (info.fileName() == name || info.baseName() == name) {
            return true;
        }
    }
    return false;
}

QList<XoUpdater::UpdateOperation *> PackageManagerCorePrivate::sortOperationsBasedOnComponentDependencies(
    const QList<XoUpdater::UpdateOperation *> &operations) const
{
    ComponentDependencies dependencies;
    const QList<Component *> all = core->components(PackageManagerCore::All);
    for (const Component *component : all) {
        dependencies.append(qMakePair(component->name(), component->dependencies()));
    }
    return sortOperationsBasedOnComponentDependencies(operations, dependencies);
}

void PackageManagerCorePrivate::stopProcessesForUpdates(const QList<Component *> &components)
{
    QStringList processNames;
    for (const Component *component : components) {
        processNames += component->stopProcessForUpdateRequests();
    }
    stopProcessesForUpdates(processNames);
}

void PackageManagerCorePrivate::stopProcessesForUpdates(const QStringList &processNames)
{
    // Variables are replaced before duplicates go, since two different texts can expand to the
    // same name.
    QStringList requested = core->replaceVariables(processNames);
    std::sort(requested.begin(), requested.end());
    requested.removeDuplicates();
    if (requested.isEmpty()) {
        return;
    }

    int retries = 0;
    for (;;) {
        // Read anew in each round, so that a retry sees which processes have ended since.
        const QList<XoUpdater::ProcessInfo> processes = XoUpdater::runningProcesses();
        QStringList running;
        for (const QString &name : qAsConst(requested)) {
            if (!name.isEmpty() && isProcessRunning(name, processes)) {
                running.append(name);
            }
        }
        if (running.isEmpty()) {
            return;
        }

        const bool automatic = MessageBoxHandler::instance()->isAutomatic(stopProcessesIdentifier);
        // With Retry as the automatic answer the box is answered three times, and the fourth check
        // that still finds a process throws.
        if (automatic && retries >= automaticRetries) {
            throw Error(tr("These processes are still running: %1")
                            .arg(QDir::toNativeSeparators(running.join(QLatin1String(", ")))));
        }

        const QMessageBox::StandardButton button = MessageBoxHandler::warning(
            MessageBoxHandler::currentBestSuitParent(), stopProcessesIdentifier, tr("Stop Processes"),
            tr("These processes should be stopped to continue:\n\n%1")
                .arg(QDir::toNativeSeparators(running.join(QLatin1Char('\n')))),
            QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Retry);
        // Ignore returns as if nothing were running, and the caller goes on.
        if (button == QMessageBox::Ignore) {
            return;
        }
        if (button == QMessageBox::Cancel) {
            // The status is Canceled before the error leaves, so a handler can tell a cancel from
            // a failure.
            core->setCanceled();
            throw Error(tr("Installation canceled by user"));
        }
        // Only automatic answers count; a user at the box may retry without limit.
        if (automatic) {
            ++retries;
        }
    }
}

bool PackageManagerCore::isProcessRunning(const QString &name) const
{
    return PackageManagerCorePrivate::isProcessRunning(name, XoUpdater::runningProcesses());
}

} // namespace Vantle
