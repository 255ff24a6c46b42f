#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "foundation/messageboxhandler.h"
#include "foundation/repository.h"
#include "metadata/packagesinfo.h"
#include "operations/updateoperation.h"

#include "../foundation/messagecapture.h"
#include "toolfixture.h"

#include <QDirIterator>
#include <QSettings>
#include <QtTest>

#include <memory>

using Vantle::MessageBoxHandler;
using Vantle::PackageManagerCore;
using XoUpdater::UpdateOperation;

namespace {

const QString retryBox = QStringLiteral("installationErrorWithRetry");

// An operation whose undo fails a given number of times (negative: always)
// before it succeeds, and may cancel the core's run while it undoes.
class FlakyOperation : public UpdateOperation
{
public:
    FlakyOperation(const QString &component, int failures, PackageManagerCore *cancelCore = nullptr)
        : m_failures(failures), m_cancelCore(cancelCore)
    {
        setName(QStringLiteral("Flaky"));
        if (!component.isEmpty()) {
            setValue(QStringLiteral("component"), component);
        }
    }
    void backup() override {}
    bool performOperation() override { return true; }
    bool undoOperation() override
    {
        ++undoCalls;
        if (m_cancelCore) {
            m_cancelCore->setCanceled();
        }
        if (m_failures < 0 || undoCalls <= m_failures) {
            setError(OperationError, QStringLiteral("undo %1 went wrong").arg(undoCalls));
            return false;
        }
        return true;
    }
    bool testOperation() override { return true; }
    UpdateOperation *clone() const override
    {
        return new FlakyOperation(value(QStringLiteral("component")).toString(), m_failures);
    }

    int undoCalls = 0;

private:
    int m_failures;
    PackageManagerCore *m_cancelCore;
};

int boxCount(const QString &identifier)
{
    int count = 0;
    const QStringList lines = MessageCapture::lines();
    for (const QString &line : lines) {
        if (line.contains(QStringLiteral("message box %1:").arg(identifier))) {
            ++count;
        }
    }
    return count;
}

QStringList packageNames(const QString &file)
{
    XoUpdater::PackagesInfo record;
    record.setFileName(file);
    QStringList names;
    const QVector<XoUpdater::PackageInfo> infos = record.packageInfos();
    for (const XoUpdater::PackageInfo &info : infos) {
        names.append(info.name);
    }
    names.sort();
    return names;
}

} // namespace

class tst_MaintenanceRuns : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString &name) const { return m_dir->filePath(name); }
    QString target(const QString &name = QString()) const
    {
        return name.isEmpty() ? path(QStringLiteral("target")) : path(QStringLiteral("target/") + name);
    }
    QString tool() const { return target(QStringLiteral("Tool.app/Contents/MacOS/Tool")); }

    QStringList entriesBelow(const QString &folder) const
    {
        QStringList entries;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            entries.append(QDir(folder).relativeFilePath(it.next()));
        }
        entries.sort();
        return entries;
    }

    // A record of the given packages at file, as the installation leaves it.
    void writeRecord(const QString &file, const QStringList &names)
    {
        XoUpdater::PackagesInfo record;
        record.setFileName(file);
        record.setApplicationName(QStringLiteral("App"));
        record.setApplicationVersion(QStringLiteral("1.0.0"));
        for (const QString &name : names) {
            record.installPackage(name, QStringLiteral("1.0"));
        }
        QVERIFY(record.writeToDisk());
    }

    // An installation into DIR/target by the fixture's installer: component
    // A (a folder and a file), component B (a folder, a file and an
    // uninstall-only folder), a folder of no component, and with
    // removeTargetDir the target's own "Mkdir" as the installation records it.
    void install(const QString &removeTargetDir)
    {
        QVERIFY(ToolFixture::writeFile(path(QStringLiteral("source/a.txt")), "a"));
        QVERIFY(ToolFixture::writeFile(path(QStringLiteral("source/b.txt")), "b"));
        const QByteArray config = "<Installer><Name>App</Name><Version>1.0</Version><TargetDir>" +
                                  target().toUtf8() + "</TargetDir><MaintenanceToolName>Tool</MaintenanceToolName>" +
                                  "<RemoveTargetDir>" + removeTargetDir.toUtf8() + "</RemoveTargetDir></Installer>";
        QString error;
        const QString installer =
            ToolFixture::buildInstaller(m_dir->path(), QStringLiteral(TOOL_HELPER), config, &error);
        QVERIFY2(!installer.isEmpty(), qPrintable(error));

        QStringList actions{QStringLiteral("data")};
        if (QVariant(removeTargetDir).toBool()) {
            actions << QStringLiteral("perform=Mkdir:%1::forceremoval=true;uninstall-only=true").arg(target());
        } else {
            QVERIFY(QDir().mkpath(target()));
        }
        actions << QStringLiteral("perform=Mkdir:%1:A").arg(target(QStringLiteral("a")))
                << QStringLiteral("perform=Copy:%1,%2:A")
                       .arg(path(QStringLiteral("source/a.txt")), target(QStringLiteral("a/a.txt")))
                << QStringLiteral("perform=Mkdir:%1:B").arg(target(QStringLiteral("b")))
                << QStringLiteral("perform=Copy:%1,%2:B")
                       .arg(path(QStringLiteral("source/b.txt")), target(QStringLiteral("b/b.txt")))
                << QStringLiteral("perform=Mkdir:%1:B:uninstall-only=true").arg(target(QStringLiteral("repository")))
                << QStringLiteral("perform=Mkdir:%1").arg(target(QStringLiteral("shared")))
                << QStringLiteral("package=A:1.0") << QStringLiteral("package=B:1.0")
                << QStringLiteral("installtool");
        QString output;
        QCOMPARE(ToolFixture::run(installer, actions, &output), 0);
        QVERIFY2(QFileInfo::exists(tool()), qPrintable(output));
        QVERIFY2(QFileInfo::exists(target(QStringLiteral("b/b.txt"))), qPrintable(output));
        QCOMPARE(packageNames(target(QStringLiteral("components.xml"))), (QStringList{"A", "B"}));
    }

    // Runs the installed tool with the actions; its output comes back.
    int runTool(const QStringList &actions, QString *output)
    {
        return ToolFixture::run(tool(), QStringList{QStringLiteral("data")} + actions, output);
    }

private slots:
    void initTestCase()
    {
        Vantle::Repository::registerMetaType();
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void failingUndoAsksAsAnswered_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<int>("undoCalls");
        QTest::addColumn<bool>("givenUp");

        QTest::newRow("retry until it works") << int(QMessageBox::Retry) << 2 << 2 << 3 << false;
        QTest::newRow("automatic retries end") << int(QMessageBox::Retry) << -1 << 3 << 4 << true;
        QTest::newRow("ignore") << int(QMessageBox::Ignore) << -1 << 1 << 1 << false;
        QTest::newRow("an answer not offered ignores") << int(QMessageBox::Cancel) << -1 << 1 << 1 << false;
    }

    void failingUndoAsksAsAnswered()
    {
        QFETCH(int, answer);
        QFETCH(int, failures);
        QFETCH(int, boxes);
        QFETCH(int, undoCalls);
        QFETCH(bool, givenUp);

        PackageManagerCore core;
        Vantle::PackageManagerCorePrivate *d = core.d_func();
        d->updaterApplication.packagesInfo()->setFileName(path(QStringLiteral("components.xml")));
        MessageBoxHandler::instance()->setAutomaticAnswer(retryBox, QMessageBox::StandardButton(answer));
        FlakyOperation flaky(QStringLiteral("A"), failures);
        FlakyOperation next(QStringLiteral("B"), 0);

        MessageCapture capture;
        d->runUndoOperations({&flaky, &next}, 0.5, true, false);
        QCOMPARE(boxCount(retryBox), boxes);
        QCOMPARE(flaky.undoCalls, undoCalls);
        QCOMPARE(capture.contains(QStringLiteral("Giving up undoing Flaky of component A")), givenUp);
        QVERIFY(capture.contains(QStringLiteral("undo 1 went wrong")));
        QCOMPARE(next.undoCalls, 1);
    }

    // An operation of no component is undone once; its failure asks nothing.
    void operationWithoutComponentFailsSilently()
    {
        PackageManagerCore core;
        Vantle::PackageManagerCorePrivate *d = core.d_func();
        d->updaterApplication.packagesInfo()->setFileName(path(QStringLiteral("components.xml")));
        MessageBoxHandler::instance()->setAutomaticAnswer(retryBox, QMessageBox::Retry);
        FlakyOperation loose(QString(), -1);
        FlakyOperation next(QStringLiteral("B"), 0);

        MessageCapture capture;
        d->runUndoOperations({&loose, &next}, 0.5, true, false);
        QCOMPARE(loose.undoCalls, 1);
        QCOMPARE(boxCount(retryBox), 0);
        QCOMPARE(next.undoCalls, 1);
    }

    // A component leaves the record with its last operation; a stop keeps
    // the components with operations left, and the record on disk says so.
    void stoppedUndoKeepsRecordAndOperationsTogether()
    {
        const QString record = path(QStringLiteral("components.xml"));
        writeRecord(record, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        PackageManagerCore core;
        Vantle::PackageManagerCorePrivate *d = core.d_func();
        d->updaterApplication.packagesInfo()->setFileName(record);

        auto *a1 = new FlakyOperation(QStringLiteral("A"), 0);
        auto *b2 = new FlakyOperation(QStringLiteral("B"), 0, &core);
        auto *b1 = new FlakyOperation(QStringLiteral("B"), 0);
        auto *c1 = new FlakyOperation(QStringLiteral("C"), 0);
        d->storedOperations = {c1, b1, b2, a1};

        MessageCapture capture;
        try {
            d->runUndoOperations({a1, b2, b1}, 0.5, true, true);
            QFAIL("the canceled run went on");
        } catch (const Vantle::Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Installation canceled by user"));
        }
        QCOMPARE(d->storedOperations.size(), 2);
        QCOMPARE(d->storedOperations.at(0), static_cast<UpdateOperation *>(c1));
        QCOMPARE(d->storedOperations.at(1), static_cast<UpdateOperation *>(b1));
        QCOMPARE(b1->undoCalls, 0);
        QCOMPARE(packageNames(record), (QStringList{"B", "C"}));
    }

    void uninstallerRemovesTheInstallation_data()
    {
        QTest::addColumn<QString>("removeTargetDir");
        QTest::newRow("RemoveTargetDir true") << "true";
        QTest::newRow("RemoveTargetDir false") << "false";
    }

    void uninstallerRemovesTheInstallation()
    {
        QFETCH(QString, removeTargetDir);
        const bool removeTarget = QVariant(removeTargetDir).toBool();
        if (!removeTarget) {
            QVERIFY(ToolFixture::writeFile(target(QStringLiteral("keep.txt")), "mine"));
        }
        install(removeTargetDir);
        if (QTest::currentTestFailed()) {
            return;
        }

        QString output;
        QCOMPARE(runTool({QStringLiteral("uninstall")}, &output), 0);
        QVERIFY2(output.contains(QLatin1String("run: true")), qPrintable(output));
        QVERIFY2(!output.contains(QLatin1String("Corrupt_Installation_Error")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("label: Uninstallation completed successfully.")), qPrintable(output));
        if (removeTarget) {
            QVERIFY2(!QFileInfo::exists(target()), qPrintable(entriesBelow(target()).join(QLatin1Char(' '))));
            return;
        }
        QCOMPARE(ToolFixture::readFile(target(QStringLiteral("keep.txt"))), QByteArray("mine"));
        for (const QString &gone : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("repository"),
                                    QStringLiteral("shared"), QStringLiteral("Tool.app"),
                                    QStringLiteral("components.xml")}) {
            QVERIFY2(!QFileInfo::exists(target(gone)), qPrintable(gone + QLatin1Char('\n') + output));
        }
    }

    // The INI file names the target; one edited to point elsewhere does not
    // make the uninstaller remove that folder.
    void uninstallerLeavesAnEditedTargetAlone()
    {
        install(QStringLiteral("true"));
        if (QTest::currentTestFailed()) {
            return;
        }
        const QString other = path(QStringLiteral("other"));
        QVERIFY(ToolFixture::writeFile(other + QStringLiteral("/precious.txt"), "precious"));
        {
            QSettings ini(target(QStringLiteral("Tool.ini")), QSettings::IniFormat);
            QVariantHash variables = ini.value(QStringLiteral("Variables")).toHash();
            QVERIFY(variables.contains(QStringLiteral("TargetDir")));
            variables.insert(QStringLiteral("TargetDir"), other);
            ini.setValue(QStringLiteral("Variables"), variables);
            ini.sync();
            QCOMPARE(ini.status(), QSettings::NoError);
        }
        const QStringList before = entriesBelow(other);

        QString output;
        QCOMPARE(runTool({QStringLiteral("uninstall")}, &output), 0);
        QVERIFY2(output.contains(QLatin1String("Not removing the target directory")), qPrintable(output));
        QCOMPARE(entriesBelow(other), before);
        QCOMPARE(ToolFixture::readFile(other + QStringLiteral("/precious.txt")), QByteArray("precious"));
        QVERIFY(!QFileInfo::exists(tool()));
    }

    // Auto-accept answers Retry; a failing undo still ends, and the run with it.
    void uninstallerEndsAFailingUndoUnderAutoAccept()
    {
        install(QStringLiteral("false"));
        if (QTest::currentTestFailed()) {
            return;
        }
        // A folder that holds what no operation made cannot be undone.
        QVERIFY(ToolFixture::writeFile(target(QStringLiteral("a/stranger.txt")), "x"));

        QString output;
        QCOMPARE(runTool({QStringLiteral("autoaccept"), QStringLiteral("uninstall")}, &output), 0);
        QVERIFY2(output.contains(QLatin1String("run: true")), qPrintable(output));
        QCOMPARE(output.count(QStringLiteral("message box installationErrorWithRetry:")), 3);
        QVERIFY2(output.contains(QLatin1String("Giving up undoing Mkdir of component A")), qPrintable(output));
        QVERIFY(QFileInfo::exists(target(QStringLiteral("a/stranger.txt"))));
        QVERIFY(!QFileInfo::exists(target(QStringLiteral("b"))));
        QVERIFY(!QFileInfo::exists(tool()));
    }
};

QTEST_MAIN(tst_MaintenanceRuns)

#include "tst_maintenanceruns.moc"
