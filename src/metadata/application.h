#pragma once

#include "metadata/updatesinfo.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace XoUpdater {

class ConfigurationInterface;
class PackagesInfo;
class UpdateSourcesInfo;

// Context of the updater library: the application directory, the installed-
// packages and update-sources records, a key-value store, and the list of
// files whose deletion failed, retried at the next construction with a store
// that keeps values. The most recently constructed Application is instance().
// Main thread only.
class Application : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Application)

public:
    // Takes ownership of the store; a null store means the default one.
    explicit Application(ConfigurationInterface *configurationInterface = nullptr, QObject *parent = nullptr);
    ~Application() override;

    // May be null.
    static Application *instance();

    void setApplicationDirectory(const QString &directory);
    QString applicationDirectory() const;

    QString applicationName() const;
    QString applicationVersion() const;

    void setPackagesXMLFileName(const QString &fileName);
    QString packagesXMLFileName() const;

    void setUpdateSourcesXMLFileName(const QString &fileName);
    QString updateSourcesXMLFileName() const;

    // Owned by the Application; never null while it exists.
    PackagesInfo *packagesInfo() const;
    UpdateSourcesInfo *updateSourcesInfo() const;

    // parsed: the source's description when it has been read already.
    void addUpdateSource(const QString &name, const QString &title, const QString &description, const QUrl &url,
                         int priority = -1, const UpdatesInfo &parsed = UpdatesInfo());

    QStringList filesForDelayedDeletion() const;
    void addFilesForDelayedDeletion(const QStringList &files);

public slots:
    void printError(int errorCode, const QString &error);

private:
    struct ApplicationData;
    std::unique_ptr<ApplicationData> d;
};

} // namespace XoUpdater
