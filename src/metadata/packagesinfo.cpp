/*
 * Keeps a list of installed packages in memory and maps it to and from an XML file. Setting a new
 * file name reads that file at once through refresh(), which starts from an empty record and ends
 * with reset() whether or not the read worked. The methods that change the list set the modified
 * flag and raise the revision; writeToDisk() looks at the flag and clears it after a successful
 * save. Since a read drops pending changes, the file name has to be set before the record is
 * changed.
 */
#include "metadata/packagesinfo.h"

#include "foundation/logging.h"
#include "operations/keptasidejournal.h"
#include "server/atomicsave.h"

#include <QDebug>
#include <QDomDocument>
#include <QFile>

namespace XoUpdater {

struct PackagesInfo::Private
{
    QString errorMessage;
    // Starts as not read, so an object that has no file name yet is not valid.
    int error = NotYetReadError;
    QString fileName;
    QString applicationName;
    QString applicationVersion;
    // Set by each change of the list, cleared by a read or a successful save.
    bool modified = false;
    // Only counts up, reads included, so a caller can compare a remembered value to see whether
    // its copy of the list is outdated.
    quint64 revision = 0;
    QVector<PackageInfo> packageInfoList;

    void addPackageFrom(const QDomElement &packageE);
};

// Turns one Package element into a record at the end of the list. Child elements may come in any
// order, unknown ones are ignored, and a missing one leaves the default of PackageInfo. Names are
// not compared with those already read: two elements with one name give two records, of which
// findPackageInfo() finds the first.
void PackagesInfo::Private::addPackageFrom(const QDomElement &packageE)
{
    // Without this, an empty element would add a record with no name.
    if (packageE.childNodes().isEmpty()) {
        return;
    }

    PackageInfo info;
    for (QDomNode childNode = packageE.firstChild(); !childNode.isNull(); childNode = childNode.nextSibling()) {
        const QDomElement childE = childNode.toElement();
        // Comments between the elements are nodes too, but convert to a null element.
        if (childE.isNull()) {
            continue;
        }
        const QString tagName = childE.tagName();
        if (tagName == QLatin1String("Name")) {
            info.name = childE.text();
        } else if (tagName == QLatin1String("Pixmap")) {
            info.pixmap = childE.text();
        } else if (tagName == QLatin1String("Title")) {
            info.title = childE.text();
        } else if (tagName == QLatin1String("Description")) {
            info.description = childE.text();
        } else if (tagName == QLatin1String("Version")) {
            info.version = childE.text();
            info.inheritVersionFrom = childE.attribute(QStringLiteral("inheritVersionFrom"));
        } else if (tagName == QLatin1String("Virtual")) {
            // "true" counts in any letter case; other text, empty included, is false.
            info.virtualComp = childE.text().toLower() == QLatin1String("true");
        } else if (tagName == QLatin1String("Size")) {
            // Text that is not a number gives 0, the same as a missing size.
            info.uncompressedSize = childE.text().toULongLong();
        } else if (tagName == QLatin1String("Dependencies")) {
            // Dropping empty parts makes an empty element an empty list and not a list with one
            // empty name, so a package saved without dependencies reads back without any.
            info.dependencies = childE.text().split(Vantle::commaRegExp(), Qt::SkipEmptyParts);
        } else if (tagName == QLatin1String("ForcedInstallation")) {
            info.forcedInstallation = childE.text().toLower() == QLatin1String("true");
        } else if (tagName == QLatin1String("LastUpdateDate")) {
            // Empty or unreadable text gives an invalid date, which writeToDisk() turns into empty
            // text again.
            info.lastUpdateDate = QDate::fromString(childE.text(), Qt::ISODate);
        } else if (tagName == QLatin1String("InstallDate")) {
            info.installDate = QDate::fromString(childE.text(), Qt::ISODate);
        } else if (tagName == QLatin1String("SortingPriority")) {
            info.sortingPriority = childE.text();
        }
    }
    packageInfoList.append(info);
}

PackagesInfo::PackagesInfo(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
}

PackagesInfo::~PackagesInfo() = default;

QString PackagesInfo::temporaryFileName(const QString &fileName)
{
    return fileName + QLatin1String(".new");
}

// Drops whatever was held for the previous file. Setting the same name again does nothing, not
// even a new read; that takes a call of refresh().
void PackagesInfo::setFileName(const QString &fileName)
{
    if (d->fileName == fileName) {
        return;
    }
    d->fileName = fileName;
    refresh();
}

QString PackagesInfo::fileName() const
{
    return d->fileName;
}

// The comparison relies on the order of the enum: 0 and 1 pass, the read errors from 2 up do not.
// Without a file name only 0 passes.
bool PackagesInfo::isValid() const
{
    if (!d->fileName.isEmpty()) {
        return d->error <= NotYetReadError;
    }
    return d->error == NoError;
}

int PackagesInfo::error() const
{
    return d->error;
}

QString PackagesInfo::errorString() const
{
    return d->errorMessage;
}

// Leaves the modified flag as it is: the name is written together with a change of the list.
// refresh() clears it, so it has to be set after the file name.
void PackagesInfo::setApplicationName(const QString &name)
{
    d->applicationName = name;
}

QString PackagesInfo::applicationName() const
{
    return d->applicationName;
}

// Follows the same rules as the application name: no modified flag, and cleared by refresh().
void PackagesInfo::setApplicationVersion(const QString &version)
{
    d->applicationVersion = version;
}

QString PackagesInfo::applicationVersion() const
{
    return d->applicationVersion;
}

int PackagesInfo::packageInfoCount() const
{
    return d->packageInfoList.count();
}

PackageInfo PackagesInfo::packageInfo(int index) const
{
    if (index < 0 || index >= d->packageInfoList.count()) {
        return PackageInfo();
    }
    return d->packageInfoList.at(index);
}

quint64 PackagesInfo::revision() const
{
    return d->revision;
}

QVector<PackageInfo> PackagesInfo::packageInfos() const
{
    return d->packageInfoList;
}

// Compares names exactly, letter case included, and gives -1 when none matches. The index holds
// only until the list changes, since a removal moves the later records down.
int PackagesInfo::findPackageInfo(const QString &name) const
{
    for (int i = 0; i < d->packageInfoList.count(); ++i) {
        if (d->packageInfoList.at(i).name == name) {
            return i;
        }
    }
    return -1;
}

bool PackagesInfo::installPackage(const QString &name, const QString &version, const QString &title,
                                  const QString &description, const QStringList &dependencies,
                                  bool forcedInstallation, bool virtualComp, quint64 uncompressedSize,
                                  const QString &inheritVersionFrom, const QString &sortingPriority)
{
    if (findPackageInfo(name) != -1) {
        return updatePackage(name, version, QDate::currentDate());
    }

    PackageInfo info;
    info.name = name;
    info.version = version;
    info.inheritVersionFrom = inheritVersionFrom;
    info.installDate = QDate::currentDate();
    info.title = title;
    info.description = description;
    info.dependencies = dependencies;
    info.forcedInstallation = forcedInstallation;
    info.virtualComp = virtualComp;
    info.uncompressedSize = uncompressedSize;
    info.sortingPriority = sortingPriority;

    d->packageInfoList.append(info);
    d->modified = true;
    ++d->revision;
    return true;
}

// Changes the version and the last update only; the install date stays. An unknown name gives
// false and leaves the flag and the revision alone.
bool PackagesInfo::updatePackage(const QString &name, const QString &version, const QDate &date)
{
    const int index = findPackageInfo(name);
    if (index == -1) {
        return false;
    }
    // Writing through the index detaches the list, so copies given out earlier by packageInfos()
    // keep their old values.
    d->packageInfoList[index].version = version;
    d->packageInfoList[index].lastUpdateDate = date;
    d->modified = true;
    ++d->revision;
    return true;
}

// Removes the first record of that name. With three records, removing the one at index 1 moves the
// last from index 2 to 1.
bool PackagesInfo::removePackage(const QString &name)
{
    const int index = findPackageInfo(name);
    if (index == -1) {
        return false;
    }
    d->packageInfoList.remove(index);
    d->modified = true;
    ++d->revision;
    return true;
}

// Unlike the other changes in memory, this one emits reset(). The file keeps its content until
// writeToDisk().
void PackagesInfo::clearPackageInfoList()
{
    d->packageInfoList.clear();
    d->modified = true;
    ++d->revision;
    emit reset();
}

// Emits no reset(); a holder of an older copy learns of the replacement from the revision.
void PackagesInfo::setPackageInfos(const QVector<PackageInfo> &infos)
{
    d->packageInfoList = infos;
    d->modified = true;
    ++d->revision;
}

// The node must already belong to a document, because its owner document creates the new element.
// An element made by createElement() does so even before it is appended anywhere.
static void addTextChildHelper(QDomNode *node, const QString &tag, const QString &text,
                               const QString &attributeName = QString(),
                               const QString &attributeValue = QString())
{
    QDomElement domElement = node->ownerDocument().createElement(tag);
    const QDomText domText = node->ownerDocument().createTextNode(text);

    domElement.appendChild(domText);
    if (!attributeName.isEmpty()) {
        domElement.setAttribute(attributeName, attributeValue);
    }
    node->appendChild(domElement);
}

bool PackagesInfo::writeToDisk(QString *errorString)
{
    // An empty list is still written over an existing file, so removing the last package reaches
    // the disk. When no file exists, the modified flag stays set.
    if (!d->modified || (d->packageInfoList.isEmpty() && !QFile::exists(d->fileName))) {
        return true;
    }

    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("Packages"));
    doc.appendChild(root);

    addTextChildHelper(&root, QStringLiteral("ApplicationName"), d->applicationName);
    addTextChildHelper(&root, QStringLiteral("ApplicationVersion"), d->applicationVersion);

    for (const PackageInfo &info : qAsConst(d->packageInfoList)) {
        QDomElement package = doc.createElement(QStringLiteral("Package"));

        addTextChildHelper(&package, QStringLiteral("Name"), info.name);
        addTextChildHelper(&package, QStringLiteral("Pixmap"), info.pixmap);
        addTextChildHelper(&package, QStringLiteral("Title"), info.title);
        addTextChildHelper(&package, QStringLiteral("Description"), info.description);
        // The attribute is left out when empty; reading a missing attribute gives an empty string
        // again.
        if (info.inheritVersionFrom.isEmpty()) {
            addTextChildHelper(&package, QStringLiteral("Version"), info.version);
        } else {
            addTextChildHelper(&package, QStringLiteral("Version"), info.version,
                               QStringLiteral("inheritVersionFrom"), info.inheritVersionFrom);
        }
        addTextChildHelper(&package, QStringLiteral("LastUpdateDate"), info.lastUpdateDate.toString(Qt::ISODate));
        addTextChildHelper(&package, QStringLiteral("InstallDate"), info.installDate.toString(Qt::ISODate));
        addTextChildHelper(&package, QStringLiteral("Size"), QString::number(info.uncompressedSize));
        addTextChildHelper(&package, QStringLiteral("Dependencies"), info.dependencies.join(QLatin1Char(',')));
        // This flag and the next are written only when true, since a missing element reads back as
        // false.
        if (info.forcedInstallation) {
            addTextChildHelper(&package, QStringLiteral("ForcedInstallation"), QStringLiteral("true"));
        }
        if (info.virtualComp) {
            addTextChildHelper(&package, QStringLiteral("Virtual"), QStringLiteral("true"));
        }
        if (!info.sortingPriority.isEmpty()) {
            addTextChildHelper(&package, QStringLiteral("SortingPriority"), info.sortingPriority);
        }

        root.appendChild(package);
    }

    // Saved as a whole: a failed write must not replace the old record with
    // a truncated one; the changes stay pending for the next attempt.
    QString reason;
    // Through a free passing name, named before it is made: a run killed in
    // the middle leaves no file under a name no start removes, and the
    // user's own entry of such a name stays as it is.
    const auto beforeWrite = [](const QString &, const QString &passing, QString *why) {
        return Vantle::KeptAsideJournal::recordCreated({passing}, why, true);
    };
    if (!Vantle::saveFileThroughFreeName(d->fileName, doc.toByteArray(4), beforeWrite, Vantle::BeforeRename(),
                                         &reason)) {
        const QString text = tr("Could not write the installed components to %1: %2").arg(d->fileName, reason);
        qWarning().noquote() << text;
        if (errorString) {
            *errorString = text;
        }
        return false;
    }
    d->modified = false;
    return true;
}

// The old content goes first, pending changes included, so a failure below leaves an empty,
// unmodified record and not a mix of two files. The error is set before reset() is emitted, so a
// connected slot sees the result of this read.
void PackagesInfo::refresh()
{
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->packageInfoList.clear();
    d->modified = false;
    ++d->revision;

    QFile file(d->fileName);

    // Keeps the code that isValid() accepts, although errorString() then has a text.
    if (!file.exists()) {
        d->error = NotYetReadError;
        d->errorMessage = tr("The file %1 does not exist.").arg(d->fileName);
        emit reset();
        return;
    }

    if (!file.open(QIODevice::ReadOnly)) {
        d->error = CouldNotReadPackageFileError;
        d->errorMessage = tr("Could not open %1.").arg(d->fileName);
        emit reset();
        return;
    }

    QDomDocument doc;
    QString parseErrorMessage;
    int parseErrorLine = 0;
    int parseErrorColumn = 0;
    // Namespace processing is off, so the tag names compared below are those written in the file.
    if (!doc.setContent(&file, false, &parseErrorMessage, &parseErrorLine, &parseErrorColumn)) {
        d->error = InvalidXmlError;
        d->errorMessage = tr("Parse error in %1 at %2, %3: %4")
                              .arg(d->fileName, QString::number(parseErrorLine), QString::number(parseErrorColumn),
                                   parseErrorMessage);
        emit reset();
        return;
    }

    const QDomElement rootE = doc.documentElement();
    if (rootE.tagName() != QLatin1String("Packages")) {
        d->error = InvalidContentError;
        d->errorMessage = tr("%1 contains invalid content: %2")
                              .arg(d->fileName,
                                   tr("Root element %1 unexpected, should be 'Packages'.").arg(rootE.tagName()));
        emit reset();
        return;
    }

    // Records keep the order of the file, and writeToDisk() writes them in list order, so indexes
    // survive saving and reading.
    for (QDomNode childNode = rootE.firstChild(); !childNode.isNull(); childNode = childNode.nextSibling()) {
        const QDomElement childE = childNode.toElement();
        if (childE.isNull()) {
            continue;
        }
        const QString tagName = childE.tagName();
        if (tagName == QLatin1String("ApplicationName")) {
            d->applicationName = childE.text();
        } else if (tagName == QLatin1String("ApplicationVersion")) {
            d->applicationVersion = childE.text();
        } else if (tagName == QLatin1String("Package")) {
            d->addPackageFrom(childE);
        }
    }

    d->error = NoError;
    d->errorMessage.clear();
    emit reset();
}

} // namespace XoUpdater
