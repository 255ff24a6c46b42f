#pragma once

#include "operations/updateoperation.h"

#include <QObject>

namespace Vantle {

// "InstallIcons": moves the tree of icon files in the folder of argument 1
// into the icons folder (the value "targetdirectory", else the first XDG
// candidate that takes a file, kept as "directory"), keeping the layout and,
// with argument 2, giving each file that vendor prefix in place of the part
// of its name before the first "-". Replaced icons are copied aside
// ("backupfiles"); moved files ("files") and created folders
// ("createddirectories", latest first) are recorded as they happen; the
// source folder is removed at the end. A failed or cancelled run of the core
// (the value "installer") stops the walk with success. The undo moves the
// icons back, restores the replaced ones and removes the created folders,
// logging problems without failing; it then forgets the three lists, so a
// second undo changes nothing.
class InstallIconsOperation : public QObject, public Operation
{
    Q_OBJECT

public:
    explicit InstallIconsOperation(QObject *parent = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

    // The icons folder, chosen on the first call; see the class comment.
    QString targetDirectory();

signals:
    // Emitted on the thread that performs, with each target path.
    void outputTextChanged(const QString &progress);

private:
    bool failAfterUndo(int code, const QString &text);
    // Makes folder and the folders above it that are missing, to put an
    // icon back into the source tree; those the perform removed are noted
    // as rewritten from what it found (see "sourcefolders").
    void makeSourceFolders(const QString &folder);
};

} // namespace Vantle
