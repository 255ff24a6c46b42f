#pragma once

#include <QHash>
#include <QVariant>

namespace Vantle {

// Keys of the values that task records carry. The numbers are part of the
// records' contract: callers keep their own values from UserRole on.
namespace TaskRole {
enum TaskRole {
    // Request: expected SHA-1, lowercase hex text (QByteArray); empty: no check.
    // Result: the SHA-1 of the bytes received, raw 20 bytes.
    Checksum = 0,
    // Result: the FileTaskItem it answers.
    TaskItem = 1,
    // Request: the source URL text.
    SourceFile = 2,
    // Request: the file to write; empty: a temporary file. Result: the file written.
    TargetFile = 3,
    // Request: a QAuthenticator with the credentials for the source's server.
    Authenticator = 13,
    UserRole = 1000
};
} // namespace TaskRole

// Base of the records handed between a task's caller and its worker thread.
// Copies share their values until one of them writes, so records are cheap to
// pass by value across threads.
class AbstractTaskData
{
public:
    virtual ~AbstractTaskData() = 0;

    // Invalid when nothing is stored under role.
    QVariant value(int role) const { return m_data.value(role); }
    void insert(int role, const QVariant &value) { m_data.insert(role, value); }

protected:
    AbstractTaskData() = default;
    AbstractTaskData(const AbstractTaskData &) = default;
    AbstractTaskData &operator=(const AbstractTaskData &) = default;

private:
    QHash<int, QVariant> m_data;
};

inline AbstractTaskData::~AbstractTaskData() = default;

} // namespace Vantle
