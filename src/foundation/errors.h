#pragma once

#include <QString>

#include <exception>

namespace Vantle {

// The exception that readers, writers, file utilities and runs throw. Catch
// sites show or log message(); what() is the standard exception's.
class Error : public std::exception
{
public:
    explicit Error(const QString &message);
    ~Error() override;

    QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace Vantle
