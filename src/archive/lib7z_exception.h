#pragma once

#include <QString>

#include <stdexcept>

namespace Lib7z {

// The exception of every archive facade function. what() is the message in UTF-8.
class SevenZipException : public std::runtime_error
{
public:
    explicit SevenZipException(const QString &message);
    ~SevenZipException() override;

    QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace Lib7z
