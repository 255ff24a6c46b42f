#include "components/component.h"
#include "core/packagemanagercore.h"
#include "foundation/repository.h"

#include "../operations/initoperations.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QWidget>
#include <QtTest>

#include <memory>

using Vantle::Component;
using Vantle::PackageManagerCore;
using Vantle::Repository;

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

// A copy of sleep under a name no other test uses, so that parallel tests
// never see each other's processes.
QString uniqueSleeper(const QTemporaryDir &dir)
{
    const QString path =
        dir.filePath(QStringLiteral("sleeper-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(12));
    if (!QFile::copy(QStringLiteral("/bin/sleep"), path)
        || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        return QString();
    }
    return path;
}

} // namespace

class tst_SystemServices : public QObject
{
    Q_OBJECT

    // The user's part of the MIME database, with one type of its own.
    QTemporaryDir m_dataHome;

private slots:
    void initTestCase()
    {
        // Before anything reads the MIME database: it is loaded once.
        QVERIFY(m_dataHome.isValid());
        QVERIFY(writeFile(m_dataHome.filePath(QStringLiteral("mime/packages/vantle-test.xml")),
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                          "  <mime-type type=\"application/x-vantle-test\">\n"
                          "    <comment>Vantle test file</comment>\n"
                          "    <glob pattern=\"*.vantletest\"/>\n"
                          "  </mime-type>\n"
                          "</mime-info>\n"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome.path()));
        InitOperations::initKeepingTestHandler();
    }

    void executeReturnsOutputAndExitCode_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("stdIn");
        QTest::addColumn<QVariantList>("expected");
        QTest::newRow("input back, UTF-8 intact")
            << "cat" << QStringList() << QString::fromUtf8("gr\xc3\xbc\xc3\x9f \xe2\x9c\x93\n")
            << QVariantList{QString::fromUtf8("gr\xc3\xbc\xc3\x9f \xe2\x9c\x93\n"), 0};
        QTest::newRow("no input given: the input is closed")
            << "cat" << QStringList() << QString() << QVariantList{QString(""), 0};
        QTest::newRow("cut at NUL") << "printf" << QStringList{"a\\000b"} << QString() << QVariantList{"a", 0};
        QTest::newRow("exit code") << "sh" << QStringList{"-c", "echo out; echo err >&2; exit 3"} << QString()
                                   << QVariantList{"out\n", 3};
        QTest::newRow("variables") << "@Program@" << QStringList{"@Word@", "read line; echo \"$line\""}
                                   << QString("@Line@ input\n") << QVariantList{"the input\n", 0};
        QTest::newRow("missing program") << "/nonexistent/program" << QStringList() << QString() << QVariantList();
    }

    void executeReturnsOutputAndExitCode()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, stdIn);
        QFETCH(QVariantList, expected);
        PackageManagerCore core;
        core.setValue(QStringLiteral("Program"), QStringLiteral("sh"));
        core.setValue(QStringLiteral("Word"), QStringLiteral("-c"));
        core.setValue(QStringLiteral("Line"), QStringLiteral("the"));
        QCOMPARE(core.execute(program, arguments, stdIn), expected);
    }

    // The arguments reach the program as they are: no shell reads them.
    void executeHandsArgumentsOverWhole()
    {
        QTemporaryDir dir;
        const QString saved = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        PackageManagerCore core;
        const QVariantList result = core.execute(QStringLiteral("printf"), {QStringLiteral("%s|%s"),
                                                                             QStringLiteral("a;touch x"),
                                                                             QStringLiteral("$(touch y) `touch z`")});
        QDir::setCurrent(saved);
        QCOMPARE(result, (QVariantList{QStringLiteral("a;touch x|$(touch y) `touch z`"), 0}));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void executeDetachedStartsInTheFolder()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        QVERIFY(core.executeDetached(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("pwd > where")},
                                     dir.path()));
        QTRY_VERIFY(QFileInfo(dir.filePath(QStringLiteral("where"))).size() > 0);
        QFile where(dir.filePath(QStringLiteral("where")));
        QVERIFY(where.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLocal8Bit(where.readAll()).trimmed(), QFileInfo(dir.path()).canonicalFilePath());
        QVERIFY(!core.executeDetached(QStringLiteral("/nonexistent/program")));
    }

    // The path may be written loosely; only the process of that program ends.
    void killProcessEndsTheMatchingProcess()
    {
        QTemporaryDir dir;
        const QString target = uniqueSleeper(dir);
        const QString bystander = uniqueSleeper(dir);
        QVERIFY(!target.isEmpty() && !bystander.isEmpty());
        QProcess targetProcess;
        QProcess bystanderProcess;
        targetProcess.start(target, {QStringLiteral("300")});
        bystanderProcess.start(bystander, {QStringLiteral("300")});
        QVERIFY(targetProcess.waitForStarted() && bystanderProcess.waitForStarted());

        PackageManagerCore core;
        QTRY_VERIFY(core.isProcessRunning(target));
        const QString loose = QFileInfo(target).absolutePath() + QStringLiteral("//./") + QFileInfo(target).fileName();
        QVERIFY(core.killProcess(loose));
        // Ended by the signal; the event loop the call ran may have reaped it already.
        QTRY_COMPARE(targetProcess.state(), QProcess::NotRunning);
        QCOMPARE(targetProcess.exitStatus(), QProcess::CrashExit);
        QVERIFY(!core.isProcessRunning(target));
        QCOMPARE(bystanderProcess.state(), QProcess::Running);
        QVERIFY(core.isProcessRunning(QFileInfo(bystander).fileName()));

        // No process has this path: nothing to end.
        QVERIFY(core.killProcess(dir.filePath(QStringLiteral("nothing-runs-this"))));
        bystanderProcess.kill();
        bystanderProcess.waitForFinished();
    }

    void environmentVariable()
    {
        PackageManagerCore core;
        const QByteArray name = "VANTLE_SERVICES_" + QUuid::createUuid().toString(QUuid::Id128).left(8).toLatin1();
        QVERIFY(core.environmentVariable(QString::fromLatin1(name)).isNull());
        qputenv(name.constData(), QByteArray("Gr\xc3\xbc\xc3\x9f"));
        QCOMPARE(core.environmentVariable(QString::fromLatin1(name)), QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"));
        qputenv(name.constData(), QByteArray(""));
        const QString empty = core.environmentVariable(QString::fromLatin1(name));
        QVERIFY(empty.isEmpty() && !empty.isNull());
        qunsetenv(name.constData());
        QVERIFY(core.environmentVariable(QString()).isNull());
    }

    void findLibraryPrefersSharedLibraries()
    {
        QTemporaryDir dir;
        const QString none = dir.filePath(QStringLiteral("none"));
        const QString archives = dir.filePath(QStringLiteral("archives"));
        const QString shared = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(none));
        QVERIFY(writeFile(archives + QStringLiteral("/libprobe.a"), "a"));
        QVERIFY(writeFile(shared + QStringLiteral("/libprobe.so"), "so"));
        QVERIFY(QDir().mkpath(archives + QStringLiteral("/libfolder.so")));

        QCOMPARE(PackageManagerCore::findLibrary(QStringLiteral("probe"), {none, archives, shared}),
                 shared + QStringLiteral("/libprobe.so"));
        QCOMPARE(PackageManagerCore::findLibrary(QStringLiteral("probe"), {none, archives}),
                 archives + QStringLiteral("/libprobe.a"));
        // A folder of a library's name is no library.
        QCOMPARE(PackageManagerCore::findLibrary(QStringLiteral("folder"), {archives}), QString());
        QCOMPARE(PackageManagerCore::findLibrary(QStringLiteral("probe"), {none}), QString());
        // The system's own folders, the multiarch one included (the C library's link-time file).
        const QString libc = PackageManagerCore::findLibrary(QStringLiteral("c"));
        QVERIFY2(libc.endsWith(QStringLiteral("/libc.so")) && QFileInfo::exists(libc), qPrintable(libc));
    }

    void findPathTakesTheFirstFolderWithAMatch()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("one/.hidden-tool")), "x"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("two/tool-2")), "x"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("zero/tool-dir"))));
        const QStringList folders{dir.filePath(QStringLiteral("zero")), dir.filePath(QStringLiteral("two")),
                                  dir.filePath(QStringLiteral("one"))};
        QCOMPARE(PackageManagerCore::findPath(QStringLiteral("tool-*"), folders), dir.filePath(QStringLiteral("two/tool-2")));
        QCOMPARE(PackageManagerCore::findPath(QStringLiteral(".HIDDEN-*"), folders),
                 dir.filePath(QStringLiteral("one/.hidden-tool")));
        QCOMPARE(PackageManagerCore::findPath(QStringLiteral("tool-*"), {}), QString());
    }

    void operationsByName()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        QVERIFY(core.operationExists(QStringLiteral("Mkdir")));
        QVERIFY(core.operationExists(QStringLiteral("Mkdir")));
        QVERIFY(core.operationExists(QStringLiteral("CreateLocalRepository")));
        QVERIFY(!core.operationExists(QStringLiteral("NoSuchOperation")));
        QVERIFY(!core.performOperation(QStringLiteral("NoSuchOperation"), {dir.path()}));

        core.setValue(QStringLiteral("Base"), dir.path());
        QVERIFY(core.performOperation(QStringLiteral("Mkdir"), {QStringLiteral("@Base@/made/deep")}));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("made/deep"))).isDir());

        // A failed perform is undone: the copy's backup of the file it would
        // replace is put back.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("target.txt")), "kept"));
        QVERIFY(!core.performOperation(QStringLiteral("Copy"), {dir.filePath(QStringLiteral("missing")),
                                                                dir.filePath(QStringLiteral("target.txt"))}));
        QFile kept(dir.filePath(QStringLiteral("target.txt")));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("kept"));
    }

    void filesAndFileTypes()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        QVERIFY(core.fileExists(dir.path()));
        QVERIFY(!core.fileExists(dir.filePath(QStringLiteral("missing"))));
    }

    void fileExtensionRegistered_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("registered");
        QTest::newRow("system type") << "txt" << true;
        QTest::newRow("other letter case") << "TXT" << true;
        QTest::newRow("two-part extension") << "tar.gz" << true;
        QTest::newRow("the user's own type") << "vantletest" << true;
        QTest::newRow("unknown") << "vantle-unknown" << false;
        QTest::newRow("given with its dot") << ".txt" << false;
        QTest::newRow("matched by a wider pattern only") << "bak~" << false;
        QTest::newRow("empty") << "" << false;
    }

    void fileExtensionRegistered()
    {
        QFETCH(QString, extension);
        QFETCH(bool, registered);
        PackageManagerCore core;
        QCOMPARE(core.isFileExtensionRegistered(extension), registered);
    }

    void repositories()
    {
        PackageManagerCore core;
        core.addUserRepositories({QStringLiteral("http://user:secret@127.0.0.1:1/repo")});
        const QSet<Repository> user = core.settings().userRepositories();
        QCOMPARE(user.size(), 1);
        const Repository repository = *user.cbegin();
        QCOMPARE(repository.url(), QUrl(QStringLiteral("http://127.0.0.1:1/repo")));
        QCOMPARE(repository.username(), QStringLiteral("user"));
        QCOMPARE(repository.password(), QStringLiteral("secret"));
        QVERIFY(repository.isEnabled());

        core.setTemporaryRepositories({QStringLiteral("http://127.0.0.1:1/temp")});
        QCOMPARE(core.settings().temporaryRepositories().size(), 1);
        QVERIFY(core.settings().repositories().contains(repository));
        core.setTemporaryRepositories({QStringLiteral("http://127.0.0.1:1/only")}, true);
        const QSet<Repository> used = core.settings().repositories();
        QCOMPARE(used.size(), 1);
        QCOMPARE(used.cbegin()->url(), QUrl(QStringLiteral("http://127.0.0.1:1/only")));
    }

    void wizardPageRequests()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("page.ui")),
                          "<ui version=\"4.0\"><class>Page</class><widget class=\"QWidget\" name=\"Page\"/></ui>"));
        PackageManagerCore core;
        auto *component = new Component(&core);
        component->setValue(QStringLiteral("Name"), QStringLiteral("A"));
        core.appendRootComponent(component);
        component->loadUserInterfaces(QDir(dir.path()), {QStringLiteral("*.ui")});
        QWidget *widget = component->userInterface(QStringLiteral("Page"));
        QVERIFY(widget);

        QSignalSpy pages(&core, &PackageManagerCore::wizardPageInsertionRequested);
        QSignalSpy items(&core, &PackageManagerCore::wizardWidgetInsertionRequested);
        QSignalSpy visibility(&core, &PackageManagerCore::wizardPageVisibilityChangeRequested);
        QVERIFY(core.addWizardPage(component, QStringLiteral("Page"), PackageManagerCore::ReadyForInstallation));
        QVERIFY(!core.addWizardPage(component, QStringLiteral("Other"), PackageManagerCore::ReadyForInstallation));
        QVERIFY(!core.addWizardPage(nullptr, QStringLiteral("Page"), PackageManagerCore::ReadyForInstallation));
        QCOMPARE(pages.count(), 1);
        QCOMPARE(pages.first().at(0).value<QWidget *>(), widget);
        QCOMPARE(pages.first().at(1).value<PackageManagerCore::WizardPage>(), PackageManagerCore::ReadyForInstallation);

        QVERIFY(core.addWizardPageItem(component, QStringLiteral("Page"), PackageManagerCore::TargetDirectory));
        QVERIFY(!core.addWizardPageItem(component, QStringLiteral("Other"), PackageManagerCore::TargetDirectory));
        QCOMPARE(items.count(), 1);
        QCOMPARE(items.first().at(0).value<QWidget *>(), widget);
        QCOMPARE(items.first().at(1).value<PackageManagerCore::WizardPage>(), PackageManagerCore::TargetDirectory);

        QVERIFY(core.setDefaultPageVisible(0x1234, false));
        QCOMPARE(visibility.count(), 1);
        QCOMPARE(visibility.first(), (QList<QVariant>{false, 0x1234}));
    }
};

QTEST_MAIN(tst_SystemServices)
#include "tst_systemservices.moc"
