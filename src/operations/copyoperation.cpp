#include "operations/copyoperation.h"

#include "foundation/entryidentity.h"
#include "operations/keptasidejournal.h"

#include "operations/operationpaths.h"
#include "operations/replacedentry.h"
#include "server/targetfilesystem.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace XoUpdater {

namespace {

// What stood at the destination, kept for good under its kept name, and
// what it was: stored with the operation for the uninstallation's undo.
const QString backupKey = QStringLiteral("backupOfExistingDestination");
const QString backupIdentityKey = QStringLiteral("backupIdentity");
// The copy as the perform left it: the undo takes away only that very file.
const QString copiedKey = QStringLiteral("copiedIdentity");
// A rewrite of the copy about to be renamed over it, for the run's own
// rollback alone.
const QString rewriteKey = QStringLiteral("rewriteIdentity");

} // namespace

CopyOperation::CopyOperation()
    : m_entries(this), m_replaced(std::make_unique<ReplacedEntry>(this, backupKey, backupIdentityKey))
{
    setName(QStringLiteral("Copy"));
    leaveOutOfXml(rewriteKey);
}

CopyOperation::~CopyOperation()
{
    dropRollbackData();
}

QString CopyOperation::sourcePath() const
{
    return arguments().value(0);
}

QString CopyOperation::destinationPath() const
{
    const QStringList args = arguments();
    if (args.isEmpty()) {
        return QString();
    }
    const QString destination = args.last();
    if (QFileInfo(destination).isDir()) {
        return QDir(destination).absoluteFilePath(QFileInfo(sourcePath()).fileName());
    }
    return destination;
}

void CopyOperation::expectRewrite(const Vantle::EntryIdentity &written)
{
    setIdentityValue(rewriteKey, written);
}

void CopyOperation::takeDestinationAsWritten(const Vantle::EntryIdentity &written)
{
    m_entries.record(copiedKey, written);
    clearValue(rewriteKey);
}

void CopyOperation::backup()
{
    // Only a list that performOperation accepts may move anything aside: the
    // core never undoes a refused operation, so the file would stay hidden.
    if (arguments().size() != 2) {
        return;
    }
    const QString destination = destinationPath();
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

bool CopyOperation::performOperation()
{
    if (!checkArgumentCount(2, ArgumentText::Short)) {
        return false;
    }
    const QString source = sourcePath();
    const QString destination = destinationPath();
    if (m_leftToUser) {
        // The undo left the file the user changed or put in the copy's
        // place: it stays theirs.
        m_leftToUser = false;
        return true;
    }
    // The undo put back what the copy had replaced: it goes aside again
    // before the copy takes its place once more.
    QString keptAgain;
    if (!m_replaced->keepAgain(destination, &keptAgain)) {
        setError(OperationError, tr("Could not backup file %1: %2").arg(destination, keptAgain));
        if (!m_kept.isEmpty()) {
            keepForPutBack(m_kept, m_keptDestination);
        }
        return false;
    }
    if (!m_kept.isEmpty()) {
        // The copy the undo kept, whatever became of the source since.
        QString reason;
        if (!restoreBackupByRename(m_kept, m_keptDestination, &reason)) {
            setError(OperationError,
                     tr("Could not put %1 back from %2: %3").arg(m_keptDestination, m_kept, reason));
            keepForPutBack(m_kept, m_keptDestination);
            return false;
        }
        m_kept.clear();
        m_keptDestination.clear();
        return true;
    }

    QFile sourceFile(source);
    if (!sourceFile.exists()) {
        setError(OperationError, tr("Could not copy a non-existent file: %1").arg(source));
        return false;
    }
    // backup was asked to move the destination aside and it is still there:
    // removing it now would lose it for good. Nothing has changed, and the
    // code keeps the core from undoing, which would delete it all the same;
    // the text stays backup's, which says why.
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
    QString reason;
    QByteArray digest;
    if (!copyNewFile(source, destination, &reason, &digest)) {
        setError(OperationError, tr("Could not copy %1 to %2: %3").arg(source, destination, reason));
        return false;
    }
    if (!Vantle::KeptAsideJournal::recordMade({destination}, &reason)) {
        setError(OperationError, reason);
        return false;
    }
    // With its content's digest, taken as the copy wrote it: an edit of the
    // user's that keeps size and time still tells.
    m_entries.record(copiedKey, Vantle::EntryIdentity::withWrittenDigest(destination, digest));
    return true;
}

void CopyOperation::settleStoredValues()
{
    if (!hasValue(copiedKey) || arguments().size() != 2) {
        return;
    }
    const Vantle::EntryIdentity copied = identityValue(copiedKey);
    const Vantle::EntryIdentity left = Vantle::rewrittenEntry(copied, destinationPath());
    if (left != copied) {
        setIdentityValue(copiedKey, left);
    }
}

bool CopyOperation::undoOperation()
{
    const bool undone = undoSteps();
    m_replaced->undoEnded(undone);
    return undone;
}

bool CopyOperation::undoSteps()
{
    if (!checkArgumentCount(2, ArgumentText::Short)) {
        return false;
    }
    const QString destination = destinationPath();
    const bool keep = m_reversibleUndo;
    m_reversibleUndo = false;
    // backup could not keep what stood at the destination, and the perform
    // therefore left it: nothing there is this step's.
    if (hasValue(backupKey) && !m_replaced->isKept() && !hasValue(copiedKey)) {
        return true;
    }
    // A copy this build made is judged by what it left; one stored by an
    // earlier build is known by its name alone.
    if (m_kept.isEmpty()) {
        // The rewrite that took the copy's place before the run failed is
        // the run's as well.
        const bool rewritten = hasValue(rewriteKey) &&
            m_entries.ask(StepEntries::Purpose::Remove, rewriteKey, destination).ownership == Vantle::Ownership::Ours;
        const StepEntries::Answer copy = m_entries.ask(StepEntries::Purpose::Remove, copiedKey, destination);
        if (!rewritten && copy.action == StepEntries::Action::KeepAndName) {
            qWarning().noquote() << StepEntries::warningText(StepEntries::Purpose::Remove, destination, copy.why);
            m_entries.leaveToUser(destination);
            // What the copy replaced is the only one of its kind: it stays
            // under its kept name, named beside the user's file.
            QString reason;
            if (m_replaced->putBack(destination, &reason) == ReplacedEntry::PutBack::Failed) {
                qWarning().noquote() << QStringLiteral("Keeping %1: %2").arg(m_replaced->keptName(), reason);
            }
            m_leftToUser = keep;
            return true;
        }
    }
    // Kept aside whatever takes its place: a perform after it puts that very
    // copy back, whatever became of its source.
    if (keep && m_kept.isEmpty() && entryExists(destination) &&
        (!QFileInfo(destination).isDir() || QFileInfo(destination).isSymLink())) {
        QString reason;
        QString kept;
        if (!keepCopyAside(destination, &kept, &reason)) {
            setError(OperationError, tr("Could not move %1 aside: %2").arg(destination, reason));
            return false;
        }
        m_kept = kept;
        m_keptDestination = destination;
    }
    QFile destinationFile(destination);
    if (entryExists(destination) && !destinationFile.remove()) {
        setError(OperationError, tr("Could not delete file %1: %2").arg(destination, destinationFile.errorString()));
        return false;
    }
    QString reason;
    if (m_replaced->putBack(destination, &reason) == ReplacedEntry::PutBack::Failed) {
        setError(OperationError, tr("Could not restore backup file into %1: %2").arg(destination, reason));
        return false;
    }
    return true;
}

bool CopyOperation::testOperation()
{
    return true;
}

bool CopyOperation::prepareReversibleUndo()
{
    m_reversibleUndo = true;
    return true;
}

void CopyOperation::dropRollbackData()
{
    // What the copy replaced stays for the step's undo, whenever that
    // comes; after an undo that failed the user is told where it is.
    if (arguments().size() == 2) {
        m_replaced->nameIfLeft(destinationPath());
    }
    // Only a name beside the copy, never what a changed argument list would
    // name: the copy the undo kept.
    if (m_kept.isEmpty()) {
        return;
    }
    if (isKeptForPutBack(m_kept)) {
        warnKeptCopy(m_kept, m_keptDestination);
    } else if (isBackupBeside(m_kept, m_keptDestination)) {
        deleteFileNowOrLater(m_kept);
    }
    m_kept.clear();
    m_keptDestination.clear();
}

UpdateOperation *CopyOperation::clone() const
{
    return new CopyOperation();
}

} // namespace XoUpdater
