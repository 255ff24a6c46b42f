#include "operations/fileeditsteps.h"

#include "foundation/entryidentity.h"
#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"
#include "operations/stepentries.h"
#include "operations/updateoperation.h"
#include "server/atomicsave.h"
#include "server/targetfilesystem.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <QVector>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace XoUpdater {

namespace FileEditSteps {

namespace {

const QString backupKey = QStringLiteral("backupOfFile");
const QString backupIdentityKey = QStringLiteral("backupIdentity");
const QString addedKey = QStringLiteral("addedText");
const QString addedAtKey = QStringLiteral("addedAt");
const QString editedKey = QStringLiteral("editedFile");
const QString editedPathKey = QStringLiteral("editedPath");
// The file was there before the perform, made by an earlier file-edit step
// of the product, not by the user: it is the product's to remove once
// nothing is left in it.
const QString madeByProductKey = QStringLiteral("fileMadeByProduct");

// Where the step's file is: the place the perform wrote to, else where the
// name leads now.
QString whereFileIs(const UpdateOperation *operation)
{
    const QString stored = operation->value(editedPathKey).toString();
    return stored.isEmpty() ? QFileInfo(operation->arguments().value(0)).canonicalFilePath() : stored;
}

// Whether the step's file is one the product made: by this step's perform
// (there was nothing to copy before it), or by an earlier step's.
bool isMadeByProduct(const UpdateOperation *operation)
{
    return operation->value(backupKey).toString().isEmpty() || operation->value(madeByProductKey).toBool();
}

// Whether another file-edit step installed in the operation's run made the
// file at place (or found it made by one before it), and its text is still
// in it: undone, it names no file of the product's. A step stored by an
// earlier build kept no text and names none either.
bool madeByRun(const UpdateOperation *operation, const QString &place)
{
    for (const UpdateOperation *step : StepEntries::othersInRun(operation)) {
        if ((step->name() == QLatin1String("AppendFile") || step->name() == QLatin1String("PrependFile"))
            && !QByteArray::fromBase64(step->value(addedKey).toString().toLatin1()).isEmpty()
            && isMadeByProduct(step) && whereFileIs(step) == place) {
            return true;
        }
    }
    return false;
}

// What the undo looks for. An operation of this build names the bytes it
// added (none when its perform added nothing); one stored by an earlier
// build only has its text, written in the locale's encoding of its day,
// which the tool's own locale may not be.
QVector<QByteArray> bytesToTakeOut(const UpdateOperation *operation, bool performedHere)
{
    if (operation->hasValue(addedKey)) {
        return {QByteArray::fromBase64(operation->value(addedKey).toString().toLatin1())};
    }
    if (performedHere || operation->arguments().size() != 2) {
        return {};
    }
    QVector<QByteArray> candidates{textBytes(operation)};
    const QByteArray utf8 = operation->arguments().at(1).toUtf8();
    if (utf8 != candidates.first()) {
        candidates.append(utf8);
    }
    return candidates;
}

// Where in content the bytes stand: at the offset they were put at while
// they are still there, else nearest the end they went to. -1 when nowhere.
int placeOf(const QByteArray &content, const QByteArray &bytes, qint64 addedAt, Placement placement)
{
    if (bytes.isEmpty()) {
        return -1;
    }
    if (addedAt >= 0 && addedAt <= content.size() - bytes.size() && content.mid(int(addedAt), bytes.size()) == bytes) {
        return int(addedAt);
    }
    return placement == Placement::AtEnd ? content.lastIndexOf(bytes) : content.indexOf(bytes);
}

// Whether the file at real, a path with no link in it, is a plain file of
// this process's user, reached through folders that are root's or the
// user's and that nobody else may write, unless under a sticky bit that
// keeps others from moving the next entry on the way, which is then root's
// or the user's too: no one else can have put it there. why gets the
// reason when not.
bool isOwnFileReachedSafely(const QString &real, QString *why)
{
    const uid_t self = ::geteuid();
    const QByteArray path = QFile::encodeName(real);
    if (!path.startsWith('/')) {
        *why = UpdateOperation::tr("%1 is no absolute path.").arg(real);
        return false;
    }
    const QList<QByteArray> parts = path.split('/');
    QByteArray reached;
    for (int i = 0; i < parts.size(); ++i) {
        if (i > 0 && parts.at(i).isEmpty()) {
            continue;
        }
        reached = i == 0 ? QByteArray("/") : (reached == "/" ? reached : reached + '/') + parts.at(i);
        struct stat status;
        if (::lstat(reached.constData(), &status) != 0) {
            *why = UpdateOperation::tr("%1 cannot be looked at: %2")
                       .arg(QFile::decodeName(reached), QString::fromLocal8Bit(::strerror(errno)));
            return false;
        }
        const bool last = i == parts.size() - 1;
        const bool owned = status.st_uid == self || (!last && status.st_uid == 0);
        if (!owned || S_ISLNK(status.st_mode) || (last ? !S_ISREG(status.st_mode) : !S_ISDIR(status.st_mode))) {
            *why = UpdateOperation::tr("%1 is not a folder or file of this user's own.").arg(QFile::decodeName(reached));
            return false;
        }
        // A folder others may write lets them swap what follows, unless a
        // sticky bit keeps them from moving the next entry, which is root's
        // or the user's (checked as the next step).
        if (!last && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
            *why = UpdateOperation::tr("Others may write the folder %1.").arg(QFile::decodeName(reached));
            return false;
        }
    }
    return true;
}

} // namespace

bool backup(UpdateOperation *operation)
{
    // A list the perform refuses is never undone: its copy would be left
    // behind for good.
    const QStringList args = operation->arguments();
    if (args.size() != 2 || !QFile::exists(args.first())) {
        return true;
    }
    const QString fileName = args.first();
    QString reason = UpdateOperation::tr("Unknown error");
    // Named in the run's journal before it is made: a run killed before its
    // end gets the file as it was at the next start.
    QString backupName;
    if (!Vantle::KeptAsideJournal::copyAside(fileName, Vantle::TargetFileSystem::LinkCopy::Content,
                                             Vantle::KeptAsideJournal::Lifetime::ForGood, &backupName, &reason)) {
        operation->setError(UpdateOperation::OperationError,
                            UpdateOperation::tr("Cannot backup file %1: %2").arg(fileName, reason));
        operation->clearValue(backupKey);
        return false;
    }
    operation->setValue(backupKey, backupName);
    // What the copy is as made: only that entry goes when it is no longer
    // wanted.
    operation->setIdentityValue(backupIdentityKey, Vantle::EntryIdentity::of(backupName));
    return true;
}

bool lacksBackup(UpdateOperation *operation, bool backupFailed)
{
    const QString fileName = operation->arguments().value(0);
    if (!XoUpdater::entryExists(fileName)) {
        // Named in the run's journal before the perform makes it: a run
        // killed before its end loses it at the next start.
        QString reason;
        if (!Vantle::KeptAsideJournal::recordCreated({fileName}, &reason)) {
            operation->setError(UpdateOperation::OperationError, reason);
            return true;
        }
        return false;
    }
    if (!backupFailed || !QFileInfo(fileName).isFile()) {
        return false;
    }
    operation->setError(UpdateOperation::InvalidArgumentsError,
                        operation->errorString().isEmpty()
                            ? UpdateOperation::tr("Cannot backup file %1: %2")
                                  .arg(fileName, UpdateOperation::tr("No backup copy was made."))
                            : QString());
    return true;
}

bool openThroughFreshCopy(UpdateOperation *operation, QFile *file, QIODevice::OpenMode mode)
{
    const QString path = file->fileName();
    // Named in the run's journal first: a run killed before the copy is
    // back under the file's name gets the file back at the next start.
    QString aside;
    QString reason;
    if (!Vantle::KeptAsideJournal::moveAside(path, &aside, &reason)) {
        return false;
    }
    // Mode, times, owner and group come along: the file stays what it was,
    // only no longer shared with another name.
    if (!copyEntryKeepingTime(aside, path)) {
        Vantle::TargetFileSystem::removeEntry(path);
        renameEntry(aside, path);
        return false;
    }
    const bool opened = file->open(mode);
    operation->deleteFileNowOrLater(aside);
    return opened;
}

QByteArray textBytes(const UpdateOperation *operation)
{
    return QTextCodec::codecForLocale()->fromUnicode(operation->arguments().value(1));
}

void recordAdded(UpdateOperation *operation, const QByteArray &bytes, qint64 offset)
{
    operation->setValue(addedKey, QString::fromLatin1(bytes.toBase64()));
    operation->setValue(addedAtKey, offset);
    const Vantle::EntryIdentity edited = Vantle::TargetFileSystem::identify(operation->arguments().value(0));
    if (edited.isValid()) {
        operation->setValue(editedKey, edited.toText());
    } else {
        operation->clearValue(editedKey);
    }
    // Where the file is: another step's later rewrite of it (or this
    // step's own undo) puts a new file there, which is still the one this
    // step's text went into.
    const QString editedPath = QFileInfo(operation->arguments().value(0)).canonicalFilePath();
    if (editedPath.isEmpty()) {
        operation->clearValue(editedPathKey);
    } else {
        operation->setValue(editedPathKey, editedPath);
        // A file an earlier step of the product made stays the product's
        // for this step too: whichever of them is undone last removes it
        // once it is empty.
        if (!operation->value(backupKey).toString().isEmpty() && madeByRun(operation, editedPath)) {
            operation->setValue(madeByProductKey, true);
        }
    }
    // What the step left: a start after a kill puts the copy from before
    // the edit back, or removes a file the step made, only over that.
    QString reason;
    if (!Vantle::KeptAsideJournal::recordEdited(operation->arguments().value(0), &reason)) {
        qWarning().noquote() << reason;
    }
}

bool takeOut(UpdateOperation *operation, Placement placement, bool performedHere, const QString &cannotEditText)
{
    const QStringList args = operation->arguments();
    if (args.isEmpty()) {
        return true;
    }
    const QString fileName = args.first();
    const auto fail = [operation, &cannotEditText, &fileName](const QString &reason) {
        operation->setError(UpdateOperation::OperationError, cannotEditText.arg(fileName, reason));
        return false;
    };
    const QFileInfo info(fileName);
    // Through a link the text went into the file it led to: that file has
    // it taken out. The very file the perform edited; or, rewritten since
    // (by this or another step: a new file at the same place), the file at
    // the place the perform wrote to, while it is this user's own and no one
    // else can have put it there. A link put at the name since that leads
    // elsewhere, maybe into another user's file, is refused.
    if (info.isSymLink() && info.exists()) {
        // Stored by an earlier build as "device:inode".
        const Vantle::EntryIdentity edited =
            Vantle::EntryIdentity::fromTextOrNumbers(operation->value(editedKey).toString());
        const Vantle::EntryIdentity now = Vantle::TargetFileSystem::identify(fileName);
        const bool sameFile = edited.isSameEntry(now);
        if (!sameFile && performedHere && !operation->hasValue(addedKey)) {
            // The perform failed before it wrote through the link: nothing
            // of the file it leads to is this step's.
            dropCopy(operation, performedHere);
            return true;
        }
        if (!sameFile) {
            const QString real = info.canonicalFilePath();
            const QString editedPath = operation->value(editedPathKey).toString();
            // Stored by an earlier build, which kept no place: a file on
            // the device the perform wrote to.
            const bool samePlace = editedPath.isEmpty() ? edited.isValid() && now.device == edited.device
                                                        : !real.isEmpty() && real == editedPath;
            if (!samePlace) {
                return fail(UpdateOperation::tr("%1 is a link to a file this step did not edit.").arg(fileName));
            }
            QString why;
            if (!isOwnFileReachedSafely(real, &why)) {
                return fail(why);
            }
        }
    }
    // These operations only ever write files: anything else at the name,
    // or a link that leads to no file, is not theirs to edit.
    if (info.exists() && info.isFile()) {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            return fail(file.errorString());
        }
        const QByteArray content = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            return fail(file.errorString());
        }
        file.close();

        bool ok = false;
        const qint64 addedAt = operation->value(addedAtKey).toLongLong(&ok);
        int place = -1;
        QByteArray bytes;
        for (const QByteArray &candidate : bytesToTakeOut(operation, performedHere)) {
            place = placeOf(content, candidate, ok ? addedAt : -1, placement);
            if (place >= 0) {
                bytes = candidate;
                break;
            }
        }
        const QByteArray rest = place < 0 ? content : content.left(place) + content.mid(place + bytes.size());
        // Made by the perform, or by an earlier step of the product, with
        // nothing in it but what the perform put there: it goes. A link the
        // user put at its name stays.
        const bool created = isMadeByProduct(operation);
        if (created && rest.isEmpty() && !info.isSymLink()) {
            QString reason;
            // Kept aside while the run undoing it can still change its mind.
            if (!operation->removeForUndo(fileName, &reason)) {
                return fail(reason);
            }
        } else if (place >= 0) {
            QString reason;
            if (!Vantle::KeptAsideJournal::rewrite(fileName, rest, &reason)) {
                return fail(reason);
            }
        } else if (!bytesToTakeOut(operation, performedHere).value(0).isEmpty()) {
            qDebug().noquote() << QStringLiteral("The text added to %1 is no longer in it.").arg(fileName);
        }
    }
    // Before the values below: they tell an earlier build's operation,
    // which names no added text, from this build's.
    dropCopy(operation, performedHere);
    // Undone: a second undo finds nothing more to take out.
    operation->setValue(addedKey, QString());
    operation->setValue(addedAtKey, qint64(-1));
    return true;
}

void dropCopy(UpdateOperation *operation, bool performedHere)
{
    const QString fileName = operation->arguments().value(0);
    const QString backupName = operation->value(backupKey).toString();
    if (backupName.isEmpty() || !XoUpdater::entryExists(backupName)) {
        return;
    }
    // Only the very copy backup() made, as it made it; an earlier build's
    // copy, which nothing identifies, or anything that took its name since,
    // stays where the user finds it.
    QString why;
    if (!isBackupBeside(backupName, fileName)
        || !Vantle::isStillOurs(operation->identityValue(backupIdentityKey), backupName, &why)) {
        if (!operation->hasValue(addedKey)) {
            // An earlier build's copy, kept for its undo: it stays, named.
            qWarning().noquote() << QStringLiteral("The copy of %1 from before the edit is kept as %2.")
                                        .arg(fileName, backupName);
        } else if (performedHere) {
            qWarning().noquote() << QStringLiteral("The copy of %1 from before the edit is kept as %2%3.")
                                        .arg(fileName, backupName,
                                             why.isEmpty() ? QString() : QStringLiteral(": ") + why);
        } else {
            // The copy was made for the rollback of a run that has ended,
            // which dropped it: the name is free for others, a later step's
            // copy of the same file among them, which that step drops.
            qDebug().noquote() << QStringLiteral("Leaving %1: it is not the copy of %2 this step made.")
                                      .arg(backupName, fileName);
        }
        return;
    }
    QString reason;
    if (!operation->deleteFileNowOrLater(backupName, &reason)) {
        qWarning().noquote() << QStringLiteral("Could not remove the copy %1 of %2 from before the edit: %3")
                                    .arg(backupName, fileName, reason);
    }
    operation->clearValue(backupIdentityKey);
}

} // namespace FileEditSteps

} // namespace XoUpdater
