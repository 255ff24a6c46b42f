#include "foundation/messageboxhandler.h"

#include "foundation/elidedwords.h"

#include <QApplication>
#include <QDebug>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QThread>

namespace Vantle {

namespace {

QPointer<MessageBoxHandler> &handlerInstance()
{
    static QPointer<MessageBoxHandler> handler;
    return handler;
}

QString typeName(MessageBoxHandler::MessageType type)
{
    switch (type) {
    case MessageBoxHandler::criticalType:
        return QStringLiteral("critical");
    case MessageBoxHandler::informationType:
        return QStringLiteral("information");
    case MessageBoxHandler::questionType:
        return QStringLiteral("question");
    case MessageBoxHandler::warningType:
        return QStringLiteral("warning");
    }
    return QString();
}

QMessageBox::Icon typeIcon(MessageBoxHandler::MessageType type)
{
    switch (type) {
    case MessageBoxHandler::criticalType:
        return QMessageBox::Critical;
    case MessageBoxHandler::informationType:
        return QMessageBox::Information;
    case MessageBoxHandler::questionType:
        return QMessageBox::Question;
    case MessageBoxHandler::warningType:
        return QMessageBox::Warning;
    }
    return QMessageBox::NoIcon;
}

// From the most accepting to the most rejecting button.
const QList<QMessageBox::StandardButton> &preferenceOrder()
{
    static const QList<QMessageBox::StandardButton> order = {
        QMessageBox::YesToAll,        QMessageBox::Yes,     QMessageBox::Ok,
        QMessageBox::Apply,           QMessageBox::SaveAll, QMessageBox::Save,
        QMessageBox::Retry,           QMessageBox::Ignore,  QMessageBox::Help,
        QMessageBox::RestoreDefaults, QMessageBox::Reset,   QMessageBox::Open,
        QMessageBox::Cancel,          QMessageBox::Close,   QMessageBox::Abort,
        QMessageBox::Discard,         QMessageBox::No,      QMessageBox::NoToAll};
    return order;
}

} // namespace

MessageBoxHandler::MessageBoxHandler(QObject *parent) : QObject(parent) {}

MessageBoxHandler *MessageBoxHandler::instance()
{
    QPointer<MessageBoxHandler> &handler = handlerInstance();
    if (!handler) {
        handler = new MessageBoxHandler(QCoreApplication::instance());
    }
    return handler;
}

QWidget *MessageBoxHandler::currentBestSuitParent()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        return nullptr;
    }
    if (QWidget *modal = QApplication::activeModalWidget()) {
        return modal;
    }
    return QApplication::activeWindow();
}

void MessageBoxHandler::setDefaultAction(DefaultAction action)
{
    if (m_defaultAction == action) {
        return;
    }
    m_defaultAction = action;
    m_buttonOrder.clear();
    if (action == Accept) {
        m_buttonOrder = preferenceOrder();
    } else if (action == Reject) {
        const QList<QMessageBox::StandardButton> &order = preferenceOrder();
        for (auto it = order.crbegin(); it != order.crend(); ++it) {
            m_buttonOrder.append(*it);
        }
    }
}

void MessageBoxHandler::setAutomaticAnswer(const QString &identifier, QMessageBox::StandardButton button)
{
    m_automaticAnswers.insert(identifier, button);
}

bool MessageBoxHandler::isAutomatic(const QString &identifier) const
{
    return !qobject_cast<QApplication *>(QCoreApplication::instance()) || m_automaticAnswers.contains(identifier)
        || m_defaultAction != AskUser;
}

QMessageBox::StandardButton MessageBoxHandler::critical(QWidget *parent, const QString &identifier,
                                                        const QString &title, const QString &text,
                                                        QMessageBox::StandardButtons buttons,
                                                        QMessageBox::StandardButton defaultButton)
{
    return instance()->showMessageBox(criticalType, parent, identifier, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton MessageBoxHandler::information(QWidget *parent, const QString &identifier,
                                                           const QString &title, const QString &text,
                                                           QMessageBox::StandardButtons buttons,
                                                           QMessageBox::StandardButton defaultButton)
{
    return instance()->showMessageBox(informationType, parent, identifier, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton MessageBoxHandler::question(QWidget *parent, const QString &identifier,
                                                        const QString &title, const QString &text,
                                                        QMessageBox::StandardButtons buttons,
                                                        QMessageBox::StandardButton defaultButton)
{
    return instance()->showMessageBox(questionType, parent, identifier, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton MessageBoxHandler::warning(QWidget *parent, const QString &identifier, const QString &title,
                                                       const QString &text, QMessageBox::StandardButtons buttons,
                                                       QMessageBox::StandardButton defaultButton)
{
    return instance()->showMessageBox(warningType, parent, identifier, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton MessageBoxHandler::showMessageBox(MessageType type, QWidget *parent,
                                                              const QString &identifier, const QString &title,
                                                              const QString &text, QMessageBox::StandardButtons buttons,
                                                              QMessageBox::StandardButton defaultButton)
{
    // One quoted item, so that the log keeps a multi-line text on one line.
    qDebug() << QStringLiteral("created %1 message box %2: '%3', %4").arg(typeName(type), identifier, title, text);

    // The update checker and the privileged server have no widgets to show.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        return defaultButton;
    }

    const auto answer = m_automaticAnswers.constFind(identifier);
    if (answer != m_automaticAnswers.constEnd()) {
        return answer.value();
    }

    if (m_defaultAction != AskUser) {
        return autoReply(buttons);
    }

    QCoreApplication *application = QCoreApplication::instance();
    if (QThread::currentThread() != application->thread()) {
        // Widgets live on the GUI thread only: the box is shown there and the
        // asking thread waits for the answer.
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
        QMetaObject::invokeMethod(
            application, [&] { answer = showNewMessageBox(parent, type, title, text, buttons, defaultButton); },
            Qt::BlockingQueuedConnection);
        return answer;
    }
    return showNewMessageBox(parent, type, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton MessageBoxHandler::autoReply(QMessageBox::StandardButtons buttons) const
{
    if (buttons == QMessageBox::NoButton) {
        return QMessageBox::NoButton;
    }
    for (QMessageBox::StandardButton button : m_buttonOrder) {
        if (buttons.testFlag(button)) {
            return button;
        }
    }
    return QMessageBox::NoButton;
}

int MessageBoxHandler::critical(const QString &identifier, const QString &title, const QString &text, int buttons,
                                int button)
{
    return showMessageBox(criticalType, currentBestSuitParent(), identifier, title, text,
                          QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(button));
}

int MessageBoxHandler::information(const QString &identifier, const QString &title, const QString &text, int buttons,
                                   int button)
{
    return showMessageBox(informationType, currentBestSuitParent(), identifier, title, text,
                          QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(button));
}

int MessageBoxHandler::question(const QString &identifier, const QString &title, const QString &text, int buttons,
                                int button)
{
    return showMessageBox(questionType, currentBestSuitParent(), identifier, title, text,
                          QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(button));
}

int MessageBoxHandler::warning(const QString &identifier, const QString &title, const QString &text, int buttons,
                               int button)
{
    return showMessageBox(warningType, currentBestSuitParent(), identifier, title, text,
                          QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(button));
}

void MessageBoxHandler::deleteLater()
{
    QObject::deleteLater();
}

QMessageBox::StandardButton MessageBoxHandler::showNewMessageBox(QWidget *parent, MessageType type,
                                                                 const QString &title, const QString &text,
                                                                 QMessageBox::StandardButtons buttons,
                                                                 QMessageBox::StandardButton defaultButton) const
{
    QMessageBox box(typeIcon(type), title, text, QMessageBox::NoButton, parent);
    if (parent) {
        // Never wider than the window it belongs to: the text wraps at its
        // blanks, and a word too long for a line (a path, an address) is
        // shortened in the middle. The log holds the whole text.
        const QStyle *style = box.style();
        const int besideText = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box) +
                               2 * style->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, &box) +
                               4 * qMax(6, style->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, &box)) + 24;
        box.setText(elideLongWords(text, box.fontMetrics(), parent->window()->width() - besideText));
    }

    for (uint mask = QMessageBox::FirstButton; mask <= uint(QMessageBox::LastButton); mask <<= 1) {
        const auto button = QMessageBox::StandardButton(mask);
        if (!buttons.testFlag(button)) {
            continue;
        }
        QPushButton *added = box.addButton(button);
        if (box.defaultButton()) {
            continue;
        }
        if (button == defaultButton ||
            (defaultButton == QMessageBox::NoButton && box.buttonRole(added) == QMessageBox::AcceptRole)) {
            box.setDefaultButton(added);
        }
    }

    box.setWindowModality(Qt::WindowModal);
    if (box.exec() == -1) {
        return QMessageBox::Cancel;
    }
    return box.standardButton(box.clickedButton());
}

} // namespace Vantle
