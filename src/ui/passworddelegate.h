#pragma once

#include <QStyledItemDelegate>

// Shows a column's texts as one U+25CF per character unless passwords are
// shown, and edits them in a line edit whose echo mode follows the same
// choice; with editing disabled it opens no editor at all.
class PasswordDelegate : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY(PasswordDelegate)

public:
    // Passwords shown and editing disabled until told otherwise.
    explicit PasswordDelegate(QWidget *parent = nullptr);

    void showPasswords(bool show);
    void disableEditing(bool disable);

    QString displayText(const QVariant &value, const QLocale &locale) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    bool m_showPasswords = true;
    bool m_disabledEditor = true;
};
