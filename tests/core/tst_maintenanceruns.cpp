#include "components/component.h"
#include "core/packagemanagercore.h"
#include "core/progresscoordinator.h"
#include "core/packagemanagercore_p.h"
#include "foundation/entryidentity.h"
#include "foundation/messageboxhandler.h"
#include "foundation/repository.h"
#include "metadata/packagesinfo.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include "../foundation/messagecapture.h"
#include "../operations/initoperations.h"
#include "../ui/configuredcore.h"
#include "toolfixture.h"

#include <QDirIterator>
#include <QSettings>
#include <QUrl>
#include <QtTest>

#include <cstdio>
#include <memory>

using Vantle::MessageBoxHandler;
using Vantle::PackageManagerCore;
using XoUpdater::UpdateOperation;
using Undone = Vantle::PackageManagerCorePrivate::UndoneOperation;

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
    bool performOperation() override
    {
        ++performCalls;
        return true;
    }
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
    int performCalls = 0;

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
    QByteArray m_tmpdirBefore;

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

    // The record of the components A and B at file, as the core reads it,
    // and failed undos answered with Ignore.
    XoUpdater::PackagesInfo *recordOfAandB(Vantle::PackageManagerCorePrivate *d, const QString &file)
    {
        writeRecord(file, {QStringLiteral("A"), QStringLiteral("B")});
        XoUpdater::PackagesInfo *packages = d->updaterApplication.packagesInfo();
        packages->setFileName(file);
        MessageBoxHandler::instance()->setAutomaticAnswer(retryBox, QMessageBox::Ignore);
        return packages;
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

    // The fixture installer bundle in DIR with TargetDir DIR/target, named as
    // the repositories ToolFixture writes name their application.
    QString buildInstaller(const QString &removeTargetDir)
    {
        const QByteArray config = "<Installer><Name>Product</Name><Version>1.0</Version><TargetDir>" +
                                  target().toUtf8() + "</TargetDir><MaintenanceToolName>Tool</MaintenanceToolName>" +
                                  "<RemoveTargetDir>" + removeTargetDir.toUtf8() + "</RemoveTargetDir></Installer>";
        QString error;
        const QString installer =
            ToolFixture::buildInstaller(m_dir->path(), QStringLiteral(TOOL_HELPER), config, &error);
        if (installer.isEmpty()) {
            qWarning().noquote() << error;
        }
        return installer;
    }

    // An installation into DIR/target by the installation run of the
    // fixture's installer, from a repository folder holding the packages.
    void install(const QString &removeTargetDir, const QList<ToolFixture::Package> &packages)
    {
        const QString repository = path(QStringLiteral("repository"));
        QVERIFY(ToolFixture::writeRepository(repository, packages));
        const QString installer = buildInstaller(removeTargetDir);
        QVERIFY(!installer.isEmpty());
        QStringList actions{QStringLiteral("data"),
                            QStringLiteral("repository=") + QUrl::fromLocalFile(repository).toString(),
                            QStringLiteral("fetch")};
        for (const ToolFixture::Package &package : packages) {
            actions << QStringLiteral("select=") + package.name;
        }
        actions << QStringLiteral("install");
        QString output;
        const int exitCode = ToolFixture::run(installer, actions, &output);
        QVERIFY2(exitCode == 0 && output.contains(QLatin1String("install: true")), qPrintable(output));
        QVERIFY2(QFileInfo::exists(tool()), qPrintable(output));
    }

    // Components A (a/a.txt) and B (b/b.txt, needing A).
    void install(const QString &removeTargetDir)
    {
        install(removeTargetDir, {{QStringLiteral("A"), QStringLiteral("1.0"), {{"a/a.txt", "a"}}},
                                  {QStringLiteral("B"), QStringLiteral("1.0"), {{"b/b.txt", "b"}}, QStringLiteral("A")}});
        QCOMPARE(packageNames(target(QStringLiteral("components.xml"))), (QStringList{"A", "B"}));
    }

    // Operations recorded into DIR/target by the fixture's installer without
    // an installation run: component A (a folder and a file), component B (a
    // folder, a file and an uninstall-only folder), a folder of no component,
    // and with removeTargetDir the target's own "Mkdir" as the installation
    // records it. Only for what an installation from a repository cannot
    // make: an undo that fails.
    void recordInstallation(const QString &removeTargetDir, const QStringList &moreActions = QStringList())
    {
        QVERIFY(ToolFixture::writeFile(path(QStringLiteral("source/a.txt")), "a"));
        QVERIFY(ToolFixture::writeFile(path(QStringLiteral("source/b.txt")), "b"));
        const QString installer = buildInstaller(removeTargetDir);
        QVERIFY(!installer.isEmpty());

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
                << QStringLiteral("perform=Mkdir:%1").arg(target(QStringLiteral("shared")));
        actions << moreActions << QStringLiteral("package=A:1.0") << QStringLiteral("package=B:1.0")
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
        InitOperations::initKeepingTestHandler();
        Vantle::Repository::registerMetaType();
        m_tmpdirBefore = qgetenv("TMPDIR");
    }

    void init()
    {
        // Each case's folder lies in the temporary folder the program started
        // with, never in the previous case's: that one is removed whole.
        cleanup();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The installer's downloads land in the case's own folder.
        QVERIFY(QDir().mkpath(path(QStringLiteral("tmp"))));
        qputenv("TMPDIR", QFile::encodeName(path(QStringLiteral("tmp"))));
    }

    void cleanup()
    {
        m_dir.reset();
        if (m_tmpdirBefore.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", m_tmpdirBefore);
        }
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
        d->runUndoOperations({&flaky, &next}, 0.5, true, Undone::Keep);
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
        d->runUndoOperations({&loose, &next}, 0.5, true, Undone::Keep);
        QCOMPARE(loose.undoCalls, 1);
        QCOMPARE(boxCount(retryBox), 0);
        QCOMPARE(next.undoCalls, 1);
    }

    void everyFailedUndoSaysWhy_data()
    {
        QTest::addColumn<bool>("rollback");
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("line");

        QTest::newRow("rollback, a component's") << true << "A" << "Could not undo Mkdir of A: Cannot remove directory ";
        QTest::newRow("rollback, no component's") << true << "" << "Could not undo Mkdir: Cannot remove directory ";
        QTest::newRow("undo, a component's") << false << "A" << "Could not undo Mkdir of A: Cannot remove directory ";
        QTest::newRow("undo, no component's") << false << "" << "Could not undo Mkdir: Cannot remove directory ";
    }

    // A folder step whose stored folder is not on its argument's path is
    // refused: the rollback and the undo of what is installed each say
    // which undo was not done and why, whoever's step it was.
    void everyFailedUndoSaysWhy()
    {
        QFETCH(bool, rollback);
        QFETCH(QString, component);
        QFETCH(QString, line);

        PackageManagerCore core;
        Vantle::PackageManagerCorePrivate *d = core.d_func();
        d->updaterApplication.packagesInfo()->setFileName(path(QStringLiteral("components.xml")));
        MessageBoxHandler::instance()->setAutomaticAnswer(retryBox, QMessageBox::Ignore);
        const QString folder = path(QStringLiteral("made"));
        auto mkdir = std::unique_ptr<UpdateOperation>(
            XoUpdater::UpdateOperationFactory::instance().createInstance(QStringLiteral("Mkdir")));
        mkdir->setArguments({folder});
        if (!component.isEmpty()) {
            mkdir->setValue(QStringLiteral("component"), component);
        }
        mkdir->backup();
        QVERIFY(mkdir->performOperation());
        const QString other = path(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(other));
        mkdir->setValue(QStringLiteral("createddir"), other);

        MessageCapture capture;
        if (rollback) {
            d->performedOperations.append(mkdir.release());
            core.rollBackInstallation();
        } else {
            d->runUndoOperations({mkdir.get()}, 0.5, true, Undone::Keep);
        }
        QVERIFY2(capture.contains(line + other), qPrintable(MessageCapture::lines().join(QLatin1Char('\n'))));
        QVERIFY(QFileInfo::exists(folder) && QFileInfo::exists(other));
    }

    void failedUndoKeepsItsComponent_data()
    {
        QTest::addColumn<int>("undone");
        QTest::newRow("removed") << int(Undone::Delete);
        QTest::newRow("set aside by an update") << int(Undone::SetAside);
    }

    // An undo that fails (ignored here) leaves what its step made: its
    // component stays in the record, and the step among the stored
    // operations, which still name it for a later undo; the others go.
    void failedUndoKeepsItsComponent()
    {
        QFETCH(int, undone);
        const QString record = path(QStringLiteral("components.xml"));
        PackageManagerCore core;
        Vantle::PackageManagerCorePrivate *d = core.d_func();
        XoUpdater::PackagesInfo *packages = recordOfAandB(d, record);
        auto *a = new FlakyOperation(QStringLiteral("A"), -1);
        auto *b = new FlakyOperation(QStringLiteral("B"), 0);
        d->storedOperations = {a, b};

        MessageCapture capture;
        if (Undone(undone) == Undone::SetAside) {
            Vantle::PackageManagerCorePrivate::UndoContext context;
            context.adminRightsGained = true;
            d->beginReversibleUndo();
            d->runUndoOperations({b, a}, 0.5, &context, Undone::SetAside);
            // Removed, not installed again by the update.
            d->storedOperations.clear();
            d->keepNotUndoneOperations({}, &context);
            d->dropUndoneInstallation();
            QVERIFY(capture.contains(QStringLiteral("Could not undo Flaky of A: undo 1 went wrong.")));
            QVERIFY(capture.contains(QStringLiteral("The component A stays in the installed components.")));
        } else {
            d->runUndoOperations({b, a}, 0.5, true, Undone::Delete);
            QCOMPARE(packageNames(record), QStringList{QStringLiteral("A")});
            QVERIFY(capture.contains(QStringLiteral("Could not undo Flaky of A: undo 1 went wrong. The component "
                                                    "stays")));
        }
        QCOMPARE(d->storedOperations, (QList<UpdateOperation *>{a}));
        QCOMPARE(packages->packageInfoCount(), 1);
        QCOMPARE(packages->packageInfos().first().name, QStringLiteral("A"));
    }

    // An update or a removal whose undo of one of a component's steps fails
    // keeps that component: its other steps, undone already, are performed
    // again (oldest first), so that what the record keeps is there whole,
    // and all of them are stored again; only then does the run say that it
    // stays. A component the run installs again is not kept.
    void keptComponentComesBackWhole_data()
    {
        QTest::addColumn<bool>("installedAgain");
        QTest::newRow("removed") << false;
        QTest::newRow("installed again") << true;
    }
    void keptComponentComesBackWhole()
    {
        QFETCH(bool, installedAgain);
        const QString record = path(QStringLiteral("components.xml"));
        PackageManagerCore core;
        Vantle::PackageManagerCorePrivate *d = core.d_func();
        XoUpdater::PackagesInfo *packages = recordOfAandB(d, record);
        auto *first = new FlakyOperation(QStringLiteral("A"), 0);
        auto *failing = new FlakyOperation(QStringLiteral("A"), -1);
        auto *last = new FlakyOperation(QStringLiteral("A"), 0);
        auto *b = new FlakyOperation(QStringLiteral("B"), 0);
        d->storedOperations = {first, failing, last, b};

        MessageCapture capture;
        Vantle::PackageManagerCorePrivate::UndoContext context;
        context.adminRightsGained = true;
        d->beginReversibleUndo();
        d->runUndoOperations({b, last, failing, first}, 0.5, &context, Undone::SetAside);
        d->storedOperations.clear();
        Vantle::Component component(&core);
        component.setValue(QStringLiteral("Name"), QStringLiteral("A"));
        d->keepNotUndoneOperations(installedAgain ? QList<Vantle::Component *>{&component} : QList<Vantle::Component *>(),
                                   &context);
        const QStringList lines = MessageCapture::lines();
        if (installedAgain) {
            QCOMPARE(d->storedOperations, QList<UpdateOperation *>());
            QCOMPARE(first->performCalls + last->performCalls, 0);
            QVERIFY(!capture.contains(QStringLiteral("stays in the installed components")));
        } else {
            QCOMPARE(d->storedOperations, (QList<UpdateOperation *>{first, failing, last}));
            QCOMPARE(first->performCalls, 1);
            QCOMPARE(last->performCalls, 1);
            QCOMPARE(failing->performCalls, 0);
            QCOMPARE(b->performCalls, 0);
            // Said once, after the failed undo's own line, which does not say it.
            QVERIFY(capture.contains(QStringLiteral("Could not undo Flaky of A: undo 1 went wrong.")));
            QVERIFY(!capture.contains(QStringLiteral("went wrong. The component stays")));
            QCOMPARE(lines.filter(QStringLiteral("The component A stays in the installed components.")).size(), 1);
            QCOMPARE(packages->packageInfoCount(), 1);
            QCOMPARE(packages->packageInfos().first().name, QStringLiteral("A"));
        }
        d->dropUndoneInstallation();
    }

    // A maintenance run's rollback that cannot undo a step of its own keeps
    // it among the stored operations, as the record keeps its component:
    // the tool's data names what is still there. An installation's rollback
    // has no data to keep it in.
    void failedRollbackKeepsTheStepOfAMaintenanceRun_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<int>("stored");
        QTest::newRow("update") << qint64(PackageManagerCore::UpdaterMarker) << 1;
        QTest::newRow("installation") << qint64(PackageManagerCore::InstallerMarker) << 0;
    }

    void failedRollbackKeepsTheStepOfAMaintenanceRun()
    {
        QFETCH(qint64, marker);
        QFETCH(int, stored);
        PackageManagerCore core;
        Vantle::PackageManagerCorePrivate *d = core.d_func();
        d->marker = marker;
        XoUpdater::PackagesInfo *packages = d->updaterApplication.packagesInfo();
        packages->setFileName(path(QStringLiteral("components.xml")));
        packages->installPackage(QStringLiteral("N"), QStringLiteral("1.0"));
        auto *n = new FlakyOperation(QStringLiteral("N"), -1);
        d->performedOperations = {n};

        MessageCapture capture;
        core.rollBackInstallation();
        QVERIFY(d->performedOperations.isEmpty());
        QCOMPARE(d->storedOperations.size(), stored);
        if (stored) {
            QCOMPARE(d->storedOperations.first(), static_cast<UpdateOperation *>(n));
        }
        QCOMPARE(packages->packageInfoCount(), 1);
        QVERIFY(capture.contains(QStringLiteral("Could not undo Flaky of N: undo 1 went wrong.")));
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
            d->runUndoOperations({a1, b2, b1}, 0.5, true, Undone::Delete);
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

    void packageManagerUndoesWhatIsDeselected_data()
    {
        QTest::addColumn<bool>("keepA");
        QTest::addColumn<bool>("reinstallA");
        // The stored operations afterwards: name and folder, sorted.
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("A deselected") << false << false
                                      << QStringList{"Mkdir a-repository", "Mkdir b", "Mkdir shared"};
        QTest::newRow("nothing changed") << true << false
                                         << QStringList{"Mkdir a", "Mkdir a-repository", "Mkdir b", "Mkdir shared"};
        // A's new version has no operations of its own.
        QTest::newRow("A kept installed, yet reinstalled")
            << true << true << QStringList{"MinimumProgress ", "Mkdir a-repository", "Mkdir b", "Mkdir shared"};
    }

    // A package manager undoes the stored operations of a deselected
    // component, and of one that is installed again even while its action
    // says it is kept installed: never those marked uninstall-only or of no
    // component.
    void packageManagerUndoesWhatIsDeselected()
    {
        QFETCH(bool, keepA);
        QFETCH(bool, reinstallA);
        QFETCH(QStringList, stored);
        const QString record = target(QStringLiteral("components.xml"));
        QVERIFY(QDir().mkpath(target()));
        writeRecord(record, {QStringLiteral("A"), QStringLiteral("B")});
        // Configured, so that the run can write the tool's files.
        const std::unique_ptr<PackageManagerCore> configured =
            configuredCore(path(QStringLiteral("config.xml")), path(QStringLiteral("config")));
        PackageManagerCore &core = *configured;
        Vantle::PackageManagerCorePrivate *d = core.d_func();
        core.setValue(QStringLiteral("TargetDir"), target());
        d->updaterApplication.packagesInfo()->setFileName(record);
        core.setPackageManager();
        MessageBoxHandler::instance()->setAutomaticAnswer(retryBox, QMessageBox::Cancel);
        // The run rewrites the tool's data from the data it finds.
        QVERIFY(ToolFixture::writeEmptyMaintenanceData(
            target(core.settings().maintenanceToolName() + QStringLiteral(".dat"))));

        struct Step
        {
            QString name;
            QString folder;
            QString component;
            bool uninstallOnly;
        };
        const QList<Step> steps{{QStringLiteral("Mkdir"), QStringLiteral("a"), QStringLiteral("A"), false},
                                {QStringLiteral("Mkdir"), QStringLiteral("a-repository"), QStringLiteral("A"), true},
                                {QStringLiteral("Mkdir"), QStringLiteral("b"), QStringLiteral("B"), false},
                                {QStringLiteral("Mkdir"), QStringLiteral("shared"), QString(), false}};
        for (const Step &step : steps) {
            UpdateOperation *operation = Vantle::Component(&core).createOperation(step.name, {target(step.folder)});
            QVERIFY(operation);
            if (!step.component.isEmpty()) {
                operation->setValue(QStringLiteral("component"), step.component);
            }
            if (step.uninstallOnly) {
                operation->setValue(QStringLiteral("uninstall-only"), true);
            }
            operation->backup();
            QVERIFY(operation->performOperation());
            d->storedOperations.append(operation);
        }
        for (const QString &name : {QStringLiteral("A"), QStringLiteral("B")}) {
            auto *component = new Vantle::Component(&core);
            component->setValue(QStringLiteral("Name"), name);
            component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
            component->setInstalled();
            component->setCheckState(name == QLatin1String("B") || keepA ? Qt::Checked : Qt::Unchecked);
            core.appendRootComponent(component);
        }
        Vantle::Component *a = core.componentByName(QStringLiteral("A"));
        QVERIFY(a);
        a->setUpdateAvailable(reinstallA);
        core.componentsToInstallNeedsRecalculation();
        if (reinstallA) {
            // An action left from before the update was known.
            a->setInstallAction(Vantle::ComponentModelHelper::KeepInstalled);
            QVERIFY(core.orderedComponentsToInstall().contains(a));
        }

        // An earlier run of this process rewrote a file (a new file renamed
        // over it): its chain leads from the entry that run recorded to the
        // one it left. The next run's start forgets it, which the stored
        // steps of that run no longer need: an entry of the recorded numbers
        // later (a reused inode) is nobody's by it.
        const QString rewritten = path(QStringLiteral("rewritten.txt"));
        QVERIFY(ToolFixture::writeFile(rewritten, "as the earlier run made it\n"));
        const Vantle::EntryIdentity recorded = Vantle::EntryIdentity::of(rewritten);
        QVERIFY(ToolFixture::writeFile(rewritten + QStringLiteral(".new"), "as it rewrote it\n"));
        QCOMPARE(std::rename(QFile::encodeName(rewritten + QStringLiteral(".new")).constData(),
                             QFile::encodeName(rewritten).constData()),
                 0);
        Vantle::noteWritten(rewritten, recorded, Vantle::EntryIdentity::of(rewritten));
        QVERIFY(Vantle::isStillOurs(recorded, rewritten));

        QStringList details;
        connect(Vantle::ProgressCoordinator::instance(), &Vantle::ProgressCoordinator::detailTextChanged, this,
                [&details](const QString &text) { details.append(text); });
        QVERIFY2(core.runPackageUpdater(), qPrintable(core.error()));
        QVERIFY(!Vantle::isStillOurs(recorded, rewritten));
        QVERIFY(Vantle::rewrittenEntry(recorded, rewritten) == recorded);
        QCOMPARE(core.status(), int(PackageManagerCore::Success));
        QVERIFY(core.finishedWithSuccess());
        QCOMPARE(details.contains(QStringLiteral("Removing deselected components...")), !keepA || reinstallA);
        // Undone before A is installed again; its new version brings no folder.
        QCOMPARE(QFileInfo::exists(target(QStringLiteral("a"))), keepA && !reinstallA);
        for (const QString &kept : {QStringLiteral("a-repository"), QStringLiteral("b"), QStringLiteral("shared")}) {
            QVERIFY2(QFileInfo::exists(target(kept)), qPrintable(kept));
        }
        QStringList storedNow;
        for (const UpdateOperation *operation : qAsConst(d->storedOperations)) {
            storedNow.append(operation->name() + QLatin1Char(' ') + QFileInfo(operation->arguments().value(0)).fileName());
        }
        storedNow.sort();
        QCOMPARE(storedNow, stored);
        QCOMPARE(packageNames(record), keepA ? (QStringList{"A", "B"}) : QStringList{QStringLiteral("B")});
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
        // The tool is gone with all it wrote: its data, INI, network and log
        // files too. Only what no operation recorded remains.
        QVERIFY2(entriesBelow(target()) == QStringList{QStringLiteral("keep.txt")},
                 qPrintable(entriesBelow(target()).join(QLatin1Char(' ')) + QLatin1Char('\n') + output));
    }

    // A finished removal shows a full bar, also when none of its operations
    // reports progress of its own.
    void uninstallerEndsWithAFullBar_data()
    {
        QTest::addColumn<bool>("extracted");
        QTest::newRow("extracted components") << true;
        QTest::newRow("operations without progress") << false;
    }

    void uninstallerEndsWithAFullBar()
    {
        QFETCH(bool, extracted);
        if (extracted) {
            install(QStringLiteral("true"));
        } else {
            recordInstallation(QStringLiteral("true"));
        }
        if (QTest::currentTestFailed()) {
            return;
        }
        QString output;
        QCOMPARE(runTool({QStringLiteral("uninstall")}, &output), 0);
        QVERIFY2(output.contains(QLatin1String("run: true")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("percent: 100\n")), qPrintable(output));
    }

    // Files of another kind under the names the tool writes are not the
    // tool's: a folder and a link stay, and so does what the link leads to.
    void uninstallerRemovesOnlyTheToolsOwnFiles()
    {
        install(QStringLiteral("false"));
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(QFile::remove(target(QStringLiteral("network.xml"))));
        QVERIFY(ToolFixture::writeFile(path(QStringLiteral("elsewhere/network.xml")), "theirs"));
        QVERIFY(QFile::link(path(QStringLiteral("elsewhere/network.xml")), target(QStringLiteral("network.xml"))));
        QVERIFY(QFile::remove(target(QStringLiteral("InstallationLog.txt")))
                || !QFileInfo::exists(target(QStringLiteral("InstallationLog.txt"))));
        QVERIFY(QDir().mkpath(target(QStringLiteral("InstallationLog.txt/kept"))));

        QString output;
        QCOMPARE(runTool({QStringLiteral("uninstall")}, &output), 0);
        QVERIFY2(output.contains(QLatin1String("run: true")), qPrintable(output));
        QVERIFY2(entriesBelow(target()) == (QStringList{"InstallationLog.txt", "InstallationLog.txt/kept",
                                                        "network.xml"}),
                 qPrintable(entriesBelow(target()).join(QLatin1Char(' ')) + QLatin1Char('\n') + output));
        QVERIFY(QFileInfo(target(QStringLiteral("network.xml"))).isSymLink());
        QCOMPARE(ToolFixture::readFile(path(QStringLiteral("elsewhere/network.xml"))), QByteArray("theirs"));
    }

    // The INI file names the target; one edited to point elsewhere makes
    // the tool refuse, naming both folders: neither that folder nor the
    // installation loses anything.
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

        const QStringList installed = entriesBelow(target());

        QString output;
        QCOMPARE(runTool({QStringLiteral("uninstall")}, &output), 0);
        QVERIFY2(output.contains(QLatin1String("run: false")), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("The maintenance tool in %1 does not belong to the installation in "
                                                "%2. Nothing was changed.")
                                     .arg(QFileInfo(target()).canonicalFilePath(), other)),
                 qPrintable(output));
        QCOMPARE(entriesBelow(other), before);
        QCOMPARE(ToolFixture::readFile(other + QStringLiteral("/precious.txt")), QByteArray("precious"));
        QCOMPARE(entriesBelow(target()), installed);
    }

    // Canceled while an extraction is undone: what the undo took away comes
    // back, with the record and the data file, so the next start finds the
    // installation whole and removes it all.
    void canceledUninstallationPutsBackWhatItRemoved()
    {
        QList<QPair<QString, QByteArray>> files;
        for (int i = 0; i < 20; ++i) {
            files.append({QStringLiteral("b/files/f%1.txt").arg(i), "x"});
        }
        QVERIFY(QDir().mkpath(target()));
        // B needs A: B's operations come after A's in the data file, so B is undone first.
        install(QStringLiteral("false"),
                {{QStringLiteral("A"), QStringLiteral("1.0"), {{"a/a.txt", "a"}}},
                 {QStringLiteral("B"), QStringLiteral("1.0"), files, QStringLiteral("A")}});
        if (QTest::currentTestFailed()) {
            return;
        }
        const QStringList installed = entriesBelow(target());
        QString output;
        QCOMPARE(runTool({QStringLiteral("cancelondetail"), QStringLiteral("uninstall")}, &output), 0);
        QVERIFY2(output.contains(QLatin1String("run: false")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("label: Uninstallation aborted.")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("undo B operation")), qPrintable(output));
        QCOMPARE(entriesBelow(target()), installed);
        QCOMPARE(ToolFixture::readFile(target(QStringLiteral("b/files/f19.txt"))), QByteArray("x"));
        QCOMPARE(packageNames(target(QStringLiteral("components.xml"))),
                 (QStringList{QStringLiteral("A"), QStringLiteral("B")}));

        // The next start: no complaint, and both are removed.
        QCOMPARE(runTool({QStringLiteral("uninstall")}, &output), 0);
        QVERIFY2(output.contains(QLatin1String("Operations sanity check succeeded.")), qPrintable(output));
        QVERIFY2(!output.contains(QLatin1String("Corrupt_Installation_Error")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("installer://B/1.0data.7z")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("installer://A/1.0data.7z")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("run: true")), qPrintable(output));
        QVERIFY(!QFileInfo::exists(target(QStringLiteral("a"))));
        QVERIFY(!QFileInfo::exists(target(QStringLiteral("b"))));
        QVERIFY(!QFileInfo::exists(tool()));
    }

    // Auto-accept answers Retry; a failing undo still ends, and the run with
    // it: the run fails, naming the component and the step, and keeps the
    // component whole, in the record and the data file, with the tool.
    void uninstallerEndsAFailingUndoUnderAutoAccept()
    {
        // A folder step of A's whose stored folder is off its argument's
        // path: its undo is refused.
        const QString other = path(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(other));
        recordInstallation(QStringLiteral("false"),
                           {QStringLiteral("record=Mkdir:%1:A:createddir=%2").arg(target(QStringLiteral("a/sub")), other)});
        if (QTest::currentTestFailed()) {
            return;
        }

        QString output;
        QCOMPARE(runTool({QStringLiteral("autoaccept"), QStringLiteral("uninstall")}, &output), 0);
        QVERIFY2(output.contains(QLatin1String("run: false")), qPrintable(output));
        QCOMPARE(output.count(QStringLiteral("message box installationErrorWithRetry:")), 3);
        QVERIFY2(output.contains(QLatin1String("Giving up undoing Mkdir of component A")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("Could not remove the component A: could not undo Mkdir")),
                 qPrintable(output));
        QCOMPARE(ToolFixture::readFile(target(QStringLiteral("a/a.txt"))), QByteArray("a"));
        QVERIFY(QFileInfo::exists(other));
        QVERIFY(!QFileInfo::exists(target(QStringLiteral("b"))));
        QVERIFY(QFileInfo::exists(tool()));
        QCOMPARE(packageNames(target(QStringLiteral("components.xml"))), QStringList{QStringLiteral("A")});
    }
};

QTEST_MAIN(tst_MaintenanceRuns)

#include "tst_maintenanceruns.moc"
