#pragma once

#include "network/filetaskitem.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace Vantle {

// The outcome of one transfer: the file written, the SHA-1 of the bytes
// received and the request it answers.
class FileTaskResult : public AbstractTaskData
{
public:
    FileTaskResult() = default;
    FileTaskResult(const QString &target, const QByteArray &checksum, const FileTaskItem &item)
    {
        insert(TaskRole::Checksum, checksum);
        insert(TaskRole::TargetFile, target);
        insert(TaskRole::TaskItem, QVariant::fromValue(item));
    }
    ~FileTaskResult() override = default;
    FileTaskResult(const FileTaskResult &) = default;
    FileTaskResult &operator=(const FileTaskResult &) = default;

    QString target() const { return value(TaskRole::TargetFile).toString(); }
};

} // namespace Vantle

Q_DECLARE_METATYPE(Vantle::FileTaskResult)
