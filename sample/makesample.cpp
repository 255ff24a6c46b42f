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
// updates/<Name>/ stands there for the one in packages/ or online/, and the
// packages of online/ are there alone, not in the bundle. The installer's
// configuration names the repository by the folder's file URL or by the URL
// given with --repository-url; the installer itself still installs from its
// own data alone. With --maintenance-tool, the bundle and the repository
// also hold the executable as the component "vantle.maintenancetool" of the
// configuration's version, whose script makes it the installed maintenance
// tool: raising the version ships a new executable to every installation.
// The bundle and the repository are each assembled beside their place and
// moved there when complete, so a failed run leaves earlier ones untouched.

#include "archive/lib7z_facade.h"
#include "components/component.h"
#include "components/scriptengine.h"
#include "core/componentreference.h"
#include "core/packagemanagercore.h"
#include "data/binarycontent.h"
#include "data/resource.h"
#include "data/resourcecollection.h"
#include "data/resourcecollectionmanager.h"
#include "foundation/errors.h"
#include "foundation/settings.h"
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
#include <QJSValueIterator>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSemaphore>
#include <QThread>
#include <QSet>
#include <QTemporaryDir>
#include <QTime>
#include <QUrl>
#include <QXmlStreamWriter>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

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

// Warnings about what the installer will not read; printed when the product
// was made, so that a refusal stays the one message of a failed run.
QStringList warnings;

// The number of single-character edits (insertion, removal, replacement,
// swap of neighbours) that turn a into b, letter case ignored.
int editDistance(const QString &a, const QString &b)
{
    const QString x = a.toCaseFolded();
    const QString y = b.toCaseFolded();
    QVector<QVector<int>> d(x.size() + 1, QVector<int>(y.size() + 1));
    for (int i = 0; i <= x.size(); ++i) {
        d[i][0] = i;
    }
    for (int j = 0; j <= y.size(); ++j) {
        d[0][j] = j;
    }
    for (int i = 1; i <= x.size(); ++i) {
        for (int j = 1; j <= y.size(); ++j) {
            const int cost = x.at(i - 1) == y.at(j - 1) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && x.at(i - 1) == y.at(j - 2) && x.at(i - 2) == y.at(j - 1)) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[x.size()][y.size()];
}

// Names every child element of root that the installer does not read:
// known holds what its reader takes (the reader's own list). One that is a
// known name misspelt ("Licences", "version") is refused, since what it was
// meant to say is silently lost; any other is a warning, as an element of
// the packager's own may be.
void checkElements(const QString &path, const QDomElement &root, const QStringList &known)
{
    QStringList unknown;
    for (QDomElement child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString name = child.tagName();
        if (known.contains(name) || unknown.contains(name)) {
            continue;
        }
        QString nearest;
        int distance = std::numeric_limits<int>::max();
        for (const QString &candidate : known) {
            const int d = editDistance(name, candidate);
            if (d < distance) {
                distance = d;
                nearest = candidate;
            }
        }
        if (distance <= (nearest.size() >= 6 ? 2 : 1)) {
            fail(QStringLiteral("%1, line %2: the installer reads no element \"%3\"; did you mean \"%4\"?")
                     .arg(path)
                     .arg(child.lineNumber())
                     .arg(name, nearest));
        }
        unknown.append(name);
    }
    for (const QString &name : qAsConst(unknown)) {
        warnings.append(QStringLiteral("%1: the installer does not read the element \"%2\".").arg(path, name));
    }
}

// The names of the installer's script globals (installer, gui, buttons,
// Vantle, ...): those its own script engine adds to a plain engine's.
QStringList installerGlobals()
{
    const auto names = [](const QJSValue &object) {
        QStringList list;
        QJSValueIterator it(object);
        while (it.hasNext()) {
            it.next();
            list.append(it.name());
        }
        return list;
    };
    Vantle::ScriptEngine installers(nullptr);
    QJSEngine plain;
    const QStringList plainNames = names(plain.globalObject());
    QStringList globals;
    for (const QString &name : names(installers.globalObject())) {
        if (!plainNames.contains(name)) {
            globals.append(name);
        }
    }
    return globals;
}

// How long a script's loading (its code outside functions and its
// constructor) may run in the check.
constexpr int scriptDeadlineMs = 10000;

// The objects that the installer publishes to scripts once its wizard is
// built: its pages, under their object names.
const QStringList pageGlobals{QStringLiteral("IntroductionPage"),       QStringLiteral("TargetDirectoryPage"),
                              QStringLiteral("ComponentSelectionPage"), QStringLiteral("LicenseAgreementPage"),
                              QStringLiteral("StartMenuDirectoryPage"), QStringLiteral("ReadyForInstallationPage"),
                              QStringLiteral("PerformInstallationPage"), QStringLiteral("FinishedPage"),
                              QStringLiteral("RestartPage")};

// The object names of the root widgets of the forms below folder: a form
// that a script shows as a page is published under that name too.
QStringList formGlobals(const QString &folder)
{
    QStringList names;
    QDirIterator it(folder, {QStringLiteral("*.ui")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        QDomDocument form;
        if (!file.open(QIODevice::ReadOnly) || !form.setContent(&file)) {
            continue;
        }
        const QString name =
            form.documentElement().firstChildElement(QStringLiteral("widget")).attribute(QStringLiteral("name"));
        if (!name.isEmpty()) {
            names.append(name);
            names.append(QStringLiteral("Dynamic") + name);
        }
    }
    return names;
}

// Refuses a script that every user of the product would see fail as it
// loads: one that does not parse, that defines no constructor named context
// ("Component" for a component script, "Controller" for the control
// script), whose code outside functions fails, or whose constructor throws.
// The installer loads every component script at its start, also that of a
// component nobody selects, and stops at the first such failure. The script
// runs as the installer runs it, in a function after injection, and its
// constructor is called, but in a plain engine whose installer globals
// (those of the engine, the pages and the forms in published) are
// stand-ins that answer every use with another stand-in: what depends on a
// user's machine or choices is not judged, and no method is called.
void checkScript(const QString &path, const QString &context, const QString &injection,
                 const QStringList &published = QStringList())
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
    const QString text = QString::fromUtf8(bytes);
    QJSEngine engine;
    // Parsed first, unrun: a syntax error is reported without running anything.
    const QJSValue parsed = engine.evaluate(QLatin1String("(function() {") + text + QLatin1String(";})"), path, 1);
    const auto refuse = [&path](const QJSValue &error, const QString &where) {
        const int line = error.property(QStringLiteral("lineNumber")).toInt();
        if (line > 0) {
            fail(QStringLiteral("%1, line %2: %3%4").arg(path).arg(line).arg(where, error.toString()));
        }
        fail(QStringLiteral("%1: %2%3").arg(path, where, error.toString()));
    };
    if (parsed.isError()) {
        refuse(parsed, QString());
    }
    engine.installExtensions(QJSEngine::TranslationExtension);
    static const QStringList globals = installerGlobals() + pageGlobals;
    QJSValue standIn = engine.evaluate(QStringLiteral(
        "(function() {"
        "    var handler = {};"
        "    var standIn = new Proxy(function() {}, handler);"
        "    handler.get = function(target, name) {"
        "        return name === Symbol.toPrimitive ? function() { return \"\"; } : standIn;"
        "    };"
        "    handler.apply = function() { return standIn; };"
        "    handler.construct = function() { return standIn; };"
        "    return standIn;"
        "})()"));
    for (const QString &name : globals + published) {
        engine.globalObject().setProperty(name, standIn);
    }
    // Loading that loops on a stand-in's answer would run for ever: it is
    // stopped after a while, and the script is not judged.
    QSemaphore done;
    std::unique_ptr<QThread> watchdog(QThread::create([&engine, &done] {
        if (!done.tryAcquire(1, scriptDeadlineMs)) {
            engine.setInterrupted(true);
        }
    }));
    watchdog->start();
    // The text comes first and the constructor's call after it, on the
    // text's last line, as the installer loads it: an error's line is the
    // file's. How far the loading came tells what failed.
    const QString stage = QStringLiteral("__makesampleStage");
    engine.globalObject().setProperty(stage, 0);
    const QJSValue result = engine.evaluate(
        QLatin1String("(function() {") + injection + text
            + QStringLiteral(";    %2 = 1; if (typeof %1 != \"function\") return;"
                             "    %2 = 2; new %1; %2 = 3;})()")
                  .arg(context, stage),
        path, 1);
    done.release();
    watchdog->wait();
    if (engine.isInterrupted()) {
        warnings.append(QStringLiteral("%1: its loading did not end within %2 seconds; it was not checked.")
                            .arg(path)
                            .arg(scriptDeadlineMs / 1000));
        return;
    }
    switch (engine.globalObject().property(stage).toInt()) {
    case 0:
        refuse(result, QString());
        break;
    case 1:
        fail(QStringLiteral("%1 defines no constructor \"%2\" (function %2() { ... }): the installer cannot load it.")
                 .arg(path, context));
        break;
    case 2:
        refuse(result, QStringLiteral("the constructor %1 throws: ").arg(context));
        break;
    default:
        break;
    }
}

// Whether compareVersion() orders version rightly against every other such
// version: it splits at "." and "-" and compares the parts as numbers, but
// takes a part that is no number (a blank, a letter, nothing) for 0 against
// a number and compares two such parts as texts, so that "1.0 beta" equals
// "1.0", "v2" is older than "1" and "1..0" is older than "1.0".
bool isOrderedVersion(const QString &version)
{
    static const QRegularExpression form(QStringLiteral("^\\d{1,9}([.-]\\d{1,9})*$"));
    return form.match(version).hasMatch();
}

// A description larger than this is no description a packager wrote by
// hand: the installer reads every one into memory at its start.
constexpr qint64 descriptionSizeBound = 1024 * 1024;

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
    if (QFileInfo(path).size() > descriptionSizeBound) {
        warnings.append(QStringLiteral("%1 is larger than %2 KiB (%3 bytes): every installer and maintenance tool "
                                       "reads it whole at its start.")
                            .arg(path)
                            .arg(descriptionSizeBound / 1024)
                            .arg(QFileInfo(path).size()));
    }
    QDomDocument document = readXml(path);
    package.description = document.documentElement();
    if (package.description.tagName() != QLatin1String("Package")) {
        fail(QStringLiteral("%1: the root element is not \"Package\".").arg(path));
    }
    checkElements(path, package.description, Vantle::Component::descriptionElements());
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
    if (!isOrderedVersion(package.version)) {
        fail(QStringLiteral("%1: the version \"%2\" is not numbers separated by \".\" or \"-\" (such as 1.0.2 "
                            "or 2.1-3): the maintenance tool would compare it wrongly with other versions.")
                 .arg(path, package.version));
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
        // As the installer loads it, with the component (here a stand-in)
        // in the variable "component".
        checkScript(folder + QStringLiteral("/meta/") + script, QStringLiteral("Component"),
                    QStringLiteral("var component = installer; component.name;"),
                    formGlobals(folder + QStringLiteral("/meta")));
    }
    return package;
}

// The components a package's Dependencies name, each without its version
// requirement, split as the installer splits a reference. An entry with a
// variable is known only where it installs. A requirement written without
// "-" would be read as part of the name.
QStringList dependencyNames(const Package &package)
{
    static const QRegularExpression requirement(QStringLiteral("[<=>]"));
    QStringList names;
    const QStringList entries = childText(package.description, QStringLiteral("Dependencies"))
                                    .split(QRegularExpression(QStringLiteral("\\s*,\\s*")), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        const QString trimmed = entry.trimmed();
        if (trimmed.isEmpty() || trimmed.contains(QLatin1Char('@'))) {
            continue;
        }
        const QString name = Vantle::splitComponentReference(trimmed).first;
        const int operators = name.indexOf(requirement);
        if (operators > 0) {
            fail(QStringLiteral("%1: the Dependencies entry \"%2\" has a version requirement without \"-\" before "
                                "it: write \"%3\".")
                     .arg(package.descriptionPath(), trimmed,
                          trimmed.left(operators) + QLatin1Char('-') + trimmed.mid(operators)));
        }
        names.append(name);
    }
    return names;
}

// Dependencies that lead back to where they start: the installer cannot
// order such components, and stops on its first page. Named in the order
// they depend on each other, from the first package by name.
void checkCycles(const QList<Package> &known)
{
    QHash<QString, QStringList> dependencies;
    for (const Package &package : known) {
        dependencies.insert(package.name, dependencyNames(package));
    }
    enum Mark { Unseen, OnPath, Done };
    QHash<QString, Mark> marks;
    QStringList path;
    std::function<void(const QString &)> visit = [&](const QString &name) {
        marks.insert(name, OnPath);
        path.append(name);
        for (const QString &dependency : dependencies.value(name)) {
            if (!dependencies.contains(dependency)) {
                continue;
            }
            const Mark mark = marks.value(dependency, Unseen);
            if (mark == OnPath) {
                const QStringList cycle = path.mid(path.indexOf(dependency)) + QStringList{dependency};
                fail(QStringLiteral("The Dependencies of these components make a cycle, which no installation can "
                                    "order: %1.")
                         .arg(cycle.join(QStringLiteral(" -> "))));
            }
            if (mark == Unseen) {
                visit(dependency);
            }
        }
        path.removeLast();
        marks.insert(name, Done);
    };
    for (const Package &package : known) {
        if (marks.value(package.name, Unseen) == Unseen) {
            visit(package.name);
        }
    }
}

// A dependency on no component of the product stops the installer on its
// first page: no selection can satisfy it; so does a cycle. The components
// of unreachable are the product's too, but where packages install they are
// not to be had.
void checkDependencies(const QList<Package> &packages, const QList<Package> &known,
                       const QList<Package> &unreachable = QList<Package>())
{
    QSet<QString> names;
    for (const Package &package : known) {
        names.insert(package.name);
    }
    QSet<QString> elsewhere;
    for (const Package &package : unreachable) {
        elsewhere.insert(package.name);
    }
    for (const Package &package : packages) {
        for (const QString &name : dependencyNames(package)) {
            if (elsewhere.contains(name)) {
                fail(QStringLiteral("%1: Dependencies names \"%2\", which is published only in the repository "
                                    "(online/): the installer, which installs from its own data, cannot have it.")
                         .arg(package.descriptionPath(), name));
            }
            if (!names.contains(name)) {
                fail(QStringLiteral("%1: Dependencies names \"%2\", which is no component of the product.")
                         .arg(package.descriptionPath(), name));
            }
        }
    }
    checkCycles(known);
}

// A dependency with a version requirement that the version published
// beside it does not meet: no installation can have that package, and
// where a repository holds it, the maintenance tool leaves it out. Each
// package of packages is judged against the versions of published, the
// set it is installed from.
void checkDependencyVersions(const QList<Package> &packages, const QList<Package> &published)
{
    QHash<QString, QString> versions;
    for (const Package &package : published) {
        versions.insert(package.name, package.version);
    }
    for (const Package &package : packages) {
        const QStringList entries = childText(package.description, QStringLiteral("Dependencies"))
                                        .split(QRegularExpression(QStringLiteral("\\s*,\\s*")), Qt::SkipEmptyParts);
        for (const QString &entry : entries) {
            const QString trimmed = entry.trimmed();
            if (trimmed.isEmpty() || trimmed.contains(QLatin1Char('@'))) {
                continue;
            }
            const QPair<QString, QString> reference = Vantle::splitComponentReference(trimmed);
            if (reference.second.isEmpty() || !versions.contains(reference.first)) {
                continue;
            }
            const QString version = versions.value(reference.first);
            if (!Vantle::PackageManagerCore::versionMatches(version, reference.second)) {
                fail(QStringLiteral("%1: the Dependencies entry \"%2\" asks for a version that none published "
                                    "meets: %3 is published as %4.")
                         .arg(package.descriptionPath(), trimmed, reference.first, version));
            }
        }
    }
}

// Every name a package's Replaces lists, split as the installer splits it.
QStringList replacedNames(const Package &package)
{
    QStringList names;
    const QStringList parts = childText(package.description, QStringLiteral("Replaces"))
                                  .split(QRegularExpression(QStringLiteral("\\s*,\\s*")), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QString name = part.trimmed();
        if (!name.isEmpty()) {
            names.append(name);
        }
    }
    return names;
}

// A Replaces entry names the component that a renamed one takes the place
// of: one of the product, or one the repository being replaced published
// (the name an earlier version went by). Any other name is a slip, and the
// rename would silently not happen.
void checkReplaces(const QList<Package> &packages, const QSet<QString> &known)
{
    for (const Package &package : packages) {
        for (const QString &name : replacedNames(package)) {
            if (name == package.name) {
                fail(QStringLiteral("%1: Replaces names \"%2\", the component itself.")
                         .arg(package.descriptionPath(), name));
            }
            if (!known.contains(name)) {
                fail(QStringLiteral("%1: Replaces names \"%2\", which is no component of the product nor of the "
                                    "repository it replaces.")
                         .arg(package.descriptionPath(), name));
            }
        }
    }
}

// The components an existing repository at path publishes, and those its
// packages replace: a rename published already, which installations not yet
// updated still go by, stays known when the repository is made again (none
// where there is none, or its Updates.xml cannot be read).
QSet<QString> publishedNames(const QString &path)
{
    QSet<QString> names;
    QFile file(path + QStringLiteral("/Updates.xml"));
    QDomDocument document;
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || !document.setContent(&file)) {
        return names;
    }
    for (QDomElement update = document.documentElement().firstChildElement(QStringLiteral("PackageUpdate"));
         !update.isNull(); update = update.nextSiblingElement(QStringLiteral("PackageUpdate"))) {
        const QString name = childText(update, QStringLiteral("Name"));
        if (!name.isEmpty()) {
            names.insert(name);
        }
        const QStringList replaced = childText(update, QStringLiteral("Replaces"))
                                         .split(QRegularExpression(QStringLiteral("\\s*,\\s*")), Qt::SkipEmptyParts);
        for (const QString &entry : replaced) {
            if (!entry.trimmed().isEmpty()) {
                names.insert(entry.trimmed());
            }
        }
    }
    return names;
}

// A component with components below it (a.b below a, also a.b.c where
// there is no a.b) is ticked only through them: the installer's tree shows
// its state as that of its children, so its own Default has no effect, and
// the installer starts with it unticked. Named for each of checked, among
// all the product's components.
void warnDefaultsWithChildren(const QList<Package> &checked, const QList<Package> &all)
{
    for (const Package &package : checked) {
        const QString value = childText(package.description, QStringLiteral("Default")).trimmed();
        if (value.compare(QLatin1String("true"), Qt::CaseInsensitive) != 0
            && value.compare(QLatin1String("script"), Qt::CaseInsensitive) != 0) {
            continue;
        }
        const QString prefix = package.name + QLatin1Char('.');
        const auto child = std::find_if(all.cbegin(), all.cend(),
                                        [&prefix](const Package &other) { return other.name.startsWith(prefix); });
        if (child == all.cend()) {
            continue;
        }
        warnings.append(QStringLiteral("%1: \"%2\" has components below it (%3), so the installer does not take "
                                       "its Default: it starts unticked, and is ticked only through them. Put what "
                                       "it installs by default into a component below it with <Default>true"
                                       "</Default> (such as %2.main).")
                            .arg(package.descriptionPath(), package.name, child->name));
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

// Refuses a target that moveIntoPlace() cannot replace: a link, or what is
// no folder.
void checkReplaceable(const QString &target)
{
    const QFileInfo info(target);
    if (info.isSymLink() || (info.exists() && !info.isDir())) {
        fail(QStringLiteral("Cannot replace %1: it is no folder.").arg(target));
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
                    const QString &applicationVersion, const QString &work, const QSet<QString> &known)
{
    QList<Package> packages = installerPackages;
    const QList<Package> newer = readPackages(product + QStringLiteral("/updates"));
    for (const Package &update : newer) {
        auto same = std::find_if(packages.begin(), packages.end(),
                                 [&update](const Package &package) { return package.name == update.name; });
        if (same == packages.end()) {
            fail(QStringLiteral("%1 updates no package of %2/packages or %2/online (a new component goes into "
                                "packages/ or online/).")
                     .arg(update.folder, product));
        }
        // Only a newer version reaches installations that have the package.
        if (XoUpdater::compareVersion(update.version, same->version) <= 0) {
            fail(QStringLiteral("%1: the version %2 is not newer than %3 of %4.")
                     .arg(update.descriptionPath(), update.version, same->version, same->descriptionPath()));
        }
        // An installation orders what it has by version; a date before the
        // one it has would tell the user the update is older.
        if (update.releaseTime < same->releaseTime) {
            fail(QStringLiteral("%1: the ReleaseDate %2 is earlier than %3 of %4, the version it updates.")
                     .arg(update.descriptionPath(), childText(update.description, QStringLiteral("ReleaseDate")),
                          childText(same->description, QStringLiteral("ReleaseDate")), same->descriptionPath()));
        }
        *same = update;
    }
    checkDependencies(newer, packages);
    checkDependencyVersions(packages, packages);
    checkReplaces(newer, known);
    warnDefaultsWithChildren(newer, packages);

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

// The component that carries the maintenance tool's executable: the
// installer and every update install it, and its script hands the file to
// the writer of the maintenance tool, which makes it the installed tool and
// removes it. Essential, so that an installation that does not have it yet,
// or has an older one, is offered it before anything else, and the tool
// starts again as the new one.
const QString toolPackageName = QStringLiteral("vantle.maintenancetool");
// Where the component's archive puts the executable, below the target
// folder, until the writer takes it.
const QString toolPackageFile = QStringLiteral(".vantle.maintenancetool.executable");

// The day the executable was built, as its --version says: the same file
// always gives the same day, whatever else of the product changes, so the
// component's archives stay the same bytes under one version; a newer build
// gives a later day.
QDate buildDay(const QString &executable)
{
    QProcess process;
    process.start(executable, {QStringLiteral("--version")});
    const bool finished = process.waitForFinished(60000);
    if (!finished) {
        process.kill();
        process.waitForFinished(10000);
    }
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        fail(QStringLiteral("%1 --version failed: %2")
                 .arg(executable, finished ? QString::fromLocal8Bit(process.readAllStandardError()).trimmed()
                                           : process.errorString()));
    }
    // The compiler's date: "Dec 17 2026", the day padded with a blank.
    static const QRegularExpression line(QStringLiteral("Build date: \"([A-Z][a-z]{2}) +(\\d{1,2}) (\\d{4})\""));
    const QRegularExpressionMatch match = line.match(QString::fromLocal8Bit(process.readAllStandardOutput()));
    static const QStringList months{QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                    QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                    QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                    QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    const QDate day = match.hasMatch() ? QDate(match.captured(3).toInt(), months.indexOf(match.captured(1)) + 1,
                                               match.captured(2).toInt())
                                       : QDate();
    if (!day.isValid()) {
        fail(QStringLiteral("%1 --version names no build date.").arg(executable));
    }
    return day;
}

// Stages the component in work/tool/<name>, of the product's version and
// dated with the executable's build day, and reads it as any other package.
Package stageToolPackage(const QString &executable, const QString &version, const QList<Package> &products,
                         const QString &config, const QString &work)
{
    if (!XoUpdater::UpdatesInfo::isSafeVersion(version) || !isOrderedVersion(version)) {
        fail(QStringLiteral("%1: the Version \"%2\" is not numbers separated by \".\" or \"-\" (such as 1.0.2 or "
                            "2.1-3): --maintenance-tool publishes the executable with the product's version, and the "
                            "maintenance tool would compare it wrongly.")
                 .arg(config, version));
    }
    for (const Package &package : products) {
        if (package.name == toolPackageName) {
            fail(QStringLiteral("%1: \"%2\" is the name of the component that --maintenance-tool makes.")
                     .arg(package.folder, toolPackageName));
        }
    }
    const QString folder = work + QStringLiteral("/tool/") + toolPackageName;
    if (!QDir().mkpath(folder + QStringLiteral("/meta")) || !QDir().mkpath(folder + QStringLiteral("/data"))) {
        fail(QStringLiteral("Cannot create %1").arg(folder));
    }
    const QString day = buildDay(executable).toString(QStringLiteral("yyyy-MM-dd"));
    const char description[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Package>
    <DisplayName>Maintenance tool</DisplayName>
    <Description>The executable of the maintenance tool.</Description>
    <Version>%1</Version>
    <ReleaseDate>%2</ReleaseDate>
    <Virtual>true</Virtual>
    <ForcedInstallation>true</ForcedInstallation>
    <Essential>true</Essential>
    <Script>installscript.qs</Script>
</Package>
)";
    writeWhole(folder + QStringLiteral("/package.xml"), QString::fromLatin1(description).arg(version, day).toUtf8());
    const char script[] = R"(// Made by makesample --maintenance-tool: the archive puts the executable
// below the target folder, and the maintenance tool written at the end of
// the run is that file, which then goes.
function Component()
{
}

Component.prototype.createOperations = function()
{
    component.createOperations();
    installer.setInstallerBaseBinary("@TargetDir@/%1");
}
)";
    writeWhole(folder + QStringLiteral("/meta/installscript.qs"),
               QString::fromLatin1(script).arg(toolPackageFile).toUtf8());
    const QString copy = folder + QStringLiteral("/data/") + toolPackageFile;
    copyFile(executable, copy);
    if (!QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                         QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther)) {
        fail(QStringLiteral("Cannot set the permissions of %1").arg(copy));
    }
    return readPackage(folder);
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
                const QString &repository, const QString &repositoryUrl, const QString &repositoryName, bool withTool)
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
    checkElements(config, configuration, Vantle::Settings::elementNames());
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
        checkScript(path, QStringLiteral("Controller"), QString());
    }

    QList<Package> packages = readPackages(product + QStringLiteral("/packages"));
    if (packages.isEmpty()) {
        fail(QStringLiteral("%1/packages holds no package.").arg(product));
    }
    // Components published in the repository alone: installations add them
    // from there; the installer's own data holds none of them.
    const QList<Package> online = readPackages(product + QStringLiteral("/online"));
    for (const Package &package : online) {
        const auto same = std::find_if(packages.cbegin(), packages.cend(),
                                       [&package](const Package &other) { return other.name == package.name; });
        if (same != packages.cend()) {
            fail(QStringLiteral("%1 has the name of %2: a component is either in packages/ or in online/.")
                     .arg(package.folder, same->folder));
        }
    }
    checkDependencies(packages, packages, online);
    checkDependencies(online, packages + online);
    checkDependencyVersions(packages, packages);
    QSet<QString> known = publishedNames(repository);
    for (const Package &package : packages + online) {
        known.insert(package.name);
    }
    for (const QString &name :
         QDir(product + QStringLiteral("/updates")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        known.insert(name);
    }
    checkReplaces(packages + online, known);
    warnDefaultsWithChildren(packages + online, packages + online);
    if (!online.isEmpty() && repository.isEmpty()) {
        warnings.append(QStringLiteral("%1/online holds components, but no repository was made: they are published "
                                       "nowhere.")
                            .arg(product));
    }

    const QString parent = bundleInfo.absolutePath();
    if (!QDir().mkpath(parent)) {
        fail(QStringLiteral("Cannot create %1").arg(parent));
    }
    QTemporaryDir work(parent + QStringLiteral("/.makesample-XXXXXX"));
    if (!work.isValid()) {
        fail(QStringLiteral("Cannot create a work folder in %1: %2").arg(parent, work.errorString()));
    }
    // The repository is staged beside its own place, which may be on another
    // file system than the bundle's: both are then moved by a rename, and
    // a place that cannot take them is found before either is replaced.
    const QString repositoryPath = repository.isEmpty() ? QString() : QFileInfo(repository).absoluteFilePath();
    std::unique_ptr<QTemporaryDir> repositoryWork;
    if (!repository.isEmpty()) {
        const QString repositoryParent = QFileInfo(repositoryPath).absolutePath();
        if (!QDir().mkpath(repositoryParent)) {
            fail(QStringLiteral("Cannot create %1").arg(repositoryParent));
        }
        repositoryWork.reset(new QTemporaryDir(repositoryParent + QStringLiteral("/.makesample-XXXXXX")));
        if (!repositoryWork->isValid()) {
            fail(QStringLiteral("Cannot create a work folder in %1: %2")
                     .arg(repositoryParent, repositoryWork->errorString()));
        }
    }

    if (withTool) {
        // In the bundle too: every installation has it from the start, and
        // a newer one in the repository is its update.
        packages.append(stageToolPackage(executablePath, applicationVersion,
                                         packages + online + readPackages(product + QStringLiteral("/updates")), config,
                                         work.path()));
    }

    // The meta resources: the configuration folder, each package's meta files
    // and the description of the packages.
    QMap<QString, QString> metaFiles;
    for (const QString &file : filesBelow(product + QStringLiteral("/config"))) {
        metaFiles.insert(QStringLiteral("installer-config/") + relative(product + QStringLiteral("/config"), file), file);
    }
    RepositoryEntry repositoryEntry;
    if (!repository.isEmpty()) {
        makeRepository(product, packages + online, applicationVersion, repositoryWork->path(), known);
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
    // renamed over a folder that is not empty. Neither is replaced where the
    // other could not be.
    checkReplaceable(bundleInfo.absoluteFilePath());
    if (!repository.isEmpty()) {
        checkReplaceable(repositoryPath);
    }
    moveIntoPlace(staged, bundleInfo.absoluteFilePath());
    if (!repository.isEmpty()) {
        moveIntoPlace(repositoryWork->filePath(QStringLiteral("repository")), repositoryPath);
    }
    std::printf("Made the installer %s.\n", qPrintable(bundleInfo.absoluteFilePath()));
    if (!repository.isEmpty()) {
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
  online/<Name>/                 a component published only in the repository,
                                 laid out as in packages/
  updates/<Name>/                a newer version of a package of packages/ or
                                 online/, put only into the repository

The bundle <Name>.app holds a copy of the executable as Contents/MacOS/<Name>
and the product in Contents/Resources/installer.dat. With a repository folder
the maker also writes the product's repository there (Updates.xml and one
folder per package), and the installer's configuration names it: by the
folder's file URL, or by the URL given with --repository-url, where the
folder's content is to be served. With --maintenance-tool the bundle and the
repository also hold the executable as the hidden component
vantle.maintenancetool of the configuration's Version: an installation whose
tool is older takes this executable as its tool at its next update. The guide
docs/making-a-product.md of the sources describes every setting the installer
reads.)";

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
    const QCommandLineOption tool(
        QStringLiteral("maintenance-tool"),
        QStringLiteral("Ships the executable as the maintenance tool: the bundle and the repository hold it as the "
                       "component vantle.maintenancetool of the configuration's Version, and an installation whose "
                       "tool is older takes it at its next update."));
    const QCommandLineOption name(QStringLiteral("repository-name"),
                                  QStringLiteral("The name the installer shows for the repository (default: the "
                                                 "configuration's Name followed by \" repository\")."),
                                  QStringLiteral("NAME"));
    parser.addOption(help);
    parser.addOption(url);
    parser.addOption(name);
    parser.addOption(tool);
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
        makeBundle(arguments.at(0), arguments.at(1), arguments.at(2), repository, repositoryUrl, repositoryName,
                   parser.isSet(tool));
    } catch (const Vantle::Error &error) {
        std::fprintf(stderr, "makesample: %s\n", qPrintable(error.message()));
        return 1;
    }
    for (const QString &warning : qAsConst(warnings)) {
        std::fprintf(stderr, "makesample: warning: %s\n", qPrintable(warning));
    }
    return 0;
}
