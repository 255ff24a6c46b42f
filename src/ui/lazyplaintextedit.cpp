/*
 * Buffers appended lines and writes them to the document in batches. append() fills m_pendingText
 * and starts a timer, and timerEvent() stops it again and flushes, so each start gives one flush.
 * A m_timerId of 0 means that no flush is pending.
 */
#include "ui/lazyplaintextedit.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTimerEvent>

namespace {
constexpr int FlushInterval = 20;
}

LazyPlainTextEdit::LazyPlainTextEdit(QWidget *parent) : QPlainTextEdit(parent) {}

LazyPlainTextEdit::~LazyPlainTextEdit() = default;

void LazyPlainTextEdit::startFlushTimer()
{
    m_timerId = startTimer(FlushInterval);
}

void LazyPlainTextEdit::stopFlushTimer()
{
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
}

void LazyPlainTextEdit::append(const QString &text)
{
    m_pendingText += text;
    m_pendingText += QLatin1Char('\n');
    // A running timer is not restarted, so a steady stream of lines cannot keep postponing the
    // flush.
    if (isVisible() && m_timerId == 0) {
        startFlushTimer();
    }
}

void LazyPlainTextEdit::clear()
{
    if (m_timerId != 0) {
        stopFlushTimer();
        m_pendingText.clear();
    }
    QPlainTextEdit::clear();
}

void LazyPlainTextEdit::setVisible(bool visible)
{
    stopFlushTimer();
    if (visible) {
        startFlushTimer();
    }
    QPlainTextEdit::setVisible(visible);
    updateCursor(FollowIfAtEnd);
}

void LazyPlainTextEdit::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        QPlainTextEdit::timerEvent(event);
        return;
    }
    stopFlushTimer();
    // appendPlainText starts a new paragraph itself, so the last newline would add an empty line:
    // "a\nb\n" goes in as "a\nb".
    m_pendingText.chop(1);
    if (!m_pendingText.isEmpty()) {
        appendPlainText(m_pendingText);
        updateCursor(FollowIfAtEnd);
        horizontalScrollBar()->setValue(0);
    }
    m_pendingText.clear();
}

// With FollowIfAtEnd, a cursor the user has moved away from the end stays put and the view does
// not scroll.
void LazyPlainTextEdit::updateCursor(TextCursorPosition position)
{
    QTextCursor cursor = textCursor();
    if (position != MoveToEnd && !cursor.atEnd()) {
        return;
    }
    // Always-on keeps the scroll bar's height in the viewport while the
    // cursor is made visible, so the last line does not hide behind it.
    const Qt::ScrollBarPolicy policy = horizontalScrollBarPolicy();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor);
    setTextCursor(cursor);
    ensureCursorVisible();
    setHorizontalScrollBarPolicy(policy);
}
