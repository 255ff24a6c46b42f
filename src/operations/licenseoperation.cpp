#include "operations/licenseoperation.h"

#include "core/packagemanagercore.h"
#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"
#include "server/atomicsave.h"
#include "server/targetfilesystem.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace Vantle {

LicenseOperation::LicenseOperation()
{
    setName(QStringLiteral("License"));
}

LicenseOperation::~LicenseOperation()
{
    dropRollbackData();
}

bool LicenseOperation::prepareReversibleUndo()
{
    m_reversibleUndo = true;
    return true;
}

void LicenseOperation::dropRollbackData()
{
    for (const auto &kept : qAsConst(m_kept)) {
        // Only the name the undo gave beside the licence file.
        QString reason;
        if (XoUpdater::isBackupBeside(kept.second, kept.first) && XoUpdater::entryExists(kept.second)
            && !TargetFileSystem::removeEntry(kept.second, &reason)) {
            qWarning().noquote() << QStringLiteral("Could not remove %1: %2").arg(kept.second, reason);
        }
    }
    m_kept.clear();
}

void LicenseOperation::backup() {}

bool LicenseOperation::isSafeFileName(const QString &fileName)
{
    return XoUpdater::isPlainFileName(fileName);
}

bool LicenseOperation::performOperation()
{
    const QVariantMap licenses = value(QStringLiteral("licenses")).toMap();
    if (licenses.isEmpty()) {
        setError(OperationError, tr("No license files found to copy."));
        return false;
    }
    const PackageManagerCore *core = value(QStringLiteral("installer")).value<PackageManagerCore *>();
    if (!core) {
        setError(OperationError, tr("Needed installer object in %1 operation is empty.").arg(name()));
        return false;
    }
    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        if (!isSafeFileName(it.key())) {
            setError(OperationError, tr("Invalid license file name: %1.").arg(it.key()));
            return false;
        }
    }

    const QString targetDir = core->value(QStringLiteral("TargetDir"));
    const QString folder = QStringLiteral("%1/%2").arg(targetDir, QStringLiteral("Licenses"));
    QDir().mkpath(folder);
    setArguments(QStringList(folder));

    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        const QString path = folder + QDir::separator() + it.key();
        QString reason;
        // The folder may be a link placed there earlier; never write through
        // it to somewhere outside the installation.
        if (!XoUpdater::isRealParentInside(path, targetDir)) {
            setError(OperationError, tr("Can not write license file: %1.").arg(path));
            return false;
        }
        // Performed again after an undo that kept the file aside (a failed
        // update puts the installed version back): the file comes back as it
        // was, by a rename, which a full disk cannot stop.
        const auto kept = std::find_if(m_kept.begin(), m_kept.end(),
                                       [&path](const QPair<QString, QString> &entry) { return entry.first == path; });
        if (kept != m_kept.end() && XoUpdater::isBackupBeside(kept->second, path) &&
            XoUpdater::entryExists(kept->second) && TargetFileSystem::renameReplacing(kept->second, path, &reason)) {
            m_kept.erase(kept);
            continue;
        }
        // Through one fixed name that the next write clears: a run killed in
        // the middle leaves no file under a name nothing removes.
        if (!saveFileThrough(path, path + QLatin1String(".new"), it.value().toString().toUtf8(), &reason)) {
            setError(OperationError, tr("Can not write license file: %1.").arg(path) + QLatin1Char(' ') + reason);
            return false;
        }
    }
    // Written anew: what an undo kept aside is no longer needed.
    dropRollbackData();
    return true;
}

bool LicenseOperation::undoOperation()
{
    const QVariantMap licenses = value(QStringLiteral("licenses")).toMap();
    if (licenses.isEmpty()) {
        setError(OperationError, tr("No license files found to delete."));
        return false;
    }
    // A perform that stopped before it knew the folder wrote nothing.
    if (arguments().isEmpty() || arguments().first().isEmpty()) {
        return true;
    }
    const QString folder = arguments().first();
    const bool keep = m_reversibleUndo;
    m_reversibleUndo = false;
    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        if (!isSafeFileName(it.key())) {
            continue;
        }
        const QString path = folder + QDir::separator() + it.key();
        if (!XoUpdater::isRealParentInside(path, folder)) {
            continue;
        }
        if (!keep) {
            QFile::remove(path);
            continue;
        }
        QString kept;
        QString reason;
        if (XoUpdater::entryExists(path) && !KeptAsideJournal::moveAside(path, &kept, &reason)) {
            setError(OperationError, tr("Could not move %1 aside: %2").arg(path, reason));
            return false;
        }
        if (!kept.isEmpty()) {
            m_kept.append(qMakePair(path, kept));
        }
    }
    QDir().rmdir(folder);
    return true;
}

bool LicenseOperation::testOperation()
{
    return true;
}

Operation *LicenseOperation::clone() const
{
    return new LicenseOperation();
}

} // namespace Vantle
