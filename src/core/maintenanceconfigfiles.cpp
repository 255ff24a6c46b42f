// The maintenance tool's settings files: the INI file with the variables and
// the default repositories, and network.xml with the proxies and the user's
// repositories. Both hold passwords in the clear, so they are kept readable
// and writable by their owner only.

#include "core/packagemanagercore_p.h"

#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "foundation/initext.h"
#include "foundation/repository.h"
#include "server/qsettingswrapper.h"
#include "server/remotefileengine.h"
#include "server/targetfilesystem.h"
#include "platform/oserror.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QNetworkProxy>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace Vantle {

namespace {

const QString scVariables = QStringLiteral("Variables");
const QString scDefaultRepositories = QStringLiteral("DefaultRepositories");
const QString scNetworkFile = QStringLiteral("network.xml");

// The engine Qt would use for path: while the remote client is active, one
// that works with the privileged server's rights.
std::unique_ptr<QAbstractFileEngine> fileEngine(const QString &path)
{
    return std::unique_ptr<QAbstractFileEngine>(QAbstractFileEngine::create(path));
}

// Makes the file open in engine readable and writable by its owner only; a
// file the server wrote is given to this process's user, who must read it
// back later without rights.
bool makePrivate(QAbstractFileEngine *engine)
{
    if (auto *remote = dynamic_cast<RemoteFileEngine *>(engine)) {
        return remote->makePrivate();
    }
    return makePrivateFile(engine->handle(), engine->fileName());
}

Error linkRefused(const QString &path)
{
    return Error(PackageManagerCorePrivate::tr("Refusing to write %1: it is a symbolic link.").arg(path));
}

// Where a settings file is written first: one fixed name beside it, which
// the writer clears before it starts and a run names in its journal, so that
// nothing a killed write made (passwords included) stays under a name no
// one removes.
QString newFileName(const QString &path)
{
    return path + QLatin1String(".new");
}

// Writes the file at path as a whole: the data goes into a private file under
// newFileName(path), made anew (a leftover of an interrupted write goes
// first, a link as the link itself) and on the disk when it is closed. In
// place, it is then renamed over path, so a write that breaks off leaves the
// old file; beside, it stays for the caller to rename. Written through the
// file engine, so with the server's rights while the remote client is
// active; QSaveFile's temporary file would bypass it.
bool writePrivately(const QString &path, const QByteArray &data, PackageManagerCorePrivate::ConfigFilesWrite where,
                    QString *reason)
{
    const QString name = newFileName(path);
    {
        const std::unique_ptr<QAbstractFileEngine> leftover = fileEngine(name);
        const QAbstractFileEngine::FileFlags there =
            leftover->fileFlags(QAbstractFileEngine::ExistsFlag | QAbstractFileEngine::LinkType);
        if ((there & (QAbstractFileEngine::ExistsFlag | QAbstractFileEngine::LinkType)) && !leftover->remove()) {
            *reason = leftover->errorString();
            return false;
        }
    }
    const std::unique_ptr<QAbstractFileEngine> engine = fileEngine(name);
    if (!engine->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        *reason = engine->errorString();
        return false;
    }
    const auto failed = [&engine, reason](const QString &why) {
        *reason = why;
        engine->close();
        engine->remove();
        return false;
    };
    if (!makePrivate(engine.get())) {
        return failed(PackageManagerCorePrivate::tr("Cannot make the new file readable by its owner only."));
    }
    for (qint64 written = 0; written < data.size();) {
        const qint64 count = engine->write(data.constData() + written, data.size() - written);
        if (count <= 0) {
            return failed(engine->errorString().isEmpty() ? osErrorText(ENOSPC) : engine->errorString());
        }
        written += count;
    }
    if (!engine->flush() || !engine->syncToDisk() || !engine->close()) {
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

void PackageManagerCorePrivate::readMaintenanceConfigFiles(const QString &directory)
{
    const QString iniPath = QDir::cleanPath(directory + QLatin1Char('/') + data.settings().maintenanceToolIniFile());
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
    for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
        if (!it.value().canConvert<QString>()) {
            throw corrupt(tr("the variable \"%1\" holds no text.").arg(it.key()));
        }
        data.setValue(it.key(), it.value().toString());
    }

    QList<Repository> defaultRepositories;
    const QVariantList repositories = repositoriesValue.toList();
    for (const QVariant &repository : repositories) {
        if (repository.userType() != qMetaTypeId<Repository>()) {
            throw corrupt(tr("\"%1\" holds something that is no repository.").arg(scDefaultRepositories));
        }
        defaultRepositories.append(repository.value<Repository>());
    }
    if (!defaultRepositories.isEmpty()) {
        // One by one, in the file's order.
        data.settings().setDefaultRepositories({});
        for (const Repository &repository : qAsConst(defaultRepositories)) {
            data.settings().addDefaultRepositories({repository});
        }
    }

    QFile file(directory + QLatin1Char('/') + scNetworkFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        // Any "Network" element is read, however deep it sits.
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("Network")) {
            readNetwork(reader, data.settings());
        }
    }
    if (reader.hasError()) {
        qDebug() << reader.errorString();
    }
}

void PackageManagerCorePrivate::writeMaintenanceConfigFiles()
{
    writeMaintenanceConfigFiles(ConfigFilesWrite::InPlace);
}

QVector<QPair<QString, QString>> PackageManagerCorePrivate::writeMaintenanceConfigFiles(ConfigFilesWrite where)
{
    QVector<QPair<QString, QString>> written;
    // Beside: each file stays under its new name, renamed into place by the
    // caller; in place: renamed at once.
    const auto write = [where, &written](const QString &path, const QByteArray &data, QString *reason) {
        if (!writePrivately(path, data, where, reason)) {
            return false;
        }
        if (where == ConfigFilesWrite::Beside) {
            written.append(qMakePair(newFileName(path), path));
        }
        return true;
    };
    const QString directory = targetDir();
    // Without a target directory the files would land in the root folder.
    if (directory.isEmpty()) {
        throw Error(tr("Cannot write the maintenance configuration files: no target directory is set."));
    }
    const QString iniPath = directory + QLatin1Char('/') + data.settings().maintenanceToolIniFile();
    if (fileEngine(iniPath)->fileFlags(QAbstractFileEngine::LinkType) & QAbstractFileEngine::LinkType) {
        throw linkRefused(iniPath);
    }
    {
        QVariantHash variables;
        const QStringList names = data.keys();
        for (const QString &name : names) {
            if (name == QLatin1String("RunProgram") || name == QLatin1String("RunProgramArguments")
                || name == QLatin1String("RunProgramDescription")) {
                continue;
            }
            variables.insert(name, data.value(name));
        }

        // In the order they were added: among equal offers the first
        // repository wins, so the order is written down and read back as it is.
        QVariantList repositories;
        const QList<Repository> defaultRepositories = data.settings().defaultRepositoriesInOrder();
        for (const Repository &repository : defaultRepositories) {
            repositories.append(QVariant::fromValue(repository));
        }

        // Qt's settings class does not see a write that the device cut short
        // (it replaces the file with what got through), so the text it would
        // write goes through the same checked write as network.xml.
        QMap<QString, QVariant> values;
        values.insert(scVariables, variables);
        values.insert(scDefaultRepositories, repositories);
        QString reason;
        if (!write(iniPath, iniFileText(values), &reason)) {
            throw Error(tr("Could not write installer configuration to %1: %2").arg(iniPath, iniFailure(reason)));
        }
    }

    const QString networkPath = directory + QLatin1Char('/') + scNetworkFile;
    if (fileEngine(networkPath)->fileFlags(QAbstractFileEngine::LinkType) & QAbstractFileEngine::LinkType) {
        throw linkRefused(networkPath);
    }
    const Settings &settings = data.settings();
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setCodec("UTF-8");
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Network"));
    writer.writeTextElement(QStringLiteral("ProxyType"), QString::number(settings.storedProxyType()));
    writeProxy(writer, QStringLiteral("Ftp"), settings.ftpProxy());
    writeProxy(writer, QStringLiteral("Http"), settings.httpProxy());
    writer.writeStartElement(QStringLiteral("Repositories"));
    const QList<Repository> userRepositories = settings.userRepositoriesInOrder();
    for (const Repository &repository : userRepositories) {
        writer.writeStartElement(QStringLiteral("Repository"));
        writer.writeTextElement(QStringLiteral("Host"), repository.url().toString());
        writer.writeTextElement(QStringLiteral("Username"), repository.username());
        writer.writeTextElement(QStringLiteral("Password"), repository.password());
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
    if (!write(networkPath, document, &reason)) {
        const QString message = tr("Could not write network settings to %1: %2").arg(networkPath, reason);
        // An installation without the file would leave a tool that knows
        // neither the proxies nor the repositories the user gave it; a
        // maintenance run keeps the file of the installation as it was.
        if (isInstaller()) {
            throw Error(message);
        }
        qWarning().noquote() << message;
    }
    return written;
}

} // namespace Vantle
