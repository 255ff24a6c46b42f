/*
 * Puts a Repository behind a row of a tree widget. data() answers for the columns from the held
 * repository and falls back on the base class's storage, while setData() writes edits into the
 * repository first and then passes them on. The dialog gets the result back through repository(),
 * or for a whole group through repositories().
 */
#include "ui/repositoryitem.h"

#include <QCoreApplication>

namespace {

// Looks the text up under the dialog's translation context and returns it unchanged when there is
// no translation.
QString tooltip(const char *text)
{
    return QCoreApplication::translate("SettingsDialog", text);
}

} // namespace

RepositoryItem::RepositoryItem(const QString &caption) : QTreeWidgetItem(Type), m_repository(QUrl(), true)
{
    // Kept in the base class's storage, from which data() reads column 0.
    setText(0, caption);
}

RepositoryItem::RepositoryItem(const Vantle::Repository &repository) : QTreeWidgetItem(Type), m_repository(repository)
{
    if (!repository.isDefault()) {
        // Tree items are not editable by default, so default repositories keep their URL and
        // credentials; their check box still works.
        setFlags(flags() | Qt::ItemIsEditable);
    }
}

QVariant RepositoryItem::data(int column, int role) const
{
    // Fetched first as the answer for the roles and columns that no case below handles.
    const QVariant stored = QTreeWidgetItem::data(column, role);
    switch (column) {
    case 0:
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            // An empty caption would collapse the first column's row height.
            return stored.toString().isEmpty() ? QVariant(QStringLiteral(" ")) : stored;
        }
        if (role == Qt::UserRole) {
            // True for group captions too; the dialog reads it to decide whether a row may be
            // removed.
            return m_repository.isDefault();
        }
        break;
    case 1:
        if (role == Qt::ToolTipRole) {
            return tooltip("Check this to use repository during fetch.");
        }
        if (role == Qt::CheckStateRole) {
            return m_repository.isEnabled() ? Qt::Checked : Qt::Unchecked;
        }
        break;
    case 2:
        if (role == Qt::ToolTipRole) {
            return tooltip("Add the username to authenticate on the server.");
        }
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            return m_repository.username();
        }
        break;
    case 3:
        if (role == Qt::ToolTipRole) {
            return tooltip("Add the password to authenticate on the server.");
        }
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            // Handed out as it is; how it appears is up to the column's delegate.
            return m_repository.password();
        }
        break;
    case 4:
        if (role == Qt::ToolTipRole) {
            return tooltip("The servers URL that contains a valid repository.");
        }
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            return m_repository.displayname();
        }
        break;
    default:
        break;
    }
    return stored;
}

void RepositoryItem::setData(int column, int role, const QVariant &value)
{
    if (column == 1 && role == Qt::CheckStateRole) {
        m_repository.setEnabled(value.toInt() == Qt::Checked);
    } else if (role == Qt::EditRole) {
        if (column == 2) {
            m_repository.setUsername(value.toString());
        } else if (column == 3) {
            m_repository.setPassword(value.toString());
        } else if (column == 4) {
            // Completes what a person typed: a bare host name gets the http scheme.
            m_repository.setUrl(QUrl::fromUserInput(value.toString()));
        }
    }
    // After the repository is updated, because the base class tells the view of the change and the
    // view then reads data() again.
    QTreeWidgetItem::setData(column, role, value);
}

Vantle::Repository RepositoryItem::repository() const
{
    return m_repository;
}

void RepositoryItem::setRepository(const Vantle::Repository &repository)
{
    m_repository = repository;
    // This way round setData(), so the view has to be told to read the row again.
    emitDataChanged();
}

QSet<Vantle::Repository> RepositoryItem::repositories() const
{
    QSet<Vantle::Repository> set;
    for (int i = 0; i < childCount(); ++i) {
        // The type check makes the cast below valid. Equal repositories in two rows end up as one
        // entry of the set.
        if (QTreeWidgetItem *item = child(i); item->type() == Type) {
            set.insert(static_cast<RepositoryItem *>(item)->repository());
        }
    }
    return set;
}
