#include "operations/mkdiroperation.h"

#include "operations/keptasidejournal.h"

#include "core/packagemanagercore.h"

#include "foundation/fileutils.h"
#include "operations/operationpaths.h"
#include "operations/stepentries.h"
#include "server/targetfilesystem.h"
#include "platform/oserror.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace XoUpdater {

namespace {

const QString createdDirKey = QStringLiteral("createddir");
const QString forceRemovalKey = QStringLiteral("forceremoval");
const QString uninstallOnlyKey = QStringLiteral("uninstall-only");
// "createddir" as the perform left it: the undo removes only that very
// folder, never what the user put at its name since.
const QString createdIdentityKey = QStringLiteral("createdIdentity");
// "createddir" is a folder another installation made and marked (see
// markMadeFolder()): what it holds when the undo comes is that
// installation's, not the user's, and keeps it without a word.
const QString createdByOthersKey = QStringLiteral("createdByOthers");
// The mark, and what it holds: the folder's "device:inode".
const char madeMarkName[] = "user.vantle.madefolder";

QByteArray markOf(const Vantle::EntryIdentity &folder)
{
    return QByteArray::number(folder.device) + ':' + QByteArray::number(folder.inode);
}

// The folder at path itself, open for its attributes: never through a link
// at its name. -1 when it is no folder, with errno.
int openFolderNoFollow(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The one reading of a folder argument for backup, perform and undo, so that
// the undo removes exactly what the perform created.
QString resolvedPath(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

bool isSameOrAbove(const QString &folder, const QString &path)
{
    return folder == path || isInside(path, folder);
}

// Whether folder lies on the way to the argument's folder. A relative
// argument read back in another process resolves against another current
// folder, so there the recorded folder must end in a leading part of it.
bool isOnArgumentPath(const QString &folder, const QString &argument)
{
    if (isSameOrAbove(folder, resolvedPath(argument))) {
        return true;
    }
    QString relative = argument;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (QDir::isAbsolutePath(relative)) {
        return false;
    }
    const QStringList sections = QDir::cleanPath(relative).split(QLatin1Char('/'));
    for (int count = 1; count <= sections.size(); ++count) {
        if (folder.endsWith(QLatin1Char('/') + QStringList(sections.mid(0, count)).join(QLatin1Char('/')))) {
            return true;
        }
    }
    return false;
}

// Whether the tree of folder holds folders alone, none of them a link.
bool holdsOnlyFolders(const QString &folder)
{
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isDir() || info.isSymLink()) {
            return false;
        }
    }
    return true;
}

} // namespace

QVector<QPair<QString, Vantle::EntryIdentity>> keptUntilEndBelow(const QString &folder)
{
    QVector<QPair<QString, Vantle::EntryIdentity>> entries;
    // A folder kept whole (one made for a step, kept with what it held) is
    // one entry: what it holds is kept by its name.
    QStringList levels{folder};
    while (!levels.isEmpty()) {
        const QString level = levels.takeFirst();
        const QFileInfoList held = QDir(level).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                             QDir::NoDotAndDotDot);
        for (const QFileInfo &info : held) {
            const QString path = info.absoluteFilePath();
            if (Vantle::KeptAsideJournal::isKeptUntilEnd(path)) {
                entries.append(qMakePair(QDir(folder).relativeFilePath(path), Vantle::EntryIdentity::of(path)));
            } else if (info.isDir() && !info.isSymLink()) {
                levels.append(path);
            } else {
                return {};
            }
        }
    }
    return entries;
}

bool removeDirectory(const QString &path, QString *errorString, bool force)
{
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            removeDirectory(entry.absoluteFilePath(), errorString, force);
        } else if (force && !QFile::remove(entry.absoluteFilePath())) {
            return false;
        }
    }
    Vantle::removeSystemGeneratedFiles(path);

    return Vantle::TargetFileSystem::removeFolder(path, errorString);
}

MkdirOperation::MkdirOperation()
{
    setName(QStringLiteral("Mkdir"));
}

MkdirOperation::~MkdirOperation()
{
    dropRollbackData();
}

bool MkdirOperation::prepareReversibleUndo()
{
    m_reversibleUndo = true;
    return true;
}

void MkdirOperation::dropRollbackData()
{
    if (m_kept.isEmpty()) {
        return;
    }
    // What the undo would have emptied and removed, had it not kept it;
    // unless it could not go back, when it holds what is left of the folder.
    const QFileInfo kept(m_kept);
    if (isKeptForPutBack(m_kept)) {
        warnKeptCopy(m_kept, m_keptFolder);
    } else if (isBackupBeside(m_kept, m_keptFolder) && kept.isDir() && !kept.isSymLink()) {
        // Without "forceremoval" only what the run kept aside goes, each
        // while it is the entry it kept; anything else keeps its folders.
        const bool force = m_keptEntries.isEmpty();
        for (const auto &entry : qAsConst(m_keptEntries)) {
            const QString path = QDir(m_kept).filePath(entry.first);
            QString why;
            if (!Vantle::isStillOurs(entry.second, path, &why)) {
                if (!why.isEmpty()) {
                    qWarning().noquote() << QStringLiteral("Not removing %1: %2").arg(path, why);
                }
            } else if (const QFileInfo held(path); held.isDir() && !held.isSymLink()
                                                       ? !removeDirectory(path, &why, true)
                                                       : !Vantle::TargetFileSystem::removeEntry(path, &why)) {
                // A folder among them (a copied tree's, kept whole by its
                // undo) holds what that undo kept in it alone.
                qWarning().noquote() << QStringLiteral("Could not remove %1: %2").arg(path, why);
            }
        }
        QString text;
        if (!removeDirectory(m_kept, &text, force)) {
            qWarning().noquote() << QStringLiteral("Could not remove %1: %2").arg(m_kept, text);
        }
    }
    m_kept.clear();
    m_keptFolder.clear();
    m_keptEntries.clear();
}

void MkdirOperation::backup()
{
    if (arguments().isEmpty() || arguments().first().trimmed().isEmpty()) {
        return;
    }
    const QString path = resolvedPath(arguments().first());
    QString created = QDir::rootPath();
    for (int i = 1; i <= path.size(); ++i) {
        const QString candidate = path.section(QLatin1Char('/'), 0, i);
        if (!QFileInfo(candidate).isDir()) {
            created = candidate;
            break;
        }
        if (candidate == path) {
            break;
        }
    }
    setValue(createdDirKey, created);
}

bool MkdirOperation::performOperation()
{
    const QStringList args = arguments();
    if (!checkArgumentCount(1, ArgumentText::Short)) {
        return false;
    }
    if (m_leftToUser) {
        // The undo left what the user put at the folder's name: it stays
        // theirs.
        m_leftToUser = false;
        return true;
    }
    if (!m_kept.isEmpty()) {
        // The folder the undo kept comes back whole; an empty one made in
        // its place since gives way to it.
        const QFileInfo place(m_keptFolder);
        QString reason;
        if (place.isDir() && !place.isSymLink()) {
            Vantle::TargetFileSystem::removeFolder(m_keptFolder);
        }
        if (entryExists(m_keptFolder)) {
            reason = tr("Destination file exists");
        } else {
            Vantle::TargetFileSystem::renameNoReplace(m_kept, m_keptFolder, &reason);
        }
        if (!reason.isEmpty()) {
            setError(OperationError, tr("Could not put %1 back from %2: %3").arg(m_keptFolder, m_kept, reason));
            // It may hold what the user made in the folder.
            keepForPutBack(m_kept, m_keptFolder);
            return false;
        }
        m_kept.clear();
        m_keptFolder.clear();
        m_keptEntries.clear();
    }
    // An empty path would mean the working folder.
    if (args.first().trimmed().isEmpty()) {
        setError(InvalidArgumentsError, tr("Invalid arguments: the folder path is empty."));
        return false;
    }
    // Named in the run's journal before they exist: a run killed before its
    // end loses them at the next start.
    // Each folder is named as made right after it is: a kill leaves none
    // that the journal does not know.
    QString journalError;
    int failure = 0;
    if (!Vantle::KeptAsideJournal::createFolders(resolvedPath(args.first()), &journalError, &failure)) {
        setError(OperationError, failure != 0 ? tr("Could not create folder %1: %2.")
                                                    .arg(args.first(), Vantle::osErrorText(failure))
                                              : journalError);
        return false;
    }
    if (!Vantle::KeptAsideJournal::recordMadePath(resolvedPath(args.first()), &journalError)) {
        setError(OperationError, journalError);
        return false;
    }
    if (m_madeAgainWhenEmpty) {
        // Made again after an update's undo took it away empty: the step
        // stays as it was stored, so that the data file reads as it did,
        // and such a folder only ever goes again as an empty one.
        m_madeAgainWhenEmpty = false;
        return true;
    }
    const QString created = value(createdDirKey).toString();
    if (!created.isEmpty() && resolvedPath(created) != QDir::rootPath()) {
        setIdentityValue(createdIdentityKey, Vantle::EntryIdentity::of(resolvedPath(created)));
    }
    return true;
}

bool MkdirOperation::undoOperation()
{
    const QStringList args = arguments();
    const QString argumentPath = args.isEmpty() ? QString() : resolvedPath(args.first());
    QString folder = value(createdDirKey).toString();
    if (folder.isEmpty()) {
        folder = argumentPath;
    } else {
        folder = resolvedPath(folder);
    }
    const bool force = value(forceRemovalKey).toBool();
    // The installation's own folder goes with an uninstallation whoever
    // made it, as what stands at its name: a copy of the installation
    // restored in its place is still that installation.
    const bool uninstallOnly = value(uninstallOnlyKey).toBool();
    if (uninstallOnly) {
        folder = argumentPath;
    }
    const Vantle::EntryIdentity made = uninstallOnly ? Vantle::EntryIdentity() : identityValue(createdIdentityKey);
    if (folder.isEmpty() || folder == QDir::rootPath()) {
        return true;
    }

    // The values come from a stored text that a later process reads back:
    // whatever they say, the undo stays on the argument's own path and away
    // from the folders a forced removal would ruin the system with.
    if (isProtectedPath(folder)) {
        setError(OperationError,
                 tr("Cannot remove directory %1: %2")
                     .arg(folder, tr("The root folder, the home folder and the folders above it are never removed.")));
        return false;
    }
    if (!args.isEmpty() && !isOnArgumentPath(folder, args.first())) {
        setError(OperationError, tr("Cannot remove directory %1: %2")
                                     .arg(folder, tr("It is neither %1 nor a folder above it.").arg(argumentPath)));
        return false;
    }

    const bool keep = m_reversibleUndo;
    m_reversibleUndo = false;
    QString why;
    const bool usersNow = isLeftToUser(made, folder, &why);
    const auto leaveToUser = [&] {
        qWarning().noquote() << QStringLiteral("Not removing %1: %2.").arg(folder, why);
        if (usersNow) {
            // Theirs whatever holds it: a removal of a folder above keeps it.
            StepEntries(this).leaveToUser(folder);
        }
        m_leftToUser = keep;
        return true;
    };
    const QFileInfo info(folder);
    const bool realFolder = info.isDir() && !info.isSymLink();
    // Without "forceremoval" nothing but empty folders goes, whoever made
    // them: a folder put in place of the step's stays when it holds more.
    if (usersNow && (force || !realFolder)) {
        return leaveToUser();
    }
    // A link put where the created folder was is not that folder; following
    // it would empty whatever it points to.
    if (!realFolder) {
        return true;
    }
    if (force) {
        // Forced, the folder goes with all it holds but what an undo before
        // this one left to the user and what steps kept for the user: those
        // stay, named, and so does the folder, for them.
        const QStringList staying = keptThroughRemovalBelow(folder, StepEntries::leftToUserInRun(this));
        if (!staying.isEmpty()) {
            removeAllButKept(folder, staying);
            return true;
        }
    }
    if (keep && force && m_kept.isEmpty()) {
        // Renamed whole, never copied: the folder waits beside its place,
        // named in the run's journal for a start after a kill.
        QString reason;
        QString kept;
        if (Vantle::KeptAsideJournal::moveAside(folder, &kept, &reason)) {
            m_kept = kept;
            m_keptFolder = folder;
            return true;
        }
        qWarning().noquote() << QStringLiteral("Could not move %1 aside: %2").arg(folder, reason);
    }
    if (!force && keepsRemoved() && holdsOnlyFolders(folder)) {
        // What a removal would take whole waits beside its place, named in
        // the run's journal for a start after a kill: a folder in the
        // user's home the run could not make again then.
        QString reason;
        if (removeForUndo(folder, &reason)) {
            m_madeAgainWhenEmpty = keep;
            return true;
        }
        qWarning().noquote() << QStringLiteral("Could not move %1 aside: %2").arg(folder, reason);
    }
    QString text;
    if (removeDirectory(folder, &text, force)) {
        m_madeAgainWhenEmpty = keep && !force;
        return true;
    }
    const int removalError = errno;
    if (usersNow) {
        return leaveToUser();
    }
    if (keep && !force && m_kept.isEmpty()) {
        // Only what the run's other undos keep aside until it ends is left
        // (a copy the undo of a "Copy" keeps for a rollback): the folder is
        // as good as removed, and waits beside its place with them, named
        // in the run's journal. The run's success removes them all, its
        // failure puts the folder back with them inside.
        const QVector<QPair<QString, Vantle::EntryIdentity>> entries = keptUntilEndBelow(folder);
        QString reason;
        QString kept;
        if (!entries.isEmpty() && Vantle::KeptAsideJournal::moveAside(folder, &kept, &reason)) {
            m_kept = kept;
            m_keptFolder = folder;
            m_keptEntries = entries;
            return true;
        }
        if (!reason.isEmpty()) {
            qWarning().noquote() << QStringLiteral("Could not move %1 aside: %2").arg(folder, reason);
        }
    }
    if (!force && !keep) {
        // The folder made for another step's entry (see undoMadeFolders()),
        // which that step's undo keeps beside its place until the run
        // ends: the folder goes with it then, not before, nor is it left.
        QString reason;
        if (keepMadeFolderAside(folder, &reason)) {
            return true;
        }
        if (!reason.isEmpty()) {
            qWarning().noquote() << QStringLiteral("Could not move %1 aside: %2").arg(folder, reason);
        }
    }
    if (!force) {
        // What stays in the folder no undo before took away: the user's own
        // files, or what an undo before left to the user. The folder is
        // theirs now, named, and the step is undone as far as it was the
        // installation's. An empty folder in it went with the removal
        // above: one still there could not go, which is a failure.
        // An entry inside a folder kept until the run ends (a folder of a
        // copied tree the undo moved aside with what it holds) goes with it.
        const QString base = QDir::cleanPath(folder);
        const auto keptUntilEnd = [&base](QString entry) {
            while (entry.startsWith(base + QLatin1Char('/'))) {
                if (Vantle::KeptAsideJournal::isKeptUntilEnd(entry)) {
                    return true;
                }
                entry = QFileInfo(entry).path();
            }
            return false;
        };
        QStringList entries;
        for (const QString &entry : entriesHeldBelow(folder)) {
            const QFileInfo held(entry);
            if ((!held.isDir() || held.isSymLink()) && !keptUntilEnd(entry)) {
                entries.append(entry);
            }
        }
        if (!entries.isEmpty() && m_madeByOthersToo) {
            qDebug().noquote() << QStringLiteral("Leaving %1 to the other steps that made it too: it still holds %2.")
                                      .arg(folder, heldEntriesText(entries));
            return true;
        }
        if (!entries.isEmpty()) {
            why = QStringLiteral("it still holds %1").arg(heldEntriesText(entries));
            return leaveToUser();
        }
    }
    if (text.isEmpty()) {
        text = Vantle::osErrorText(removalError);
    }
    setError(OperationError, tr("Cannot remove directory %1: %2").arg(folder, text));
    return false;
}

bool makeFoldersFor(UpdateOperation *operation, const QString &folder, QString *why)
{
    MkdirOperation mkdir;
    mkdir.setArguments(QStringList(folder));
    mkdir.backup();
    if (!mkdir.performOperation()) {
        *why = mkdir.errorString();
        return false;
    }
    QString created = mkdir.value(createdDirKey).toString();
    Vantle::EntryIdentity identity =
        mkdir.hasValue(createdIdentityKey) ? mkdir.identityValue(createdIdentityKey) : Vantle::EntryIdentity();
    if (created.isEmpty() || resolvedPath(created) == QDir::rootPath()) {
        // Made by another step of the installation: the top-most such
        // folder on the way is this step's too, as that step recorded it.
        const QString path = resolvedPath(folder);
        QSet<QString> levels;
        for (QString level = path; level != QDir::rootPath() && !level.isEmpty();
             level = QFileInfo(level).absolutePath()) {
            levels.insert(level);
        }
        const QHash<QString, Vantle::EntryIdentity> others = foldersMadeByOthers(operation, levels);
        for (auto it = others.cbegin(); it != others.cend(); ++it) {
            if (it.value().isValid() && isSameOrAbove(it.key(), path) &&
                (resolvedPath(created) == QDir::rootPath() || isInside(created, it.key()))) {
                created = it.key();
                identity = it.value();
            }
        }
    }
    const bool madeHere = !created.isEmpty() && resolvedPath(created) != QDir::rootPath();
    bool foundMarked = false;
    if (madeHere && mkdir.value(createdDirKey).toString() == created) {
        // Each folder made here, from the deepest up to the top-most one.
        const QString top = resolvedPath(created);
        for (QString level = resolvedPath(folder); isSameOrAbove(top, level) && level != QDir::rootPath();
             level = QFileInfo(level).absolutePath()) {
            QString reason;
            if (!markMadeFolder(level, &reason)) {
                qDebug().noquote() << QStringLiteral("Not marking %1 as made: %2").arg(level, reason);
            }
        }
    } else if (!madeHere) {
        // Made by none of the installation's steps: the top-most of the
        // marked folders that lead to folder, made by another installation
        // whose undo may have had to leave them to this one's entries.
        QString top;
        for (QString level = resolvedPath(folder); level != QDir::rootPath() && isMarkedMadeFolder(level);
             level = QFileInfo(level).absolutePath()) {
            top = level;
        }
        if (!top.isEmpty()) {
            created = top;
            identity = Vantle::EntryIdentity::of(top);
            foundMarked = true;
        }
    }
    operation->setValue(createdDirKey, created);
    if (foundMarked) {
        operation->setValue(createdByOthersKey, true);
    } else {
        operation->clearValue(createdByOthersKey);
    }
    if (identity.isValid()) {
        operation->setIdentityValue(createdIdentityKey, identity);
    } else {
        operation->clearValue(createdIdentityKey);
    }
    return true;
}

QHash<QString, Vantle::EntryIdentity> foldersMadeByOthers(const UpdateOperation *operation,
                                                          const QSet<QString> &candidates, bool installedOnly)
{
    QHash<QString, Vantle::EntryIdentity> folders;
    const auto *core = operation->value(QStringLiteral("installer")).value<Vantle::PackageManagerCore *>();
    if (!core || candidates.isEmpty()) {
        return folders;
    }
    const auto isRealFolder = [](const QString &path) {
        const QFileInfo info(path);
        return info.isDir() && !info.isSymLink();
    };
    const QList<UpdateOperation *> setAside = installedOnly ? core->setAsideSteps() : QList<UpdateOperation *>();
    for (const UpdateOperation *step : core->installationSteps()) {
        if (step == operation || setAside.contains(const_cast<UpdateOperation *>(step))) {
            continue;
        }
        const QString created = step->value(createdDirKey).toString();
        if (!created.isEmpty() && !step->value(uninstallOnlyKey).toBool()) {
            const QString path = resolvedPath(created);
            if (candidates.contains(path) && isRealFolder(path)) {
                const Vantle::EntryIdentity identity = step->hasValue(createdIdentityKey)
                                                           ? step->identityValue(createdIdentityKey)
                                                           : Vantle::EntryIdentity();
                // Only the very folder the step made.
                if (!identity.isValid() || Vantle::judgePath(identity, path) == Vantle::Ownership::Ours) {
                    folders.insert(path, identity);
                }
            }
        }
        // An extraction lists its folders among its files, an icon step
        // apart; either only ever removes them when empty.
        QStringList listed;
        if (step->name() == QLatin1String("Extract")) {
            listed = step->value(QStringLiteral("files")).toStringList();
        } else if (step->name() == QLatin1String("InstallIcons")) {
            listed = step->value(QStringLiteral("createddirectories")).toStringList();
        }
        // Looked at by name first: an extraction lists many files.
        for (const QString &entry : qAsConst(listed)) {
            const QString path = candidates.contains(entry) ? entry : QDir::cleanPath(entry);
            if (candidates.contains(path) && !folders.contains(path) && isRealFolder(path)) {
                folders.insert(path, Vantle::EntryIdentity());
            }
        }
    }
    return folders;
}

void undoMadeFolders(UpdateOperation *operation, const QString &folder)
{
    const QString created = operation->value(createdDirKey).toString();
    if (created.isEmpty() || folder.isEmpty()) {
        return;
    }
    MkdirOperation mkdir;
    mkdir.setArguments(QStringList(folder));
    mkdir.setValue(createdDirKey, created);
    if (operation->hasValue(createdIdentityKey)) {
        mkdir.setIdentityValue(createdIdentityKey, operation->identityValue(createdIdentityKey));
    }
    // While the run undoing the step keeps what it removes, so does the
    // folder's undo: what it keeps is the step's, dropped or put back with
    // the step's own kept entries.
    if (operation->keepsRemoved()) {
        mkdir.beginKeepingRemoved();
    }
    const QString made = resolvedPath(created);
    mkdir.m_madeByOthersToo =
        operation->value(createdByOthersKey).toBool() || !foldersMadeByOthers(operation, {made}, true).isEmpty();
    const bool undone = mkdir.undo();
    mkdir.endKeepingRemoved();
    operation->takeKeptRemovedOf(&mkdir);
    if (!undone) {
        // Another entry in it keeps it: it is named, and the step is undone.
        qWarning().noquote() << mkdir.errorString();
    }
}

bool markMadeFolder(const QString &folder, QString *reason)
{
    const int fd = openFolderNoFollow(folder);
    if (fd < 0) {
        *reason = Vantle::osErrorText(errno);
        return false;
    }
    QString why;
    const Vantle::EntryIdentity identity = Vantle::EntryIdentity::ofDescriptor(fd, &why);
    const QByteArray mark = markOf(identity);
    const bool marked =
        identity.isValid() && ::fsetxattr(fd, madeMarkName, mark.constData(), size_t(mark.size()), 0) == 0;
    const int error = errno;
    ::close(fd);
    if (!marked) {
        *reason = identity.isValid() ? Vantle::osErrorText(error) : why;
    }
    return marked;
}

bool isMarkedMadeFolder(const QString &folder)
{
    const int fd = openFolderNoFollow(folder);
    if (fd < 0) {
        return false;
    }
    const Vantle::EntryIdentity identity = Vantle::EntryIdentity::ofDescriptor(fd);
    char mark[64];
    const ssize_t size = ::fgetxattr(fd, madeMarkName, mark, sizeof mark);
    ::close(fd);
    return identity.isValid() && size > 0 && QByteArray(mark, int(size)) == markOf(identity);
}

bool MkdirOperation::testOperation()
{
    return true;
}

UpdateOperation *MkdirOperation::clone() const
{
    return new MkdirOperation();
}

} // namespace XoUpdater
