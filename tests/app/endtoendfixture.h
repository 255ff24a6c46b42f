#pragma once

// The whole product from the outside: installers made by the build-time maker
// from product folders around the real `vantle` executable, an http
// repository on 127.0.0.1 that the test publishes packages to (Updates.xml,
// meta and data archives made by 7z, each with its ".sha1"), runs of the
// executable under a control script with Key=Value arguments, and snapshots
// of folders that include the modes.
//
//   DIR/served/repo/Updates.xml               the repository
//   DIR/served/repo/NAME/VERSIONmeta.7z        a package's meta archive
//   DIR/served/repo/NAME/VERSIONdata.7z(.sha1) its data archive
//   DIR/FOLDER/product                         a product folder (config/,
//                                              packages/NAME/{package.xml,
//                                              meta/, data/})
//   DIR/FOLDER/Sample.app                      the installer made from it
//   DIR/home, DIR/tmp                          HOME and TMPDIR of every run
//
// The runs are offscreen and verbose (the message boxes shown are in the
// output) and never need an answer from a person: the control script does the
// clicking, and every run that hangs is killed and reported. A test that uses
// this header defines VANTLE_MAKESAMPLE, the maker's path, and VANTLE_RCC, the
// path of rcc, and depends on the maker (see tst_endtoend.cmake).

#include "data/binarycontent.h"
#include "data/resourcecollectionmanager.h"
#include "foundation/errors.h"
#include "metadata/packagesinfo.h"

#include "../core/toolfixture.h"
#include "../network/testserver.h"
#include "../support/programend.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// Holds a run on a page for as long as a test needs it there: the page's
// callback (see hold()) says a marker on the output and waits, at most two
// minutes, for a line from a named pipe that the gate keeps open for reading
// and writing, so that neither side ever blocks in opening it. release(), or
// the gate's end, lets the run go on.
class PageGate
{
public:
    // The pipe at path, made for the user and group given (as root, for a
    // run as another user); isOpen() says whether that worked.
    explicit PageGate(const QString &path, uid_t owner = uid_t(-1), gid_t group = gid_t(-1)) : m_path(path)
    {
        const QByteArray name = QFile::encodeName(path);
        if (::mkfifo(name.constData(), 0600) != 0 || (owner != uid_t(-1) && ::chown(name.constData(), owner, group) != 0)) {
            return;
        }
        m_fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    }
    ~PageGate()
    {
        release();
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    PageGate(const PageGate &) = delete;
    PageGate &operator=(const PageGate &) = delete;

    bool isOpen() const { return m_fd >= 0; }

    // Statements for a page callback: say marker, then wait for the gate.
    QByteArray hold(const QByteArray &marker) const
    {
        return "console.log(\"" + marker + "\");\n"
               "    installer.execute(\"/usr/bin/timeout\", [\"120\", \"/bin/sh\", \"-c\", \"read line < " +
               QFile::encodeName(m_path) + "\"]);";
    }

    // Once only; the line waits in the pipe for a reader still to come.
    bool release()
    {
        if (m_fd < 0 || m_released) {
            return m_released;
        }
        m_released = ::write(m_fd, "go\n", 3) == 3;
        return m_released;
    }

private:
    QString m_path;
    int m_fd = -1;
    bool m_released = false;
};

class EndToEndFixture
{
public:
    // One package of a product folder or of the repository: files (relative
    // path, content) are what it installs, packed into its data archive
    // "data.7z"; executables are the relative paths whose files are marked
    // executable before they are packed.
    struct Package
    {
        QString name;
        QString version;
        QList<QPair<QString, QByteArray>> files;
        QStringList executables;
        QString dependencies;
        // The components it takes the place of ("Replaces"), when not empty.
        QString replaces;
        bool isDefault = false;
        // The text of the archive's ".sha1"; empty: the archive's own hash.
        QByteArray checksum;
        // A licence text to accept ("license.txt"), when not empty.
        QByteArray license;
        // The component script ("installscript.qs"), when not empty.
        QByteArray script;
        // The size the descriptions declare, when above 0; otherwise the
        // files' own.
        qint64 declaredSize = 0;
        // Symbolic links (relative path, content), which publish() packs
        // into the data archive as links.
        QList<QPair<QString, QByteArray>> links;

        // A default package, version 1.0, with these files.
        static Package of(const QString &name, const QList<QPair<QString, QByteArray>> &files)
        {
            Package package;
            package.name = name;
            package.version = QStringLiteral("1.0");
            package.isDefault = true;
            package.files = files;
            return package;
        }
    };

    // What a finished run printed, each channel apart.
    struct Outcome
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;

        // Standard output, then standard error: the progress and the
        // warnings and errors.
        QByteArray both() const { return out + '\n' + err; }

        // What a start says of an installation it cannot act on, the first
        // found; empty when it says none of it.
        QByteArray complaint() const
        {
            for (const QByteArray &said :
                 {QByteArray("Corrupt_Installation_Error"), QByteArray("corrupted"), QByteArray("Orphaned operations"),
                  QByteArray("Cannot lock"), QByteArray("Cannot start while the journal")}) {
                if ((out + err).contains(said)) {
                    return said;
                }
            }
            return QByteArray();
        }

        // Both channels for a failure message, without the verbose run's
        // listing of compiled-in resources: it never tells why a run failed
        // and would push the lines that do out of a shortened CI report.
        // The boxes and warnings come first, as the likeliest cause.
        QByteArray report() const
        {
            QByteArray telling;
            for (const QByteArray &line : (out + '\n' + err).split('\n')) {
                if (line.contains("message box") || line.contains("] Warning:") || line.contains("] Critical:") ||
                    line.contains("] Fatal:")) {
                    telling += line + '\n';
                }
            }
            return "exit code " + QByteArray::number(exitCode) + "\n--- boxes and warnings\n" + telling +
                   "--- stdout\n" + withoutResourceTree(out) + "\n--- stderr\n" + withoutResourceTree(err);
        }

        static QByteArray withoutResourceTree(const QByteArray &log)
        {
            static const QRegularExpression entry(QStringLiteral("^\\[\\d+\\] {5}:/"));
            QByteArray kept;
            for (const QByteArray &line : log.split('\n')) {
                if (!entry.match(QString::fromUtf8(line)).hasMatch()) {
                    kept += line + '\n';
                }
            }
            return kept;
        }
    };

    // A package of one file, share/NAME.txt (the name in lower case), that
    // holds its name and version.
    static Package oneFilePackage(const QString &name, const QString &version)
    {
        Package package;
        package.name = name;
        package.version = version;
        package.files = {{QStringLiteral("share/%1.txt").arg(name.toLower()),
                          (name + QLatin1Char(' ') + version + QLatin1Char('\n')).toUtf8()}};
        return package;
    }

    // "Base", a default package at 1.0 of one file, share/base.txt: the
    // component that stays when a test takes the others away.
    static Package basePackage()
    {
        return Package::of(QStringLiteral("Base"), {{QStringLiteral("share/base.txt"), "base\n"}});
    }

    // The target as a run must leave it: a maintenance tool's start adds to
    // the installation log by design.
    static QMap<QString, QByteArray> targetState(const QString &target)
    {
        QMap<QString, QByteArray> state = snapshot(target);
        state.remove(QStringLiteral("InstallationLog.txt"));
        return state;
    }

    // The outcome of a run started through prepare() that has ended.
    static Outcome outcomeOf(QProcess &process)
    {
        Outcome ended;
        ended.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        ended.out = process.readAllStandardOutput();
        ended.err = process.readAllStandardError();
        return ended;
    }

    // False with the reason when the folders or the server cannot be made.
    bool start(QString *error)
    {
        if (!m_dir.isValid() || !QDir().mkpath(path(QStringLiteral("served/repo"))) ||
            !QDir().mkpath(path(QStringLiteral("home"))) || !QDir().mkpath(path(QStringLiteral("tmp")))) {
            *error = QStringLiteral("cannot make the fixture's folders");
            return false;
        }
        return m_server.start(QStringLiteral("../network/testserver.py"),
                              {QStringLiteral("--root"), path(QStringLiteral("served"))}, error);
    }

    // As start(), for runs as the user uid (see runAsUser()): the user
    // passes through the fixture's folder and owns its home and temporary
    // folder.
    bool startForUser(uid_t uid, gid_t gid, QString *error)
    {
        if (!start(error)) {
            return false;
        }
        bool ok = ::chmod(QFile::encodeName(path(QString())).constData(), 0755) == 0;
        for (const QString &own : {QStringLiteral("home"), QStringLiteral("tmp")}) {
            ok = ok && ::chown(QFile::encodeName(path(own)).constData(), uid, gid) == 0;
        }
        if (!ok) {
            *error = QStringLiteral("cannot give the fixture's folders to the user");
        }
        return ok;
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    QString repositoryUrl() const
    {
        return QStringLiteral("http://127.0.0.1:%1/tree/repo").arg(m_server.port());
    }

    TestServer &server() { return m_server; }

    // Puts package into the repository, replacing an earlier version of it,
    // and rewrites Updates.xml.
    bool publish(const Package &package, QString *error)
    {
        const QString folder = path(QStringLiteral("served/repo/") + package.name);
        QDir().mkpath(folder);
        QTemporaryDir data;
        if (!writeData(package, data.path(), error)) {
            return false;
        }
        const QString archive = QStringLiteral("%1/%2data.7z").arg(folder, package.version);
        const QString metaArchive = QStringLiteral("%1/%2meta.7z").arg(folder, package.version);
        // 7z adds to an archive that is there: a version published again
        // starts from nothing.
        QFile::remove(archive);
        QFile::remove(metaArchive);
        // -snl: a link goes in as the link itself, not as what it leads to.
        if (!ToolFixture::sevenZip(package.links.isEmpty()
                                       ? QStringList{QStringLiteral("a"), QStringLiteral("-bd"), archive,
                                                     QStringLiteral(".")}
                                       : QStringList{QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-snl"),
                                                     archive, QStringLiteral(".")},
                                   data.path(), error) ||
            !ToolFixture::writeFile(archive + QStringLiteral(".sha1"),
                                    (package.checksum.isEmpty() ? sha1(archive) : package.checksum) + "  " +
                                        package.version.toUtf8() + "data.7z\n")) {
            return false;
        }

        QTemporaryDir meta;
        if (!ToolFixture::writeFile(meta.filePath(package.name + QStringLiteral("/package.xml")), "<Package/>") ||
            (!package.license.isEmpty() &&
             !ToolFixture::writeFile(meta.filePath(package.name + QStringLiteral("/license.txt")), package.license)) ||
            (!package.script.isEmpty() &&
             !ToolFixture::writeFile(meta.filePath(package.name + QStringLiteral("/installscript.qs")),
                                     package.script)) ||
            !ToolFixture::sevenZip(
                {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-t7z"), metaArchive, package.name},
                meta.path(), error)) {
            return false;
        }
        m_packages.insert(package.name, package);
        return writeUpdates(error);
    }

    // Takes package name out of the repository's description; its archives
    // stay on the server.
    bool unpublish(const QString &name, QString *error)
    {
        m_packages.remove(name);
        return writeUpdates(error);
    }

    // The maintenance tool that an installation into target left there, as
    // config() names it.
    static QString toolExecutable(const QString &target)
    {
        return target + QStringLiteral("/Tool.app/Contents/MacOS/Tool");
    }

    // The installed components as the record in target lists them: name and
    // version.
    static QMap<QString, QString> recorded(const QString &target)
    {
        XoUpdater::PackagesInfo record;
        record.setFileName(target + QStringLiteral("/components.xml"));
        QMap<QString, QString> names;
        const QVector<XoUpdater::PackageInfo> infos = record.packageInfos();
        for (const XoUpdater::PackageInfo &info : infos) {
            names.insert(info.name, info.version);
        }
        return names;
    }

    // The components whose operations the maintenance tool's data file
    // holds, each with the version its archives name
    // ("installer://NAME/VERSIONdata.7z").
    static QMap<QString, QString> storedComponents(const QString &dataFile, QString *error)
    {
        QMap<QString, QString> components;
        QFile file(dataFile);
        try {
            if (!file.open(QIODevice::ReadOnly)) {
                throw Vantle::Error(file.errorString());
            }
            QList<Vantle::OperationBlob> operations;
            Vantle::ResourceCollectionManager manager;
            qint64 marker = 0;
            Vantle::BinaryContent::readBinaryContent(&file, &operations, &manager, &marker, Vantle::DataFileCookie);
            for (const Vantle::OperationBlob &operation : qAsConst(operations)) {
                QDomDocument document;
                document.setContent(operation.xml);
                QString component;
                const QDomNodeList values = document.elementsByTagName(QStringLiteral("value"));
                for (int i = 0; i < values.size(); ++i) {
                    if (values.at(i).toElement().attribute(QStringLiteral("name")) == QLatin1String("component")) {
                        component = values.at(i).toElement().text();
                    }
                }
                if (component.isEmpty()) {
                    continue;
                }
                QString &version = components[component];
                const QString prefix = QStringLiteral("installer://%1/").arg(component);
                const QDomNodeList arguments = document.elementsByTagName(QStringLiteral("argument"));
                for (int i = 0; i < arguments.size(); ++i) {
                    const QString argument = arguments.at(i).toElement().text();
                    if (argument.startsWith(prefix) && argument.endsWith(QLatin1String("data.7z"))) {
                        version = argument.mid(prefix.size()).chopped(7);
                    }
                }
            }
        } catch (const Vantle::Error &failure) {
            *error = failure.message();
        }
        return components;
    }

    // The configuration of an installer whose only repository is the
    // fixture's; the maintenance tool is TARGET/Tool.app.
    QByteArray config(const QString &name = QStringLiteral("Sample")) const
    {
        return "<?xml version=\"1.0\"?>\n<Installer><Name>" + name.toUtf8() + "</Name><Version>1.0</Version>"
               "<Title>" + name.toUtf8() + " Installer</Title><Publisher>Vantle</Publisher>"
               "<MaintenanceToolName>Tool</MaintenanceToolName><RemoteRepositories><Repository><Url>" +
               repositoryUrl().toUtf8() + "</Url><Enabled>1</Enabled></Repository></RemoteRepositories>"
               "</Installer>\n";
    }

    // Writes the product folder DIR/folder/product with config and the
    // packages, and makes the installer DIR/folder/Sample.app from it with
    // the maker; returns the installer's executable, or an empty text with
    // the reason.
    QString makeInstaller(const QString &folder, const QByteArray &config, const QList<Package> &packages,
                          QString *error) const
    {
        const QString product = path(folder + QStringLiteral("/product"));
        if (!ToolFixture::writeFile(product + QStringLiteral("/config/config.xml"), config)) {
            *error = QStringLiteral("cannot write the configuration");
            return QString();
        }
        for (const Package &package : packages) {
            const QString root = product + QStringLiteral("/packages/") + package.name;
            if (!ToolFixture::writeFile(root + QStringLiteral("/package.xml"),
                                        "<?xml version=\"1.0\"?>\n<Package>" + description(package) + "</Package>\n")
                || (!package.license.isEmpty()
                    && !ToolFixture::writeFile(root + QStringLiteral("/meta/license.txt"), package.license))
                || (!package.script.isEmpty()
                    && !ToolFixture::writeFile(root + QStringLiteral("/meta/installscript.qs"), package.script))
                || !writeData(package, root + QStringLiteral("/data"), error)) {
                if (error->isEmpty()) {
                    *error = QStringLiteral("cannot write the package ") + package.name;
                }
                return QString();
            }
        }
        const QString bundle = path(folder + QStringLiteral("/Sample.app"));
        QProcess maker;
        maker.setProcessChannelMode(QProcess::MergedChannels);
        maker.start(QStringLiteral(VANTLE_MAKESAMPLE), {product, QStringLiteral(VANTLE_EXECUTABLE), bundle});
        if (!TestSupport::waitForProgram(maker, 120000).succeeded()) {
            *error = QStringLiteral("the maker failed: ") + QString::fromLocal8Bit(maker.readAll());
            return QString();
        }
        return bundle + QStringLiteral("/Contents/MacOS/Sample");
    }

    // The installer DIR/folder/Sample.app whose configuration is config():
    // everything it installs comes from the repository, and it carries one
    // component of its own ("Notes") that nobody selects. Its executable,
    // or an empty text with the reason.
    QString makeRepositoryInstaller(const QString &folder, QString *error) const
    {
        Package notes;
        notes.name = QStringLiteral("Notes");
        notes.version = QStringLiteral("1.0");
        notes.files = {{QStringLiteral("share/notes.txt"), "Notes\n"}};
        return makeInstaller(folder, config(), {notes}, error);
    }

    // The set-up most tests start from: start(), the installer that
    // makeRepositoryInstaller() makes in DIR/installer, and the packages
    // published. The installer's executable, or an empty text with the
    // reason.
    QString startWithInstaller(QString *error, const QList<Package> &published = {})
    {
        if (!start(error)) {
            return QString();
        }
        const QString installer = makeRepositoryInstaller(QStringLiteral("installer"), error);
        if (installer.isEmpty()) {
            return QString();
        }
        for (const Package &package : published) {
            if (!publish(package, error)) {
                return QString();
            }
        }
        return installer;
    }

    // Installs with installer into target, with the Key=Value pairs given,
    // through every page. target, once the run succeeded and the record
    // names just the components given at their versions; else an empty
    // text, after a warning that says why.
    QString installChecked(const QString &installer, const QString &target, const QStringList &values,
                           const QMap<QString, QString> &components)
    {
        const Outcome installed =
            run(installer, QStringList{QStringLiteral("TargetDir=") + target} + values, script(controlScript({})));
        if (installed.exitCode != 0) {
            qWarning().noquote() << installed.report();
            return QString();
        }
        if (recorded(target) != components) {
            qWarning().noquote() << QStringLiteral("the record does not name %1:")
                                        .arg(QStringList(components.keys()).join(QLatin1String(" and ")))
                                 << installed.report();
            return QString();
        }
        return target;
    }

    // Writes a control script to DIR/scripts/name; returns its path.
    QString script(const QString &name, const QByteArray &text) const
    {
        const QString file = path(QStringLiteral("scripts/") + name);
        return ToolFixture::writeFile(file, text) ? file : QString();
    }

    // Writes a control script under a name no other script of this fixture
    // has; returns its path.
    QString script(const QByteArray &text)
    {
        return script(QStringLiteral("control-%1.qs").arg(++m_scripts), text);
    }

    // Whether runs are verbose (the default); a run that is not shows what a
    // user at the terminal sees.
    void setVerbose(bool verbose) { m_verbose = verbose; }

    // Runs program offscreen and verbose with the arguments (Key=Value pairs
    // among them) and the control script, if any. A run that does not end
    // within the given time is killed: it ends with exit code -1.
    Outcome run(const QString &program, const QStringList &arguments, const QString &controlScript = QString(),
                int timeout = 120000) const
    {
        return runWith(program, arguments, controlScript, {}, timeout);
    }

    // As run(), with variables added to the program's environment; a library
    // named by LD_PRELOAD among them ends or disturbs the run at one moment.
    Outcome runWith(const QString &program, const QStringList &arguments, const QString &controlScript,
                    const QMap<QString, QString> &variables, int timeout = 120000) const
    {
        QProcess process;
        prepare(&process, program, arguments, controlScript);
        if (!variables.isEmpty()) {
            QProcessEnvironment environment = process.processEnvironment();
            for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
                environment.insert(it.key(), it.value());
            }
            if (variables.contains(QStringLiteral("LD_PRELOAD"))) {
                // A sanitized build would otherwise refuse a library loaded before its runtime.
                environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS")) +
                                                                       QStringLiteral(":verify_asan_link_order=0"));
            }
            process.setProcessEnvironment(environment);
        }
        return finish(process, timeout);
    }

    // As run(), as the user uid with the group gid and no other groups:
    // through setpriv, which needs root.
    Outcome runAsUser(uid_t uid, gid_t gid, const QString &program, const QStringList &arguments,
                      const QString &controlScript = QString(), int timeout = 240000) const
    {
        QProcess process;
        prepare(&process, program, arguments, controlScript);
        process.setArguments(QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                                         QStringLiteral("--clear-groups"), process.program()} +
                             process.arguments());
        process.setProgram(QStringLiteral("setpriv"));
        return finish(process, timeout);
    }

    // Runs program as the user uid, gid (through setpriv) with the variables
    // added to its environment, as run() runs it otherwise; without
    // XDG_RUNTIME_DIR, which would be root's. The library that LD_PRELOAD
    // names among them reaches a privileged server that sudo starts too.
    Outcome runAsUser(uid_t uid, gid_t gid, const QString &program, const QStringList &arguments,
                      const QByteArray &script, const QMap<QString, QString> &variables = {},
                      int timeout = 240000)
    {
        QProcess process;
        prepare(&process, program, arguments, this->script(script));
        QProcessEnvironment environment = process.processEnvironment();
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
            environment.insert(it.key(), it.value());
        }
        process.setProcessEnvironment(environment);
        process.setArguments(QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                                         QStringLiteral("--clear-groups"), process.program()}
                             + process.arguments());
        process.setProgram(QStringLiteral("setpriv"));
        return finish(process, timeout);
    }

    // Starts the prepared process and waits for its end, killing it after
    // timeout.
    Outcome finish(QProcess &process, int timeout) const
    {
        process.start();
        Outcome outcome;
        if (!process.waitForStarted(30000)) {
            outcome.err = process.errorString().toUtf8();
            return outcome;
        }
        // The server's lines are taken in meanwhile: a run that asks it for
        // much would otherwise stop it once the pipe of its lines is full.
        const QDeadlineTimer deadline(timeout);
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            process.waitForFinished(100);
            m_server.drain();
        }
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
            outcome.out = process.readAllStandardOutput();
            outcome.err = "did not finish; killed\n" + process.readAllStandardError();
            return outcome;
        }
        return outcomeOf(process);
    }

    // The environment of every run: offscreen, with the fixture's HOME and
    // TMPDIR.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        environment.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
        // The repository is on this machine: no proxy of the test machine
        // may stand between.
        for (const QString &variable : {QStringLiteral("http_proxy"), QStringLiteral("HTTP_PROXY"),
                                        QStringLiteral("all_proxy"), QStringLiteral("ALL_PROXY")}) {
            environment.remove(variable);
        }
        return environment;
    }

    // Sets process up to run program as run() does, for a test that watches
    // or disturbs the run while it goes.
    void prepare(QProcess *process, const QString &program, const QStringList &arguments,
                 const QString &controlScript = QString()) const
    {
        process->setProcessEnvironment(environment());
        QStringList all = arguments;
        if (m_verbose) {
            all.prepend(QStringLiteral("--verbose"));
        }
        if (!controlScript.isEmpty()) {
            all << QStringLiteral("--script") << controlScript;
        }
        process->setProgram(program);
        process->setArguments(all);
    }

    // Every entry below folder with its kind, its permission bits and, for a
    // file, its content's hash; a link with its target. Two snapshots are
    // equal only when paths, modes and contents all are.
    static QMap<QString, QByteArray> snapshot(const QString &folder)
    {
        QMap<QString, QByteArray> entries = ToolFixture::snapshot(folder);
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            const QFileInfo info(QDir(folder).filePath(it.key()));
            const QByteArray mode = QByteArray::number(int(info.permissions()), 16);
            it.value() = info.isSymLink() ? "link " + QFile::encodeName(info.symLinkTarget())
                                          : it.value() + " mode " + mode;
        }
        const QFileInfo self(folder);
        entries.insert(QStringLiteral("."), self.exists() ? "mode " + QByteArray::number(int(self.permissions()), 16)
                                                          : QByteArray("missing"));
        return entries;
    }

    // The installer's control script: answers the boxes given (identifier,
    // QMessageBox button name) and otherwise rejects every box, then goes
    // through the pages with the Next button. pages maps a page's object name
    // to script statements run when it is shown instead of clicking Next.
    static QByteArray controlScript(const QMap<QString, QByteArray> &pages,
                                    const QList<QPair<QString, QString>> &answers = {})
    {
        // With --verbose the run page shows its details and waits for its
        // button, which it enables just before this runs: clicked as the
        // shipped sample's script clicks it, only when it is enabled.
        QByteArray text = "function Controller()\n{\n    installer.autoRejectMessageBoxes();\n"
                          "    var next = function() {\n"
                          "        if (gui.currentPageWidget().objectName == \"PerformInstallationPage\"\n"
                          "                && gui.isButtonEnabled(buttons.CommitButton))\n"
                          "            gui.clickButton(buttons.CommitButton);\n"
                          "    };\n"
                          "    installer.installationFinished.connect(next);\n"
                          "    installer.uninstallationFinished.connect(next);\n";
        for (const auto &answer : answers) {
            text += "    installer.setMessageBoxAutomaticAnswer(\"" + answer.first.toUtf8() + "\", QMessageBox." +
                    answer.second.toUtf8() + ");\n";
        }
        text += "}\n";
        const QStringList names{QStringLiteral("IntroductionPage"),      QStringLiteral("TargetDirectoryPage"),
                                QStringLiteral("ComponentSelectionPage"), QStringLiteral("LicenseAgreementPage"),
                                QStringLiteral("StartMenuDirectoryPage"), QStringLiteral("ReadyForInstallationPage"),
                                QStringLiteral("PerformInstallationPage"), QStringLiteral("FinishedPage")};
        for (const QString &name : names) {
            QByteArray standard = "gui.clickButton(buttons.NextButton);";
            if (name == QLatin1String("PerformInstallationPage")) {
                standard.clear();
            } else if (name == QLatin1String("FinishedPage")) {
                standard = "gui.clickButton(buttons.FinishButton);";
            } else if (name == QLatin1String("LicenseAgreementPage")) {
                standard = "gui.currentPageWidget().AcceptLicenseRadioButton.checked = true;\n    " + standard;
            }
            const QByteArray body = pages.value(name, standard);
            text += "Controller.prototype." + name.toUtf8() + "Callback = function()\n{\n    " + body + "\n}\n";
        }
        return text;
    }

    // The maintenance tool's control script that chooses the
    // uninstallation on its first page and goes on.
    static QByteArray uninstallationScript()
    {
        return controlScript({{QStringLiteral("IntroductionPage"),
                               "gui.findChild(gui.currentPageWidget(), \"UninstallerRadioButton\").checked = true;\n"
                               "    gui.clickButton(buttons.NextButton);"}});
    }

    // The package manager's control script that selects the component
    // name, or deselects it, and goes on.
    static QByteArray selectionScript(const QString &name, bool select = true)
    {
        return controlScript(
            {{QStringLiteral("ComponentSelectionPage"),
              "gui.currentPageWidget()." + QByteArray(select ? "selectComponent" : "deselectComponent") + "(\"" +
                  name.toUtf8() + "\");\n    gui.clickButton(buttons.NextButton);"}});
    }

    // Statements for the finished page's callback: they say on the output
    // which log the page names (see namedLog()) and click Finish.
    static QByteArray reportNamedLog()
    {
        return "var label = gui.findChild(gui.currentPageWidget(), \"InstallationLogLabel\");\n"
               "    console.log(\"named log: [\" + (label && label.visible ? label.toolTip : \"\") + \"]\");\n"
               "    gui.clickButton(buttons.FinishButton);";
    }

    // The log the finished page named in a run whose control script said it
    // with reportNamedLog(); empty when it named none. found says whether
    // the run reached the page at all.
    static QString namedLog(const Outcome &outcome, bool *found)
    {
        const QByteArray mark = "named log: [";
        const int at = outcome.out.lastIndexOf(mark);
        *found = at >= 0;
        if (at < 0) {
            return QString();
        }
        const int end = outcome.out.indexOf("]\n", at);
        return QString::fromLocal8Bit(outcome.out.mid(at + mark.size(), end - at - mark.size()));
    }

    // The block the last run appended to the installation log at path (from
    // its last header on); empty when there is no such file or header.
    static QByteArray lastLogBlock(const QString &path)
    {
        const QByteArray log = ToolFixture::readFile(path);
        const int at = log.lastIndexOf("************************************* Invoked: ");
        return at < 0 ? QByteArray() : log.mid(at);
    }

private:
    static QByteArray sha1(const QString &file)
    {
        return QCryptographicHash::hash(ToolFixture::readFile(file), QCryptographicHash::Sha1).toHex();
    }

    // The files of package below folder, executables marked so.
    static bool writeData(const Package &package, const QString &folder, QString *error)
    {
        for (const auto &file : package.files) {
            if (!ToolFixture::writeFile(folder + QLatin1Char('/') + file.first, file.second)) {
                *error = QStringLiteral("cannot write ") + file.first;
                return false;
            }
        }
        for (const auto &link : package.links) {
            const QString path = folder + QLatin1Char('/') + link.first;
            if (!QDir().mkpath(QFileInfo(path).absolutePath()) ||
                ::symlink(link.second.constData(), QFile::encodeName(path).constData()) != 0) {
                *error = QStringLiteral("cannot make the link ") + link.first;
                return false;
            }
        }
        for (const QString &executable : package.executables) {
            const QString file = folder + QLatin1Char('/') + executable;
            if (!QFile::setPermissions(file, QFile::permissions(file) | QFile::ExeOwner | QFile::ExeGroup |
                                                 QFile::ExeOther)) {
                *error = QStringLiteral("cannot mark ") + executable;
                return false;
            }
        }
        return true;
    }

    // The elements that describe package, both in the product's package.xml
    // and in the repository's Updates.xml.
    static QByteArray description(const Package &package)
    {
        qint64 size = package.declaredSize;
        for (const auto &file : package.files) {
            if (package.declaredSize <= 0) {
                size += file.second.size();
            }
        }
        QByteArray xml = "<Name>" + package.name.toUtf8() + "</Name><DisplayName>" + package.name.toUtf8() +
                         "</DisplayName><Description>The " + package.name.toUtf8() + " part</Description><Version>" +
                         package.version.toUtf8() + "</Version><ReleaseDate>2026-12-01</ReleaseDate><Default>" +
                         (package.isDefault ? "true" : "false") + "</Default><Dependencies>" +
                         package.dependencies.toUtf8() + "</Dependencies><UncompressedSize>" +
                         QByteArray::number(size) + "</UncompressedSize>";
        if (!package.script.isEmpty()) {
            xml += "<Script>installscript.qs</Script>";
        }
        if (!package.replaces.isEmpty()) {
            xml += "<Replaces>" + package.replaces.toUtf8() + "</Replaces>";
        }
        if (!package.license.isEmpty()) {
            xml += "<Licenses><License name=\"" + package.name.toUtf8() +
                   " Licence\" file=\"license.txt\"/></Licenses>";
        }
        return xml;
    }

    bool writeUpdates(QString *error) const
    {
        QByteArray xml = "<?xml version=\"1.0\"?>\n<Updates><ApplicationName>Sample</ApplicationName>"
                         "<ApplicationVersion>1.0</ApplicationVersion><Checksum>true</Checksum>\n";
        for (const Package &package : m_packages) {
            const QString meta =
                path(QStringLiteral("served/repo/%1/%2meta.7z").arg(package.name, package.version));
            xml += "<PackageUpdate>" + description(package) +
                   "<DownloadableArchives>data.7z</DownloadableArchives><SHA1>" + sha1(meta) +
                   "</SHA1></PackageUpdate>\n";
        }
        if (!ToolFixture::writeFile(path(QStringLiteral("served/repo/Updates.xml")), xml + "</Updates>\n")) {
            *error = QStringLiteral("cannot write Updates.xml");
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    // Drained while a run goes, by const members too.
    mutable TestServer m_server;
    bool m_verbose = true;
    int m_scripts = 0;
    QMap<QString, Package> m_packages;
};

// A run that a test disturbs while it goes: started as the fixture's runs
// are, its output taken in, with the fixture's server's lines, while the
// test waits for a condition or for its end. A run still going at the end
// is killed.
class WatchedRun
{
public:
    // Does not take ownership of fixture, which must outlive the run.
    explicit WatchedRun(EndToEndFixture &fixture) : m_fixture(fixture) {}
    ~WatchedRun() { stop(); }
    WatchedRun(const WatchedRun &) = delete;
    WatchedRun &operator=(const WatchedRun &) = delete;

    // Sets the process up as the fixture's runs are, with the control
    // script given as text; its environment may be changed before start().
    void prepare(const QString &program, const QStringList &arguments, const QByteArray &script)
    {
        stop();
        m_out.clear();
        m_err.clear();
        m_fixture.prepare(&m_process, program, arguments, m_fixture.script(script));
    }

    // False with the reason when the prepared process does not start.
    bool start(QString *error)
    {
        m_process.start();
        if (!m_process.waitForStarted(30000)) {
            *error = m_process.errorString();
            return false;
        }
        return true;
    }

    // Waits until done holds, or the run has ended, or msecs have passed;
    // whether done holds then.
    bool waitUntil(const std::function<bool()> &done, int msecs = 120000)
    {
        const QDeadlineTimer deadline(msecs);
        while (!done() && !deadline.hasExpired()) {
            const bool ended = m_process.state() == QProcess::NotRunning;
            m_process.waitForReadyRead(100);
            take();
            m_fixture.server().drain();
            if (ended) {
                break;
            }
        }
        return done();
    }

    // Waits for the run's end, as waitUntil() waits.
    bool waitForEnd(int msecs = 120000)
    {
        return waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, msecs);
    }

    QProcess &process() { return m_process; }

    // What the run printed so far, each channel apart, and how it ended:
    // exit code -2 while it goes, -1 when a signal ended it.
    EndToEndFixture::Outcome outcome()
    {
        take();
        EndToEndFixture::Outcome outcome;
        outcome.exitCode = m_process.state() != QProcess::NotRunning        ? -2
                           : m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode()
                                                                            : -1;
        outcome.out = m_out;
        outcome.err = m_err;
        return outcome;
    }

    // outcome().report(), valid until the next call.
    const char *report()
    {
        m_report = outcome().report();
        return m_report.constData();
    }

    // The run's end, when it still goes: killed.
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            TestSupport::waitForProgram(m_process, 30000);
        }
    }

private:
    void take()
    {
        m_out += m_process.readAllStandardOutput();
        m_err += m_process.readAllStandardError();
    }

    EndToEndFixture &m_fixture;
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
    QByteArray m_report;
};
