/*
 * Checks how message boxes are answered with and without a user: by a preset answer, by a default
 * action, by a click, from a worker thread and through calls by name. The binary has two roles:
 * main() runs the tests under a QApplication or, given --without-widgets, a short program under a
 * QCoreApplication whose output the last test compares. A shown box blocks its caller, so a
 * Clicker has to exist before the call; its timer fires while the box runs, records it and ends
 * it. Debug messages travel through a replaced Qt message handler into one shared list. The
 * handler under test is one object for the whole run, so settings made by one test reach the next
 * unless init() resets them.
 */
#include "foundation/messageboxhandler.h"
#include "../support/programend.h"

#include <QApplication>
#include <QMetaMethod>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <cstdio>
#include <memory>

using Vantle::MessageBoxHandler;

// Test data columns store their cells as meta types; these declarations make the enums and flags
// usable with addColumn() and QFETCH.
Q_DECLARE_METATYPE(MessageBoxHandler::DefaultAction)
Q_DECLARE_METATYPE(MessageBoxHandler::MessageType)
Q_DECLARE_METATYPE(QMessageBox::StandardButton)
Q_DECLARE_METATYPE(QMessageBox::StandardButtons)
Q_DECLARE_METATYPE(QMessageBox::Icon)

namespace {

// At file scope because a Qt message handler is a plain function that gets no context pointer.
// LogCapture empties the list when a block starts.
QStringList debugMessages;

// Stands in for the previous handler without forwarding to it, so warnings and other non-debug
// messages raised during a capture are dropped.
void captureDebug(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg) {
        debugMessages.append(message);
    }
}

// Collects the debug log of one block.
class LogCapture
{
public:
    // Keeps the handler in force until now and empties the list, so that messages of an earlier
    // block cannot slip into this block's comparison.
    LogCapture() : m_previous(qInstallMessageHandler(captureDebug)) { debugMessages.clear(); }
    // Runs on an early return from a failing QVERIFY or QCOMPARE as well, so a failed test does
    // not leave its handler behind for the next one.
    ~LogCapture() { qInstallMessageHandler(m_previous); }

private:
    QtMessageHandler m_previous;
};

// What a user saw in a shown box, before clicking.
struct SeenBox
{
    // Tells a box that never appeared from one whose values happen to equal the defaults below.
    bool seen = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    // NoButton before a box was seen, and also when the seen box has no default button.
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    Qt::WindowModality modality = Qt::NonModal;
    // Compared by address with the test's own window, not dereferenced.
    QWidget *parent = nullptr;
    // Has to be determined while the box is up, since the best parent can be another widget once
    // it has closed.
    bool boxIsBestParent = false;
    // Includes the window frame, so it can be compared with the frameGeometry() of the parent
    // window.
    int width = 0;
};

// Plays the user: waits for the box to appear, records it and clicks the
// button (NoButton: ends the box with -1 as a window system close would).
class Clicker : public QObject
{
public:
    // Creating the object only arms the timer. No timeout arrives until an event loop runs on this
    // thread: the box's own loop, or the waiting loop in the worker test.
    explicit Clicker(QMessageBox::StandardButton button) : m_button(button)
    {
        m_timer.setInterval(10);
        // Connecting by member pointer works for a private function of a class without Q_OBJECT.
        connect(&m_timer, &QTimer::timeout, this, &Clicker::poll);
        m_timer.start();
    }

    SeenBox seen;

private:
    // Acts on the first visible message box and then stops; a timeout that finds none changes
    // nothing and the next one follows 10 ms later.
    void poll()
    {
        // A dialog is a window of its own even when it has a parent, so boxes belonging to a test
        // window are in this list too.
        const QWidgetList widgets = QApplication::topLevelWidgets();
        for (QWidget *widget : widgets) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            // A box that is built but not yet shown is passed over: its size may still change, and
            // a user could not click it.
            if (!box || !box->isVisible()) {
                continue;
            }
            // Stopped before the box is ended, so one Clicker answers one box. A test that shows
            // two boxes in a row needs a second Clicker.
            m_timer.stop();
            seen.seen = true;
            seen.icon = box->icon();
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.buttons = box->standardButtons();
            seen.defaultButton = box->standardButton(box->defaultButton());
            seen.modality = box->windowModality();
            seen.parent = box->parentWidget();
            seen.boxIsBestParent = MessageBoxHandler::currentBestSuitParent() == box;
            seen.width = box->frameGeometry().width();
            // No real button has the value -1, so the caller has to cope with a result that names
            // none; the row "ended without a button" expects Cancel for it.
            if (m_button == QMessageBox::NoButton) {
                box->done(-1);
            } else {
                // button() returns null for a button the box does not have, so a test must ask for
                // one that it also offers.
                box->button(m_button)->click();
            }
            return;
        }
    }

    QTimer m_timer;
    QMessageBox::StandardButton m_button;
};

// Runs in a second process that has no QApplication, as the update checker
// and the privileged server do; prints the log and the answers.
int runWithoutWidgets(int argc, char **argv)
{
    // What follows is printed in a fixed order and compared as a whole list by
    // withoutWidgetsEveryBoxGivesItsDefaultButton(); a line added or moved here has to change
    // there too.
    QCoreApplication app(argc, argv);
    // Log lines go to the same output as the answers, which lets the parent process check their
    // order. The lambda captures nothing, as it must convert to a plain function pointer.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtDebugMsg) {
            std::printf("log %s\n", qPrintable(message));
        }
    });
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    std::printf("parent %d\n", handler->parent() == &app ? 1 : 0);
    std::printf("bestParent %d\n", MessageBoxHandler::currentBestSuitParent() == nullptr ? 0 : 1);
    // The automatic answer Cancel and the Accept action are set to show that neither counts
    // without widgets: the first box below still gives its default button, Ok.
    handler->setAutomaticAnswer(QStringLiteral("answered"), QMessageBox::Cancel);
    handler->setDefaultAction(MessageBoxHandler::Accept);
    std::printf("answer %d\n", int(MessageBoxHandler::critical(
                                   nullptr, QStringLiteral("answered"), QStringLiteral("Title"), QStringLiteral("Text"),
                                   QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok)));
    // No default button is passed, so the expected answer is 0, NoButton, although Accept would
    // pick Yes where widgets exist.
    std::printf("answer %d\n",
                int(MessageBoxHandler::question(nullptr, QStringLiteral("plain"), QStringLiteral("Q"),
                                                QStringLiteral("Sure?"), QMessageBox::Yes | QMessageBox::No)));
    // This overload takes no parent widget and returns an int. Its default button Cancel is
    // expected, not the Retry that Accept would prefer.
    std::printf("answer %d\n",
                handler->warning(QStringLiteral("script"), QStringLiteral("W"), QStringLiteral("Careful"),
                                 QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel));
    // With widgets, AskUser makes an identifier without its own answer not automatic. Here the
    // expected line is still "automatic 1".
    handler->setDefaultAction(MessageBoxHandler::AskUser);
    std::printf("automatic %d\n", handler->isAutomatic(QStringLiteral("plain")) ? 1 : 0);
    return 0;
}

} // namespace

class tst_MessageBoxHandler : public QObject
{
    Q_OBJECT

private:
    MessageBoxHandler *handler() { return MessageBoxHandler::instance(); }

private slots:
    // QtTest calls this before each test function and each data row, so a Reject left by one row
    // cannot answer a box that the next one wants shown. Automatic answers are not taken back
    // here; a test that needs a shown box has to use an identifier that no other test answers.
    void init() { handler()->setDefaultAction(MessageBoxHandler::AskUser); }

    void instanceIsOneChildOfTheApplication()
    {
        QVERIFY(handler());
        QCOMPARE(handler(), MessageBoxHandler::instance());
        // As a child of the application object the handler is deleted together with it.
        QCOMPARE(handler()->parent(), QCoreApplication::instance());
    }

    // Each row names an action, the offered buttons and the one that ranks first among them for
    // that action. Yes and No give Yes under Accept and No under Reject.
    void autoReply_data()
    {
        QTest::addColumn<MessageBoxHandler::DefaultAction>("action");
        QTest::addColumn<QMessageBox::StandardButtons>("buttons");
        QTest::addColumn<QMessageBox::StandardButton>("expected");
        const QMessageBox::StandardButtons yesNo = QMessageBox::Yes | QMessageBox::No;
        const QMessageBox::StandardButtons retryCancel = QMessageBox::Retry | QMessageBox::Cancel;
        // Bits 10 to 27, that is every standard button from Ok (0x400) to RestoreDefaults
        // (0x08000000).
        const QMessageBox::StandardButtons all = QMessageBox::StandardButtons(0x0ffffc00);
        QTest::newRow("accept yes/no") << MessageBoxHandler::Accept << yesNo << QMessageBox::Yes;
        QTest::newRow("reject yes/no") << MessageBoxHandler::Reject << yesNo << QMessageBox::No;
        QTest::newRow("accept retry/cancel") << MessageBoxHandler::Accept << retryCancel << QMessageBox::Retry;
        QTest::newRow("reject retry/cancel") << MessageBoxHandler::Reject << retryCancel << QMessageBox::Cancel;
        // With everything on offer the reply is the very top of the order: YesToAll goes before
        // Yes, and in the next row NoToAll before No.
        QTest::newRow("accept all") << MessageBoxHandler::Accept << all << QMessageBox::YesToAll;
        QTest::newRow("reject all") << MessageBoxHandler::Reject << all << QMessageBox::NoToAll;
        // Buttons that mean neither yes nor no are ranked as well: out of the same three, Accept
        // finds Help first and Reject finds Discard.
        QTest::newRow("accept help/reset")
            << MessageBoxHandler::Accept << (QMessageBox::Help | QMessageBox::Reset | QMessageBox::Discard)
            << QMessageBox::Help;
        QTest::newRow("reject help/reset")
            << MessageBoxHandler::Reject << (QMessageBox::Help | QMessageBox::Reset | QMessageBox::Discard)
            << QMessageBox::Discard;
        QTest::newRow("accept nothing") << MessageBoxHandler::Accept << QMessageBox::StandardButtons()
                                        << QMessageBox::NoButton;
        // FlagMask is 0x300, which lies below the lowest button bit, so the set is not empty and
        // yet holds no button to choose.
        QTest::newRow("accept outside the order")
            << MessageBoxHandler::Accept << QMessageBox::StandardButtons(QMessageBox::FlagMask)
            << QMessageBox::NoButton;
        // Under AskUser, NoButton means that there is no reply without a user, even though both
        // buttons were offered.
        QTest::newRow("ask user") << MessageBoxHandler::AskUser << yesNo << QMessageBox::NoButton;
    }

    void autoReply()
    {
        QFETCH(MessageBoxHandler::DefaultAction, action);
        QFETCH(QMessageBox::StandardButtons, buttons);
        QFETCH(QMessageBox::StandardButton, expected);
        // Starting from the opposite action shows that switching rebuilds the
        // order rather than reversing it again.
        handler()->setDefaultAction(action == MessageBoxHandler::Accept ? MessageBoxHandler::Reject
                                                                        : MessageBoxHandler::Accept);
        handler()->setDefaultAction(action);
        // Setting the same action again must leave the order alone; a reversal on each call would
        // turn the expected Yes into No.
        handler()->setDefaultAction(action);
        QCOMPARE(handler()->autoReply(buttons), expected);
    }

    // Boxes answered without a user: by the identifier's automatic answer
    // first, else by the default action. None of them may show.
    void unattendedBoxes_data()
    {
        QTest::addColumn<MessageBoxHandler::DefaultAction>("action");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QMessageBox::StandardButtons>("buttons");
        QTest::addColumn<QMessageBox::StandardButton>("expected");
        // The identifier "answeredCancel" is answered with Cancel.
        QTest::newRow("automatic answer, not offered")
            << MessageBoxHandler::AskUser << "answeredCancel" << QMessageBox::StandardButtons(QMessageBox::Ok)
            << QMessageBox::Cancel;
        // Accept alone would give Ok for these buttons, as the next row shows with an identifier
        // that differs in one capital letter. Cancel thus proves that the identifier's answer is
        // consulted first.
        QTest::newRow("automatic answer beats accept")
            << MessageBoxHandler::Accept << "answeredCancel" << (QMessageBox::Ok | QMessageBox::Cancel)
            << QMessageBox::Cancel;
        QTest::newRow("identifiers are case-sensitive") << MessageBoxHandler::Accept << "AnsweredCancel"
                                                        << (QMessageBox::Ok | QMessageBox::Cancel) << QMessageBox::Ok;
        QTest::newRow("accept") << MessageBoxHandler::Accept << "other" << (QMessageBox::Yes | QMessageBox::No)
                                << QMessageBox::Yes;
        QTest::newRow("reject") << MessageBoxHandler::Reject << "other" << (QMessageBox::Yes | QMessageBox::No)
                                << QMessageBox::No;
        QTest::newRow("accept, no buttons")
            << MessageBoxHandler::Accept << "other" << QMessageBox::StandardButtons() << QMessageBox::NoButton;
    }

    void unattendedBoxes()
    {
        QFETCH(MessageBoxHandler::DefaultAction, action);
        QFETCH(QString, identifier);
        QFETCH(QMessageBox::StandardButtons, buttons);
        QFETCH(QMessageBox::StandardButton, expected);
        // The second call replaces the first answer. If the first were kept, the rows for this
        // identifier would give Ok instead of Cancel.
        handler()->setAutomaticAnswer(QStringLiteral("answeredCancel"), QMessageBox::Ok);
        handler()->setAutomaticAnswer(QStringLiteral("answeredCancel"), QMessageBox::Cancel);
        handler()->setDefaultAction(action);

        // A box shown by mistake is closed, so that the test fails instead of
        // hanging.
        Clicker clicker(QMessageBox::NoButton);
        LogCapture log;
        const QMessageBox::StandardButton answer = MessageBoxHandler::warning(
            nullptr, identifier, QStringLiteral("Title"), QStringLiteral("Text"), buttons, QMessageBox::NoButton);
        QVERIFY(!clicker.seen.seen);
        QCOMPARE(answer, expected);
        // The double quotes are part of the message. Comparing the whole list also proves that one
        // box writes one debug line: for "other" it is "created warning message box other:
        // 'Title', Text".
        QCOMPARE(debugMessages,
                 QStringList(QStringLiteral("\"created warning message box %1: 'Title', Text\"").arg(identifier)));
    }

    // defaultButton is what the caller passes, shownDefault what the box then marks as its
    // default, click what the user presses and expected what the caller gets back.
    void shownBoxIsAnsweredByTheUser_data()
    {
        QTest::addColumn<MessageBoxHandler::MessageType>("type");
        QTest::addColumn<QMessageBox::StandardButtons>("buttons");
        QTest::addColumn<QMessageBox::StandardButton>("defaultButton");
        QTest::addColumn<QMessageBox::StandardButton>("click");
        QTest::addColumn<QMessageBox::Icon>("icon");
        QTest::addColumn<QMessageBox::StandardButton>("shownDefault");
        QTest::addColumn<QMessageBox::StandardButton>("expected");

        QTest::newRow("critical, first accepting button is default")
            << MessageBoxHandler::criticalType << (QMessageBox::Ok | QMessageBox::Cancel) << QMessageBox::NoButton
            << QMessageBox::Cancel << QMessageBox::Critical << QMessageBox::Ok << QMessageBox::Cancel;
        // Qt gives Retry and Ignore the accept role alike, so this row fixes which of the two
        // becomes the default.
        QTest::newRow("warning, retry before ignore")
            << MessageBoxHandler::warningType << (QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel)
            << QMessageBox::NoButton << QMessageBox::Ignore << QMessageBox::Warning << QMessageBox::Retry
            << QMessageBox::Ignore;
        // The click differs from the default button, so an answer taken from the default instead
        // of the click would fail here.
        QTest::newRow("information, given default")
            << MessageBoxHandler::informationType << (QMessageBox::Ok | QMessageBox::Cancel) << QMessageBox::Cancel
            << QMessageBox::Ok << QMessageBox::Information << QMessageBox::Cancel << QMessageBox::Ok;
        // Yes has a role of its own in Qt, not the accept role. With no default passed, the box
        // therefore ends up without a default button.
        QTest::newRow("question, yes is no accept role")
            << MessageBoxHandler::questionType << (QMessageBox::Yes | QMessageBox::No) << QMessageBox::NoButton
            << QMessageBox::No << QMessageBox::Question << QMessageBox::NoButton << QMessageBox::No;
        // Cancel comes back although just Yes and No were offered, so callers have to expect
        // Cancel even from a box without such a button.
        QTest::newRow("ended without a button")
            << MessageBoxHandler::questionType << (QMessageBox::Yes | QMessageBox::No) << QMessageBox::No
            << QMessageBox::NoButton << QMessageBox::Question << QMessageBox::No << QMessageBox::Cancel;
    }

    void shownBoxIsAnsweredByTheUser()
    {
        QFETCH(MessageBoxHandler::MessageType, type);
        QFETCH(QMessageBox::StandardButtons, buttons);
        QFETCH(QMessageBox::StandardButton, defaultButton);
        QFETCH(QMessageBox::StandardButton, click);
        QFETCH(QMessageBox::Icon, icon);
        QFETCH(QMessageBox::StandardButton, shownDefault);
        QFETCH(QMessageBox::StandardButton, expected);
        // Automatic answers for other identifiers leave this box to the user.
        handler()->setAutomaticAnswer(QStringLiteral("someOtherBox"), QMessageBox::Ok);

        QWidget window;
        window.show();
        // Has to stand before showMessageBox(), which does not return until the box ends; nothing
        // after the call could click.
        Clicker clicker(click);
        LogCapture log;
        const QMessageBox::StandardButton answer =
            handler()->showMessageBox(type, &window, QStringLiteral("shown"), QStringLiteral("Title"),
                                      QStringLiteral("Question text"), buttons, defaultButton);

        QVERIFY(clicker.seen.seen);
        QCOMPARE(answer, expected);
        QCOMPARE(clicker.seen.icon, icon);
        QCOMPARE(clicker.seen.title, QStringLiteral("Title"));
        QCOMPARE(clicker.seen.text, QStringLiteral("Question text"));
        QCOMPARE(clicker.seen.buttons, buttons);
        QCOMPARE(clicker.seen.defaultButton, shownDefault);
        QCOMPARE(clicker.seen.modality, Qt::WindowModal);
        QCOMPARE(clicker.seen.parent, &window);
        QCOMPARE(debugMessages.size(), 1);
        // "shown" is the identifier given above, not a verb. The word before "message box" depends
        // on the row's type and is left out of the check.
        QVERIFY(debugMessages.first().contains(QLatin1String(" message box shown: 'Title', Question text\"")));
    }

    // A box never grows wider than the window it belongs to: its text wraps
    // at the blanks, and a path too long for a line is shortened in the
    // middle. The log keeps the whole text.
    void boxFitsItsWindow()
    {
        QWidget window;
        window.resize(520, 400);
        window.show();
        // The frame around a window is known once the window system has put it up, and the width
        // check below needs frameGeometry() to include it.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // 5 + 25 * 19 + 7 = 487 characters without a blank, so the path cannot be wrapped and has
        // to be shortened.
        const QString path = QStringLiteral("/opt/") + QStringLiteral("a-long-folder-name/").repeated(25)
            + QStringLiteral("file.7z");
        // The repeated sentence adds 248 characters with plenty of blanks, which exercises
        // wrapping next to the shortened path.
        const QString text = QStringLiteral("Could not write %1: No space left on device. ").arg(path)
            + QStringLiteral("Free some space and try again. ").repeated(8);
        Clicker clicker(QMessageBox::Ok);
        LogCapture log;
        handler()->showMessageBox(MessageBoxHandler::criticalType, &window, QStringLiteral("fits"),
                                  QStringLiteral("Title"), text, QMessageBox::Ok, QMessageBox::NoButton);
        QVERIFY(clicker.seen.seen);
        QVERIFY2(clicker.seen.width <= window.frameGeometry().width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(clicker.seen.width).arg(window.frameGeometry().width())));
        // 0x2026 is the ellipsis character. The beginning and the file name of the path must
        // survive around it, and the text after the path must follow unchanged, without a line
        // break put in between.
        QVERIFY2(clicker.seen.text.startsWith(QStringLiteral("Could not write /opt/a-long")) &&
                     clicker.seen.text.contains(QChar(0x2026)) &&
                     clicker.seen.text.contains(QStringLiteral("/file.7z: No space left on device. Free some")),
                 qPrintable(clicker.seen.text));
        QCOMPARE(debugMessages.size(), 1);
        QVERIFY(debugMessages.first().contains(path));
    }

    // Asked for on a worker thread, the box is shown on the GUI thread and
    // its answer returned to the worker.
    void boxAskedOnAWorkerThread()
    {
        QWidget window;
        window.show();
        // Lives on the GUI thread, where the box appears, not on the worker that asks for it.
        Clicker clicker(QMessageBox::No);
        // Starts with a value other than the expected No, so an answer that was not written is
        // noticed.
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
        // The worker writes answer through a reference; the test reads it after isFinished() has
        // become true, so both threads do not use it at the same time.
        std::unique_ptr<QThread> worker(QThread::create([&answer, &window] {
            answer = MessageBoxHandler::question(&window, QStringLiteral("fromWorker"), QStringLiteral("Title"),
                                                 QStringLiteral("Asked by a worker"),
                                                 QMessageBox::Yes | QMessageBox::No);
        }));
        worker->start();
        // This wait keeps processing events. A plain worker->wait() would block the GUI thread
        // that has to show the box while the worker waits for its answer, and neither could go on.
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 20000);
        QVERIFY(clicker.seen.seen);
        QCOMPARE(clicker.seen.text, QStringLiteral("Asked by a worker"));
        QCOMPARE(clicker.seen.parent, &window);
        QCOMPARE(answer, QMessageBox::No);
    }

    // The function name also serves as the identifier, so it appears twice in the expected log
    // line, as in "created question message box question: 'Title', Text".
    void staticFunctionsGiveTheirTypeToTheBox_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QMessageBox::Icon>("icon");
        QTest::newRow("critical") << "critical" << QMessageBox::Critical;
        QTest::newRow("information") << "information" << QMessageBox::Information;
        QTest::newRow("question") << "question" << QMessageBox::Question;
        QTest::newRow("warning") << "warning" << QMessageBox::Warning;
    }

    void staticFunctionsGiveTheirTypeToTheBox()
    {
        QFETCH(QString, function);
        QFETCH(QMessageBox::Icon, icon);
        const QString title = QStringLiteral("Title");
        const QString text = QStringLiteral("Text");
        const auto buttons = QMessageBox::Ok | QMessageBox::Cancel;
        Clicker clicker(QMessageBox::Ok);
        LogCapture log;
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
        // The static functions are chosen by comparing names; "warning" is the remaining case and
        // takes the last branch.
        if (function == QLatin1String("critical")) {
            answer = MessageBoxHandler::critical(nullptr, function, title, text, buttons, QMessageBox::NoButton);
        } else if (function == QLatin1String("information")) {
            answer = MessageBoxHandler::information(nullptr, function, title, text, buttons, QMessageBox::NoButton);
        } else if (function == QLatin1String("question")) {
            answer = MessageBoxHandler::question(nullptr, function, title, text, buttons, QMessageBox::NoButton);
        } else {
            answer = MessageBoxHandler::warning(nullptr, function, title, text, buttons, QMessageBox::NoButton);
        }
        QCOMPARE(answer, QMessageBox::Ok);
        QCOMPARE(clicker.seen.icon, icon);
        // While the box runs, it is the parent for further boxes.
        QVERIFY(clicker.seen.boxIsBestParent);
        QCOMPARE(debugMessages,
                 QStringList(QStringLiteral("\"created %1 message box %1: 'Title', Text\"").arg(function)));
    }

    // The text is one quoted item: line breaks and quotes are escaped, so a
    // box is always one line of the log.
    void logKeepsABoxOnOneLine()
    {
        // Ok is the one button offered, so even Reject answers with it at once. No box shows and
        // no Clicker is needed, but the log line is still written.
        handler()->setDefaultAction(MessageBoxHandler::Reject);
        LogCapture log;
        MessageBoxHandler::critical(nullptr, QStringLiteral("multi"), QStringLiteral("It's"),
                                    QStringLiteral("line one\nline \"two\""), QMessageBox::Ok, QMessageBox::NoButton);
        // Once C++ has read the literal, the line break is a backslash and an n, and each inner
        // double quote has a backslash before it. The apostrophe in the title stays as it is.
        QCOMPARE(debugMessages, QStringList(QStringLiteral(
                                    "\"created critical message box multi: 'It's', line one\\nline \\\"two\\\"\"")));
    }

    // extra holds the optional trailing arguments as ints: first the buttons, then the default
    // button.
    void scriptCalls_data()
    {
        QTest::addColumn<MessageBoxHandler::DefaultAction>("action");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("extra");
        QTest::addColumn<int>("expected");
        QTest::newRow("question offers yes and no, accept")
            << MessageBoxHandler::Accept << "question" << QVariantList() << int(QMessageBox::Yes);
        QTest::newRow("question offers yes and no, reject")
            << MessageBoxHandler::Reject << "question" << QVariantList() << int(QMessageBox::No);
        // Nothing but Ok is on offer when no buttons are given, so Reject ends up with Ok as well.
        QTest::newRow("critical offers ok")
            << MessageBoxHandler::Reject << "critical" << QVariantList() << int(QMessageBox::Ok);
        QTest::newRow("information offers ok")
            << MessageBoxHandler::Reject << "information" << QVariantList() << int(QMessageBox::Ok);
        QTest::newRow("warning with buttons")
            << MessageBoxHandler::Accept << "warning" << QVariantList({int(QMessageBox::Retry | QMessageBox::Cancel)})
            << int(QMessageBox::Retry);
        // Retry is passed as the default button, yet Reject gives Cancel: the default action
        // follows its own order and not the box's default.
        QTest::newRow("warning with buttons and default")
            << MessageBoxHandler::Reject << "warning"
            << QVariantList({int(QMessageBox::Retry | QMessageBox::Cancel), int(QMessageBox::Retry)})
            << int(QMessageBox::Cancel);
    }

    void scriptCalls()
    {
        QFETCH(MessageBoxHandler::DefaultAction, action);
        QFETCH(QString, method);
        QFETCH(QVariantList, extra);
        QFETCH(int, expected);
        handler()->setDefaultAction(action);
        int answer = -1;
        const QString identifier = QStringLiteral("script");
        const QString title = QStringLiteral("Title");
        const QString text = QStringLiteral("Text");
        bool invoked = false;
        // invokeMethod() looks a method up by name and argument types, so calls with no, one or
        // two ints need three signatures in the meta object. Changing a parameter type breaks the
        // calls here at run time, not at compile time.
        if (extra.isEmpty()) {
            invoked =
                QMetaObject::invokeMethod(handler(), qPrintable(method), Q_RETURN_ARG(int, answer),
                                          Q_ARG(QString, identifier), Q_ARG(QString, title), Q_ARG(QString, text));
        } else if (extra.size() == 1) {
            invoked = QMetaObject::invokeMethod(handler(), qPrintable(method), Q_RETURN_ARG(int, answer),
                                                Q_ARG(QString, identifier), Q_ARG(QString, title), Q_ARG(QString, text),
                                                Q_ARG(int, extra.at(0).toInt()));
        } else {
            invoked = QMetaObject::invokeMethod(handler(), qPrintable(method), Q_RETURN_ARG(int, answer),
                                                Q_ARG(QString, identifier), Q_ARG(QString, title), Q_ARG(QString, text),
                                                Q_ARG(int, extra.at(0).toInt()), Q_ARG(int, extra.at(1).toInt()));
        }
        // False when no signature matches; checked first, because answer would then just be the
        // initial -1.
        QVERIFY(invoked);
        QCOMPARE(answer, expected);
    }

    void methodTableHoldsNoSignalsOrProperties()
    {
        const QMetaObject *meta = handler()->metaObject();
        // The offset is the number of inherited properties, so equality means that the class adds
        // none.
        QCOMPARE(meta->propertyCount(), meta->propertyOffset());
        // Starting at methodOffset() skips the inherited methods, among them QObject's own signals
        // such as destroyed().
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            QVERIFY2(meta->method(i).methodType() != QMetaMethod::Signal, meta->method(i).methodSignature());
        }
        // The class must have a private deleteLater() entry of its own. QObject's public slot has
        // an index below methodOffset(), and a missing one gives -1, so either would fail the next
        // check.
        const int deleteLater = meta->indexOfSlot("deleteLater()");
        QVERIFY(deleteLater >= meta->methodOffset());
        QCOMPARE(meta->method(deleteLater).access(), QMetaMethod::Private);
    }

    void automaticAnswersAreKnownBeforehand()
    {
        // init() has set AskUser, so false means that this identifier has no answer of its own. No
        // other test may give it one.
        QVERIFY(!handler()->isAutomatic(QStringLiteral("askedOnly")));
        handler()->setAutomaticAnswer(QStringLiteral("answeredBeforehand"), QMessageBox::Retry);
        QVERIFY(handler()->isAutomatic(QStringLiteral("answeredBeforehand")));
        QVERIFY(!handler()->isAutomatic(QStringLiteral("askedOnly")));
        // Either action answers any box, so an identifier without its own answer counts as
        // automatic too.
        for (const MessageBoxHandler::DefaultAction action : {MessageBoxHandler::Accept, MessageBoxHandler::Reject}) {
            handler()->setDefaultAction(action);
            QVERIFY(handler()->isAutomatic(QStringLiteral("askedOnly")));
        }
    }

    void withoutWidgetsEveryBoxGivesItsDefaultButton()
    {
        QProcess child;
        // Starts this same binary again, because a process can have just one application object
        // and this one already holds a QApplication.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--without-widgets")});
        QVERIFY(TestSupport::waitForProgram(child, 30000).ended());
        QCOMPARE(child.exitCode(), 0);
        // The output ends with a line break; without SkipEmptyParts the split would add an empty
        // tenth item to the nine expected lines.
        const QStringList lines =
            QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines, QStringList({
                            QStringLiteral("parent 1"),
                            QStringLiteral("bestParent 0"),
                            QStringLiteral("log \"created critical message box answered: 'Title', Text\""),
                            QStringLiteral("answer %1").arg(int(QMessageBox::Ok)),
                            QStringLiteral("log \"created question message box plain: 'Q', Sure?\""),
                            QStringLiteral("answer 0"),
                            QStringLiteral("log \"created warning message box script: 'W', Careful\""),
                            QStringLiteral("answer %1").arg(int(QMessageBox::Cancel)),
                            QStringLiteral("automatic 1"),
                        }));
    }
};

int main(int argc, char **argv)
{
    // Decided before an application object exists, as the two roles need different kinds.
    if (argc > 1 && qstrcmp(argv[1], "--without-widgets") == 0) {
        return runWithoutWidgets(argc, argv);
    }
    QApplication app(argc, argv);
    tst_MessageBoxHandler test;
    // QTEST_MAIN would bring this along with its own main(); as main() is written by hand here, it
    // has to be stated.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_messageboxhandler.moc"
