/*
 * Tests a text view that collects appended lines and writes them into its document in batches from
 * a timer. The tests append through append() and then wait with the QTRY macros, which run the
 * event loop until the flush has come; a plain check right after append() sees the document as it
 * was. A spy on contentsChange counts the edits, which tells one batch from many insertions.
 */
#include "ui/lazyplaintextedit.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QtTest>

class tst_LazyPlainTextEdit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linesCollectedWhileHiddenAppearInOrderOnShow()
    {
        LazyPlainTextEdit edit;
        QVERIFY(!edit.isVisible());
        for (int i = 0; i < 100; ++i) {
            edit.append(QStringLiteral("line %1").arg(i));
        }
        // Gives queued work a chance to run, so the empty text below means that a hidden view
        // holds its lines back.
        QCoreApplication::processEvents();
        QVERIFY(edit.toPlainText().isEmpty());

        QSignalSpy changes(edit.document(), &QTextDocument::contentsChange);
        edit.show();
        // Not at once: within the next flush.
        QVERIFY(edit.toPlainText().isEmpty());
        QTRY_COMPARE(edit.document()->blockCount(), 100);
        QCOMPARE(edit.document()->firstBlock().text(), QStringLiteral("line 0"));
        QCOMPARE(edit.document()->lastBlock().text(), QStringLiteral("line 99"));
        // One batch, not a hundred insertions.
        QCOMPARE(changes.count(), 1);
    }

    void linesAppendedWhileVisibleArriveInBatches()
    {
        LazyPlainTextEdit edit;
        edit.show();
        QTRY_VERIFY(edit.isVisible());
        QSignalSpy changes(edit.document(), &QTextDocument::contentsChange);
        edit.append(QStringLiteral("first"));
        edit.append(QStringLiteral("second"));
        QVERIFY(edit.toPlainText().isEmpty());
        QTRY_COMPARE(edit.toPlainText(), QStringLiteral("first\nsecond"));
        QCOMPARE(changes.count(), 1);
        edit.append(QStringLiteral("third"));
        QTRY_COMPARE(edit.toPlainText(), QStringLiteral("first\nsecond\nthird"));
    }

    void aSingleEmptyLineAddsNothing()
    {
        LazyPlainTextEdit edit;
        edit.show();
        QSignalSpy changes(edit.document(), &QTextDocument::contentsChange);
        edit.append(QString());
        // Timers fire in the order they fall due: this one after the flush.
        bool flushDue = false;
        QTimer::singleShot(100, Qt::PreciseTimer, &edit, [&flushDue] { flushDue = true; });
        QTRY_VERIFY(flushDue);
        QCOMPARE(changes.count(), 0);
        edit.append(QStringLiteral("after"));
        QTRY_COMPARE(edit.toPlainText(), QStringLiteral("after"));
        // An empty document already has one block, so a count of 1 shows that the empty line left
        // no blank block above "after".
        QCOMPARE(edit.document()->blockCount(), 1);
    }

    void clearWhileHiddenKeepsCollectedLines()
    {
        LazyPlainTextEdit edit;
        // appendPlainText() writes into the document at once, while append() only collects. So
        // clear() empties the first and leaves the second waiting.
        edit.appendPlainText(QStringLiteral("old"));
        edit.append(QStringLiteral("kept"));
        edit.clear();
        QVERIFY(edit.toPlainText().isEmpty());
        edit.show();
        QTRY_COMPARE(edit.toPlainText(), QStringLiteral("kept"));
    }

    void clearWithAPendingFlushDropsItsLines()
    {
        LazyPlainTextEdit edit;
        edit.show();
        edit.append(QStringLiteral("dropped"));
        // No event loop runs since append(), so "dropped" is still waiting for its flush here. In
        // a visible view clear() discards it.
        edit.clear();
        edit.append(QStringLiteral("shown"));
        QTRY_COMPARE(edit.toPlainText(), QStringLiteral("shown"));
    }

    void viewFollowsOnlyWhileTheCursorIsAtTheEnd()
    {
        LazyPlainTextEdit edit;
        // Small enough that 50 lines overflow the view. Otherwise the scroll bar's value and
        // maximum would both be 0 and prove nothing.
        edit.resize(200, 100);
        edit.show();
        for (int i = 0; i < 50; ++i) {
            edit.append(QStringLiteral("line %1").arg(i));
        }
        QTRY_COMPARE(edit.document()->blockCount(), 50);
        QVERIFY(edit.textCursor().atEnd());
        QCOMPARE(edit.verticalScrollBar()->value(), edit.verticalScrollBar()->maximum());

        // textCursor() returns a copy, so moving it has no effect on the view until
        // setTextCursor().
        QTextCursor start = edit.textCursor();
        start.movePosition(QTextCursor::Start);
        edit.setTextCursor(start);
        edit.verticalScrollBar()->setValue(0);
        edit.append(QStringLiteral("more"));
        QTRY_COMPARE(edit.document()->blockCount(), 51);
        QCOMPARE(edit.textCursor().position(), 0);
        QCOMPARE(edit.verticalScrollBar()->value(), 0);

        edit.updateCursor(LazyPlainTextEdit::MoveToEnd);
        QVERIFY(edit.textCursor().atEnd());
        QCOMPARE(edit.verticalScrollBar()->value(), edit.verticalScrollBar()->maximum());
        QCOMPARE(edit.horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    }
};

QTEST_MAIN(tst_LazyPlainTextEdit)
#include "tst_lazyplaintextedit.moc"
