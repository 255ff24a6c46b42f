#pragma once

#include "foundation/repository.h"

#include <QHash>
#include <QMetaType>
#include <QPair>
#include <QSet>
#include <QSharedDataPointer>
#include <QStringList>
#include <QVariant>

QT_BEGIN_NAMESPACE
class QNetworkProxy;
QT_END_NAMESPACE

namespace Vantle {

// The installer configuration: the values of config.xml, the default, user and
// temporary repositories, and the stored proxy settings. A value type: copies
// share their data until one of them is written.
class Settings
{
public:
    enum ParseMode {
        // Every problem ends the read with an error.
        StrictParseMode = 0,
        // Unexpected elements and attributes are logged and skipped.
        RelaxedParseMode = 1
    };

    enum ProxyType {
        NoProxy = 0,
        SystemProxy = 1,
        // "FtpProxy" for ftp URLs, "HttpProxy" for http and https URLs.
        ManualProxy = 2
    };

    enum RepositoryUpdateResult {
        RepositoriesChanged = 0,
        RepositoriesUnchanged = 1
    };

    // Keys "replace", "remove" and "add", several pairs per key. The first
    // repository names by its URL the one to replace or remove, or is the one
    // to add; the second is the replacement.
    using RepositoryRequests = QHash<QString, QPair<Repository, Repository>>;

    Settings();
    Settings(const Settings &other);
    Settings &operator=(const Settings &other);
    ~Settings();

    // Reads a config.xml (root "Installer"); prefix resolves relative paths.
    // The resource ":/overrideconfig.xml", when present, is read in place of
    // path. Throws Vantle::Error.
    static Settings fromFileAndPrefix(const QString &path, const QString &prefix, ParseMode mode);

    static QString systemIconSuffix();
    // Every element of the root that the reader takes: the known ones, in
    // their order, then the two fallbacks for the maintenance tool's names
    // (read, with a warning, only in the relaxed mode).
    static QStringList elementNames();

    QString applicationName() const;
    QString version() const;
    QString title() const;
    QString publisher() const;
    QString url() const;
    QString targetDir() const;
    QString adminTargetDir() const;
    QString startMenuDir() const;
    QString maintenanceToolName() const;
    QString maintenanceToolIniFile() const;
    QString configurationFileName() const;
    // Kept as text: the store substitutes variables in it.
    QString removeTargetDir() const;
    QString runProgram() const;
    QString runProgramDescription() const;
    QString controlScript() const;
    QString wizardStyle() const;
    QString titleColor() const;

    QStringList runProgramArguments() const;
    void setRunProgramArguments(const QStringList &arguments);
    QStringList translations() const;
    void setTranslations(const QStringList &translations);

    int wizardDefaultWidth() const;
    int wizardDefaultHeight() const;

    bool allowSpaceInPath() const;
    bool allowNonAsciiCharacters() const;
    bool dependsOnLocalInstallerBinary() const;
    bool createLocalRepository() const;
    bool repositorySettingsPageVisible() const;
    void setRepositorySettingsPageVisible(bool visible);

    // Paths: relative values are resolved against "Prefix".
    QString logo() const;
    QString watermark() const;
    QString banner() const;
    QString background() const;
    QString installerApplicationIcon() const;
    QString installerWindowIcon() const;

    // The proxy choice in effect: the one for this run, if any, else the
    // stored one.
    ProxyType proxyType() const;
    // The choice to write down for later runs.
    ProxyType storedProxyType() const;
    // Stores a choice and ends a choice for this run.
    void setProxyType(ProxyType type);
    // A choice for this run (such as a command line option) that later runs
    // do not inherit.
    void setProxyTypeForThisRun(ProxyType type);
    QNetworkProxy ftpProxy() const;
    void setFtpProxy(const QNetworkProxy &proxy);
    QNetworkProxy httpProxy() const;
    void setHttpProxy(const QNetworkProxy &proxy);

    // For a multi-valued key, the entry added last.
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    // All entries, the one added last first.
    QVariantList values(const QString &key, const QVariantList &defaultValues = QVariantList()) const;
    bool containsValue(const QString &key) const;

    QSet<Repository> defaultRepositories() const;
    void setDefaultRepositories(const QSet<Repository> &repositories);
    void addDefaultRepositories(const QSet<Repository> &repositories);
    RepositoryUpdateResult updateDefaultRepositories(const RepositoryRequests &requests);

    QSet<Repository> userRepositories() const;
    void setUserRepositories(const QSet<Repository> &repositories);
    void addUserRepositories(const QSet<Repository> &repositories);
    RepositoryUpdateResult updateUserRepositories(const RepositoryRequests &requests);

    QSet<Repository> temporaryRepositories() const;
    // replace: the temporary repositories stand in for all others.
    void setTemporaryRepositories(const QSet<Repository> &repositories, bool replace);
    void addTemporaryRepositories(const QSet<Repository> &repositories, bool replace);
    bool hasReplacementRepos() const;

    // The repositories to fetch: the temporary ones alone when they replace
    // the others, else all three sets together.
    QSet<Repository> repositories() const;
    // The same in a fixed order: default, user, then temporary repositories,
    // each in the order read from the configuration or added.
    QList<Repository> orderedRepositories() const;
    // One set alone, in that order.
    QList<Repository> defaultRepositoriesInOrder() const;
    QList<Repository> userRepositoriesInOrder() const;

private:
    class Private;
    QSharedDataPointer<Private> d;
};

} // namespace Vantle

Q_DECLARE_METATYPE(Vantle::Settings)
