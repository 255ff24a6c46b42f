#include "operations/replacedentry.h"

#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"
#include "operations/stepentries.h"
#include "operations/updateoperation.h"
#include "server/targetfilesystem.h"

#include <QDebug>

namespace XoUpdater {

ReplacedEntry::ReplacedEntry(UpdateOperation *operation, const QString &nameKey, const QString &identityKey)
    : m_operation(operation), m_nameKey(nameKey), m_identityKey(identityKey)
{
}

QString ReplacedEntry::keptName() const
{
    return m_operation->value(m_nameKey).toString();
}

bool ReplacedEntry::keep(const QString &path, QString *reason)
{
    // As it is before the rename, which leaves it what it is: what is found
    // at the kept name a moment later may already be another's.
    const Vantle::EntryIdentity entry = Vantle::EntryIdentity::of(path);
    QString kept;
    if (!Vantle::KeptAsideJournal::setAsideForGood(path, &kept, reason)) {
        return false;
    }
    m_operation->setValue(m_nameKey, kept);
    m_operation->setIdentityValue(m_identityKey, entry);
    m_putBack = Vantle::EntryIdentity();
    qInfo().noquote() << QStringLiteral("Keeping %1 as %2 until the step is undone.").arg(path, kept);
    return true;
}

ReplacedEntry::PutBack ReplacedEntry::putBack(const QString &path, QString *reason)
{
    m_putBack = Vantle::EntryIdentity();
    const QString kept = keptName();
    if (kept.isEmpty()) {
        return PutBack::Nothing;
    }
    // A stored value need not be this program's: only a name beside the
    // place is ever moved.
    if (!isBackupBeside(kept, path)) {
        *reason = UpdateOperation::tr("%1 is no backup of this file.").arg(kept);
        return PutBack::Failed;
    }
    const Vantle::EntryIdentity recorded = m_operation->identityValue(m_identityKey);
    const StepEntries::Answer standing = StepEntries::ask(StepEntries::Purpose::PutBack, recorded, kept);
    switch (standing.action) {
    case StepEntries::Action::Nothing:
        qDebug().noquote() << QStringLiteral("Nothing to put back at %1: %2 is gone.").arg(path, kept);
        return PutBack::Nothing;
    case StepEntries::Action::KeepAndName:
        // Written since it was kept, or another entry at its kept name:
        // whoever did that wants it there.
        qWarning().noquote() << StepEntries::warningText(StepEntries::Purpose::PutBack, path, standing.why, kept);
        return PutBack::Left;
    case StepEntries::Action::Refuse:
        *reason = UpdateOperation::tr("Cannot open %1 for input").arg(kept);
        return PutBack::Failed;
    case StepEntries::Action::Act:
        // One that cannot be looked at goes back by its name, by a rename
        // that replaces nothing.
        break;
    }
    if (entryExists(path)) {
        // The user's entry stands there: both stay, named.
        QString why;
        if (recorded.isValid() && !recorded.storedForm) {
            // The run that kept it: its journal names it for a later start,
            // which puts it back once the place is free.
            if (!Vantle::KeptAsideJournal::keepUntilPutBack(path, kept, &why)) {
                qWarning().noquote() << QStringLiteral("%1 stays, but no start will put it back in place of %2: %3")
                                            .arg(kept, path, why);
            }
        } else {
            qWarning().noquote() << keptText(kept, path);
        }
        return PutBack::Left;
    }
    // Named in the run's journal first: a start after a kill of a run that
    // did not succeed moves it back under its kept name, where the step
    // that stays installed finds it.
    if (!Vantle::KeptAsideJournal::recordMoved(kept, path, reason) ||
        !Vantle::TargetFileSystem::renameNoReplace(kept, path, reason)) {
        return PutBack::Failed;
    }
    m_putBack = Vantle::EntryIdentity::of(path);
    qDebug().noquote() << QStringLiteral("Put %1 back from %2.").arg(path, kept);
    return PutBack::Done;
}

bool ReplacedEntry::keepAgain(const QString &path, QString *reason)
{
    if (!m_putBack.isValid()) {
        return true;
    }
    QString why;
    const Vantle::Ownership standing = Vantle::judgePath(m_putBack, path, &why);
    if (standing != Vantle::Ownership::Ours) {
        *reason = UpdateOperation::tr("Cannot keep %1 aside again: %2")
                      .arg(path, why.isEmpty() ? Vantle::ownershipText(Vantle::Ownership::Replaced) : why);
        if (standing == Vantle::Ownership::Gone) {
            *reason = UpdateOperation::tr("Cannot keep %1 aside again: it is gone.").arg(path);
        }
        return false;
    }
    return keep(path, reason);
}

void ReplacedEntry::nameIfLeft(const QString &place) const
{
    const QString kept = keptName();
    if (m_undoFailed && !kept.isEmpty() && entryExists(kept)) {
        qWarning().noquote()
            << QStringLiteral("Keeping %1: the undo could not put it back in place of %2.").arg(kept, place);
    }
}

QString ReplacedEntry::keptText(const QString &kept, const QString &place)
{
    return QStringLiteral("Keeping %1 under this name: it could not go back to %2, where the user's entry stands.")
        .arg(kept, place);
}

} // namespace XoUpdater
