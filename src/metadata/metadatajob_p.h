#pragma once

#include "network/abstracttask.h"

#include <QException>
#include <QString>

namespace Vantle {

// A meta archive that could not be unpacked, on its way out of the worker.
class UnzipArchiveException : public QException
{
public:
    explicit UnzipArchiveException(const QString &message) : m_message(message) {}
    ~UnzipArchiveException() override = default;

    QString message() const { return m_message; }

    void raise() const override { throw *this; }
    UnzipArchiveException *clone() const override { return new UnzipArchiveException(*this); }

private:
    QString m_message;
};

// Unpacks one archive below a folder on a pool worker; entries that would
// land outside the folder are refused by the extraction itself.
class UnzipArchiveTask : public AbstractTask<void>
{
public:
    UnzipArchiveTask(const QString &archive, const QString &targetDir);

    void doTask(QFutureInterface<void> &future) override;

    QString targetDir() const { return m_targetDir; }

private:
    QString m_archive;
    QString m_targetDir;
};

} // namespace Vantle
