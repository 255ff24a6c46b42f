#include "operations/deleteoperation.h"

#include "foundation/entryidentity.h"
#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"
#include "operations/replacedentry.h"
#include "platform/oserror.h"

#include <QDebug>
#include <QFile>

#include <cerrno>

#include <sys/stat.h>

namespace XoUpdater {

namespace {

// The deleted file, kept for good under its kept name, and what it was:
// stored with the operation for the uninstallation's undo.
const QString backupKey = QStringLiteral("backupOfExistingFile");
const QString backupIdentityKey = QStringLiteral("backupIdentity");

} // namespace

DeleteOperation::DeleteOperation()
    : m_entries(this), m_replaced(std::make_unique<ReplacedEntry>(this, backupKey, backupIdentityKey))
{
    setName(QStringLiteral("Delete"));
}

DeleteOperation::~DeleteOperation()
{
    dropRollbackData();
}

void DeleteOperation::dropRollbackData()
{
    // The deleted file stays for the step's undo, whenever that comes; after
    // an undo that failed the user is told where it is.
    if (!arguments().isEmpty()) {
        m_replaced->nameIfLeft(arguments().first());
    }
}

void DeleteOperation::backup()
{
    // Only for the list the perform accepts: the core never undoes a refused
    // operation, so a file taken away for one would stay hidden.
    if (arguments().size() != 1) {
        return;
    }
    const QString fileName = arguments().first();
    struct stat status;
    if (::lstat(QFile::encodeName(fileName).constData(), &status) != 0) {
        const int failure = errno;
        const QString why =
            tr("Cannot create backup of %1: %2")
                .arg(fileName, tr("Cannot open %1 for input: %2").arg(fileName, Vantle::osErrorText(failure)));
        if (failure == ENOENT || failure == ENOTDIR) {
            // Nothing to delete, nothing to keep.
            m_noCopy = true;
        } else {
            // Empty: the perform then leaves whatever may be there.
            setValue(backupKey, QString());
        }
        setError(OperationError, why);
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        setValue(backupKey, QString());
        setError(OperationError, tr("Cannot create backup of %1: %2").arg(fileName, tr("It is a folder.")));
        return;
    }
    // Renamed aside for good, named in the run's journal first: that is the
    // deletion, and the undo, whenever it comes, puts the very file back. A
    // run killed before its end gets it back at the next start.
    QString reason;
    if (!m_replaced->keep(fileName, &reason)) {
        setValue(backupKey, QString());
        setError(OperationError, tr("Cannot create backup of %1: %2").arg(fileName, reason));
    }
}

bool DeleteOperation::performOperation()
{
    const QStringList args = arguments();
    if (!checkArgumentCount(1, ArgumentText::Short)) {
        return false;
    }
    const QString fileName = args.first();
    // The undo put the file back: it goes aside again.
    QString reason;
    if (!m_replaced->keepAgain(fileName, &reason)) {
        setError(OperationError, tr("Cannot create backup of %1: %2").arg(fileName, reason));
        return false;
    }
    if (m_replaced->isKept()) {
        return true;
    }
    // Without its kept name the file could never come back: it stays, and
    // the code (with the text backup left) keeps the core from undoing.
    if (hasValue(backupKey) || m_noCopy) {
        struct stat status;
        if (::lstat(QFile::encodeName(fileName).constData(), &status) == 0) {
            setError(InvalidArgumentsError);
            return false;
        }
        // Nothing there is success; what cannot be looked at is none.
        const int failure = errno;
        if (failure != ENOENT && failure != ENOTDIR) {
            setError(OperationError, tr("Cannot remove %1: %2").arg(fileName, Vantle::osErrorText(failure)));
            return false;
        }
        return true;
    }
    // Not backed up (a step performed on its own, which nothing undoes).
    if (!deleteFileNowOrLater(fileName, &reason)) {
        setError(OperationError, reason);
        return false;
    }
    return true;
}

bool DeleteOperation::undoOperation()
{
    // undo() records the outcome for every caller; the kept file's own
    // record of it is what keeps the file after a failed undo.
    const bool undone = undoSteps();
    m_replaced->undoEnded(undone);
    return undone;
}

bool DeleteOperation::undoSteps()
{
    const QStringList args = arguments();
    if (!m_replaced->isKept()) {
        // Nothing was kept to put back: in this process, where the step
        // was asked to keep the file and could not, the undo says so. A
        // step that found nothing to delete has nothing to put back.
        if (hasValue(backupKey) && args.size() == 1) {
            setError(OperationError,
                     tr("Cannot restore backup file for %1: %2").arg(args.first(), tr("No backup copy was made.")));
            return false;
        }
        return true;
    }
    if (!checkArgumentCount(1, ArgumentText::Short)) {
        return false;
    }
    const QString fileName = args.first();
    // The step knows what it left at the name, in this run as in a later
    // one that reads it back: nothing. Whatever stands there now is another
    // entry, judged against none of the step's; the kept file goes back only
    // by a rename that replaces nothing, also where nothing can be looked
    // at.
    QString why;
    const Vantle::Ownership standing = Vantle::judgePath(Vantle::EntryIdentity(), fileName, &why);
    const StepEntries::Recorded recorded = m_entries.recordedBy(backupIdentityKey) == StepEntries::Recorded::DataFile
        ? StepEntries::Recorded::DataFile
        : StepEntries::Recorded::ThisRun;
    switch (StepEntries::decide(StepEntries::Purpose::PutBack, standing, recorded)) {
    case StepEntries::Action::KeepAndName:
        // The user's entry stays, and so does the deleted file, the only
        // one of its kind, under its kept name: both named, the user's kept
        // by a removal of a folder that holds it.
        qWarning().noquote() << QStringLiteral("Not putting back %1: %2.")
                                    .arg(fileName, why.isEmpty() ? Vantle::ownershipText(standing) : why);
        m_entries.leaveToUser(fileName);
        break;
    case StepEntries::Action::Refuse:
        setError(OperationError, tr("Cannot restore backup file for %1: %2").arg(fileName, why));
        return false;
    case StepEntries::Action::Nothing:
    case StepEntries::Action::Act:
        break;
    }
    QString reason;
    if (m_replaced->putBack(fileName, &reason) == ReplacedEntry::PutBack::Failed) {
        setError(OperationError, tr("Cannot restore backup file for %1: %2").arg(fileName, reason));
        return false;
    }
    return true;
}

bool DeleteOperation::testOperation()
{
    return true;
}

UpdateOperation *DeleteOperation::clone() const
{
    return new DeleteOperation();
}

} // namespace XoUpdater
