#include "operations/stepentries.h"

#include "core/packagemanagercore.h"
#include "operations/operationpaths.h"
#include "operations/updateoperation.h"

#include <QDir>

namespace XoUpdater {

namespace {

using Vantle::Ownership;

// The value that holds what the undo left to the user.
const QString leftKey = QStringLiteral("leftToUser");

} // namespace

StepEntries::Action StepEntries::decide(Purpose purpose, Ownership ownership, Recorded recorded)
{
    if (ownership == Ownership::Gone) {
        // A kept entry that no record names and that is gone cannot be put
        // back: the only copy of what stood there is lost, which is no
        // success.
        return purpose == Purpose::PutBack && recorded == Recorded::None ? Action::Refuse : Action::Nothing;
    }
    if (ownership == Ownership::Unknown) {
        // Nothing the user can reach (a folder of root's): what the step
        // made goes by its name, and what it kept goes back by a rename that
        // replaces nothing; but nothing is written over an entry that
        // cannot be told.
        return purpose == Purpose::Replace ? Action::Refuse : Action::Act;
    }
    if (recorded == Recorded::None) {
        // Known by name alone. The step's own entry goes, and what it kept
        // aside goes back, by their names, as they always did; an entry in
        // the way of the step's is nobody's to drop.
        return purpose == Purpose::Replace ? Action::KeepAndName : Action::Act;
    }
    return ownership == Ownership::Ours ? Action::Act : Action::KeepAndName;
}

StepEntries::StepEntries(UpdateOperation *operation) : m_operation(operation) {}

void StepEntries::record(const QString &key, const QString &path, bool digest)
{
    record(key, digest ? Vantle::EntryIdentity::withDigestOf(path) : Vantle::EntryIdentity::of(path));
}

void StepEntries::record(const QString &key, const Vantle::EntryIdentity &identity)
{
    m_operation->setIdentityValue(key, identity);
}

Vantle::EntryIdentity StepEntries::recorded(const QString &key) const
{
    return m_operation->identityValue(key);
}

void StepEntries::recordEach(const QString &key, const QVector<Vantle::EntryIdentity> &identities)
{
    m_operation->setIdentityListValue(key, identities);
}

QVector<Vantle::EntryIdentity> StepEntries::recordedEach(const QString &key) const
{
    return m_operation->identityListValue(key);
}

StepEntries::Recorded StepEntries::recordedBy(const QString &key) const
{
    const Vantle::EntryIdentity identity = recorded(key);
    return !identity.isValid() ? Recorded::None : identity.storedForm ? Recorded::DataFile : Recorded::ThisRun;
}

StepEntries::Answer StepEntries::ask(Purpose purpose, const QString &key, const QString &path) const
{
    return ask(purpose, recorded(key), path);
}

StepEntries::Answer StepEntries::ask(Purpose purpose, const Vantle::EntryIdentity &identity, const QString &path)
{
    Answer answer;
    answer.ownership = Vantle::judgePath(identity, path, &answer.why);
    if (!identity.isValid()) {
        // Nothing recorded to tell another entry by: what stands there is
        // only there.
        answer.why.clear();
    } else if (purpose == Purpose::PutBack && answer.ownership == Ownership::Changed) {
        // Judged at its kept name, where the step left it.
        answer.why = QStringLiteral("it was changed after the step kept it");
    }
    const Recorded by = !identity.isValid() ? Recorded::None
                        : identity.storedForm ? Recorded::DataFile
                                              : Recorded::ThisRun;
    answer.action = decide(purpose, answer.ownership, by);
    return answer;
}

QString StepEntries::warningText(Purpose purpose, const QString &path, const QString &why, const QString &kept)
{
    switch (purpose) {
    case Purpose::Remove:
        return QStringLiteral("Keeping %1: %2.").arg(path, why);
    case Purpose::Replace:
        return QStringLiteral("Your changed %1 is kept as %2: the new version's file takes its name.").arg(path, kept);
    case Purpose::PutBack:
        return QStringLiteral("Not putting %1 back from %2: %3; it stays as it is.").arg(path, kept, why);
    }
    return QString();
}

void StepEntries::leaveToUser(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QStringList left = leftToUser();
    if (!left.contains(clean)) {
        left.append(clean);
        m_operation->setValue(leftKey, left);
    }
}

QStringList StepEntries::leftToUser() const
{
    return m_operation->value(leftKey).toStringList();
}

void StepEntries::takeBack(const QString &path)
{
    QStringList left = leftToUser();
    if (left.removeAll(QDir::cleanPath(QDir(path).absolutePath())) == 0) {
        return;
    }
    if (left.isEmpty()) {
        m_operation->clearValue(leftKey);
    } else {
        m_operation->setValue(leftKey, left);
    }
}

QStringList StepEntries::leftToUserBy(const QList<UpdateOperation *> &steps)
{
    QStringList left;
    for (const UpdateOperation *step : steps) {
        left += step->value(leftKey).toStringList();
    }
    left.removeDuplicates();
    left.sort();
    return left;
}

QStringList StepEntries::leftToUserInRun(const UpdateOperation *step)
{
    const auto *core = step->value(QStringLiteral("installer")).value<Vantle::PackageManagerCore *>();
    return core ? core->leftToUser() : leftToUserBy({const_cast<UpdateOperation *>(step)});
}

QList<UpdateOperation *> StepEntries::othersInRun(const UpdateOperation *step)
{
    const auto *core = step->value(QStringLiteral("installer")).value<Vantle::PackageManagerCore *>();
    if (!core) {
        return {};
    }
    QList<UpdateOperation *> others = core->installationSteps();
    for (UpdateOperation *setAside : core->setAsideSteps()) {
        others.removeAll(setAside);
    }
    others.removeAll(const_cast<UpdateOperation *>(step));
    return others;
}

} // namespace XoUpdater
