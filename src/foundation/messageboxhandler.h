#pragma once

#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>

class QWidget;

namespace Vantle {

// Every message box of the system goes through here with an identifier, so
// that scripts and unattended runs can answer it: per identifier through an
// automatic answer, or for all boxes through a default action. Every box is
// logged at debug level, answered or not. One instance per process, a child
// of the application object; boxes are widgets and belong to its thread.
class MessageBoxHandler : public QObject
{
    Q_OBJECT

public:
    enum DefaultAction { AskUser = 0, Accept = 1, Reject = 2 };

    enum MessageType { criticalType = 0, informationType = 1, questionType = 2, warningType = 3 };

    // Created on first use with the application object as its parent; not to
    // be used once that is gone.
    static MessageBoxHandler *instance();

    // The parent for a box: the active modal widget, else the active window of
    // a QApplication; null without a QApplication.
    static QWidget *currentBestSuitParent();

    // Accept picks the most accepting of the offered buttons, Reject the most
    // rejecting; AskUser shows the boxes.
    void setDefaultAction(DefaultAction action);
    // The answer for every later box with this identifier, offered or not.
    void setAutomaticAnswer(const QString &identifier, QMessageBox::StandardButton button);
    // Whether a box with this identifier is answered without asking anyone:
    // by its automatic answer, by a default action other than AskUser, or
    // because there is no QApplication to show it. A caller that asks again
    // on some answers must then bound its loop.
    bool isAutomatic(const QString &identifier) const;
    // Whether a box with this identifier has an automatic answer of its own:
    // its answer was chosen for it, not by a default action.
    bool hasAutomaticAnswer(const QString &identifier) const;

    static QMessageBox::StandardButton critical(QWidget *parent, const QString &identifier, const QString &title,
                                                const QString &text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton information(QWidget *parent, const QString &identifier, const QString &title,
                                                   const QString &text,
                                                   QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                   QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton
    question(QWidget *parent, const QString &identifier, const QString &title, const QString &text,
             QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
             QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton warning(QWidget *parent, const QString &identifier, const QString &title,
                                               const QString &text,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                               QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    // A critical box that asks the user to run command: the command is shown
    // whole below the text, in a read-only field (object name
    // "CommandField") that wraps it anywhere and can be selected, and the
    // box's own copy (Ctrl+C) holds it whole; it is never shortened. The log
    // and the answers by identifier see the text, a blank line and the
    // command, as one text.
    static QMessageBox::StandardButton criticalWithCommand(
        QWidget *parent, const QString &identifier, const QString &title, const QString &text,
        const QString &command, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // Logs the box, then answers it: without a QApplication with the default
    // button, else by the automatic answer for the identifier, else by the
    // default action, else by showing it to the user (Cancel when the box
    // ends without a button).
    QMessageBox::StandardButton showMessageBox(MessageType type, QWidget *parent, const QString &identifier,
                                               const QString &title, const QString &text,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton defaultButton);

    // The unattended answer under the default action: the first offered button
    // in its order, or NoButton.
    QMessageBox::StandardButton autoReply(QMessageBox::StandardButtons buttons) const;

    // For scripts: the parent is always currentBestSuitParent(); the result
    // is the chosen QMessageBox::StandardButton.
    Q_INVOKABLE int critical(const QString &identifier, const QString &title, const QString &text,
                             int buttons = QMessageBox::Ok, int button = QMessageBox::NoButton);
    Q_INVOKABLE int information(const QString &identifier, const QString &title, const QString &text,
                                int buttons = QMessageBox::Ok, int button = QMessageBox::NoButton);
    Q_INVOKABLE int question(const QString &identifier, const QString &title, const QString &text,
                             int buttons = QMessageBox::Yes | QMessageBox::No, int button = QMessageBox::NoButton);
    Q_INVOKABLE int warning(const QString &identifier, const QString &title, const QString &text,
                            int buttons = QMessageBox::Ok, int button = QMessageBox::NoButton);

private slots:
    // Scripts hold the handler; it must not be deleted through them as a
    // public slot.
    void deleteLater();

private:
    explicit MessageBoxHandler(QObject *parent);

    QMessageBox::StandardButton answer(MessageType type, QWidget *parent, const QString &identifier,
                                       const QString &title, const QString &text, const QString &command,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton);
    QMessageBox::StandardButton showNewMessageBox(QWidget *parent, MessageType type, const QString &title,
                                                  const QString &text, const QString &command,
                                                  QMessageBox::StandardButtons buttons,
                                                  QMessageBox::StandardButton defaultButton) const;

    DefaultAction m_defaultAction = AskUser;
    QList<QMessageBox::StandardButton> m_buttonOrder;
    QHash<QString, QMessageBox::StandardButton> m_automaticAnswers;
};

} // namespace Vantle
