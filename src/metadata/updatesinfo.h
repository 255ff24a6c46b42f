#pragma once

#include <QHash>
#include <QList>
#include <QSharedDataPointer>
#include <QString>
#include <QVariant>

namespace XoUpdater {

// One PackageUpdate entry of a repository description: every child element
// under its key, as the element table of Updates.xml defines it.
struct UpdateInfo
{
    QHash<QString, QVariant> data;
};

class UpdatesInfoData;

// A parsed repository description (Updates.xml). Never throws: isValid() and
// errorString() tell whether the last file was read. Copies share the data
// until one of them changes; one object is used by one thread at a time.
class UpdatesInfo
{
public:
    // The largest description read (and downloaded) at all: 64 MiB.
    static constexpr qint64 MaximumFileSize = qint64(64) * 1024 * 1024;

    // The rules every reader of a description applies to a package's Name
    // and Version before they become part of a path or a URL, on the text
    // as written and on its percent-decoded reading.
    static bool isSafeName(const QString &text);
    static bool isSafeVersion(const QString &text);
    // The elements of a PackageUpdate that the readers of a description take
    // themselves instead of passing them on as a value of that name: the
    // sizes of "UpdateFile", the "ReleaseNotes" URL and the meta archive's
    // "SHA1", which the metadata job checks.
    static QStringList ownPackageElements();

    UpdatesInfo();
    UpdatesInfo(const UpdatesInfo &other);
    UpdatesInfo &operator=(const UpdatesInfo &other);
    ~UpdatesInfo();

    // Reads the file at once, unless the name equals the current one.
    void setFileName(const QString &fileName);
    QString fileName() const;

    bool isValid() const;
    QString errorString() const;

    QString applicationName() const;
    QString applicationVersion() const;

    int updateInfoCount() const;
    // An entry with an empty hash for an index out of range.
    UpdateInfo updateInfo(int index) const;
    QList<UpdateInfo> updatesInfo() const;

private:
    QSharedDataPointer<UpdatesInfoData> d;
};

} // namespace XoUpdater
