/*
 * Asks the user a question in a message box, or answers it without one when the run is automatic.
 * The static and the member entry points all lead to answer(), which logs the question, looks for
 * an automatic reply and only then has a box built and shown on the GUI thread. Automatic replies
 * come from a table keyed by the box's identifier or from a default action that picks among the
 * offered buttons. A box can also carry a command, which gets a field of its own so that it is
 * never shortened.
 */
#include "foundation/messageboxhandler.h"

#include "foundation/elidedwords.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QtMath>

namespace Vantle {

namespace {

// The QPointer turns null when the handler is destroyed, so instance() then makes a new one
// instead of returning a dangling pointer.
QPointer<MessageBoxHandler> &handlerInstance()
{
    static QPointer<MessageBoxHandler> handler;
    return handler;
}

// For the log line only, hence not translated; a value outside the enumeration gives an empty
// string.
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

// A box whose command the user is to carry out exactly: its copy (Ctrl+C
// where no field takes it) holds the command whole, after the text, in the
// form QMessageBox gives its own copy.
class CommandMessageBox : public QMessageBox
{
public:
    // Starts without buttons; showNewMessageBox() adds them one by one so that it can choose the
    // default button on the way.
    CommandMessageBox(Icon icon, const QString &title, const QString &text, QWidget *parent)
        : QMessageBox(icon, title, text, QMessageBox::NoButton, parent)
    {
    }

    // Stays empty until addCommandField() has found a place for the field. While it is empty,
    // Ctrl+C is left to QMessageBox, whose own copy already holds a command that was put into the
    // text.
    QString command;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (command.isEmpty() || !event->matches(QKeySequence::Copy)) {
            QMessageBox::keyPressEvent(event);
            return;
        }
        const QString separator = QStringLiteral("---------------------------\n");
        QString copied = separator + windowTitle() + QLatin1Char('\n') + separator;
        copied += text() + QLatin1String("\n\n") + command + QLatin1Char('\n') + separator;
        const QList<QAbstractButton *> shown = buttons();
        for (const QAbstractButton *button : shown) {
            copied += button->text() + QLatin1String("   ");
        }
        copied += QLatin1Char('\n') + separator;
        QGuiApplication::clipboard()->setText(copied);
    }
};

// Puts command below the box's text in a field that shows it whole.
void addCommandField(CommandMessageBox *box, const QString &command, int width)
{
    // The label is looked up by the object name QMessageBox gives it internally. Everything is
    // looked up and checked before the layout is touched, so the fallback below starts from an
    // unchanged box.
    auto *grid = qobject_cast<QGridLayout *>(box->layout());
    auto *buttonBox = box->findChild<QDialogButtonBox *>();
    const int labelIndex = grid ? grid->indexOf(box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) : -1;
    if (labelIndex < 0 || !buttonBox || grid->indexOf(buttonBox) < 0) {
        // Another layout than QMessageBox's own: the command stays in the
        // text, whole.
        box->setText(box->text() + QLatin1String("\n\n") + command);
        return;
    }
    box->command = command;

    auto *field = new QTextEdit(box);
    field->setObjectName(QStringLiteral("CommandField"));
    field->setAcceptRichText(false);
    // Set as plain text, so that characters such as < and & in a command appear as they stand.
    field->setPlainText(command);
    field->setReadOnly(true);
    // Must follow setReadOnly(), which sets interaction flags of its own and would drop the
    // selection by keyboard.
    field->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A command has no place to break: any character may end a line, and
    // the lines join again when it is copied.
    field->setLineWrapMode(QTextEdit::WidgetWidth);
    field->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The width is fixed first because the height worked out below depends on where the lines
    // wrap.
    field->setFixedWidth(width);
    // Whole, within the screen; a longer one scrolls. The field lays its
    // text out at the width inside its frame.
    const int frame = 2 * field->frameWidth();
    field->document()->setTextWidth(width - frame);
    // Rounded up so that the last line is not cut, with the frame added back after it was left out
    // of the text width.
    int height = qCeil(field->document()->size().height()) + frame;
    if (const QScreen *screen = box->screen()) {
        // At most half of the usable screen height, which leaves room for the text and the
        // buttons: with 1000 pixels available the field gets no more than 500.
        height = qMin(height, screen->availableGeometry().height() / 2);
    }
    field->setFixedHeight(height);

    int row = 0;
    int column = 0;
    int rowSpan = 0;
    int columnSpan = 0;
    // The label's column is needed so that the field starts under the text and not under the icon.
    grid->getItemPosition(labelIndex, &row, &column, &rowSpan, &columnSpan);
    // This only takes the button box out of the layout; it stays a child of the message box.
    // rowCount() does not shrink, so the field gets a new row below all old ones and the buttons
    // return in the row after it.
    grid->removeWidget(buttonBox);
    const int fieldRow = grid->rowCount();
    grid->addWidget(field, fieldRow, column, 1, grid->columnCount() - column);
    grid->addWidget(buttonBox, fieldRow + 1, 0, 1, grid->columnCount());
}

} // namespace

MessageBoxHandler::MessageBoxHandler(QObject *parent) : QObject(parent) {}

MessageBoxHandler *MessageBoxHandler::instance()
{
    QPointer<MessageBoxHandler> &handler = handlerInstance();
    if (!handler) {
        // As a child of the application object the handler is deleted together with it.
        handler = new MessageBoxHandler(QCoreApplication::instance());
    }
    return handler;
}

QWidget *MessageBoxHandler::currentBestSuitParent()
{
    // Without a QApplication there are no widgets to ask for, and the box gets no parent.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        return nullptr;
    }
    // A modal widget comes first because it blocks input to other windows; a box belonging to one
    // of those could be out of the user's reach.
    if (QWidget *modal = QApplication::activeModalWidget()) {
        return modal;
    }
    return QApplication::activeWindow();
}

// Prepares the order in which autoReply() tries the buttons. For AskUser the order stays empty, as
// answer() does not call autoReply() then.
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
        // Rejecting walks the same list backwards. For a box with Yes, No and Cancel, Accept gives
        // Yes and Reject gives No, which stands nearer the rejecting end than Cancel.
        const QList<QMessageBox::StandardButton> &order = preferenceOrder();
        for (auto it = order.crbegin(); it != order.crend(); ++it) {
            m_buttonOrder.append(*it);
        }
    }
}

void MessageBoxHandler::setAutomaticAnswer(const QString &identifier, QMessageBox::StandardButton button)
{
    // A later answer for the same identifier replaces the earlier one.
    m_automaticAnswers.insert(identifier, button);
}

// Tells beforehand whether answer() would reply without showing a box. It repeats the three
// conditions tested there, so a change to one must be made in both.
bool MessageBoxHandler::isAutomatic(const QString &identifier) const
{
    return !qobject_cast<QApplication *>(QCoreApplication::instance()) || m_automaticAnswers.contains(identifier)
        || m_defaultAction != AskUser;
}

// Narrower than isAutomatic(): neither the default action nor a missing GUI counts here.
bool MessageBoxHandler::hasAutomaticAnswer(const QString &identifier) const
{
    return m_automaticAnswers.contains(identifier);
}

// The static forms use the parent the caller passes, which may be null; the member forms without a
// parent argument look one up through currentBestSuitParent().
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

QMessageBox::StandardButton MessageBoxHandler::criticalWithCommand(QWidget *parent, const QString &identifier,
                                                                   const QString &title, const QString &text,
                                                                   const QString &command,
                                                                   QMessageBox::StandardButtons buttons,
                                                                   QMessageBox::StandardButton defaultButton)
{
    // Goes straight to answer(), since showMessageBox() passes on an empty command.
    return instance()->answer(criticalType, parent, identifier, title, text, command, buttons, defaultButton);
}

QMessageBox::StandardButton MessageBoxHandler::showMessageBox(MessageType type, QWidget *parent,
                                                              const QString &identifier, const QString &title,
                                                              const QString &text, QMessageBox::StandardButtons buttons,
                                                              QMessageBox::StandardButton defaultButton)
{
    return answer(type, parent, identifier, title, text, QString(), buttons, defaultButton);
}

// Decides in a fixed order: the default button when there is no GUI, then the answer registered
// for the identifier, then the default action, and last the user. The question is logged before
// all of that, so automatic replies leave a trace too.
QMessageBox::StandardButton MessageBoxHandler::answer(MessageType type, QWidget *parent, const QString &identifier,
                                                      const QString &title, const QString &text,
                                                      const QString &command, QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton defaultButton)
{
    // One quoted item, so that the log keeps a multi-line text on one line.
    const QString logged = command.isEmpty() ? text : text + QLatin1String("\n\n") + command;
    // The arguments go into one arg() call, which replaces all markers in a single pass: a "%1"
    // inside the title or text is not taken for a marker.
    qDebug() << QStringLiteral("created %1 message box %2: '%3', %4").arg(typeName(type), identifier, title, logged);

    // The update checker and the privileged server have no widgets to show.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        // This comes before the table of automatic answers, so without a GUI a registered answer
        // has no effect.
        return defaultButton;
    }

    const auto answer = m_automaticAnswers.constFind(identifier);
    // A registered answer wins over the default action, so single questions can be exempted from a
    // general Accept or Reject.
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
        // The lambda may capture by reference because this thread blocks until it has run. The
        // thread check above is needed: a blocking queued call to one's own thread deadlocks. The
        // GUI thread must also be processing events, so it must not be waiting for the asking
        // thread.
        QMetaObject::invokeMethod(
            application,
            [&] { answer = showNewMessageBox(parent, type, title, text, command, buttons, defaultButton); },
            Qt::BlockingQueuedConnection);
        return answer;
    }
    return showNewMessageBox(parent, type, title, text, command, buttons, defaultButton);
}

QMessageBox::StandardButton MessageBoxHandler::autoReply(QMessageBox::StandardButtons buttons) const
{
    if (buttons == QMessageBox::NoButton) {
        return QMessageBox::NoButton;
    }
    // The first button in the prepared order that the box offers wins, whatever default button the
    // caller named. With none of them offered the reply is NoButton.
    for (QMessageBox::StandardButton button : m_buttonOrder) {
        if (buttons.testFlag(button)) {
            return button;
        }
    }
    return QMessageBox::NoButton;
}

// The member forms take and return plain integers, which are cast to QMessageBox's button values
// without a check.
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
    // Only queues the deletion: instance() returns this object until the event loop has carried it
    // out. The next handler starts without the answers registered here.
    QObject::deleteLater();
}

QMessageBox::StandardButton MessageBoxHandler::showNewMessageBox(QWidget *parent, MessageType type,
                                                                 const QString &title, const QString &text,
                                                                 const QString &command,
                                                                 QMessageBox::StandardButtons buttons,
                                                                 QMessageBox::StandardButton defaultButton) const
{
    CommandMessageBox box(typeIcon(type), title, text, parent);
    const QStyle *style = box.style();
    // An estimate of the width that the text cannot use: icon, margins, spacings and a fixed
    // reserve. A style may report a negative spacing, hence the minimum of 6. With an icon of 32,
    // margins of 9 and a spacing of 6 it is 32 + 18 + 24 + 24 = 98, which leaves 502 of a 600
    // pixel window.
    const int besideText = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box) +
                           2 * style->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, &box) +
                           4 * qMax(6, style->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, &box)) + 24;
    if (parent) {
        // Never wider than the window it belongs to: the text wraps at its
        // blanks, and a word too long for a line (a path, an address) is
        // shortened in the middle. The log holds the whole text.
        box.setText(elideLongWords(text, box.fontMetrics(), parent->window()->width() - besideText));
    }
    // Must come after the text was shortened: when the field finds no place, the command is
    // appended to the text and would otherwise be shortened with it.
    if (!command.isEmpty()) {
        // A command is never shortened: the user runs what the box shows.
        int width = box.fontMetrics().averageCharWidth() * 60;
        if (parent) {
            // At least 20 average characters, even if the box then grows wider than a narrow
            // parent. With 7 pixels a character and 102 pixels left beside the icon, the field is
            // 140 wide.
            width = qMax(parent->window()->width() - besideText, box.fontMetrics().averageCharWidth() * 20);
        }
        addCommandField(&box, command, width);
    }

    // Each standard button is a single bit, so doubling the mask visits them all from the lowest
    // to the highest; the bits the caller did not set are skipped.
    for (uint mask = QMessageBox::FirstButton; mask <= uint(QMessageBox::LastButton); mask <<= 1) {
        const auto button = QMessageBox::StandardButton(mask);
        if (!buttons.testFlag(button)) {
            continue;
        }
        QPushButton *added = box.addButton(button);
        // The first match stays the default, so later buttons are only added.
        if (box.defaultButton()) {
            continue;
        }
        // Without a named default the first button with the accept role is taken, such as Ok. Yes
        // has a role of its own, so a box with only Yes and No gets no default here.
        if (button == defaultButton ||
            (defaultButton == QMessageBox::NoButton && box.buttonRole(added) == QMessageBox::AcceptRole)) {
            box.setDefaultButton(added);
        }
    }

    // Set before exec(), which makes a dialog without a modality of its own block the whole
    // application.
    box.setWindowModality(Qt::WindowModal);
    // A result of -1 means that no button of the box ended it; callers get Cancel then, whether or
    // not it was offered.
    if (box.exec() == -1) {
        return QMessageBox::Cancel;
    }
    return box.standardButton(box.clickedButton());
}

} // namespace Vantle
