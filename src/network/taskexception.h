#pragma once

#include <QException>
#include <QMetaType>
#include <QString>

namespace Vantle {

// A task's failure as it travels through a QFuture from the worker thread to
// the thread that reads the future.
class TaskException : public QException
{
public:
    explicit TaskException(const QString &message = QString()) : m_message(message) {}
    ~TaskException() override = default;

    QString message() const { return m_message; }

    void raise() const override { throw *this; }
    TaskException *clone() const override { return new TaskException(*this); }

private:
    QString m_message;
};

} // namespace Vantle

Q_DECLARE_METATYPE(Vantle::TaskException)
