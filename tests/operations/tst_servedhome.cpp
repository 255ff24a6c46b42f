// The installing user's own files, in a home folder of the user's, under
// operations that the unprivileged user performs through a privileged server
// of root's, as an installer that gained administrator rights works: what is
// the user's stays the user's, the server's home gets nothing, and no file
// of root's is ever handed out, also while the user races the steps.
#include "operationcase.h"
#include "operationhelper.h"
#include "../support/programend.h"

#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include <functional>

#include <cerrno>
#include <cstring>

#include <pwd.h>
#include <sys/stat.h>

using QSL = QStringList;
using OperationCase::expand;
using OperationCase::lay;
using OperationCase::readFile;
using OperationCase::writeFile;

namespace {

struct FileState
{
    bool exists = false;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    ino_t inode = 0;
    QByteArray content;
};

FileState stateOf(const QString &path)
{
    FileState state;
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return state;
    }
    state.exists = true;
    state.uid = status.st_uid;
    state.gid = status.st_gid;
    state.mode = status.st_mode & 07777;
    state.links = status.st_nlink;
    state.inode = status.st_ino;
    state.content = S_ISREG(status.st_mode) ? readFile(path) : QByteArray();
    return state;
}

QString describe(const FileState &state)
{
    if (!state.exists) {
        return QStringLiteral("(none)");
    }
    return QStringLiteral("%1:%2 %3 links %4 \"%5\"")
        .arg(state.uid)
        .arg(state.gid)
        .arg(QString::number(state.mode, 8))
        .arg(state.links)
        .arg(QString::fromUtf8(state.content.left(100)));
}

// What below folder, the folder included, is not the user's, one path a line.
QStringList notUsers(const QString &folder, uid_t uid, gid_t gid)
{
    QStringList foreign;
    QStringList paths{folder};
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        paths.append(it.next());
    }
    for (const QString &path : qAsConst(paths)) {
        struct stat status;
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || status.st_uid != uid
            || status.st_gid != gid) {
            foreign.append(path);
        }
    }
    return foreign;
}

QStringList entriesOf(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        entries.append(it.next());
    }
    return entries;
}

bool chownTree(const QString &folder, uid_t uid, gid_t gid)
{
    QStringList paths{folder};
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        paths.append(it.next());
    }
    for (const QString &path : qAsConst(paths)) {
        if (::lchown(QFile::encodeName(path).constData(), uid, gid) != 0) {
            return false;
        }
    }
    return true;
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Every entry below folder with its state, the folder's own included.
QMap<QString, QString> treeState(const QString &folder)
{
    QMap<QString, QString> tree{{QStringLiteral("."), describe(stateOf(folder))}};
    for (const QString &entry : entriesOf(folder)) {
        tree.insert(QDir(folder).relativeFilePath(entry), describe(stateOf(entry)));
    }
    return tree;
}

// A user id that no account has: the owner of another user's home.
uid_t unusedUserId()
{
    uid_t uid = 62000;
    while (::getpwuid(uid)) {
        ++uid;
    }
    return uid;
}

// A symbolic link of the user's, as the user's own process would make it.
bool userLink(const QString &target, const QString &path, uid_t uid, gid_t gid)
{
    const QByteArray name = QFile::encodeName(path);
    return QDir().mkpath(QFileInfo(path).absolutePath())
        && ::symlink(QFile::encodeName(target).constData(), name.constData()) == 0
        && ::lchown(name.constData(), uid, gid) == 0;
}

} // namespace

class tst_ServedHome : public QObject
{
    Q_OBJECT

private:
    OperationHelper::UserHome m_home;
    QString m_socket;
    QString m_rootHome;
    QString m_rootFolder;
    QProcess m_server;
    const QString m_key = QStringLiteral("{served-home-key}");
    QProcessEnvironment m_environment;
    int m_case = 0;
    // The control file of the hold on new names (holdnewname.cpp).
    QString m_hold;

    QString home() const { return m_home.home(); }

    // A new folder of the user's in the user's home.
    QString userCase()
    {
        const QString folder = home() + QStringLiteral("/case%1").arg(++m_case);
        return QDir().mkpath(folder) && OperationHelper::chownTo(folder, m_home.uid, m_home.gid) ? folder : QString();
    }

    // Runs the operation's steps as the user through the server; with a
    // pause step, pause is called while the helper waits.
    OperationHelper::Result runAsUser(const QString &name, const QString &steps, const QStringList &arguments,
        const QString &xmlFile = QString(), const std::function<void()> &pause = {})
    {
        return runAsUserWith(m_environment, name, steps, arguments, xmlFile, pause);
    }

    // As runAsUser, in the environment given.
    OperationHelper::Result runAsUserWith(const QProcessEnvironment &environment, const QString &name,
        const QString &steps, const QStringList &arguments, const QString &xmlFile = QString(),
        const std::function<void()> &pause = {})
    {
        QStringList helperArguments = m_home.as + QSL{QStringLiteral("--server"), m_socket};
        if (!xmlFile.isEmpty()) {
            helperArguments += QSL{QStringLiteral("--xml"), xmlFile};
        }
        QProcess helper;
        helper.setProcessEnvironment(environment);
        helper.start(QString::fromLocal8Bit(OPERATION_HELPER), helperArguments + QSL{name, steps} + arguments);
        QByteArray output;
        if (pause) {
            while (!output.contains("pause 1 0") && helper.waitForReadyRead(60000)) {
                output += helper.readAllStandardOutput();
            }
            if (output.contains("pause 1 0")) {
                pause();
            }
            helper.write("\n");
        }
        helper.closeWriteChannel();
        const bool finished =
            TestSupport::waitForProgram(helper, 60000).succeeded();
        output += helper.readAllStandardOutput();
        OperationHelper::Result result = OperationHelper::parse(finished, output, helper.readAllStandardError());
        // The pause is no step of the operation.
        for (int i = result.steps.size() - 1; i >= 0; --i) {
            if (result.steps.at(i).name == QLatin1String("pause")) {
                result.steps.removeAt(i);
            }
        }
        return result;
    }

private slots:
    void initTestCase()
    {
        if (!m_home.available()) {
            QSKIP("Needs root to make an unprivileged user.");
        }
        QVERIFY(m_home.prepare());
        // The server's own home, as sudo gives it root's: nothing may land there.
        m_rootHome = m_home.temp.filePath(QStringLiteral("roothome"));
        QVERIFY(QDir().mkpath(m_rootHome));
        // Root's files that the user may read and write but that stay root's,
        // on the same file system as the user's home.
        m_rootFolder = m_home.temp.filePath(QStringLiteral("rootfiles"));
        QVERIFY(QDir().mkpath(m_rootFolder));
        QVERIFY(OperationHelper::openForTraversal(m_rootFolder));
        const QString userFolder = TestSupport::makeUserFolder(m_home.temp.path(), m_home.uid, m_home.gid);
        QVERIFY(!userFolder.isEmpty());
        m_socket = userFolder + QStringLiteral("/server.sock");

        QProcessEnvironment serverEnvironment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"XDG_DATA_DIRS", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_CONFIG_HOME"}) {
            serverEnvironment.remove(QString::fromLatin1(name));
        }
        serverEnvironment.insert(QStringLiteral("HOME"), m_rootHome);
        // A step that races a user is held where it made a name until the
        // racer has moved it, whichever of the two processes makes it.
        m_hold = m_home.temp.filePath(QStringLiteral("hold"));
        serverEnvironment.insert(QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(HOLD_NEW_NAME));
        serverEnvironment.insert(QStringLiteral("HOLD_NEW_NAME"), m_hold);
        m_server.setProcessEnvironment(serverEnvironment);
        QVERIFY(TestSupport::startDebugServer(&m_server, m_socket, m_key));
        m_environment = m_home.environment;
        m_environment.insert(QStringLiteral("VANTLE_HELPER_KEY"), m_key);
        m_environment.insert(QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(HOLD_NEW_NAME));
        m_environment.insert(QStringLiteral("HOLD_NEW_NAME"), m_hold);
    }

    void cleanupTestCase()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

    void rewriteUnderRaceNeverHandsOutAnotherFile_data()
    {
        QTest::addColumn<QSL>("setup");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSL>("arguments");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("skip");
        QTest::addColumn<QByteArray>("edited");

        const QSL a{QStringLiteral("f=a")};
        QTest::newRow("Replace") << QSL{"f=old text\n"} << "Replace" << QSL{"%D/f", "old", "new"} << "f" << 0
                                 << QByteArray("new text\n");
        QTest::newRow("LineReplace") << QSL{"f=key=1\nother\n"} << "LineReplace" << QSL{"%D/f", "key=", "key=2"}
                                     << "f" << 0 << QByteArray("key=2\nother\n");
        QTest::newRow("PrependFile, its backup") << a << "PrependFile" << QSL{"%D/f", "b"} << "f" << 0
                                                 << QByteArray("ba");
        QTest::newRow("PrependFile, its rewrite") << a << "PrependFile" << QSL{"%D/f", "b"} << "f" << 1
                                                  << QByteArray("ba");
        QTest::newRow("AppendFile, its backup") << a << "AppendFile" << QSL{"%D/f", "b"} << "f" << 0
                                                << QByteArray("a%Fb");
        QTest::newRow("QtPatch") << QSL{"qt/bin/qmake=#!/bin/sh\necho QT_INSTALL_PREFIX:/old/qt\n",
            "qt/lib/libQt5Core.prl=QMAKE_PRL_LIBS = /old/qt/lib\n"}
                                 << "QtPatch" << QSL{"linux", "%D/qt"} << "qt/lib/libQt5Core.prl" << 0
                                 << QByteArray("QMAKE_PRL_LIBS = %D/qt/lib\n");
    }

    // A process of the user swaps each name the step makes beside the file
    // for a hard link to a file of root's that anyone may write, the moment
    // the name appears (the step is held there until the swap is done):
    // root's file stays root's and unchanged, and the user's file is the
    // user's, edited when the step says so.
    void rewriteUnderRaceNeverHandsOutAnotherFile()
    {
        QFETCH(QSL, setup);
        QFETCH(QString, name);
        QFETCH(QSL, arguments);
        QFETCH(QString, file);
        QFETCH(int, skip);
        QFETCH(QByteArray, edited);

        const QString dir = userCase();
        QVERIFY(!dir.isEmpty());
        // Root's hard links that the race leaves in the folder go with it.
        const auto removeCase = qScopeGuard([dir] { QDir(dir).removeRecursively(); });
        QVERIFY(lay(dir, setup));
        const QString path = dir + QLatin1Char('/') + file;
        // Longer than one buffer: the step copies it in several writes.
        const QByteArray filler = QByteArray("a line that only makes the file long\n").repeated(4000);
        QVERIFY(writeFile(path, readFile(path) + filler));
        // "%F" stands where the filler ends up in the edited file; else it
        // ends it.
        if (edited.contains("%F")) {
            edited.replace("%F", filler);
        } else {
            edited += filler;
        }
        QVERIFY(chownTree(dir, m_home.uid, m_home.gid));
        QVERIFY(setMode(path, 0600));
        if (name == QLatin1String("QtPatch")) {
            QVERIFY(setMode(dir + QStringLiteral("/qt/bin/qmake"), 0755));
        }
        const FileState before = stateOf(path);

        const QString rootFile = m_rootFolder + QStringLiteral("/case%1").arg(m_case);
        QVERIFY(writeFile(rootFile, "root's own\n"));
        QVERIFY(setMode(rootFile, 0666));
        const FileState rootBefore = stateOf(rootFile);

        // The racer says here which names it is done with.
        const QString done = home() + QStringLiteral("/done%1").arg(m_case);
        QVERIFY(QDir().mkpath(done));
        QVERIFY(chownTree(done, m_home.uid, m_home.gid));
        const auto removeDone = qScopeGuard([done] { QDir(done).removeRecursively(); });
        QVERIFY(writeFile(m_hold, (QFileInfo(path).absolutePath() + QLatin1Char('\n') + QFileInfo(path).fileName()
                                      + QStringLiteral(".\n") + done + QLatin1Char('\n'))
                                      .toUtf8()));
        QVERIFY(setMode(m_hold, 0644));
        const auto release = qScopeGuard([this] { QFile::remove(m_hold); });

        QProcess racer;
        racer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        racer.start(QString::fromLocal8Bit(SWAP_HELPER),
            m_home.as
                + QSL{QFileInfo(path).absolutePath(), QFileInfo(path).fileName(), rootFile, QString::number(skip),
                    done});
        QByteArray raced;
        while (!raced.contains("ready\n") && racer.waitForReadyRead(30000)) {
            raced += racer.readAllStandardOutput();
        }
        QVERIFY2(raced.contains("ready\n"), raced.constData());

        const OperationHelper::Result result =
            runAsUser(name, QStringLiteral("backup,perform"), expand(arguments, dir));
        racer.closeWriteChannel();
        QVERIFY(TestSupport::waitForProgram(racer, 30000).ended());
        raced += racer.readAllStandardOutput();
        QVERIFY2(result.finished, result.errorOutput.constData());
        QCOMPARE(result.steps.size(), 2);
        // The race was run: a name the step made was swapped.
        QVERIFY2(raced.contains("swapped "), raced.constData());

        const FileState rootAfter = stateOf(rootFile);
        QVERIFY2(rootAfter.uid == 0 && rootAfter.gid == 0 && rootAfter.mode == 0666
                && rootAfter.content == rootBefore.content,
            qPrintable(describe(rootAfter)));

        const FileState after = stateOf(path);
        const QByteArray editedContent = expand(QString::fromUtf8(edited), dir).toUtf8();
        const bool ok = result.steps.at(1).ok;
        QVERIFY2(after.exists && after.inode != rootAfter.inode && after.links == 1 && after.uid == m_home.uid
                && after.gid == m_home.gid && after.mode == 0600,
            qPrintable(describe(after) + QLatin1String(" after: ") + result.steps.at(1).text));
        // A step that succeeds edited the user's file; one that fails left it.
        QVERIFY2(after.content == (ok ? editedContent : before.content),
            qPrintable(QStringLiteral("step %1 (%2): %3")
                           .arg(ok)
                           .arg(result.steps.at(1).text, QString::fromUtf8(after.content.left(100)))));
    }

    void undoGivesTheUsersFilesBack_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSL>("arguments");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("performed");
        QTest::addColumn<int>("performedMode");
        QTest::addColumn<bool>("stored");

        for (const bool stored : {false, true}) {
            const char *how = stored ? "uninstallation" : "rollback";
            QTest::addRow("AppendFile, %s", how) << "AppendFile" << QSL{"%F", "b"} << 0600 << QByteArray("ab") << 0600
                                                 << stored;
            QTest::addRow("PrependFile, %s", how) << "PrependFile" << QSL{"%F", "b"} << 0640 << QByteArray("ba")
                                                  << 0640 << stored;
            QTest::addRow("Delete, %s", how) << "Delete" << QSL{"%F"} << 0600 << QByteArray() << 0 << stored;
            QTest::addRow("CreateDesktopEntry, %s", how)
                << "CreateDesktopEntry" << QSL{"%F", "Name=New"} << 0640
                << QByteArray("[Desktop Entry]\nName=New\n") << 0755 << stored;
        }
    }

    // Performed and undone at once (a rollback) or undone later from the
    // stored operation (an uninstallation): the user's private file is the
    // user's all the while, with its mode and content back after the undo,
    // and nothing in the home is root's, the backups included.
    void undoGivesTheUsersFilesBack()
    {
        QFETCH(QString, name);
        QFETCH(QSL, arguments);
        QFETCH(int, mode);
        QFETCH(QByteArray, performed);
        QFETCH(int, performedMode);
        QFETCH(bool, stored);

        const QString dir = userCase();
        QVERIFY(!dir.isEmpty());
        const QString path = dir + QStringLiteral("/a");
        QVERIFY(writeFile(path, "a"));
        QVERIFY(OperationHelper::chownTo(path, m_home.uid, m_home.gid));
        QVERIFY(setMode(path, mode_t(mode)));
        const FileState before = stateOf(path);
        arguments.replaceInStrings(QStringLiteral("%F"), path);

        const auto verifyPerformed = [&] {
            const FileState state = stateOf(path);
            QCOMPARE(state.exists, performedMode != 0);
            if (state.exists) {
                QCOMPARE(state.content, performed);
                QCOMPARE(int(state.mode), performedMode);
                QCOMPARE(state.uid, m_home.uid);
            }
            QCOMPARE(notUsers(home(), m_home.uid, m_home.gid), QStringList());
        };

        OperationHelper::Result result;
        if (stored) {
            result = runAsUser(name, QStringLiteral("backup,perform"), arguments);
            QVERIFY2(result.finished, result.errorOutput.constData());
            QVERIFY2(result.steps.value(1).ok, qPrintable(result.steps.value(1).text));
            verifyPerformed();
            const QString xml = m_home.temp.filePath(QStringLiteral("case%1.xml").arg(m_case));
            QVERIFY(writeFile(xml, result.xml.toUtf8()));
            QVERIFY(setMode(xml, 0644));
            result = runAsUser(name, QStringLiteral("undo"), {}, xml);
            QVERIFY2(result.finished, result.errorOutput.constData());
            QVERIFY2(result.steps.value(0).ok, qPrintable(result.steps.value(0).text));
        } else {
            result = runAsUser(name, QStringLiteral("backup,perform,pause,undo"), arguments, QString(), verifyPerformed);
            QVERIFY2(result.finished, result.errorOutput.constData());
            QVERIFY2(result.steps.value(1).ok, qPrintable(result.steps.value(1).text));
            QVERIFY2(result.steps.value(2).ok, qPrintable(result.steps.value(2).text));
        }

        // A stored "Delete" names the file it kept: that very file comes
        // back, as after a rollback.
        const FileState after = stateOf(path);
        QCOMPARE(describe(after), describe(before));
        QCOMPARE(notUsers(home(), m_home.uid, m_home.gid), QStringList());
        QCOMPARE(entriesOf(dir), after.exists ? QStringList{path} : QStringList());
    }

    void madeInTheHomeIsTheUsers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSL>("arguments");
        QTest::addColumn<QString>("dataDirs");
        QTest::addColumn<QSL>("folders");
        QTest::addColumn<bool>("performs");
        QTest::addColumn<QString>("made");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("stored");

        // "%H" is the home; "made" is the file the perform makes, relative
        // to it; a mode of -1 is what the user's mask leaves of 0666.
        const QString entry = QStringLiteral(".local/share/applications/vendor-app.desktop");
        const QString exported = QStringLiteral(".local/share/flatpak/exports/share");
        for (const bool stored : {false, true}) {
            const char *how = stored ? "uninstallation" : "rollback";
            QTest::addRow("AppendFile on a missing ~/.profile, %s", how)
                << "AppendFile" << QSL{"%H/.profile", "export PATH=$PATH:/opt/app/bin\n"} << QString() << QSL()
                << true << ".profile" << -1 << QByteArray("export PATH=$PATH:/opt/app/bin\n") << stored;
            QTest::addRow("AppendFile in a folder of the home, %s", how)
                << "AppendFile" << QSL{"%H/.config/app/env", "A=1\n"} << QString() << QSL{".config/app"} << true
                << ".config/app/env" << -1 << QByteArray("A=1\n") << stored;
            QTest::addRow("PrependFile on a missing ~/.profile, %s", how)
                << "PrependFile" << QSL{"%H/.profile", "umask 022\n"} << QString() << QSL() << false << QString()
                << 0 << QByteArray() << stored;
            QTest::addRow("CreateDesktopEntry at a path in the home, %s", how)
                << "CreateDesktopEntry" << QSL{"%H/" + entry, "Name=App"} << QString()
                << QSL{".local/share/applications"} << true << entry << 0755
                << QByteArray("[Desktop Entry]\nName=App\n") << stored;
            // A data folder of the home listed first, as a desktop session
            // with Flatpak lists one: the folder for the entry is made there.
            QTest::addRow("CreateDesktopEntry by name into a data folder of the home, %s", how)
                << "CreateDesktopEntry" << QSL{"vendor-app.desktop", "Name=App"} << "%H/" + exported + ":/usr/share"
                << QSL() << true << exported + "/applications/vendor-app.desktop" << 0755
                << QByteArray("[Desktop Entry]\nName=App\n") << stored;
        }
    }

    // A step that makes a file where the user had none, below the user's
    // home, makes it the user's, with the mode the user's own run would have
    // given it, and so every folder it makes there; the undo, at once or from
    // the stored operation, takes the file away again. Nothing in the home
    // is root's at any time, and the server's home gets nothing.
    void madeInTheHomeIsTheUsers()
    {
        QFETCH(QString, name);
        QFETCH(QSL, arguments);
        QFETCH(QString, dataDirs);
        QFETCH(QSL, folders);
        QFETCH(bool, performs);
        QFETCH(QString, made);
        QFETCH(int, mode);
        QFETCH(QByteArray, content);
        QFETCH(bool, stored);

        for (const QString &old : {QStringLiteral(".profile"), QStringLiteral(".config"), QStringLiteral(".local")}) {
            const QFileInfo info(home() + QLatin1Char('/') + old);
            QVERIFY(info.isDir() ? QDir(info.filePath()).removeRecursively() : !info.exists() || QFile::remove(info.filePath()));
        }
        for (const QString &folder : qAsConst(folders)) {
            QString path = home();
            for (const QString &part : folder.split(QLatin1Char('/'))) {
                path += QLatin1Char('/') + part;
                QVERIFY(QDir().mkpath(path));
                QVERIFY(OperationHelper::chownTo(path, m_home.uid, m_home.gid));
            }
        }
        arguments.replaceInStrings(QStringLiteral("%H"), home());
        QProcessEnvironment environment = m_environment;
        if (!dataDirs.isEmpty()) {
            environment.insert(QStringLiteral("XDG_DATA_DIRS"), QString(dataDirs).replace(QLatin1String("%H"), home()));
        }
        const mode_t mask = ::umask(0);
        ::umask(mask);
        const int expectedMode = mode < 0 ? int(0666 & ~mask) : mode;
        const QString path = made.isEmpty() ? QString() : home() + QLatin1Char('/') + made;
        const QStringList homeBefore = entriesOf(home());

        const auto verifyNothingRoots = [&] {
            QCOMPARE(notUsers(home(), m_home.uid, m_home.gid), QStringList());
            QCOMPARE(entriesOf(m_rootHome), QStringList());
        };
        const auto verifyPerformed = [&] {
            if (!path.isEmpty()) {
                const FileState state = stateOf(path);
                QVERIFY2(state.exists, qPrintable(entriesOf(home()).join(QLatin1Char(' '))));
                QCOMPARE(state.content, content);
                QCOMPARE(QString::number(state.mode, 8), QString::number(expectedMode, 8));
                QCOMPARE(state.uid, m_home.uid);
                QCOMPARE(state.gid, m_home.gid);
            } else {
                QCOMPARE(entriesOf(home()), homeBefore);
            }
            verifyNothingRoots();
            // A folder the step made has the mode the user's mask gives.
            for (const QString &entry : entriesOf(home())) {
                if (!homeBefore.contains(entry) && QFileInfo(entry).isDir()) {
                    QCOMPARE(QString::number(stateOf(entry).mode, 8), QString::number(0777 & ~mask, 8));
                }
            }
        };

        OperationHelper::Result result;
        if (stored) {
            result = runAsUserWith(environment, name, QStringLiteral("backup,perform"), arguments);
            QVERIFY2(result.finished, result.errorOutput.constData());
            QVERIFY2(result.steps.value(1).ok == performs, qPrintable(result.steps.value(1).text));
            verifyPerformed();
            const QString xml = m_home.temp.filePath(QStringLiteral("made%1.xml").arg(++m_case));
            QVERIFY(writeFile(xml, result.xml.toUtf8()));
            QVERIFY(setMode(xml, 0644));
            result = runAsUserWith(environment, name, QStringLiteral("undo"), {}, xml);
            QVERIFY2(result.finished, result.errorOutput.constData());
            QVERIFY2(result.steps.value(0).ok, qPrintable(result.steps.value(0).text));
        } else {
            result = runAsUserWith(
                environment, name, QStringLiteral("backup,perform,pause,undo"), arguments, QString(), verifyPerformed);
            QVERIFY2(result.finished, result.errorOutput.constData());
            QVERIFY2(result.steps.value(1).ok == performs, qPrintable(result.steps.value(1).text));
            QVERIFY2(result.steps.value(2).ok, qPrintable(result.steps.value(2).text));
        }

        // The file is gone again; what stays new in the home is folders of
        // the user's, as after the user's own run.
        if (!path.isEmpty()) {
            QVERIFY(!stateOf(path).exists);
        }
        for (const QString &entry : entriesOf(home())) {
            QVERIFY2(homeBefore.contains(entry) || QFileInfo(entry).isDir(), qPrintable(entry));
        }
        verifyNothingRoots();
    }

    void runWithRightsWritesIntoTheSystemsDataFolders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("dataDirs");
        QTest::addColumn<QSL>("expected");
        // "%R" is a folder of root's alone.
        QTest::newRow("InstallIcons, a data folder of root's") << "InstallIcons" << "%R/share" << QSL{"%R/share/icons"};
        QTest::newRow("InstallIcons, XDG_DATA_DIRS unset")
            << "InstallIcons" << QString() << QSL{"/usr/local/share/icons", "/usr/share/icons"};
        QTest::newRow("CreateDesktopEntry by name, a data folder of root's")
            << "CreateDesktopEntry" << "%R/share" << QSL{"%R/share/applications"};
    }

    // A step of a run with the rights installs icons, or a desktop entry by
    // name: they go into the system's data folders, root's, where every
    // user's desktop finds them, through the server; not into the installing
    // user's home, which the user's own look at a folder of root's would
    // choose. The undo takes them away again.
    void runWithRightsWritesIntoTheSystemsDataFolders()
    {
        QFETCH(QString, name);
        QFETCH(QString, dataDirs);
        QFETCH(QSL, expected);
        const QString roots = m_home.temp.filePath(QStringLiteral("rootsdata%1").arg(++m_case));
        QVERIFY(QDir().mkpath(roots + QStringLiteral("/share")));
        for (const QString &folder : {roots, roots + QStringLiteral("/share")}) {
            QVERIFY(OperationHelper::openForTraversal(folder));
        }
        const QString source = userCase();
        QVERIFY(!source.isEmpty());
        const QString unique = QStringLiteral("vantle-served-%1-%2").arg(QCoreApplication::applicationPid()).arg(m_case);
        const bool icons = name == QLatin1String("InstallIcons");
        const QString made = icons ? QStringLiteral("hicolor/16x16/apps/") + unique + QStringLiteral(".png")
                                   : unique + QStringLiteral(".desktop");
        const QByteArray content = icons ? QByteArray("icon") : QByteArray("[Desktop Entry]\nName=App\n");
        QVERIFY(lay(source, {QStringLiteral("src/") + made + QStringLiteral("=icon")}));
        QVERIFY(chownTree(source, m_home.uid, m_home.gid));
        const QSL arguments = icons ? QSL{source + QStringLiteral("/src")} : QSL{made, QStringLiteral("Name=App")};
        QProcessEnvironment environment = m_environment;
        environment.insert(QStringLiteral("XDG_DATA_DIRS"), QString(dataDirs).replace(QLatin1String("%R"), roots));
        expected.replaceInStrings(QStringLiteral("%R"), roots);
        // InstallIcons takes its source away; nothing else in the home
        // changes.
        const auto besideTheSource = [this, &source] {
            QStringList entries = entriesOf(home());
            entries.removeAll(source);
            return entries.filter(QRegularExpression(QStringLiteral("^(?!") +
                                                     QRegularExpression::escape(source + QLatin1Char('/')) +
                                                     QLatin1Char(')')));
        };
        const QStringList homeBefore = besideTheSource();

        QString folder;
        const auto verifyPerformed = [&] {
            for (const QString &candidate : qAsConst(expected)) {
                if (QFileInfo::exists(candidate + QLatin1Char('/') + made)) {
                    folder = candidate;
                }
            }
            QVERIFY2(!folder.isEmpty(), qPrintable(entriesOf(home()).join(QLatin1Char(' '))));
            const FileState state = stateOf(folder + QLatin1Char('/') + made);
            QCOMPARE(state.content, content);
            QCOMPARE(state.uid, uid_t(0));
            QCOMPARE(besideTheSource(), homeBefore);
        };
        const OperationHelper::Result result = runAsUserWith(
            environment, name, QStringLiteral("backup,perform,pause,undo"), arguments, QString(), verifyPerformed);
        QVERIFY2(result.finished, result.errorOutput.constData());
        QVERIFY2(result.steps.value(1).ok, qPrintable(result.steps.value(1).text));
        QVERIFY2(result.steps.value(2).ok, qPrintable(result.steps.value(2).text));
        QVERIFY(!folder.isEmpty());
        QVERIFY(!QFileInfo::exists(folder + QLatin1Char('/') + made));
        QCOMPARE(besideTheSource(), homeBefore);
        QCOMPARE(entriesOf(m_rootHome), QStringList());
    }

    void perUserWritesLandWithTheUser_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSL>("arguments");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("key");

        QTest::newRow("Settings below the home")
            << "Settings" << QSL{"path=%H/.config/Vendor/settings.ini", "method=set", "key=group/key", "value=v"}
            << ".config/Vendor/settings.ini"
            << "group/key";
        QTest::newRow("GlobalConfig in user scope")
            << "GlobalConfig" << QSL{"Vendor", "App", "key", "v"} << ".config/Vendor/App.conf" << "key";
        QTest::newRow("GlobalConfig in user scope, named")
            << "GlobalConfig" << QSL{"UserScope", "Vendor", "App", "key", "v"} << ".config/Vendor/App.conf"
            << "key";
        QTest::newRow("GlobalConfig on a file below the home")
            << "GlobalConfig" << QSL{"%H/.config/Vendor/global.conf", "key", "v"} << ".config/Vendor/global.conf"
            << "key";
    }

    // The value lands in the user's own file, which is the user's with the
    // folders made for it; the server's home gets nothing. The undo takes
    // the value back, as the user too.
    void perUserWritesLandWithTheUser()
    {
        QFETCH(QString, name);
        QFETCH(QSL, arguments);
        QFETCH(QString, file);
        QFETCH(QString, key);
        const QString config = home() + QStringLiteral("/.config");
        QVERIFY(QDir(config).removeRecursively());
        const QString path = home() + QLatin1Char('/') + file;
        arguments.replaceInStrings(QStringLiteral("%H"), home());

        const auto verifyPerformed = [&] {
            QVERIFY2(QFileInfo::exists(path), qPrintable(entriesOf(home()).join(QLatin1Char(' '))));
            QSettings settings(path, QSettings::IniFormat);
            QCOMPARE(settings.value(key).toString(), QStringLiteral("v"));
            QCOMPARE(notUsers(home(), m_home.uid, m_home.gid), QStringList());
            QCOMPARE(entriesOf(m_rootHome), QStringList());
        };
        const OperationHelper::Result result =
            runAsUser(name, QStringLiteral("backup,perform,pause,undo"), arguments, QString(), verifyPerformed);
        QVERIFY2(result.finished, result.errorOutput.constData());
        QVERIFY2(result.steps.value(1).ok, qPrintable(result.steps.value(1).text));
        QVERIFY2(result.steps.value(2).ok, qPrintable(result.steps.value(2).text));
        if (QFileInfo::exists(path)) {
            QSettings settings(path, QSettings::IniFormat);
            QVERIFY(!settings.contains(key));
        }
        QCOMPARE(notUsers(home(), m_home.uid, m_home.gid), QStringList());
        QCOMPARE(entriesOf(m_rootHome), QStringList());
    }

    void undoNeverWritesThroughALinkIntoRootsFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rootMode");
        QTest::addColumn<bool>("stored");

        for (const bool stored : {false, true}) {
            const char *how = stored ? "uninstallation" : "rollback";
            QTest::addRow("AppendFile, %s", how) << "AppendFile" << 0644 << stored;
            QTest::addRow("PrependFile, %s", how) << "PrependFile" << 0600 << stored;
        }
    }

    // After the step the user puts a link to a file of root's where the
    // step left the user's file, and the user's own text into its backup:
    // the undo, at once or from the stored operation, refuses the link,
    // naming it, and root's file keeps its content.
    void undoNeverWritesThroughALinkIntoRootsFiles()
    {
        QFETCH(QString, name);
        QFETCH(int, rootMode);
        QFETCH(bool, stored);

        const QString dir = userCase();
        QVERIFY(!dir.isEmpty());
        const QString path = dir + QStringLiteral("/edited.txt");
        QVERIFY(writeFile(path, "the user's\n"));
        QVERIFY(OperationHelper::chownTo(path, m_home.uid, m_home.gid));
        const QString rootFile = m_rootFolder + QStringLiteral("/undone%1").arg(m_case);
        QVERIFY(writeFile(rootFile, "root's own\n"));
        QVERIFY(setMode(rootFile, mode_t(rootMode)));
        const FileState rootBefore = stateOf(rootFile);
        const QStringList arguments{path, QStringLiteral("installed\n")};

        const auto plantLink = [&] {
            const QStringList backups =
                QDir(dir).entryList({QStringLiteral("edited.txt.*")}, QDir::Files | QDir::Hidden);
            QCOMPARE(backups.size(), 1);
            QVERIFY(writeFile(dir + QLatin1Char('/') + backups.first(), "the user's text\n"));
            QVERIFY(QFile::remove(path));
            QVERIFY(userLink(rootFile, path, m_home.uid, m_home.gid));
        };
        OperationHelper::Step undo;
        if (stored) {
            OperationHelper::Result result = runAsUser(name, QStringLiteral("backup,perform"), arguments);
            QVERIFY2(result.finished, result.errorOutput.constData());
            QVERIFY2(result.steps.value(1).ok, qPrintable(result.steps.value(1).text));
            plantLink();
            const QString xml = m_home.temp.filePath(QStringLiteral("undone%1.xml").arg(m_case));
            QVERIFY(writeFile(xml, result.xml.toUtf8()));
            QVERIFY(setMode(xml, 0644));
            result = runAsUser(name, QStringLiteral("undo"), {}, xml);
            QVERIFY2(result.finished, result.errorOutput.constData());
            undo = result.steps.value(0);
        } else {
            const OperationHelper::Result result =
                runAsUser(name, QStringLiteral("backup,perform,pause,undo"), arguments, QString(), plantLink);
            QVERIFY2(result.finished, result.errorOutput.constData());
            QVERIFY2(result.steps.value(1).ok, qPrintable(result.steps.value(1).text));
            undo = result.steps.value(2);
        }

        QCOMPARE(describe(stateOf(rootFile)), describe(rootBefore));
        QVERIFY2(!undo.ok && undo.text.contains(path), qPrintable(undo.text));
        QCOMPARE(notUsers(home(), m_home.uid, m_home.gid), QStringList());
    }

    void backupOfALinkNeverReadsRootsSecret_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("AppendFile") << "AppendFile";
        QTest::newRow("PrependFile") << "PrependFile";
    }

    // The user's file is a link to a file only root may read, and a process
    // of the user puts an open empty file of its own in place of each name
    // that appears beside it: the backup is the user's to make, and fails
    // with the system's reason; the secret reaches no file of the user's.
    void backupOfALinkNeverReadsRootsSecret()
    {
        QFETCH(QString, name);
        const QString dir = userCase();
        QVERIFY(!dir.isEmpty());
        const QByteArray secret = "root's secret " + QByteArray::number(m_case) + '\n';
        const QString secretFile = m_rootFolder + QStringLiteral("/secret%1").arg(m_case);
        QVERIFY(writeFile(secretFile, secret));
        QVERIFY(setMode(secretFile, 0600));
        const FileState secretBefore = stateOf(secretFile);
        const QString link = dir + QStringLiteral("/leak.txt");
        QVERIFY(userLink(secretFile, link, m_home.uid, m_home.gid));

        QProcess racer;
        racer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        racer.start(QString::fromLocal8Bit(SWAP_HELPER), m_home.as + QSL{dir, QStringLiteral("leak.txt"), QStringLiteral("-"), QStringLiteral("0")});
        QByteArray raced;
        while (!raced.contains("ready\n") && racer.waitForReadyRead(30000)) {
            raced += racer.readAllStandardOutput();
        }
        QVERIFY2(raced.contains("ready\n"), raced.constData());
        const OperationHelper::Result result =
            runAsUser(name, QStringLiteral("backup,perform"), {link, QStringLiteral("appended\n")});
        racer.closeWriteChannel();
        QVERIFY(TestSupport::waitForProgram(racer, 30000).ended());
        raced += racer.readAllStandardOutput();
        QVERIFY2(result.finished, result.errorOutput.constData());

        QVERIFY2(!raced.contains(secret.toHex()), raced.constData());
        for (const QString &entry : entriesOf(dir)) {
            QVERIFY2(!QFileInfo(entry).isFile() || QFileInfo(entry).isSymLink() || !readFile(entry).contains(secret),
                qPrintable(entry));
        }
        QVERIFY2(result.steps.value(0).error != 0
                && result.steps.value(0).text.contains(QString::fromLocal8Bit(std::strerror(EACCES))),
            qPrintable(result.steps.value(0).text));
        QVERIFY(!result.steps.value(1).ok);
        QCOMPARE(describe(stateOf(secretFile)), describe(secretBefore));
        QCOMPARE(notUsers(home(), m_home.uid, m_home.gid), QStringList());
    }

    void linksInTheHomeNeverLeadStepsIntoRootsFolders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSL>("arguments");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("target");

        // "%H" is the home, "%R" a folder of root's holding root's "file".
        QTest::newRow("AppendFile") << "AppendFile" << QSL{"%H/app.txt", "the user's\n"} << "app.txt" << "%R/file";
        QTest::newRow("PrependFile") << "PrependFile" << QSL{"%H/pre.txt", "the user's\n"} << "pre.txt" << "%R/file";
        QTest::newRow("LineReplace") << "LineReplace" << QSL{"%H/lr.txt", "root's", "the user's"} << "lr.txt"
                                     << "%R/file";
        QTest::newRow("Replace") << "Replace" << QSL{"%H/r.txt", "root's", "the user's"} << "r.txt" << "%R/file";
        QTest::newRow("Settings") << "Settings"
                                  << QSL{"path=%H/.config/Vendor/settings.ini", "method=set", "key=key", "value=v"}
                                  << ".config/Vendor" << "%R";
        QTest::newRow("CreateDesktopEntry") << "CreateDesktopEntry"
                                            << QSL{"%H/.local/share/applications/app.desktop", "Name=App"}
                                            << ".local/share/applications" << "%R";
    }

    // Links of the user's in the home lead to root's file or folder: the
    // steps there are the user's, whose rights end at root's files, so
    // root's folder stays as it was, and the step fails.
    void linksInTheHomeNeverLeadStepsIntoRootsFolders()
    {
        QFETCH(QString, name);
        QFETCH(QSL, arguments);
        QFETCH(QString, link);
        QFETCH(QString, target);

        const QString dir = userCase();
        QVERIFY(!dir.isEmpty());
        const QString rootCase = m_rootFolder + QStringLiteral("/linked%1").arg(m_case);
        QVERIFY(QDir().mkpath(rootCase));
        QVERIFY(setMode(rootCase, 0755));
        QVERIFY(writeFile(rootCase + QStringLiteral("/file"), "root's own\n"));
        QVERIFY(setMode(rootCase + QStringLiteral("/file"), 0644));
        target.replace(QLatin1String("%R"), rootCase);
        const QString linkPath = dir + QLatin1Char('/') + link;
        QString parent = dir;
        for (const QString &part : QFileInfo(link).path().split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            parent += QLatin1Char('/') + part;
            if (part != QLatin1String(".")) {
                QVERIFY(QDir().mkpath(parent));
                QVERIFY(OperationHelper::chownTo(parent, m_home.uid, m_home.gid));
            }
        }
        QVERIFY(userLink(target, linkPath, m_home.uid, m_home.gid));
        arguments.replaceInStrings(QStringLiteral("%H"), dir);
        QProcessEnvironment environment = m_environment;
        environment.insert(QStringLiteral("HOME"), dir);
        const QMap<QString, QString> before = treeState(rootCase);

        // Root's folder after the perform, before the undo could hide it.
        QMap<QString, QString> performed;
        const OperationHelper::Result result = runAsUserWith(environment, name,
            QStringLiteral("backup,perform,pause,undo"), arguments, QString(),
            [&] { performed = treeState(rootCase); });
        QVERIFY2(result.finished, result.errorOutput.constData());
        QCOMPARE(performed, before);
        QCOMPARE(treeState(rootCase), before);
        QVERIFY2(!result.steps.value(1).ok, qPrintable(result.steps.value(1).text));
        QCOMPARE(notUsers(dir, m_home.uid, m_home.gid), QStringList());
        QCOMPARE(entriesOf(m_rootHome), QStringList());
    }

    void anotherUsersHomeIsNeverTouched_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSL>("arguments");
        QTest::addColumn<int>("reasonStep");
        QTest::addColumn<int>("homeMode");

        // "%O" is the other user's home, which HOME names; reasonStep is the
        // step whose text holds the system's reason, -1 for none.
        QTest::newRow("PrependFile") << "PrependFile" << QSL{"%O/notes.txt", "the user's\n"} << 1 << 0755;
        QTest::newRow("Replace") << "Replace" << QSL{"%O/notes.txt", "secret", "known"} << -1 << 0755;
        QTest::newRow("Delete") << "Delete" << QSL{"%O/notes.txt"} << 0 << 0755;
        // A home the user may not even enter: nothing there can be looked
        // at, and that is no success either.
        QTest::newRow("PrependFile in a closed home") << "PrependFile" << QSL{"%O/notes.txt", "the user's\n"} << 1
                                                      << 0700;
        QTest::newRow("Replace in a closed home") << "Replace" << QSL{"%O/notes.txt", "secret", "known"} << 1 << 0700;
        QTest::newRow("Delete in a closed home") << "Delete" << QSL{"%O/notes.txt"} << 1 << 0700;
    }

    // HOME names the home of another user, whose private file the steps
    // name: each fails with the system's reason, and the other user's
    // files stay as they were.
    void anotherUsersHomeIsNeverTouched()
    {
        QFETCH(QString, name);
        QFETCH(QSL, arguments);
        QFETCH(int, reasonStep);
        QFETCH(int, homeMode);

        const uid_t other = unusedUserId();
        const QString otherHome = m_home.temp.filePath(QStringLiteral("other%1").arg(++m_case));
        QVERIFY(QDir().mkpath(otherHome));
        QVERIFY(setMode(otherHome, mode_t(homeMode)));
        QVERIFY(writeFile(otherHome + QStringLiteral("/notes.txt"), "secret notes\n"));
        QVERIFY(setMode(otherHome + QStringLiteral("/notes.txt"), 0600));
        QVERIFY(chownTree(otherHome, other, other));
        arguments.replaceInStrings(QStringLiteral("%O"), otherHome);
        QProcessEnvironment environment = m_environment;
        environment.insert(QStringLiteral("HOME"), otherHome);
        const QMap<QString, QString> before = treeState(otherHome);

        QMap<QString, QString> performed;
        const OperationHelper::Result result = runAsUserWith(environment, name,
            QStringLiteral("backup,perform,pause,undo"), arguments, QString(),
            [&] { performed = treeState(otherHome); });
        QVERIFY2(result.finished, result.errorOutput.constData());
        QCOMPARE(performed, before);
        QCOMPARE(treeState(otherHome), before);
        QVERIFY2(!result.steps.value(1).ok, qPrintable(result.steps.value(1).text));
        if (reasonStep >= 0) {
            const QString text = result.steps.value(reasonStep).text;
            QVERIFY2(text.contains(QString::fromLocal8Bit(std::strerror(EACCES))), qPrintable(text));
            QVERIFY2(!text.contains(QLatin1String("Unknown error")), qPrintable(text));
        }
        QCOMPARE(entriesOf(m_rootHome), QStringList());
    }

    void userSettingsNeverLandInAForeignHome_data()
    {
        QTest::addColumn<QSL>("arguments");
        QTest::newRow("GlobalConfig in user scope") << QSL{"Vendor", "App", "key", "v"};
        QTest::newRow("GlobalConfig in user scope, named") << QSL{"UserScope", "Vendor", "App", "key", "v"};
    }

    // HOME names a folder of root's, as a run under sudo may leave it: the
    // user's settings are written with the user's own rights, into the home
    // of the user's password entry, or the step fails. Neither that folder
    // nor the server's home gets anything, not even a folder.
    void userSettingsNeverLandInAForeignHome()
    {
        QFETCH(QSL, arguments);
        const QString rootsHome = m_home.temp.filePath(QStringLiteral("rootshome%1").arg(++m_case));
        QVERIFY(QDir().mkpath(rootsHome));
        QVERIFY(setMode(rootsHome, 0755));
        QProcessEnvironment environment = m_environment;
        environment.insert(QStringLiteral("HOME"), rootsHome);

        const OperationHelper::Result result =
            runAsUserWith(environment, QStringLiteral("GlobalConfig"), QStringLiteral("backup,perform,undo"), arguments);
        QVERIFY2(result.finished, result.errorOutput.constData());
        QCOMPARE(entriesOf(rootsHome), QStringList());
        QCOMPARE(entriesOf(m_rootHome), QStringList());
        const struct passwd *entry = ::getpwuid(m_home.uid);
        QVERIFY(entry);
        const QString usersOwn = QFile::decodeName(entry->pw_dir) + QStringLiteral("/.config/Vendor/App.conf");
        if (result.steps.value(1).ok) {
            QVERIFY2(QFileInfo::exists(usersOwn), qPrintable(usersOwn));
            QCOMPARE(stateOf(usersOwn).uid, m_home.uid);
        } else {
            QVERIFY(!QFileInfo::exists(usersOwn));
        }
    }
};

QTEST_GUILESS_MAIN(tst_ServedHome)

#include "tst_servedhome.moc"
