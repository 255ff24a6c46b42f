/*
 * Makes sure the folder a link would go in exists, and takes back only the folders that were
 * missing. backup() has to run before performOperation(): once mkpath() has made them, new folders
 * can't be told from older ones. undoOperation() works from that stored list alone, so without a
 * backup it removes nothing.
 */
#include "operations/createshortcutoperation.h"

#include "foundation/fileutils.h"
#include "operations/operationpaths.h"
#include "platform/oserror.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace Vantle {

namespace {

const QString createdDirsKey = QStringLiteral("createddirs");

// The absolute folder that holds the link, surrounding blanks removed.
QString linkFolder(const QString &linkPath)
{
    return QFileInfo(linkPath).absolutePath().trimmed();
}

} // namespace

CreateShortcutOperation::CreateShortcutOperation()
{
    setName(QStringLiteral("CreateShortcut"));
}

QString CreateShortcutOperation::takeArgument(const QString &prefix, QStringList *list)
{
    for (int i = 0; i < list->size(); ++i) {
        if (list->at(i).startsWith(prefix)) {
            return list->takeAt(i).mid(prefix.size());
        }
    }
    return QString();
}

QStringList CreateShortcutOperation::positionalArguments() const
{
    QStringList args = arguments();
    // Works on a copy, so arguments() keeps the options. Only the first entry of each prefix goes:
    // a second "iconId=" stays and counts as positional.
    takeArgument(QStringLiteral("iconId="), &args);
    takeArgument(QStringLiteral("iconPath="), &args);
    takeArgument(QStringLiteral("workingDirectory="), &args);
    return args;
}

void CreateShortcutOperation::backup()
{
    const QStringList args = positionalArguments();
    if (args.size() < 2) {
        return;
    }
    QStringList created;
    QString folder = linkFolder(args.at(1));
    // With only /a present and the link /a/b/c/x, this records /a/b/c, then /a/b, and stops at /a.
    // The root test ends the climb where a folder is its own parent.
    while (!QFileInfo::exists(folder) && !QDir(folder).isRoot()) {
        created.append(folder);
        folder = QFileInfo(folder).absolutePath();
    }
    setValue(createdDirsKey, created);
}

bool CreateShortcutOperation::performOperation()
{
    const QStringList args = positionalArguments();
    if (args.size() != 2 && args.size() != 3) {
        setError(InvalidArgumentsError,
                 tr("Invalid arguments in %0: %1 arguments given, %2 expected%3.")
                     .arg(name())
                     .arg(arguments().size())
                     .arg(tr("2 or 3"), tr(" (optional: 'workingDirectory=...', 'iconPath=...', 'iconId=...')")));
        return false;
    }
    const QString folder = linkFolder(args.at(1));
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        setError(OperationError, tr("Could not create folder %1: %2.")
                                     .arg(QDir::toNativeSeparators(folder), osErrorText(errno)));
        return false;
    }
    return true;
}

bool CreateShortcutOperation::undoOperation()
{
    const QStringList folders = value(createdDirsKey).toStringList();
    for (const QString &folder : folders) {
        // The entries that follow are parents of this one, so nothing further up is tried either.
        if (XoUpdater::isProtectedPath(folder)) {
            break;
        }
        // Gone already (an earlier undo, or the user): its parents may still
        // be ours to remove.
        if (!XoUpdater::entryExists(folder)) {
            continue;
        }
        removeSystemGeneratedFiles(folder);
        // rmdir() refuses a folder that still holds something, and the parents of one that stays
        // can't be empty. Leftovers don't fail the undo.
        if (!QDir().rmdir(folder)) {
            break;
        }
    }
    return true;
}

bool CreateShortcutOperation::testOperation()
{
    return true;
}

Operation *CreateShortcutOperation::clone() const
{
    return new CreateShortcutOperation();
}

} // namespace Vantle
