#pragma once

#include <QPair>
#include <QVariant>
#include <QVector>

#include <algorithm>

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
    QVariant value(int role) const
    {
        const auto it = find(m_data.cbegin(), m_data.cend(), role);
        return it != m_data.cend() && it->first == role ? it->second : QVariant();
    }
    void insert(int role, const QVariant &value)
    {
        const auto it = find(m_data.begin(), m_data.end(), role);
        if (it != m_data.end() && it->first == role) {
            it->second = value;
        } else {
            m_data.insert(it, qMakePair(role, value));
        }
    }

protected:
    AbstractTaskData() = default;
    AbstractTaskData(const AbstractTaskData &) = default;
    AbstractTaskData &operator=(const AbstractTaskData &) = default;

private:
    template <typename Iterator> static Iterator find(Iterator begin, Iterator end, int role)
    {
        return std::lower_bound(begin, end, role,
                                [](const QPair<int, QVariant> &entry, int wanted) { return entry.first < wanted; });
    }

    // Sorted by role. A fetch holds a request and a result per package, each
    // with a handful of values: one block each, where a hash takes a table
    // and a node per value.
    QVector<QPair<int, QVariant>> m_data;
};

inline AbstractTaskData::~AbstractTaskData() = default;

} // namespace Vantle
