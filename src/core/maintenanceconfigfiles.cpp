// The maintenance tool's settings files: the INI file with the variables and
// the default repositories, and network.xml with the proxies and the user's
// repositories. Both hold passwords in the clear, so they are kept readable
// and writable by their owner only.

#include "core/packagemanagercore_p.h"

#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "foundation/repository.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QSet>
#include <QSettings>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vantle {

namespace {

const QString scVariables = QStringLiteral("Variables");
const QString scDefaultRepositories = QStringLiteral("DefaultRepositories");
const QString scNetworkFile = QStringLiteral("network.xml");

// Creates path as an empty file with mode 0600 when it is missing, and takes
// group and others off an existing regular file, before any secret goes in.
// A symbolic link is refused: the whole-file writers would write through it,
// and the secrets would land wherever it points. Anything else that is no
// regular file is left alone; the writer replaces it or fails.
void restrictToOwner(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO in the way must not hang the writer.
    const int fd =
        ::open(name.constData(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        if (errno == ELOOP) {
            throw Error(PackageManagerCorePrivate::tr("Refusing to write %1: it is a symbolic link.").arg(path));
        }
        return;
    }
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777) != (S_IRUSR | S_IWUSR)) {
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    }
    ::close(fd);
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
            QSet<Repository> repositories;
            while (reader.readNextStartElement()) {
                if (reader.name() == QLatin1String("Repository")) {
                    repositories.insert(readRepository(reader));
                } else {
                    reader.skipCurrentElement();
                }
            }
            settings.addUserRepositories(repositories);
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
    QSettings ini(iniPath, QSettings::IniFormat);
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

    QSet<Repository> defaultRepositories;
    const QVariantList repositories = repositoriesValue.toList();
    for (const QVariant &repository : repositories) {
        if (repository.userType() != qMetaTypeId<Repository>()) {
            throw corrupt(tr("\"%1\" holds something that is no repository.").arg(scDefaultRepositories));
        }
        defaultRepositories.insert(repository.value<Repository>());
    }
    if (!defaultRepositories.isEmpty()) {
        data.settings().setDefaultRepositories(defaultRepositories);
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
    const QString directory = targetDir();
    // Without a target directory the files would land in the root folder.
    if (directory.isEmpty()) {
        throw Error(tr("Cannot write the maintenance configuration files: no target directory is set."));
    }
    const QString iniPath = directory + QLatin1Char('/') + data.settings().maintenanceToolIniFile();
    {
        restrictToOwner(iniPath);
        QSettings ini(iniPath, QSettings::IniFormat);

        QVariantHash variables;
        const QStringList names = data.keys();
        for (const QString &name : names) {
            if (name == QLatin1String("RunProgram") || name == QLatin1String("RunProgramArguments")
                || name == QLatin1String("RunProgramDescription")) {
                continue;
            }
            variables.insert(name, data.value(name));
        }
        ini.setValue(scVariables, variables);

        QVariantList repositories;
        const QSet<Repository> defaultRepositories = data.settings().defaultRepositories();
        for (const Repository &repository : defaultRepositories) {
            repositories.append(QVariant::fromValue(repository));
        }
        ini.setValue(scDefaultRepositories, repositories);

        ini.sync();
        if (ini.status() != QSettings::NoError) {
            throw Error(tr("Could not write installer configuration to %1: %2")
                            .arg(iniPath, ini.status() == QSettings::AccessError ? tr("Access error")
                                                                                 : tr("Format error")));
        }
    }

    const QString networkPath = directory + QLatin1Char('/') + scNetworkFile;
    restrictToOwner(networkPath);
    const Settings &settings = data.settings();
    QByteArray document;
    QXmlStreamWriter writer(&document);
    writer.setCodec("UTF-8");
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Network"));
    writer.writeTextElement(QStringLiteral("ProxyType"), QString::number(settings.proxyType()));
    writeProxy(writer, QStringLiteral("Ftp"), settings.ftpProxy());
    writeProxy(writer, QStringLiteral("Http"), settings.httpProxy());
    writer.writeStartElement(QStringLiteral("Repositories"));
    const QSet<Repository> userRepositories = settings.userRepositories();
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
    // Saved as a whole, beside the old file and renamed over it: a write
    // that breaks off must not leave the user's repositories and proxies half
    // written. The new file takes the permissions of the old one, made
    // private above.
    QString reason;
    if (!saveFileAtomically(networkPath, document, &reason)) {
        qWarning().noquote() << tr("Could not write network settings to %1: %2").arg(networkPath, reason);
    }
}

} // namespace Vantle
