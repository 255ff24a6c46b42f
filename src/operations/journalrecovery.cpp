// What the next start does with a journal a run left: the recovery's policy.
// The journal is read whole (see JournalFormat) and carried out in one pass
// over its records: newest first for a run that did not succeed (its
// rollback), or, for one that did, by renaming what its commit still owes
// and dropping what it kept for its rollback.
//
// Whatever the pass removes, replaces or restores is the run's own: the
// entry the run left at a name, unchanged since (see EntryIdentity). What
// the user changed or put in its place since stays, named in a warning.
#include "operations/keptasidejournal.h"
#include "operations/keptasidejournal_p.h"

#include "foundation/entryidentity.h"
#include "operations/extractarchiveoperation.h"
#include "operations/journalformat.h"
#include "operations/operationpaths.h"
#include "platform/oserror.h"
#include "platform/processes.h"
#include "platform/threadfsidentity.h"
#include "server/atomicsave.h"
#include "server/rootsown.h"
#include "server/targetfilesystem.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <iterator>

#include <cerrno>
#include <climits>
#include <csignal>

#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vantle {

using namespace KeptAsideJournalPrivate;
using JournalFormat::Record;
using JournalFormat::RecordType;

namespace {

// Status change times are whole seconds on some file systems, and the clock
// the record's time comes from is not the file system's. Only for what a
// record names without the identity the run left (a run killed between
// creating an entry and naming what it left, or a journal of the format
// before identities).
constexpr qint64 createdTimeSlackSeconds = 2;

QString cleaned(const QString &path)
{
    return QDir::cleanPath(path);
}

// Whether the process that wrote a journal still runs: its id is taken by
// the process that started when the journal says, not by another program
// that got the id after it ended.
bool ownerRuns(qint64 pid, const QByteArray &startMark)
{
    if (pid <= 0 || pid != qint64(pid_t(pid)) || pid == qint64(::getpid()) ||
        (::kill(pid_t(pid), 0) != 0 && errno != EPERM)) {
        return false;
    }
    // Without a start to compare, the id is all there is to go by.
    if (startMark.isEmpty()) {
        return true;
    }
    return Platform::processStartMark(int(pid)) == startMark;
}

// Whether copy is named as the steps name the copy of original made before
// an edit ("<file>.before-edit[.N]"), in the same folder as written.
bool isCopyBeside(const QString &original, const QString &copy)
{
    const QFileInfo originalInfo(cleaned(original));
    const QFileInfo copyInfo(cleaned(copy));
    const QString base = originalInfo.fileName() + copiedSuffix;
    const QString copyName = copyInfo.fileName();
    bool numbered = false;
    if (copyName.size() > base.size() + 1 && copyName.startsWith(base + QLatin1Char('.'))) {
        copyName.mid(base.size() + 1).toUInt(&numbered);
    }
    return !originalInfo.fileName().isEmpty() && (copyName == base || numbered) &&
           copyInfo.absolutePath() == originalInfo.absolutePath();
}

// Only what a run of this installation could have kept aside: both paths
// below the folder that holds the journal, and the kept one under a name the
// runs give (in a ".tmpUndo.*" folder, or "*.tmpUpdate*" beside the file).
// The journal is a file in the target like any other; it names nothing else
// that the recovery would move or delete.
bool isKeptAsideEntry(const QString &original, const QString &keptAside, const QString &folder, RecordType type)
{
    const QString originalName = QFileInfo(original).fileName();
    const QString keptName = QFileInfo(keptAside).fileName();
    // Out of the way of the run's own file, or of a new version's (the user's).
    const bool setAsideSo = keptName.startsWith(originalName + setAsideSuffix) ||
                            keptName.startsWith(originalName + userChangedSuffix);
    const bool namedSo = type == RecordType::SetAside ? setAsideSo
                         : type == RecordType::Copied ? isCopyBeside(original, keptAside)
                                                      : ExtractArchiveOperation::isKeptAsidePath(
                                                            QDir(folder).relativeFilePath(keptAside)) ||
                                                            keptName.startsWith(originalName + keptSuffix);
    return namedSo && XoUpdater::isInside(original, folder) && XoUpdater::isInside(keptAside, folder) &&
           XoUpdater::isRealParentInside(keptAside, folder);
}

// Makes the folders on the way to path again, each only below folder and
// never through a link.
bool makeParents(const QString &path, const QString &folder)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (QFileInfo(parent).isDir()) {
        return XoUpdater::isRealParentInside(path, folder);
    }
    if (!makeParents(parent, folder) || !TargetFileSystem::makeFolder(parent, 0777)) {
        return false;
    }
    return XoUpdater::isRealParentInside(path, folder);
}

// Whether the files at first and second hold the same bytes; false when
// either cannot be read.
bool holdsTheSame(const QString &first, const QString &second)
{
    QString reason;
    const QByteArray digest = KeptAsideJournalPrivate::digestOf(first, &reason);
    return !digest.isEmpty() && QFileInfo(first).size() == QFileInfo(second).size() &&
           digest == KeptAsideJournalPrivate::digestOf(second, &reason);
}

void removeLeft(const QString &path)
{
    const QFileInfo info(path);
    const bool removed =
        info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : TargetFileSystem::removeEntry(path);
    if (!removed) {
        qWarning().noquote() << QStringLiteral("Could not remove %1, left by a run that ended.").arg(path);
    }
}

// The ".tmpUndo.*" folder that held path goes when it is empty.
void removeEmptyHolder(const QString &path)
{
    const QFileInfo holder(QFileInfo(path).absolutePath());
    if (holder.fileName().startsWith(QLatin1String(".tmpUndo.")) && !holder.isSymLink()) {
        TargetFileSystem::removeFolder(holder.absoluteFilePath());
    }
}

// Whether the journal at path can name entries outside its folder: a journal
// is a file that whoever may write the installation's folder may write, and
// the recovery runs at the start of a later run too, maybe one with more
// rights. Trusted when this user wrote it, or root in a place that is root's
// alone, and no one else may write it; a process of root's trusts only the
// latter.
bool journalTrustedOutside(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode) ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return false;
    }
    const uid_t self = ::geteuid();
    if (status.st_uid == self && self != 0) {
        return true;
    }
    return status.st_uid == 0 && RootsOwn::isRootsOwnPlace(path);
}

enum class Actor { Itself, User, NoOne };

// Whom a process of root's carries out the journal in folder as: itself
// where every folder on the way is root's alone, which nobody else can
// change; else the user who owns the first entry on the way that is not
// root's, who can change, swap or link anything below it at any moment,
// between any look and any act. As that user, root's acts reach only what
// that user may change anyway, wherever a link leads them. NoOne for a
// folder on the way that others may write and that is nobody's in
// particular.
Actor actorIn(const QString &folder, uid_t *uid, gid_t *gid)
{
    if (RootsOwn::isRootsOwnFolder(folder)) {
        return Actor::Itself;
    }
    QByteArray way;
    const QList<QByteArray> parts = QFile::encodeName(cleaned(folder)).split('/');
    for (const QByteArray &part : parts) {
        if (part.isEmpty()) {
            continue;
        }
        way += '/' + part;
        struct stat status;
        if (::lstat(way.constData(), &status) != 0) {
            return Actor::NoOne;
        }
        if (status.st_uid != 0) {
            *uid = status.st_uid;
            const struct passwd *account = ::getpwuid(status.st_uid);
            *gid = account ? account->pw_gid : status.st_gid;
            return Actor::User;
        }
        if (S_ISDIR(status.st_mode) && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
            (status.st_mode & S_ISVTX) == 0) {
            return Actor::NoOne;
        }
    }
    return Actor::NoOne;
}

// Whether path names one entry by a plain absolute path, cleaned as written,
// with name its last part.
bool isPlainAbsolutePath(const QString &path, QByteArray *name)
{
    *name = QFile::encodeName(QFileInfo(path).fileName());
    return QDir::isAbsolutePath(path) && cleaned(path) == path && !name->isEmpty() && *name != "." && *name != "..";
}

// Opens the folder parent as written, following no link on its way: the
// folder opened is the one named. -1 with the reason otherwise, an empty one
// when it is not there.
int openFolderAsWritten(const QString &parent, QString *reason)
{
    const int folder = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        const int failure = errno;
        *reason = failure == ELOOP || failure == ENOTDIR ? QStringLiteral("a link is on its way")
                  : failure == ENOENT                    ? QString()
                                                         : osErrorText(failure);
        return -1;
    }
    char opened[PATH_MAX];
    const QByteArray fdLink = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(folder);
    const ssize_t length = ::readlink(fdLink.constData(), opened, sizeof opened);
    if (length <= 0 || size_t(length) >= sizeof opened || QFile::decodeName(QByteArray(opened, int(length))) != parent) {
        ::close(folder);
        *reason = QStringLiteral("a link is on its way");
        return -1;
    }
    return folder;
}

// A file that a rename makes final: the data file, and those renamed after it.
struct FinalFile
{
    QString from;
    QString to;
    QByteArray digest;
};

// Whether a run that ended before it said so had succeeded: its data file
// is the one it committed. False with the reason when that cannot be told.
bool dataFileCommitted(const FinalFile &data, const QString &journal, const QString &folder, bool *committed,
                       QString *reason)
{
    *committed = false;
    const QString &dataFile = data.to;
    if (dataFile.isEmpty()) {
        return true;
    }
    if (!XoUpdater::isInside(dataFile, folder)) {
        qWarning().noquote() << QStringLiteral("Not using the data file %1 that %2 names: it is not inside %3.")
                                    .arg(dataFile, journal, folder);
        return true;
    }
    if (!XoUpdater::entryExists(dataFile)) {
        return true;
    }
    const QByteArray digest = digestOf(dataFile, reason);
    if (digest.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Cannot read %1: %2").arg(dataFile, *reason);
        *reason = QCoreApplication::translate("Vantle::KeptAsideJournal", "cannot read %1: %2").arg(dataFile, *reason);
        return false;
    }
    *committed = digest == data.digest;
    return true;
}

// Renames, after a data file that took its place, the files the run had
// finished for its new state and not renamed yet. A file is renamed only
// while it holds what the run committed; one already renamed is no longer
// there. False when one that is there cannot be renamed.
bool rollForward(const QVector<FinalFile> &owed, const QString &folder, bool *renamed, QStringList *failures)
{
    bool allDone = true;
    for (const FinalFile &file : owed) {
        if (!XoUpdater::entryExists(file.from)) {
            continue;
        }
        const QFileInfo info(file.from);
        QString reason;
        if (!XoUpdater::isInside(file.from, folder) || !XoUpdater::isInside(file.to, folder) ||
            !XoUpdater::isRealParentInside(file.from, folder) || !XoUpdater::isRealParentInside(file.to, folder)) {
            reason = QStringLiteral("it is not inside %1").arg(folder);
        } else if (info.isSymLink() || !info.isFile() || digestOf(file.from, &reason) != file.digest) {
            // Not what the run made: whoever put it there keeps it.
            qWarning().noquote()
                << QStringLiteral("Not putting %1 in the place of %2: it is not the file the run finished.")
                       .arg(file.from, file.to);
            continue;
        } else if (TargetFileSystem::renameReplacing(file.from, file.to, &reason)) {
            TargetFileSystem::syncToDisk(QFileInfo(file.to).absolutePath());
            *renamed = true;
            continue;
        }
        const QString failure =
            QStringLiteral("Could not put %1 in the place of %2: %3").arg(file.from, file.to, reason);
        qWarning().noquote() << failure;
        failures->append(failure);
        allDone = false;
    }
    return allDone;
}

// The holder folders, once empty unless something stayed in them.
void removeHolderFolders(const QStringList &holders, const QString &folder)
{
    for (const QString &holder : holders) {
        const QFileInfo info(holder);
        if (info.isDir() && !info.isSymLink() && ExtractArchiveOperation::isKeptAsidePath(holder) &&
            XoUpdater::isInside(holder, folder) && XoUpdater::isRealParentInside(holder, folder)) {
            TargetFileSystem::removeFolder(info.absoluteFilePath());
        }
    }
}

// What the run left at a name after its last write there (a Made record):
// the entry itself, or, for a file it edited, the file the name leads to.
// A file the run renamed over it (a Replacing record) adds the one that
// rename put there: the run was killed before or after it.
struct LeftThere
{
    // Any of them is the run's.
    QVector<EntryIdentity> identities;
    bool followed = false;
    // Named by a Replacing record and no newer Made one: the entry an
    // older record names, which the rename replaces, is the run's too.
    bool beforeRename = false;

    bool isKnown() const
    {
        return std::any_of(identities.cbegin(), identities.cend(),
                           [](const EntryIdentity &identity) { return identity.isValid(); });
    }
    // judge() against the one of them now stands closest to: the run's
    // when it is any of them.
    Ownership judge(const EntryIdentity &now) const
    {
        Ownership best = Ownership::Replaced;
        for (const EntryIdentity &identity : identities) {
            const Ownership standing = Vantle::judge(identity, now);
            if (standing == Ownership::Ours || standing == Ownership::Gone) {
                return standing;
            }
            if (standing == Ownership::Changed) {
                best = standing;
            }
        }
        return best;
    }
    // As judgePath(), for the entry at path now.
    Ownership judgePath(const QString &path, QString *why) const
    {
        QString reason;
        const EntryIdentity now = EntryIdentity::of(path, &reason);
        const Ownership ownership = reason.isEmpty() ? judge(now) : Ownership::Unknown;
        if (why) {
            *why = ownership == Ownership::Unknown ? reason : ownershipText(ownership);
        }
        return ownership;
    }
};

// The file path leads to, as it is now.
EntryIdentity identityFollowing(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return EntryIdentity();
    }
    return EntryIdentity::fromStatus(status);
}

// One pass over a journal's records, and what it learns on its way.
class Pass
{
public:
    Pass(const JournalFormat::Journal &journal, const QString &path, const QString &folder, bool trustedOutside)
        : m_records(journal.records)
        , m_journal(path)
        , m_folder(folder)
        , m_trustedOutside(trustedOutside)
        , m_earlierFormat(journal.earlierFormat)
    {
    }

    // The rollback: newest record first. False when a kept entry or a kept
    // file could not be put back.
    bool rollBack(bool *filesRestored);
    // After a run that succeeded: the kept entries only its rollback needed
    // go, newest first; those it could not put back go back instead, and
    // after a run that rolled back, all still kept stays. False when one
    // could not be handled.
    bool dropKept(bool rolledBack);
    // What could not be done, each saying what stands in the way.
    const QStringList &failures() const { return m_failures; }

private:
    // Names what could not be done, in a warning and for the start that
    // refuses to go on; false.
    bool fail(const QString &text, bool warn = true)
    {
        if (warn) {
            qWarning().noquote() << text;
        }
        m_failures.append(text);
        return false;
    }
    void dropCopied(const Record &record);
    bool putBackKept(const Record &record);
    bool putBackOwed(const QString &original, const QString &keptAside);
    bool isOutside(const QString &original, const QString &keptAside) const;
    int openOutside(const QString &original, const QString &keptAside, QByteArray *originalName,
                    QByteArray *keptName, QString *why) const;
    bool isKeptOutsideStillOurs(const Record &record, const struct stat &status, QString *why) const;
    bool putBackOutside(const Record &record, bool owed);
    void dropKeptOutside(const Record &record);
    bool restoreSaved(const Record &record, int index, bool *changed, QString *reason);
    void removeCreated(const Record &record, int index);
    void removeCreatedOutside(const QString &path, const Record &record, const LeftThere *left);
    bool moveBack(const Record &record);
    bool restoreCopied(const Record &record, int index);
    bool isCopyOfTheRunsOwn(const Record &record, int index) const;
    bool restoreThroughLink(const Record &record, const struct stat &copyStatus);
    bool putBackSetAside(const Record &record);
    bool isBackInEarlierFormat(const QString &path, int index) const;
    bool isKeptStillOurs(const Record &record, QString *why) const;
    const LeftThere *leftThere(const QString &path) const;
    void takeMade(const Record &record);
    void takeMaking(const Record &record);
    void takeReplacing(const Record &record);
    void takeOutAdded(const Record &record, int index);
    bool isCreatedBefore(const QString &path, int index) const;
    bool mayChangeOutside(const QString &path, QString *why) const;

    const QVector<Record> &m_records;
    const QString m_journal;
    const QString m_folder;
    const bool m_trustedOutside;
    const bool m_earlierFormat;
    QStringList m_failures;
    // What the run last left at each name, from its newest Made record (and
    // the Replacing records newer than it).
    QHash<QString, LeftThere> m_made;
    // Names a later record of the run has dealt with already in this pass:
    // an entry of the user's is back there, or what the user changed there
    // was kept and named; an earlier record of the same name leaves it.
    QSet<QString> m_settled;
    // Kept names of entries that go back whatever the run's end.
    QSet<QString> m_owed;
    // The destinations that still hold what the run moved there.
    QSet<QString> m_movedStays;
    // Files a step's text was taken out of (an Added record): the copy from
    // before the step no longer holds what they should, and goes.
    QSet<QString> m_takenOut;
    QStringList m_holders;
};

void Pass::takeMade(const Record &record)
{
    for (int i = 0; i < record.paths.size() && i < record.identities.size(); ++i) {
        const QString path = cleaned(record.paths.at(i));
        // Newest first: the first seen is what the run left last. One the
        // run could not take (a folder it could not look into) tells
        // nothing: the entry is judged as one named without it.
        const auto found = m_made.find(path);
        if (found == m_made.end()) {
            m_made.insert(path, LeftThere{{record.identities.at(i)}, record.flag, false});
        } else if (found->beforeRename) {
            // What a rename named since was to replace.
            found->identities.append(record.identities.at(i));
            found->beforeRename = false;
        }
    }
}

void Pass::takeMaking(const Record &record)
{
    // Each path the record names once or twice (the entry as made, and as
    // the writes that follow leave it): all of them are the run's.
    QHash<QString, QVector<EntryIdentity>> named;
    QStringList order;
    for (int i = 0; i < record.paths.size() && i < record.identities.size(); ++i) {
        const QString path = cleaned(record.paths.at(i));
        if (!named.contains(path)) {
            order.append(path);
        }
        named[path].append(record.identities.at(i));
    }
    for (const QString &path : qAsConst(order)) {
        const auto found = m_made.find(path);
        if (found == m_made.end()) {
            m_made.insert(path, LeftThere{named.value(path), false, false});
        } else if (found->beforeRename) {
            found->identities += named.value(path);
            found->beforeRename = false;
        }
    }
}

void Pass::takeReplacing(const Record &record)
{
    const QString path = cleaned(record.path);
    const EntryIdentity written = record.identities.value(0);
    const auto found = m_made.find(path);
    if (found == m_made.end()) {
        m_made.insert(path, LeftThere{{written}, false, true});
    } else if (found->beforeRename) {
        // A rename named after this one came once this one was done.
        found->identities.append(written);
        found->beforeRename = false;
    }
    // Until the rename the written file stands at its passing name, as the
    // record names it: a kill before the rename leaves it there, known.
    const QString passing = cleaned(record.other);
    if (!record.other.isEmpty() && passing != path && written.isValid()) {
        LeftThere &atPassing = m_made[passing];
        if (!atPassing.identities.contains(written)) {
            atPassing.identities.append(written);
        }
    }
}

const LeftThere *Pass::leftThere(const QString &path) const
{
    const auto found = m_made.constFind(cleaned(path));
    return found == m_made.cend() || !found->isKnown() ? nullptr : &found.value();
}

// Whether path holds what a Kept record before index moved out of it (the
// last such move), the journal being of the format before identities: what
// it was moved to is no longer there.
bool Pass::isBackInEarlierFormat(const QString &path, int index) const
{
    const QString name = cleaned(path);
    for (int i = index - 1; i >= 0; --i) {
        const Record &record = m_records.at(i);
        if ((record.type == RecordType::Kept || record.type == RecordType::SetAside) && !record.path.isEmpty() &&
            cleaned(record.path) == name) {
            return !XoUpdater::entryExists(record.other);
        }
    }
    return false;
}

// Whether the entry at a Kept record's kept name is still the one the run
// kept there: the entry it renamed, as it was, or the copy it made, as made
// (a Made record of the kept name). A record without either (a journal of
// the format before identities) knows nothing against it. why names what
// stands there otherwise. One that cannot be looked at (kept in a folder
// of root's that only the privileged server enters) is out of the user's
// reach as well: nothing can have changed it.
bool Pass::isKeptStillOurs(const Record &record, QString *why) const
{
    const EntryIdentity kept = record.identities.value(0);
    Ownership standing = Ownership::Ours;
    if (kept.isValid()) {
        standing = judgePath(kept, record.other, why);
    } else if (const LeftThere *left = leftThere(record.other)) {
        standing = left->judgePath(record.other, why);
    }
    return standing == Ownership::Ours || standing == Ownership::Unknown;
}

// Puts one kept entry back under its name. What stands there is replaced
// only while it is what the run left there; what the user changed or put
// there since stays, and the kept entry with it, under its kept name, both
// named. False when the entry could not be put back for another reason.
bool Pass::putBackKept(const Record &record)
{
    const QString &original = record.path;
    const QString &keptAside = record.other;
    // A copy cut short while it was written under its passing name.
    const QString part = keptAside + partSuffix;
    if (XoUpdater::entryExists(part) && QFileInfo(part).isFile() && !QFileInfo(part).isSymLink() &&
        isKeptAsideEntry(original, keptAside, m_folder, record.type)) {
        removeLeft(part);
    }
    if (isOutside(original, keptAside)) {
        return putBackOutside(record, false);
    }
    if (!XoUpdater::entryExists(keptAside)) {
        return true;
    }
    if (!isKeptAsideEntry(original, keptAside, m_folder, record.type)) {
        qWarning().noquote()
            << QStringLiteral("Not touching %1: it is no kept-aside entry of this installation.").arg(keptAside);
        return true;
    }
    QString changed;
    if (!isKeptStillOurs(record, &changed)) {
        // Not what the run kept: it is not the run's to put anywhere.
        qWarning().noquote() << QStringLiteral("Not putting %1 back from %2: %3; it stays as it is.")
                                    .arg(original, keptAside, changed);
        return true;
    }
    const QFileInfo there(original);
    const LeftThere *left = leftThere(original);
    QString why;
    const Ownership standing = left ? left->judgePath(original, &why) : Ownership::Ours;
    if (standing == Ownership::Changed || standing == Ownership::Replaced ||
        (there.isDir() && !there.isSymLink() && standing != Ownership::Ours)) {
        // The user's now: it stays, and what the run had moved out of its
        // way stays under the kept name.
        qWarning().noquote() << QStringLiteral("Keeping %1 as it is (%2); what it held before the run that ended is "
                                               "kept as %3.")
                                    .arg(original, why.isEmpty() ? QStringLiteral("a folder is there") : why, keptAside);
        m_settled.insert(cleaned(original));
        return true;
    }
    QString reason;
    if (there.isDir() && !there.isSymLink()) {
        reason = QStringLiteral("a folder is there");
    } else if (!makeParents(original, m_folder)) {
        reason = QStringLiteral("its folder cannot be made below %1").arg(m_folder);
    } else if (!TargetFileSystem::renameReplacing(keptAside, original, &reason)) {
        // One rename: the name holds the file of the run or the one from
        // before it, never neither.
        reason = reason.isEmpty() ? QStringLiteral("it cannot be moved") : reason;
    }
    if (!reason.isEmpty()) {
        return fail(QStringLiteral("Could not put %1 back from %2: %3").arg(original, keptAside, reason));
    }
    // The name holds what was there before the kept record again: what the
    // run left there earlier (an older record of what it made) judges it
    // from here on.
    m_made.remove(cleaned(original));
    removeEmptyHolder(keptAside);
    return true;
}

// Puts back an entry that the run could not put back itself: by one rename
// that replaces nothing, since what stands at its name now is not the run's.
// False while it is there and cannot go back: it stays, named in a warning.
bool Pass::putBackOwed(const QString &original, const QString &keptAside)
{
    if (isOutside(original, keptAside)) {
        Record owed;
        owed.type = RecordType::PutBack;
        owed.path = original;
        owed.other = keptAside;
        return putBackOutside(owed, true);
    }
    if (!XoUpdater::entryExists(keptAside)) {
        return true;
    }
    // Kept for the run's rollback, or for good by a step that replaced or
    // removed it ("<name>.before-edit[.N]").
    if (!isKeptAsideEntry(original, keptAside, m_folder, RecordType::Kept) &&
        !isKeptAsideEntry(original, keptAside, m_folder, RecordType::Copied)) {
        qWarning().noquote()
            << QStringLiteral("Not touching %1: it is no kept-aside entry of this installation.").arg(keptAside);
        return true;
    }
    QString reason;
    const bool inTheWay = XoUpdater::entryExists(original);
    if (inTheWay) {
        reason = QStringLiteral("something else stands at its name");
    } else if (!makeParents(original, m_folder)) {
        reason = QStringLiteral("its folder cannot be made below %1").arg(m_folder);
    } else if (!TargetFileSystem::renameNoReplace(keptAside, original, &reason)) {
        reason = reason.isEmpty() ? QStringLiteral("it cannot be moved") : reason;
    }
    if (!reason.isEmpty()) {
        qWarning().noquote()
            << QStringLiteral("Keeping %1 under this name: it could not go back to %2 (%3); a later start puts it back.")
                   .arg(keptAside, original, reason);
        if (inTheWay) {
            return fail(QCoreApplication::translate("Vantle::KeptAsideJournal",
                                                    "%1 stands where %2, kept aside by a run that ended, goes back: "
                                                    "move %1 out of the way and start again, which puts %2 back")
                            .arg(original, keptAside),
                        false);
        }
        return fail(QStringLiteral("Could not put %1 back from %2: %3").arg(original, keptAside, reason), false);
    }
    TargetFileSystem::syncToDisk(QFileInfo(original).absolutePath());
    m_settled.insert(cleaned(original));
    removeEmptyHolder(keptAside);
    return true;
}

// Whether an entry kept aside, or its place, lies outside the journal's
// folder: the recovery's rules for what a run did there apply to it.
bool Pass::isOutside(const QString &original, const QString &keptAside) const
{
    return !XoUpdater::isInside(original, m_folder) || !XoUpdater::isInside(keptAside, m_folder);
}

// Opens the folder that holds the entry kept aside outside the journal's
// folder, and its place beside it, under the rules the recovery keeps there
// for all it does: a journal no one else can have written, plain paths, a
// kept name the runs give beside the entry ("<name>.tmpUpdate[.N]", or the
// copy's "<name>.before-edit[.N]"), the folder opened as written (no link on
// the way) and this user's own; as root, only where every folder on the way
// is root's alone. -1 with why otherwise, an empty why when the folder is
// gone.
int Pass::openOutside(const QString &original, const QString &keptAside, QByteArray *originalName,
                      QByteArray *keptName, QString *why) const
{
    if (!m_trustedOutside) {
        *why = QStringLiteral("the journal that names it may be another user's");
        return -1;
    }
    if (!isPlainAbsolutePath(original, originalName) || !isPlainAbsolutePath(keptAside, keptName)) {
        *why = QStringLiteral("it is no plain path");
        return -1;
    }
    const QString parent = QFileInfo(original).absolutePath();
    if (QFileInfo(keptAside).absolutePath() != parent ||
        (!keptName->startsWith(*originalName + QFile::encodeName(keptSuffix)) && !isCopyBeside(original, keptAside))) {
        *why = QStringLiteral("it is no kept-aside entry beside it");
        return -1;
    }
    const uid_t self = ::geteuid();
    if (self == 0 && !RootsOwn::isRootsOwnFolder(parent)) {
        *why = QStringLiteral("a folder on its way is not root's alone");
        return -1;
    }
    const int folder = openFolderAsWritten(parent, why);
    if (folder < 0) {
        return -1;
    }
    struct stat status;
    if (::fstat(folder, &status) != 0 || status.st_uid != self) {
        ::close(folder);
        *why = QStringLiteral("its folder is not this user's own");
        return -1;
    }
    return folder;
}

// Whether the entry found kept outside (status, looked at without following
// a link) is this user's and the very one the run kept there, as the record
// names it (or, for a copy, as a Made record does).
bool Pass::isKeptOutsideStillOurs(const Record &record, const struct stat &status, QString *why) const
{
    if (status.st_uid != ::geteuid()) {
        *why = QStringLiteral("it belongs to another user");
        return false;
    }
    const EntryIdentity now = EntryIdentity::fromStatus(status);
    const EntryIdentity kept = record.identities.value(0);
    Ownership standing = Ownership::Ours;
    if (kept.isValid()) {
        standing = Vantle::judge(kept, now);
    } else if (const LeftThere *left = leftThere(record.other)) {
        standing = left->judge(now);
    }
    if (standing != Ownership::Ours) {
        *why = ownershipText(standing);
        return false;
    }
    return true;
}

// Puts an entry a run kept aside outside the journal's folder back under
// its name, by one rename that replaces nothing, in the folder opened as
// written (see openOutside()). What the run left at the name itself (a file
// or link it made there, unchanged) goes first; anything else there stays,
// and the kept entry with it: named, and, for one owed whatever the run's
// end, for a later start to put back once the name is free.
bool Pass::putBackOutside(const Record &record, bool owed)
{
    const QString &original = record.path;
    const QString &keptAside = record.other;
    QByteArray name;
    QByteArray keptName;
    QString why;
    const int folder = openOutside(original, keptAside, &name, &keptName, &why);
    if (folder < 0) {
        if (!why.isEmpty() && XoUpdater::entryExists(keptAside)) {
            qWarning().noquote()
                << QStringLiteral("Not putting %1 back from %2: %3; it stays as it is.").arg(original, keptAside, why);
        }
        return true;
    }
    const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
    struct stat kept;
    if (::fstatat(folder, keptName.constData(), &kept, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            return fail(QStringLiteral("Could not put %1 back from %2: %3").arg(original, keptAside, osErrorText(errno)));
        }
        return true;
    }
    if (!owed && !isKeptOutsideStillOurs(record, kept, &why)) {
        qWarning().noquote()
            << QStringLiteral("Not putting %1 back from %2: %3; it stays as it is.").arg(original, keptAside, why);
        return true;
    }
    struct stat there;
    if (::fstatat(folder, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        const LeftThere *left = owed ? nullptr : leftThere(original);
        const bool runs = left && !S_ISDIR(there.st_mode) && there.st_uid == ::geteuid() &&
                          left->judge(EntryIdentity::fromStatus(there)) == Ownership::Ours;
        if (!runs) {
            m_settled.insert(cleaned(original));
            if (owed) {
                qWarning().noquote() << QStringLiteral("Keeping %1 under this name: it could not go back to %2 "
                                                       "(something else stands at its name); a later start puts it "
                                                       "back.")
                                            .arg(keptAside, original);
                return fail(QCoreApplication::translate("Vantle::KeptAsideJournal",
                                                        "%1 stands where %2, kept aside by a run that ended, goes "
                                                        "back: move %1 out of the way and start again, which puts %2 "
                                                        "back")
                                .arg(original, keptAside),
                            false);
            }
            qWarning().noquote() << QStringLiteral("Keeping %1 as it is; what it held before the run that ended is "
                                                   "kept as %2.")
                                        .arg(original, keptAside);
            return true;
        }
        // Killed right after, the name is free, and the kept entry and the
        // journal are there for the next start.
        if (::unlinkat(folder, name.constData(), 0) != 0) {
            return fail(QStringLiteral("Could not put %1 back from %2: %3").arg(original, keptAside, osErrorText(errno)));
        }
    } else if (errno != ENOENT) {
        return fail(QStringLiteral("Could not put %1 back from %2: %3").arg(original, keptAside, osErrorText(errno)));
    }
    if (::renameat2(folder, keptName.constData(), folder, name.constData(), RENAME_NOREPLACE) != 0) {
        return fail(QStringLiteral("Could not put %1 back from %2: %3")
                        .arg(original, keptAside,
                             errno == EEXIST ? QStringLiteral("something stands at its name") : osErrorText(errno)));
    }
    ::fsync(folder);
    m_settled.insert(cleaned(original));
    m_made.remove(cleaned(original));
    return true;
}

// Removes the tree of the folder name in parent, never following a link:
// this user's entries alone, each folder once empty. False when anything
// stays.
bool removeOwnTreeAt(int parent, const QByteArray &name, uid_t self)
{
    const int folder = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        return false;
    }
    DIR *listing = ::fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return false;
    }
    bool all = true;
    QByteArrayList names;
    while (const struct dirent *entry = ::readdir(listing)) {
        const QByteArray entryName(entry->d_name);
        if (entryName != "." && entryName != "..") {
            names.append(entryName);
        }
    }
    for (const QByteArray &entryName : qAsConst(names)) {
        struct stat status;
        if (::fstatat(folder, entryName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_uid != self) {
            all = false;
        } else if (S_ISDIR(status.st_mode)) {
            all = removeOwnTreeAt(folder, entryName, self) && all;
        } else if (::unlinkat(folder, entryName.constData(), 0) != 0) {
            all = false;
        }
    }
    ::closedir(listing);
    return ::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0 && all;
}

// After a run that succeeded: what it kept aside outside the journal's
// folder for its rollback alone goes, as the run drops it at its success,
// under the rules of openOutside(): only the very entry kept, this user's,
// a folder with this user's entries in it.
void Pass::dropKeptOutside(const Record &record)
{
    const QString &keptAside = record.other;
    const auto leave = [&](const QString &reason) {
        qWarning().noquote() << QStringLiteral("Not removing %1, kept by a run that ended: %2").arg(keptAside, reason);
    };
    QByteArray name;
    QByteArray keptName;
    QString why;
    const int folder = openOutside(record.path, keptAside, &name, &keptName, &why);
    if (folder < 0) {
        if (!why.isEmpty()) {
            leave(why);
        }
        return;
    }
    const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
    struct stat kept;
    if (::fstatat(folder, keptName.constData(), &kept, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            leave(osErrorText(errno));
        }
        return;
    }
    if (!isKeptOutsideStillOurs(record, kept, &why)) {
        leave(why);
        return;
    }
    const bool removed = S_ISDIR(kept.st_mode) ? removeOwnTreeAt(folder, keptName, ::geteuid())
                                               : ::unlinkat(folder, keptName.constData(), 0) == 0;
    if (!removed) {
        leave(QStringLiteral("not all of it could be removed"));
    }
}

// Gives a kept file its content back, or removes it when there was none.
// Only a file below the folder, never through a link on its way; a folder
// in its place stays. False, with the reason, when it cannot be done.
bool Pass::restoreSaved(const Record &record, int index, bool *changed, QString *reason)
{
    const QString &path = record.path;
    if (!XoUpdater::isInside(path, m_folder) || !XoUpdater::isRealParentInside(path, m_folder)) {
        *reason = QStringLiteral("it is not inside %1").arg(m_folder);
        return false;
    }
    const QFileInfo there(path);
    if (there.isDir() && !there.isSymLink()) {
        *reason = QStringLiteral("a folder is there");
        return false;
    }
    if (!record.flag) {
        if (!XoUpdater::entryExists(path) || m_settled.contains(cleaned(path)) || isBackInEarlierFormat(path, index)) {
            return true;
        }
        *changed = true;
        return TargetFileSystem::removeEntry(path, reason);
    }
    if (!there.isSymLink() && there.isFile()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll() == record.data) {
            return true;
        }
    }
    *changed = true;
    // Through the first free name "<file>.new[.N]", made exclusively: an
    // entry of the user's at such a name stays. Named in the journal this
    // pass carries out before it is made, as the run names its own: a start
    // after a kill in the middle removes it first (the newest record goes
    // first) and writes the file again.
    const auto beforeWrite = [this](const QString &, const QString &passing, QString *why) {
        if (m_earlierFormat) {
            return true;
        }
        Record created;
        created.type = RecordType::Created;
        created.time = QDateTime::currentMSecsSinceEpoch();
        created.paths = QStringList{QDir::cleanPath(passing)};
        return TargetFileSystem::appendToFile(m_journal, JournalFormat::encode(created), false, why);
    };
    return saveFileThroughFreeName(path, record.data, beforeWrite, BeforeRename(), reason);
}

// Removes the entry at path that a run made outside the journal's folder (a
// new file in the home, a desktop entry): in this process alone, never
// through the privileged server, and only what the run left there: a file,
// a link itself or an empty folder of this user's, in its folder as
// written, with no link on the way. Root works only where every folder on
// the way is root's alone. An entry the run named nothing it left for (a
// kill right after it made it) stays: the time of its status change, which
// the user's own edit moves, tells nothing (but in a journal of the format
// before identities, which has nothing else). What stays is named in a
// warning; a folder that holds what is not the run's stays with it.
void Pass::removeCreatedOutside(const QString &path, const Record &record, const LeftThere *left)
{
    const auto leave = [&path](const QString &reason) {
        qWarning().noquote() << QStringLiteral("Not removing %1, made by a run that ended: %2").arg(path, reason);
    };
    if (!m_trustedOutside) {
        leave(QStringLiteral("the journal that names it may be another user's"));
        return;
    }
    const QString parent = QFileInfo(path).absolutePath();
    QByteArray name;
    if (!isPlainAbsolutePath(path, &name)) {
        leave(QStringLiteral("it is no plain path"));
        return;
    }
    const uid_t self = ::geteuid();
    if (self == 0 && !RootsOwn::isRootsOwnFolder(parent)) {
        leave(QStringLiteral("a folder on its way is not root's alone"));
        return;
    }
    QString why;
    const int folder = openFolderAsWritten(parent, &why);
    if (folder < 0) {
        if (!why.isEmpty()) {
            leave(why);
        }
        return;
    }
    const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
    struct stat status;
    if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            leave(osErrorText(errno));
        }
        return;
    }
    const bool isFolder = S_ISDIR(status.st_mode);
    const Ownership standing =
        left ? left->judge(EntryIdentity::fromStatus(status)) : Ownership::Ours;
    if (standing != Ownership::Ours) {
        leave(ownershipText(standing));
    } else if (!isFolder && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
        leave(QStringLiteral("it is no file, link or folder"));
    } else if (status.st_uid != self) {
        leave(QStringLiteral("it belongs to another user"));
    } else if (!left && !m_earlierFormat) {
        // Its status change tells nothing: the user's own edit moves it.
        leave(QStringLiteral("the run named nothing it left there, and it may be the user's now"));
    } else if (!left && qint64(status.st_ctim.tv_sec) < record.time / 1000 - createdTimeSlackSeconds) {
        // A journal of the format before identities names no entry by what
        // it is: the time is all its build went by.
        leave(QStringLiteral("it was there before the run"));
    } else if (::unlinkat(folder, name.constData(), isFolder ? AT_REMOVEDIR : 0) != 0) {
        if (isFolder && (errno == ENOTEMPTY || errno == EEXIST)) {
            if (left) {
                leave(QStringLiteral("it holds what the run did not make"));
            }
        } else {
            leave(osErrorText(errno));
        }
    }
}

// Removes what the run created of a batch it named, newest first: a file or
// a link itself, and a folder once it is empty. Only below the folder, never
// through a link on the way, and only what the run left there (see
// EntryIdentity): what the user changed or put in its place since stays,
// named. A file or link named without what the run left there (a run
// killed right after it made it, before it named it as made) stays, named:
// its status change tells nothing of the user's edits since. Only a
// passing name of the run's own (a file it wrote whole under a free name,
// to rename it over its final one), a folder (which goes only once empty)
// and an entry of a journal of the format before identities count as the
// run's when their status changed last after the batch was named. What the run made outside the folder goes as
// removeCreatedOutside() says.
void Pass::removeCreated(const Record &record, int index)
{
    QStringList folders;
    QStringList outsideFolders;
    for (auto it = record.paths.crbegin(); it != record.paths.crend(); ++it) {
        const QString &path = *it;
        struct stat status;
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || m_settled.contains(cleaned(path)) ||
            isBackInEarlierFormat(path, index)) {
            continue;
        }
        const LeftThere *left = leftThere(path);
        if (!XoUpdater::isInside(path, m_folder)) {
            if (S_ISDIR(status.st_mode)) {
                outsideFolders.append(path);
            } else {
                removeCreatedOutside(path, record, left);
            }
            continue;
        }
        if (!XoUpdater::isRealParentInside(path, m_folder)) {
            qWarning().noquote()
                << QStringLiteral("Not removing %1: its real folder is not inside %2.").arg(path, m_folder);
            continue;
        }
        if (left) {
            const Ownership standing = left->judge(EntryIdentity::fromStatus(status));
            if (standing != Ownership::Ours) {
                qWarning().noquote() << QStringLiteral("Not removing %1, made by a run that ended: %2")
                                            .arg(path, ownershipText(standing));
                continue;
            }
        } else if (!record.flag && !m_earlierFormat && !S_ISDIR(status.st_mode)) {
            // Its status change tells nothing: the user's own edit moves it.
            // (A folder goes only once empty, which loses nothing of the
            // user's: it is judged by that time still, as a run killed
            // between its mkdir(2) and the record that names it left it.)
            qWarning().noquote() << QStringLiteral("Not removing %1: the run that ended named nothing it left there, "
                                                   "and it may be the user's now.")
                                        .arg(path);
            continue;
        } else if (qint64(status.st_ctim.tv_sec) < record.time / 1000 - createdTimeSlackSeconds) {
            // A passing name of the run's own, or a journal of the format
            // before identities, which has nothing else to go by.
            qWarning().noquote()
                << QStringLiteral("Not removing %1: it was there before the run that ended.").arg(path);
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            folders.append(path);
            continue;
        }
        if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
            continue;
        }
        QString reason;
        if (!TargetFileSystem::removeEntry(path, &reason)) {
            qWarning().noquote()
                << QStringLiteral("Could not remove %1, left by a run that ended: %2").arg(path, reason);
        }
    }
    // Deepest first: a folder's own folders go before it.
    const auto deepestFirst = [](const QString &a, const QString &b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    };
    std::stable_sort(folders.begin(), folders.end(), deepestFirst);
    for (const QString &path : qAsConst(folders)) {
        QString reason;
        if (!TargetFileSystem::removeFolder(path, &reason) && leftThere(path) && XoUpdater::entryExists(path)) {
            // What the user put in it stays, and the folder with it.
            qWarning().noquote() << QStringLiteral("Not removing %1, made by a run that ended: it holds what the run "
                                                   "did not make")
                                        .arg(path);
        }
    }
    std::stable_sort(outsideFolders.begin(), outsideFolders.end(), deepestFirst);
    for (const QString &path : qAsConst(outsideFolders)) {
        removeCreatedOutside(path, record, leftThere(path));
    }
}

// Moves an entry the run moved back to its first name, by one rename that
// replaces nothing, only while the destination holds what the run moved
// there, unchanged. Outside the journal's folder in this process alone, with
// both folders opened as written (no link on the way), only this user's
// entry, only when the journal is trusted, and as root only where every
// folder on both paths is root's alone. False when what the run moved is
// still at the destination: it stays there, named in a warning, and an
// entry of the user's kept aside from that name is not put back over it.
bool Pass::moveBack(const Record &record)
{
    const QString &source = record.path;
    const QString &destination = record.other;
    const EntryIdentity moved = record.identities.value(0);
    const bool inside = XoUpdater::isInside(source, m_folder) && XoUpdater::isInside(destination, m_folder);
    QByteArray sourceName;
    QByteArray destinationName;
    QString reason;
    bool stays = false;
    const auto done = [&]() {
        if (!reason.isEmpty()) {
            qWarning().noquote() << QStringLiteral("Could not move %1 back to %2, moved by a run that ended: %3")
                                        .arg(destination, source, reason);
        }
        return !stays;
    };
    if (!isPlainAbsolutePath(source, &sourceName) || !isPlainAbsolutePath(destination, &destinationName)) {
        reason = QStringLiteral("it is no plain path");
        return done();
    }
    const QString sourceParent = QFileInfo(source).absolutePath();
    const QString destinationParent = QFileInfo(destination).absolutePath();
    int from = -1;
    struct stat status;
    int statError = 0;
    if (inside) {
        statError = ::lstat(QFile::encodeName(destination).constData(), &status) != 0 ? errno : 0;
    } else {
        QString why;
        from = openFolderAsWritten(destinationParent, &why);
        if (from < 0) {
            reason = why;
            stays = !why.isEmpty();
            return done();
        }
        statError = ::fstatat(from, destinationName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 ? errno : 0;
    }
    const auto closeFrom = qScopeGuard([from] {
        if (from >= 0) {
            ::close(from);
        }
    });
    if (statError != 0) {
        if (statError != ENOENT) {
            reason = osErrorText(statError);
        }
        return done();
    }
    // Whether the destination holds what the run moved, as the run moved it.
    if (moved.isValid()) {
        const Ownership standing = judge(moved, EntryIdentity::fromStatus(status));
        if (standing == Ownership::Replaced) {
            // Back already, or moved on: nothing of the run's is there.
            return done();
        }
        if (standing != Ownership::Ours) {
            stays = true;
            reason = ownershipText(standing);
            return done();
        }
    } else {
        // A journal of the format before identities: device and inode, and
        // a status that changed after the move was named.
        if (moved.inode != 0 && (quint64(status.st_dev) != moved.device || quint64(status.st_ino) != moved.inode)) {
            return done();
        }
        if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
            reason = QStringLiteral("it is no file or link");
            stays = true;
            return done();
        }
        if (qint64(status.st_ctim.tv_sec) < record.time / 1000 - createdTimeSlackSeconds) {
            reason = QStringLiteral("it was there before the run moved it");
            stays = true;
            return done();
        }
    }
    stays = true;
    if (inside) {
        if (!XoUpdater::isRealParentInside(destination, m_folder)) {
            reason = QStringLiteral("its real folder is not inside %1").arg(m_folder);
        } else if (XoUpdater::entryExists(source)) {
            reason = QStringLiteral("something stands at its first name");
        } else if (!makeParents(source, m_folder)) {
            reason = QStringLiteral("its first folder cannot be made below %1").arg(m_folder);
        } else if (!TargetFileSystem::renameNoReplace(destination, source, &reason)) {
            reason = reason.isEmpty() ? QStringLiteral("it cannot be moved") : reason;
        }
        if (reason.isEmpty()) {
            stays = false;
            m_settled.insert(cleaned(source));
            TargetFileSystem::syncToDisk(sourceParent);
        }
        return done();
    }
    const uid_t self = ::geteuid();
    if (!m_trustedOutside) {
        reason = QStringLiteral("the journal that names it may be another user's");
    } else if (status.st_uid != self) {
        reason = QStringLiteral("it belongs to another user");
    } else if (self == 0 &&
               (!RootsOwn::isRootsOwnFolder(sourceParent) || !RootsOwn::isRootsOwnFolder(destinationParent))) {
        reason = QStringLiteral("a folder on its way is not root's alone");
    }
    if (!reason.isEmpty()) {
        return done();
    }
    QString why;
    const int to = openFolderAsWritten(sourceParent, &why);
    if (to < 0) {
        reason = why.isEmpty() ? QStringLiteral("its first folder is gone") : why;
        return done();
    }
    const auto closeTo = qScopeGuard([to] { ::close(to); });
    if (::renameat2(from, destinationName.constData(), to, sourceName.constData(), RENAME_NOREPLACE) != 0) {
        reason = errno == EEXIST ? QStringLiteral("something stands at its first name") : osErrorText(errno);
        return done();
    }
    stays = false;
    m_settled.insert(cleaned(source));
    ::fsync(to);
    return done();
}

// Puts the copy a step made of the file at a link's place back into the
// file the link leads to, as the step's own undo does: only while the link
// is this user's and still leads, with no other link on the way, to the
// very file that was copied, and that file is what the run left there.
bool Pass::restoreThroughLink(const Record &record, const struct stat &copyStatus)
{
    const QString &original = record.path;
    const QString &copy = record.other;
    const auto leave = [&](const QString &reason) {
        qWarning().noquote()
            << QStringLiteral("Not putting %1 back from %2: %3; the copy stays.").arg(original, copy, reason);
        return true;
    };
    struct stat link;
    if (::lstat(QFile::encodeName(original).constData(), &link) != 0 || link.st_uid != ::geteuid()) {
        return leave(QStringLiteral("the link at its name is not this user's"));
    }
    const EntryIdentity copied = record.identities.value(0);
    const QString target = QFileInfo(original).symLinkTarget();
    const QString targetParent = QFileInfo(target).absolutePath();
    const EntryIdentity now = identityFollowing(original);
    if (target.isEmpty() || QFileInfo(targetParent).canonicalFilePath() != targetParent ||
        QFileInfo(target).isSymLink()) {
        return leave(QStringLiteral("another link is on the way to the file it leads to"));
    }
    if (now.type != EntryIdentity::Type::File || now.device != copied.device || now.inode != copied.inode ||
        copied.inode == 0) {
        return leave(QStringLiteral("the link no longer leads to the file that was copied"));
    }
    struct stat file;
    if (::stat(QFile::encodeName(original).constData(), &file) != 0 || file.st_uid != copyStatus.st_uid) {
        return leave(QStringLiteral("the file it leads to belongs to another user"));
    }
    const LeftThere *left = leftThere(original);
    if (left && left->followed && left->judge(now) != Ownership::Ours) {
        return leave(ownershipText(left->judge(now)));
    }
    QString reason;
    if (!TargetFileSystem::writeBackInto(copy, original, now, &reason)) {
        return fail(QStringLiteral("Could not put %1 back from %2: %3").arg(original, copy, reason));
    }
    removeLeft(copy);
    m_settled.insert(cleaned(original));
    return true;
}

// Whether the entry a Copied record (the one before index) kept aside holds
// what the run itself left at the name earlier, by an older record (the
// newest Made one, or a rename named after it), and is still as it was kept:
// a copy with the copied file's size and time, or the very entry set aside.
bool Pass::isCopyOfTheRunsOwn(const Record &record, int index) const
{
    const EntryIdentity copied = record.identities.value(0);
    if (!copied.isValid()) {
        return false;
    }
    const QString name = cleaned(record.path);
    bool madeEarlier = false;
    for (int i = index - 1; i >= 0 && !madeEarlier; --i) {
        const Record &older = m_records.at(i);
        if (older.type == RecordType::Replacing && cleaned(older.path) == name) {
            if (judge(older.identities.value(0), copied) == Ownership::Ours) {
                madeEarlier = true;
            }
        } else if (older.type == RecordType::Made) {
            const int at = older.paths.indexOf(name);
            if (at >= 0) {
                madeEarlier = judge(older.identities.value(at), copied) == Ownership::Ours;
                break;
            }
        } else if (older.type == RecordType::Making && older.paths.contains(name)) {
            for (int at = 0; at < older.paths.size(); ++at) {
                madeEarlier = madeEarlier || (older.paths.at(at) == name &&
                                              judge(older.identities.value(at), copied) == Ownership::Ours);
            }
            break;
        }
    }
    if (!madeEarlier) {
        return false;
    }
    if (record.flag) {
        return judgePath(copied, record.other) == Ownership::Ours;
    }
    // The copy is a new file with the copied one's content, size and time.
    const EntryIdentity copy = EntryIdentity::of(record.other);
    return copy.type == EntryIdentity::Type::File && copied.type == EntryIdentity::Type::File &&
           copy.size == copied.size && copy.modifiedNs == copied.modifiedNs;
}

// Renames the copy a step made before it edited a file back over the file:
// the file as it was before the run. Outside the journal's folder only when
// the journal is trusted there, in the folder as written (no link on the
// way), and as root only where every folder on the way is root's alone.
// Never over a file of another owner than the copy's, and never over what
// the user changed after the run's last write to it.
bool Pass::restoreCopied(const Record &record, int index)
{
    const QString &original = record.path;
    const QString &copy = record.other;
    const auto leave = [&](const QString &reason) {
        qWarning().noquote()
            << QStringLiteral("Not putting %1 back from %2: %3; the copy stays.").arg(original, copy, reason);
        return true;
    };
    const QString part = copy + partSuffix;
    struct stat copyStatus;
    if (::lstat(QFile::encodeName(copy).constData(), &copyStatus) != 0) {
        if (XoUpdater::entryExists(part) && isCopyBeside(original, copy) &&
            (XoUpdater::isInside(copy, m_folder) ? XoUpdater::isRealParentInside(copy, m_folder) : m_trustedOutside)) {
            removeLeft(part);
        }
        return true;
    }
    if (!isCopyBeside(original, copy)) {
        qWarning().noquote() << QStringLiteral("Not touching %1: it is no copy of %2.").arg(copy, original);
        return true;
    }
    const QString parent = QFileInfo(original).absolutePath();
    if (XoUpdater::isInside(original, m_folder)) {
        if (!isKeptAsideEntry(original, copy, m_folder, RecordType::Copied) ||
            !XoUpdater::isRealParentInside(original, m_folder)) {
            return leave(QStringLiteral("its real folder is not inside %1").arg(m_folder));
        }
    } else {
        QByteArray name;
        QString why;
        if (!m_trustedOutside) {
            return leave(QStringLiteral("the journal that names it may be another user's"));
        }
        if (!isPlainAbsolutePath(original, &name)) {
            return leave(QStringLiteral("it is no plain path"));
        }
        if (::geteuid() == 0 && !RootsOwn::isRootsOwnFolder(parent)) {
            return leave(QStringLiteral("a folder on its way is not root's alone"));
        }
        const int folder = openFolderAsWritten(parent, &why);
        if (folder < 0) {
            return leave(why.isEmpty() ? QStringLiteral("its folder is gone") : why);
        }
        ::close(folder);
    }
    if (m_takenOut.contains(cleaned(original)) || m_takenOut.contains(QFileInfo(original).canonicalFilePath())) {
        // The step's text is out of the file, and what the user wrote
        // since stays in it: the copy from before the step no longer holds
        // what the file should, and goes (only the very copy the run made).
        const EntryIdentity there = EntryIdentity::fromStatus(copyStatus);
        const LeftThere *made = leftThere(copy);
        const EntryIdentity copied = record.identities.value(0);
        const bool runsCopy = made ? made->judge(there) == Ownership::Ours
                                   : !record.flag && there.type == EntryIdentity::Type::File &&
                                         copied.type == EntryIdentity::Type::File && there.size == copied.size &&
                                         there.modifiedNs == copied.modifiedNs;
        if (!runsCopy) {
            return leave(QStringLiteral("it is not the copy the run made, as it made it"));
        }
        QString reason;
        if (!TargetFileSystem::removeEntry(copy, &reason)) {
            return fail(QStringLiteral("Could not remove %1, left by a run that ended: %2").arg(copy, reason));
        }
        return true;
    }
    if (isCopyOfTheRunsOwn(record, index)) {
        // A copy of a file the run made itself: nothing of it goes back.
        // The file at the name stays to the older records of the run that
        // made it, which remove it while it is what the run left there.
        QString reason;
        if (!TargetFileSystem::removeEntry(copy, &reason)) {
            return fail(QStringLiteral("Could not remove %1, left by a run that ended: %2").arg(copy, reason));
        }
        return true;
    }
    if (record.flag) {
        return putBackSetAside(record);
    }
    if (!S_ISREG(copyStatus.st_mode) && !S_ISLNK(copyStatus.st_mode)) {
        return leave(QStringLiteral("the copy is no file"));
    }
    struct stat status;
    if (::lstat(QFile::encodeName(original).constData(), &status) == 0) {
        if (S_ISLNK(status.st_mode)) {
            return restoreThroughLink(record, copyStatus);
        }
        if (!S_ISREG(status.st_mode)) {
            return leave(QStringLiteral("it is no file"));
        }
        if (status.st_uid != copyStatus.st_uid) {
            return leave(QStringLiteral("it belongs to another user than the copy"));
        }
        const LeftThere *left = leftThere(original);
        if (left) {
            const Ownership standing = left->judge(EntryIdentity::fromStatus(status));
            if (standing != Ownership::Ours) {
                m_settled.insert(cleaned(original));
                if (S_ISREG(copyStatus.st_mode) && holdsTheSame(original, copy)) {
                    // A rollback that took its edit out by a new file killed
                    // before it removed the copy: the copy holds nothing the
                    // name does not, and keeping it would only leave it.
                    removeLeft(copy);
                    return true;
                }
                return leave(ownershipText(standing));
            }
        }
    }
    QString reason;
    if (!TargetFileSystem::renameReplacing(copy, original, &reason)) {
        return fail(QStringLiteral("Could not put %1 back from %2: %3").arg(original, copy, reason));
    }
    m_settled.insert(cleaned(original));
    return true;
}

// Puts an entry that a step renamed aside whole (no copy) back under its
// name: only the very entry set aside, and only over nothing or over what
// the run left there; what the user changed or put there since stays, and
// the entry set aside with it, both named.
bool Pass::putBackSetAside(const Record &record)
{
    const QString &original = record.path;
    const QString &aside = record.other;
    QString why;
    const Ownership asideStanding = judgePath(record.identities.value(0), aside, &why);
    if (asideStanding != Ownership::Ours) {
        qWarning().noquote() << QStringLiteral("Not putting %1 back from %2: %3; it stays as it is.")
                                    .arg(original, aside, why.isEmpty() ? ownershipText(asideStanding) : why);
        return true;
    }
    QString reason;
    bool moved = false;
    if (XoUpdater::entryExists(original)) {
        const LeftThere *left = leftThere(original);
        const Ownership standing = left ? left->judgePath(original, &why) : Ownership::Replaced;
        if (standing != Ownership::Ours) {
            m_settled.insert(cleaned(original));
            qWarning().noquote() << QStringLiteral("Keeping %1 as it is (%2); what it was before the run that ended "
                                                   "is kept as %3.")
                                        .arg(original, why.isEmpty() ? ownershipText(standing) : why, aside);
            return true;
        }
        moved = TargetFileSystem::renameReplacing(aside, original, &reason);
    } else {
        moved = TargetFileSystem::renameNoReplace(aside, original, &reason);
    }
    if (!moved) {
        return fail(QStringLiteral("Could not put %1 back from %2: %3")
                        .arg(original, aside, reason.isEmpty() ? QStringLiteral("it cannot be moved") : reason));
    }
    m_settled.insert(cleaned(original));
    return true;
}

// After a run that succeeded: the copy a step made of a file before it
// edited it goes, as the run drops it at its success (the step's undo takes
// out the text it added, and needs no copy). Only the very copy the run
// made, unchanged (what a Made record names it as, or a file of the copied
// one's size and time), beside the file it copied; outside the journal's
// folder by the rules for what the run created there. A journal of the
// format before the envelopes comes from a build whose undo put the copy
// back: it stays then.
void Pass::dropCopied(const Record &record)
{
    const QString &original = record.path;
    const QString &copy = record.other;
    const auto leave = [&](const QString &reason) {
        qWarning().noquote() << QStringLiteral("Keeping %1, the copy of %2 from before a run that succeeded: %3")
                                    .arg(copy, original, reason);
    };
    if (m_earlierFormat) {
        return;
    }
    struct stat status;
    if (::lstat(QFile::encodeName(copy).constData(), &status) != 0) {
        return;
    }
    if (!isCopyBeside(original, copy)) {
        leave(QStringLiteral("it is no copy beside it"));
        return;
    }
    const auto isTheRunsCopy = [&](const struct stat &now) {
        const EntryIdentity there = EntryIdentity::fromStatus(now);
        if (const LeftThere *left = leftThere(copy)) {
            return left->judge(there) == Ownership::Ours;
        }
        const EntryIdentity copied = record.identities.value(0);
        return there.type == EntryIdentity::Type::File && copied.type == EntryIdentity::Type::File &&
               there.size == copied.size && there.modifiedNs == copied.modifiedNs;
    };
    if (!isTheRunsCopy(status)) {
        leave(QStringLiteral("it is not the copy the run made, as it made it"));
        return;
    }
    QString reason;
    if (XoUpdater::isInside(copy, m_folder)) {
        if (!isKeptAsideEntry(original, copy, m_folder, RecordType::Copied)) {
            leave(QStringLiteral("its real folder is not inside %1").arg(m_folder));
        } else if (!TargetFileSystem::removeEntry(copy, &reason)) {
            leave(reason);
        }
        return;
    }
    QByteArray name;
    const QString parent = QFileInfo(copy).absolutePath();
    if (!m_trustedOutside) {
        leave(QStringLiteral("the journal that names it may be another user's"));
        return;
    }
    if (!isPlainAbsolutePath(copy, &name)) {
        leave(QStringLiteral("it is no plain path"));
        return;
    }
    if (::geteuid() == 0 && !RootsOwn::isRootsOwnFolder(parent)) {
        leave(QStringLiteral("a folder on its way is not root's alone"));
        return;
    }
    const int folder = openFolderAsWritten(parent, &reason);
    if (folder < 0) {
        if (!reason.isEmpty()) {
            leave(reason);
        }
        return;
    }
    const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
    if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            leave(osErrorText(errno));
        }
        return;
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || !isTheRunsCopy(status)) {
        leave(QStringLiteral("it is not the copy the run made, as it made it"));
    } else if (::unlinkat(folder, name.constData(), 0) != 0) {
        leave(osErrorText(errno));
    }
}

// Whether an older record than the one at index names path as about to be
// created by the run.
bool Pass::isCreatedBefore(const QString &path, int index) const
{
    for (int i = index - 1; i >= 0; --i) {
        const Record &older = m_records.at(i);
        if (older.type == RecordType::Created && older.paths.contains(path)) {
            return true;
        }
    }
    return false;
}

// Whether the recovery may rewrite or remove the file at path outside the
// journal's folder, by the rules for what the run created there: a trusted
// journal, a plain path in a folder as written, this user's file, and for
// root only in root's own folders. why gets the reason when not.
bool Pass::mayChangeOutside(const QString &path, QString *why) const
{
    QByteArray name;
    if (!m_trustedOutside) {
        *why = QStringLiteral("the journal that names it may be another user's");
        return false;
    }
    if (!isPlainAbsolutePath(path, &name)) {
        *why = QStringLiteral("it is no plain path");
        return false;
    }
    const QString parent = QFileInfo(path).absolutePath();
    if (::geteuid() == 0 && !RootsOwn::isRootsOwnFolder(parent)) {
        *why = QStringLiteral("a folder on its way is not root's alone");
        return false;
    }
    const int folder = openFolderAsWritten(parent, why);
    if (folder < 0) {
        if (why->isEmpty()) {
            *why = QStringLiteral("its folder is gone");
        }
        return false;
    }
    struct stat status;
    const bool own = ::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
    ::close(folder);
    if (!own) {
        *why = QStringLiteral("it is no file of this user's");
    }
    return own;
}

// Takes the text a step added to a file (an Added record) out of it, when
// the file was changed after the step wrote it: the user's line added since,
// or a kill before the step named what it left. Exactly that text, where the
// step put it (or, moved since, nearest to the end or start it went to);
// what else the file holds stays. A file the run made that holds nothing
// else goes. The file as the run left it is the older records' (the copy
// from before the step goes back over it, or the file the run made goes);
// one the step never wrote to is left as it is. Outside the journal's folder
// by the rules for what the run created there.
void Pass::takeOutAdded(const Record &record, int index)
{
    const QString path = cleaned(record.path);
    const QByteArray &text = record.data;
    const auto leave = [&path](const QString &reason) {
        qWarning().noquote() << QStringLiteral("Not taking the text a run that ended added to %1 out of it: %2")
                                    .arg(path, reason);
    };
    if (text.isEmpty() || m_settled.contains(path)) {
        return;
    }
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        leave(QStringLiteral("it is no file"));
        return;
    }
    const EntryIdentity now = EntryIdentity::fromStatus(status);
    const LeftThere *left = leftThere(path);
    if ((left && left->judge(now) == Ownership::Ours) || judge(record.identities.value(0), now) == Ownership::Ours) {
        return;
    }
    QString why;
    if (XoUpdater::isInside(path, m_folder)) {
        if (!XoUpdater::isRealParentInside(path, m_folder)) {
            leave(QStringLiteral("its real folder is not inside %1").arg(m_folder));
            return;
        }
    } else if (!mayChangeOutside(path, &why)) {
        leave(why);
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        leave(file.errorString());
        return;
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        leave(file.errorString());
        return;
    }
    file.close();
    const qint64 offset = record.time;
    int place = -1;
    if (offset >= 0 && offset <= content.size() - text.size() && content.mid(int(offset), text.size()) == text) {
        place = int(offset);
    } else {
        place = record.flag ? content.indexOf(text) : content.lastIndexOf(text);
    }
    if (place < 0) {
        // Never written, or taken out by the user: what is there is theirs.
        return;
    }
    const QByteArray rest = content.left(place) + content.mid(place + text.size());
    QString reason;
    bool done = false;
    if (rest.isEmpty() && isCreatedBefore(path, index)) {
        done = TargetFileSystem::removeEntry(path, &reason);
    } else {
        done = rewriteFile(path, rest, &reason);
    }
    if (!done) {
        fail(QStringLiteral("Could not take the text a run that ended added out of %1: %2").arg(path, reason));
        return;
    }
    if (rest.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Took the text a run that ended added out of %1.").arg(path);
    } else {
        qWarning().noquote() << QStringLiteral("Took the text a run that ended added out of %1; what was written "
                                               "into it since stays.")
                                    .arg(path);
    }
    m_settled.insert(path);
    m_takenOut.insert(path);
}

bool Pass::rollBack(bool *filesRestored)
{
    bool allDone = true;
    for (int index = m_records.size() - 1; index >= 0; --index) {
        const Record &record = m_records.at(index);
        switch (record.type) {
        case RecordType::Made:
            takeMade(record);
            break;
        case RecordType::Making:
            takeMaking(record);
            break;
        case RecordType::Replacing:
            takeReplacing(record);
            break;
        case RecordType::Added:
            takeOutAdded(record, index);
            break;
        case RecordType::PutBack:
            m_owed.insert(cleaned(record.other));
            allDone = putBackOwed(record.path, record.other) && allDone;
            break;
        case RecordType::Saved: {
            QString reason;
            if (!restoreSaved(record, index, filesRestored, &reason)) {
                allDone = fail(QStringLiteral("Could not put back what %1 held before the run: %2")
                                   .arg(record.path, reason));
            }
            break;
        }
        case RecordType::Created:
            removeCreated(record, index);
            break;
        case RecordType::Moved:
            if (!moveBack(record)) {
                m_movedStays.insert(cleaned(record.other));
            }
            break;
        case RecordType::Copied:
            allDone = restoreCopied(record, index) && allDone;
            break;
        case RecordType::Kept:
        case RecordType::SetAside:
            if (record.path.isEmpty()) {
                m_holders.append(record.other);
            } else if (m_owed.contains(cleaned(record.other)) || m_movedStays.contains(cleaned(record.path))) {
                // What stands at its name is not the run's to replace.
                allDone = putBackOwed(record.path, record.other) && allDone;
            } else {
                allDone = putBackKept(record) && allDone;
            }
            break;
        case RecordType::Succeeded:
        case RecordType::Committed:
        case RecordType::Owed:
        case RecordType::RolledBack:
            break;
        }
    }
    removeHolderFolders(m_holders, m_folder);
    return allDone;
}

bool Pass::dropKept(bool rolledBack)
{
    bool allDone = true;
    for (int index = m_records.size() - 1; index >= 0; --index) {
        const Record &record = m_records.at(index);
        if (record.type == RecordType::Made) {
            takeMade(record);
            continue;
        }
        if (record.type == RecordType::Making) {
            takeMaking(record);
            continue;
        }
        if (record.type == RecordType::Replacing) {
            takeReplacing(record);
            continue;
        }
        if (record.type == RecordType::PutBack) {
            m_owed.insert(cleaned(record.other));
            allDone = putBackOwed(record.path, record.other) && allDone;
            continue;
        }
        if (record.type != RecordType::Kept && record.type != RecordType::SetAside &&
            record.type != RecordType::Copied) {
            continue;
        }
        const QString &keptAside = record.other;
        if (record.path.isEmpty()) {
            m_holders.append(keptAside);
            continue;
        }
        if (m_owed.contains(cleaned(keptAside))) {
            continue;
        }
        const QString part = keptAside + partSuffix;
        if (XoUpdater::entryExists(part) && QFileInfo(part).isFile() && !QFileInfo(part).isSymLink() &&
            isKeptAsideEntry(record.path, keptAside, m_folder, record.type)) {
            removeLeft(part);
        }
        if (record.type == RecordType::Copied && !record.flag && !rolledBack) {
            dropCopied(record);
            continue;
        }
        // The user's file out of the way of the run's own, or the entry
        // that the undo of a recorded step puts back: it stays.
        if (record.type != RecordType::Kept || !XoUpdater::entryExists(keptAside)) {
            continue;
        }
        if (isOutside(record.path, keptAside)) {
            if (rolledBack) {
                qWarning().noquote() << QStringLiteral("Keeping %1: the run that ended could not put it back in "
                                                       "place of %2.")
                                            .arg(keptAside, record.path);
            } else {
                dropKeptOutside(record);
            }
            continue;
        }
        if (!isKeptAsideEntry(record.path, keptAside, m_folder, record.type)) {
            qWarning().noquote()
                << QStringLiteral("Not touching %1: it is no kept-aside entry of this installation.").arg(keptAside);
            continue;
        }
        if (rolledBack) {
            qWarning().noquote() << QStringLiteral("Keeping %1: the run that ended could not put it back in place of %2.")
                                        .arg(keptAside, record.path);
            continue;
        }
        QString changed;
        if (!isKeptStillOurs(record, &changed)) {
            qWarning().noquote() << QStringLiteral("Not removing %1, kept by a run that ended: %2").arg(keptAside, changed);
            continue;
        }
        removeLeft(keptAside);
        removeEmptyHolder(keptAside);
    }
    removeHolderFolders(m_holders, m_folder);
    return allDone;
}

} // namespace

QByteArray KeptAsideJournalPrivate::digestOf(const QString &path, QString *reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = file.errorString();
        return QByteArray();
    }
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError) {
        *reason = file.errorString();
        return QByteArray();
    }
    return hash.result();
}

namespace {

// Set from the command line: a damaged journal is carried out as far as it
// can be read.
std::atomic<bool> damagedJournalsCarriedOut{false};

// The signals that end a process by default (and SIGTERM, SIGINT and
// SIGHUP that a run turns into a cancel): one that comes while a start
// carries out a journal is held until it is done, so that the start names
// what it did before the signal takes its course.
const int heldSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
volatile sig_atomic_t signalHeld = 0;

void holdSignal(int signal)
{
    signalHeld = signal;
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    case SIGQUIT:
        return QStringLiteral("SIGQUIT");
    case SIGUSR1:
        return QStringLiteral("SIGUSR1");
    case SIGUSR2:
        return QStringLiteral("SIGUSR2");
    case SIGALRM:
        return QStringLiteral("SIGALRM");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

class HeldSignals
{
    Q_DISABLE_COPY(HeldSignals)

public:
    HeldSignals()
    {
        signalHeld = 0;
        struct sigaction hold = {};
        hold.sa_handler = holdSignal;
        sigemptyset(&hold.sa_mask);
        hold.sa_flags = SA_RESTART;
        for (size_t i = 0; i < std::size(heldSignals); ++i) {
            // One the process ignores stays ignored.
            m_held[i] = ::sigaction(heldSignals[i], nullptr, &m_previous[i]) == 0 &&
                        m_previous[i].sa_handler != SIG_IGN &&
                        ::sigaction(heldSignals[i], &hold, nullptr) == 0;
        }
    }
    ~HeldSignals() { restore(); }

    // Gives the signals their handling back. One that came meanwhile is
    // named with what the recovery did, then takes its course: the end of
    // the process, or the run's cancel.
    void release(const QString &journal, const KeptAsideJournal::Recovery &outcome)
    {
        restore();
        const int signal = signalHeld;
        signalHeld = 0;
        if (signal == 0) {
            return;
        }
        qWarning().noquote()
            << (outcome.pending
                    ? QStringLiteral("%1 came while the journal %2 of a run that ended was carried out; it was carried "
                                     "out as far as it could be, and the journal stays for the next start (%3). "
                                     "Ending as %1 asks.")
                          .arg(signalName(signal), journal, outcome.reason)
                    : QStringLiteral("%1 came while the journal %2 of a run that ended was carried out: it was "
                                     "carried out whole first. Ending as %1 asks.")
                          .arg(signalName(signal), journal));
        ::raise(signal);
    }

private:
    void restore()
    {
        for (size_t i = 0; i < std::size(heldSignals); ++i) {
            if (m_held[i]) {
                ::sigaction(heldSignals[i], &m_previous[i], nullptr);
                m_held[i] = false;
            }
        }
    }

    struct sigaction m_previous[std::size(heldSignals)] = {};
    bool m_held[std::size(heldSignals)] = {};
};

// The entries kept aside, set aside, copied or moved that records name and
// that are there, each "<entry> (<what it is>)", once; then what else is in
// a folder made to hold kept entries that they name (what a record lost to
// damage kept there).
QStringList keptEntriesNamed(const QVector<Record> &records)
{
    QStringList entries;
    QSet<QString> seen;
    QStringList holders;
    for (const Record &record : records) {
        if (record.type == RecordType::Kept && record.path.isEmpty() && !record.other.isEmpty()) {
            holders.append(cleaned(record.other));
            continue;
        }
        QString what;
        switch (record.type) {
        case RecordType::Kept:
        case RecordType::SetAside:
        case RecordType::PutBack:
            what = QCoreApplication::translate("Vantle::KeptAsideJournal", "kept aside from %1");
            break;
        case RecordType::Copied:
            what = record.flag ? QCoreApplication::translate("Vantle::KeptAsideJournal", "kept aside from %1")
                               : QCoreApplication::translate("Vantle::KeptAsideJournal", "a copy of %1");
            break;
        case RecordType::Moved:
            what = QCoreApplication::translate("Vantle::KeptAsideJournal", "moved there from %1");
            break;
        default:
            continue;
        }
        const QString entry = cleaned(record.other);
        if (record.path.isEmpty() || entry.isEmpty() || seen.contains(entry) || !XoUpdater::entryExists(entry)) {
            continue;
        }
        seen.insert(entry);
        entries.append(QStringLiteral("%1 (%2)").arg(entry, what.arg(record.path)));
    }
    holders.removeDuplicates();
    for (const QString &holder : qAsConst(holders)) {
        const QFileInfo info(holder);
        if (!info.isDir() || info.isSymLink()) {
            continue;
        }
        const QStringList names =
            QDir(holder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &name : names) {
            const QString entry = holder + QLatin1Char('/') + name;
            if (!seen.contains(entry)) {
                seen.insert(entry);
                entries.append(QStringLiteral("%1 (%2)").arg(
                    entry, QCoreApplication::translate("Vantle::KeptAsideJournal", "kept aside in %1 from a name "
                                                                                   "the damage hides")
                               .arg(holder)));
            }
        }
    }
    return entries;
}

// entries for a message: the first few, and how many more the output names.
QString listed(const QStringList &entries)
{
    constexpr int shown = 20;
    QString text = QStringList(entries.mid(0, shown)).join(QLatin1String("; "));
    if (entries.size() > shown) {
        text += QCoreApplication::translate("Vantle::KeptAsideJournal", "; and %1 more, each named in the output")
                    .arg(entries.size() - shown);
    }
    return text;
}

// Renames the damaged journal at path to the first free name
// "<path>.damaged[.N]" beside it: it is kept, and names nothing any more.
bool setDamagedAside(const QString &path, QString *aside, QString *reason)
{
    const QString base = path + QLatin1String(".damaged");
    for (int i = 0;; ++i) {
        *aside = i == 0 ? base : base + QLatin1Char('.') + QString::number(i);
        if (XoUpdater::entryExists(*aside)) {
            continue;
        }
        if (TargetFileSystem::renameNoReplace(path, *aside, reason)) {
            TargetFileSystem::syncToDisk(QFileInfo(path).absolutePath());
            return true;
        }
        if (!XoUpdater::entryExists(*aside)) {
            return false;
        }
    }
}

KeptAsideJournal::Recovery carryOut(const QString &path)
{
    KeptAsideJournal::Recovery result;
    const QFileInfo found(path);
    if (!found.exists() && !found.isSymLink()) {
        return result;
    }
    const auto pending = [&result](const QString &reason) {
        result.pending = true;
        result.reason = reason;
        return result;
    };
    if (found.isSymLink() || !found.isFile()) {
        // Whatever it is, it is not this system's to remove.
        qWarning().noquote() << QStringLiteral("Keeping %1: it is no journal file.").arg(path);
        return pending(QCoreApplication::translate("Vantle::KeptAsideJournal",
                                                   "%1 has the journal's name and is no file: move it out of the "
                                                   "way and start again")
                           .arg(path));
    }

    // Opened first: a journal of root's, from a run of root's, is read
    // whoever carries it out.
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    // Root puts back an installation of a user's as that user, or not at all.
    std::unique_ptr<Platform::ThreadFileSystemIdentity> asUser;
    const QString folder = QFileInfo(path).absolutePath();
    if (::geteuid() == 0) {
        uid_t uid = 0;
        gid_t gid = 0;
        switch (actorIn(folder, &uid, &gid)) {
        case Actor::Itself:
            break;
        case Actor::User:
            asUser = std::make_unique<Platform::ThreadFileSystemIdentity>(uid, gid);
            if (!asUser->isTaken()) {
                const QString reason = osErrorText(errno);
                qWarning().noquote()
                    << QStringLiteral("Not carrying out the journal %1: cannot act as the user %2 who owns %3: %4")
                           .arg(path)
                           .arg(uid)
                           .arg(folder, reason);
                return pending(QCoreApplication::translate("Vantle::KeptAsideJournal",
                                                           "cannot act as the user %1 who owns %2: %3")
                                   .arg(uid)
                                   .arg(folder, reason));
            }
            break;
        case Actor::NoOne:
            qWarning().noquote() << QStringLiteral("Not carrying out the journal %1 as root: users other than root "
                                                   "may change %2, and it is no user's own.")
                                        .arg(path, folder);
            return pending(QCoreApplication::translate("Vantle::KeptAsideJournal",
                                                       "users other than root may change %1, and it is no user's own")
                               .arg(folder));
        }
    }

    JournalFormat::Journal journal;
    bool damaged = false;
    {
        if (!opened) {
            qWarning().noquote() << QStringLiteral("Cannot read the journal %1: %2").arg(path, file.errorString());
            return pending(file.errorString());
        }
        QString reason;
        const JournalFormat::ReadResult read = JournalFormat::read(&file, &journal, &reason);
        switch (read) {
        case JournalFormat::ReadResult::Unwritten: {
            // Its run ended before it named anything: nothing to carry out,
            // and nothing else would ever remove it.
            QString reason;
            if (!TargetFileSystem::removeEntry(path, &reason)) {
                qWarning().noquote() << QStringLiteral("Could not remove the unwritten journal %1: %2").arg(path, reason);
                return pending(reason);
            }
            return result;
        }
        case JournalFormat::ReadResult::NotAJournal:
        case JournalFormat::ReadResult::Damaged: {
            // What the rest names is unknown: carried out in part, it would
            // leave entries hidden with nothing naming them. It stays, and
            // the start names what it knows and the way on.
            const QString what =
                read == JournalFormat::ReadResult::Damaged
                    ? QCoreApplication::translate("Vantle::KeptAsideJournal", "the journal %1 is damaged: %2")
                          .arg(path, reason)
                    : QCoreApplication::translate("Vantle::KeptAsideJournal", "the journal %1 cannot be read: %2")
                          .arg(path, reason);
            if (damagedJournalsCarriedOut) {
                qWarning().noquote() << QStringLiteral("Carrying out what can be read of %1, as asked: %2.")
                                            .arg(path, what);
                damaged = true;
                break;
            }
            const QStringList named = keptEntriesNamed(journal.records + journal.recordsAfterDamage);
            qWarning().noquote() << QStringLiteral("Keeping the journal %1: %2.").arg(path, what);
            if (named.size() > 20) {
                for (const QString &entry : named) {
                    qWarning().noquote() << QStringLiteral("Named in the journal %1: %2").arg(path, entry);
                }
            }
            const QString names =
                named.isEmpty()
                    ? QCoreApplication::translate("Vantle::KeptAsideJournal",
                                                  "It names no kept-aside entry that is still there.")
                    : QCoreApplication::translate("Vantle::KeptAsideJournal", "It names these kept-aside entries: %1.")
                          .arg(listed(named));
            return pending(
                what + QLatin1String(". ") + names + QLatin1Char(' ') +
                QCoreApplication::translate(
                    "Vantle::KeptAsideJournal",
                    "To go on, start again with --%1: what the journal names before the damage is carried out, what "
                    "it names after the damage stays as it is, each named in the output, and the journal is kept "
                    "as %2.damaged.")
                    .arg(KeptAsideJournal::recoverDamagedOption(), path));
        }
        case JournalFormat::ReadResult::Read:
            break;
        }
    }
    if (ownerRuns(journal.owner, journal.ownerStart)) {
        // Its run still goes and will clean up itself.
        return pending(QCoreApplication::translate("Vantle::KeptAsideJournal",
                                                   "the run of process %1 that writes it still goes")
                           .arg(journal.owner));
    }

    // Whether the run succeeded, also from what the damage may have hidden:
    // the data file tells.
    QVector<Record> all = journal.records;
    if (damaged) {
        all += journal.recordsAfterDamage;
    }
    FinalFile data;
    QVector<FinalFile> owed;
    bool succeeded = false;
    bool rolledBack = false;
    for (const Record &record : qAsConst(all)) {
        if (record.type == RecordType::Succeeded) {
            succeeded = true;
        } else if (record.type == RecordType::RolledBack) {
            rolledBack = true;
        } else if (record.type == RecordType::Committed) {
            data = FinalFile{QString(), record.path, record.data};
            owed.clear();
        } else if (record.type == RecordType::Owed) {
            owed.append(FinalFile{record.path, record.other, record.data});
        }
    }

    // Killed between its commit and its end: the data file tells whether the
    // new state had taken its place.
    if (!succeeded) {
        QString reason;
        if (!dataFileCommitted(data, path, folder, &succeeded, &reason)) {
            return pending(reason);
        }
    }
    const auto kept = std::count_if(journal.records.cbegin(), journal.records.cend(), [](const Record &record) {
        return (record.type == RecordType::Kept || record.type == RecordType::SetAside ||
                record.type == RecordType::Copied) &&
               !record.path.isEmpty();
    });
    qDebug().noquote() << QStringLiteral("A run that ended before it was done left %1 kept-aside entries; %2.")
                              .arg(kept)
                              .arg(succeeded ? QStringLiteral("it had succeeded, they go")
                                             : QStringLiteral("they go back"));

    Pass pass(journal, path, folder, journalTrustedOutside(path));
    QStringList failures;
    bool allDone = true;
    if (succeeded) {
        allDone = rollForward(owed, folder, &result.rolledForward, &failures);
        allDone = pass.dropKept(rolledBack) && allDone;
    } else {
        allDone = pass.rollBack(&result.filesRestored);
    }
    failures += pass.failures();
    if (!allDone) {
        // What did not come back stays named for the next start.
        return pending(QCoreApplication::translate("Vantle::KeptAsideJournal",
                                                   "not all that it names could be put back: %1")
                           .arg(failures.isEmpty() ? QCoreApplication::translate("Vantle::KeptAsideJournal",
                                                                                 "see the warnings above")
                                                   : failures.join(QLatin1String("; "))));
    }
    QString reason;
    if (damaged) {
        // What is still kept aside: named after the damage, or held where
        // the journal's records keep entries.
        for (const QString &entry : keptEntriesNamed(all)) {
            qWarning().noquote()
                << QStringLiteral("Left as it is, named in the damaged journal %1: %2").arg(path, entry);
        }
        QString aside;
        if (!setDamagedAside(path, &aside, &reason)) {
            qWarning().noquote() << QStringLiteral("Could not rename the damaged journal %1: %2").arg(path, reason);
            return pending(reason);
        }
        qWarning().noquote() << QStringLiteral("The damaged journal %1 is kept as %2.").arg(path, aside);
        return result;
    }
    if (!TargetFileSystem::removeEntry(path, &reason)) {
        qWarning().noquote() << QStringLiteral("Could not remove the journal %1: %2").arg(path, reason);
        return pending(reason);
    }
    return result;
}

} // namespace

void KeptAsideJournal::setDamagedJournalsCarriedOut(bool carriedOut)
{
    damagedJournalsCarriedOut = carriedOut;
}

QString KeptAsideJournal::recoverDamagedOption()
{
    return QStringLiteral("recover-damaged-journal");
}

KeptAsideJournal::Recovery KeptAsideJournal::recover(const QString &path)
{
    HeldSignals held;
    const Recovery result = carryOut(path);
    held.release(path, result);
    return result;
}

} // namespace Vantle
