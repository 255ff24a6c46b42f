#pragma once

#include "metadata/updatesinfo.h"

#include <QMetaType>
#include <QObject>
#include <QUrl>

#include <memory>

namespace XoUpdater {

// One place whose Updates.xml the update finder reads. Equality ignores the
// priority.
struct UpdateSourceInfo
{
    QString name;
    QString title;
    QString description;
    QUrl url;
    int priority = -1;
    // The source's description when its reader parsed it already (a local
    // copy of a fetched repository); read from url otherwise. Not saved.
    UpdatesInfo parsed;
};

bool operator==(const UpdateSourceInfo &lhs, const UpdateSourceInfo &rhs);

// Sorting predicate: the left source goes first when its priority is higher.
bool UpdateSourceInfoPriorityHigherThan(const UpdateSourceInfo &lhs, const UpdateSourceInfo &rhs);

// The list of update sources, highest priority first, optionally loaded from
// and saved to an XML file (root "UpdateSources"). With an empty file name
// the list lives in memory only. Never throws; error() and errorString() tell
// the result of the last load or save. Main thread only.
class UpdateSourcesInfo : public QObject
{
    Q_OBJECT

public:
    enum Error {
        NoError = 0,
        NotYetReadError = 1,
        CouldNotReadSourceFileError = 2,
        InvalidXmlError = 3,
        InvalidContentError = 4,
        CouldNotSaveChangesError = 5
    };

    explicit UpdateSourcesInfo(QObject *parent = nullptr);
    // Saves pending changes.
    ~UpdateSourcesInfo() override;

    void setFileName(const QString &fileName);
    QString fileName() const;

    bool isValid() const;
    int error() const;
    QString errorString() const;

    bool isModified() const;
    void setModified(bool modified);

    int updateSourceInfoCount() const;
    // A default source (priority -1) for an index out of range.
    UpdateSourceInfo updateSourceInfo(int index) const;

    // The description parsed for the source at index, handed over once: it
    // is the size of every package's record, and a later reader reads the
    // source's url instead. Empty for an index out of range.
    UpdatesInfo takeParsed(int index);

    // Ignores a source equal to a listed one, whatever its priority.
    void addUpdateSourceInfo(const UpdateSourceInfo &info);
    void removeUpdateSourceInfo(const UpdateSourceInfo &info);

public slots:
    // Saves pending changes, then reloads the list from the file.
    void refresh();

signals:
    void reset();
    void updateSourceInfoAdded(const XoUpdater::UpdateSourceInfo &info);
    void updateSourceInfoRemoved(const XoUpdater::UpdateSourceInfo &info);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace XoUpdater

Q_DECLARE_METATYPE(XoUpdater::UpdateSourceInfo)
