#include "operations/licenseoperation.h"

#include "core/packagemanagercore.h"
#include "foundation/entryidentity.h"
#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"
#include "operations/stepentries.h"
#include "platform/oserror.h"
#include "server/atomicsave.h"
#include "server/targetfilesystem.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace Vantle {

namespace {

// Each file as the perform wrote it, by its name in "licenses": the undo
// removes only that very file, unchanged.
const QString identitiesKey = QStringLiteral("licenseIdentities");

// The folder every component's licences go below.
const QString licensesFolder = QStringLiteral("Licenses");

// Each component's licences are in a folder of its own below "Licenses",
// since two components may name their licence files alike; that folder
// goes with the last of them. Only when empty: what else is there stays,
// and nothing is said. A step of an earlier version wrote into "Licenses"
// itself, which is then the folder.
void removeFolderOfComponents(const QString &folder, const QString &component)
{
    const QFileInfo info(folder);
    if (!component.isEmpty() && info.fileName() == component
        && QFileInfo(info.path()).fileName() == licensesFolder) {
        QDir().rmdir(info.path());
    }
}

} // namespace

LicenseOperation::LicenseOperation()
{
    setName(QStringLiteral("License"));
}

LicenseOperation::~LicenseOperation()
{
    // Only what an undo kept of this operation's own files. A file that the
    // perform replaced and whose undo could not put it back stays under its
    // kept name: it is not this operation's to delete, and the user is told
    // where it is.
    dropKept(&m_kept);
    for (const auto &entry : qAsConst(m_replaced)) {
        if (XoUpdater::isBackupBeside(entry.second, entry.first) && XoUpdater::entryExists(entry.second)) {
            warnKeptCopy(entry.second, entry.first);
        }
    }
}

bool LicenseOperation::prepareReversibleUndo()
{
    m_reversibleUndo = true;
    return true;
}

void LicenseOperation::dropKept(QList<QPair<QString, QString>> *kept)
{
    for (const auto &entry : qAsConst(*kept)) {
        // Only the name given beside the licence file.
        QString reason;
        if (XoUpdater::isBackupBeside(entry.second, entry.first) && XoUpdater::entryExists(entry.second) &&
            !TargetFileSystem::removeEntry(entry.second, &reason)) {
            qWarning().noquote() << QStringLiteral("Could not remove %1: %2").arg(entry.second, reason);
        }
    }
    kept->clear();
}

void LicenseOperation::dropRollbackData()
{
    const bool keptAny = !m_kept.isEmpty();
    dropKept(&m_kept);
    if (keptAny && !m_keptIn.isEmpty()) {
        // Only when empty: a file put there since stays, and so does the
        // folder.
        if (QDir().rmdir(m_keptIn)) {
            removeFolderOfComponents(m_keptIn, value(QStringLiteral("component")).toString());
        }
    }
    m_keptIn.clear();
    // What the perform replaced stays under its kept name, as the output
    // said: it is not the run's to drop.
    m_replaced.clear();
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
    QString folder = QStringLiteral("%1/%2").arg(targetDir, licensesFolder);
    const QString component = value(QStringLiteral("component")).toString();
    if (!component.isEmpty()) {
        if (!isSafeFileName(component)) {
            setError(OperationError, tr("Invalid component name for its license folder: %1.").arg(component));
            return false;
        }
        folder += QLatin1Char('/') + component;
    }
    QString folderReason;
    // Named in the run's journal before they exist, the folder and the files
    // in one record: a run killed before its end loses them at the next start.
    QStringList created;
    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        created.append(folder + QLatin1Char('/') + it.key());
    }
    if (!KeptAsideJournal::recordCreatedPath(folder, &folderReason) ||
        !KeptAsideJournal::recordCreated(created, &folderReason)) {
        setError(OperationError, folderReason);
        return false;
    }
    const QString allLicenses = QStringLiteral("%1/%2").arg(targetDir, licensesFolder);
    const bool madeAllLicenses = !XoUpdater::entryExists(allLicenses);
    // Each folder named as made right after it is: a kill leaves none that
    // the journal does not know as the run's.
    int failure = 0;
    if (!KeptAsideJournal::createFolders(folder, &folderReason, &failure) ||
        !KeptAsideJournal::recordMadePath(folder, &folderReason)) {
        if (failure != 0) {
            folderReason = osErrorText(failure);
        }
        // The component's folder could not be made below a "Licenses" this
        // step made: that one goes again, the step being left unrecorded.
        if (madeAllLicenses && folder != allLicenses) {
            QDir().rmdir(allLicenses);
        }
        setError(OperationError, tr("Could not create folder %1: %2").arg(folder, folderReason));
        return false;
    }
    setArguments(QStringList(folder));

    QVariantMap identities = value(identitiesKey).toMap();
    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        const QString path = folder + QDir::separator() + it.key();
        QString reason;
        if (m_leftToUser.removeAll(path) > 0) {
            // The undo left the file the user changed or put in its place:
            // it stays theirs.
            continue;
        }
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
        // A licence file that is there already (another installation's,
        // of the same name, or the user's changed one an undo left) moves
        // aside for good, named in the run's journal and in the output: the
        // undo of this run puts it back, a run killed before its end gets
        // it back too, and a run that succeeds leaves it under its kept name.
        if (XoUpdater::entryExists(path)) {
            QString replaced;
            if (!KeptAsideJournal::keepForUser(path, &replaced, &reason)) {
                setError(OperationError, tr("Could not move %1 aside: %2").arg(path, reason));
                return false;
            }
            qWarning().noquote() << QStringLiteral("The file that was at %1 is kept as %2: the licence file takes its "
                                                   "name.")
                                        .arg(path, replaced);
            m_replaced.append(qMakePair(path, replaced));
        }
        // Through a free passing name, named before it is made: a run killed
        // in the middle leaves no file under a name nothing removes, and an
        // entry of that name that is not the run's stays. The file written
        // is named before its rename, as the side that wrote it knows it: no
        // moment after the rename leaves it unnamed.
        QString passing;
        const auto beforeWrite = [&passing](const QString &, const QString &name, QString *why) {
            passing = name;
            return KeptAsideJournal::recordCreated({name}, why, true);
        };
        EntryIdentity written;
        const auto beforeRename = [&](const EntryIdentity &identity, QString *why) {
            if (!KeptAsideJournal::recordReplacing(path, passing, identity, why)) {
                return false;
            }
            written = identity;
            return true;
        };
        if (!saveFileThroughFreeName(path, it.value().toString().toUtf8(), beforeWrite, beforeRename, &reason)) {
            setError(OperationError, tr("Can not write license file: %1.").arg(path) + QLatin1Char(' ') + reason);
            return false;
        }
        // Each as soon as it is written: a failure further on is rolled back.
        identities.insert(it.key(), written.toText());
        setValue(identitiesKey, identities);
        m_identitiesTakenHere.insert(it.key());
    }
    // Written anew: what an undo kept aside is no longer needed.
    dropKept(&m_kept);
    m_keptIn.clear();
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
    const QVariantMap identities = value(identitiesKey).toMap();
    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        if (!isSafeFileName(it.key())) {
            continue;
        }
        const QString path = folder + QDir::separator() + it.key();
        if (!XoUpdater::isRealParentInside(path, folder)) {
            continue;
        }
        const auto replaced =
            std::find_if(m_replaced.begin(), m_replaced.end(),
                         [&path](const QPair<QString, QString> &entry) { return entry.first == path; });
        QString why;
        Vantle::EntryIdentity written = Vantle::EntryIdentity::fromText(identities.value(it.key()).toString());
        written.storedForm = identitiesReadBack(identitiesKey) && !m_identitiesTakenHere.contains(it.key());
        if (XoUpdater::isLeftToUser(written, path, &why)) {
            qWarning().noquote() << QStringLiteral("Not removing %1: %2.").arg(path, why);
            XoUpdater::StepEntries(this).leaveToUser(path);
            if (replaced != m_replaced.end()) {
                // The file the perform found there is the only one of its
                // kind: it stays under its kept name, for a later start to
                // put back once the user's file is gone.
                if (XoUpdater::entryExists(replaced->second)) {
                    keepForPutBack(replaced->second, path);
                }
                m_replaced.erase(replaced);
            }
            if (keep) {
                m_leftToUser.append(path);
            }
            continue;
        }
        if (!keep) {
            QString reason;
            if (XoUpdater::entryExists(path) && !TargetFileSystem::removeEntry(path, &reason)) {
                setError(OperationError, tr("Could not remove %1: %2").arg(path, reason));
                return false;
            }
            // The file the perform found there comes back by a rename. The
            // perform told where it kept it: the user learns it is back, or
            // they look for it where it no longer is.
            if (replaced != m_replaced.end()) {
                if (XoUpdater::entryExists(replaced->second)) {
                    if (!XoUpdater::restoreBackupByRename(replaced->second, path, &reason)) {
                        setError(OperationError,
                                 tr("Could not put %1 back from %2: %3").arg(path, replaced->second, reason));
                        return false;
                    }
                    qWarning().noquote() << QStringLiteral("The file kept as %1 is back at %2: the run that kept it "
                                                           "there was undone.")
                                                .arg(replaced->second, path);
                }
                m_replaced.erase(replaced);
            }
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
    if (QDir().rmdir(folder)) {
        removeFolderOfComponents(folder, value(QStringLiteral("component")).toString());
    } else if (keep) {
        m_keptIn = folder;
    }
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
