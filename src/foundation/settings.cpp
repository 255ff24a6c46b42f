/*
 * Reads an installer configuration from XML into one multi-valued hash and answers typed questions
 * from it. fromFileAndPrefix() stores the prefix, files the root's children under their names,
 * checks the required entries and then fills in defaults, so that the getters need little more
 * than a lookup and a conversion. The default, user and temporary repositories live in the same
 * hash under one key per group, where the order of insertion carries their priority. The proxy
 * choice for this run and the flag that lets temporary repositories replace the others stand
 * beside the hash.
 */
#include "foundation/settings.h"

#include "foundation/errors.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace Vantle {

namespace {

// The element names double as keys of the hash, so parser and getters share these constants.
// RemoteRepositories is the exception: its content is stored under Repositories.
const QString scInstaller = QStringLiteral("Installer");
const QString scName = QStringLiteral("Name");
const QString scVersion = QStringLiteral("Version");
const QString scTitle = QStringLiteral("Title");
const QString scPublisher = QStringLiteral("Publisher");
const QString scProductUrl = QStringLiteral("ProductUrl");
const QString scTargetDir = QStringLiteral("TargetDir");
const QString scAdminTargetDir = QStringLiteral("AdminTargetDir");
const QString scInstallerApplicationIcon = QStringLiteral("InstallerApplicationIcon");
const QString scInstallerWindowIcon = QStringLiteral("InstallerWindowIcon");
const QString scLogo = QStringLiteral("Logo");
const QString scWatermark = QStringLiteral("Watermark");
const QString scBanner = QStringLiteral("Banner");
const QString scBackground = QStringLiteral("Background");
const QString scStartMenuDir = QStringLiteral("StartMenuDir");
const QString scMaintenanceToolName = QStringLiteral("MaintenanceToolName");
const QString scMaintenanceToolIniFile = QStringLiteral("MaintenanceToolIniFile");
const QString scRemoveTargetDir = QStringLiteral("RemoveTargetDir");
const QString scRunProgram = QStringLiteral("RunProgram");
const QString scRunProgramArguments = QStringLiteral("RunProgramArguments");
const QString scRunProgramDescription = QStringLiteral("RunProgramDescription");
const QString scDependsOnLocalInstallerBinary = QStringLiteral("DependsOnLocalInstallerBinary");
const QString scAllowSpaceInPath = QStringLiteral("AllowSpaceInPath");
const QString scAllowNonAsciiCharacters = QStringLiteral("AllowNonAsciiCharacters");
const QString scWizardStyle = QStringLiteral("WizardStyle");
const QString scTitleColor = QStringLiteral("TitleColor");
const QString scWizardDefaultWidth = QStringLiteral("WizardDefaultWidth");
const QString scWizardDefaultHeight = QStringLiteral("WizardDefaultHeight");
const QString scRepositorySettingsPageVisible = QStringLiteral("RepositorySettingsPageVisible");
const QString scTargetConfigurationFile = QStringLiteral("TargetConfigurationFile");
const QString scRemoteRepositories = QStringLiteral("RemoteRepositories");
const QString scTranslations = QStringLiteral("Translations");
const QString scControlScript = QStringLiteral("ControlScript");
const QString scCreateLocalRepository = QStringLiteral("CreateLocalRepository");

const QString scPrefix = QStringLiteral("Prefix");
const QString scRepositories = QStringLiteral("Repositories");
const QString scUserRepositories = QStringLiteral("UserRepositories");
const QString scTemporaryRepositories = QStringLiteral("TemporaryRepositories");
const QString scProxyType = QStringLiteral("ProxyType");
const QString scFtpProxy = QStringLiteral("FtpProxy");
const QString scHttpProxy = QStringLiteral("HttpProxy");
// Fallbacks for MaintenanceToolName and MaintenanceToolIniFile. They are missing from
// knownElements(), so a strict read rejects them, while a relaxed one reports them and still
// stores their text.
const QString scUninstallerName = QStringLiteral("UninstallerName");
const QString scUninstallerIniFile = QStringLiteral("UninstallerIniFile");

const QString scOverrideConfig = QStringLiteral(":/overrideconfig.xml");
// Has no extension, because the icon suffix is added where the path is used.
const QString scDefaultIcon = QStringLiteral(":/installer");

// What a strict read accepts below the root. A new element has to be listed here as well as given
// a constant, or strict reads fail on it.
const QStringList &knownElements()
{
    static const QStringList elements = {
        scName, scVersion, scTitle, scPublisher, scProductUrl, scTargetDir, scAdminTargetDir,
        scInstallerApplicationIcon, scInstallerWindowIcon, scLogo, scWatermark, scBanner, scBackground,
        scStartMenuDir, scMaintenanceToolName, scMaintenanceToolIniFile, scRemoveTargetDir, scRunProgram,
        scRunProgramArguments, scRunProgramDescription, scDependsOnLocalInstallerBinary, scAllowSpaceInPath,
        scAllowNonAsciiCharacters, scWizardStyle, scTitleColor, scWizardDefaultWidth, scWizardDefaultHeight,
        scRepositorySettingsPageVisible, scTargetConfigurationFile, scRemoteRepositories, scTranslations,
        scControlScript, scCreateLocalRepository};
    return elements;
}

// Keys the program sets itself; a configuration file never names them, even
// when read leniently: a text under them would pass for a proxy choice or a
// repository list the user never made.
bool isProgramKey(const QString &name)
{
    static const QStringList keys = {scPrefix, scRepositories, scUserRepositories, scTemporaryRepositories,
                                     scProxyType, scFtpProxy, scHttpProxy};
    return keys.contains(name);
}

QString unexpectedElement(const QString &name)
{
    return QStringLiteral("Unexpected element '%1'.").arg(name);
}

QString unexpectedAttribute(const QString &name)
{
    return QStringLiteral("Unexpected attribute for element '%1'.").arg(name);
}

// Strict: the reader stops with the message (a later message replaces it).
// Relaxed: a warning, and the read goes on.
void raiseError(QXmlStreamReader &reader, const QString &message, Settings::ParseMode mode)
{
    if (mode == Settings::StrictParseMode) {
        reader.raiseError(message);
        return;
    }
    // A reader over a file can name it together with the position; for another device, or none,
    // the message stands alone.
    if (const auto *file = qobject_cast<const QFile *>(reader.device())) {
        qWarning().noquote() << QStringLiteral("Ignoring following settings reader error in %1, line %2, column %3: %4")
                                    .arg(file->fileName(), QString::number(reader.lineNumber()),
                                         QString::number(reader.columnNumber()), message);
    } else {
        qWarning("Ignoring following settings reader error: %s", message.toLocal8Bit().constData());
    }
}

// Reads Translations and RunProgramArguments: childName elements and/or
// whitespace-separated text. In the relaxed mode a stray child is skipped as a
// whole, so that neither the rest of the list nor the settings after it are lost.
QStringList readArgumentAttributes(QXmlStreamReader &reader, Settings::ParseMode mode, const QString &childName,
                                   bool toLower)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));

    QStringList list;
    // Starts on the list's own start tag. The calls that read or skip a child also consume its end
    // tag, so an EndElement seen by this switch closes the list itself. On malformed XML the
    // entries gathered so far are returned, and the caller finds the error on the reader.
    while (true) {
        switch (reader.readNext()) {
        case QXmlStreamReader::NoToken:
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::EndElement:
        case QXmlStreamReader::EndDocument:
            return list;
        case QXmlStreamReader::StartElement: {
            // A copy, since the reference from name() is not valid once the reader moves on, and
            // the name is still needed after that.
            const QString name = reader.name().toString();
            if (!reader.attributes().isEmpty()) {
                raiseError(reader, unexpectedAttribute(name), mode);
                if (reader.hasError()) {
                    return list;
                }
            }
            if (name == childName) {
                // An element nested inside the child raises an error on the reader itself, so it
                // ends the read in the relaxed mode too.
                const QString text = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
                if (reader.hasError()) {
                    return list;
                }
                // Translations ask for lower case, so "DE" and "de" give the same entry; program
                // arguments keep their case.
                list.append(toLower ? text.toLower() : text);
            } else {
                raiseError(reader, unexpectedElement(name), mode);
                if (reader.hasError()) {
                    return list;
                }
                reader.skipCurrentElement();
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (!reader.isWhitespace()) {
                // The text "-a  -b c" gives three entries, and line breaks or indentation around
                // the words add none. An argument that contains a space therefore needs a child
                // element of its own.
                list.append(reader.text().toString().split(whitespace, Qt::SkipEmptyParts));
            }
            break;
        default:
            break;
        }
    }
}

// Reports an unexpected child (and its attributes) and, in the relaxed mode,
// steps over it whole.
void skipUnexpectedChild(QXmlStreamReader &reader, Settings::ParseMode mode)
{
    // Name and attributes are fetched before the first report, because a raised error hides them.
    // In the strict mode a child with attributes ends up with the attribute's message, the later
    // of the two.
    const QString name = reader.name().toString();
    const bool hasAttributes = !reader.attributes().isEmpty();
    raiseError(reader, unexpectedElement(name), mode);
    if (hasAttributes) {
        raiseError(reader, unexpectedAttribute(name), mode);
    }
    // After an error there is nothing to step over: the callers' readNextStartElement() returns
    // false and ends their loops.
    if (!reader.hasError()) {
        reader.skipCurrentElement();
    }
}

Repository readRepository(QXmlStreamReader &reader, Settings::ParseMode mode)
{
    // Marked as default and, through this constructor, enabled: a Repository element without an
    // Enabled child is in use.
    Repository repository(QUrl(), true);
    // Returns false at the end tag of the Repository element, which leaves the reader ready for
    // the next sibling.
    while (reader.readNextStartElement()) {
        // A reference into the reader: it is compared before a branch reads on and must not be
        // used afterwards.
        const QStringRef name = reader.name();
        if (name == QLatin1String("Url")) {
            repository.setUrl(
                QUrl(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement), QUrl::TolerantMode));
        } else if (name == QLatin1String("Username")) {
            repository.setUsername(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
        } else if (name == QLatin1String("Password")) {
            repository.setPassword(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
        } else if (name == QLatin1String("DisplayName")) {
            repository.setDisplayName(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
        } else if (name == QLatin1String("Enabled")) {
            // Not a number (such as "true") reads as 0: disabled.
            repository.setEnabled(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement).toInt() != 0);
        } else {
            skipUnexpectedChild(reader, mode);
        }
    }
    return repository;
}

// In the file's order: among equal offers the first repository wins.
QList<Repository> readRepositories(QXmlStreamReader &reader, Settings::ParseMode mode)
{
    QList<Repository> repositories;
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("Repository")) {
            const Repository repository = readRepository(reader, mode);
            // A repository cut short by an error is dropped; the caller sees the error on the
            // reader.
            if (reader.hasError()) {
                break;
            }
            // Compares the whole value, so the same URL with other credentials or another name
            // remains a second entry.
            if (!repositories.contains(repository)) {
                repositories.append(repository);
            }
        } else {
            skipUnexpectedChild(reader, mode);
        }
    }
    return repositories;
}

} // namespace

// The state behind a Settings object, with the repository operations that the three groups share.
// The key passed in selects the group.
class Settings::Private : public QSharedData
{
public:
    // Plain settings hold one value per key and are written with replace(); insert() would leave
    // the former value beside the new one. Repository keys hold one value per repository and are
    // written with insert().
    QMultiHash<QString, QVariant> data;
    // While true, the temporary repositories stand in for the default and user ones instead of
    // adding to them.
    bool replacementRepos = false;
    // A proxy choice for this run only (-1: none); never stored.
    int runProxyType = -1;

    // Resolves an image path against the prefix: with the prefix "/opt/app", "logo.png" becomes
    // "/opt/app/logo.png". Absolute paths stay as they are, and so do resource paths:
    // ":/installer" with the suffix ".icns" gives ":/installer.icns". A missing or empty value
    // stays empty rather than turning into the prefix directory.
    QString absolutePathFromKey(const QString &key, const QString &suffix = QString()) const
    {
        const QString value = data.value(key).toString();
        if (value.isEmpty()) {
            return QString();
        }
        const QString path = value + suffix;
        if (QFileInfo(path).isRelative()) {
            return data.value(scPrefix).toString() + QLatin1Char('/') + path;
        }
        return path;
    }

    // The set loses the order of insertion; where priority matters, readRepositoriesInOrder() is
    // the one to use.
    QSet<Repository> readRepositories(const QString &key) const
    {
        QSet<Repository> repositories;
        for (const QVariant &value : data.values(key)) {
            repositories.insert(value.value<Repository>());
        }
        return repositories;
    }

    // values() runs from the entry added last to the first.
    QList<Repository> readRepositoriesInOrder(const QString &key) const
    {
        const QList<QVariant> values = data.values(key);
        QList<Repository> repositories;
        // Walking backwards restores the order of insertion, and the earliest of equal entries
        // keeps its place: A, B, A reads back as A, B.
        for (auto it = values.crbegin(); it != values.crend(); ++it) {
            const Repository repository = it->value<Repository>();
            if (!repositories.contains(repository)) {
                repositories.append(repository);
            }
        }
        return repositories;
    }

    // Takes sets and lists. Existing entries stay and duplicates are not filtered here, since both
    // readers drop them. A list passes its order on as priority; a set passes on its arbitrary
    // iteration order.
    template <typename Container> void addRepositories(const QString &key, const Container &repositories)
    {
        for (const Repository &repository : repositories) {
            data.insert(key, QVariant::fromValue(repository));
        }
    }

    void setRepositories(const QString &key, const QSet<Repository> &repositories)
    {
        // Without this the former repositories would stay beside the new ones, since the values
        // are inserted. An empty set thus clears the group.
        data.remove(key);
        addRepositories(key, repositories);
    }

    // Applies the requests to a list copy of the group, in the fixed order replace, remove, add,
    // however the caller ordered them. From A, C the requests "replace A by B", "remove B" and
    // "add B" lead over B, C and then C to C, B. The hash is written once at the end, and not at
    // all when no request took effect.
    RepositoryUpdateResult updateRepositories(const QString &key, const RepositoryRequests &requests)
    {
        if (requests.isEmpty()) {
            return RepositoriesUnchanged;
        }

        // In the order added; among repositories that share a URL the one
        // added first wins. A replacement takes the place of what it replaces.
        QList<Repository> byUrl;
        // Matches by URL alone, so a request need not repeat the credentials, name or flags of the
        // stored repository. Returns -1 when there is no match.
        const auto indexOf = [&byUrl](const QUrl &url) {
            for (int i = 0; i < byUrl.size(); ++i) {
                if (byUrl.at(i).url() == url) {
                    return i;
                }
            }
            return -1;
        };
        // Leaves one entry per URL, which the single index from indexOf() relies on. Repositories
        // dropped here disappear from the settings once a request changes something.
        for (const Repository &repository : readRepositoriesInOrder(key)) {
            if (indexOf(repository.url()) < 0) {
                byUrl.append(repository);
            }
        }

        bool changed = false;
        const auto forEachRequest = [&requests](const QString &action, const auto &apply) {
            // Pairs of one action are adjacent in the hash, the one inserted last first.
            for (auto it = requests.constFind(action); it != requests.cend() && it.key() == action; ++it) {
                apply(it.value());
            }
        };
        forEachRequest(QStringLiteral("replace"), [&](const QPair<Repository, Repository> &pair) {
            // A replacement whose original is not stored is ignored; it does not turn into an add.
            const int index = indexOf(pair.first.url());
            if (index >= 0) {
                // Removed before the new URL is looked up, so a replacement that keeps its URL,
                // for example with a new password, does not find the old entry and returns to the
                // same index. In A, B, C replacing B by X gives A, X, C; replacing A by another
                // repository with C's URL gives B and then that one.
                byUrl.removeAt(index);
                // Onto a URL stored already: the replacement takes that one's place.
                const int existing = indexOf(pair.second.url());
                if (existing >= 0) {
                    byUrl[existing] = pair.second;
                } else {
                    byUrl.insert(index, pair.second);
                }
                // Set for a match even when old and new are equal, so such a request also reports
                // a change.
                changed = true;
            }
        });
        // Removing and adding look at the first repository of the pair; the second plays no part.
        forEachRequest(QStringLiteral("remove"), [&](const QPair<Repository, Repository> &pair) {
            const int index = indexOf(pair.first.url());
            if (index >= 0) {
                byUrl.removeAt(index);
                changed = true;
            }
        });
        forEachRequest(QStringLiteral("add"), [&](const QPair<Repository, Repository> &pair) {
            // A URL that is already stored keeps its present entry, credentials included. Of two
            // add requests for one URL the one inserted last is applied first and wins.
            if (indexOf(pair.first.url()) < 0) {
                byUrl.append(pair.first);
                changed = true;
            }
        });

        if (!changed) {
            return RepositoriesUnchanged;
        }
        // The whole group is taken out and inserted anew in list order, because the order of
        // insertion is what readRepositoriesInOrder() gives back.
        data.remove(key);
        addRepositories(key, byUrl);
        return RepositoriesChanged;
    }
};

// Holds no values, not even the defaults that fromFileAndPrefix() fills in; the getters then
// answer with empty values or defaults of their own.
Settings::Settings()
    : d(new Private)
{
}

// Defaulted here, where Private is a complete type.
Settings::Settings(const Settings &other) = default;
Settings &Settings::operator=(const Settings &other) = default;
Settings::~Settings() = default;

// Throws Error when the file cannot be opened, the XML is broken, or Name or Version is missing or
// empty, so a caller never receives half-read settings. The mode softens reports of unexpected
// elements and attributes; a wrong root element and a repeated key are errors in both modes.
Settings Settings::fromFileAndPrefix(const QString &path, const QString &prefix, ParseMode mode)
{
    QFile file(path);
    // A configuration built into the program's resources wins over the file at path, which is then
    // not opened.
    if (QFileInfo::exists(scOverrideConfig)) {
        file.setFileName(scOverrideConfig);
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(QCoreApplication::translate("Settings", "Could not open settings file %1 for reading: %2")
                        .arg(path, file.errorString()));
    }

    QXmlStreamReader reader(&file);
    if (reader.readNextStartElement() && reader.name() != scInstaller) {
        // Raised on the reader directly, whatever the mode. The loop below then finds no element,
        // and the error is thrown after it.
        reader.raiseError(QStringLiteral("Unexpected element '%1' as root element.").arg(reader.name().toString()));
    }

    Settings settings;
    // Stored before the elements are read, so an element named Prefix counts as a repeated one and
    // cannot change where relative image paths point.
    settings.d->data.replace(scPrefix, prefix);

    while (reader.readNextStartElement()) {
        const QString name = reader.name().toString();
        // Taken before any report: raising an error on the reader hides the token's attributes.
        const bool hasAttributes = !reader.attributes().isEmpty();
        // In the relaxed mode an unknown element is reported and still stored under its own name
        // further down, where value() finds it. The uninstaller fallbacks arrive this way.
        if (!knownElements().contains(name)) {
            raiseError(reader, unexpectedElement(name), mode);
        }
        if (hasAttributes) {
            raiseError(reader, unexpectedAttribute(name), mode);
        }
        if (settings.d->data.contains(name)) {
            reader.raiseError(QStringLiteral("Element '%1' has been defined before.").arg(name));
        }
        if (reader.hasError()) {
            break;
        }

        // Reached in the relaxed mode: none of these keys is in knownElements(), so a strict read
        // has stopped above. The element is stepped over with its children.
        if (isProgramKey(name)) {
            reader.skipCurrentElement();
        } else if (name == scTranslations) {
            settings.setTranslations(readArgumentAttributes(reader, mode, QStringLiteral("Translation"), true));
        } else if (name == scRunProgramArguments) {
            settings.setRunProgramArguments(readArgumentAttributes(reader, mode, QStringLiteral("Argument"), false));
        } else if (name == scRemoteRepositories) {
            // The entries go under Repositories, the key of the default group, in the order of the
            // file.
            settings.d->addRepositories(scRepositories, readRepositories(reader, mode));
        } else {
            // Takes the element's own text and drops nested elements: "a<b>x</b>c" is stored as
            // "ac". The value stays text; numbers and booleans are converted by the getters.
            settings.d->data.replace(name, reader.readElementText(QXmlStreamReader::SkipChildElements));
        }
    }

    // Errors from the helpers arrive here as well: they return what they have, the loop ends, and
    // the reader still holds the error.
    if (reader.hasError()) {
        throw Error(QStringLiteral("Error in %1, line %2, column %3: %4")
                        .arg(path, QString::number(reader.lineNumber()), QString::number(reader.columnNumber()),
                             reader.errorString()));
    }

    // Checked after the reader's errors, so broken XML is reported as such and not as a missing
    // tag.
    if (settings.d->data.value(scName).toString().isEmpty()) {
        throw Error(QStringLiteral("Missing or empty <Name> tag in %1.").arg(file.fileName()));
    }
    if (settings.d->data.value(scVersion).toString().isEmpty()) {
        throw Error(QStringLiteral("Missing or empty <Version> tag in %1.").arg(file.fileName()));
    }

    // Two kinds of defaults follow. Those tested with contains() respect an empty element as a
    // choice, so an empty InstallerWindowIcon means no icon. Those tested with isEmpty() are file
    // names that must not be empty.
    QMultiHash<QString, QVariant> &data = settings.d->data;
    if (!data.contains(scInstallerApplicationIcon)) {
        // Stored without the suffix, since installerApplicationIcon() appends it; a suffix here
        // would appear twice.
        data.replace(scInstallerApplicationIcon, scDefaultIcon);
    }
    if (!data.contains(scInstallerWindowIcon)) {
        // Stored with the suffix, since installerWindowIcon() returns the value without adding
        // one.
        data.replace(scInstallerWindowIcon, QString(scDefaultIcon + systemIconSuffix()));
    }
    if (!data.contains(scRemoveTargetDir)) {
        // Text and not a boolean, as removeTargetDir() hands out the string.
        data.replace(scRemoveTargetDir, QStringLiteral("true"));
    }
    // An empty fallback element would leave the tool without a file name.
    if (data.value(scMaintenanceToolName).toString().isEmpty()) {
        const QString fallback = data.value(scUninstallerName).toString();
        data.replace(scMaintenanceToolName, fallback.isEmpty() ? QStringLiteral("maintenancetool") : fallback);
    }
    if (data.value(scTargetConfigurationFile).toString().isEmpty()) {
        data.replace(scTargetConfigurationFile, QStringLiteral("components.xml"));
    }
    // Has to follow the block that settles the tool's name, because the default is derived from
    // it: "maintenancetool" gives "maintenancetool.ini".
    if (data.value(scMaintenanceToolIniFile).toString().isEmpty()) {
        const QString fallback = data.value(scUninstallerIniFile).toString();
        data.replace(scMaintenanceToolIniFile,
                     fallback.isEmpty() ? settings.maintenanceToolName() + QStringLiteral(".ini") : fallback);
    }
    // The getters know the same defaults for this key and the two below; storing them lets value()
    // and containsValue() see them too.
    if (!data.contains(scDependsOnLocalInstallerBinary)) {
        data.replace(scDependsOnLocalInstallerBinary, false);
    }
    if (!data.contains(scRepositorySettingsPageVisible)) {
        data.replace(scRepositorySettingsPageVisible, true);
    }
    if (!data.contains(scCreateLocalRepository)) {
        data.replace(scCreateLocalRepository, false);
    }
    return settings;
}

// Also lists the two uninstaller names, which a strict read does not accept.
QStringList Settings::elementNames()
{
    return knownElements() + QStringList{scUninstallerName, scUninstallerIniFile};
}

// The extension of macOS icon files, used both for the default window icon and for the application
// icon's path.
QString Settings::systemIconSuffix()
{
    return QStringLiteral(".icns");
}

// A missing key gives an empty string here and in the plain text getters below. After
// fromFileAndPrefix() this name and the version are never empty.
QString Settings::applicationName() const
{
    return d->data.value(scName).toString();
}

QString Settings::version() const
{
    return d->data.value(scVersion).toString();
}

QString Settings::title() const
{
    return d->data.value(scTitle).toString();
}

QString Settings::publisher() const
{
    return d->data.value(scPublisher).toString();
}

QString Settings::url() const
{
    return d->data.value(scProductUrl).toString();
}

QString Settings::targetDir() const
{
    return d->data.value(scTargetDir).toString();
}

QString Settings::adminTargetDir() const
{
    return d->data.value(scAdminTargetDir).toString();
}

QString Settings::startMenuDir() const
{
    return d->data.value(scStartMenuDir).toString();
}

// fromFileAndPrefix() calls this while filling in defaults, to build the name of the ini file, so
// it must not depend on anything set later.
QString Settings::maintenanceToolName() const
{
    return d->data.value(scMaintenanceToolName).toString();
}

QString Settings::maintenanceToolIniFile() const
{
    return d->data.value(scMaintenanceToolIniFile).toString();
}

QString Settings::configurationFileName() const
{
    return d->data.value(scTargetConfigurationFile).toString();
}

// Returns the configured text as it stands; the caller interprets it.
QString Settings::removeTargetDir() const
{
    return d->data.value(scRemoveTargetDir).toString();
}

QString Settings::runProgram() const
{
    return d->data.value(scRunProgram).toString();
}

QString Settings::runProgramDescription() const
{
    return d->data.value(scRunProgramDescription).toString();
}

QString Settings::controlScript() const
{
    return d->data.value(scControlScript).toString();
}

QString Settings::wizardStyle() const
{
    return d->data.value(scWizardStyle).toString();
}

QString Settings::titleColor() const
{
    return d->data.value(scTitleColor).toString();
}

QStringList Settings::runProgramArguments() const
{
    return d->data.value(scRunProgramArguments).toStringList();
}

// The whole list is one value under its key, so replace() drops the former list completely.
void Settings::setRunProgramArguments(const QStringList &arguments)
{
    d->data.replace(scRunProgramArguments, arguments);
}

QStringList Settings::translations() const
{
    return d->data.value(scTranslations).toStringList();
}

void Settings::setTranslations(const QStringList &translations)
{
    d->data.replace(scTranslations, translations);
}

// 0 stands for a missing element as well as for text that is not a number, such as "500px". The
// same holds for the height.
int Settings::wizardDefaultWidth() const
{
    return d->data.value(scWizardDefaultWidth).toInt();
}

int Settings::wizardDefaultHeight() const
{
    return d->data.value(scWizardDefaultHeight).toInt();
}

// Spaces are allowed unless the configuration says otherwise; the parser stores no default for
// this key. Qt reads an empty text, "0" and "false" as false and other text as true, so "no" would
// allow them.
bool Settings::allowSpaceInPath() const
{
    return d->data.value(scAllowSpaceInPath, true).toBool();
}

// The opposite default: without the element, non-ASCII characters are not allowed.
bool Settings::allowNonAsciiCharacters() const
{
    return d->data.value(scAllowNonAsciiCharacters, false).toBool();
}

bool Settings::dependsOnLocalInstallerBinary() const
{
    return d->data.value(scDependsOnLocalInstallerBinary, false).toBool();
}

bool Settings::createLocalRepository() const
{
    return d->data.value(scCreateLocalRepository, false).toBool();
}

bool Settings::repositorySettingsPageVisible() const
{
    return d->data.value(scRepositorySettingsPageVisible, true).toBool();
}

void Settings::setRepositorySettingsPageVisible(bool visible)
{
    d->data.replace(scRepositorySettingsPageVisible, visible);
}

QString Settings::logo() const
{
    return d->absolutePathFromKey(scLogo);
}

QString Settings::watermark() const
{
    return d->absolutePathFromKey(scWatermark);
}

QString Settings::banner() const
{
    return d->absolutePathFromKey(scBanner);
}

QString Settings::background() const
{
    return d->absolutePathFromKey(scBackground);
}

// The configured value is expected without an extension: "icon" under the prefix "/opt/app" gives
// "/opt/app/icon.icns".
QString Settings::installerApplicationIcon() const
{
    return d->absolutePathFromKey(scInstallerApplicationIcon, systemIconSuffix());
}

// Unlike the application icon, this value has to include its extension.
QString Settings::installerWindowIcon() const
{
    return d->absolutePathFromKey(scInstallerWindowIcon);
}

// The choice for this run wins over the stored one. The test relies on the enum's values not being
// negative, since -1 marks "none".
Settings::ProxyType Settings::proxyType() const
{
    return d->runProxyType >= 0 ? ProxyType(d->runProxyType) : storedProxyType();
}

// Ignores a choice made for this run, so a caller that saves the settings does not make it
// permanent.
Settings::ProxyType Settings::storedProxyType() const
{
    return ProxyType(d->data.value(scProxyType, NoProxy).toInt());
}

void Settings::setProxyType(ProxyType type)
{
    // A choice made now is the one to keep.
    d->runProxyType = -1;
    // Stored as a number, the form storedProxyType() reads back.
    d->data.replace(scProxyType, int(type));
}

// Leaves the stored choice as it is; the override lasts until setProxyType() is called.
void Settings::setProxyTypeForThisRun(ProxyType type)
{
    d->runProxyType = int(type);
}

// Without a stored proxy this is a default-constructed QNetworkProxy, whose type is DefaultProxy
// and not NoProxy.
QNetworkProxy Settings::ftpProxy() const
{
    return d->data.value(scFtpProxy).value<QNetworkProxy>();
}

void Settings::setFtpProxy(const QNetworkProxy &proxy)
{
    d->data.replace(scFtpProxy, QVariant::fromValue(proxy));
}

QNetworkProxy Settings::httpProxy() const
{
    return d->data.value(scHttpProxy).value<QNetworkProxy>();
}

void Settings::setHttpProxy(const QNetworkProxy &proxy)
{
    d->data.replace(scHttpProxy, QVariant::fromValue(proxy));
}

// The default is used when the key is absent; an empty stored text is returned as it is. For a key
// with several values this gives the one inserted last.
QVariant Settings::value(const QString &key, const QVariant &defaultValue) const
{
    return d->data.value(key, defaultValue);
}

// Values come with the one inserted last in front, the reverse of the repositories' priority.
QVariantList Settings::values(const QString &key, const QVariantList &defaultValues) const
{
    const QVariantList values = d->data.values(key);
    return values.isEmpty() ? defaultValues : values;
}

bool Settings::containsValue(const QString &key) const
{
    return d->data.contains(key);
}

// For membership tests; defaultRepositoriesInOrder() keeps the priority that a set cannot express.
QSet<Repository> Settings::defaultRepositories() const
{
    return d->readRepositories(scRepositories);
}

void Settings::setDefaultRepositories(const QSet<Repository> &repositories)
{
    d->setRepositories(scRepositories, repositories);
}

void Settings::addDefaultRepositories(const QSet<Repository> &repositories)
{
    d->addRepositories(scRepositories, repositories);
}

Settings::RepositoryUpdateResult Settings::updateDefaultRepositories(const RepositoryRequests &requests)
{
    return d->updateRepositories(scRepositories, requests);
}

QSet<Repository> Settings::userRepositories() const
{
    return d->readRepositories(scUserRepositories);
}

void Settings::setUserRepositories(const QSet<Repository> &repositories)
{
    d->setRepositories(scUserRepositories, repositories);
}

void Settings::addUserRepositories(const QSet<Repository> &repositories)
{
    d->addRepositories(scUserRepositories, repositories);
}

Settings::RepositoryUpdateResult Settings::updateUserRepositories(const RepositoryRequests &requests)
{
    return d->updateRepositories(scUserRepositories, requests);
}

QSet<Repository> Settings::temporaryRepositories() const
{
    return d->readRepositories(scTemporaryRepositories);
}

// Clears the temporary group alone; default and user repositories stay stored even when they are
// being replaced.
void Settings::setTemporaryRepositories(const QSet<Repository> &repositories, bool replace)
{
    d->data.remove(scTemporaryRepositories);
    addTemporaryRepositories(repositories, replace);
}

void Settings::addTemporaryRepositories(const QSet<Repository> &repositories, bool replace)
{
    // Set anew by each call: adding with replace false after an earlier true brings the default
    // and user repositories back into use.
    d->replacementRepos = replace;
    d->addRepositories(scTemporaryRepositories, repositories);
}

bool Settings::hasReplacementRepos() const
{
    return d->replacementRepos;
}

// The repositories in use by priority: default, then user, then temporary, with repeats dropped.
// Defaults A, B, user B, C and temporary D give A, B, C, D if both B are equal in every field;
// with replacement on, the result is D alone.
QList<Repository> Settings::orderedRepositories() const
{
    if (d->replacementRepos) {
        return d->readRepositoriesInOrder(scTemporaryRepositories);
    }
    QList<Repository> repositories = d->readRepositoriesInOrder(scRepositories);
    for (const QString &key : {scUserRepositories, scTemporaryRepositories}) {
        for (const Repository &repository : d->readRepositoriesInOrder(key)) {
            // Compares the whole value: a user repository that shares its URL with a default one
            // differs in the default flag and stays in the list.
            if (!repositories.contains(repository)) {
                repositories.append(repository);
            }
        }
    }
    return repositories;
}

QList<Repository> Settings::defaultRepositoriesInOrder() const
{
    return d->readRepositoriesInOrder(scRepositories);
}

QList<Repository> Settings::userRepositoriesInOrder() const
{
    return d->readRepositoriesInOrder(scUserRepositories);
}

// The same choice of groups as orderedRepositories(), without the order. With replacement on and
// no temporary repositories the result is empty.
QSet<Repository> Settings::repositories() const
{
    if (d->replacementRepos) {
        return temporaryRepositories();
    }
    return d->readRepositories(scRepositories) + d->readRepositories(scUserRepositories)
        + d->readRepositories(scTemporaryRepositories);
}

} // namespace Vantle
