// Turns a product folder into an installer bundle and, with a repository
// folder, into the product's repository:
//
//   makesample [options] <product folder> <vantle executable> <output bundle> [<repository folder>]
//
// The product's layout, the options and what the bundle holds are in
// docs/making-a-product.md and in the text of --help (layout below).
//
// Inside the bundle, Contents/Resources/installer.dat holds the meta
// resources (one compiled resource tree with "Updates.xml", the
// "installer-config" folder, each package's meta files and, for a product
// whose configuration names no repositories, "config/config-internal.ini"
// marking the installer offline-only) and one resource collection per
// component holding its archive "<Version>data.7z". The repository holds
// "Updates.xml" (checksums asked for) and, per package,
// "<Name>/<Version>meta.7z" (the meta files below a folder named after the
// package) and "<Name>/<Version>data.7z" with its ".sha1"; a package in
// updates/<Name>/ stands there for the one in packages/. The installer's
// configuration names the repository by the folder's file URL or by the URL
// given with --repository-url; the installer itself still installs from its
// own data alone.
// The bundle and the repository are each assembled beside their place and
// moved there when complete, so a failed run leaves earlier ones untouched.

#include "archive/lib7z_facade.h"
#include "data/binarycontent.h"
#include "data/resource.h"
#include "data/resourcecollection.h"
#include "data/resourcecollectionmanager.h"
#include "foundation/errors.h"
#include "platform/oserror.h"
#include "metadata/compareversion.h"
#include "metadata/updatesinfo.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTime>
#include <QUrl>
#include <QXmlStreamWriter>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

struct Package
{
    QString name;
    QString version;
    QString folder;
    QDomElement description;
    // The time every entry of the package's archives carries: its release
    // day, so that the same content makes the same archives, also from a new
    // checkout whose files have new times.
    QDateTime releaseTime;

    QString descriptionPath() const { return folder + QStringLiteral("/package.xml"); }
};

[[noreturn]] void fail(const QString &message)
{
    throw Vantle::Error(message);
}

QString relative(const QString &root, const QString &path)
{
    return QDir(root).relativeFilePath(path);
}

void writeWhole(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        fail(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    }
}

QDomDocument readXml(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
    }
    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(&file, &message, &line, &column)) {
        fail(QStringLiteral("Cannot parse %1 at line %2, column %3: %4").arg(path).arg(line).arg(column).arg(message));
    }
    return document;
}

// Writes node and what is below it. QDom keeps attributes in no fixed order
// (its map is hashed): they are written sorted by name, so that an unchanged
// description gives the same bytes at every run.
void writeNode(QXmlStreamWriter &writer, const QDomNode &node)
{
    if (node.isElement()) {
        const QDomElement element = node.toElement();
        writer.writeStartElement(element.tagName());
        const QDomNamedNodeMap attributes = element.attributes();
        QVector<QPair<QString, QString>> sorted;
        for (int i = 0; i < attributes.count(); ++i) {
            const QDomAttr attribute = attributes.item(i).toAttr();
            sorted.append(qMakePair(attribute.name(), attribute.value()));
        }
        std::sort(sorted.begin(), sorted.end());
        for (const auto &attribute : qAsConst(sorted)) {
            writer.writeAttribute(attribute.first, attribute.second);
        }
        for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
            writeNode(writer, child);
        }
        writer.writeEndElement();
    } else if (node.isCDATASection()) {
        writer.writeCDATA(node.toCDATASection().data());
    } else if (node.isText()) {
        writer.writeCharacters(node.toText().data());
    } else if (node.isComment()) {
        writer.writeComment(node.toComment().data());
    }
}

QByteArray documentBytes(const QDomDocument &document)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    writeNode(writer, document.documentElement());
    writer.writeEndDocument();
    return bytes;
}

// Every regular file below folder (hidden ones included), sorted.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.append(it.next());
    }
    files.sort();
    return files;
}

QString childText(const QDomElement &element, const QString &name)
{
    return element.firstChildElement(name).text();
}

// Refuses a script that does not parse, with its line. The installer wraps
// a script in a function before it runs it; so is it here, and the function
// is made but never called: nothing of the script runs.
void checkScript(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
    }
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0) {
        bytes.truncate(nul);
    }
    QJSEngine engine;
    const QJSValue result =
        engine.evaluate(QLatin1String("(function() {") + QString::fromUtf8(bytes) + QLatin1String(";})"), path, 1);
    if (result.isError()) {
        fail(QStringLiteral("%1, line %2: %3")
                 .arg(path)
                 .arg(result.property(QStringLiteral("lineNumber")).toInt())
                 .arg(result.toString()));
    }
}

// The form the guide asks for, and a real day.
bool isReleaseDate(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return form.match(text).hasMatch() && QDate::fromString(text, QStringLiteral("yyyy-MM-dd")).isValid();
}

Package readPackage(const QString &folder)
{
    Package package;
    package.folder = folder;
    package.name = QFileInfo(folder).fileName();
    const QString path = package.descriptionPath();
    // "-" starts the version requirement in a dependency on the component.
    if (package.name.contains(QLatin1Char('-'))) {
        fail(QStringLiteral("%1: the component's name \"%2\" contains \"-\", which separates a name from a version "
                            "in Dependencies.")
                 .arg(folder, package.name));
    }
    if (!XoUpdater::UpdatesInfo::isSafeName(package.name)) {
        fail(QStringLiteral("%1: \"%2\" cannot be a component's name.").arg(folder, package.name));
    }
    QDomDocument document = readXml(path);
    package.description = document.documentElement();
    if (package.description.tagName() != QLatin1String("Package")) {
        fail(QStringLiteral("%1: the root element is not \"Package\".").arg(path));
    }
    const QDomElement name = package.description.firstChildElement(QStringLiteral("Name"));
    if (!name.isNull() && name.text() != package.name) {
        fail(QStringLiteral("%1: the name \"%2\" differs from the folder's name \"%3\".")
                 .arg(path, name.text(), package.name));
    }
    package.version = childText(package.description, QStringLiteral("Version"));
    const QString releaseDate = childText(package.description, QStringLiteral("ReleaseDate"));
    if (package.version.isEmpty() || releaseDate.isEmpty()) {
        fail(QStringLiteral("%1: \"Version\" and \"ReleaseDate\" are required.").arg(path));
    }
    // The version names the package's archives in the repository.
    if (!XoUpdater::UpdatesInfo::isSafeVersion(package.version)) {
        fail(QStringLiteral("%1: \"%2\" cannot be a version.").arg(path, package.version));
    }
    if (!isReleaseDate(releaseDate)) {
        fail(QStringLiteral("%1: the ReleaseDate \"%2\" is not a date in the form yyyy-MM-dd.").arg(path, releaseDate));
    }
    package.releaseTime =
        QDateTime(QDate::fromString(releaseDate, QStringLiteral("yyyy-MM-dd")), QTime(0, 0), Qt::UTC);
    // The files the description names must travel with it, or the installer
    // fails on them only when it runs.
    QStringList named;
    const QString script = childText(package.description, QStringLiteral("Script"));
    if (!script.isEmpty()) {
        named.append(script);
    }
    for (QDomElement license = package.description.firstChildElement(QStringLiteral("Licenses"))
                                   .firstChildElement(QStringLiteral("License"));
         !license.isNull(); license = license.nextSiblingElement(QStringLiteral("License"))) {
        named.append(license.attribute(QStringLiteral("file")));
    }
    for (const QString &file : qAsConst(named)) {
        if (!QFileInfo(folder + QStringLiteral("/meta/") + file).isFile()) {
            fail(QStringLiteral("%1 names \"%2\", which is not in %3/meta.").arg(path, file, folder));
        }
    }
    if (!script.isEmpty()) {
        checkScript(folder + QStringLiteral("/meta/") + script);
    }
    return package;
}

// The components a package's Dependencies name, each without its version
// requirement. An entry with a variable is known only where it installs.
QStringList dependencyNames(const Package &package)
{
    QStringList names;
    const QStringList entries = childText(package.description, QStringLiteral("Dependencies"))
                                    .split(QRegularExpression(QStringLiteral("\\s*,\\s*")), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        const QString trimmed = entry.trimmed();
        if (!trimmed.isEmpty() && !trimmed.contains(QLatin1Char('@'))) {
            names.append(trimmed.left(trimmed.indexOf(QLatin1Char('-'))));
        }
    }
    return names;
}

// A dependency on no component of the product stops the installer on its
// first page: no selection can satisfy it.
void checkDependencies(const QList<Package> &packages, const QList<Package> &known)
{
    QSet<QString> names;
    for (const Package &package : known) {
        names.insert(package.name);
    }
    for (const Package &package : packages) {
        for (const QString &name : dependencyNames(package)) {
            if (!names.contains(name)) {
                fail(QStringLiteral("%1: Dependencies names \"%2\", which is no component of the product.")
                         .arg(package.descriptionPath(), name));
            }
        }
    }
}

// Packs the content of data (not the folder itself) into archivePath, every
// entry with the given time.
void packData(const QString &data, const QString &archivePath, const QDateTime &time)
{
    const QStringList entries =
        QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    if (entries.isEmpty()) {
        fail(QStringLiteral("%1 is empty.").arg(data));
    }
    QStringList sources;
    for (const QString &entry : entries) {
        sources.append(data + QLatin1Char('/') + entry);
    }
    QFile archive(archivePath);
    if (!archive.open(QIODevice::WriteOnly)) {
        fail(QStringLiteral("Cannot open %1: %2").arg(archivePath, archive.errorString()));
    }
    try {
        Lib7z::createArchive(&archive, sources, nullptr, Lib7z::StoredTimes::ModificationOnly, time);
    } catch (const Lib7z::SevenZipException &error) {
        fail(QStringLiteral("Cannot pack %1: %2").arg(data, error.message()));
    }
    if (!archive.flush()) {
        fail(QStringLiteral("Cannot write %1: %2").arg(archivePath, archive.errorString()));
    }
    archive.close();
}

qint64 totalSize(const QStringList &files)
{
    qint64 size = 0;
    for (const QString &file : files) {
        size += QFileInfo(file).size();
    }
    return size;
}

// The installer's own repository description: one "PackageUpdate" per
// package, its description's children with the name and sizes added.
// For a repository, metaSums holds each package's meta archive checksum: the
// description then asks for checksums and names the data archive.
QByteArray updatesXml(const QList<Package> &packages, const QString &applicationVersion,
                      const QHash<QString, QPair<qint64, qint64>> &sizes,
                      const QHash<QString, QByteArray> &metaSums = QHash<QString, QByteArray>())
{
    QDomDocument document;
    document.appendChild(document.createProcessingInstruction(QStringLiteral("xml"),
                                                              QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement root = document.createElement(QStringLiteral("Updates"));
    document.appendChild(root);
    const auto addText = [&document](QDomElement &parent, const QString &name, const QString &text) {
        QDomElement element = document.createElement(name);
        element.appendChild(document.createTextNode(text));
        parent.appendChild(element);
    };
    addText(root, QStringLiteral("ApplicationName"), QStringLiteral("{AnyApplication}"));
    addText(root, QStringLiteral("ApplicationVersion"), applicationVersion);
    if (!metaSums.isEmpty()) {
        addText(root, QStringLiteral("Checksum"), QStringLiteral("true"));
    }
    for (const Package &package : packages) {
        QDomElement update = document.createElement(QStringLiteral("PackageUpdate"));
        if (package.description.firstChildElement(QStringLiteral("Name")).isNull()) {
            addText(update, QStringLiteral("Name"), package.name);
        }
        for (QDomNode child = package.description.firstChild(); !child.isNull(); child = child.nextSibling()) {
            if (child.isElement()) {
                update.appendChild(document.importNode(child, true));
            }
        }
        if (sizes.contains(package.name) && package.description.firstChildElement(QStringLiteral("UpdateFile")).isNull()) {
            QDomElement file = document.createElement(QStringLiteral("UpdateFile"));
            file.setAttribute(QStringLiteral("CompressedSize"), QString::number(sizes.value(package.name).first));
            file.setAttribute(QStringLiteral("UncompressedSize"), QString::number(sizes.value(package.name).second));
            update.appendChild(file);
        }
        if (metaSums.contains(package.name)) {
            addText(update, QStringLiteral("SHA1"), QString::fromLatin1(metaSums.value(package.name)));
            if (sizes.contains(package.name)) {
                addText(update, QStringLiteral("DownloadableArchives"), QStringLiteral("data.7z"));
            }
        }
        root.appendChild(update);
    }
    return documentBytes(document);
}

// One compiled resource tree of files (resource path to file path).
void compileResources(const QMap<QString, QString> &files, const QString &work, const QString &rccPath)
{
    QByteArray qrc;
    QXmlStreamWriter writer(&qrc);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("RCC"));
    writer.writeStartElement(QStringLiteral("qresource"));
    writer.writeAttribute(QStringLiteral("prefix"), QStringLiteral("/"));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        writer.writeStartElement(QStringLiteral("file"));
        writer.writeAttribute(QStringLiteral("alias"), it.key());
        writer.writeCharacters(it.value());
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    const QString qrcPath = work + QStringLiteral("/meta.qrc");
    writeWhole(qrcPath, qrc);

    QProcess rcc;
    rcc.setProcessChannelMode(QProcess::MergedChannels);
    rcc.start(QStringLiteral(VANTLE_RCC),
              {QStringLiteral("-binary"), QStringLiteral("-no-compress"), qrcPath, QStringLiteral("-o"), rccPath});
    if (!rcc.waitForFinished(-1) || rcc.exitStatus() != QProcess::NormalExit || rcc.exitCode() != 0) {
        fail(QStringLiteral("rcc failed: %1 %2").arg(rcc.errorString(), QString::fromLocal8Bit(rcc.readAll())));
    }
}

QList<Package> readPackages(const QString &folder)
{
    QList<Package> packages;
    const QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        packages.append(readPackage(folder + QLatin1Char('/') + name));
    }
    return packages;
}

QByteArray sha1Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        fail(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    }
    return hash.result().toHex();
}

void copyFile(const QString &from, const QString &to)
{
    if (!QDir().mkpath(QFileInfo(to).absolutePath()) || !QFile::copy(from, to)) {
        fail(QStringLiteral("Cannot copy %1 to %2").arg(from, to));
    }
}

// Replaces target (a folder, never through a link) with staged.
void moveIntoPlace(const QString &staged, const QString &target)
{
    if (QFileInfo(target).isSymLink() || (QFileInfo::exists(target) && !QDir(target).removeRecursively())) {
        fail(QStringLiteral("Cannot replace %1").arg(target));
    }
    if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData()) != 0) {
        fail(QStringLiteral("Cannot move %1 to %2: %3").arg(staged, target, Vantle::osErrorText(errno)));
    }
}

// Stages the repository in work/repository.
void makeRepository(const QString &product, const QList<Package> &installerPackages,
                    const QString &applicationVersion, const QString &work)
{
    QList<Package> packages = installerPackages;
    const QList<Package> newer = readPackages(product + QStringLiteral("/updates"));
    for (const Package &update : newer) {
        auto same = std::find_if(packages.begin(), packages.end(),
                                 [&update](const Package &package) { return package.name == update.name; });
        if (same == packages.end()) {
            fail(QStringLiteral("%1 updates no package of %2/packages (a new component goes into packages/).")
                     .arg(update.folder, product));
        }
        // Only a newer version reaches installations that have the package.
        if (XoUpdater::compareVersion(update.version, same->version) <= 0) {
            fail(QStringLiteral("%1: the version %2 is not newer than %3 of %4.")
                     .arg(update.descriptionPath(), update.version, same->version, same->descriptionPath()));
        }
        *same = update;
    }
    checkDependencies(newer, packages);

    const QString staged = work + QStringLiteral("/repository");
    QHash<QString, QPair<qint64, qint64>> sizes;
    QHash<QString, QByteArray> metaSums;
    for (const Package &package : qAsConst(packages)) {
        const QString folder = staged + QLatin1Char('/') + package.name;
        if (!QDir().mkpath(folder)) {
            fail(QStringLiteral("Cannot create %1").arg(folder));
        }
        // The meta files below a folder of the package's name.
        const QString metaStage = work + QStringLiteral("/meta/") + package.name;
        copyFile(package.folder + QStringLiteral("/package.xml"), metaStage + QStringLiteral("/package.xml"));
        const QString meta = package.folder + QStringLiteral("/meta");
        for (const QString &file : filesBelow(meta)) {
            copyFile(file, metaStage + QLatin1Char('/') + relative(meta, file));
        }
        const QString metaArchive = folder + QLatin1Char('/') + package.version + QStringLiteral("meta.7z");
        QFile metaFile(metaArchive);
        if (!metaFile.open(QIODevice::WriteOnly)) {
            fail(QStringLiteral("Cannot open %1: %2").arg(metaArchive, metaFile.errorString()));
        }
        try {
            Lib7z::createArchive(&metaFile, {metaStage}, nullptr, Lib7z::StoredTimes::ModificationOnly,
                                 package.releaseTime);
        } catch (const Lib7z::SevenZipException &error) {
            fail(QStringLiteral("Cannot pack %1: %2").arg(metaStage, error.message()));
        }
        if (!metaFile.flush()) {
            fail(QStringLiteral("Cannot write %1: %2").arg(metaArchive, metaFile.errorString()));
        }
        metaFile.close();
        metaSums.insert(package.name, sha1Of(metaArchive));

        const QString data = package.folder + QStringLiteral("/data");
        if (!QFileInfo(data).isDir()) {
            continue;
        }
        const QString archive = folder + QLatin1Char('/') + package.version + QStringLiteral("data.7z");
        packData(data, archive, package.releaseTime);
        writeWhole(archive + QStringLiteral(".sha1"), sha1Of(archive));
        sizes.insert(package.name, qMakePair(QFileInfo(archive).size(), totalSize(filesBelow(data))));
    }
    writeWhole(staged + QStringLiteral("/Updates.xml"), updatesXml(packages, applicationVersion, sizes, metaSums));
}

// Where the installer's configuration says the repository is, and the name
// it shows for it.
struct RepositoryEntry
{
    QString url;
    QString name;
};

// The configuration with the repository added to the repositories it names.
QByteArray configWithRepository(const QString &config, const RepositoryEntry &repository)
{
    QDomDocument document = readXml(config);
    QDomElement root = document.documentElement();
    QDomElement repositories = root.firstChildElement(QStringLiteral("RemoteRepositories"));
    if (repositories.isNull()) {
        repositories = document.createElement(QStringLiteral("RemoteRepositories"));
        root.appendChild(repositories);
    }
    QDomElement entry = document.createElement(QStringLiteral("Repository"));
    const auto addText = [&document, &entry](const QString &name, const QString &text) {
        QDomElement element = document.createElement(name);
        element.appendChild(document.createTextNode(text));
        entry.appendChild(element);
    };
    addText(QStringLiteral("Url"), repository.url);
    addText(QStringLiteral("Enabled"), QStringLiteral("1"));
    addText(QStringLiteral("DisplayName"), repository.name);
    repositories.appendChild(entry);
    return documentBytes(document);
}

QByteArray infoPlist(const QString &executable)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "<key>CFBundleExecutable</key>\n<string>" + executable.toUtf8() + "</string>\n"
           "<key>CFBundleName</key>\n<string>" + executable.toUtf8() + "</string>\n"
           "<key>CFBundlePackageType</key>\n<string>APPL</string>\n"
           "</dict>\n</plist>\n";
}

void makeBundle(const QString &productPath, const QString &executablePath, const QString &bundleArgument,
                const QString &repository, const QString &repositoryUrl, const QString &repositoryName)
{
    const QString product = QFileInfo(productPath).absoluteFilePath();
    const QFileInfo bundleInfo(bundleArgument);
    if (bundleInfo.suffix() != QLatin1String("app") || bundleInfo.completeBaseName().isEmpty()) {
        fail(QStringLiteral("The output bundle must be named <Name>.app: %1").arg(bundleArgument));
    }
    if (!QFileInfo(executablePath).isExecutable()) {
        fail(QStringLiteral("%1 is no executable.").arg(executablePath));
    }
    const QString config = product + QStringLiteral("/config/config.xml");
    const QDomElement configuration = readXml(config).documentElement();
    // Without them the installer stops as it starts.
    for (const QString &required : {QStringLiteral("Name"), QStringLiteral("Version")}) {
        if (childText(configuration, required).isEmpty()) {
            fail(QStringLiteral("%1: \"%2\" is required.").arg(config, required));
        }
    }
    const QString applicationVersion = childText(configuration, QStringLiteral("Version"));
    const QString controlScript = childText(configuration, QStringLiteral("ControlScript"));
    if (!controlScript.isEmpty()) {
        const QString path = product + QStringLiteral("/config/") + controlScript;
        if (!QFileInfo(path).isFile()) {
            fail(QStringLiteral("%1 names \"%2\", which is not in %3/config.").arg(config, controlScript, product));
        }
        checkScript(path);
    }

    const QList<Package> packages = readPackages(product + QStringLiteral("/packages"));
    if (packages.isEmpty()) {
        fail(QStringLiteral("%1/packages holds no package.").arg(product));
    }
    checkDependencies(packages, packages);

    const QString parent = bundleInfo.absolutePath();
    if (!QDir().mkpath(parent)) {
        fail(QStringLiteral("Cannot create %1").arg(parent));
    }
    QTemporaryDir work(parent + QStringLiteral("/.makesample-XXXXXX"));
    if (!work.isValid()) {
        fail(QStringLiteral("Cannot create a work folder in %1: %2").arg(parent, work.errorString()));
    }

    // The meta resources: the configuration folder, each package's meta files
    // and the description of the packages.
    QMap<QString, QString> metaFiles;
    for (const QString &file : filesBelow(product + QStringLiteral("/config"))) {
        metaFiles.insert(QStringLiteral("installer-config/") + relative(product + QStringLiteral("/config"), file), file);
    }
    RepositoryEntry repositoryEntry;
    if (!repository.isEmpty()) {
        makeRepository(product, packages, applicationVersion, work.path());
        RepositoryEntry &entry = repositoryEntry;
        entry.url = repositoryUrl.isEmpty()
            ? QUrl::fromLocalFile(QFileInfo(repository).absoluteFilePath()).toString()
            : repositoryUrl;
        entry.name = repositoryName.isEmpty()
            ? childText(configuration, QStringLiteral("Name")) + QStringLiteral(" repository")
            : repositoryName;
        const QString withRepository = work.filePath(QStringLiteral("config.xml"));
        writeWhole(withRepository, configWithRepository(config, entry));
        metaFiles.insert(QStringLiteral("installer-config/config.xml"), withRepository);
    }
    Vantle::ResourceCollectionManager manager;
    QHash<QString, QPair<qint64, qint64>> sizes;
    for (const Package &package : qAsConst(packages)) {
        const QString meta = package.folder + QStringLiteral("/meta");
        for (const QString &file : filesBelow(meta)) {
            metaFiles.insert(package.name + QLatin1Char('/') + relative(meta, file), file);
        }
        const QString data = package.folder + QStringLiteral("/data");
        if (!QFileInfo(data).isDir()) {
            continue;
        }
        const QString archiveName = package.version + QStringLiteral("data.7z");
        const QString archivePath = work.filePath(package.name + QLatin1Char('-') + archiveName);
        packData(data, archivePath, package.releaseTime);
        sizes.insert(package.name, qMakePair(QFileInfo(archivePath).size(), totalSize(filesBelow(data))));
        Vantle::ResourceCollection collection(package.name.toUtf8());
        collection.appendResource(
            QSharedPointer<Vantle::Resource>(new Vantle::Resource(archivePath, archiveName.toUtf8())));
        manager.insertCollection(collection);
    }
    // A product without repositories installs from its own data alone: the
    // installer then asks for none.
    if (configuration.firstChildElement(QStringLiteral("RemoteRepositories")).isNull()) {
        const QString internal = work.filePath(QStringLiteral("config-internal.ini"));
        writeWhole(internal, "[General]\nofflineOnly=true\n");
        metaFiles.insert(QStringLiteral("config/config-internal.ini"), internal);
    }
    const QString updates = work.filePath(QStringLiteral("Updates.xml"));
    writeWhole(updates, updatesXml(packages, applicationVersion, sizes));
    metaFiles.insert(QStringLiteral("Updates.xml"), updates);
    const QString rccPath = work.filePath(QStringLiteral("meta.rcc"));
    compileResources(metaFiles, work.path(), rccPath);
    Vantle::ResourceCollection meta(QByteArrayLiteral("QResources"));
    meta.appendResource(QSharedPointer<Vantle::Resource>(new Vantle::Resource(rccPath)));
    manager.insertCollection(meta);

    // The bundle.
    const QString name = bundleInfo.completeBaseName();
    const QString staged = work.filePath(bundleInfo.fileName());
    const QString contents = staged + QStringLiteral("/Contents");
    if (!QDir().mkpath(contents + QStringLiteral("/MacOS")) || !QDir().mkpath(contents + QStringLiteral("/Resources"))) {
        fail(QStringLiteral("Cannot create %1").arg(contents));
    }
    const QString executable = contents + QStringLiteral("/MacOS/") + name;
    if (!QFile::copy(executablePath, executable)
        || !QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther)) {
        fail(QStringLiteral("Cannot copy %1 to %2").arg(executablePath, executable));
    }
    writeWhole(contents + QStringLiteral("/Info.plist"), infoPlist(name));
    writeWhole(contents + QStringLiteral("/PkgInfo"), "APPL????");

    // The bundle is staged as a whole, so the data file needs no save file
    // of its own; the writer takes a QFile.
    QFile data(contents + QStringLiteral("/Resources/installer.dat"));
    if (!data.open(QIODevice::WriteOnly)) {
        fail(QStringLiteral("Cannot open %1: %2").arg(data.fileName(), data.errorString()));
    }
    Vantle::BinaryContent::writeBinaryContent(&data, {}, manager, Vantle::InstallerMarker, Vantle::InstallerCookie);
    if (!data.flush() || ::fsync(data.handle()) != 0) {
        fail(QStringLiteral("Cannot write %1: %2").arg(data.fileName(), data.errorString()));
    }
    data.close();

    // Into place: the earlier bundle goes first, since a folder cannot be
    // renamed over a folder that is not empty.
    moveIntoPlace(staged, bundleInfo.absoluteFilePath());
    std::printf("Made the installer %s.\n", qPrintable(bundleInfo.absoluteFilePath()));
    if (!repository.isEmpty()) {
        const QString repositoryPath = QFileInfo(repository).absoluteFilePath();
        moveIntoPlace(work.filePath(QStringLiteral("repository")), repositoryPath);
        std::printf("Made the repository %s; the installer names it as %s.\n", qPrintable(repositoryPath),
                    qPrintable(repositoryEntry.url));
    }
}

} // namespace

const char layout[] = R"(A product folder holds:
  config/config.xml              the installer configuration; the other files
                                 of config/ go with it (control script, images)
  packages/<Name>/package.xml    a "Package" element describing the component
                                 (Version and ReleaseDate required)
  packages/<Name>/meta/          the files package.xml names (script, licences,
                                 user interfaces, translations)
  packages/<Name>/data/          what the component installs
  updates/<Name>/                a newer version of a package, laid out as in
                                 packages/, put only into the repository

The bundle <Name>.app holds a copy of the executable as Contents/MacOS/<Name>
and the product in Contents/Resources/installer.dat. With a repository folder
the maker also writes the product's repository there (Updates.xml and one
folder per package), and the installer's configuration names it: by the
folder's file URL, or by the URL given with --repository-url, where the
folder's content is to be served. The guide docs/making-a-product.md of the
sources describes every setting the installer reads.)";

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Every refusal is printed once, by main: the library's own debug line
    // about each error it raises is no news here.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(
        "Turns a product folder into an installer bundle and, with a repository folder, the product's "
        "repository.\n\n") + QString::fromLatin1(layout));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Prints this text."));
    const QCommandLineOption url(QStringLiteral("repository-url"),
                                 QStringLiteral("The URL under which the repository folder's content is served; "
                                                "the configuration names it in place of the folder."),
                                 QStringLiteral("URL"));
    const QCommandLineOption name(QStringLiteral("repository-name"),
                                  QStringLiteral("The name the installer shows for the repository (default: the "
                                                 "configuration's Name followed by \" repository\")."),
                                  QStringLiteral("NAME"));
    parser.addOption(help);
    parser.addOption(url);
    parser.addOption(name);
    parser.addPositionalArgument(QStringLiteral("product"), QStringLiteral("The product folder."));
    parser.addPositionalArgument(QStringLiteral("executable"), QStringLiteral("The vantle executable."));
    parser.addPositionalArgument(QStringLiteral("bundle"), QStringLiteral("The bundle to make, <Name>.app."));
    parser.addPositionalArgument(QStringLiteral("repository"), QStringLiteral("The repository folder to make."),
                                 QStringLiteral("[repository]"));

    const auto usageError = [&parser](const QString &message) {
        std::fprintf(stderr, "makesample: %s\n\n%s", qPrintable(message), qPrintable(parser.helpText()));
        return 2;
    };
    if (!parser.parse(app.arguments())) {
        return usageError(parser.errorText());
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 3 && arguments.size() != 4) {
        return usageError(QStringLiteral("Give the product folder, the executable, the bundle and, if wanted, the "
                                         "repository folder."));
    }
    const QString repository = arguments.value(3);
    const QString repositoryUrl = parser.value(url);
    const QString repositoryName = parser.value(name);
    if (repository.isEmpty() && (parser.isSet(url) || parser.isSet(name))) {
        return usageError(QStringLiteral("--repository-url and --repository-name describe the repository the maker "
                                         "makes: give its folder."));
    }
    if (parser.isSet(url)) {
        const QUrl parsed(repositoryUrl, QUrl::StrictMode);
        if (!parsed.isValid() || parsed.isRelative() || (parsed.host().isEmpty() && !parsed.isLocalFile())) {
            return usageError(QStringLiteral("Not an absolute URL: \"%1\"").arg(repositoryUrl));
        }
    }
    if (parser.isSet(name) && repositoryName.trimmed().isEmpty()) {
        return usageError(QStringLiteral("The repository's name is empty."));
    }
    try {
        makeBundle(arguments.at(0), arguments.at(1), arguments.at(2), repository, repositoryUrl, repositoryName);
    } catch (const Vantle::Error &error) {
        std::fprintf(stderr, "makesample: %s\n", qPrintable(error.message()));
        return 1;
    }
    return 0;
}
