#include "operations/createlinkoperation.h"

#include "foundation/entryidentity.h"
#include "operations/link.h"
#include "operations/mkdiroperation.h"
#include "operations/operationpaths.h"
#include "operations/stepentries.h"

#include <QDebug>
#include <QFileInfo>

namespace Vantle {

namespace {

const QString existedKey = QStringLiteral("existed");
// The link as the perform made it: the undo removes only that very link.
const QString linkIdentityKey = QStringLiteral("linkIdentity");
QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

} // namespace

CreateLinkOperation::CreateLinkOperation()
{
    setName(QStringLiteral("CreateLink"));
}

void CreateLinkOperation::backup()
{
}

bool CreateLinkOperation::performOperation()
{
    if (!checkArgumentCount(2)) {
        return false;
    }
    const QStringList args = arguments();
    // Whatever is there already is the user's: a link put over it would be
    // taken away by the undo, with nothing put back.
    if (XoUpdater::entryExists(args.at(0))) {
        setValue(existedKey, true);
        setError(OperationError,
                 tr("Could not create link from %1 to %2: %1 exists already.").arg(args.at(0), args.at(1)));
        return false;
    }
    if (hasValue(existedKey)) {
        // A retry after the entry went: this time the link is the run's.
        setValue(existedKey, false);
    }
    // The folders a new account lacks (~/.local/bin) are made as Mkdir makes
    // them, so that the undo takes away those it made once they are empty.
    QString why;
    if (!XoUpdater::makeFoldersFor(this, folderOf(args.at(0)), &why)) {
        setError(OperationError, why);
        return false;
    }
    if (Link::create(args.at(0), args.at(1)).exists()) {
        setIdentityValue(linkIdentityKey, EntryIdentity::of(args.at(0)));
        // The run's again, whatever an undo before left there.
        XoUpdater::StepEntries(this).takeBack(args.at(0));
        return true;
    }
    setError(OperationError, tr("Could not create link from %1 to %2.").arg(args.at(0), args.at(1)));
    return false;
}

bool CreateLinkOperation::undoOperation()
{
    const QStringList args = arguments();
    // Without both paths there is no telling which link the perform made.
    if (args.size() < 2) {
        return checkArgumentCount(2);
    }
    // A failed perform stays recorded for its undo: it made no link.
    if (value(existedKey).toBool()) {
        return true;
    }
    QString why;
    if (XoUpdater::isLeftToUser(identityValue(linkIdentityKey), args.at(0), &why)) {
        // The user's link (re-pointed) or file: it stays.
        qWarning().noquote() << QStringLiteral("Not removing %1: %2.").arg(args.at(0), why);
        XoUpdater::StepEntries(this).leaveToUser(args.at(0));
        return true;
    }
    Link link(args.at(0));
    if (!link.exists()) {
        XoUpdater::undoMadeFolders(this, folderOf(args.at(0)));
        return true;
    }
    // Kept aside while the run undoing it can still change its mind.
    QString reason;
    if (removeForUndo(args.at(0), &reason)) {
        const QFileInfo fresh(args.at(0));
        if (!fresh.exists() && !fresh.isSymLink()) {
            XoUpdater::undoMadeFolders(this, folderOf(args.at(0)));
            return true;
        }
    }
    setError(OperationError, tr("Could not remove link from %1 to %2.").arg(args.at(0), args.at(1)) +
                                 (reason.isEmpty() ? QString() : QLatin1Char(' ') + reason));
    return false;
}

bool CreateLinkOperation::testOperation()
{
    return true;
}

Operation *CreateLinkOperation::clone() const
{
    return new CreateLinkOperation;
}

} // namespace Vantle
