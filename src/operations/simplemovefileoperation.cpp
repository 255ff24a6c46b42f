#include "operations/simplemovefileoperation.h"

#include "foundation/entryidentity.h"
#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"
#include "operations/replacedentry.h"
#include "server/targetfilesystem.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace Vantle {

namespace {

// What stood at the target, kept for good under its kept name, and what it
// was: stored with the operation for the uninstallation's undo.
const QString backupKey = QStringLiteral("backupOfExistingDestination");
const QString backupIdentityKey = QStringLiteral("backupIdentity");
// Set once the move happened.
const QString movedKey = QStringLiteral("moved");
// The moved file as it arrived: the undo moves back only that very file.
const QString movedIdentityKey = QStringLiteral("movedIdentity");
// The moved file as the move took it, kept where later steps rewrote it
// (movedIdentity then names what they left).
const QString takenIdentityKey = QStringLiteral("takenIdentity");

} // namespace

SimpleMoveFileOperation::SimpleMoveFileOperation(QObject *parent)
    : QObject(parent)
    , m_entries(this)
    , m_replaced(std::make_unique<XoUpdater::ReplacedEntry>(this, backupKey, backupIdentityKey))
{
    setName(QStringLiteral("SimpleMoveFile"));
}

SimpleMoveFileOperation::~SimpleMoveFileOperation()
{
    dropRollbackData();
}

void SimpleMoveFileOperation::dropRollbackData()
{
    // What the move replaced stays for the step's undo, whenever that comes;
    // after an undo that failed the user is told where it is.
    if (arguments().size() == 2) {
        m_replaced->nameIfLeft(arguments().at(1));
    }
}

void SimpleMoveFileOperation::backup()
{
}

bool SimpleMoveFileOperation::performOperation()
{
    const QStringList args = arguments();
    if (!checkArgumentCount(2)) {
        return false;
    }
    const QString source = args.at(0);
    const QString target = args.at(1);
    if (source.isEmpty() || target.isEmpty()) {
        setError(OperationError,
                 tr("None of the arguments can be empty: source '%1', target '%2'.").arg(source, target));
        return false;
    }
    if (m_leftToUser) {
        // The undo left the file the user changed at the target: it stays
        // theirs.
        m_leftToUser = false;
        return true;
    }
    // Checked before the target goes: a missing source would otherwise cost
    // the target and bring nothing in its place. Nothing has changed yet, and
    // the code keeps the core from undoing, which would rename the untouched
    // target to the source's name.
    QFile sourceFile(source);
    if (!sourceFile.exists()) {
        setError(InvalidArgumentsError, tr("Cannot move source '%1' to target '%2': %3")
                                     .arg(source, target, tr("The source file does not exist.")));
        return false;
    }
    // The undo put back what the move had replaced: it goes aside again
    // before the file takes its place once more.
    QString reason;
    if (!m_replaced->keepAgain(target, &reason)) {
        setError(OperationError, tr("Could not backup file %1: %2").arg(target, reason));
        return false;
    }
    // The replaced target moves aside for good, named in the run's journal
    // first, so that the undo, whenever it comes (or the next start after a
    // kill), can put it back.
    const QFileInfo targetInfo(target);
    if (XoUpdater::entryExists(target)) {
        if (targetInfo.isDir() && !targetInfo.isSymLink()) {
            setError(OperationError,
                     tr("Cannot move source '%1' to target '%2', because target exists and is not removable.")
                         .arg(source, target));
            return false;
        }
        if (!m_replaced->keep(target, &reason)) {
            setError(OperationError, tr("Could not backup file %1: %2").arg(target, reason));
            return false;
        }
    }
    // Named in the run's journal first: a start after a kill moves it back.
    if (!KeptAsideJournal::recordMoved(source, target, &reason) ||
        !XoUpdater::renameEntry(source, target, &reason)) {
        setError(OperationError, tr("Cannot move source '%1' to target '%2': %3").arg(source, target, reason));
        return false;
    }
    // The undo owes a move back from here on, and says so when it cannot.
    setValue(movedKey, true);
    clearValue(takenIdentityKey);
    m_entries.record(movedIdentityKey, target);
    emit outputTextChanged(tr("Move '%1' to '%2'.").arg(source, target));
    return true;
}

bool SimpleMoveFileOperation::undoOperation()
{
    const QStringList args = arguments();
    if (args.size() < 2 || args.at(0).isEmpty() || args.at(1).isEmpty()) {
        return true;
    }
    const QString &source = args.at(0);
    const QString &target = args.at(1);
    // The file the user changed since, or put in place of the moved one, is
    // theirs: it stays, and what the move replaced stays under its kept
    // name beside it, both named. One stored by an earlier build is known by
    // its name alone.
    const XoUpdater::StepEntries::Answer moved =
        m_entries.ask(XoUpdater::StepEntries::Purpose::Remove, movedIdentityKey, target);
    if (moved.action == XoUpdater::StepEntries::Action::KeepAndName) {
        qWarning().noquote() << XoUpdater::StepEntries::warningText(XoUpdater::StepEntries::Purpose::Remove, target,
                                                                    moved.why);
        m_entries.leaveToUser(target);
        QString reason;
        if (m_replaced->putBack(target, &reason) == XoUpdater::ReplacedEntry::PutBack::Failed) {
            qWarning().noquote() << QStringLiteral("Keeping %1: %2").arg(m_replaced->keptName(), reason);
        }
        m_leftToUser = true;
        m_replaced->undoEnded(true);
        return true;
    }
    // One rename that replaces nothing, as a start after a kill does it.
    // Where it cannot happen, a move that took place is not undone, and the
    // undo says so: the entry stays at the target's name.
    QString movedBack;
    bool back = true;
    bool renamed = false;
    bool gone = false;
    if (!XoUpdater::entryExists(source) && XoUpdater::entryExists(target)) {
        // Named in the run's journal first: a start after a kill of a run
        // that did not succeed moves it on to the target again.
        back = renamed = KeptAsideJournal::recordMoved(target, source, &movedBack) &&
                         TargetFileSystem::renameNoReplace(target, source, &movedBack);
    } else if (value(movedKey).toBool() && XoUpdater::entryExists(target)) {
        back = false;
        movedBack = tr("Something else stands at '%1'.").arg(source);
    } else if (value(movedKey).toBool() && !XoUpdater::entryExists(source)) {
        // Gone already (the user deleted it, or a later step kept it under
        // another name): nothing of the move is left to take back, and what
        // it replaced still goes back below.
        qDebug().noquote() << QStringLiteral("Nothing to move back to %1: %2 is gone.").arg(source, target);
        gone = true;
    }
    if (renamed) {
        noteMovedBack(identityValue(hasValue(takenIdentityKey) ? takenIdentityKey : movedIdentityKey), source);
    }
    if (renamed || (back && !gone && value(movedKey).toBool())) {
        emit outputTextChanged(tr("Move '%1' to '%2'.").arg(target, source));
    }
    if (!back) {
        // The moved file still has the target's name: what it replaced stays
        // kept, named once the operation goes.
        setError(OperationError, tr("Could not move '%1' back to '%2': %3").arg(target, source, movedBack));
        m_replaced->undoEnded(false);
        return false;
    }
    // What the move replaced goes back where nothing stands; where the
    // user's entry stands, both stay, named. Where it cannot go back, the
    // undo is not done: the kept entry is the only copy of what stood at
    // the target, and the step stays installed until it can be put back
    // (named once the operation goes).
    QString reason;
    if (m_replaced->putBack(target, &reason) == XoUpdater::ReplacedEntry::PutBack::Failed) {
        setError(OperationError, tr("Cannot restore backup file for %1: %2").arg(target, reason));
        m_replaced->undoEnded(false);
        return false;
    }
    m_replaced->undoEnded(true);
    return true;
}

void SimpleMoveFileOperation::settleStoredValues()
{
    if (!hasValue(movedIdentityKey) || arguments().size() != 2) {
        return;
    }
    const EntryIdentity moved = identityValue(movedIdentityKey);
    const EntryIdentity left = rewrittenEntry(moved, arguments().at(1));
    if (left != moved) {
        if (!hasValue(takenIdentityKey)) {
            setIdentityValue(takenIdentityKey, moved);
        }
        setIdentityValue(movedIdentityKey, left);
    }
}

bool SimpleMoveFileOperation::testOperation()
{
    return true;
}

Operation *SimpleMoveFileOperation::clone() const
{
    return new SimpleMoveFileOperation();
}

} // namespace Vantle
