#include "core/packagemanagercore_p.h"
#include "server/rootsown.h"
#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "foundation/settings.h"
#include "operations/operationpaths.h"
#include "operations/updateoperation.h"
#include "platform/bundle.h"
#include "server/targetfilesystem.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace Vantle {

namespace {

// The path as the system resolves it, or cleaned and made absolute where
// nothing is there to resolve.
QString realPath(const QString &path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : real;
}

// Whether a step at path would leave folder: path lies outside it as
// written, or the folder that really holds it lies elsewhere.
bool leaves(const QString &path, const QString &folder)
{
    if (!XoUpdater::isInside(path, folder)) {
        return true;
    }
    return QFileInfo::exists(QFileInfo(path).absolutePath()) && !XoUpdater::isRealParentInside(path, folder);
}

// Removes the tree at path entry by entry through the calls that change what
// lies below a target: in root's own folders the privileged server removes
// an entry while the remote client is active, elsewhere this process does,
// with its user's rights. A link goes as the link. Throws Error at the first
// failure.
void removeTreeEntries(const QString &path)
{
    QString reason;
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink()) {
        // Named first, removed after: the listing comes from the server too.
        QStringList entries;
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            entries.append(it.next());
        }
        for (const QString &entry : qAsConst(entries)) {
            removeTreeEntries(entry);
        }
        if (!TargetFileSystem::removeFolder(path, &reason)) {
            throw Error(QCoreApplication::translate("Vantle", "Could not remove folder %1: %2").arg(path, reason));
        }
    } else if (XoUpdater::entryExists(path) && !TargetFileSystem::removeEntry(path, &reason)) {
        throw Error(QCoreApplication::translate("Vantle", "Could not remove file %1: %2").arg(path, reason));
    }
}

// A record or executable left behind makes the folder look installed, so a
// failure is worth a warning although the uninstallation goes on.
void removeFileWarning(const QString &path)
{
    // In root's own folder through the privileged server.
    QString reason;
    if (XoUpdater::entryExists(path) && !TargetFileSystem::removeEntry(path, &reason) && XoUpdater::entryExists(path)) {
        qWarning().noquote() << QStringLiteral("Could not remove %1: %2").arg(path, reason);
    }
}

} // namespace

QString PackageManagerCorePrivate::maintenanceToolName() const
{
    QString name = core->settings().maintenanceToolName();
    if (isInBundle(QCoreApplication::applicationDirPath())) {
        name = name + QLatin1String(".app/Contents/MacOS/") + name;
    }
    // Both filled in one pass: a "%2" in the target folder's name stays text.
    return QStringLiteral("%1/%2").arg(targetDir(), name);
}

void PackageManagerCorePrivate::deleteMaintenanceTool()
{
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
    removeFileWarning(executable);

    const QString bundle = Bundle::bundleOfExecutable(executable);
    const QString folder = bundle.isEmpty() ? QFileInfo(executable).absolutePath() : QFileInfo(bundle).absolutePath();
    if (!bundle.isEmpty()) {
        try {
            // The running process keeps its executable and libraries open
            // whatever their names.
            removeBundleTree(bundle);
        } catch (const Error &error) {
            qWarning().noquote()
                << QStringLiteral("Could not remove the maintenance tool %1: %2").arg(bundle, error.message());
            throw;
        }
    }
    const QString record = folder + QLatin1Char('/') + configurationFileName();
    if (leaves(record, folder)) {
        qWarning().noquote() << QStringLiteral("Not removing %1: it lies outside %2.").arg(record, folder);
        return;
    }
    removeFileWarning(record);
}

void PackageManagerCorePrivate::removeBundleTree(const QString &bundle)
{
    // Where root's own folders hold the bundle, the privileged server removes
    // it like every other step; elsewhere one walk of open folders does, with
    // this process's rights.
    if (TargetFileSystem::isServed(bundle)) {
        removeThreaded([&bundle] { removeTreeEntries(bundle); });
    } else {
        removeDirectoryThreaded(bundle, false);
    }
}

QString PackageManagerCorePrivate::runningToolFolder()
{
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
    const QString bundle = Bundle::bundleOfExecutable(executable);
    const QString folder = bundle.isEmpty() ? QFileInfo(executable).absolutePath() : QFileInfo(bundle).absolutePath();
    return QFileInfo(folder).canonicalFilePath();
}

QString PackageManagerCorePrivate::runningToolDataFile()
{
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
    const QString bundle = Bundle::bundleOfExecutable(executable);
    if (bundle.isEmpty()) {
        const QFileInfo info(executable);
        return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QLatin1String(".dat");
    }
    const QFileInfo info(bundle);
    QString name = info.fileName();
    if (name.endsWith(QLatin1String(".app"))) {
        name.chop(4);
    }
    return info.absolutePath() + QLatin1Char('/') + name + QLatin1String(".dat");
}

QString PackageManagerCorePrivate::installationPathsRefusal(bool *foreign) const
{
    if (foreign) {
        *foreign = false;
    }
    // Only a maintenance tool has an installation of its own: its data file
    // lies beside it.
    const QString holder = runningToolFolder();
    if (!holder.isEmpty() && QFileInfo(runningToolDataFile()).isFile()) {
        // The target and the folder the installation recorded as its own are
        // texts written when it was made: a renamed or moved installation
        // still names its old place, which may hold another installation by
        // now.
        QStringList places{targetDir()};
        for (const XoUpdater::UpdateOperation *operation : qAsConst(storedOperations)) {
            if (operation->name() == QLatin1String("Mkdir") &&
                operation->value(QStringLiteral("uninstall-only")).toBool() &&
                operation->value(QStringLiteral("component")).toString().isEmpty()) {
                places.append(operation->arguments().value(0));
            }
        }
        for (const QString &place : qAsConst(places)) {
            const QString real = place.isEmpty() ? QString() : QFileInfo(place).canonicalFilePath();
            if (real != holder) {
                if (foreign) {
                    *foreign = true;
                }
                return tr("The maintenance tool in %1 does not belong to the installation in %2. Nothing was "
                          "changed.")
                    .arg(QDir::toNativeSeparators(holder), QDir::toNativeSeparators(place));
            }
        }
    }

    // The settings file names the record as well, and its user may edit
    // it: the run would rewrite and remove whatever it names, with the
    // rights it holds. It is the one the installation was made with, inside
    // the target.
    const QString record = configurationFileName();
    const QString configured = data.settings().configurationFileName();
    if (record != configured) {
        return tr("The installed components' record %1 is not the one this installation was made with (%2). "
                  "Nothing was changed.")
            .arg(record, configured);
    }
    if (!targetDir().isEmpty() && !staysInTarget(componentsXmlPath())) {
        return tr("The installed components' record %1 lies outside the installation in %2. Nothing was changed.")
            .arg(QDir::toNativeSeparators(componentsXmlPath()), QDir::toNativeSeparators(targetDir()));
    }
    return QString();
}

QString PackageManagerCorePrivate::builtInLogFileName() const
{
    return data.settings().value(QStringLiteral("LogFileName"), QStringLiteral("InstallationLog.txt")).toString();
}

namespace {

// A log name as a message shows it: quoted, with its control characters and
// quotes escaped, so that a name cannot forge a line of the log.
QString quotedLogName(const QString &name)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : name) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\') + c;
        } else if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
                   || c.category() == QChar::Separator_Paragraph || c.category() == QChar::Other_Format) {
            quoted += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            quoted += c;
        }
    }
    return quoted + QLatin1Char('"');
}

// Whether a log name from a value names a file inside the installation: a
// relative path that never leaves it, without control characters.
bool staysInsideInstallation(const QString &name)
{
    if (name.isEmpty() || QDir::isAbsolutePath(name) || name.contains(QLatin1Char('\\'))) {
        return false;
    }
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph) {
            return false;
        }
    }
    const QString clean = QDir::cleanPath(name);
    return clean != QLatin1String(".") && clean != QLatin1String("..") && !clean.startsWith(QLatin1String("../"))
        && !clean.endsWith(QLatin1Char('/'));
}

} // namespace

QString PackageManagerCorePrivate::logFileName() const
{
    const QString standard = QStringLiteral("InstallationLog.txt");
    QString builtIn = builtInLogFileName();
    if (!staysInsideInstallation(builtIn)) {
        qWarning().noquote() << tr("The installation log's name %1 in the configuration leads out of the "
                                   "installation; the log is written to %2.")
                                    .arg(quotedLogName(builtIn), standard);
        builtIn = standard;
    }
    const QString named = core->value(QStringLiteral("LogFileName"), builtIn);
    if (named == builtIn) {
        return builtIn;
    }
    // From a value anyone may set (the command line, a script, the tool's
    // settings): used only inside the installation.
    if (!staysInsideInstallation(named)) {
        qWarning().noquote() << tr("The installation log's name %1 leads out of the installation; the log is "
                                   "written to %2.")
                                    .arg(quotedLogName(named), builtIn);
        return builtIn;
    }
    const QString target = targetDir();
    if (isInstaller() || target.isEmpty() || !RootsOwn::isRootsOwnPlace(QDir(target).absoluteFilePath(named))) {
        return named;
    }
    qWarning().noquote() << tr("The installation log's name %1 in the maintenance tool's settings is not the one "
                               "this installation was made with; root writes and removes only %2.")
                                .arg(quotedLogName(named), builtIn);
    return builtIn;
}

bool PackageManagerCorePrivate::staysInTarget(const QString &path) const
{
    const QString target = targetDir();
    return !target.isEmpty() && !leaves(path, QDir::cleanPath(QFileInfo(target).absoluteFilePath()));
}

bool PackageManagerCorePrivate::assemblesBundle(const XoUpdater::UpdateOperation *operation, const QString &bundle)
{
    if (bundle.isEmpty() || !operation->value(QStringLiteral("component")).toString().isEmpty()) {
        return false;
    }
    QString made;
    if (operation->name() == QLatin1String("Mkdir")) {
        made = operation->value(QStringLiteral("createddir")).toString();
        if (made.isEmpty()) {
            made = operation->arguments().value(0);
        }
    } else if (operation->name() == QLatin1String("Copy") || operation->name() == QLatin1String("CopyDirectory")) {
        made = operation->arguments().value(1);
    }
    if (made.isEmpty()) {
        return false;
    }
    const QString real = realPath(made);
    const QString realBundle = realPath(bundle);
    return real == realBundle || XoUpdater::isInside(real, realBundle);
}

void PackageManagerCorePrivate::registerMaintenanceTool()
{
}

QString PackageManagerCorePrivate::registerPath() const
{
    return QString();
}

QString PackageManagerCore::maintenanceToolName() const
{
    return d->maintenanceToolName();
}

} // namespace Vantle
