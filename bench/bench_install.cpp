// A whole installation over http against what a shell does by hand, each side a process of its own, in
// alternating rounds (an odd count), medians compared. The product: four components holding the shared tree
// (about 200 MB of text, random data and small files) in a repository served on 127.0.0.1 (Updates.xml,
// meta archives, data archives with their ".sha1"). The installer fetches the metadata, checks every SHA-1,
// downloads and extracts; the shell fetches the same files with curl over one connection, runs
// "sha1sum -c" and "7z x". Reported: the ratio (goal within 1.1) and the installer's peak memory.
//
// bench_install [rounds]   (default 3)
// bench_install --install <target>   (run as the fixture installer: one installation; used by the benchmark)
// bench_install --elevated [rounds]   (as root) the same product installed by the real installer under a
//   control script, started by an unprivileged user: into a folder of the user's, and into a folder of root's,
//   where it starts its privileged server through a sudo rule and every write goes through it. Reported: the
//   ratio elevated / plain (goal within 1.3).
#include "benchrepository.h"
#include "benchrun.h"
#include "benchtree.h"
#include "server/testsupport.h"
#include "toolfixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace BenchTree;

namespace {

// The product's components and the folders of the tree each one holds.
const QList<QPair<QString, QStringList>> &productComponents()
{
    static const QList<QPair<QString, QStringList>> components{
        {QStringLiteral("logs"), {QStringLiteral("logs")}},
        {QStringLiteral("blobs"), {QStringLiteral("blobs")}},
        {QStringLiteral("small"), {QStringLiteral("small")}},
        {QStringLiteral("docs"), {}},
    };
    return components;
}

// Runs one installation process; the seconds and its peak memory, or a negative time when it failed.
double timeInstall(const QString &installer, const QString &target, const QProcessEnvironment &environment,
                   long *peakKiB)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(installer, {QStringLiteral("--install"), target});
    const bool ok = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    const double seconds = timer.nsecsElapsed() / 1e9;
    const QByteArray output = process.readAllStandardOutput();
    const int at = output.lastIndexOf("peak ");
    *peakKiB = at < 0 ? 0 : output.mid(at + 5).trimmed().toLong();
    return ok ? seconds : -1;
}

// The shell's installation: Updates.xml, the meta archives, the data archives and their sums fetched over
// one connection, "sha1sum -c" of the meta and data archives, "7z x" of each into the target (given as the
// script's argument).
bool writeShellScript(const QString &script, const QString &url)
{
    QByteArray curl = "url = \"" + url.toUtf8() + "/Updates.xml\"\noutput = \"Updates.xml\"\n";
    QByteArray extract;
    for (const auto &entry : productComponents()) {
        const QByteArray name = entry.first.toUtf8();
        for (const QByteArray &file : {QByteArray("1.0meta.7z"), QByteArray("1.0data.7z"),
                                       QByteArray("1.0data.7z.sha1")}) {
            curl += "url = \"" + url.toUtf8() + '/' + name + '/' + file + "\"\noutput = \"" + name + '/' + file
                + "\"\n";
        }
        extract += "7z x -y -bd -ometa " + name + "/1.0meta.7z > /dev/null\n"
                   "7z x -y -bd \"-o$target\" " + name + "/1.0data.7z > /dev/null\n";
    }
    if (!ToolFixture::writeFile(script + QStringLiteral(".curl"), curl)) {
        return false;
    }
    const QByteArray text =
        "set -euo pipefail\ntarget=$1\nwork=$(mktemp -d)\ntrap 'rm -rf \"$work\"' EXIT\ncd \"$work\"\n"
        "curl -sS --fail --create-dirs -K '" + script.toUtf8() + ".curl'\n"
        // The meta archives' sums come out of the description, as the installer takes them.
        "python3 -c 'import xml.etree.ElementTree as E\n"
        "for p in E.parse(\"Updates.xml\").getroot().iter(\"PackageUpdate\"):\n"
        "    print(\"%s  %s/%smeta.7z\" % (p.findtext(\"SHA1\"), p.findtext(\"Name\"), p.findtext(\"Version\")))'"
        " > sums\n"
        "for sum in */1.0data.7z.sha1; do echo \"$(cut -c1-40 \"$sum\")  ${sum%.sha1}\"; done >> sums\n"
        "sha1sum --quiet -c sums\n" + extract;
    return ToolFixture::writeFile(script, text);
}

double timeShell(const QString &script, const QString &target)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("/bin/bash"), {script, target});
    const bool ok = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    return ok ? timer.nsecsElapsed() / 1e9 : -1;
}

// The data archives of the components, made from the tree into folder.
bool makeArchives(const QString &tree, const QString &folder, QVector<BenchRepository::Package> *packages)
{
    for (const auto &entry : productComponents()) {
        const QString archive = QStringLiteral("%1/%2.7z").arg(folder, entry.first);
        QStringList arguments{"a", "-bd", "-mx=5", "-m0=LZMA2", archive};
        if (entry.second.isEmpty()) {
            // A small component of its own: a few files written here.
            if (!makeSmallFiles(tree + QStringLiteral("/docs"), 200)) {
                return false;
            }
            arguments << QStringLiteral("docs");
        } else {
            arguments << entry.second;
        }
        if (!run7z(arguments, tree)) {
            return false;
        }
        packages->append({entry.first, archive, true});
    }
    return true;
}

// The control script that takes the installer through its pages with the default components (all of the
// product's) and ends it.
QByteArray controlScript()
{
    QByteArray text = "function Controller()\n{\n    installer.autoRejectMessageBoxes();\n"
                      "    installer.installationFinished.connect(function() {\n"
                      "        if (gui.currentPageWidget().objectName == \"PerformInstallationPage\"\n"
                      "                && gui.isButtonEnabled(buttons.CommitButton))\n"
                      "            gui.clickButton(buttons.CommitButton);\n"
                      "    });\n}\n";
    for (const char *page : {"IntroductionPage", "TargetDirectoryPage", "ComponentSelectionPage",
                             "LicenseAgreementPage", "StartMenuDirectoryPage", "ReadyForInstallationPage"}) {
        text += "Controller.prototype." + QByteArray(page) + "Callback = function()\n{\n"
                "    gui.clickButton(buttons.NextButton);\n}\n";
    }
    text += "Controller.prototype.FinishedPageCallback = function()\n{\n"
            "    gui.clickButton(buttons.FinishButton);\n}\n";
    return text;
}

// One installation by the installer, started as the user uid through setpriv, into target; its seconds, or
// a negative time when it failed (its output then printed).
double timeUserInstall(const QString &installer, const QString &script, const QString &target, uid_t uid,
                       gid_t gid, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("setpriv"),
                  {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                   QStringLiteral("--clear-groups"), installer, QStringLiteral("--script"), script,
                   QStringLiteral("TargetDir=") + target});
    const bool ok = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!ok) {
        std::fprintf(stderr, "the installation into %s failed:\n%s\n", qPrintable(target),
                     process.readAll().right(4000).constData());
    }
    return ok ? seconds : -1;
}

// The owner of path, or -1 when it cannot be looked at.
long ownerOf(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? long(status.st_uid) : -1;
}

// Plain against elevated installation by the real installer, as described at the top; the exit code.
int benchElevated(const QString &repository, const QString &dirPath, qint64 bytes, int rounds)
{
    if (!TestSupport::canElevateAsUser()) {
        std::fprintf(stderr, "--elevated needs root, sudo and setpriv\n");
        return 1;
    }
    uid_t uid = 0;
    gid_t gid = 0;
    if (!TestSupport::ensureTestUser(&uid, &gid)) {
        std::fprintf(stderr, "no unprivileged user\n");
        return 1;
    }
    QProcess server;
    const quint16 port = BenchRepository::startServer(&server, repository);
    if (port == 0) {
        std::fprintf(stderr, "the http server did not start\n");
        return 1;
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // The installer lies where only root may change it, as root runs only such a file; the user may pass
    // through to it and run it.
    const QDir dir(dirPath);
    QString error;
    const QString installer = ToolFixture::buildInstaller(
        dir.filePath(QStringLiteral("installer")), QStringLiteral(VANTLE_EXECUTABLE),
        "<?xml version=\"1.0\"?>\n<Installer><Name>Bench</Name><Version>1.0</Version>"
        "<MaintenanceToolName>Tool</MaintenanceToolName><RemoteRepositories><Repository><Url>"
            + url.toUtf8() + "</Url><Enabled>1</Enabled></Repository></RemoteRepositories></Installer>\n",
        &error);
    const QString user = dir.filePath(QStringLiteral("user"));
    const QString place = dir.filePath(QStringLiteral("roots"));
    const QString script = dir.filePath(QStringLiteral("install.qs"));
    const auto mode = [](const QString &path, mode_t bits) {
        return ::chmod(QFile::encodeName(path).constData(), bits) == 0;
    };
    if (installer.isEmpty() || !mode(dirPath, 0755) || !mode(installer, 0755) || !QDir().mkpath(user)
        || ::chown(QFile::encodeName(user).constData(), uid, gid) != 0 || !QDir().mkpath(place)
        || !mode(place, 0755) || !ToolFixture::writeFile(script, controlScript()) || !mode(script, 0644)) {
        std::fprintf(stderr, "could not prepare the installer: %s\n", qPrintable(error));
        return 1;
    }
    TestSupport::ServerRule rule;
    if (!rule.allow(QStringLiteral("bench"), {installer}, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &variable : {QStringLiteral("http_proxy"), QStringLiteral("HTTP_PROXY"),
                                    QStringLiteral("all_proxy"), QStringLiteral("ALL_PROXY"),
                                    QStringLiteral("XDG_RUNTIME_DIR")}) {
        environment.remove(variable);
    }
    environment.insert(QStringLiteral("HOME"), user);
    environment.insert(QStringLiteral("TMPDIR"), user);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QVector<double> plainSeconds;
    QVector<double> elevatedSeconds;
    bool ok = true;
    const auto runOne = [&](int index, bool elevated) {
        const QString target = QStringLiteral("%1/round%2/target").arg(elevated ? place : user).arg(index);
        if (!elevated) {
            ok = ok && QDir().mkpath(QFileInfo(target).absolutePath())
                && ::chown(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), uid, gid) == 0;
        }
        const double seconds = ok ? timeUserInstall(installer, script, target, uid, gid, environment) : -1;
        (elevated ? elevatedSeconds : plainSeconds) << seconds;
        // Each side's files are its own: root's where the server wrote them, the user's otherwise.
        ok = ok && seconds >= 0 && treeSize(target) >= bytes
            && ownerOf(target + QStringLiteral("/Tool.dat")) == (elevated ? 0L : long(uid));
        QDir(QFileInfo(target).absolutePath()).removeRecursively();
    };
    std::printf("Installation by the installer a user starts: into the user's folder against root's folder "
                "through the privileged server, %d rounds\n",
                rounds);
    for (int index = 0; index < rounds && ok; ++index) {
        runOne(index, index % 2 == 0);
        runOne(index, index % 2 != 0);
        if (ok) {
            std::printf("  round %d: plain %.3f s, elevated %.3f s\n", index + 1, plainSeconds.last(),
                        elevatedSeconds.last());
            std::fflush(stdout);
        }
    }
    server.kill();
    server.waitForFinished();
    if (!ok) {
        std::fprintf(stderr, "a round failed\n");
        return 1;
    }
    const double plain = median(plainSeconds);
    const double elevated = median(elevatedSeconds);
    const double ratio = elevated / plain;
    std::printf("median: plain %.3f s, elevated %.3f s\n", plain, elevated);
    std::printf("time ratio elevated / plain installation: %.3f (goal within 1.3: %s)\n", ratio,
                ratio <= 1.3 ? "met" : "missed");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--install") == 0) {
        // One installation; the process's peak memory in KiB follows one that succeeded.
        if (BenchRun::installOnce(argc, argv, productComponents().size()) != 0) {
            return 1;
        }
        struct rusage usage = {};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("peak %ld\n", usage.ru_maxrss);
        return 0;
    }
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool elevated = args.size() > 1 && args.at(1) == QLatin1String("--elevated");
    if (elevated) {
        args.removeAt(1);
    }
    const int rounds = oddRounds(args.size() > 1 ? std::max(1, args.at(1).toInt()) : 3);

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    QString tree;
    qint64 bytes = 0;
    if (!prepareTree(dir.path(), &tree, &bytes)) {
        return 1;
    }
    const QString archives = dir.filePath(QStringLiteral("archives"));
    const QString repository = dir.filePath(QStringLiteral("repository"));
    QVector<BenchRepository::Package> packages;
    if (!QDir().mkpath(archives) || !makeArchives(tree, archives, &packages)
        || !BenchRepository::writeRepository(repository, packages)) {
        std::fprintf(stderr, "could not make the repository\n");
        return 1;
    }
    QDir(tree).removeRecursively();
    QDir(archives).removeRecursively();
    std::printf("Repository: %.1f MiB of archives\n", double(treeSize(repository)) / kMiB);
    if (elevated) {
        return benchElevated(repository, dir.path(), bytes, rounds);
    }

    QProcess server;
    const quint16 port = BenchRepository::startServer(&server, repository);
    if (port == 0) {
        std::fprintf(stderr, "the http server did not start\n");
        return 1;
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
    QString error;
    const QString installer = BenchRepository::buildInstaller(dir.filePath(QStringLiteral("installer")), url, &error);
    const QString script = dir.filePath(QStringLiteral("install.sh"));
    if (installer.isEmpty() || !writeShellScript(script, url)) {
        std::fprintf(stderr, "could not build the installer: %s\n", qPrintable(error));
        return 1;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &variable : {QStringLiteral("http_proxy"), QStringLiteral("HTTP_PROXY"),
                                    QStringLiteral("all_proxy"), QStringLiteral("ALL_PROXY")}) {
        environment.remove(variable);
    }
    environment.insert(QStringLiteral("TMPDIR"), dir.path());

    QVector<double> oursSeconds;
    QVector<double> shellSeconds;
    long peak = 0;
    bool ok = true;
    const auto runOne = [&](int index, bool ours) {
        const QString target = dir.filePath(QStringLiteral("round%1-%2/target").arg(index).arg(ours));
        double seconds = -1;
        if (ours) {
            long roundPeak = 0;
            seconds = timeInstall(installer, target, environment, &roundPeak);
            peak = std::max(peak, roundPeak);
            oursSeconds << seconds;
        } else {
            seconds = timeShell(script, target);
            shellSeconds << seconds;
        }
        ok = ok && seconds >= 0 && treeSize(target) >= bytes;
        QDir(QFileInfo(target).absolutePath()).removeRecursively();
    };
    std::printf("Installation over http against curl, sha1sum -c and 7z x, %d rounds\n", rounds);
    for (int index = 0; index < rounds && ok; ++index) {
        runOne(index, index % 2 == 0);
        runOne(index, index % 2 != 0);
        if (ok) {
            std::printf("  round %d: installer %.3f s, shell %.3f s\n", index + 1, oursSeconds.last(),
                        shellSeconds.last());
            std::fflush(stdout);
        }
    }
    server.kill();
    server.waitForFinished();
    if (!ok) {
        std::fprintf(stderr, "a round failed\n");
        return 1;
    }
    const double ours = median(oursSeconds);
    const double shell = median(shellSeconds);
    const double ratio = ours / shell;
    std::printf("median: installer %.3f s, shell %.3f s, peak memory %.1f MiB\n", ours, shell, peak / 1024.0);
    std::printf("time ratio installation / shell: %.3f (goal within 1.1: %s)\n", ratio,
                ratio <= 1.1 ? "met" : "missed");
    return 0;
}
