#include "../network/testserver.h"
#include "../support/smalldisk.h"
#include "toolfixture.h"

#include "core/packagemanagercore.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// An update run from start to end: a real installation from a repository
// served on 127.0.0.1, a newer version of one component put into the
// repository, the written maintenance tool started as the updater, and the
// rewritten tool started once more to remove it all. Every run is a process
// of its own, reading what the one before left on disk.
class tst_UpdateRun : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    TestServer m_server;
    QString m_served;
    // Each case's own folder, holding its installer and its target.
    QString m_case;
    int m_cases = 0;

    // The folder that holds the case's target: the case's own, or a small
    // file system mounted for it.
    QString m_targetParent;

    QString target(const QString &name = QString()) const
    {
        const QString folder = m_targetParent + QStringLiteral("/target");
        return name.isEmpty() ? folder : folder + QLatin1Char('/') + name;
    }

    // Puts the case's target on a file system of its own, just larger than
    // the maintenance tool, which a run can fill at a chosen write (the
    // helper's fillondetail and fillontitle). False when none can be
    // mounted here.
    bool mountDisk()
    {
        const QString disk = m_case + QStringLiteral("/disk");
        const qint64 megabyte = 1024 * 1024;
        const qint64 size = (QFileInfo(QStringLiteral(TOOL_HELPER)).size() / megabyte + 32) * megabyte;
        if (!QDir().mkpath(disk) || !SmallDisk::mount(disk, QStringLiteral("size=%1").arg(size))) {
            return false;
        }
        m_mounted = disk;
        m_targetParent = disk;
        return true;
    }
    QString m_mounted;

    // What a variable of this size makes of the INI file: larger than all
    // that the runs leave free after the data file.
    static QStringList bigVariables()
    {
        QStringList actions;
        for (int i = 0; i < 8; ++i) {
            actions << QStringLiteral("set=Big%1=").arg(i) + QString(100 * 1024, QLatin1Char('a' + i));
        }
        return actions;
    }

    // Installs the selection from the served repository by the installation
    // run of a fixture installer bundle; false with the output on failure.
    bool install(const QStringList &selection, QString *output, const QStringList &extraActions = {})
    {
        const QByteArray config = "<?xml version=\"1.0\"?>\n<Installer><Name>Product</Name><Version>1.0</Version>"
                                  "<Title>Product</Title><Publisher>Vantle</Publisher>"
                                  "<MaintenanceToolName>Tool</MaintenanceToolName>"
                                  "<RemoveTargetDir>false</RemoveTargetDir></Installer>\n";
        QString error;
        const QString installer = ToolFixture::buildInstaller(m_case + QStringLiteral("/installer"),
                                                              QStringLiteral(TOOL_HELPER), config, &error);
        if (installer.isEmpty()) {
            *output = error;
            return false;
        }
        QStringList actions{QStringLiteral("data"), QStringLiteral("set=TargetDir=") + target(), repository(),
                            QStringLiteral("fetch")};
        for (const QString &name : selection) {
            actions << QStringLiteral("select=") + name;
        }
        actions << extraActions << QStringLiteral("install");
        return ToolFixture::run(installer, actions, output) == 0 && output->contains(QLatin1String("install: true"));
    }

    QString tool() const { return target(QStringLiteral("Tool.app/Contents/MacOS/Tool")); }

    // The target as an installation leaves it; the log grows with every run.
    QMap<QString, QByteArray> installedState() const
    {
        QMap<QString, QByteArray> state = ToolFixture::snapshot(target());
        state.remove(QStringLiteral("InstallationLog.txt"));
        return state;
    }

    using Package = ToolFixture::Package;

    bool serve(const QList<Package> &packages) { return ToolFixture::writeRepository(m_served, packages); }

    QString repository() const { return QStringLiteral("repository=http://127.0.0.1:%1/tree").arg(m_server.port()); }

    // Name and version of every package in the installed-components record.
    QStringList recorded() const
    {
        const QByteArray xml = ToolFixture::readFile(target(QStringLiteral("components.xml")));
        QStringList packages;
        QRegularExpression entry(QStringLiteral("<Name>([^<]*)</Name>.*?<Version>([^<]*)</Version>"),
                                 QRegularExpression::DotMatchesEverythingOption);
        QRegularExpressionMatchIterator it = entry.globalMatch(QString::fromUtf8(xml));
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            packages.append(match.captured(1) + QLatin1Char(' ') + match.captured(2));
        }
        packages.sort();
        return packages;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_served = m_dir.filePath(QStringLiteral("served"));
        QVERIFY(QDir().mkpath(m_served));
        qputenv("TMPDIR", QFile::encodeName(m_dir.filePath(QStringLiteral("tmp"))));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("tmp"))));
        QString error;
        QVERIFY2(m_server.start(QStringLiteral("../network/testserver.py"), {"--root", m_served}, &error),
                 qPrintable(error));
    }

    void init()
    {
        m_case = m_dir.filePath(QStringLiteral("case%1").arg(++m_cases));
        m_targetParent = m_case;
        QVERIFY(QDir().mkpath(m_case));
    }

    void cleanup()
    {
        if (!m_mounted.isEmpty()) {
            SmallDisk::unmount(m_mounted);
            m_mounted.clear();
        }
    }

    void failedInstallationLeavesNothing_data()
    {
        QTest::addColumn<QString>("fill");
        QTest::addColumn<bool>("bigSettings");
        QTest::addColumn<QString>("failure");
        QTest::newRow("disk full at the tool's data stub")
            << QStringLiteral("fillondetail=Writing maintenance tool:tool") << false
            << QStringLiteral("Contents/Resources/installer.dat");
        QTest::newRow("disk full at the INI file")
            << QStringLiteral("fillondetail=Writing maintenance tool:tool+262144") << true
            << QStringLiteral("Could not write installer configuration to");
    }

    // The disk fills while the maintenance tool is written: the installation
    // fails, and of the folder it made for the target nothing stays (no
    // half-written tool, no empty settings file, no log).
    void failedInstallationLeavesNothing()
    {
        QFETCH(QString, fill);
        QFETCH(bool, bigSettings);
        QFETCH(QString, failure);
        if (!mountDisk()) {
            QSKIP(SmallDisk::cannotMount);
        }
        QVERIFY(serve({{QStringLiteral("A"), QStringLiteral("1.0"), {{"a/a.txt", "A one\n"}}}}));
        QString output;
        QVERIFY2(!install({QStringLiteral("A")}, &output, (bigSettings ? bigVariables() : QStringList()) << fill),
                 qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("install: false")), qPrintable(output));
        QVERIFY2(output.contains(failure), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("No space left on device")), qPrintable(output));
        QVERIFY2(!QFileInfo::exists(target()), qPrintable(ToolFixture::snapshot(target()).keys().join(QLatin1Char('\n'))
                                                       + QLatin1Char('\n') + output));
        QCOMPARE(QDir(m_targetParent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("filler")});
    }

    // The disk fills at the INI file of an update: the run fails and puts
    // the installed version back, the settings files, record and data file
    // included, instead of succeeding with a settings file cut short.
    void updateWhoseSettingsAreNotWrittenWholeFails()
    {
        if (!mountDisk()) {
            QSKIP(SmallDisk::cannotMount);
        }
        QVERIFY(serve({{QStringLiteral("A"), QStringLiteral("1.0"), {{"a/a.txt", "A one\n"}}}}));
        QString output;
        QVERIFY2(install({QStringLiteral("A")}, &output), qPrintable(output));
        const QMap<QString, QByteArray> installed = installedState();

        QVERIFY(serve({{QStringLiteral("A"), QStringLiteral("2.0"), {{"a/a.txt", "A two\n"}}}}));
        const QString dump = m_case + QStringLiteral("/dump.json");
        QCOMPARE(ToolFixture::run(tool(),
                                  QStringList{QStringLiteral("updater"), repository(), QStringLiteral("fetch"),
                                              QStringLiteral("select=A")}
                                      + bigVariables()
                                      + QStringList{QStringLiteral("fillontitle=Creating Maintenance Tool:262144"),
                                                    QStringLiteral("update"), QStringLiteral("dump=") + dump},
                                  &output),
                 0);
        QVERIFY2(output.contains(QLatin1String("update: false")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("Could not write installer configuration to")), qPrintable(output));
        const QJsonObject state = QJsonDocument::fromJson(ToolFixture::readFile(dump)).object();
        QCOMPARE(state.value(QStringLiteral("status")).toInt(), int(Vantle::PackageManagerCore::Failure));
        QVERIFY(QFile::remove(m_targetParent + QStringLiteral("/filler")));
        const QMap<QString, QByteArray> after = installedState();
        QVERIFY2(after == installed, ToolFixture::differences(installed, after) + output.toUtf8());
        QCOMPARE(recorded(), QStringList{"A 1.0"});

        // The next start reads the settings and the data file as they were.
        QCOMPARE(ToolFixture::run(tool(), {QStringLiteral("data"), QStringLiteral("uninstall")}, &output), 0);
        QVERIFY2(output.contains(QLatin1String("run: true")), qPrintable(output));
        QVERIFY2(!output.contains(QLatin1String("Corrupt_Installation_Error")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("installer://A/1.0data.7z")), qPrintable(output));
    }

    // A goes from 1.0 to 2.0: its file only the old version has is gone, its
    // new files are there with the new contents, B is left alone, the record
    // says so, and the rewritten tool holds B's and A's new operations only,
    // so that removing everything afterwards leaves the target as it was.
    void updateReplacesOneComponent()
    {
        const Package b{QStringLiteral("B"), QStringLiteral("1.0"), {{"b/b.txt", "file of B\n"}}};
        QVERIFY(serve({{QStringLiteral("A"),
                        QStringLiteral("1.0"),
                        {{"a/keep.txt", "A one\n"}, {"a/old.txt", "moved in the next version\n"}}},
                       b}));
        QVERIFY(ToolFixture::writeFile(target(QStringLiteral("before.txt")), "was here first\n"));
        const QMap<QString, QByteArray> before = ToolFixture::snapshot(target());

        QString output;
        QVERIFY2(install({QStringLiteral("A"), QStringLiteral("B")}, &output), qPrintable(output));
        QCOMPARE(ToolFixture::readFile(target(QStringLiteral("a/old.txt"))), QByteArray("moved in the next version\n"));
        QCOMPARE(recorded(), (QStringList{"A 1.0", "B 1.0"}));
        const QByteArray bBefore = ToolFixture::readFile(target(QStringLiteral("b/b.txt")));
        // Any rewrite, rename or new copy moves the change time.
        const QDateTime bTime = QFileInfo(target(QStringLiteral("b/b.txt"))).metadataChangeTime();
        const QString tool = this->tool();
        QVERIFY(QFileInfo(tool).isExecutable());

        QVERIFY(serve({{QStringLiteral("A"),
                        QStringLiteral("2.0"),
                        {{"a/keep.txt", "A two\n"}, {"a/renamed.txt", "moved in the next version\n"}}},
                       b}));
        QCOMPARE(ToolFixture::run(tool,
                                  {QStringLiteral("updater"), repository(), QStringLiteral("fetch"),
                                   QStringLiteral("select=A"), QStringLiteral("update"), QStringLiteral("writetool")},
                                  &output),
                 0);
        QVERIFY2(output.contains(QLatin1String("update: true")), qPrintable(output));
        QVERIFY2(!QFileInfo::exists(target(QStringLiteral("a/old.txt"))), qPrintable(output));
        QVERIFY2(ToolFixture::readFile(target(QStringLiteral("a/keep.txt"))) == "A two\n", qPrintable(output));
        QCOMPARE(ToolFixture::readFile(target(QStringLiteral("a/renamed.txt"))),
                 QByteArray("moved in the next version\n"));
        QCOMPARE(ToolFixture::readFile(target(QStringLiteral("b/b.txt"))), bBefore);
        QCOMPARE(QFileInfo(target(QStringLiteral("b/b.txt"))).metadataChangeTime(), bTime);
        QCOMPARE(recorded(), (QStringList{"A 2.0", "B 1.0"}));
        QCOMPARE(ToolFixture::readFile(target(QStringLiteral("before.txt"))), QByteArray("was here first\n"));

        QCOMPARE(ToolFixture::run(tool, {QStringLiteral("data"), QStringLiteral("uninstall")}, &output), 0);
        QVERIFY2(output.contains(QLatin1String("run: true")), qPrintable(output));
        QVERIFY2(!output.contains(QLatin1String("Corrupt_Installation_Error")), qPrintable(output));
        // The rewritten data file holds A's new operations, not its old ones.
        QVERIFY2(output.contains(QLatin1String("installer://A/2.0data.7z")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("installer://B/1.0data.7z")), qPrintable(output));
        QVERIFY2(!output.contains(QLatin1String("installer://A/1.0data.7z")), qPrintable(output));
        // Whatever the tool removed, it removed A 2.0's files and B's: an
        // operation of A 1.0 left in the data file would not have.
        const QMap<QString, QByteArray> after = ToolFixture::snapshot(target());
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            QCOMPARE(after.value(it.key()), it.value());
        }
        for (const QString &gone : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("Tool.app"),
                                    QStringLiteral("components.xml")}) {
            QVERIFY2(!QFileInfo::exists(target(gone)), qPrintable(gone + QLatin1Char('\n') + output));
        }
        // Nor is anything of the tool left: only what no operation recorded.
        QCOMPARE(after, before);
    }

    // The user interrupts while the undo phase removes a large extraction:
    // Canceled, and what was undone comes back, so the target, the record,
    // the stored operations and the data file are as before the update. The
    // next start finds nothing corrupt and removes all that is installed.
    void interruptWhileUndoingKeepsRecordAndDataInStep()
    {
        QList<QPair<QString, QByteArray>> bulk;
        for (int i = 0; i < 200; ++i) {
            bulk.append({QStringLiteral("cbulk/f%1.txt").arg(i), "C one\n"});
        }
        const Package b{QStringLiteral("B"), QStringLiteral("1.0"), {{"b/b.txt", "file of B\n"}}};
        QVERIFY(serve({{QStringLiteral("A"), QStringLiteral("1.0"), {{"a/a.txt", "A one\n"}}},
                       b,
                       {QStringLiteral("C"), QStringLiteral("1.0"), bulk, QStringLiteral("A")}}));
        QVERIFY(ToolFixture::writeFile(target(QStringLiteral("before.txt")), "was here first\n"));
        const QMap<QString, QByteArray> before = ToolFixture::snapshot(target());
        QString output;
        QVERIFY2(install({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, &output),
                 qPrintable(output));
        QCOMPARE(recorded(), (QStringList{"A 1.0", "B 1.0", "C 1.0"}));
        const QMap<QString, QByteArray> installed = installedState();

        // C depends on A: its operations are undone first.
        QVERIFY(serve({{QStringLiteral("A"), QStringLiteral("2.0"), {{"a/a.txt", "A two\n"}}},
                       b,
                       {QStringLiteral("C"), QStringLiteral("2.0"), {{"c2/c.txt", "C two\n"}}, QStringLiteral("A")}}));
        const QString dump = m_case + QStringLiteral("/dump.json");
        QCOMPARE(ToolFixture::run(tool(),
                                  {QStringLiteral("updater"), repository(), QStringLiteral("fetch"),
                                   QStringLiteral("select=A"), QStringLiteral("select=C"),
                                   QStringLiteral("interruptondetail=cbulk"), QStringLiteral("update"),
                                   QStringLiteral("dump=") + dump},
                                  &output),
                 0);
        QVERIFY2(output.contains(QLatin1String("update: false")), qPrintable(output));
        const QJsonObject state = QJsonDocument::fromJson(ToolFixture::readFile(dump)).object();
        QCOMPARE(state.value(QStringLiteral("status")).toInt(), 3);
        QVERIFY2(!output.contains(QLatin1String("message box installationError:")), qPrintable(output));
        // C's extraction was undone whole and came back, A's was never
        // touched, nothing new came: every file, the record and the data
        // file are as they were.
        QCOMPARE(ToolFixture::readFile(target(QStringLiteral("cbulk/f199.txt"))), QByteArray("C one\n"));
        QVERIFY(!QFileInfo::exists(target(QStringLiteral("c2"))));
        QCOMPARE(ToolFixture::readFile(target(QStringLiteral("a/a.txt"))), QByteArray("A one\n"));
        QCOMPARE(recorded(), (QStringList{"A 1.0", "B 1.0", "C 1.0"}));
        const QMap<QString, QByteArray> after = installedState();
        QVERIFY2(after == installed, ToolFixture::differences(installed, after).constData());
        QJsonArray stored = state.value(QStringLiteral("stored")).toArray();
        QString storedText = QString::fromUtf8(QJsonDocument(stored).toJson());
        QVERIFY2(storedText.contains(QLatin1String("installer://C/1.0data.7z")), qPrintable(storedText));
        QVERIFY2(storedText.contains(QLatin1String("installer://A/1.0data.7z")), qPrintable(storedText));

        // The next start reads the data file, which names C 1.0 again.
        QCOMPARE(ToolFixture::run(tool(), {QStringLiteral("data"), QStringLiteral("uninstall")}, &output), 0);
        QVERIFY2(output.contains(QLatin1String("run: true")), qPrintable(output));
        QVERIFY2(!output.contains(QLatin1String("Corrupt_Installation_Error")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("installer://C/1.0data.7z")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("installer://A/1.0data.7z")), qPrintable(output));
        QCOMPARE(ToolFixture::snapshot(target()), before);
    }

    // The run itself writes the data file before it counts as done: a
    // process that ends right after the run (closed, killed on the last
    // page) leaves a tool whose next start knows the new version. A data file
    // that cannot be written fails the run, which puts the installed version
    // back, record and data file included.
    void updateWritesDataFileBeforeSuccess_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("written") << true;
        QTest::newRow("cannot be written") << false;
    }

    void updateWritesDataFileBeforeSuccess()
    {
        QFETCH(bool, writable);
        QVERIFY(serve({{QStringLiteral("A"), QStringLiteral("1.0"), {{"a/a.txt", "A one\n"}}}}));
        QString output;
        QVERIFY2(install({QStringLiteral("A")}, &output), qPrintable(output));
        // Every name the new data file may pass through is taken by a folder
        // of the user's, which the writer neither removes nor writes into.
        QStringList taken;
        for (int i = 0; !writable && i < 100; ++i) {
            taken.append(QStringLiteral("Tool.dat.new") + (i == 0 ? QString() : QStringLiteral(".%1").arg(i)));
            QVERIFY(QDir().mkpath(target(taken.last() + QStringLiteral("/held"))));
        }
        const QMap<QString, QByteArray> installed = installedState();

        QVERIFY(serve({{QStringLiteral("A"), QStringLiteral("2.0"), {{"a/a.txt", "A two\n"}}}}));
        const QString dump = m_case + QStringLiteral("/dump.json");
        QCOMPARE(ToolFixture::run(tool(),
                                  {QStringLiteral("updater"), repository(), QStringLiteral("fetch"),
                                   QStringLiteral("select=A"), QStringLiteral("update"), QStringLiteral("dump=") + dump},
                                  &output),
                 0);
        const QJsonObject state = QJsonDocument::fromJson(ToolFixture::readFile(dump)).object();
        if (!writable) {
            QVERIFY2(output.contains(QLatin1String("update: false")), qPrintable(output));
            QCOMPARE(state.value(QStringLiteral("status")).toInt(), int(Vantle::PackageManagerCore::Failure));
            QVERIFY2(output.contains(QLatin1String("Cannot create a temporary file for ") + target(QStringLiteral("Tool.dat"))),
                     qPrintable(output));
            const QMap<QString, QByteArray> after = installedState();
            QVERIFY2(after == installed, ToolFixture::differences(installed, after) + output.toUtf8());
            QCOMPARE(recorded(), QStringList{"A 1.0"});
            for (const QString &name : qAsConst(taken)) {
                QVERIFY(QFileInfo(target(name + QStringLiteral("/held"))).isDir());
                QVERIFY(QDir(target(name)).removeRecursively());
            }
        } else {
            QVERIFY2(output.contains(QLatin1String("update: true")), qPrintable(output));
            QCOMPARE(state.value(QStringLiteral("status")).toInt(), int(Vantle::PackageManagerCore::Success));
            QCOMPARE(recorded(), QStringList{"A 2.0"});
        }

        // The next start, without any write at the wizard's end in between.
        QCOMPARE(ToolFixture::run(tool(), {QStringLiteral("data"), QStringLiteral("uninstall")}, &output), 0);
        QVERIFY2(output.contains(QLatin1String("run: true")), qPrintable(output));
        QVERIFY2(!output.contains(QLatin1String("Corrupt_Installation_Error")), qPrintable(output));
        const QString installedData =
            writable ? QStringLiteral("installer://A/2.0data.7z") : QStringLiteral("installer://A/1.0data.7z");
        QVERIFY2(output.contains(installedData), qPrintable(output));
        QVERIFY2(!QFileInfo::exists(target(QStringLiteral("a"))), qPrintable(output));
        QVERIFY2(!QFileInfo::exists(target(QStringLiteral("components.xml"))), qPrintable(output));
    }

    // The tool is killed while the undo keeps the installed version aside:
    // the next start finds what the killed run kept and puts it back, so
    // files, record and data file are as before the update, and nothing is
    // left hidden in the target. Removing everything then leaves the target
    // as it was.
    void killedUpdateIsRecoveredAtNextStart()
    {
        QList<QPair<QString, QByteArray>> bulk;
        for (int i = 0; i < 200; ++i) {
            bulk.append({QStringLiteral("cbulk/deep/f%1.txt").arg(i), "C one\n"});
        }
        QVERIFY(serve({{QStringLiteral("A"), QStringLiteral("1.0"), {{"a/a.txt", "A one\n"}}},
                       {QStringLiteral("C"), QStringLiteral("1.0"), bulk, QStringLiteral("A")}}));
        QVERIFY(ToolFixture::writeFile(target(QStringLiteral("before.txt")), "was here first\n"));
        const QMap<QString, QByteArray> before = ToolFixture::snapshot(target());
        QString output;
        QVERIFY2(install({QStringLiteral("A"), QStringLiteral("C")}, &output), qPrintable(output));
        const QMap<QString, QByteArray> installed = installedState();

        QVERIFY(serve({{QStringLiteral("A"), QStringLiteral("2.0"), {{"a/a.txt", "A two\n"}}},
                       {QStringLiteral("C"), QStringLiteral("2.0"), {{"c2/c.txt", "C two\n"}}, QStringLiteral("A")}}));
        ToolFixture::run(tool(),
                         {QStringLiteral("updater"), repository(), QStringLiteral("fetch"), QStringLiteral("select=A"),
                          QStringLiteral("select=C"), QStringLiteral("killondetail=cbulk"), QStringLiteral("update")},
                         &output);
        QVERIFY2(!output.contains(QLatin1String("update: ")), qPrintable(output));
        const QStringList kept = ToolFixture::snapshot(target()).keys().filter(QStringLiteral(".tmpUndo."));
        QVERIFY2(!kept.isEmpty(), qPrintable(output));
        QVERIFY(QFileInfo::exists(target(QStringLiteral("Tool.dat.journal"))));

        const QString dump = m_case + QStringLiteral("/dump.json");
        QCOMPARE(ToolFixture::run(tool(), {QStringLiteral("data"), QStringLiteral("dump=") + dump}, &output), 0);
        QVERIFY2(!output.contains(QLatin1String("Corrupt_Installation_Error")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("kept-aside entries; they go back")), qPrintable(output));
        const QMap<QString, QByteArray> after = installedState();
        QVERIFY2(after == installed, ToolFixture::differences(installed, after) + output.toUtf8());

        QCOMPARE(ToolFixture::run(tool(), {QStringLiteral("data"), QStringLiteral("uninstall")}, &output), 0);
        QVERIFY2(output.contains(QLatin1String("run: true")), qPrintable(output));
        QCOMPARE(ToolFixture::snapshot(target()), before);
    }

    void failedUpdateRestoresInstalledVersion_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");
        const int canceled = Vantle::PackageManagerCore::Canceled;
        QTest::newRow("first component interrupted") << QStringLiteral("interruptondetail=fresh-a.txt") << canceled;
        QTest::newRow("second component interrupted") << QStringLiteral("interruptondetail=fresh-c.txt") << canceled;
        // A file of the user's where the second new version has a folder.
        QTest::newRow("second component failing")
            << QStringLiteral("userfile=c2") << int(Vantle::PackageManagerCore::Failure);
    }

    // A and C (which needs A) go to 2.0 and the update stops at the first or
    // the second of them, after both installed versions were undone: A's
    // extraction replaced by the new one, a folder and a copy A recorded as
    // well, C's extraction with a folder only the old version has. All of
    // it comes back as it was, files, record and data file alike; the next
    // update then works, and removing everything leaves the target as before
    // the installation.
    void failedUpdateRestoresInstalledVersion()
    {
        QFETCH(QString, fault);
        QFETCH(int, status);
        const Package b{QStringLiteral("B"), QStringLiteral("1.0"), {{"b/b.txt", "file of B\n"}}};
        QVERIFY(serve(
            {{QStringLiteral("A"), QStringLiteral("1.0"), {{"a/a.txt", "A one\n"}, {"a/old.txt", "only in A one\n"}}},
             b,
             {QStringLiteral("C"),
              QStringLiteral("1.0"),
              {{"c/c.txt", "C one\n"}, {"cold/deep/c.txt", "only in C one\n"}},
              QStringLiteral("A")}}));
        QVERIFY(ToolFixture::writeFile(target(QStringLiteral("before.txt")), "was here first\n"));
        const QMap<QString, QByteArray> before = ToolFixture::snapshot(target());
        QString output;
        QVERIFY2(install({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, &output), qPrintable(output));
        // A folder and a copy of A's, performed and stored by the tool.
        QCOMPARE(ToolFixture::run(tool(),
                                  {QStringLiteral("data"),
                                   QStringLiteral("perform=Mkdir:%1:A").arg(target(QStringLiteral("a/made/deeper"))),
                                   QStringLiteral("perform=Copy:%1,%2:A")
                                       .arg(target(QStringLiteral("a/a.txt")), target(QStringLiteral("acopy.txt"))),
                                   QStringLiteral("needtowrite"), QStringLiteral("writetool")},
                                  &output),
                 0);
        QVERIFY2(QFileInfo(target(QStringLiteral("a/made/deeper"))).isDir(), qPrintable(output));
        QCOMPARE(ToolFixture::readFile(target(QStringLiteral("acopy.txt"))), QByteArray("A one\n"));

        QVERIFY(serve(
            {{QStringLiteral("A"),
              QStringLiteral("2.0"),
              {{"a/a.txt", "A two\n"}, {"fresh/fresh-a.txt", "new in A two\n"}}},
             b,
             {QStringLiteral("C"), QStringLiteral("2.0"), {{"c2/fresh-c.txt", "C two\n"}}, QStringLiteral("A")}}));
        QStringList faultActions;
        if (fault.startsWith(QLatin1String("userfile="))) {
            QVERIFY(ToolFixture::writeFile(target(fault.section(QLatin1Char('='), 1)), "the user's\n"));
        } else {
            faultActions << fault;
        }
        const QMap<QString, QByteArray> installed = installedState();
        const QString dump = m_case + QStringLiteral("/dump.json");
        QCOMPARE(ToolFixture::run(tool(),
                                  QStringList{QStringLiteral("updater"), repository(), QStringLiteral("fetch"),
                                              QStringLiteral("select=A"), QStringLiteral("select=C")} +
                                      faultActions +
                                      QStringList{QStringLiteral("update"), QStringLiteral("dump=") + dump},
                                  &output),
                 0);
        QVERIFY2(output.contains(QLatin1String("update: false")), qPrintable(output));
        const QJsonObject state = QJsonDocument::fromJson(ToolFixture::readFile(dump)).object();
        QCOMPARE(state.value(QStringLiteral("status")).toInt(), status);
        QVERIFY2(!output.contains(QLatin1String("Could not restore")), qPrintable(output));
        const QMap<QString, QByteArray> after = installedState();
        QVERIFY2(after == installed, ToolFixture::differences(installed, after) + output.toUtf8());
        QCOMPARE(recorded(), (QStringList{"A 1.0", "B 1.0", "C 1.0"}));
        const QString stored =
            QString::fromUtf8(QJsonDocument(state.value(QStringLiteral("stored")).toArray()).toJson());
        for (const QString &name :
             {QStringLiteral("installer://A/1.0data.7z"), QStringLiteral("installer://C/1.0data.7z"),
              QStringLiteral("acopy.txt"), QStringLiteral("a/made/deeper")}) {
            QVERIFY2(stored.contains(name), qPrintable(name + QLatin1Char('\n') + stored));
        }
        QVERIFY2(!stored.contains(QLatin1String("2.0data.7z")), qPrintable(stored));

        // The next start: the update goes through on what was restored.
        QFile::remove(target(QStringLiteral("c2")));
        QCOMPARE(ToolFixture::run(tool(),
                                  {QStringLiteral("updater"), repository(), QStringLiteral("fetch"),
                                   QStringLiteral("select=A"), QStringLiteral("select=C"), QStringLiteral("update"),
                                   QStringLiteral("writetool")},
                                  &output),
                 0);
        QVERIFY2(output.contains(QLatin1String("update: true")), qPrintable(output));
        QVERIFY2(!output.contains(QLatin1String("Corrupt_Installation_Error")), qPrintable(output));
        QCOMPARE(recorded(), (QStringList{"A 2.0", "B 1.0", "C 2.0"}));
        QCOMPARE(ToolFixture::readFile(target(QStringLiteral("a/a.txt"))), QByteArray("A two\n"));
        for (const QString &gone : {QStringLiteral("a/old.txt"), QStringLiteral("a/made"), QStringLiteral("acopy.txt"),
                                    QStringLiteral("c"), QStringLiteral("cold")}) {
            QVERIFY2(!QFileInfo::exists(target(gone)), qPrintable(gone + QLatin1Char('\n') + output));
        }
        const QStringList leftovers = ToolFixture::snapshot(target()).keys().filter(QStringLiteral(".tmpUpdate"));
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QLatin1Char('\n'))));

        QCOMPARE(ToolFixture::run(tool(), {QStringLiteral("data"), QStringLiteral("uninstall")}, &output), 0);
        QVERIFY2(output.contains(QLatin1String("run: true")), qPrintable(output));
        QCOMPARE(ToolFixture::snapshot(target()), before);
    }

    // A's copy has a text replaced in it by a later step of A's. An update
    // of A undoes both and fails; performed again, the replacement rewrites
    // the copy once more. The copy is still the run's own to the next run:
    // the removal takes it away, with no word that the user changed it.
    void fileRewrittenAgainByRestoreStaysTheRuns()
    {
        QVERIFY(serve({{QStringLiteral("A"), QStringLiteral("1.0"), {{"a/a.txt", "A one\n"}}}}));
        const QMap<QString, QByteArray> before = ToolFixture::snapshot(target());
        QString output;
        QVERIFY2(install({QStringLiteral("A")}, &output), qPrintable(output));
        const QString copy = target(QStringLiteral("acopy.txt"));
        QCOMPARE(ToolFixture::run(tool(),
                                  {QStringLiteral("data"),
                                   QStringLiteral("perform=Copy:%1,%2:A").arg(target(QStringLiteral("a/a.txt")), copy),
                                   QStringLiteral("perform=Replace:%1,one,ONE:A").arg(copy),
                                   QStringLiteral("needtowrite"), QStringLiteral("writetool")},
                                  &output),
                 0);
        QCOMPARE(ToolFixture::readFile(copy), QByteArray("A ONE\n"));

        // A file of the user's where the new A has a folder fails the update.
        QVERIFY(serve({{QStringLiteral("A"), QStringLiteral("2.0"), {{"a2/a.txt", "A two\n"}}}}));
        QVERIFY(ToolFixture::writeFile(target(QStringLiteral("a2")), "the user's\n"));
        QCOMPARE(ToolFixture::run(tool(),
                                  {QStringLiteral("updater"), repository(), QStringLiteral("fetch"),
                                   QStringLiteral("select=A"), QStringLiteral("update")},
                                  &output),
                 0);
        QVERIFY2(output.contains(QLatin1String("update: false")), qPrintable(output));
        QCOMPARE(ToolFixture::readFile(copy), QByteArray("A ONE\n"));
        QCOMPARE(recorded(), (QStringList{"A 1.0"}));
        QVERIFY(QFile::remove(target(QStringLiteral("a2"))));

        QCOMPARE(ToolFixture::run(tool(), {QStringLiteral("data"), QStringLiteral("uninstall")}, &output), 0);
        QVERIFY2(output.contains(QLatin1String("run: true")), qPrintable(output));
        QVERIFY2(!output.contains(QLatin1String("it was changed")), qPrintable(output));
        QVERIFY2(!QFileInfo::exists(copy), qPrintable(output));
        QCOMPARE(ToolFixture::snapshot(target()), before);
    }

    // An update fails after undoing the installed version, and another
    // program has put a file where A's folder was and a folder where A's
    // copy was before they can be put back. Neither the folder (with the
    // user's file in it) nor the copy is removed: each stays under its kept
    // name, named in a warning, and the journal that names it stays for the
    // next start. While the way is blocked a start leaves them alone; once it
    // is clear, a start puts them back and the installation is as it was.
    void entryThatCannotBePutBackStaysNamed()
    {
        QVERIFY(serve({{QStringLiteral("A"), QStringLiteral("1.0"), {{"a/a.txt", "A one\n"}}},
                       {QStringLiteral("C"), QStringLiteral("1.0"), {{"c/c.txt", "C one\n"}}, QStringLiteral("A")}}));
        QString output;
        QVERIFY2(install({QStringLiteral("A"), QStringLiteral("C")}, &output), qPrintable(output));
        // A folder of A's, removed with what is in it, and a copy of A's.
        QCOMPARE(ToolFixture::run(tool(),
                                  {QStringLiteral("data"),
                                   QStringLiteral("perform=Mkdir:%1:A:forceremoval=true")
                                       .arg(target(QStringLiteral("a/made/deeper"))),
                                   QStringLiteral("perform=Copy:%1,%2:A")
                                       .arg(target(QStringLiteral("a/a.txt")), target(QStringLiteral("acopy.txt"))),
                                   QStringLiteral("needtowrite"), QStringLiteral("writetool")},
                                  &output),
                 0);
        QVERIFY(ToolFixture::writeFile(target(QStringLiteral("a/made/deeper/user.txt")), "the user's\n"));
        // A file of the user's where the new C has a folder fails the update.
        QVERIFY(ToolFixture::writeFile(target(QStringLiteral("c2")), "the user's\n"));
        const QMap<QString, QByteArray> installed = installedState();

        QVERIFY(serve({{QStringLiteral("A"), QStringLiteral("2.0"), {{"a/a.txt", "A two\n"}}},
                       {QStringLiteral("C"), QStringLiteral("2.0"), {{"c2/c.txt", "C two\n"}}, QStringLiteral("A")}}));
        const QString restoring = QStringLiteral("Restoring the installed version:");
        const QString folderInTheWay = target(QStringLiteral("a/made"));
        const QString fileInTheWay = target(QStringLiteral("acopy.txt"));
        QCOMPARE(ToolFixture::run(tool(),
                                  {QStringLiteral("updater"), repository(), QStringLiteral("fetch"),
                                   QStringLiteral("select=A"), QStringLiteral("select=C"),
                                   QStringLiteral("blockondetail=") + restoring + folderInTheWay,
                                   QStringLiteral("blockondetail=") + restoring + fileInTheWay + QLatin1Char('/'),
                                   QStringLiteral("update")},
                                  &output),
                 0);
        QVERIFY2(output.contains(QLatin1String("update: false")), qPrintable(output));
        const QString keptFolder = folderInTheWay + QStringLiteral(".tmpUpdate");
        const QString keptFile = fileInTheWay + QStringLiteral(".tmpUpdate");
        const QString journal = target(QStringLiteral("Tool.dat.journal"));
        const auto keptAndNamed = [&](const QString &run) {
            QCOMPARE(ToolFixture::readFile(keptFolder + QStringLiteral("/deeper/user.txt")),
                     QByteArray("the user's\n"));
            QCOMPARE(ToolFixture::readFile(keptFile), QByteArray("A one\n"));
            for (const QString &name : {keptFolder, keptFile}) {
                QVERIFY2(output.contains(name),
                         qPrintable(run + QLatin1Char('\n') + name + QLatin1Char('\n') + output));
            }
            QVERIFY2(QFileInfo::exists(journal), qPrintable(run + QLatin1Char('\n') + output));
            // What the other program put in the way is its own.
            QCOMPARE(ToolFixture::readFile(folderInTheWay), QByteArray("in the way\n"));
            QCOMPARE(ToolFixture::readFile(fileInTheWay + QStringLiteral("/in-the-way")), QByteArray("in the way\n"));
        };
        keptAndNamed(QStringLiteral("the failed update"));
        if (QTest::currentTestFailed()) {
            return;
        }

        // Still in the way at the next start.
        QCOMPARE(ToolFixture::run(tool(), {QStringLiteral("data")}, &output), 0);
        keptAndNamed(QStringLiteral("the start with the way blocked"));
        if (QTest::currentTestFailed()) {
            return;
        }

        QVERIFY(QFile::remove(folderInTheWay));
        QVERIFY(QDir(fileInTheWay).removeRecursively());
        const QString dump = m_case + QStringLiteral("/dump.json");
        QCOMPARE(ToolFixture::run(tool(), {QStringLiteral("data"), QStringLiteral("dump=") + dump}, &output), 0);
        QVERIFY2(!output.contains(QLatin1String("Corrupt_Installation_Error")), qPrintable(output));
        QVERIFY2(!QFileInfo::exists(journal), qPrintable(output));
        const QMap<QString, QByteArray> after = installedState();
        QVERIFY2(after == installed, ToolFixture::differences(installed, after) + output.toUtf8());
        QCOMPARE(recorded(), (QStringList{"A 1.0", "C 1.0"}));
        const QString stored = QString::fromUtf8(
            QJsonDocument(QJsonDocument::fromJson(ToolFixture::readFile(dump)).object().value(QStringLiteral("stored"))
                              .toArray())
                .toJson());
        for (const QString &name : {QStringLiteral("acopy.txt"), QStringLiteral("a/made/deeper")}) {
            QVERIFY2(stored.contains(name), qPrintable(name + QLatin1Char('\n') + stored));
        }
    }
};

QTEST_GUILESS_MAIN(tst_UpdateRun)
#include "tst_updaterun.moc"
