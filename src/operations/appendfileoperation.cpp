#include "operations/appendfileoperation.h"

#include "foundation/entryidentity.h"
#include "operations/fileeditsteps.h"
#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace XoUpdater {

AppendFileOperation::AppendFileOperation()
{
    setName(QStringLiteral("AppendFile"));
}

void AppendFileOperation::backup()
{
    m_backupFailed = !FileEditSteps::backup(this);
}

bool AppendFileOperation::performOperation()
{
    m_performed = true;
    const QStringList args = arguments();
    if (!checkArgumentCount(2)) {
        return false;
    }
    if (FileEditSteps::lacksBackup(this, m_backupFailed)) {
        return false;
    }
    if (!entryExists(args.at(0))) {
        // Made empty first and named as made before it has its name: a
        // kill at any moment after leaves the journal the very file.
        QString reason;
        if (!Vantle::KeptAsideJournal::createFile(args.at(0), &reason)) {
            setError(OperationError, tr("Could not open file '%1' for writing: %2").arg(args.at(0), reason));
            return false;
        }
    }
    QFile file(args.at(0));
    // The file the text goes into, where a link at the name leads.
    const QString written = QFileInfo(args.at(0)).canonicalFilePath();
    const Vantle::EntryIdentity before = Vantle::EntryIdentity::of(written);
    // A file with other names (hard links) is refused, as a prepend or the
    // undo refuses it: the undo writes the file anew and renames it into
    // place, which would part the names and leave the text in the others.
    struct stat status;
    if (::lstat(QFile::encodeName(written).constData(), &status) == 0 && S_ISREG(status.st_mode)
        && status.st_nlink > 1) {
        setError(OperationError, tr("Could not write to file %1: it has other names (hard links), which taking "
                                    "the text out again would part.")
                                     .arg(args.at(0)));
        return false;
    }
    // Unbuffered: a buffered flush takes a short write for success.
    const QIODevice::OpenMode mode = QIODevice::Append | QIODevice::Unbuffered;
    if (!file.open(mode) && !FileEditSteps::openThroughFreshCopy(this, &file, mode)) {
        setError(OperationError, tr("Could not open file '%1' for writing: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    // Written as bytes in the locale's encoding, as a text stream would, so that every write can be checked.
    const QByteArray text = FileEditSteps::textBytes(this);
    const qint64 end = file.size();
    // Named with where it goes first: a start after a kill takes exactly
    // this text out of a file the user changed since.
    QString journalError;
    if (!Vantle::KeptAsideJournal::recordAdded(QFileInfo(args.at(0)).canonicalFilePath(), text, end, false,
                                               &journalError)) {
        setError(OperationError, tr("Could not write to file %1: %2").arg(file.fileName(), journalError));
        return false;
    }
    if (file.write(text) != text.size() || !file.flush()) {
        const QString reason = file.errorString();
        // What part of the text went in comes out again: the file holds
        // what it held before.
        file.resize(end);
        setError(OperationError, tr("Could not write to file %1: %2").arg(file.fileName(), reason));
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        setError(OperationError, tr("Could not write to file %1: %2").arg(file.fileName(), file.errorString()));
        return false;
    }
    FileEditSteps::recordAdded(this, text, end);
    Vantle::noteWritten(written, before, Vantle::EntryIdentity::of(written));
    return true;
}

bool AppendFileOperation::undoOperation()
{
    return FileEditSteps::takeOut(this, FileEditSteps::Placement::AtEnd, m_performed,
                                  tr("Could not take the appended text out of %1: %2"));
}

void AppendFileOperation::dropRollbackData()
{
    FileEditSteps::dropCopy(this, m_performed);
}

bool AppendFileOperation::testOperation()
{
    return true;
}

UpdateOperation *AppendFileOperation::clone() const
{
    return new AppendFileOperation();
}

} // namespace XoUpdater
