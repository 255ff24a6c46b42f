#pragma once

#include "operations/updateoperation.h"

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

namespace Vantle {

// "License": writes a component's licence texts as UTF-8 files into the
// folder "Licenses" of the target directory and removes them again on undo.
// Value "licenses": a map from file name to text; value "installer": the
// core, needed only to perform. Performing records the folder as the only
// argument, so that a stored operation undoes without a core. File names
// that are absolute or hold a separator or ".." are refused: they would
// write or delete outside the folder. The undo leaves a file the user
// changed or put in place of the one it wrote, named in a warning; a file
// that the perform had replaced then stays under its kept name.
class LicenseOperation : public Operation
{
public:
    LicenseOperation();
    ~LicenseOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;
    // The undo then moves the files aside, named in the run's journal, until
    // performing again writes them anew or dropRollbackData() deletes them.
    bool prepareReversibleUndo() override;
    void dropRollbackData() override;

    // A plain file name that stays inside the folder it is joined to.
    static bool isSafeFileName(const QString &fileName);

private:
    bool m_reversibleUndo = false;
    // Deletes the kept names of the list (only names beside their file).
    static void dropKept(QList<QPair<QString, QString>> *kept);

    // (licence file, the name it was moved aside to)
    QList<QPair<QString, QString>> m_kept;
    // The folder the undo emptied but for what it kept aside there: it goes
    // with them, as an undo that keeps nothing takes it at once.
    QString m_keptIn;
    // (licence file that the perform found, the name it was moved aside to):
    // the undo puts it back, dropRollbackData() deletes it.
    QList<QPair<QString, QString>> m_replaced;
    // Licence files that the reversible undo left to the user (changed or
    // put in place of the perform's since): performing again leaves them.
    QStringList m_leftToUser;
    // The licence files whose identity this process took: the others were
    // taken by the process that stored the step, and a copy or a restore of
    // the installation has changed their device and inode since.
    QSet<QString> m_identitiesTakenHere;
};

} // namespace Vantle
