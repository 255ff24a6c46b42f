// The maintenance tool's settings files: the INI file with the variables and
// the default repositories, and network.xml with the proxies and the user's
// repositories. In a folder of a user's, both hold passwords in the clear and
// are kept readable and writable by their owner only. In a folder of root's,
// an installation every user of the machine uses, both are readable by all
// and hold no user name or password: those go into a third file, the secrets
// file, which its owner (root) alone reads.

#include "core/packagemanagercore_p.h"

#include "foundation/entryidentity.h"
#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "foundation/initext.h"
#include "foundation/repository.h"
#include "operations/extractarchiveoperation.h"
#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"
#include "server/atomicsave.h"
#include "server/qsettingswrapper.h"
#include "server/remoteclient.h"
#include "server/remotefileengine.h"
#include "server/targetfilesystem.h"
#include "platform/oserror.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QNetworkProxy>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>

namespace Vantle {

namespace {

const QString scVariables = QStringLiteral("Variables");
const QString scDefaultRepositories = QStringLiteral("DefaultRepositories");
const QString scNetworkFile = QStringLiteral("network.xml");
// The variable that keeps what undos left to the user once their steps are
// gone (PackageManagerCorePrivate::leftByEarlierRuns): the installation's,
// kept out of the values scripts read and set.
const QString scLeftToUser = QStringLiteral("leftToUserByUndos");

// The paths as one text, which every build reads as a variable: a JSON array.
QString leftToUserText(const QStringList &paths)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact));
}

QStringList leftToUserFromText(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    QStringList paths;
    if (!document.isArray()) {
        qWarning().noquote() << QStringLiteral("Cannot read what undos left to the user: \"%1\" holds no list (%2).")
                                    .arg(scLeftToUser, error.errorString());
        return paths;
    }
    const QJsonArray array = document.array();
    for (const QJsonValue &value : array) {
        // Only an absolute path names an entry: anything else is damage.
        const QString path = value.toString();
        if (value.isString() && QDir::isAbsolutePath(path)) {
            paths.append(QDir::cleanPath(path));
        }
    }
    return paths;
}

// The engine Qt would use for path: while the remote client is active, one
// that works with the privileged server's rights.
std::unique_ptr<QAbstractFileEngine> fileEngine(const QString &path)
{
    return std::unique_ptr<QAbstractFileEngine>(QAbstractFileEngine::create(path));
}

// Who may read a settings file, and whose it is.
enum class FileAccess {
    // The owner alone; a file the server wrote is given to this process's
    // user, who must read it back later without rights.
    Private,
    // Every user; the file stays its writer's (root's, through the server).
    ReadableByAll,
    // The owner alone, who stays its writer (root, through the server).
    WritersOnly
};

// Gives the file open in engine the access it is written with.
bool setAccess(QAbstractFileEngine *engine, FileAccess access)
{
    auto *remote = dynamic_cast<RemoteFileEngine *>(engine);
    if (access == FileAccess::Private) {
        return remote ? remote->makePrivate() : makePrivateFile(engine->handle(), engine->fileName());
    }
    const mode_t mode = access == FileAccess::ReadableByAll ? mode_t(0644) : mode_t(0600);
    return remote ? remote->setOpenFileMode(mode) : setOwnFileMode(engine->handle(), engine->fileName(), mode);
}

struct Credentials
{
    QString username;
    QString password;

    bool isEmpty() const { return username.isEmpty() && password.isEmpty(); }
};

// What the secrets file holds: the proxies' and the repositories' user names
// and passwords, the repositories' by their URLs.
struct Secrets
{
    Credentials ftp;
    Credentials http;
    QList<QPair<QUrl, Credentials>> defaultRepositories;
    QList<QPair<QUrl, Credentials>> userRepositories;

    static Credentials find(const QList<QPair<QUrl, Credentials>> &list, const QUrl &url)
    {
        for (const auto &entry : list) {
            if (entry.first == url) {
                return entry.second;
            }
        }
        return {};
    }
};

// A repository with the secrets' user name and password, where it has none
// of its own.
Repository withSecrets(Repository repository, const QList<QPair<QUrl, Credentials>> &secrets)
{
    if (repository.username().isEmpty() && repository.password().isEmpty()) {
        const Credentials credentials = Secrets::find(secrets, repository.url());
        repository.setUsername(credentials.username);
        repository.setPassword(credentials.password);
    }
    return repository;
}

QNetworkProxy withSecrets(QNetworkProxy proxy, const Credentials &credentials)
{
    if (proxy.user().isEmpty() && proxy.password().isEmpty()) {
        proxy.setUser(credentials.username);
        proxy.setPassword(credentials.password);
    }
    return proxy;
}

Repository withoutSecrets(Repository repository)
{
    repository.setUsername(QString());
    repository.setPassword(QString());
    return repository;
}

Credentials readCredentials(QXmlStreamReader &reader, QUrl *url = nullptr)
{
    Credentials credentials;
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (name == QLatin1String("Host") && url) {
            *url = QUrl(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
        } else if (name == QLatin1String("Username")) {
            credentials.username = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        } else if (name == QLatin1String("Password")) {
            credentials.password = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        } else {
            reader.skipCurrentElement();
        }
    }
    return credentials;
}

QList<QPair<QUrl, Credentials>> readRepositoryCredentials(QXmlStreamReader &reader)
{
    QList<QPair<QUrl, Credentials>> list;
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("Repository")) {
            reader.skipCurrentElement();
            continue;
        }
        QUrl url;
        const Credentials credentials = readCredentials(reader, &url);
        list.append(qMakePair(url, credentials));
    }
    return list;
}

// The secrets file's content; what a damaged file holds up to its damage.
Secrets readSecrets(QIODevice *device)
{
    Secrets secrets;
    QXmlStreamReader reader(device);
    if (reader.readNextStartElement() && reader.name() == QLatin1String("Secrets")) {
        while (reader.readNextStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("Ftp")) {
                secrets.ftp = readCredentials(reader);
            } else if (name == QLatin1String("Http")) {
                secrets.http = readCredentials(reader);
            } else if (name == QLatin1String("DefaultRepositories")) {
                secrets.defaultRepositories = readRepositoryCredentials(reader);
            } else if (name == QLatin1String("Repositories")) {
                secrets.userRepositories = readRepositoryCredentials(reader);
            } else {
                reader.skipCurrentElement();
            }
        }
    }
    if (reader.hasError()) {
        qDebug() << reader.errorString();
    }
    return secrets;
}

QByteArray secretsDocument(const Secrets &secrets)
{
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setCodec("UTF-8");
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Secrets"));
    const auto writeCredentials = [&writer](const Credentials &credentials) {
        writer.writeTextElement(QStringLiteral("Username"), credentials.username);
        writer.writeTextElement(QStringLiteral("Password"), credentials.password);
    };
    for (const auto &proxy : {qMakePair(QStringLiteral("Ftp"), secrets.ftp),
                              qMakePair(QStringLiteral("Http"), secrets.http)}) {
        if (!proxy.second.isEmpty()) {
            writer.writeStartElement(proxy.first);
            writeCredentials(proxy.second);
            writer.writeEndElement();
        }
    }
    for (const auto &repositories : {qMakePair(QStringLiteral("DefaultRepositories"), secrets.defaultRepositories),
                                     qMakePair(QStringLiteral("Repositories"), secrets.userRepositories)}) {
        writer.writeStartElement(repositories.first);
        for (const auto &entry : repositories.second) {
            writer.writeStartElement(QStringLiteral("Repository"));
            writer.writeTextElement(QStringLiteral("Host"), entry.first.toString());
            writeCredentials(entry.second);
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
    return document;
}

// A settings file that is there but that this process cannot read: said, as
// what it is, rather than taken for an installation without settings.
Error unreadableSettings(const QString &path, const QString &reason)
{
    return Error(PackageManagerCorePrivate::tr("Cannot read the settings file %1 of the installation: %2. The "
                                               "maintenance tool of this installation needs it; it may belong to "
                                               "another user.")
                     .arg(path, reason));
}

Error linkRefused(const QString &path)
{
    return Error(PackageManagerCorePrivate::tr("Refusing to write %1: it is a symbolic link.").arg(path));
}

// The file open in engine, as it is now: by its descriptor, or as the
// privileged server that holds it sees it.
EntryIdentity openIdentity(QAbstractFileEngine *engine)
{
    if (auto *remote = dynamic_cast<RemoteFileEngine *>(engine)) {
        QString ignored;
        return remote->openFileIdentity(&ignored);
    }
    return EntryIdentity::ofDescriptor(engine->handle());
}

// Writes the file at path as a whole: the data goes into a file of the given
// access under the first free name "<path>.new[.N]" beside it, named in the
// run's journal (when one is open) and in made (when not null) before it is
// made exclusively, so that nothing a killed write made (passwords
// included) stays under a name no one removes, and an entry of the user's
// at such a name stays; it is on the disk when it is closed. In place, it is
// then renamed over path, so a write that breaks off leaves the old file;
// beside, it stays for the caller to rename, and written gets its name.
// Written through the file engine, so with the server's rights while the
// remote client is active; QSaveFile's temporary file would bypass it.
bool writeSettingsFile(const QString &path, const QByteArray &data, PackageManagerCorePrivate::ConfigFilesWrite where,
                       FileAccess access, QStringList *made, QString *written, QString *reason)
{
    std::unique_ptr<QAbstractFileEngine> engine;
    const auto beforeWrite = [made](const QString &, const QString &passing, QString *why) {
        if (!KeptAsideJournal::recordCreated({passing}, why, true)) {
            return false;
        }
        if (made) {
            made->append(passing);
        }
        return true;
    };
    const auto make = [&engine, made](const QString &name, QString *why) {
        std::unique_ptr<QAbstractFileEngine> candidate = fileEngine(name);
        if (!TargetFileSystem::isServed(name)) {
            // Named as made before it has its name: a start after a kill
            // tells the very file the run made from the user's entry put at
            // that name since, at every moment.
            EntryIdentity identity;
            if (!KeptAsideJournal::createPassingFile(name, &identity, why)) {
                // Nothing the run made is at the name.
                if (made) {
                    made->removeAll(name);
                }
                return false;
            }
            // Opened again by its name, without truncating it (which would
            // change its time): only the very file made is written.
            if (candidate->open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered) &&
                candidate->handle() >= 0 && EntryIdentity::ofDescriptor(candidate->handle()) == identity) {
                engine = std::move(candidate);
                return true;
            }
            *why = candidate->handle() >= 0 ? PackageManagerCorePrivate::tr("another entry took its name")
                                            : candidate->errorString();
            candidate->close();
            // The run's own file goes; another entry at its name stays.
            if (judge(identity, EntryIdentity::of(name)) != Ownership::Ours || TargetFileSystem::removeEntry(name)) {
                if (made) {
                    made->removeAll(name);
                }
            }
            return false;
        }
        if (!candidate->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            // Not made: what is there, if anything, is another's. Unless the
            // server was lost with its answer: the file may be the one it made.
            if (made && !RemoteClient::instance().serverLost()) {
                made->removeAll(name);
            }
            *why = candidate->errorString();
            return false;
        }
        // Named as made the moment the server answers that it is.
        if (!KeptAsideJournal::recordMaking({name}, {openIdentity(candidate.get())}, {}, why)) {
            candidate->close();
            candidate->remove();
            return false;
        }
        engine = std::move(candidate);
        return true;
    };
    const QString name = makeFreePassingName(path, beforeWrite, make, reason);
    if (name.isEmpty()) {
        return false;
    }
    *written = name;
    const auto failed = [&engine, reason](const QString &why) {
        *reason = why;
        engine->close();
        engine->remove();
        return false;
    };
    if (!setAccess(engine.get(), access)) {
        return failed(access == FileAccess::ReadableByAll
                          ? PackageManagerCorePrivate::tr("Cannot make the new file readable by all.")
                          : PackageManagerCorePrivate::tr("Cannot make the new file readable by its owner only."));
    }
    for (qint64 written = 0; written < data.size();) {
        const qint64 count = engine->write(data.constData() + written, data.size() - written);
        if (count <= 0) {
            return failed(engine->errorString().isEmpty() ? osErrorText(ENOSPC) : engine->errorString());
        }
        written += count;
    }
    if (!engine->flush() || !engine->syncToDisk()) {
        return failed(engine->errorString());
    }
    // Named again as the last write left it, before a kill can follow: a
    // start after one takes the file for the run's while it is that very
    // file, unchanged, and leaves the user's edit of it.
    QString unnamed;
    if (!KeptAsideJournal::recordMaking({name}, {openIdentity(engine.get())}, {}, &unnamed)) {
        return failed(unnamed);
    }
    if (!engine->close()) {
        return failed(engine->errorString());
    }
    if (where == PackageManagerCorePrivate::ConfigFilesWrite::Beside) {
        return true;
    }
    if (!engine->renameOverwrite(path)) {
        return failed(engine->errorString());
    }
    // The new name outlasts a power cut; the file has it whatever the sync says.
    QString ignored;
    if (!TargetFileSystem::syncToDisk(QFileInfo(path).absolutePath(), &ignored)) {
        qWarning().noquote() << PackageManagerCorePrivate::tr("Cannot sync the folder of %1: %2").arg(path, ignored);
    }
    return true;
}

// A write failure as the INI writer names it: the device's reason where it
// refused the data, an access error otherwise.
QString iniFailure(const QString &reason)
{
    for (const int error : {ENOSPC, EDQUOT, EROFS, EIO}) {
        if (reason == osErrorText(error)) {
            return reason;
        }
    }
    return PackageManagerCorePrivate::tr("Access error");
}

QNetworkProxy readProxy(QXmlStreamReader &reader)
{
    QNetworkProxy proxy(QNetworkProxy::HttpProxy);
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (name == QLatin1String("Host")) {
            proxy.setHostName(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
        } else if (name == QLatin1String("Port")) {
            proxy.setPort(quint16(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement).toInt()));
        } else if (name == QLatin1String("Username")) {
            proxy.setUser(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
        } else if (name == QLatin1String("Password")) {
            proxy.setPassword(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
        } else {
            reader.skipCurrentElement();
        }
    }
    return proxy;
}

Repository readRepository(QXmlStreamReader &reader)
{
    Repository repository(QUrl(), false);
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (name == QLatin1String("Host")) {
            repository.setUrl(QUrl(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement)));
        } else if (name == QLatin1String("Username")) {
            repository.setUsername(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
        } else if (name == QLatin1String("Password")) {
            repository.setPassword(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
        } else if (name == QLatin1String("DisplayName")) {
            repository.setDisplayName(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
        } else if (name == QLatin1String("Enabled")) {
            repository.setEnabled(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement).toInt() != 0);
        } else {
            reader.skipCurrentElement();
        }
    }
    return repository;
}

void readNetwork(QXmlStreamReader &reader, Settings &settings)
{
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (name == QLatin1String("Ftp")) {
            settings.setFtpProxy(readProxy(reader));
        } else if (name == QLatin1String("Http")) {
            settings.setHttpProxy(readProxy(reader));
        } else if (name == QLatin1String("Repositories")) {
            while (reader.readNextStartElement()) {
                if (reader.name() == QLatin1String("Repository")) {
                    settings.addUserRepositories({readRepository(reader)});
                } else {
                    reader.skipCurrentElement();
                }
            }
        } else if (name == QLatin1String("ProxyType")) {
            settings.setProxyType(
                Settings::ProxyType(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement).toInt()));
        } else {
            reader.skipCurrentElement();
        }
    }
}

void writeProxy(QXmlStreamWriter &writer, const QString &element, const QNetworkProxy &proxy)
{
    writer.writeStartElement(element);
    writer.writeTextElement(QStringLiteral("Host"), proxy.hostName());
    writer.writeTextElement(QStringLiteral("Port"), QString::number(proxy.port()));
    writer.writeTextElement(QStringLiteral("Username"), proxy.user());
    writer.writeTextElement(QStringLiteral("Password"), proxy.password());
    writer.writeEndElement();
}

} // namespace

bool PackageManagerCorePrivate::isSharedInstallation(const QString &folder)
{
    struct stat status;
    return ::stat(QFile::encodeName(folder).constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == 0;
}

QStringList PackageManagerCorePrivate::maintenanceSettingsFileNames() const
{
    const QString ini = data.settings().maintenanceToolIniFile();
    const QFileInfo info(ini);
    const QString folder = info.path() == QLatin1String(".") ? QString() : info.path() + QLatin1Char('/');
    return {ini, scNetworkFile, folder + info.completeBaseName() + QLatin1String(".secrets.xml")};
}

void PackageManagerCorePrivate::readMaintenanceConfigFiles(const QString &directory)
{
    const QStringList names = maintenanceSettingsFileNames();
    const QString iniPath = QDir::cleanPath(directory + QLatin1Char('/') + names.at(0));
    const QString networkPath = QDir::cleanPath(directory + QLatin1Char('/') + names.at(1));
    const QString secretsPath = QDir::cleanPath(directory + QLatin1Char('/') + names.at(2));
    // Qt's settings class takes a file it cannot read for an empty one: the
    // tool would go on with the installer's default target and find its
    // installation corrupt.
    for (const QString &path : {iniPath, networkPath}) {
        QFile file(path);
        if (QFileInfo(path).isFile() && !file.open(QIODevice::ReadOnly)) {
            throw unreadableSettings(path, file.errorString());
        }
    }
    // Root's alone in an installation of root's: a user's tool goes on
    // without the user names and passwords.
    Secrets secrets;
    maintenanceSecretsUnread = false;
    {
        QFile file(secretsPath);
        if (file.open(QIODevice::ReadOnly)) {
            secrets = readSecrets(&file);
        } else if (file.exists()) {
            maintenanceSecretsUnread = true;
            maintenanceSecretsPath = secretsPath;
            qDebug().noquote() << "The secrets file" << secretsPath << "is not readable:" << file.errorString();
        }
    }

    QSettingsWrapper ini(iniPath, QSettingsWrapper::IniFormat);
    const auto corrupt = [&iniPath](const QString &reason) {
        return Error(tr("The maintenance configuration %1 is corrupt: %2").arg(iniPath, reason));
    };

    QVariant variablesValue;
    QVariant repositoriesValue;
    try {
        // A serialised value names its own element counts; a forged count
        // makes Qt's reader ask for more memory than there is.
        variablesValue = ini.value(scVariables);
        repositoriesValue = ini.value(scDefaultRepositories);
    } catch (const std::bad_alloc &) {
        throw corrupt(tr("a stored value is too large."));
    }
    if (ini.status() == QSettings::FormatError) {
        throw corrupt(tr("it is no INI file."));
    }
    if (variablesValue.isValid() && variablesValue.userType() != QMetaType::QVariantHash) {
        throw corrupt(tr("\"%1\" holds no variables.").arg(scVariables));
    }
    if (repositoriesValue.isValid() && repositoriesValue.userType() != QMetaType::QVariantList) {
        throw corrupt(tr("\"%1\" holds no list of repositories.").arg(scDefaultRepositories));
    }

    const QVariantHash variables = variablesValue.toHash();
    leftByEarlierRuns.clear();
    for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
        if (!it.value().canConvert<QString>()) {
            throw corrupt(tr("the variable \"%1\" holds no text.").arg(it.key()));
        }
        if (it.key() == scLeftToUser) {
            leftByEarlierRuns = leftToUserFromText(it.value().toString());
            continue;
        }
        data.setValue(it.key(), it.value().toString());
    }

    QList<Repository> defaultRepositories;
    const QVariantList repositories = repositoriesValue.toList();
    for (const QVariant &repository : repositories) {
        if (repository.userType() != qMetaTypeId<Repository>()) {
            throw corrupt(tr("\"%1\" holds something that is no repository.").arg(scDefaultRepositories));
        }
        defaultRepositories.append(withSecrets(repository.value<Repository>(), secrets.defaultRepositories));
    }
    if (!defaultRepositories.isEmpty()) {
        // One by one, in the file's order.
        data.settings().setDefaultRepositories({});
        for (const Repository &repository : qAsConst(defaultRepositories)) {
            data.settings().addDefaultRepositories({repository});
        }
    }

    QFile file(networkPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    Settings &settings = data.settings();
    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        // Any "Network" element is read, however deep it sits.
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("Network")) {
            readNetwork(reader, settings);
        }
    }
    if (reader.hasError()) {
        qDebug() << reader.errorString();
    }
    if (!secrets.ftp.isEmpty()) {
        settings.setFtpProxy(withSecrets(settings.ftpProxy(), secrets.ftp));
    }
    if (!secrets.http.isEmpty()) {
        settings.setHttpProxy(withSecrets(settings.httpProxy(), secrets.http));
    }
    if (!secrets.userRepositories.isEmpty()) {
        // One by one, in the file's order.
        const QList<Repository> userRepositories = settings.userRepositoriesInOrder();
        settings.setUserRepositories({});
        for (const Repository &repository : userRepositories) {
            settings.addUserRepositories({withSecrets(repository, secrets.userRepositories)});
        }
    }
}

void PackageManagerCorePrivate::writeMaintenanceConfigFiles()
{
    writeMaintenanceConfigFiles(ConfigFilesWrite::InPlace);
}

QVector<QPair<QString, QString>> PackageManagerCorePrivate::writeMaintenanceConfigFiles(ConfigFilesWrite where,
                                                                                       QStringList *made)
{
    QVector<QPair<QString, QString>> written;
    const QString directory = targetDir();
    // An installation of root's serves every user of the machine: its
    // settings are for all to read, its secrets for root alone.
    const bool shared = isSharedInstallation(directory);
    // Beside: each file stays under its new name, renamed into place by the
    // caller; in place: renamed at once.
    const auto write = [where, &written, made](const QString &path, const QByteArray &data, FileAccess access,
                                               QString *reason) {
        QString passing;
        if (!writeSettingsFile(path, data, where, access, made, &passing, reason)) {
            return false;
        }
        if (where == ConfigFilesWrite::Beside) {
            written.append(qMakePair(passing, path));
        }
        return true;
    };
    // Without a target directory the files would land in the root folder.
    if (directory.isEmpty()) {
        throw Error(tr("Cannot write the maintenance configuration files: no target directory is set."));
    }
    // A maintenance tool's target comes from the file it is about to write,
    // which its user may edit: only its own installation gets the files.
    if (!isInstaller()) {
        const QString refusal = installationPathsRefusal();
        if (!refusal.isEmpty()) {
            throw Error(refusal);
        }
    }
    const QStringList names = maintenanceSettingsFileNames();
    const QString iniPath = directory + QLatin1Char('/') + names.at(0);
    if (fileEngine(iniPath)->fileFlags(QAbstractFileEngine::LinkType) & QAbstractFileEngine::LinkType) {
        throw linkRefused(iniPath);
    }
    const FileAccess settingsAccess = shared ? FileAccess::ReadableByAll : FileAccess::Private;
    Secrets secrets;
    {
        QVariantHash variables;
        const QStringList names = data.keys();
        for (const QString &name : names) {
            if (name == QLatin1String("RunProgram") || name == QLatin1String("RunProgramArguments")
                || name == QLatin1String("RunProgramDescription") || name == scLeftToUser) {
                continue;
            }
            variables.insert(name, data.value(name));
        }
        const QStringList left = leftToUserToKeep();
        if (!left.isEmpty()) {
            variables.insert(scLeftToUser, leftToUserText(left));
        }

        // In the order they were added: among equal offers the first
        // repository wins, so the order is written down and read back as it is.
        QVariantList repositories;
        const QList<Repository> defaultRepositories = data.settings().defaultRepositoriesInOrder();
        for (const Repository &repository : defaultRepositories) {
            if (shared) {
                if (!repository.username().isEmpty() || !repository.password().isEmpty()) {
                    secrets.defaultRepositories.append(
                        qMakePair(repository.url(), Credentials{repository.username(), repository.password()}));
                }
                repositories.append(QVariant::fromValue(withoutSecrets(repository)));
            } else {
                repositories.append(QVariant::fromValue(repository));
            }
        }

        // Qt's settings class does not see a write that the device cut short
        // (it replaces the file with what got through), so the text it would
        // write goes through the same checked write as network.xml.
        QMap<QString, QVariant> values;
        values.insert(scVariables, variables);
        values.insert(scDefaultRepositories, repositories);
        QString reason;
        if (!write(iniPath, iniFileText(values), settingsAccess, &reason)) {
            throw Error(tr("Could not write installer configuration to %1: %2").arg(iniPath, iniFailure(reason)));
        }
    }

    const QString networkPath = directory + QLatin1Char('/') + names.at(1);
    if (fileEngine(networkPath)->fileFlags(QAbstractFileEngine::LinkType) & QAbstractFileEngine::LinkType) {
        throw linkRefused(networkPath);
    }
    const Settings &settings = data.settings();
    QNetworkProxy ftpProxy = settings.ftpProxy();
    QNetworkProxy httpProxy = settings.httpProxy();
    if (shared) {
        secrets.ftp = Credentials{ftpProxy.user(), ftpProxy.password()};
        secrets.http = Credentials{httpProxy.user(), httpProxy.password()};
        for (QNetworkProxy *proxy : {&ftpProxy, &httpProxy}) {
            proxy->setUser(QString());
            proxy->setPassword(QString());
        }
    }
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setCodec("UTF-8");
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Network"));
    writer.writeTextElement(QStringLiteral("ProxyType"), QString::number(settings.storedProxyType()));
    writeProxy(writer, QStringLiteral("Ftp"), ftpProxy);
    writeProxy(writer, QStringLiteral("Http"), httpProxy);
    writer.writeStartElement(QStringLiteral("Repositories"));
    const QList<Repository> userRepositories = settings.userRepositoriesInOrder();
    for (const Repository &repository : userRepositories) {
        const bool secret = shared && (!repository.username().isEmpty() || !repository.password().isEmpty());
        if (secret) {
            secrets.userRepositories.append(
                qMakePair(repository.url(), Credentials{repository.username(), repository.password()}));
        }
        writer.writeStartElement(QStringLiteral("Repository"));
        writer.writeTextElement(QStringLiteral("Host"), repository.url().toString());
        writer.writeTextElement(QStringLiteral("Username"), secret ? QString() : repository.username());
        writer.writeTextElement(QStringLiteral("Password"), secret ? QString() : repository.password());
        // Only a name of its own: the URL shown in place of a missing one
        // would otherwise come back as a set name.
        if (repository.displayname() != repository.url().toString()) {
            writer.writeTextElement(QStringLiteral("DisplayName"), repository.displayname());
        }
        writer.writeTextElement(QStringLiteral("Enabled"), repository.isEnabled() ? QStringLiteral("1")
                                                                                  : QStringLiteral("0"));
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndElement();
    // A write that breaks off must not leave the user's repositories and
    // proxies half written.
    QString reason;
    if (!write(networkPath, document, settingsAccess, &reason)) {
        const QString message = tr("Could not write network settings to %1: %2").arg(networkPath, reason);
        // An installation without the file would leave a tool that knows
        // neither the proxies nor the repositories the user gave it; a
        // maintenance run keeps the file of the installation as it was.
        if (isInstaller()) {
            throw Error(message);
        }
        qWarning().noquote() << message;
    }
    if (!shared) {
        return written;
    }
    const QString secretsPath = directory + QLatin1Char('/') + names.at(2);
    if (fileEngine(secretsPath)->fileFlags(QAbstractFileEngine::LinkType) & QAbstractFileEngine::LinkType) {
        throw linkRefused(secretsPath);
    }
    if (maintenanceSecretsUnread) {
        // This process started without the secrets: where it knows none for
        // a proxy or a repository, the file as it is keeps its own, read now
        // with the rights the write has.
        QFile file(secretsPath);
        if (!file.open(QIODevice::ReadOnly)) {
            if (file.exists()) {
                qWarning().noquote() << tr("Keeping the secrets file %1 as it is: %2")
                                            .arg(secretsPath, file.errorString());
                return written;
            }
        } else {
            const Secrets before = readSecrets(&file);
            if (secrets.ftp.isEmpty()) {
                secrets.ftp = before.ftp;
            }
            if (secrets.http.isEmpty()) {
                secrets.http = before.http;
            }
            const auto keep = [](const QList<Repository> &repositories, const QList<QPair<QUrl, Credentials>> &old,
                                 QList<QPair<QUrl, Credentials>> *kept) {
                for (const Repository &repository : repositories) {
                    const Credentials credentials = Secrets::find(old, repository.url());
                    if (repository.username().isEmpty() && repository.password().isEmpty()
                        && !credentials.isEmpty()) {
                        kept->append(qMakePair(repository.url(), credentials));
                    }
                }
            };
            keep(settings.defaultRepositoriesInOrder(), before.defaultRepositories, &secrets.defaultRepositories);
            keep(userRepositories, before.userRepositories, &secrets.userRepositories);
        }
    }
    if (!write(secretsPath, secretsDocument(secrets), FileAccess::WritersOnly, &reason)) {
        const QString message = tr("Could not write the secrets to %1: %2").arg(secretsPath, reason);
        if (isInstaller()) {
            throw Error(message);
        }
        qWarning().noquote() << message;
    }
    return written;
}

QStringList PackageManagerCorePrivate::leftToUserToKeep() const
{
    QStringList left = leftByEarlierRuns + leftByUndos;
    left.removeDuplicates();
    const auto gone = [](const QString &path) { return !XoUpdater::entryExists(path); };
    left.erase(std::remove_if(left.begin(), left.end(), gone), left.end());
    // A later version's file took the name (the user's entry kept beside it
    // under a name of its own, which stays whatever removes the product):
    // the entry at the name is the product's again.
    for (const QString &path : ExtractArchiveOperation::extractedEntriesAmong(core->installationSteps(), left)) {
        left.removeAll(path);
    }
    left.sort();
    return left;
}

void PackageManagerCorePrivate::keepLeftToUserInSettings()
{
    // Only a run whose undos left something: nothing else of the
    // installation's settings is this write's to touch.
    if (leftByUndos.isEmpty() || isInstaller()) {
        return;
    }
    const QStringList left = leftToUserToKeep();
    if (left == leftByEarlierRuns) {
        return;
    }
    const QString directory = targetDir();
    if (directory.isEmpty() || !installationPathsRefusal().isEmpty()) {
        return;
    }
    const QString iniPath = directory + QLatin1Char('/') + maintenanceSettingsFileNames().at(0);
    const auto warn = [&iniPath](const QString &reason) {
        qWarning().noquote() << tr("Could not keep in %1 what the undos left to the user: %2").arg(iniPath, reason);
    };
    if (!XoUpdater::entryExists(iniPath)) {
        // The installation's settings went with it: nothing is left to keep.
        return;
    }
    if (fileEngine(iniPath)->fileFlags(QAbstractFileEngine::LinkType) & QAbstractFileEngine::LinkType) {
        warn(tr("it is a symbolic link."));
        return;
    }
    // As the file is: what the run's scripts set went back with the run.
    QVariant variablesValue;
    QVariant repositoriesValue;
    {
        QSettingsWrapper ini(iniPath, QSettingsWrapper::IniFormat);
        try {
            variablesValue = ini.value(scVariables);
            repositoriesValue = ini.value(scDefaultRepositories);
        } catch (const std::bad_alloc &) {
            warn(tr("a stored value is too large."));
            return;
        }
        if (ini.status() != QSettings::NoError ||
            (variablesValue.isValid() && variablesValue.userType() != QMetaType::QVariantHash) ||
            (repositoriesValue.isValid() && repositoriesValue.userType() != QMetaType::QVariantList)) {
            warn(tr("it cannot be read."));
            return;
        }
    }
    QVariantHash variables = variablesValue.toHash();
    if (left.isEmpty()) {
        variables.remove(scLeftToUser);
    } else {
        variables.insert(scLeftToUser, leftToUserText(left));
    }
    QMap<QString, QVariant> values;
    values.insert(scVariables, variables);
    values.insert(scDefaultRepositories, repositoriesValue.isValid() ? repositoriesValue : QVariantList());
    const FileAccess access = isSharedInstallation(directory) ? FileAccess::ReadableByAll : FileAccess::Private;
    QString written;
    QString reason;
    if (!writeSettingsFile(iniPath, iniFileText(values), ConfigFilesWrite::InPlace, access, nullptr, &written,
                           &reason)) {
        warn(iniFailure(reason));
        return;
    }
    leftByEarlierRuns = left;
}

} // namespace Vantle
