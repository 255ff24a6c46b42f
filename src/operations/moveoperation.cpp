#include "operations/moveoperation.h"

#include "foundation/entryidentity.h"
#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"
#include "operations/replacedentry.h"

#include "server/targetfilesystem.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace XoUpdater {

namespace {

// What stood at the destination, kept for good under its kept name, and
// what it was: stored with the operation for the uninstallation's undo.
const QString backupKey = QStringLiteral("backupOfExistingDestination");
const QString backupIdentityKey = QStringLiteral("backupIdentity");
// The moved file as it arrived: the undo moves back only that very file.
const QString movedIdentityKey = QStringLiteral("movedIdentity");
// The moved file as the move took it, kept where later steps rewrote it
// (movedIdentity then names what they left).
const QString takenIdentityKey = QStringLiteral("takenIdentity");

} // namespace

MoveOperation::MoveOperation()
    : m_entries(this), m_replaced(std::make_unique<ReplacedEntry>(this, backupKey, backupIdentityKey))
{
    setName(QStringLiteral("Move"));
}

MoveOperation::~MoveOperation()
{
    dropRollbackData();
}

void MoveOperation::dropRollbackData()
{
    // What the move replaced stays for the step's undo, whenever that comes;
    // after an undo that failed the user is told where it is.
    if (arguments().size() == 2) {
        m_replaced->nameIfLeft(arguments().last());
    }
}

void MoveOperation::backup()
{
    // As for "Copy": nothing moves aside for a list the perform refuses.
    if (arguments().size() != 2) {
        return;
    }
    const QString destination = arguments().last();
    if (!entryExists(destination)) {
        clearValue(backupKey);
        return;
    }
    // Named in the run's journal before it moves: a run killed before its
    // end gets the file back at the next start.
    QString reason;
    if (!m_replaced->keep(destination, &reason)) {
        // Empty: the perform then leaves the destination alone.
        setValue(backupKey, QString());
        setError(OperationError, tr("Could not backup file %1: %2").arg(destination, reason));
    }
}

bool MoveOperation::performOperation()
{
    const QStringList args = arguments();
    if (!checkArgumentCount(2, ArgumentText::Short)) {
        return false;
    }
    const QString source = args.first();
    const QString destination = args.last();
    if (m_leftToUser) {
        // The undo left the file the user changed at the destination: it
        // stays theirs.
        m_leftToUser = false;
        return true;
    }

    // The undo put back what the move had replaced: it goes aside again
    // before the file takes its place once more.
    QString keptAgain;
    if (!m_replaced->keepAgain(destination, &keptAgain)) {
        setError(OperationError, tr("Could not backup file %1: %2").arg(destination, keptAgain));
        return false;
    }
    // As for "Copy": a destination that backup could not move aside is
    // not overwritten, and nothing has changed yet; backup's text says why.
    if (hasValue(backupKey) && entryExists(destination)) {
        setError(InvalidArgumentsError);
        return false;
    }
    QFile destinationFile(destination);
    if (entryExists(destination) && !destinationFile.remove()) {
        setError(OperationError,
                 tr("Could not remove destination file %1: %2").arg(destination, destinationFile.errorString()));
        return false;
    }
    // One rename, never a copy: the file is at one of its two names at any
    // moment, and the undo and a start after a kill move it back the same
    // way. Named in the run's journal first, so that the next start after a
    // kill moves it back.
    const QFileInfo sourceInfo(source);
    QString reason;
    if (sourceInfo.isDir() && !sourceInfo.isSymLink()) {
        reason = tr("It is a folder.");
    } else if (Vantle::KeptAsideJournal::recordMoved(source, destination, &reason) &&
               Vantle::TargetFileSystem::renameNoReplace(source, destination, &reason)) {
        clearValue(takenIdentityKey);
        m_entries.record(movedIdentityKey, destination);
        return true;
    }
    setError(OperationError, tr("Could not move %1 to %2: %3").arg(source, destination, reason));
    return false;
}

bool MoveOperation::undoOperation()
{
    const bool undone = undoSteps();
    m_replaced->undoEnded(undone);
    return undone;
}

bool MoveOperation::undoSteps()
{
    const QStringList args = arguments();
    if (!checkArgumentCount(2, ArgumentText::Short)) {
        return false;
    }
    const QString source = args.first();
    const QString destination = args.last();

    // The file the user changed since, or put in place of the moved one, is
    // theirs: it stays, and what the move replaced stays under its kept
    // name beside it, both named. One stored by an earlier build is known by
    // its name alone.
    const StepEntries::Answer moved = m_entries.ask(StepEntries::Purpose::Remove, movedIdentityKey, destination);
    if (moved.action == StepEntries::Action::KeepAndName) {
        qWarning().noquote() << StepEntries::warningText(StepEntries::Purpose::Remove, destination, moved.why);
        m_entries.leaveToUser(destination);
        QString reason;
        if (m_replaced->putBack(destination, &reason) == ReplacedEntry::PutBack::Failed) {
            qWarning().noquote() << QStringLiteral("Keeping %1: %2").arg(m_replaced->keptName(), reason);
        }
        m_leftToUser = true;
        return true;
    }
    // With a backup and nothing at the destination the perform stopped
    // before its copy: nothing is to move back, but the old file must return.
    // Nothing at the destination and no backup: the perform moved nothing, and there is nothing to undo.
    // One rename that replaces nothing: what took the source's name
    // meanwhile is not the run's to replace, and a folder at the destination
    // is none that the perform moved.
    if (entryExists(destination)) {
        const QFileInfo there(destination);
        QString reason;
        if (entryExists(source)) {
            reason = tr("Destination file exists");
        } else if (there.isDir() && !there.isSymLink()) {
            reason = tr("It is a folder.");
        }
        // Named in the run's journal first: a start after a kill of a run
        // that did not succeed moves it on to the destination again.
        if (!reason.isEmpty() || !Vantle::KeptAsideJournal::recordMoved(destination, source, &reason) ||
            !Vantle::TargetFileSystem::renameNoReplace(destination, source, &reason)) {
            setError(OperationError, tr("Cannot move %1 to %2: %3").arg(destination, source, reason));
            return false;
        }
        Vantle::noteMovedBack(
            identityValue(hasValue(takenIdentityKey) ? takenIdentityKey : movedIdentityKey), source);
    }
    QString reason;
    if (m_replaced->putBack(destination, &reason) == ReplacedEntry::PutBack::Failed) {
        setError(OperationError, tr("Cannot restore backup file for %1: %2").arg(destination, reason));
        return false;
    }
    return true;
}

void MoveOperation::settleStoredValues()
{
    if (!hasValue(movedIdentityKey) || arguments().size() != 2) {
        return;
    }
    const Vantle::EntryIdentity moved = identityValue(movedIdentityKey);
    const Vantle::EntryIdentity left = Vantle::rewrittenEntry(moved, arguments().last());
    if (left != moved) {
        if (!hasValue(takenIdentityKey)) {
            setIdentityValue(takenIdentityKey, moved);
        }
        setIdentityValue(movedIdentityKey, left);
    }
}

bool MoveOperation::testOperation()
{
    return true;
}

UpdateOperation *MoveOperation::clone() const
{
    return new MoveOperation();
}

} // namespace XoUpdater
