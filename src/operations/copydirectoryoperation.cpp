#include "operations/copydirectoryoperation.h"

#include "foundation/entryidentity.h"
#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"
#include "operations/stepentries.h"
#include "operations/replacedentry.h"
#include "server/targetfilesystem.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace Vantle {

namespace {

using XoUpdater::entryExists;
using XoUpdater::isInside;
using XoUpdater::isProtectedPath;

const QString filesKey = QStringLiteral("files");
const QString createdDirsKey = QStringLiteral("createddirs");
// What each entry of "files" was right after the copy wrote it, in the same
// order: the undo removes only that very entry, unchanged.
const QString fileIdentitiesKey = QStringLiteral("fileIdentities");
const QString forceOverwrite = QStringLiteral("forceOverwrite");
// The files "forceOverwrite" replaced, in the order it replaced them. The
// one at index N is kept beside its place (see XoUpdater::ReplacedEntry)
// under the name in the value "replacedKept.N", and was what the value
// "replacedIdentity.N" says.
const QString replacedKey = QStringLiteral("replacedFiles");

QString keptNameKey(int index)
{
    return QStringLiteral("replacedKept.%1").arg(index);
}

QString keptIdentityKey(int index)
{
    return QStringLiteral("replacedIdentity.%1").arg(index);
}

// Whether writing at path stays in folder: the deepest part of the way that
// exists already is really inside it, whatever links lie on the way.
bool staysInside(const QString &path, const QString &folder)
{
    QString existing = QFileInfo(path).absolutePath();
    while (!entryExists(existing) && existing != QFileInfo(existing).absolutePath()) {
        existing = QFileInfo(existing).absolutePath();
    }
    const QString real = QFileInfo(existing).canonicalFilePath();
    const QString base = QFileInfo(folder).canonicalFilePath();
    return !real.isEmpty() && !base.isEmpty() && (real == base || isInside(real, base));
}

// The folder that receives the copy: the absolute path without its last
// element, so that "/t/app/" is its own base and "/t/app" gives "/t".
QString baseOf(const QString &path)
{
    return QFileInfo(path).absoluteDir().absolutePath();
}

// Stores what the walk created when it ends, whether it finished or stopped
// at a failure, so that an undo can find it.
class AutoPush
{
    Q_DISABLE_COPY(AutoPush)

public:
    explicit AutoPush(CopyDirectoryOperation *operation)
        : m_operation(operation)
    {
    }
    ~AutoPush()
    {
        m_operation->setValue(filesKey, files);
        m_operation->setValue(fileIdentitiesKey, identities);
        m_operation->setValue(createdDirsKey, folders);
    }

    QStringList files;
    QStringList identities;
    QStringList folders;

private:
    CopyDirectoryOperation *m_operation;
};

} // namespace

CopyDirectoryOperation::CopyDirectoryOperation(QObject *parent)
    : QObject(parent)
{
    setName(QStringLiteral("CopyDirectory"));
}

CopyDirectoryOperation::~CopyDirectoryOperation()
{
    dropRollbackData();
}

XoUpdater::ReplacedEntry *CopyDirectoryOperation::replacedEntry(int index)
{
    while (int(m_replaced.size()) <= index) {
        const int next = int(m_replaced.size());
        m_replaced.push_back(
            std::make_unique<XoUpdater::ReplacedEntry>(this, keptNameKey(next), keptIdentityKey(next)));
    }
    return m_replaced.at(size_t(index)).get();
}

void CopyDirectoryOperation::dropRollbackData()
{
    // What the copy replaced stays for the step's undo, whenever that
    // comes; after an undo that failed the user is told where each is.
    const QStringList replaced = value(replacedKey).toStringList();
    for (int i = 0; i < replaced.size() && i < int(m_replaced.size()); ++i) {
        m_replaced.at(size_t(i))->nameIfLeft(replaced.at(i));
    }
    if (!m_undoneReversibly) {
        return;
    }
    m_undoneReversibly = false;
    // The copies the reversible undo kept go, and then the folders that
    // held them, once empty.
    for (const auto &kept : qAsConst(m_keptCopies)) {
        if (isKeptForPutBack(kept.second)) {
            warnKeptCopy(kept.second, kept.first);
        } else if (XoUpdater::isBackupBeside(kept.second, kept.first) && entryExists(kept.second)) {
            // One in a folder kept whole goes with it (see dropKeptRemoved()).
            deleteFileNowOrLater(kept.second);
        }
    }
    m_keptCopies.clear();
    setValue(filesKey, QStringList());
    clearValue(fileIdentitiesKey);
    setValue(createdDirsKey, removeMadeFolders());
}

QStringList CopyDirectoryOperation::removeMadeFolders()
{
    const QStringList args = arguments();
    const QString targetBase = args.size() >= 2 ? baseOf(args.at(1)) : QString();
    QStringList remaining;
    for (const QString &folder : value(createdDirsKey).toStringList()) {
        const QFileInfo info(folder);
        const bool ours = !targetBase.isEmpty() && isInside(folder, targetBase) && !isProtectedPath(folder) &&
                          info.isDir() && !info.isSymLink();
        if (ours && !QDir().rmdir(folder)) {
            remaining.append(folder);
        } else if (ours) {
            emit outputTextChanged(folder);
        }
    }
    return remaining;
}

bool CopyDirectoryOperation::prepareReversibleUndo()
{
    m_reversibleUndo = true;
    return true;
}

bool CopyDirectoryOperation::performAgain()
{
    m_undoneReversibly = false;
    // The folders kept whole with the copies come back first, holding
    // them.
    putBackKeptRemoved();
    // What the undo put back of what the copy replaced goes aside again,
    // then the copies the undo kept come back, whatever became of the
    // source since.
    const QStringList replaced = value(replacedKey).toStringList();
    QString reason;
    bool ok = true;
    for (int i = 0; ok && i < replaced.size(); ++i) {
        if (!replacedEntry(i)->keepAgain(replaced.at(i), &reason)) {
            setError(OperationError, tr("Could not backup file %1: %2").arg(replaced.at(i), reason));
            ok = false;
        }
    }
    while (ok && !m_keptCopies.isEmpty()) {
        const QPair<QString, QString> kept = m_keptCopies.takeLast();
        if (!XoUpdater::restoreBackupByRename(kept.second, kept.first, &reason)) {
            setError(OperationError, tr("Could not put %1 back from %2: %3").arg(kept.first, kept.second, reason));
            keepForPutBack(kept.second, kept.first);
            ok = false;
        }
    }
    // What could not come back is the only copy of what the step made: it
    // stays under its kept name, named, for a later start to put back.
    for (const auto &kept : qAsConst(m_keptCopies)) {
        keepForPutBack(kept.second, kept.first);
    }
    m_keptCopies.clear();
    return ok;
}

void CopyDirectoryOperation::backup()
{
}

void CopyDirectoryOperation::settleStoredValues()
{
    const QStringList files = value(filesKey).toStringList();
    QStringList identities = value(fileIdentitiesKey).toStringList();
    if (identities.size() != files.size()) {
        return;
    }
    bool rewritten = false;
    for (int i = 0; i < files.size(); ++i) {
        const EntryIdentity copied = EntryIdentity::fromText(identities.at(i));
        const EntryIdentity left = rewrittenEntry(copied, files.at(i));
        if (left != copied) {
            identities[i] = left.toText();
            rewritten = true;
        }
    }
    if (rewritten) {
        setValue(fileIdentitiesKey, identities);
    }
}

bool CopyDirectoryOperation::performOperation()
{
    const QStringList args = arguments();
    if (args.size() != 2 && args.size() != 3) {
        setError(InvalidArgumentsError, tr("Invalid arguments in %0: %1 arguments given, %2 expected%3.")
                                            .arg(name())
                                            .arg(args.size())
                                            .arg(tr("2 or 3"), tr(" (<source> <target> [forceOverwrite])")));
        return false;
    }
    if (args.size() == 3 && args.at(2) != forceOverwrite) {
        setError(InvalidArgumentsError,
                 tr("Invalid argument in %0: Third argument needs to be forceOverwrite, if specified").arg(name()));
        return false;
    }
    const bool overwrite = args.size() == 3;
    if (m_undoneReversibly) {
        return performAgain();
    }
    const QFileInfo sourceInfo(args.at(0));
    const QFileInfo targetInfo(args.at(1));
    if (!sourceInfo.exists() || !sourceInfo.isDir() || !targetInfo.exists() || !targetInfo.isDir()) {
        setError(InvalidArgumentsError,
                 tr("Invalid arguments in %0: Directories are invalid: %1 %2").arg(name(), args.at(0), args.at(1)));
        return false;
    }

    const QDir sourceBase(baseOf(args.at(0)));
    const QDir targetBase(baseOf(args.at(1)));
    // What an earlier perform replaced, which its undo put back or named:
    // this one keeps what it replaces itself.
    const int earlier = value(replacedKey).toStringList().size();
    for (int i = 0; i < earlier; ++i) {
        clearValue(keptNameKey(i));
        clearValue(keptIdentityKey(i));
    }
    clearValue(replacedKey);
    AutoPush record(this);
    const auto recordFile = [this, &record](const QString &path) {
        record.files.prepend(path);
        record.identities.prepend(EntryIdentity::of(path).toText());
        emit outputTextChanged(path);
    };

    const QDir::Filters filters = QDir::Dirs | QDir::Files | QDir::Drives | QDir::Hidden | QDir::NoDotAndDotDot;
    // Named in the run's journal before they exist, a folder with what it
    // holds in one record: a run killed before its end loses them at the
    // next start.
    const auto nameFolder = [&](const QString &sourceFolder, const QString &targetFolder) {
        QStringList paths;
        for (QString level = targetFolder; level != targetBase.absolutePath() && !level.isEmpty() &&
                                           level != QDir::rootPath();
             level = QFileInfo(level).absolutePath()) {
            paths.prepend(level);
        }
        for (const QString &name : QDir(sourceFolder).entryList(filters)) {
            paths.append(targetFolder + QLatin1Char('/') + name);
        }
        QString reason;
        if (!KeptAsideJournal::recordCreated(paths, &reason)) {
            setError(OperationError, reason);
            return false;
        }
        return true;
    };
    // Made with the levels that do not exist yet, which alone are ours to
    // remove later.
    const auto makeFolder = [&](const QString &targetPath) {
        QStringList missing;
        for (QString level = targetPath; !entryExists(level) && level != targetBase.absolutePath();
             level = QFileInfo(level).absolutePath()) {
            missing.prepend(level);
        }
        if (!QDir().mkpath(targetPath)) {
            // Files may have been copied already: the code must let the
            // core record the operation so that a rollback removes them.
            setError(OperationError, tr("Could not create %0").arg(targetPath));
            return false;
        }
        for (const QString &level : qAsConst(missing)) {
            record.folders.prepend(level);
        }
        return true;
    };
    // The copy's own top folder, which a source that holds files alone
    // would otherwise never get.
    const QString top = targetBase.absoluteFilePath(sourceBase.relativeFilePath(sourceInfo.absoluteFilePath()));
    if (!nameFolder(sourceInfo.absoluteFilePath(), top) || !makeFolder(top)) {
        return false;
    }
    QDirIterator it(sourceInfo.absoluteFilePath(), filters, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        const QString relative = sourceBase.relativeFilePath(entry.absoluteFilePath());
        const QString targetPath = targetBase.absoluteFilePath(relative);
        // A link below the target, whoever put it there, must not carry the copy out of it.
        if (!staysInside(targetPath, targetBase.absolutePath())) {
            setError(OperationError, tr("Could not copy %0 to %1, error was: %3")
                                         .arg(entry.absoluteFilePath(), targetPath,
                                              tr("The path leads out of the target folder through a symbolic link.")));
            return false;
        }

        if (entry.isSymLink()) {
            QString linkTarget = entry.symLinkTarget();
            if (linkTarget.startsWith(sourceBase.absolutePath() + QLatin1Char('/'))) {
                linkTarget = targetBase.absoluteFilePath(sourceBase.relativeFilePath(linkTarget));
            }
            // A link that could not be made leaves whatever is at its place,
            // which is not the copy's to remove on undo.
            if (QFile::link(linkTarget, targetPath)) {
                recordFile(targetPath);
            }
        } else if (entry.isDir()) {
            if (!nameFolder(entry.absoluteFilePath(), targetPath) || !makeFolder(targetPath)) {
                return false;
            }
        } else {
            // The replaced file is kept beside its place, named in the
            // output and stored with the step, for as long as the step
            // stays: its undo, in this run's rollback as in a later run,
            // puts it back.
            if (overwrite && entryExists(targetPath)) {
                const QFileInfo existing(targetPath);
                if (existing.isDir() && !existing.isSymLink()) {
                    setError(OperationError, tr("Failed to overwrite %1").arg(targetPath));
                    return false;
                }
                QStringList replaced = value(replacedKey).toStringList();
                QString reason;
                if (!replacedEntry(replaced.size())->keep(targetPath, &reason)) {
                    setError(OperationError, tr("Could not backup file %1: %2").arg(targetPath, reason));
                    return false;
                }
                replaced.append(targetPath);
                setValue(replacedKey, replaced);
            }
            QString reason;
            if (!XoUpdater::copyFile(entry.absoluteFilePath(), targetPath, &reason)) {
                setError(OperationError, tr("Could not copy %0 to %1, error was: %3")
                                             .arg(entry.absoluteFilePath(), targetPath, reason));
                return false;
            }
            recordFile(targetPath);
        }
    }
    // What the copy left, once whole: a recovery after a kill removes only
    // that, unchanged.
    QString reason;
    if (!KeptAsideJournal::recordMade(record.files + record.folders, &reason)) {
        setError(OperationError, reason);
        return false;
    }
    return true;
}

bool CopyDirectoryOperation::undoOperation()
{
    const bool undone = recordUndoOutcome(undoSteps());
    const QStringList replaced = value(replacedKey).toStringList();
    for (int i = 0; i < replaced.size(); ++i) {
        replacedEntry(i)->undoEnded(undone);
    }
    return undone;
}

bool CopyDirectoryOperation::undoSteps()
{
    const QStringList files = value(filesKey).toStringList();
    const QStringList folders = value(createdDirsKey).toStringList();
    const QStringList replaced = value(replacedKey).toStringList();
    const bool keep = m_reversibleUndo;
    m_reversibleUndo = false;
    if (files.isEmpty() && folders.isEmpty() && replaced.isEmpty()) {
        return true;
    }
    // Kept aside, the copies come back with a perform after this undo; the
    // run's success drops them with the folders that hold them.
    m_undoneReversibly = keep;
    const QStringList args = arguments();
    // Everything the copy made lies below the target's base; a stored value
    // naming anything else was not written by this operation.
    const QString targetBase = args.size() >= 2 ? baseOf(args.at(1)) : QString();
    // Stored by an earlier build, the files are known by their names alone.
    const QStringList identities = value(fileIdentitiesKey).toStringList();
    const bool identified = identities.size() == files.size();
    for (int i = 0; i < files.size(); ++i) {
        const QString &path = files.at(i);
        if (targetBase.isEmpty() || !isInside(path, targetBase) || isProtectedPath(path)) {
            setError(OperationError,
                     tr("Refusing to remove %0: it is not below the target folder %1.").arg(path, targetBase));
            return false;
        }
        if (!entryExists(path)) {
            // Gone already, with its folder too (the user deleted them, or a
            // later step took the tree away): nothing of the copy is left
            // there to take away.
            continue;
        }
        if (!XoUpdater::isRealParentInside(path, targetBase)) {
            setError(OperationError, tr("Refusing to remove %0: it is not below the target folder %1.")
                                         .arg(path, targetBase));
            return false;
        }
        QString why;
        if (identified && XoUpdater::isLeftToUser(EntryIdentity::fromText(identities.at(i)), path, &why)) {
            // The user's now: it stays, and so do the folders that hold it.
            qWarning().noquote() << QStringLiteral("Not removing %1: %2.").arg(path, why);
            XoUpdater::StepEntries(this).leaveToUser(path);
            continue;
        }
        QString reason;
        if (keep && entryExists(path)) {
            QString kept;
            if (!XoUpdater::keepCopyAside(path, &kept, &reason)) {
                setError(OperationError, tr("Could not move %1 aside: %2").arg(path, reason));
                return false;
            }
            m_keptCopies.append(qMakePair(path, kept));
            continue;
        }
        if (!TargetFileSystem::removeEntry(path, &reason)) {
            if (!entryExists(path)) {
                // Gone already (the user deleted it): nothing of the copy
                // is left there to take away.
                continue;
            }
            setError(OperationError, tr("Could not remove %0: %1").arg(path, reason));
            return false;
        }
        emit outputTextChanged(path);
    }
    if (!keep) {
        setValue(filesKey, QStringList());
        clearValue(fileIdentitiesKey);
    }

    // The files that were replaced come back, latest replacement first.
    // Where the user's file stands in the copy's place, both stay, named.
    for (int i = replaced.size() - 1; i >= 0; --i) {
        QString reason;
        if (replacedEntry(i)->putBack(replaced.at(i), &reason) == XoUpdater::ReplacedEntry::PutBack::Failed) {
            setError(OperationError, tr("Could not restore %0: %1").arg(replaced.at(i), reason));
            return false;
        }
    }

    // The folders hold the kept copies until the run ends. A top-most one
    // that holds nothing else goes aside whole with them, named in the
    // run's journal: it goes when they go, also after a kill once the run
    // succeeded, and comes back with them.
    if (!keep) {
        setValue(createdDirsKey, removeMadeFolders());
    } else if (!targetBase.isEmpty()) {
        for (const QString &top : folders) {
            if (folders.contains(QFileInfo(top).absolutePath()) || !isInside(top, targetBase) ||
                !XoUpdater::isRealParentInside(top, targetBase)) {
                continue;
            }
            QString reason;
            if (!keepMadeFolderAside(top, &reason) && !reason.isEmpty()) {
                setError(OperationError, tr("Could not move %1 aside: %2").arg(top, reason));
                return false;
            }
        }
    }
    return true;
}

bool CopyDirectoryOperation::testOperation()
{
    return true;
}

Operation *CopyDirectoryOperation::clone() const
{
    return new CopyDirectoryOperation();
}

} // namespace Vantle
