#include "operations/extractarchiveoperation.h"

#include "archive/lib7z_facade.h"
#include "foundation/fileutils.h"
#include "foundation/entryidentity.h"
#include "operations/extractarchiveoperation_p.h"
#include "operations/keptasidejournal.h"
#include "operations/mkdiroperation.h"
#include "operations/operationpaths.h"
#include "operations/stepentries.h"
#include "server/targetfilesystem.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSet>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vantle {

namespace {

const QString filesKey = QStringLiteral("files");
const QString holderPrefix = QStringLiteral(".tmpUndo.");

// The files a reversible undo names in one write of the journal, synced
// once, before it moves them. Named one by one, each paid a sync: an update
// of one component of 10,000 small files (bench_update, ext4 on a virtual
// disk) took 4.96 s with 10,027 syncs; in batches of this size 2.44 s with
// 47. All in one batch was no faster (2.71 s, 28 syncs); the bound keeps
// a write, and the privileged server's packet carrying it, small.
constexpr int keptAsideBatch = 512;

// What the extractions left at the paths of "files", stored with them: the
// uninstallation, or a later run that updates or removes the component,
// removes only what is still the extraction's.
const QString identitiesKey = QStringLiteral("fileIdentities");
constexpr QDataStream::Version identitiesStreamVersion = QDataStream::Qt_5_6;

// What the extractions left at the paths of "files", one for each in its
// order, taken once an archive was whole: the undo takes an entry away only
// while it is that very one. Invalid for a path whose entry could not be
// looked at (a folder of root's, which no process of the user can have
// changed either), and all of them for a value that does not match "files"
// (a data file of a build that stored none): such a path is undone by its
// name, as before.
QVector<EntryIdentity> recordedIdentities(const XoUpdater::UpdateOperation *operation, int count)
{
    const QByteArray bytes = QByteArray::fromBase64(operation->value(identitiesKey).toString().toLatin1());
    QDataStream stream(bytes);
    stream.setVersion(identitiesStreamVersion);
    quint32 stored = 0;
    stream >> stored;
    // The count is checked before anything is made of it: a damaged value
    // must not ask for any amount of memory.
    if (stream.status() != QDataStream::Ok || stored != quint32(count)) {
        return QVector<EntryIdentity>(count);
    }
    QVector<EntryIdentity> identities(count);
    for (EntryIdentity &identity : identities) {
        stream >> identity;
    }
    return stream.status() == QDataStream::Ok ? identities : QVector<EntryIdentity>(count);
}

// Sets "files" and their identities together, in one value for all of
// them: a value of its own for each path would cost more than the
// extraction of many small files.
void storeFiles(XoUpdater::UpdateOperation *operation, const QStringList &files,
                const QVector<EntryIdentity> &identities)
{
    Q_ASSERT(files.size() == identities.size());
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(identitiesStreamVersion);
        stream << quint32(identities.size());
        for (const EntryIdentity &identity : identities) {
            stream << identity;
        }
    }
    operation->setValue(filesKey, files);
    operation->setValue(identitiesKey, QString::fromLatin1(bytes.toBase64()));
}

// Takes paths out of "files", with their identities: no undo removes them
// any more.
void dropFiles(XoUpdater::UpdateOperation *operation, const QSet<QString> &paths)
{
    const QStringList files = operation->value(filesKey).toStringList();
    const QVector<EntryIdentity> identities = recordedIdentities(operation, files.size());
    QStringList keptFiles;
    QVector<EntryIdentity> keptIdentities;
    for (int i = 0; i < files.size(); ++i) {
        if (!paths.contains(files.at(i))) {
            keptFiles.append(files.at(i));
            keptIdentities.append(identities.at(i));
        }
    }
    if (keptFiles.size() != files.size()) {
        storeFiles(operation, keptFiles, keptIdentities);
    }
}

// Whether the entry standing at a path that a backup is to go back to may
// make way for it.
using MakesWay = std::function<bool(const QString &path)>;

// A failed extraction, or the rollback of a successful one, must not cost
// the user the files it moved aside: each goes back to its place, and its path
// leaves "files" so that no undo deletes it later. An entry standing at the
// place is taken away only where makesWay says it is the extraction's own;
// otherwise, and where a backup cannot be put back or its place no longer
// lies in the real target folder, the backup stays where it is. With
// RecordedFiles::Keep the files go back as the extraction's own: "files" is
// left as it is. A backup whose kept name the output gave to the user
// (announced) says where it went back to: the name given is gone. Returns
// the backups that were not put back.
enum class RecordedFiles { Drop, Keep };
ExtractArchiveOperation::Callback::BackupFiles
restoreBackups(ExtractArchiveOperation *operation, const ExtractArchiveOperation::Callback::BackupFiles &backups,
               const QString &target, const MakesWay &makesWay, RecordedFiles recorded = RecordedFiles::Drop,
               const QSet<QString> &announced = {})
{
    ExtractArchiveOperation::Callback::BackupFiles left;
    // Latest move first: a path moved aside twice ends with its first backup,
    // the file that was there before the extraction.
    QHash<QString, bool> original;
    for (int i = backups.size() - 1; i >= 0; --i) {
        const QString &path = backups.at(i).first;
        const QString &backup = backups.at(i).second;
        bool restored = false;
        if (!XoUpdater::isRealParentInside(path, target) || !XoUpdater::isRealParentInside(backup, target)) {
            qWarning().noquote() << QStringLiteral("Not restoring %1 from %2: its real folder is not below the target "
                                                   "folder %3.")
                                        .arg(path, backup, target);
        } else if (XoUpdater::entryExists(backup)) {
            QString error;
            const QFileInfo there(path);
            const bool standing = XoUpdater::entryExists(path);
            // One put back in this pass is the backup of an earlier
            // extraction's own file, which makes way as that file did.
            const bool ours = standing && (original.value(QDir::toNativeSeparators(path)) || makesWay(path));
            if (there.isDir() && !there.isSymLink() && !QFileInfo(backup).isDir()) {
                // The extraction made a file here: a folder in its place is
                // the user's, and stays where it is, with what it holds.
                qWarning().noquote() << QStringLiteral("Keeping the folder %1, which stands where the product had a "
                                                       "file; that file is kept as %2.")
                                            .arg(path, backup);
            } else if (standing && !ours) {
                qWarning().noquote() << QStringLiteral("Keeping %1, which is not the product's; the file it took "
                                                       "the place of is kept as %2.")
                                            .arg(path, backup);
            } else if (standing && !operation->deleteFileNowOrLater(path, &error)) {
                qWarning().noquote() << QStringLiteral("Could not restore %1 from %2: %3").arg(path, backup, error);
            } else {
                // One rename that replaces nothing: whatever takes the name
                // meanwhile stays, and the backup with it.
                QString reason;
                restored = Vantle::TargetFileSystem::renameNoReplace(backup, path, &reason);
                if (!restored) {
                    qWarning().noquote() << QStringLiteral("Could not restore %1 from %2: %3").arg(path, backup, reason);
                } else if (announced.contains(backup)) {
                    qWarning().noquote() << QStringLiteral("The file kept as %1 is back at %2: the run that kept it "
                                                           "there was undone.")
                                                .arg(backup, path);
                }
            }
        }
        if (!restored && XoUpdater::entryExists(backup)) {
            left.append(backups.at(i));
        }
        original.insert(QDir::toNativeSeparators(path), restored);
    }
    if (recorded == RecordedFiles::Keep) {
        return left;
    }

    QSet<QString> restoredPaths;
    for (auto it = original.cbegin(); it != original.cend(); ++it) {
        if (it.value()) {
            restoredPaths.insert(it.key());
        }
    }
    if (!restoredPaths.isEmpty()) {
        dropFiles(operation, restoredPaths);
    }
    return left;
}

bool moveAside(const QString &path, QString *backup, QString *error)
{
    return KeptAsideJournal::moveAside(path, backup, error);
}

// The real path of path, also when its last parts are gone: the existing
// part resolved, the rest appended.
QString realPathOf(const QString &path)
{
    QString existing = QFileInfo(path).absoluteFilePath();
    QString rest;
    while (!QFileInfo::exists(existing) && existing != QDir::rootPath()) {
        rest = QLatin1Char('/') + QFileInfo(existing).fileName() + rest;
        existing = QFileInfo(existing).absolutePath();
    }
    const QString real = QFileInfo(existing).canonicalFilePath();
    return real.isEmpty() ? QString() : QDir::cleanPath(real + rest);
}

// Whether the folder at path really lies in the target folder, or is the
// target or one of the folders on the way to it, which an extraction may
// have created too. A link planted on the way since would lead elsewhere.
bool folderOnTargetPath(const QString &path, const QString &target)
{
    const QFileInfo info(path);
    const QString realFolder = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString realTarget = realPathOf(target);
    return !realFolder.isEmpty() && !realTarget.isEmpty() &&
           (XoUpdater::isRealParentInside(path, target) ||
            realTarget == realFolder + QLatin1Char('/') + info.fileName() ||
            realTarget.startsWith(realFolder + QLatin1Char('/') + info.fileName() + QLatin1Char('/')));
}

} // namespace

// A new folder ".tmpUndo.XXXXXX" in target, private to the side that makes
// it: where only root may write, the privileged server's, as the files it
// is to hold are. Named in the journal before it is made: made unnamed, a
// kill right after would leave it hidden in the target. Empty when none can
// be named or made.
static QString makeHolder(const QString &target)
{
    static const QLatin1String letters("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = target + QLatin1Char('/') + holderPrefix;
        for (int i = 0; i < 6; ++i) {
            name += letters.at(int(QRandomGenerator::global()->bounded(letters.size())));
        }
        if (XoUpdater::entryExists(name)) {
            continue;
        }
        if (!KeptAsideJournal::record(QString(), name, nullptr)) {
            return QString();
        }
        if (Vantle::TargetFileSystem::makeFolder(name, 0700)) {
            return name;
        }
        // A privileged server lost right after its mkdir made the folder and
        // never said so: the empty folder of the side that makes it, under
        // the name just drawn and named, is the one asked for. Another one
        // would leave it there for good.
        struct stat status;
        const uid_t maker = Vantle::TargetFileSystem::isServed(name) ? 0 : ::geteuid();
        if (::lstat(QFile::encodeName(name).constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
            status.st_uid == maker && (status.st_mode & 07777) == 0700 && status.st_nlink == 2 &&
            QDir(name).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            return name;
        }
        // Any other failure than a name taken already ends the search.
        if (!XoUpdater::entryExists(name)) {
            return QString();
        }
    }
    return QString();
}

// -- the operation

// Removes the folders that held undone files once they are empty; one that
// is not (or is no folder any more) stays.
// False when one stays.
static bool removeHolders(const QStringList &holders)
{
    bool removed = true;
    for (const QString &holder : holders) {
        const QFileInfo info(holder);
        if (XoUpdater::entryExists(holder) && (info.isSymLink() || !QDir(info.absolutePath()).rmdir(info.fileName()))) {
            qWarning().noquote() << QStringLiteral("Keeping %1: it is no longer an empty folder.").arg(holder);
            removed = false;
        }
    }
    return removed;
}

struct ExtractArchiveOperation::Private
{
    // The files the successful extractions moved aside, in the order of the
    // moves: kept until the undo puts them back or the run has succeeded.
    Callback::BackupFiles backups;
    // The next undo keeps aside what it takes away.
    bool reversibleUndo = false;
    // A reversible undo has run: what it took away waits in undone for
    // performOperation() to put it back, or for dropRollbackData().
    bool undoneKept = false;
    UndoneExtraction undone;

    // The identities were read back from the stored form (fromXml()): they
    // are judged as such, all but those of the paths in takenHere, which
    // this process extracted or saw rewritten since.
    bool storedIdentities = false;
    QSet<QString> takenHere;

    // recordedIdentities() of files, each marked as the stored form where
    // it is one.
    QVector<EntryIdentity> identitiesOf(const XoUpdater::UpdateOperation *operation, const QStringList &files) const;

    // The entries of the user's that stand where an extraction writes, told
    // from the installation's (see Callback::setUsersEntries()): an entry
    // is the installation's while an extraction among steps names it and
    // still finds what it left there (or knows nothing of what that was, as
    // a data file of an earlier build); any other is the user's: one that
    // an undo left to the user (their edit of a file an earlier version
    // made, their own file put in its place) or that the user made.
    // Read on the extracting thread, once the first such entry is met.
    static std::function<bool(const QString &path)> usersEntries(const QList<Operation *> &steps);

    // The names in backups under which the extractions keep entries of the
    // user's for good (see Callback::keptForUser()): the undo puts them back
    // with the rest, the run's success leaves them.
    QSet<QString> keptForUser;
    // The names under which the installer's extractions keep what stood at
    // their paths before the installation (see
    // Callback::keptBeforeInstallation()): the run's success leaves them, a
    // rollback that cannot put one back keeps it for a later start to.
    QSet<QString> keptBeforeInstallation;

    // An entry an extraction moved aside that could not go back to its name
    // (entry: the name, the name it is kept under). One of the product's
    // stays under its kept name, named, and a later start puts it back once
    // its place is free; one of the user's, kept for good, stays where it
    // is kept, named.
    static void keepLeft(ExtractArchiveOperation *operation, const QPair<QString, QString> &entry,
                         const QSet<QString> &keptForUser);

    // Puts back what the reversible undo took away: its removed folders with
    // their modes, then its files. Returns the error text, empty when all
    // came back.
    QString putBackUndone(ExtractArchiveOperation *operation);
};

QVector<EntryIdentity> ExtractArchiveOperation::Private::identitiesOf(const XoUpdater::UpdateOperation *operation,
                                                                      const QStringList &files) const
{
    QVector<EntryIdentity> identities = recordedIdentities(operation, files.size());
    if (storedIdentities) {
        for (int i = 0; i < files.size(); ++i) {
            identities[i].storedForm = !takenHere.contains(files.at(i));
        }
    }
    return identities;
}

void ExtractArchiveOperation::Private::keepLeft(ExtractArchiveOperation *operation,
                                                const QPair<QString, QString> &entry, const QSet<QString> &keptForUser)
{
    if (keptForUser.contains(entry.second)) {
        qWarning().noquote() << QStringLiteral("Your changed %1 stays kept as %2: something else stands at its name.")
                                    .arg(entry.first, entry.second);
        return;
    }
    operation->keepForPutBack(entry.second, entry.first);
}

std::function<bool(const QString &path)> ExtractArchiveOperation::Private::usersEntries(const QList<Operation *> &steps)
{
    struct Index
    {
        QMutex mutex;
        bool built = false;
        QHash<QString, QVector<EntryIdentity>> recorded;
    };
    auto index = std::make_shared<Index>();
    return [steps, index](const QString &path) {
        const QString name = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        QVector<EntryIdentity> recorded;
        {
            const QMutexLocker locker(&index->mutex);
            if (!index->built) {
                index->built = true;
                for (const Operation *step : steps) {
                    const auto *extraction = dynamic_cast<const ExtractArchiveOperation *>(step);
                    if (!extraction) {
                        continue;
                    }
                    const QStringList files = extraction->value(filesKey).toStringList();
                    const QVector<EntryIdentity> identities = extraction->d->identitiesOf(extraction, files);
                    for (int i = 0; i < files.size(); ++i) {
                        index->recorded[QDir::cleanPath(QFileInfo(files.at(i)).absoluteFilePath())].append(
                            identities.at(i));
                    }
                }
            }
            const auto found = index->recorded.constFind(name);
            if (found == index->recorded.cend()) {
                return true;
            }
            recorded = found.value();
        }
        return std::none_of(recorded.cbegin(), recorded.cend(), [&path](const EntryIdentity &identity) {
            if (!identity.isValid()) {
                return true;
            }
            const Ownership standing = judgePath(identity, path);
            return standing == Ownership::Ours || standing == Ownership::Unknown;
        });
    };
}

QStringList ExtractArchiveOperation::extractedEntriesAmong(const QList<XoUpdater::UpdateOperation *> &steps,
                                                           const QStringList &paths)
{
    QSet<QString> asked;
    for (const QString &path : paths) {
        asked.insert(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    }
    QSet<QString> found;
    for (const XoUpdater::UpdateOperation *step : steps) {
        const auto *extraction = dynamic_cast<const ExtractArchiveOperation *>(step);
        if (!extraction || asked.isEmpty()) {
            continue;
        }
        const QStringList files = extraction->value(filesKey).toStringList();
        const QVector<EntryIdentity> identities = extraction->d->identitiesOf(extraction, files);
        for (int i = 0; i < files.size(); ++i) {
            const QString name = QDir::cleanPath(QFileInfo(files.at(i)).absoluteFilePath());
            if (asked.contains(name) && identities.at(i).isValid() &&
                judgePath(identities.at(i), name) == Ownership::Ours) {
                found.insert(name);
                asked.remove(name);
            }
        }
    }
    QStringList sorted = found.values();
    sorted.sort();
    return sorted;
}

QString ExtractArchiveOperation::Private::putBackUndone(ExtractArchiveOperation *operation)
{
    const QString target = operation->arguments().value(1);
    QStringList failed;
    // The folders above its own that another step's undo took away since
    // (another component's, which shared them): made again on the way down
    // from the target, and this extraction's from now on, so that its later
    // undo takes them when empty.
    QStringList madeAbove;
    QSet<QString> ownFolders;
    for (const auto &removed : qAsConst(undone.removedFolders)) {
        ownFolders.insert(QDir::cleanPath(removed.first));
    }
    for (auto it = undone.removedFolders.crbegin(); it != undone.removedFolders.crend(); ++it) {
        // Each level up to the first that stands, or that this undo took
        // away itself (made again below, as its own).
        QStringList missing;
        for (QString level = QFileInfo(it->first).absolutePath();
             !XoUpdater::entryExists(level) && XoUpdater::isInside(level, target) &&
             !ownFolders.contains(QDir::cleanPath(level));
             level = QFileInfo(level).absolutePath()) {
            missing.prepend(level);
        }
        for (const QString &level : qAsConst(missing)) {
            QString reason;
            if (!folderOnTargetPath(level, target)) {
                break;
            }
            if (!KeptAsideJournal::recordCreatedPath(level, &reason) ||
                !Vantle::TargetFileSystem::makeFolder(level, 0777, &reason) ||
                !KeptAsideJournal::recordMadePath(level, &reason)) {
                qWarning().noquote() << QStringLiteral("Could not create the folder %1 again: %2").arg(level, reason);
                break;
            }
            madeAbove.append(level);
        }
    }
    if (!madeAbove.isEmpty()) {
        QStringList files = operation->value(filesKey).toStringList();
        QVector<EntryIdentity> identities = identitiesOf(operation, files);
        for (const QString &folder : qAsConst(madeAbove)) {
            files.append(folder);
            identities.append(EntryIdentity::of(folder));
            if (storedIdentities) {
                takenHere.insert(folder);
            }
        }
        storeFiles(operation, files, identities);
    }
    for (auto it = undone.removedFolders.crbegin(); it != undone.removedFolders.crend(); ++it) {
        const QString &folder = it->first;
        if (XoUpdater::entryExists(folder)) {
            continue;
        }
        QString reason;
        if (!folderOnTargetPath(folder, target)) {
            reason = QStringLiteral("it is not on the way to %1").arg(target);
        } else if (Vantle::TargetFileSystem::makeFolder(folder, 0777, &reason)) {
            QFile permissions(folder);
            if (!permissions.setPermissions(it->second)) {
                reason = permissions.errorString();
            }
        }
        if (!reason.isEmpty()) {
            qWarning().noquote() << QStringLiteral("Could not create the folder %1 again: %2").arg(folder, reason);
            failed.append(folder);
        }
    }
    // The undone files were taken from their places: whatever stands there
    // now is not this extraction's, and keeps its place.
    const Callback::BackupFiles left = restoreBackups(
        operation, undone.moved, target, [](const QString &) { return false; }, RecordedFiles::Keep);
    for (const auto &entry : left) {
        operation->keepForPutBack(entry.second, entry.first);
        failed.append(entry.first);
    }
    removeHolders(undone.holders);
    // What did not come back stays where it is: deleting it would lose it.
    undone = UndoneExtraction();
    undoneKept = false;
    if (failed.isEmpty()) {
        return QString();
    }
    return ExtractArchiveOperation::tr("Could not put back %1 of the installed files and folders: %2")
        .arg(QString::number(failed.size()), failed.join(QLatin1String(", ")));
}

ExtractArchiveOperation::ExtractArchiveOperation(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    setName(QStringLiteral("Extract"));
}

ExtractArchiveOperation::~ExtractArchiveOperation()
{
    // Nothing undoes this object's extractions any more.
    dropRollbackData();
}

void ExtractArchiveOperation::dropRollbackData()
{
    const QString target = arguments().value(1);
    for (const auto &backup : qAsConst(d->backups) + d->undone.moved) {
        QString error;
        // The user's: kept for good.
        if (!XoUpdater::entryExists(backup.second) || d->keptForUser.contains(backup.second) ||
            d->keptBeforeInstallation.contains(backup.second)) {
            continue;
        }
        if (!XoUpdater::isRealParentInside(backup.second, target)) {
            qWarning().noquote() << QStringLiteral("Not removing the backup %1: its real folder is not below the "
                                                   "target folder %2.")
                                        .arg(backup.second, target);
        } else if (!deleteFileNowOrLater(backup.second, &error)) {
            qWarning().noquote() << QStringLiteral("Could not remove the backup %1: %2").arg(backup.second, error);
        }
    }
    d->backups.clear();
    d->keptForUser.clear();
    d->keptBeforeInstallation.clear();
    // What the undo would have removed had it not kept the files aside.
    for (const QString &folder : qAsConst(d->undone.keptFolders)) {
        const QFileInfo info(folder);
        if (info.isDir() && !info.isSymLink() && folderOnTargetPath(folder, target)) {
            removeSystemGeneratedFiles(info.absoluteFilePath());
            QDir(info.absolutePath()).rmdir(info.fileName());
        }
    }
    removeHolders(d->undone.holders);
    d->undone = UndoneExtraction();
    d->undoneKept = false;
}

bool ExtractArchiveOperation::isKeptAsidePath(const QString &path)
{
    const QStringList parts = QDir::cleanPath(QDir::fromNativeSeparators(path)).split(QLatin1Char('/'));
    return std::any_of(parts.cbegin(), parts.cend(), [](const QString &part) {
        return part.startsWith(holderPrefix) && part.size() == holderPrefix.size() + 6;
    });
}

bool ExtractArchiveOperation::prepareReversibleUndo()
{
    d->reversibleUndo = true;
    return true;
}

void ExtractArchiveOperation::backup()
{
}

// What a failed extraction wrote goes again, newest first, before the
// backups come back: a retry would otherwise take the failed attempt's files
// and links for the user's, move them aside and put them back as such, and
// no rollback would remove them. Returns the paths still there, for the undo.
static QStringList removeWritten(ExtractArchiveOperation *operation, const QStringList &written, const QString &target)
{
    QStringList newestFirst;
    newestFirst.reserve(written.size());
    std::copy(written.crbegin(), written.crend(), std::back_inserter(newestFirst));
    WorkerThread remover(operation, newestFirst, target);
    remover.run();
    QStringList left;
    for (const QString &path : qAsConst(written)) {
        if (XoUpdater::entryExists(path)) {
            left.append(path);
        }
    }
    return left;
}

// The folders below target that hold what the extraction wrote and that
// another step of the installation made (see foldersMadeByOthers()): the
// extraction names them as made too, the outer ones first, so that its
// undo takes them away once empty as it takes its own.
static QStringList adoptedFolders(const ExtractArchiveOperation *operation, const QStringList &written,
                                  const QString &target)
{
    const QString root = QDir::cleanPath(QFileInfo(target).absoluteFilePath());
    QSet<QString> own;
    for (const QString &path : written) {
        own.insert(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    }
    // The folders on the way to what it wrote that it did not make.
    QSet<QString> seen;
    QSet<QString> found;
    for (const QString &path : written) {
        QString folder = QFileInfo(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).absolutePath();
        while (XoUpdater::isInside(folder, root) && !seen.contains(folder)) {
            seen.insert(folder);
            if (!own.contains(folder)) {
                found.insert(folder);
            }
            folder = QFileInfo(folder).absolutePath();
        }
    }
    const QHash<QString, EntryIdentity> madeByOthers = XoUpdater::foldersMadeByOthers(operation, found);
    QStringList adopted = madeByOthers.keys();
    // The outer folders first: the record is undone from its end.
    std::sort(adopted.begin(), adopted.end(), [](const QString &a, const QString &b) {
        return a.count(QLatin1Char('/')) < b.count(QLatin1Char('/'));
    });
    return adopted;
}

bool ExtractArchiveOperation::performOperation()
{
    const QStringList args = arguments();
    if (!checkArgumentCount(2)) {
        return false;
    }
    if (d->undoneKept) {
        // The files are those of this extraction, as "files" lists them.
        const QString error = d->putBackUndone(this);
        if (!error.isEmpty()) {
            setError(OperationError, error);
            return false;
        }
        return true;
    }

    Receiver receiver;
    Callback callback;
    connect(&callback, &Callback::currentFileChanged, this, &ExtractArchiveOperation::fileFinished);
    connect(&callback, &Callback::progressChanged, this, &ExtractArchiveOperation::progressChanged);
    if (auto *core = value(QStringLiteral("installer")).value<PackageManagerCore *>()) {
        connect(core, &PackageManagerCore::statusChanged, &callback, &Callback::statusChanged);
        // What stands where the new files go and is not the installation's
        // (what an extraction of it left there, as it left it) is the
        // user's: in the installer's run, all that the run itself did not
        // write.
        callback.setUsersEntries(Private::usersEntries(core->installationSteps()));
        callback.setInstallersRun(core->isInstaller());
    }

    auto runnable = std::make_unique<Runnable>(args.at(0), args.at(1), &callback);
    connect(runnable.get(), &Runnable::finished, &receiver, &Receiver::runnableFinished, Qt::QueuedConnection);

    QEventLoop loop;
    connect(&receiver, &Receiver::finished, &loop, &QEventLoop::quit);

    if (QThreadPool::globalInstance()->tryStart(runnable.get())) {
        runnable.release(); // the pool deletes it after run()
        loop.exec();
    } else {
        // No free worker: extract here. The outcome is taken over as the pool
        // path takes it, so a broken archive fails the step either way.
        runnable->run();
        QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
    }
    // The reports of the output text still on their way come before the outcome.
    callback.flushReports();
    if (thread() == QThread::currentThread()) {
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }

    // Stored once: rewriting the list at every path would cost more than the extraction of many small files.
    QStringList written = callback.paths();
    if (!receiver.success()) {
        written = removeWritten(this, written, args.at(1));
    } else {
        written = adoptedFolders(this, written, args.at(1)) + written;
    }
    if (!written.isEmpty() || !callback.paths().isEmpty()) {
        const QStringList before = value(filesKey).toStringList();
        const QVector<EntryIdentity> identitiesBefore = recordedIdentities(this, before.size());
        QStringList files;
        QVector<EntryIdentity> identities;
        files.reserve(written.size() + before.size());
        identities.reserve(written.size() + before.size());
        // What the extraction left, as its journal named it once the archive
        // was whole: no second look at each entry. What a failed one could
        // not take away again is known by its name alone.
        // A folder goes by its name, and only when empty: the reversible
        // undo of an update removes the folders it emptied, and putting them
        // back when the update fails makes other ones, which the data file
        // would then have to name anew.
        const QHash<QString, EntryIdentity> &made = callback.madeIdentities();
        for (auto it = written.crbegin(); it != written.crend(); ++it) {
            files.append(*it);
            EntryIdentity left;
            if (receiver.success()) {
                const auto named = made.constFind(*it);
                left = named != made.cend() ? *named : EntryIdentity::of(*it);
            }
            identities.append(left.type == EntryIdentity::Type::Folder ? EntryIdentity() : left);
        }
        files += before;
        identities += identitiesBefore;
        storeFiles(this, files, identities);
        if (d->storedIdentities) {
            for (const QString &path : qAsConst(written)) {
                d->takenHere.insert(path);
            }
        }
    }

    const Callback::BackupFiles backups = callback.backupFiles();
    if (receiver.success()) {
        d->backups += backups;
        d->keptForUser += callback.keptForUser();
        d->keptBeforeInstallation += callback.keptBeforeInstallation();
        return true;
    }

    // What could not go back stays under its kept name, named, and goes
    // back at a later start once its place is free. What the failed
    // extraction wrote and could not take away again is its own.
    const QSet<QString> keptForUser = callback.keptForUser();
    for (const auto &entry : restoreBackups(this, backups, args.at(1), [](const QString &) { return true; },
                                            RecordedFiles::Drop, keptForUser + callback.keptBeforeInstallation())) {
        Private::keepLeft(this, entry, keptForUser);
    }
    setError(OperationError, receiver.errorString());
    return false;
}

bool ExtractArchiveOperation::undoOperation()
{
    // The stored list need not be the one this program wrote. Files and links
    // of an extraction lie below its target; the folders it made may also be
    // the target or lie above it, and are only ever removed when empty.
    const QString target = arguments().value(1);
    const QStringList recorded = value(filesKey).toStringList();
    const QVector<EntryIdentity> identities = d->identitiesOf(this, recorded);
    QStringList files;
    QSet<QString> usersNow;
    // What the extraction left at each path it still takes: what stands
    // there makes way for what the archive had replaced only while it is
    // that.
    QHash<QString, EntryIdentity> written;
    QSet<QString> seen;
    for (int i = 0; i < recorded.size(); ++i) {
        const QString &path = recorded.at(i);
        // A file the user changed or put in place of the one the
        // extraction left (a line added to it, a link at its name) is the
        // user's now: it stays, and what the archive had replaced there
        // stays under its kept name.
        const EntryIdentity &left = identities.at(i);
        if (usersNow.contains(path)) {
            continue;
        }
        // Listed again for an earlier perform, the path holds what the
        // newest listing names, judged there already.
        const bool judged = seen.contains(path);
        seen.insert(path);
        if (!judged) {
            QString why;
            if (XoUpdater::isLeftToUser(left, path, &why)) {
                qWarning().noquote() << QStringLiteral("Not removing %1: %2.").arg(path, why);
                XoUpdater::StepEntries(this).leaveToUser(path);
                usersNow.insert(path);
                continue;
            }
            written.insert(path, left);
        }
        const QFileInfo info(path);
        const bool folder = info.isDir() && !info.isSymLink();
        const bool onTargetPath = XoUpdater::isInside(target, path)
            || QFileInfo(QDir::cleanPath(target)).absoluteFilePath() == QFileInfo(QDir::cleanPath(path)).absoluteFilePath();
        if (!target.isEmpty() && !XoUpdater::isProtectedPath(path)
            && (XoUpdater::isInside(path, target) || (folder && onTargetPath))) {
            files.append(path);
        } else {
            qWarning().noquote() << QStringLiteral("Not removing %1: it is not below the target folder %2.")
                                        .arg(path, target);
        }
    }
    auto *worker = new WorkerThread(this, files, target);
    const bool keepAside = d->reversibleUndo;
    d->reversibleUndo = false;
    QString holder;
    if (keepAside && !files.isEmpty()) {
        // Out of their folders, the files leave them to be removed as a plain
        // undo removes them, so that the next extraction makes and records
        // them anew. A target the extraction made itself would keep its
        // holder: the files then stay beside themselves.
        const QString cleanTarget = QDir::cleanPath(QFileInfo(target).absoluteFilePath());
        bool made = false;
        for (const QString &path : value(filesKey).toStringList()) {
            made = made || QDir::cleanPath(QFileInfo(path).absoluteFilePath()) == cleanTarget;
        }
        if (!made && QFileInfo(cleanTarget).isDir()) {
            // Without one, the files are kept beside themselves.
            holder = makeHolder(cleanTarget);
        }
    }
    worker->setKeepAside(keepAside, holder);
    connect(worker, &WorkerThread::currentFileChanged, this, &ExtractArchiveOperation::outputTextChanged);
    connect(worker, &WorkerThread::progressChanged, this, &ExtractArchiveOperation::progressChanged);

    QEventLoop loop;
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    worker->start(QThread::InheritPriority);
    loop.exec();
    if (keepAside) {
        // A second reversible undo without a perform in between keeps both.
        const UndoneExtraction &undone = worker->undone();
        d->undone.moved += undone.moved;
        d->undone.removedFolders += undone.removedFolders;
        d->undone.keptFolders += undone.keptFolders;
        if (!holder.isEmpty()) {
            d->undone.holders.append(holder);
            // One that cannot go now (its server was lost) goes with the
            // rest of what this undo kept.
            if (undone.moved.isEmpty() && removeHolders({holder})) {
                d->undone.holders.removeLast();
            }
        }
        d->undoneKept = true;
    }
    const QStringList failures = worker->failures();
    worker->deleteLater();

    // The archive's files are gone: what they replaced goes back. What
    // cannot stays under its kept name, named, and goes back at a later
    // start once its place is free.
    Callback::BackupFiles backups;
    for (const auto &entry : qAsConst(d->backups)) {
        if (usersNow.contains(entry.first)) {
            Private::keepLeft(this, entry, d->keptForUser);
        } else {
            backups.append(entry);
        }
    }
    const auto makesWay = [&written](const QString &path) {
        return !XoUpdater::isLeftToUser(written.value(path), path);
    };
    for (const auto &entry : restoreBackups(this, backups, target, makesWay, RecordedFiles::Drop,
                                            d->keptForUser + d->keptBeforeInstallation)) {
        Private::keepLeft(this, entry, d->keptForUser);
    }
    d->backups.clear();
    d->keptForUser.clear();
    d->keptBeforeInstallation.clear();
    if (!usersNow.isEmpty()) {
        // No later undo takes them: they are not this extraction's.
        dropFiles(this, usersNow);
    }
    if (!failures.isEmpty()) {
        // Each file that stays is named: the rollback must not pass for done.
        for (const QString &failure : failures) {
            qWarning().noquote() << failure;
        }
        setError(OperationError, tr("Could not remove %n extracted file(s): %1", nullptr, failures.size())
                                       .arg(failures.join(QLatin1String("; "))));
        return false;
    }
    return true;
}

void ExtractArchiveOperation::settleStoredValues()
{
    const QStringList files = value(filesKey).toStringList();
    const QVector<EntryIdentity> identities = d->identitiesOf(this, files);
    // Built anew rather than changed in place: GCC's overflow check misreads
    // a write into a shared QVector of them.
    std::vector<EntryIdentity> settled;
    settled.reserve(std::size_t(identities.size()));
    bool rewritten = false;
    for (int i = 0; i < files.size(); ++i) {
        settled.push_back(rewrittenEntry(identities.at(i), files.at(i)));
        if (settled.back() != identities.at(i)) {
            rewritten = true;
            if (d->storedIdentities) {
                d->takenHere.insert(files.at(i));
            }
        }
    }
    if (rewritten) {
        storeFiles(this, files, QVector<EntryIdentity>(settled.cbegin(), settled.cend()));
    }
}

bool ExtractArchiveOperation::fromXml(const QDomDocument &document)
{
    const bool read = Operation::fromXml(document);
    d->storedIdentities = true;
    d->takenHere.clear();
    return read;
}

bool ExtractArchiveOperation::testOperation()
{
    return true;
}

Operation *ExtractArchiveOperation::clone() const
{
    return new ExtractArchiveOperation;
}

void ExtractArchiveOperation::fileFinished(const QString &progress)
{
    emit outputTextChanged(progress);
}

// -- Callback

ExtractArchiveOperation::Callback::Callback(QObject *parent)
    : QObject(parent)
    , m_state(Lib7z::Abi::S_OK)
{
    connect(&m_batch, &ExtractionReportBatch::ready, this, &Callback::deliverReports, Qt::QueuedConnection);
}

ExtractArchiveOperation::Callback::~Callback() = default;

ExtractArchiveOperation::Callback::BackupFiles ExtractArchiveOperation::Callback::backupFiles() const
{
    return m_backupFiles;
}

QString ExtractArchiveOperation::Callback::generateBackupName(const QString &path)
{
    // Any entry takes a name, a dangling link included.
    const QString base = path + QLatin1String(".tmpUpdate");
    QString candidate = base;
    for (int i = 0; XoUpdater::entryExists(candidate); ++i) {
        candidate = base + QLatin1Char('.') + QString::number(i);
    }
    return candidate;
}

bool ExtractArchiveOperation::Callback::prepareForItems(const QStringList &paths)
{
    // Named by archive, in one record before the first is made: a run killed
    // before its end loses them at the next start.
    QString error;
    if (!KeptAsideJournal::recordCreated(paths, &error)) {
        qCritical().noquote() << error;
        return false;
    }
    m_named = paths;
    return true;
}

bool ExtractArchiveOperation::Callback::recordMade(QString *error)
{
    const QStringList named = std::exchange(m_named, QStringList());
    QVector<EntryIdentity> identities;
    const bool recorded = KeptAsideJournal::recordMade(named, error, &identities);
    m_made.reserve(named.size());
    for (int i = 0; i < named.size() && i < identities.size(); ++i) {
        m_made.insert(named.at(i), identities.at(i));
    }
    return recorded;
}

bool ExtractArchiveOperation::Callback::entryMade(const QString &path, int fd)
{
    const EntryIdentity made = fd >= 0 ? EntryIdentity::ofDescriptor(fd) : EntryIdentity::of(path);
    QString error;
    if (!KeptAsideJournal::recordMaking({path}, {made}, {}, &error)) {
        qCritical().noquote() << error;
        return false;
    }
    return true;
}

bool ExtractArchiveOperation::Callback::filesMade(const QStringList &paths, const QVector<EntryIdentity> &made)
{
    QString error;
    if (!KeptAsideJournal::recordMaking(paths, made, {}, &error)) {
        qCritical().noquote() << error;
        return false;
    }
    return true;
}

QString ExtractArchiveOperation::Callback::journalOfMadeFiles() const
{
    const QString journal = KeptAsideJournal::path();
    return journal.isEmpty() ? journal : QFileInfo(journal).absoluteFilePath();
}

bool ExtractArchiveOperation::Callback::passingNamed(const QString &, const QString &passing)
{
    QString error;
    if (!KeptAsideJournal::recordCreated({passing}, &error, true)) {
        qCritical().noquote() << error;
        return false;
    }
    return true;
}

bool ExtractArchiveOperation::Callback::entryRenaming(const QString &path, const QString &passing,
                                                      const EntryIdentity &made)
{
    QString error;
    if (!KeptAsideJournal::recordReplacing(path, passing, made, &error)) {
        qCritical().noquote() << error;
        return false;
    }
    return true;
}

bool ExtractArchiveOperation::Callback::prepareForFile(const QString &filePath)
{
    // Any entry moves aside, a link as the link itself, so that a failed extraction can put it back.
    if (!m_createBackups || !entryPresent(filePath)) {
        return true;
    }
    QString backup;
    QString error;
    // Met a second time, the entry is the one this extraction just wrote.
    const bool first = !m_prepared.contains(filePath);
    m_prepared.insert(filePath);
    if (first && m_isUsers && m_isUsers(filePath)) {
        // The user's: kept beside the new file for good, not dropped with
        // what the run keeps for its rollback alone.
        if (!KeptAsideJournal::keepForUser(filePath, &backup, &error)) {
            qCritical("Could not rename %s to %s: %s", qPrintable(filePath), qPrintable(backup), qPrintable(error));
            return false;
        }
        if (m_installersRun) {
            qWarning().noquote() << QStringLiteral("The file that was at %1 before the installation is kept as %2.")
                                        .arg(filePath, backup);
        } else {
            qWarning().noquote() << QStringLiteral("Your changed %1 is kept as %2: the new version's file takes its "
                                                   "name.")
                                        .arg(filePath, backup);
        }
        (m_installersRun ? m_keptBeforeInstallation : m_keptForUser).insert(backup);
        m_backupFiles.append(qMakePair(filePath, backup));
        return true;
    }
    if (!moveAside(filePath, &backup, &error)) {
        qCritical("Could not rename %s to %s: %s", qPrintable(filePath), qPrintable(backup), qPrintable(error));
        return false;
    }
    m_backupFiles.append(qMakePair(filePath, backup));
    return true;
}

void ExtractArchiveOperation::Callback::setCurrentFile(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    bool send = false;
    {
        QMutexLocker locker(&m_pathsMutex);
        m_paths.append(native);
        send = batchDue(m_paths.size() == 1);
    }
    if (send) {
        emit m_batch.ready();
    }
}

bool ExtractArchiveOperation::Callback::batchDue(bool first)
{
    // Fast enough to follow by eye, seldom enough to cost nothing next to the files.
    constexpr qint64 interval = 40;
    const qint64 now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    if (m_batchPending || (!first && m_lastBatch != 0 && now - m_lastBatch < interval)) {
        return false;
    }
    m_batchPending = true;
    m_lastBatch = now;
    return true;
}

void ExtractArchiveOperation::Callback::deliverReports()
{
    QStringList paths;
    double progress = -1;
    {
        QMutexLocker locker(&m_pathsMutex);
        // Cleared before taking: what is reported from now on comes with the next batch.
        m_batchPending = false;
        paths = m_paths.mid(m_emittedPaths);
        m_emittedPaths = m_paths.size();
        progress = m_progress;
    }
    for (const QString &path : qAsConst(paths)) {
        emit currentFileChanged(path);
    }
    if (progress >= 0 && progress != m_emittedProgress) {
        m_emittedProgress = progress;
        emit progressChanged(progress);
    }
}

void ExtractArchiveOperation::Callback::flushReports()
{
    deliverReports();
}

QStringList ExtractArchiveOperation::Callback::paths() const
{
    QMutexLocker locker(&m_pathsMutex);
    return m_paths;
}

Lib7z::Abi::HRESULT ExtractArchiveOperation::Callback::setCompleted(quint64 completed, quint64 total)
{
    if (total != 0) {
        bool send = false;
        {
            QMutexLocker locker(&m_pathsMutex);
            m_progress = double(completed) / double(total);
            send = batchDue(false);
        }
        if (send) {
            emit m_batch.ready();
        }
    }
    return m_state.loadAcquire();
}

void ExtractArchiveOperation::Callback::statusChanged(PackageManagerCore::Status status)
{
    switch (status) {
    case PackageManagerCore::Failure:
        m_state.storeRelease(Lib7z::Abi::E_FAIL);
        break;
    case PackageManagerCore::Canceled:
        m_state.storeRelease(Lib7z::Abi::E_ABORT);
        break;
    default:
        break;
    }
}

// -- Runnable

ExtractArchiveOperation::Runnable::Runnable(const QString &archivePath, const QString &targetDirectory,
                                            Callback *callback)
    : m_archivePath(archivePath)
    , m_targetDirectory(targetDirectory)
    , m_callback(callback)
{
    setAutoDelete(true);
}

ExtractArchiveOperation::Runnable::~Runnable() = default;

void ExtractArchiveOperation::Runnable::run()
{
    bool success = false;
    QString errorString;
    {
        // Closed before the outcome is reported: an "installer://" resource
        // opens only once at a time, and the waiting step may go straight on
        // to extract the same archive again.
        QFile archive(m_archivePath);
        if (!archive.open(QIODevice::ReadOnly)) {
            errorString = tr("Could not open %1 for reading: %2.").arg(m_archivePath, archive.errorString());
        } else {
            try {
                Lib7z::extractArchive(&archive, m_targetDirectory, m_callback);
                // Once every entry is whole, its times set: the identities
                // a recovery after a kill judges the entries by.
                success = m_callback->recordMade(&errorString);
            } catch (const Lib7z::SevenZipException &e) {
                errorString = tr("Error while extracting '%1': %2").arg(m_archivePath, e.message());
            } catch (...) {
                errorString = tr("Unknown exception caught while extracting %1.").arg(m_archivePath);
            }
        }
    }
    emit finished(success, errorString);
}

// -- Receiver

ExtractArchiveOperation::Receiver::Receiver(QObject *parent)
    : QObject(parent)
{
}

ExtractArchiveOperation::Receiver::~Receiver() = default;

void ExtractArchiveOperation::Receiver::runnableFinished(bool ok, const QString &msg)
{
    m_success = ok;
    m_errorString = msg;
    emit finished();
}

// -- WorkerThread

WorkerThread::WorkerThread(ExtractArchiveOperation *operation, const QStringList &files, const QString &target,
                           QObject *parent)
    : QThread(parent)
    , m_operation(operation)
    , m_files(files)
    , m_target(target)
{
    setObjectName(QStringLiteral("ExtractArchive"));
}

WorkerThread::~WorkerThread() = default;

void WorkerThread::run()
{
    if (!m_keepAside) {
        for (int i = 0; i < m_files.size(); ++i) {
            handle(i, QString());
        }
        return;
    }
    // What waits for the batch's records: its files, each with the name the
    // journal gives it, and the paths that come after the first of them
    // (no name), handled in the list's order once the records are on the
    // disk.
    QVector<QPair<int, QString>> waiting;
    int files = 0;
    // The number of the next name in the holder.
    int held = 0;
    for (int i = 0; i < m_files.size(); ++i) {
        const QFileInfo info(m_files.at(i));
        if (!info.isSymLink() && !info.isFile()) {
            if (waiting.isEmpty()) {
                handle(i, QString());
            } else {
                waiting.append(qMakePair(i, QString()));
            }
            continue;
        }
        waiting.append(qMakePair(i, m_holder.isEmpty()
                                        ? ExtractArchiveOperation::Callback::generateBackupName(
                                              info.absoluteFilePath())
                                        : m_holder + QLatin1Char('/') + QString::number(held++)));
        if (++files == keptAsideBatch) {
            keepAside(waiting);
            waiting.clear();
            files = 0;
        }
    }
    keepAside(waiting);
}

void WorkerThread::keepAside(const QVector<QPair<int, QString>> &batch)
{
    QVector<QPair<QString, QString>> records;
    for (const auto &entry : batch) {
        if (!entry.second.isEmpty()) {
            records.append(qMakePair(QFileInfo(m_files.at(entry.first)).absoluteFilePath(), entry.second));
        }
    }
    QString error;
    const bool named = KeptAsideJournal::recordAll(records, &error);
    if (!named) {
        // Each file then tries on its own, named in a record of its own.
        qWarning().noquote() << error;
    }
    for (const auto &entry : batch) {
        handle(entry.first, named ? entry.second : QString());
    }
}

void WorkerThread::handle(int index, const QString &named)
{
    const QString &path = m_files.at(index);
    emit currentFileChanged(path);
    emit progressChanged(double(index + 1) / double(m_files.size()));

    const QFileInfo info(path);
    if (info.isSymLink() || info.isFile()) {
        // A link planted on the way since the extraction would lead the removal out of the target.
        if (!XoUpdater::isRealParentInside(path, m_target)) {
            qWarning().noquote() << QStringLiteral("Not removing %1: its real folder is not below the target folder %2.")
                                        .arg(path, m_target);
            return;
        }
        if (!m_keepAside) {
            QString error;
            if (!m_operation->deleteFileNowOrLater(info.absoluteFilePath(), &error)) {
                m_failures.append(error);
            }
            return;
        }
        // The name the journal holds for it, or else the first free one
        // beside it, named in a record of its own.
        QString backup = named;
        QString error;
        const QByteArray original = QFile::encodeName(info.absoluteFilePath());
        struct stat before;
        const bool knownBefore = !backup.isEmpty() && ::lstat(original.constData(), &before) == 0;
        bool moved = !backup.isEmpty() &&
            Vantle::TargetFileSystem::renameNoReplace(info.absoluteFilePath(), backup, &error);
        if (!moved && knownBefore) {
            // A privileged server lost right after its rename moved the file
            // and never said so. Taken for unmoved, the file would stay
            // under the kept name when the run rolls back, named nowhere.
            // It was moved when nothing is at its own name any more and the
            // very entry (device and inode, which a rename keeps) is under
            // the name the journal holds for it, or, in root's own folders
            // where only the server works, when nothing is at its name: no
            // one else can have taken it away there, and the holder, root's
            // alone, may be closed to this process.
            struct stat there;
            const bool gone = ::lstat(original.constData(), &there) != 0 && errno == ENOENT;
            struct stat after;
            const bool same = ::lstat(QFile::encodeName(backup).constData(), &after) == 0 &&
                after.st_dev == before.st_dev && after.st_ino == before.st_ino;
            moved = gone && (same || Vantle::TargetFileSystem::isServed(info.absoluteFilePath(), backup));
        }
        moved = moved || moveAside(info.absoluteFilePath(), &backup, &error);
        if (moved) {
            m_undone.moved.append(qMakePair(info.absoluteFilePath(), backup));
        } else {
            // Left in place, an extraction over it moves it aside itself.
            qWarning().noquote() << QStringLiteral("Could not move %1 aside: %2").arg(path, error);
        }
    } else if (info.isDir() && folderOnTargetPath(path, m_target)) {
        if (!m_keepAside) {
            removeSystemGeneratedFiles(info.absoluteFilePath());
            QDir(info.absolutePath()).rmdir(info.fileName());
        } else if (const QFileDevice::Permissions mode = info.permissions();
                   QDir(info.absolutePath()).rmdir(info.fileName())) {
            m_undone.removedFolders.append(qMakePair(info.absoluteFilePath(), mode));
        } else {
            m_undone.keptFolders.append(info.absoluteFilePath());
        }
    }
}

} // namespace Vantle
