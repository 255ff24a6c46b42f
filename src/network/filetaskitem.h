#pragma once

#include "network/abstracttaskdata.h"

#include <QMetaType>
#include <QString>

namespace Vantle {

// One transfer request: a source URL and, optionally, a target path, an
// expected checksum, credentials and the caller's own values.
class FileTaskItem : public AbstractTaskData
{
public:
    FileTaskItem() = default;
    explicit FileTaskItem(const QString &source) { insert(TaskRole::SourceFile, source); }
    FileTaskItem(const QString &source, const QString &target)
    {
        insert(TaskRole::SourceFile, source);
        insert(TaskRole::TargetFile, target);
    }
    ~FileTaskItem() override = default;
    FileTaskItem(const FileTaskItem &) = default;
    FileTaskItem &operator=(const FileTaskItem &) = default;

    QString source() const { return value(TaskRole::SourceFile).toString(); }
};

} // namespace Vantle

Q_DECLARE_METATYPE(Vantle::FileTaskItem)
