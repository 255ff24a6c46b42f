#pragma once

#include <QPlainTextEdit>
#include <QString>

// A read-only log view that takes lines faster than a document can lay them
// out: appended lines are collected and reach the document in one call at
// most every 20 ms, and not at all while the view is hidden. Showing the view
// shows everything collected meanwhile. Main thread only.
class LazyPlainTextEdit : public QPlainTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY(LazyPlainTextEdit)

public:
    enum TextCursorPosition {
        // Follow new output only while the cursor already is at the end.
        FollowIfAtEnd = 0,
        MoveToEnd = 1
    };
    Q_ENUM(TextCursorPosition)

    explicit LazyPlainTextEdit(QWidget *parent = nullptr);
    ~LazyPlainTextEdit() override;

    void updateCursor(TextCursorPosition position);

public Q_SLOTS:
    void append(const QString &text);
    // Drops the lines not shown yet only while a flush is pending: lines
    // collected while hidden survive, so the view shows them once visible.
    virtual void clear();
    void setVisible(bool visible) override;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void startFlushTimer();
    void stopFlushTimer();

    int m_timerId = 0;
    QString m_pendingText;
};
