#pragma once

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

// Answers the next modal window a test expects: looks every 10 ms for a
// visible top-level widget that matches, and once found runs the answer on
// it after the given delay (the event loop keeps running meanwhile). Only
// one answer per object; found() says whether it came.
class DialogAnswerer : public QObject
{
public:
    using Match = std::function<bool(QWidget *)>;
    using Answer = std::function<void(QWidget *)>;

    DialogAnswerer(Match match, Answer answer, int delayMs = 0)
        : m_match(std::move(match)), m_answer(std::move(answer)), m_delay(delayMs)
    {
        connect(&m_poll, &QTimer::timeout, this, &DialogAnswerer::look);
        m_poll.start(10);
    }

    bool found() const { return m_found; }
    bool answered() const { return m_answered; }

    template <typename T> static Match byType()
    {
        return [](QWidget *widget) { return qobject_cast<T *>(widget) != nullptr; };
    }
    static Match byName(const QString &name)
    {
        return [name](QWidget *widget) { return widget->objectName() == name; };
    }

private:
    void look()
    {
        const QList<QWidget *> widgets = QApplication::topLevelWidgets();
        for (QWidget *widget : widgets) {
            if (widget->isVisible() && m_match(widget)) {
                m_poll.stop();
                m_found = true;
                QPointer<QWidget> target(widget);
                QTimer::singleShot(m_delay, this, [this, target] {
                    if (target) {
                        m_answer(target);
                        m_answered = true;
                    }
                });
                return;
            }
        }
    }

    Match m_match;
    Answer m_answer;
    int m_delay;
    QTimer m_poll;
    bool m_found = false;
    bool m_answered = false;
};
