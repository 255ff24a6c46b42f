/*
 * Answers where an entry stands, whose it is and whether it may go, and does the copies, renames
 * and folder removals that follow from the answer. Questions of place compare cleaned path texts,
 * while those about real folders resolve links first. Changes go through TargetFileSystem, except
 * for content streamed through QFile, and names that a killed run must be able to clear up go into
 * the journal before they are used. For a folder removal, keptThroughRemovalBelow() yields the
 * list that removeAllButKept() spares, and both spell paths by the real folder so that plain text
 * comparison matches them. The functions share no state of their own.
 */
#include "operations/operationpaths.h"

#include "foundation/fileutils.h"
#include "foundation/entryidentity.h"
#include "operations/keptasidejournal.h"
#include "operations/updateoperation.h"
#include "server/targetfilesystem.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace XoUpdater {

namespace {

// Works on the text alone: a relative path is joined to the current folder and "." and ".." are
// folded, but links are not followed and nothing has to exist. Both sides of a comparison must
// pass through here, or equal places can look different.
QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

} // namespace

bool renameEntry(const QString &from, const QString &to, QString *reason)
{
    using namespace Vantle::TargetFileSystem;
    QString why;
    // This settles files and links in one step. A folder fails here when a file holds the name,
    // since rename(2) does not put a folder over a file, and goes on to the second attempt below.
    if (renameReplacing(from, to, &why)) {
        return true;
    }
    // A folder cannot replace the file that reserves its name: the reservation goes, and the rename must then
    // not replace whatever took the name meanwhile.
    const QFileInfo reserved(to);
    const QFileInfo source(from);
    // The chain stops at its first failure, so why holds the text of the last call that ran. A
    // name held by a link, a folder or a file with content is left as it is, and the first
    // rename's reason stands.
    if (source.isDir() && !source.isSymLink() && reserved.isFile() && !reserved.isSymLink() && reserved.size() == 0
        && removeEntry(to, &why) && renameNoReplace(from, to, &why)) {
        return true;
    }
    if (reason) {
        *reason = why;
    }
    return false;
}

bool copyEntryKeepingTime(const QString &from, const QString &to, QString *reason, LinkCopy links)
{
    return Vantle::TargetFileSystem::copyAsBackup(from, to,
        links == LinkCopy::AsLink ? Vantle::TargetFileSystem::LinkCopy::AsLink
                                  : Vantle::TargetFileSystem::LinkCopy::Content,
        reason);
}

bool copyNewFile(const QString &from, const QString &to, QString *reason, QByteArray *digest)
{
    struct stat sourceStatus;
    // Only a regular file that stat can reach has a size and time to announce; otherwise both are
    // passed as -1. stat follows a link, which matches the copy taking the content the link leads
    // to.
    const bool known = !from.startsWith(QLatin1Char(':')) && !from.contains(QLatin1String("://")) &&
                       ::stat(QFile::encodeName(from).constData(), &sourceStatus) == 0 && S_ISREG(sourceStatus.st_mode);
    QString why;
    // The time is given in nanoseconds: 5 s and 20 ns become 5000000020. The seconds are widened
    // to 64 bits before they are multiplied.
    if (!Vantle::KeptAsideJournal::createFile(
            to, &why, known ? qint64(sourceStatus.st_size) : -1,
            known ? qint64(sourceStatus.st_mtim.tv_sec) * 1000000000 + sourceStatus.st_mtim.tv_nsec : -1)) {
        if (reason) {
            *reason = why;
        }
        return false;
    }
    // The name exists by now as the empty file just made, so copyFile() must be told that it is
    // reserved; without that it would refuse the name as taken.
    if (!copyFile(from, to, reason, true, digest)) {
        // Only the reservation made here goes, never what took its name.
        const QFileInfo made(to);
        if (made.isFile() && !made.isSymLink() && made.size() == 0) {
            Vantle::TargetFileSystem::removeEntry(to);
        }
        return false;
    }
    return true;
}

bool copyFile(const QString &from, const QString &to, QString *reason, bool reserved, QByteArray *digest)
{
    // Cleared before anything can fail, so that a caller who reuses the array never takes an
    // earlier copy's digest for this one's.
    if (digest) {
        digest->clear();
    }
    const QFileInfo target(to);
    // A reservation is an empty file and no link; anything else at the name
    // is not the copy's to write into.
    if (reserved ? (!target.isFile() || target.isSymLink() || target.size() != 0) : entryExists(to)) {
        if (reason) {
            *reason = UpdateOperation::tr("Destination file exists");
        }
        return false;
    }
    // Qt's resources and the installer's own files are no paths of the file
    // system, and a file outside root's own folders is read by this process
    // alone, with its user's rights, also when the privileged server writes
    // the copy: their content is streamed through the engine Qt picks for to,
    // the privileged server's included, into a new file only.
    const bool resource = from.startsWith(QLatin1Char(':')) || from.contains(QLatin1String("://"));
    if (resource || (Vantle::TargetFileSystem::isServed(to) && !Vantle::TargetFileSystem::isServed(from))) {
        const auto failed = [reason](const QString &text) {
            if (reason) {
                *reason = text;
            }
            return false;
        };
        QFile input(from);
        if (!input.open(QIODevice::ReadOnly)) {
            return failed(UpdateOperation::tr("Cannot open %1 for input").arg(from));
        }
        QFile output(to);
        // The open repeats the check above in its own mode: NewOnly fails if something took the
        // free name since, and ExistingOnly fails if the reservation has gone, rather than making
        // a new file.
        if (!output.open(QIODevice::WriteOnly | (reserved ? QIODevice::ExistingOnly : QIODevice::NewOnly))) {
            return failed(UpdateOperation::tr("Cannot create %1 for output").arg(to));
        }
        const QByteArray content = input.readAll();
        // A read that broke off, a write shorter than the content and a flush that failed all
        // count as a failed copy. An empty source passes, with 0 bytes written of 0.
        const bool written = input.error() == QFileDevice::NoError && output.write(content) == content.size()
            && output.flush();
        output.close();
        // Looked at after close(), because closing can still report an error of its own.
        if (!written || output.error() != QFileDevice::NoError) {
            // Taken before remove(), which resets the file's error state and with it the text.
            const QString text = output.errorString();
            output.remove();
            return failed(text);
        }
        if (digest) {
            *digest = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
        }
        if (!output.setPermissions(input.permissions())) {
            return failed(output.errorString());
        }
        // The times come after the content, since writing sets the modification time anew. A
        // resource has none to carry over, and when stat fails the copy still counts and keeps the
        // times it got.
        struct stat status;
        if (!resource && ::stat(QFile::encodeName(from).constData(), &status) == 0) {
            const struct timespec times[2] = {status.st_atim, status.st_mtim};
            QString why;
            if (!Vantle::TargetFileSystem::setTimes(to, times, false, &why)) {
                return failed(why);
            }
        }
        return true;
    }
    return Vantle::TargetFileSystem::copyKeepingTimes(from, to, Vantle::TargetFileSystem::LinkCopy::Content, reason,
                                                      digest);
}

bool isProtectedPath(const QString &path)
{
    // An empty path would otherwise resolve to the current folder and be judged as that.
    if (path.isEmpty()) {
        return false;
    }
    const QString candidate = cleanAbsolute(path);
    // The root needs its own test: with "/" appended it would read "//", which no home path starts
    // with.
    if (candidate == QDir::rootPath()) {
        return true;
    }
    const QString home = cleanAbsolute(QDir::homePath());
    // With the home folder /home/u, both /home/u and /home are protected, while /home/u/docs is
    // not. The appended "/" keeps /ho from passing as a folder above it.
    return candidate == home || home.startsWith(candidate + QLatin1Char('/'));
}

bool isBackupBeside(const QString &backup, const QString &file)
{
    const QFileInfo backupInfo(cleanAbsolute(backup));
    const QFileInfo fileInfo(cleanAbsolute(file));
    // For a.txt, "a.txt.before-edit" passes. "a.txt." does not, as its 6 characters are not more
    // than 5 + 1, and neither does "a.txt2", which lacks the dot.
    return backupInfo.absolutePath() == fileInfo.absolutePath()
        && backupInfo.fileName().startsWith(fileInfo.fileName() + QLatin1Char('.'))
        && backupInfo.fileName().size() > fileInfo.fileName().size() + 1;
}

bool keepCopyAside(const QString &path, QString *kept, QString *reason)
{
    // The names tried are "<path>.tmpUpdate", then the same with ".0", ".1" and so on. kept is
    // written on each try, so after a failure it holds the last name tried and not a file that was
    // kept.
    const QString base = path + QLatin1String(".tmpUpdate");
    for (int i = -1;; ++i) {
        *kept = i < 0 ? base : base + QLatin1Char('.') + QString::number(i);
        if (entryExists(*kept)) {
            continue;
        }
        if (!Vantle::KeptAsideJournal::record(path, *kept, reason) ||
            !Vantle::KeptAsideJournal::recordMoved(path, *kept, reason)) {
            return false;
        }
        // The rename itself decides whether the name is free, as another process can take it after
        // the check above. If it fails and the name is still free, the cause lies elsewhere and
        // another name would not help, so the loop ends.
        if (Vantle::TargetFileSystem::renameNoReplace(path, *kept, reason)) {
            return true;
        }
        // Taken meanwhile: the next name.
        if (!entryExists(*kept)) {
            return false;
        }
    }
}

// reason must not be null here: the refusals write to it unchecked.
bool restoreBackupByRename(const QString &backup, const QString &file, QString *reason)
{
    if (!isBackupBeside(backup, file)) {
        *reason = UpdateOperation::tr("%1 is no backup of this file.").arg(backup);
        return false;
    }
    // Never Qt's copy fallback, which would open the file's name for writing and follow a link put there.
    if (entryExists(file)) {
        *reason = UpdateOperation::tr("Destination file exists");
        return false;
    }
    return renameEntry(backup, file, reason);
}

bool isInside(const QString &path, const QString &folder)
{
    const QString base = cleanAbsolute(folder);
    const QString candidate = cleanAbsolute(path);
    // Below the root lies everything but the root itself; the prefix test would look for "//" and
    // find nothing.
    if (base == QDir::rootPath()) {
        return candidate != base;
    }
    return candidate.startsWith(base + QLatin1Char('/'));
}

bool isRealParentInside(const QString &path, const QString &folder)
{
    const QString base = QFileInfo(folder).canonicalFilePath();
    // Only the folder that holds path is resolved, not its last part, so path may itself be a link
    // or not exist yet. canonicalFilePath() gives an empty text for a missing folder, which is
    // refused below.
    const QString parent = QFileInfo(QFileInfo(cleanAbsolute(path)).absolutePath()).canonicalFilePath();
    if (base.isEmpty() || parent.isEmpty()) {
        return false;
    }
    return parent == base || parent.startsWith(base == QDir::rootPath() ? base : base + QLatin1Char('/'));
}

bool isPlainFileName(const QString &name)
{
    // Two dots are refused anywhere in the name, so "a..b" fails as well as "..".
    return !name.isEmpty() && name != QLatin1String(".") && !QDir::isAbsolutePath(name) && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1String(".."));
}

bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows a link and is false when its target is missing; isSymLink() catches that
    // case.
    return !path.isEmpty() && (info.exists() || info.isSymLink());
}

QString whereEntryStands(const QString &path, const Vantle::EntryIdentity &recorded, QString *what)
{
    QString why;
    const Vantle::Ownership there = Vantle::judgePath(recorded, path, &why);
    if (what) {
        *what = why;
    }
    if (there == Vantle::Ownership::Ours) {
        return path;
    }
    // Without a valid record there is no identity to compare the neighbours with, and a name alone
    // must not decide.
    if (!recorded.isValid()) {
        return QString();
    }
    // Set aside under a name of its own beside it: the name only narrows
    // the look, the identity decides.
    const QFileInfo info(cleanAbsolute(path));
    const QString prefix = info.fileName() + QLatin1Char('.');
    // QDir::System is needed for links whose target is missing, which Qt leaves out of a listing
    // without it.
    const QStringList names =
        QDir(info.absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString candidate = info.absolutePath() + QLatin1Char('/') + name;
        // For a.conf the prefix is "a.conf.", so "a.conf.before-edit" is compared and "a.conf2" is
        // not. The first match in the listing is returned.
        if (name.startsWith(prefix) && Vantle::isStillOurs(recorded, candidate)) {
            return candidate;
        }
    }
    return QString();
}

bool isLeftToUser(const Vantle::EntryIdentity &recorded, const QString &path, QString *why)
{
    if (!recorded.isValid()) {
        return false;
    }
    const Vantle::Ownership standing = Vantle::judgePath(recorded, path, why);
    // Any other answer of judgePath() gives false, and the undo then goes on by name.
    return standing == Vantle::Ownership::Changed || standing == Vantle::Ownership::Replaced;
}

QStringList entriesHeldBelow(const QString &folder)
{
    QStringList entries;
    // Without links followed: what a link leads to is not held here.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // A folder with content is passed over because the walk reaches that content itself. One
        // that cannot be read lists as empty and is therefore named itself.
        if (info.isDir() && !info.isSymLink() &&
            !QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty()) {
            continue;
        }
        entries.append(QDir::cleanPath(path));
    }
    entries.sort();
    return entries;
}

QString heldEntriesText(const QStringList &entries)
{
    const int shown = 5;
    QString text = QStringList(entries.mid(0, shown)).join(QLatin1String(", "));
    // Seven entries give five names and " and 2 more"; exactly five give the names alone.
    if (entries.size() > shown) {
        text += QStringLiteral(" and %1 more").arg(entries.size() - shown);
    }
    return text;
}

void nameUsersOwnBelow(const QString &folder, const QStringList &left, const QStringList &except)
{
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty()) {
        return;
    }
    // Each by its real folder, as the walk below names it.
    const auto realName = [](const QString &path) {
        // Only the parent is resolved and the entry's own name is put back, so a link is named as
        // itself and not as its target. If the parent is gone, the cleaned absolute path serves.
        const QFileInfo info(cleanAbsolute(path));
        const QString where = QFileInfo(info.absolutePath()).canonicalFilePath();
        return where.isEmpty() ? info.absoluteFilePath() : where + QLatin1Char('/') + info.fileName();
    };
    QSet<QString> named;
    for (const QString &path : qAsConst(left)) {
        named.insert(realName(path));
    }
    QStringList excepted;
    for (const QString &path : except) {
        excepted.append(realName(path));
    }
    // What keptThroughRemovalBelow() finds outlasts the removal, so it must not be announced as
    // going.
    for (const QString &path : keptThroughRemovalBelow(real, left)) {
        named.insert(path);
    }
    for (const QString &path : entriesHeldBelow(real)) {
        const bool isExcepted = std::any_of(excepted.cbegin(), excepted.cend(), [&path](const QString &other) {
            // isInside() is strict, so the excepted entry itself needs the separate comparison.
            return path == other || isInside(path, other);
        });
        if (named.contains(path) || isExcepted) {
            continue;
        }
        qWarning().noquote() << QStringLiteral("Removing %1 with the folder %2, which goes with all it holds, "
                                               "although the installation did not put it there.")
                                    .arg(path, real);
    }
}

namespace {

// The names under which steps keep an entry for the user beside its place.
bool isKeptForUserName(const QString &name)
{
    // Matched at the end of the name: "a.before-edit.2" and "a.user-changed-3" count,
    // "a.before-edit.old" does not.
    static const QRegularExpression kept(
        QStringLiteral("\\.(before-edit(\\.\\d+)?|user-changed(-\\d+)?|before-installation(\\.\\d+)?)$"));
    return kept.match(name).hasMatch();
}

// Goes depth first, so that a folder is emptied before its own removal is tried. folder must be a
// real path, because staying is matched by text against the paths built from it.
void removeAllBut(const QString &folder, const QSet<QString> &staying)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString path = QDir::cleanPath(entry.absoluteFilePath());
        // A folder that stays is skipped whole, with everything it holds.
        if (staying.contains(path)) {
            continue;
        }
        QString reason;
        // A link to a folder is removed as a link; descending into it would delete what lies
        // outside the tree.
        if (entry.isDir() && !entry.isSymLink()) {
            removeAllBut(path, staying);
        } else if (!Vantle::TargetFileSystem::removeEntry(path, &reason)) {
            qWarning().noquote() << QStringLiteral("Could not remove %1: %2").arg(path, reason);
        }
    }
    // Only when nothing stays in it.
    QString ignored;
    Vantle::removeSystemGeneratedFiles(folder);
    // This fails for each folder that still holds a staying entry, which is expected, so the
    // reason is dropped. An entry that could not be removed has had its warning already.
    Vantle::TargetFileSystem::removeFolder(folder, &ignored);
}

} // namespace

QStringList keptThroughRemovalBelow(const QString &folder, const QStringList &left)
{
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty()) {
        return {};
    }
    QSet<QString> kept;
    for (const QString &path : qAsConst(left)) {
        const QFileInfo info(path);
        const QString where = QFileInfo(info.absolutePath()).canonicalFilePath();
        // An entry of left counts only while it still exists and its real parent is the folder or
        // lies below it. The equality covers entries directly in the folder, which isInside()
        // alone would miss.
        if (entryExists(path) && !where.isEmpty() && (where == real || isInside(where, real))) {
            kept.insert(where + QLatin1Char('/') + info.fileName());
        }
    }
    QDirIterator it(real, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir::cleanPath(it.next());
        if (isKeptForUserName(it.fileName())) {
            kept.insert(path);
        }
    }
    // The set has merged an entry found both in left and by its name, so each path is listed once.
    QStringList sorted = kept.values();
    sorted.sort();
    return sorted;
}

void removeAllButKept(const QString &folder, const QStringList &staying)
{
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty()) {
        return;
    }
    for (const QString &path : staying) {
        qWarning().noquote() << QStringLiteral("Keeping %1, which is the user's, in the folder %2, which goes with "
                                               "all else it holds.")
                                    .arg(path, real);
    }
    // The paths must be spelled as keptThroughRemovalBelow() returns them. One that leads through
    // a link would match nothing in the walk, and its entry would be removed although the warning
    // above said it is kept.
    removeAllBut(real, QSet<QString>(staying.cbegin(), staying.cend()));
}

} // namespace XoUpdater
