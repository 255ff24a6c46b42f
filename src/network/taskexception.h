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
    // message: the whole text, naming the file. reason: the cause alone, for
    // a caller that names the file its own way; the message when empty.
    // source: the address of the transfer that failed, without its password;
    // empty when the failure belongs to no single transfer.
    explicit TaskException(const QString &message = QString(), const QString &reason = QString(),
                           const QString &source = QString())
        : m_message(message), m_reason(reason), m_source(source)
    {
    }
    ~TaskException() override = default;

    QString message() const { return m_message; }
    QString reason() const { return m_reason.isEmpty() ? m_message : m_reason; }
    QString source() const { return m_source; }

    void raise() const override { throw *this; }
    TaskException *clone() const override { return new TaskException(*this); }

private:
    QString m_message;
    QString m_reason;
    QString m_source;
};

} // namespace Vantle

Q_DECLARE_METATYPE(Vantle::TaskException)
