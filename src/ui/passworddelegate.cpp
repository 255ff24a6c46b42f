/*
 * Masks text and picks editors from two flags that the setters merely store: a view shows a change
 * at its next repaint, and an open editor keeps its echo mode.
 */
#include "ui/passworddelegate.h"

#include <QLineEdit>

PasswordDelegate::PasswordDelegate(QWidget *parent) : QStyledItemDelegate(parent) {}

void PasswordDelegate::showPasswords(bool show)
{
    m_showPasswords = show;
}

void PasswordDelegate::disableEditing(bool disable)
{
    m_disabledEditor = disable;
}

QString PasswordDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    if (m_showPasswords) {
        return QStyledItemDelegate::displayText(value, locale);
    }
    // "abc" becomes three circles and an empty value none, so the length stays visible.
    return QString(value.toString().length(), QChar(0x25CF));
}

QWidget *PasswordDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const
{
    Q_UNUSED(option)
    Q_UNUSED(index)
    if (m_disabledEditor) {
        return nullptr;
    }
    auto *editor = new QLineEdit(parent);
    editor->setEchoMode(m_showPasswords ? QLineEdit::Normal : QLineEdit::Password);
    return editor;
}
