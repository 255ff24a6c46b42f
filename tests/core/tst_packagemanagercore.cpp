/*
 * Exercises PackageManagerCore with Qt Test: its roles, status, values, stored operations,
 * administrator rights, proxies and the files it writes. Before a test, init() makes a temporary
 * target directory and registers a configuration resource that points at it, so a core from
 * create() works on that directory. The updater, package manager and uninstaller roles read
 * components.xml while they are constructed, so a test has to call writeRecord() before create()
 * unless it wants the failure. Some state belongs to the process and outlives a core: resources,
 * the downloader proxy factory, the message box handler, verbosity and the visibility switches.
 * Tests that change it put it back, either themselves or through cleanup().
 */
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "foundation/utils.h"
#include "metadata/packagesinfo.h"
#include "network/filedownloaderfactory.h"
#include "network/packagemanagerproxyfactory.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "server/adminauthorization.h"
#include "server/remoteclient.h"

#include "../foundation/messagecapture.h"
#include "../foundation/resourcefixture.h"
#include "../server/testsupport.h"
#include "../support/programend.h"

#include <QFont>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

using Vantle::OperationBlob;
using Vantle::PackageManagerCore;
using Blobs = QList<OperationBlob>;

Q_DECLARE_METATYPE(Blobs)

namespace {

// Builds a stored operation by letting a real operation write its own XML, so the text has the
// form the core reads back. The name must be one the factory knows, because the created instance
// is used without a check.
OperationBlob blob(const QString &name, const QStringList &arguments, const QString &component = QString())
{
    std::unique_ptr<XoUpdater::UpdateOperation> operation(
        XoUpdater::UpdateOperationFactory::instance().createInstance(name));
    operation->setArguments(arguments);
    // Null means "no component" and leaves the value out altogether. An empty but non-null string
    // would still store a "component" value, which is a different case for the sanity check.
    if (!component.isNull()) {
        operation->setValue(QStringLiteral("component"), component);
    }
    return OperationBlob(name, operation->toXml().toString());
}

// One marker for each role, so that storedOperations() runs the same checks for all four.
const qint64 markers[] = {PackageManagerCore::InstallerMarker, PackageManagerCore::UpdaterMarker,
                          PackageManagerCore::PackageManagerMarker, PackageManagerCore::UninstallerMarker};

} // namespace

// Qt Test runs the private slots as tests, in order of declaration, and feeds each one from the
// slot of the same name ending in _data. The helpers sit in the plain private section so that they
// are not taken for tests.
class tst_PackageManagerCore : public QObject
{
    Q_OBJECT

private:
    // Both resources are registered for the whole process, so they stay visible to any core until
    // cleanup() releases them.
    ResourceFixture m_config;
    ResourceFixture m_internal;
    // Replaced in init(), which removes the previous test's directory. A directory therefore lasts
    // through its own test and cleanup().
    std::unique_ptr<QTemporaryDir> m_target;

    // Registers the configuration that a core reads. TargetDir carries the temporary path, which
    // is how the tests know where components.xml and the written settings files belong. The extra
    // text goes inside the Installer element, so it must be XML that is valid there.
    void useConfig(const QByteArray &extra = QByteArray())
    {
        const QByteArray config = "<Installer><Name>Core App</Name><Version>3.0</Version><TargetDir>" +
                                  m_target->path().toUtf8() + "</TargetDir>" + extra + "</Installer>";
        QString error;
        QVERIFY2(m_config.add(config, QStringLiteral("config.xml"), QStringLiteral("/metadata/installer-config"),
                              &error),
                 qPrintable(error));
    }

    // Writes components.xml, the list of installed packages, into the target directory. Each
    // package gets version 1.0, the value localInstalledPackages() checks for. An empty list still
    // gives a readable record, which is enough to keep a maintenance role from failing.
    void writeRecord(const QStringList &packages)
    {
        QByteArray xml = "<Packages><ApplicationName>Core App</ApplicationName>"
                         "<ApplicationVersion>3.0</ApplicationVersion>";
        for (const QString &name : packages) {
            xml += "<Package><Name>" + name.toUtf8() + "</Name><Version>1.0</Version></Package>";
        }
        xml += "</Packages>";
        QFile file(m_target->filePath(QStringLiteral("components.xml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is closed when it goes out of scope at the end of this method, so the data is
        // on disk before a caller creates a core that reads it.
        file.write(xml);
    }

    // The caller owns the core. Loading the blobs, reading the record and the sanity check all
    // happen inside this call, so expected messages, captures and records have to be in place
    // before it.
    std::unique_ptr<PackageManagerCore> create(qint64 marker, const Blobs &blobs = {})
    {
        return std::make_unique<PackageManagerCore>(marker, blobs, QString(), QString(), Vantle::Protocol::Debug);
    }

private slots:
    void init()
    {
        // The directory has to exist before useConfig() runs, because its path is written into the
        // configuration.
        m_target = std::make_unique<QTemporaryDir>();
        QVERIFY(m_target->isValid());
        useConfig();
        // Answers the box that a failed sanity check opens during construction. Without an answer
        // the test would wait for someone to click.
        Vantle::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("Corrupt_Installation_Error"),
                                                                   QMessageBox::Ok);
    }

    // Qt Test calls this after every test and data row, also when the test failed, so leftovers do
    // not reach the next one.
    void cleanup()
    {
        m_config.release();
        m_internal.release();
        // The downloader factory is shared by the whole process, so a proxy factory set during a
        // test would otherwise still be there for the next.
        XoUpdater::FileDownloaderFactory::setProxyFactory(nullptr);
    }

    // The role number is an index into the answers list in roles(), which asks installer, updater,
    // package manager and uninstaller in that order.
    void roles_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<int>("role");
        QTest::newRow("installer") << qint64(PackageManagerCore::InstallerMarker) << 0;
        QTest::newRow("updater") << qint64(PackageManagerCore::UpdaterMarker) << 1;
        QTest::newRow("package manager") << qint64(PackageManagerCore::PackageManagerMarker) << 2;
        QTest::newRow("uninstaller") << qint64(PackageManagerCore::UninstallerMarker) << 3;
    }

    void roles()
    {
        QFETCH(qint64, marker);
        QFETCH(int, role);
        // Without a record a maintenance role starts with status Failure, as
        // localInstalledPackages() shows for the package manager, and the Unfinished check below
        // would not hold.
        writeRecord({});

        auto core = create(marker);
        const QVector<bool> answers = {core->isInstaller(), core->isUpdater(), core->isPackageManager(),
                                       core->isUninstaller()};
        // The roles exclude each other. For the updater row the answers are false, true, false,
        // false: the count is 1 and index 1 is true.
        QCOMPARE(answers.count(true), 1);
        QVERIFY(answers.at(role));
        QCOMPARE(core->status(), int(PackageManagerCore::Unfinished));
        QVERIFY(!core->finishedWithSuccess());
        QVERIFY(core->d_func()->storedOperations.isEmpty());
        // The configuration has no ProductName element; the core derives this value from Name.
        QCOMPARE(core->value(QStringLiteral("ProductName")), QStringLiteral("Core App"));
        QCOMPARE(core->value(QStringLiteral("TargetDir")), m_target->path());
    }

    // Walks one core from installer to updater to package manager to uninstaller. Each step checks
    // that the new role is on and the previous one is off, and at the end that no status change
    // was signalled.
    void settersSwitchTheRoleWithoutSignals()
    {
        auto core = create(PackageManagerCore::InstallerMarker);
        QSignalSpy statusSpy(core.get(), &PackageManagerCore::statusChanged);
        core->setUpdater();
        QVERIFY(core->isUpdater() && !core->isInstaller());
        core->setPackageManager();
        QVERIFY(core->isPackageManager() && !core->isUpdater());
        core->setUninstaller();
        QVERIFY(core->isUninstaller() && !core->isPackageManager());
        QCOMPARE(statusSpy.count(), 0);
    }

    void storedOperations_data()
    {
        QTest::addColumn<qint64>("marker");
        for (const qint64 marker : markers) {
            // The rows carry nothing but the marker, so its hexadecimal form serves as the row
            // name.
            QTest::newRow(qPrintable(QString::number(marker, 16))) << marker;
        }
    }

    // Broken or unknown blobs are dropped with a warning; the rest load in order.
    void storedOperations()
    {
        QFETCH(qint64, marker);
        // The record names the same components as the two good blobs, A and B, so the sanity check
        // finds nothing to complain about.
        writeRecord({QStringLiteral("A"), QStringLiteral("B")});
        // Four blobs go in and two come out. The second has well-formed XML but an unknown name,
        // the third a known name but XML that breaks off. The blobs at positions 0 and 3 survive
        // and end up at 0 and 1.
        const Blobs blobs = {blob(QStringLiteral("Mkdir"), {QStringLiteral("/one")}, QStringLiteral("A")),
                             OperationBlob(QStringLiteral("NoSuchOperation"), QStringLiteral("<operation/>")),
                             OperationBlob(QStringLiteral("Copy"), QStringLiteral("<operation><arguments>")),
                             blob(QStringLiteral("Copy"), {QStringLiteral("/a"), QStringLiteral("/b")},
                                  QStringLiteral("B"))};

        // The messages must be announced before the core is created, since loading takes place in
        // its constructor. Qt Test also fails the test if an announced message does not arrive, so
        // these lines prove that the warnings are given.
        QTest::ignoreMessage(QtWarningMsg, "Failed to load unknown operation NoSuchOperation");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error parsing xml")));
        QTest::ignoreMessage(QtWarningMsg, "Failed to load XML for operation: \"Copy\"");
        auto core = create(marker, blobs);

        // A reference to the core's own list, valid as long as the core lives.
        const QList<XoUpdater::UpdateOperation *> &stored = core->d_func()->storedOperations;
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(0)->name(), QStringLiteral("Mkdir"));
        QCOMPARE(stored.at(0)->arguments(), QStringList{QStringLiteral("/one")});
        QCOMPARE(stored.at(1)->name(), QStringLiteral("Copy"));
        QCOMPARE(stored.at(1)->arguments(), (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
        for (const XoUpdater::UpdateOperation *operation : stored) {
            // Loading also gives each operation a pointer back to its core under the "installer"
            // value.
            QCOMPARE(operation->value(QStringLiteral("installer")).value<PackageManagerCore *>(), core.get());
        }
    }

    // Compares the components in the record with those named by the stored operations. The box
    // column tells whether they differ, and with it which of the two log messages is expected.
    void sanityCheck_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("operationComponents");
        QTest::addColumn<bool>("box");

        const qint64 updater = PackageManagerCore::UpdaterMarker;
        // Component A has two operations here and still matches, so repeats do not count: A, B, A
        // is the same set as A, B.
        QTest::newRow("matching") << updater << QStringList{"A", "B"} << QStringList{"A", "B", "A"} << false;
        QTest::newRow("installed without operations") << updater << QStringList{"A", "B"} << QStringList{"A"}
                                                      << true;
        // The check works in both directions. Operations for C, which is not installed, are as
        // much a mismatch as an installed B without operations.
        QTest::newRow("orphaned operations") << updater << QStringList{"A"} << QStringList{"A", "C"} << true;
        // An operation without a "component" value takes no part.
        QTest::newRow("operation of no component") << updater << QStringList{"A"} << QStringList{"A", QString()}
                                                   << false;
        QTest::newRow("uninstaller checks too") << qint64(PackageManagerCore::UninstallerMarker)
                                                << QStringList{"A"} << QStringList{} << true;
        // An installer has no installed components to compare.
        QTest::newRow("installer with stored operations")
            << qint64(PackageManagerCore::InstallerMarker) << QStringList{"A"} << QStringList{"B"} << true;
        // With no installed components and no operations both sides are empty, which counts as a
        // match even though a record with A lies in the directory.
        QTest::newRow("installer without") << qint64(PackageManagerCore::InstallerMarker) << QStringList{"A"}
                                           << QStringList{} << false;
    }

    void sanityCheck()
    {
        QFETCH(qint64, marker);
        QFETCH(QStringList, installed);
        QFETCH(QStringList, operationComponents);
        QFETCH(bool, box);
        writeRecord(installed);
        Blobs blobs;
        for (const QString &component : operationComponents) {
            blobs.append(blob(QStringLiteral("Mkdir"), {QStringLiteral("/x")}, component));
        }

        // The capture has to begin before the core exists, because the check logs and opens its
        // box during construction.
        MessageCapture capture;
        auto core = create(marker, blobs);
        // The box is recognised by the line logged for it. Its identifier is the one that init()
        // supplies an answer for.
        QCOMPARE(MessageCapture::contains(QStringLiteral("message box Corrupt_Installation_Error: "
                                                         "'Corrupt installation', Your installation seems to be "
                                                         "corrupted. Please consider re-installing from scratch.")),
                 box);
        QCOMPARE(MessageCapture::contains(QStringLiteral("Operations missing for installed packages")), box);
        QCOMPARE(MessageCapture::contains(QStringLiteral("Operations sanity check succeeded.")), !box);
        // The core is usable either way.
        QCOMPARE(core->d_func()->storedOperations.size(), operationComponents.size());
        QCOMPARE(core->status(), int(PackageManagerCore::Unfinished));
    }

    // The order of the steps matters: the first two cores need a directory without components.xml,
    // and writeRecord() ends that condition for the third.
    void localInstalledPackages()
    {
        // An installer reads nothing and keeps its status, even without a record.
        auto installer = create(PackageManagerCore::InstallerMarker);
        QVERIFY(installer->localInstalledPackages().isEmpty());
        QCOMPARE(installer->status(), int(PackageManagerCore::Unfinished));

        // A maintenance tool without a record: Failure naming the path.
        MessageCapture capture;
        auto manager = create(PackageManagerCore::PackageManagerMarker);
        // The status is read straight after construction, so the core tried to read the record by
        // itself, without a call to localInstalledPackages().
        QCOMPARE(manager->status(), int(PackageManagerCore::Failure));
        QCOMPARE(manager->error(), QStringLiteral("Failure to read packages from: %1.")
                                       .arg(m_target->filePath(QStringLiteral("components.xml"))));
        QVERIFY(manager->localInstalledPackages().isEmpty());
        manager.reset();

        writeRecord({QStringLiteral("A"), QStringLiteral("B")});
        // One operation for each recorded package keeps the sanity check quiet, so that this part
        // is about reading the record alone.
        Blobs blobs = {blob(QStringLiteral("Mkdir"), {QStringLiteral("/x")}, QStringLiteral("A")),
                       blob(QStringLiteral("Mkdir"), {QStringLiteral("/y")}, QStringLiteral("B"))};
        auto updater = create(PackageManagerCore::UpdaterMarker, blobs);
        const auto packages = updater->localInstalledPackages();
        QCOMPARE(packages.keys().size(), 2);
        QCOMPARE(packages.value(QStringLiteral("B")).version, QStringLiteral("1.0"));
        QCOMPARE(updater->status(), int(PackageManagerCore::Unfinished));
    }

    // The numbers are Status values. As the row names say, 0 is Success, 1 Failure, 2 Running, 4
    // Unfinished and 5 ForceUpdate; 3 is Canceled, which counts as "canceled or failed" together
    // with 1.
    void setStatus_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("emitted");

        QTest::newRow("Unfinished to Running") << 4 << 2 << QString() << 1;
        QTest::newRow("Running to Failure with text") << 2 << 1 << QStringLiteral("broke") << 1;
        // The signal reports a change of status, not of text. Going from 1 to 1 replaces "earlier"
        // with "again" and emits nothing.
        QTest::newRow("same status, new text") << 1 << 1 << QStringLiteral("again") << 0;
        // An empty text is stored too: it clears "earlier" although the status stays at 3.
        QTest::newRow("same status, no text") << 3 << 3 << QString() << 0;
        QTest::newRow("ForceUpdate to Success") << 5 << 0 << QString() << 1;
    }

    void setStatus()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, text);
        QFETCH(int, emitted);

        PackageManagerCore core;
        // Brings the core to the starting status before the spy exists, so this change is not
        // counted.
        core.d_func()->setStatus(from, QStringLiteral("earlier"));
        QSignalSpy spy(&core, &PackageManagerCore::statusChanged);
        core.d_func()->setStatus(to, text);
        QCOMPARE(spy.count(), emitted);
        // Rows that expect no signal leave the spy empty, and taking its first entry would then be
        // invalid.
        if (emitted) {
            QCOMPARE(spy.first().first().value<PackageManagerCore::Status>(), PackageManagerCore::Status(to));
        }
        QCOMPARE(core.status(), to);
        QCOMPARE(core.error(), text);
        QCOMPARE(core.d_func()->statusCanceledOrFailed(), to == 1 || to == 3);
    }

    // Running gives the first signal and the first cancel the second. The repeated cancel changes
    // nothing, which makes two in all.
    void cancelAndFinish()
    {
        PackageManagerCore core;
        QSignalSpy spy(&core, &PackageManagerCore::statusChanged);
        core.d_func()->setStatus(PackageManagerCore::Running, QStringLiteral("busy"));
        core.setCanceled();
        core.setCanceled();
        QCOMPARE(spy.count(), 2);
        QCOMPARE(core.status(), int(PackageManagerCore::Canceled));
        // Cancelling passes no text, so the earlier "busy" is cleared.
        QVERIFY(core.error().isEmpty());

        QVERIFY(!core.finishedWithSuccess());
        // A maintenance tool waiting to be written is enough for a successful finish, even though
        // the status is still Canceled. The flag is turned off again so that the Success status
        // has to prove itself alone.
        core.d_func()->needToWriteMaintenanceTool = true;
        QVERIFY(core.finishedWithSuccess());
        core.d_func()->needToWriteMaintenanceTool = false;
        core.d_func()->setStatus(PackageManagerCore::Success);
        QVERIFY(core.finishedWithSuccess());
    }

    // Other threads see status changes made on the main thread.
    void statusFromAnotherThread()
    {
        PackageManagerCore core;
        core.setCanceled();
        // Starts at a number that is not the expected status, so a thread that never ran would be
        // noticed.
        int seen = -1;
        std::unique_ptr<QThread> thread(QThread::create([&] { seen = core.status(); }));
        thread->start();
        // Waiting guarantees that the thread has finished writing before seen is read, and that
        // the captured locals outlive it.
        thread->wait();
        QCOMPARE(seen, int(PackageManagerCore::Canceled));
    }

    // The private object emits the run signals and the core passes them on. Emitting one signal of
    // each pair and checking that the other two stay at zero would reveal crossed connections.
    void runSignalsAreRelayed()
    {
        PackageManagerCore core;
        QSignalSpy started(&core, &PackageManagerCore::installationStarted);
        QSignalSpy finished(&core, &PackageManagerCore::installationFinished);
        QSignalSpy uninstallStarted(&core, &PackageManagerCore::uninstallationStarted);
        QSignalSpy uninstallFinished(&core, &PackageManagerCore::uninstallationFinished);
        emit core.d_func()->installationStarted();
        emit core.d_func()->uninstallationFinished();
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(uninstallStarted.count(), 0);
        QCOMPARE(uninstallFinished.count(), 1);
    }

    // Looks up a key in two places: "ProductName" is a variable of the core, while "Name" is found
    // in the configuration. The default is used when neither has the key.
    void values_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("defaultValue");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("expectedList");

        QTest::newRow("missing") << "Missing" << QString() << QString() << QStringList();
        QTest::newRow("missing with default") << "Missing" << "d" << "d" << QStringList{"d"};
        QTest::newRow("variable") << "ProductName" << "d" << "Core App" << QStringList{"Core App"};
        QTest::newRow("configuration only") << "Name" << QString() << "Core App" << QStringList{"Core App"};
    }

    void values()
    {
        QFETCH(QString, key);
        QFETCH(QString, defaultValue);
        QFETCH(QString, expected);
        QFETCH(QStringList, expectedList);

        auto core = create(PackageManagerCore::InstallerMarker);
        QCOMPARE(core->value(key, defaultValue), expected);
        // A null default stands for "no default" and becomes an empty list. A list holding one
        // null string would be returned as one entry instead of none.
        QCOMPARE(core->values(key, defaultValue.isNull() ? QStringList() : QStringList{defaultValue}),
                 expectedList);
        // Works out from the row whether the key exists. For "missing with default" the result "d"
        // equals the default, so the key is absent; for "variable" the result "Core App" differs
        // from "d", so it is present.
        QCOMPARE(core->containsValue(key), !expected.isEmpty() && expected != defaultValue);
    }

    // Variables are replaced before a value is stored and compared. B becomes x and A becomes x,
    // giving two signals. Setting A to @B@ again, or to a plain x, yields the stored x and gives
    // none.
    void setValueSubstitutesAndSignalsOnlyChanges()
    {
        auto core = create(PackageManagerCore::InstallerMarker);
        QSignalSpy spy(core.get(), &PackageManagerCore::valueChanged);
        core->setValue(QStringLiteral("B"), QStringLiteral("x"));
        core->setValue(QStringLiteral("A"), QStringLiteral("@B@"));
        QCOMPARE(core->value(QStringLiteral("A")), QStringLiteral("x"));
        core->setValue(QStringLiteral("A"), QStringLiteral("@B@"));
        core->setValue(QStringLiteral("A"), QStringLiteral("x"));
        QCOMPARE(spy.count(), 2);
        // The signal carries the substituted text, not the @B@ that was passed in.
        QCOMPARE(spy.at(1), (QList<QVariant>{QStringLiteral("A"), QStringLiteral("x")}));

        QCOMPARE(core->replaceVariables(QStringList{QStringLiteral("@A@-@B@"), QStringLiteral("@ProductName@")}),
                 (QStringList{QStringLiteral("x-x"), QStringLiteral("Core App")}));
        QCOMPARE(core->replaceVariables(QByteArray("[@A@]")), QByteArray("[x]"));
    }

    // Each of the five calls logs its own deprecation message, and one ignoreMessage() covers one
    // message, so every call needs its own line before it.
    void sharedFlags()
    {
        PackageManagerCore core;
        QTest::ignoreMessage(QtDebugMsg, "sharedFlag is deprecated");
        core.setSharedFlag(QStringLiteral("k"));
        QTest::ignoreMessage(QtDebugMsg, "sharedFlag is deprecated");
        QVERIFY(core.sharedFlag(QStringLiteral("k")));
        QTest::ignoreMessage(QtDebugMsg, "sharedFlag is deprecated");
        QVERIFY(!core.sharedFlag(QStringLiteral("other")));
        QTest::ignoreMessage(QtDebugMsg, "sharedFlag is deprecated");
        // Setting a flag to false makes it read like one that was never set.
        core.setSharedFlag(QStringLiteral("k"), false);
        QTest::ignoreMessage(QtDebugMsg, "sharedFlag is deprecated");
        QVERIFY(!core.sharedFlag(QStringLiteral("k")));
    }

    // Changes state of several kinds and then checks what reset() keeps. Values, restart and
    // uninstallation flags, the base binary and the status go back to their start; shared flags
    // survive.
    void resetRebuildsTheStore()
    {
        auto core = create(PackageManagerCore::InstallerMarker);
        QTest::ignoreMessage(QtDebugMsg, "sharedFlag is deprecated");
        core->setSharedFlag(QStringLiteral("kept"));
        core->setValue(QStringLiteral("Scripted"), QStringLiteral("1"));
        core->setNeedsHardRestart(true);
        core->setCompleteUninstallation(true);
        core->setInstallerBaseBinary(QStringLiteral("/tmp/base"));
        core->setCanceled();

        // Created after setCanceled(), so a count of zero shows that reset() returns from Canceled
        // to Unfinished without a signal.
        QSignalSpy spy(core.get(), &PackageManagerCore::statusChanged);
        // The parameters become values of the rebuilt store, while "Scripted", set at run time, is
        // lost.
        core->reset({{QStringLiteral("Param"), QStringLiteral("p")}});
        QCOMPARE(spy.count(), 0);
        QCOMPARE(core->status(), int(PackageManagerCore::Unfinished));
        QVERIFY(!core->containsValue(QStringLiteral("Scripted")));
        QCOMPARE(core->value(QStringLiteral("Param")), QStringLiteral("p"));
        QVERIFY(!core->needsHardRestart());
        QVERIFY(!core->d_func()->completeUninstallation);
        QVERIFY(core->d_func()->installerBaseBinary.isEmpty());
        QTest::ignoreMessage(QtDebugMsg, "sharedFlag is deprecated");
        QVERIFY(core->sharedFlag(QStringLiteral("kept")));
    }

    // A configuration that cannot be read reaches the caller; the core keeps
    // its earlier store.
    void resetWithBrokenConfiguration()
    {
        // The core is built while the configuration from init() is still good. The broken one,
        // whose elements are not closed, is registered afterwards, so it is reset() that meets it.
        auto core = create(PackageManagerCore::InstallerMarker);
        QString error;
        QVERIFY(m_config.add("<Installer><Name>", QStringLiteral("config.xml"),
                             QStringLiteral("/metadata/installer-config"), &error));
        QVERIFY_EXCEPTION_THROWN(core->reset({}), Vantle::Error);
        // This value came from the first configuration, so it shows that the old store was not
        // thrown away before the new one could be read.
        QCOMPARE(core->value(QStringLiteral("ProductName")), QStringLiteral("Core App"));
    }

    // Setting the wizard twice signals once and setting null signals again, so the spy counts two.
    // The last signal carries a null pointer.
    void guiObject()
    {
        PackageManagerCore core;
        QObject wizard;
        QSignalSpy spy(&core, &PackageManagerCore::guiObjectChanged);
        core.setGuiObject(&wizard);
        core.setGuiObject(&wizard);
        QCOMPARE(core.guiObject(), &wizard);
        core.setGuiObject(nullptr);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).first().value<QObject *>(), nullptr);
    }

    void flags()
    {
        PackageManagerCore core;
        QVERIFY(!core.needsHardRestart());
        core.setNeedsHardRestart();
        QVERIFY(core.needsHardRestart());
        // Already true before the core is told that it depends on the local binary. The private
        // flag below is therefore what shows that the setter had an effect.
        QVERIFY(core.localInstallerBinaryUsed());
        core.setDependsOnLocalInstallerBinary();
        QVERIFY(core.d_func()->localInstallerBinaryRequired);
        QVERIFY(core.localInstallerBinaryUsed());
        QCOMPARE(core.installerBinaryPath(), QCoreApplication::applicationFilePath());

        // Verbosity is a setting of the process, visible through the core and through the free
        // function alike, so the original value is kept and restored at the end.
        const bool verbose = Vantle::isVerbose();
        core.setVerbose(!verbose);
        QCOMPARE(core.isVerbose(), !verbose);
        QCOMPARE(Vantle::isVerbose(), !verbose);
        core.setVerbose(verbose);
    }

    // The switches are static: set without a core, they are seen by a core made later. They start
    // as false here, so a test that turned one on and left it would make the first checks fail.
    void processWideSwitches()
    {
        QVERIFY(!PackageManagerCore::virtualComponentsVisible());
        QVERIFY(!PackageManagerCore::noForceInstallation());
        QVERIFY(!PackageManagerCore::createLocalRepositoryFromBinary());
        PackageManagerCore::setVirtualComponentsVisible(true);
        PackageManagerCore::setNoForceInstallation(true);
        PackageManagerCore::setCreateLocalRepositoryFromBinary(true);
        {
            PackageManagerCore other;
            QVERIFY(other.virtualComponentsVisible());
            QVERIFY(other.noForceInstallation());
            QVERIFY(other.createLocalRepositoryFromBinary());
        }
        // The end of a core does not reset these three, unlike the font below, so they are turned
        // off by hand for the tests that follow.
        PackageManagerCore::setVirtualComponentsVisible(false);
        PackageManagerCore::setNoForceInstallation(false);
        PackageManagerCore::setCreateLocalRepositoryFromBinary(false);

        QFont italic;
        italic.setItalic(true);
        {
            // The font has to be set while a core is alive, since it is the core's destructor that
            // puts the default back. The inner scope triggers that destructor before the last
            // check.
            PackageManagerCore core;
            QCOMPARE(PackageManagerCore::virtualComponentsFont(), QFont());
            PackageManagerCore::setVirtualComponentsFont(italic);
            QVERIFY(PackageManagerCore::virtualComponentsFont().italic());
        }
        // The core's destruction dropped the font.
        QVERIFY(!PackageManagerCore::virtualComponentsFont().italic());
    }

    void messageBoxAnswers()
    {
        PackageManagerCore core;
        Vantle::MessageBoxHandler *handler = Vantle::MessageBoxHandler::instance();
        // An answer for one identifier applies to that box. The reject and accept modes below
        // decide for boxes without an answer of their own, here "other".
        core.setMessageBoxAutomaticAnswer(QStringLiteral("someBox"), QMessageBox::No);
        QCOMPARE(handler->question(nullptr, QStringLiteral("someBox"), QStringLiteral("t"), QStringLiteral("q")),
                 QMessageBox::No);
        core.autoRejectMessageBoxes();
        QCOMPARE(handler->question(nullptr, QStringLiteral("other"), QStringLiteral("t"), QStringLiteral("q")),
                 QMessageBox::No);
        core.autoAcceptMessageBoxes();
        QCOMPARE(handler->question(nullptr, QStringLiteral("other"), QStringLiteral("t"), QStringLiteral("q")),
                 QMessageBox::Yes);
        // The handler is a singleton that outlives the core, so its default action is put back by
        // hand.
        handler->setDefaultAction(Vantle::MessageBoxHandler::AskUser);
    }

    void adminRightsAsRoot()
    {
        if (!Vantle::AdminAuthorization::hasAdminRights()) {
            QSKIP("needs root");
        }
        PackageManagerCore core;
        // A process that already has administrator rights succeeds without bringing up the remote
        // client, so the client stays inactive before and after the rights are dropped.
        QVERIFY(core.gainAdminRights());
        QVERIFY(!Vantle::RemoteClient::instance().isActive());
        core.dropAdminRights();
        QVERIFY(!Vantle::RemoteClient::instance().isActive());
    }

    // The helper performs the actions in the order given, so "refuse" has to come before "gain" to
    // have an effect on it. Exit code 1 stands for rights that were asked for and not obtained.
    void adminRightsForAnUnprivilegedUser_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<int>("exitCode");
        // The client of the helper's core is a debug client: asking for
        // rights succeeds without a server unless the core refuses them.
        QTest::newRow("asked for") << QStringList{QStringLiteral("gain")} << 0;
        QTest::newRow("refused") << QStringList{QStringLiteral("refuse"), QStringLiteral("gain")} << 1;
    }

    // The update checker's road: a core that refuses administrator rights
    // never gains them for an unprivileged user; asking fails with the core's
    // elevation error.
    void adminRightsForAnUnprivilegedUser()
    {
        QFETCH(QStringList, actions);
        QFETCH(int, exitCode);
        uid_t uid = 0;
        gid_t gid = 0;
        if (!TestSupport::ensureTestUser(&uid, &gid)) {
            QSKIP("Needs root to make an unprivileged user.");
        }
        QProcess helper;
        // A separate program does the work, so the test process keeps its own user. It receives
        // the ids as "as=uid:gid", then the role, then the actions. CORE_HELPER is a macro that
        // must expand to a string literal.
        helper.start(QStringLiteral(CORE_HELPER),
                     QStringList{QStringLiteral("as=%1:%2").arg(uid).arg(gid), QStringLiteral("updater")} + actions);
        QVERIFY(TestSupport::waitForProgram(helper, 30000).ended());
        // Read before the exit code is checked, so that an unexpected code can be reported
        // together with what the helper printed.
        const QString errors = QString::fromLocal8Bit(helper.readAllStandardError());
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QVERIFY2(helper.exitCode() == exitCode, qPrintable(errors));
        // The elevation error has to appear exactly when the exit code is 1, which rules out a
        // failure for some other reason.
        QCOMPARE(errors.contains(QLatin1String("error: Error while elevating access rights.")), exitCode == 1);
    }

    // The root column is the resource folder that holds config-internal.ini; the installer honours
    // the setting in either one. Empty internal data means that no such resource is registered.
    // The other roles answer false even when it says true.
    void offlineOnly_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QByteArray>("internal");
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("expected");

        const QByteArray on = "[General]\nofflineOnly=true\n";
        const QString compiledIn = QStringLiteral("/config");
        const QString installerData = QStringLiteral("/metadata/config");
        QTest::newRow("installer without resource") << qint64(PackageManagerCore::InstallerMarker) << QByteArray()
                                                    << compiledIn << false;
        QTest::newRow("installer, offline only") << qint64(PackageManagerCore::InstallerMarker) << on << compiledIn
                                                 << true;
        QTest::newRow("installer, offline only by its data")
            << qint64(PackageManagerCore::InstallerMarker) << on << installerData << true;
        QTest::newRow("installer, false") << qint64(PackageManagerCore::InstallerMarker)
                                          << QByteArray("[General]\nofflineOnly=false\n") << compiledIn << false;
        QTest::newRow("installer, false by its data") << qint64(PackageManagerCore::InstallerMarker)
                                                      << QByteArray("[General]\nofflineOnly=false\n")
                                                      << installerData << false;
        QTest::newRow("updater ignores it") << qint64(PackageManagerCore::UpdaterMarker) << on << compiledIn << false;
        QTest::newRow("package manager ignores it") << qint64(PackageManagerCore::PackageManagerMarker) << on
                                                    << compiledIn << false;
        QTest::newRow("uninstaller ignores it") << qint64(PackageManagerCore::UninstallerMarker) << on
                                                << installerData << false;
    }

    void offlineOnly()
    {
        QFETCH(qint64, marker);
        QFETCH(QByteArray, internal);
        QFETCH(QString, root);
        QFETCH(bool, expected);
        writeRecord({});

        auto core = create(marker);
        // Asked once before the resource exists and again afterwards on the same core, so an
        // answer remembered from this first call would fail the rows that expect true.
        QVERIFY(!core->isOfflineOnly());
        // Read again on every call.
        if (!internal.isEmpty()) {
            QString error;
            QVERIFY2(m_internal.add(internal, QStringLiteral("config-internal.ini"), root, &error),
                     qPrintable(error));
        }
        QCOMPARE(core->isOfflineOnly(), expected);
    }

    // Each call returns a new factory that the caller must delete. Deleting the first copy leaves
    // the core able to hand out another, so the copies do not share its own factory.
    void proxyFactoryCopies()
    {
        PackageManagerCore core;
        std::unique_ptr<Vantle::PackageManagerProxyFactory> first(core.proxyFactory());
        std::unique_ptr<Vantle::PackageManagerProxyFactory> second(core.proxyFactory());
        QVERIFY(first && second && first.get() != second.get());
        first.reset();
        QVERIFY(std::unique_ptr<Vantle::PackageManagerProxyFactory>(core.proxyFactory()));
    }

    // The process-wide downloader factory never keeps the proxies of a core
    // that is gone: downloaders made later would ask it for its settings.
    void destroyedCoreLeavesNoProxyFactoryBehind()
    {
        auto first = create(PackageManagerCore::InstallerMarker);
        auto second = create(PackageManagerCore::InstallerMarker);
        // Tells which core the process-wide factory belongs to. It gives null both when there is
        // no factory and when it is of another type. The pointer is borrowed, so it must not be
        // deleted here.
        const auto heldCore = [] {
            const auto *held = dynamic_cast<const Vantle::PackageManagerProxyFactory *>(
                XoUpdater::FileDownloaderFactory::proxyFactory());
            return held ? held->core() : nullptr;
        };
        // Creating a core installs its factory in place of the previous one, so the second core
        // now holds the position.
        QCOMPARE(heldCore(), second.get());

        // Another core's end leaves the factory of the living one.
        first.reset();
        QCOMPARE(heldCore(), second.get());

        second.reset();
        QVERIFY(!XoUpdater::FileDownloaderFactory::proxyFactory());
        // A downloader made after the last core is gone must come without a proxy factory, since
        // it would otherwise ask a destroyed core for settings.
        std::unique_ptr<XoUpdater::FileDownloader> downloader(
            XoUpdater::FileDownloaderFactory::instance().create(QStringLiteral("http")));
        QVERIFY(downloader);
        QVERIFY(!std::unique_ptr<XoUpdater::FileDownloaderProxyFactory>(downloader->proxyFactory()));
    }

    // An installer writes no files but renews the downloaders' proxies and
    // tells the wizard.
    void networkSettingsChangedInInstaller()
    {
        auto core = create(PackageManagerCore::InstallerMarker);
        core->settings().setProxyType(Vantle::Settings::ManualProxy);
        // The manual proxy is set before the credentials, because these are stored for the exact
        // proxy that the settings return.
        core->settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.test"), 81));
        auto *held = new Vantle::PackageManagerProxyFactory(core.get());
        const QNetworkProxy proxy = core->settings().httpProxy();
        held->setProxyCredentials(proxy, QStringLiteral("ann"), QStringLiteral("pw"));
        core->setProxyFactory(held);
        // Clears the process-wide factory, so any proxies a downloader has later must come from
        // networkSettingsChanged().
        XoUpdater::FileDownloaderFactory::setProxyFactory(nullptr);

        QSignalSpy spy(core.get(), &PackageManagerCore::coreNetworkSettingsChanged);
        core->networkSettingsChanged();
        QCOMPARE(spy.count(), 1);
        // The directory was empty at the start, as an installer needs no record, so a single file
        // would mean that settings were written.
        QVERIFY(QDir(m_target->path()).entryList(QDir::Files).isEmpty());

        std::unique_ptr<XoUpdater::FileDownloader> downloader(
            XoUpdater::FileDownloaderFactory::instance().create(QStringLiteral("http")));
        std::unique_ptr<XoUpdater::FileDownloaderProxyFactory> proxies(downloader->proxyFactory());
        QVERIFY(proxies);
        // The user name was given to the factory held by the core. Finding "ann" on a new
        // downloader shows that the factory was passed on with its credentials, not built afresh
        // from the settings.
        QCOMPARE(proxies->queryProxy(QNetworkProxyQuery(QUrl(QStringLiteral("http://a/")))).first().user(),
                 QStringLiteral("ann"));
    }

    // A package manager writes both files into its target directory.
    void networkSettingsChangedInPackageManager()
    {
        writeRecord({});
        auto core = create(PackageManagerCore::PackageManagerMarker);
        QSignalSpy spy(core.get(), &PackageManagerCore::coreNetworkSettingsChanged);
        core->networkSettingsChanged();
        QCOMPARE(spy.count(), 1);
        QVERIFY(QFile::exists(m_target->filePath(QStringLiteral("maintenancetool.ini"))));
        QVERIFY(QFile::exists(m_target->filePath(QStringLiteral("network.xml"))));
        // The probe file is gone again. A folder of root's has the secrets
        // file too.
        const bool roots = QFileInfo(m_target->path()).ownerId() == 0;
        QCOMPARE(QFile::exists(m_target->filePath(QStringLiteral("maintenancetool.secrets.xml"))), roots);
        // Counting catches files that should not be there. components.xml, maintenancetool.ini and
        // network.xml make 3, and the secrets file makes 4.
        QCOMPARE(QDir(m_target->path()).entryList(QDir::Files).size(), roots ? 4 : 3);
    }

    // Rights gained to write the files go again when the write fails. Runs
    // as the unprivileged test user, who cannot write the target directory.
    void networkSettingsChangedDropsGainedRightsOnFailure()
    {
        uid_t uid = 0;
        gid_t gid = 0;
        if (!TestSupport::ensureTestUser(&uid, &gid)) {
            QSKIP("Needs root to act as the unprivileged test user");
        }
        // The record and the core are made while still root, because the unprivileged user could
        // not write into this directory.
        writeRecord({});
        auto core = create(PackageManagerCore::UpdaterMarker);
        QVERIFY(!Vantle::RemoteClient::instance().isActive());

        // The group has to change first: once the effective user is no longer root, the process
        // may not switch to another group. Going back takes the reverse order, user and then
        // group.
        QCOMPARE(::setegid(gid), 0);
        QCOMPARE(::seteuid(uid), 0);
        bool thrown = false;
        // Caught by hand because a failing check macro would leave the test at once, with the
        // process still running as the unprivileged user. The results are stored and checked after
        // the ids are restored.
        try {
            core->networkSettingsChanged();
        } catch (const Vantle::Error &) {
            thrown = true;
        }
        const bool activeAfter = Vantle::RemoteClient::instance().isActive();
        const bool restored = ::seteuid(0) == 0 && ::setegid(0) == 0;
        QVERIFY(restored);
        QVERIFY(thrown);
        QVERIFY(!activeAfter);
    }

    void networkSettingsChangedStopsAtWriteError()
    {
        writeRecord({});
        auto core = create(PackageManagerCore::UpdaterMarker);
        // A directory with the name of the settings file makes writing fail even for root, who
        // would pass a mere permission check. It is made after the core, so construction is not
        // affected.
        QVERIFY(QDir(m_target->path()).mkdir(QStringLiteral("maintenancetool.ini")));
        QSignalSpy spy(core.get(), &PackageManagerCore::coreNetworkSettingsChanged);
        QVERIFY_EXCEPTION_THROWN(core->networkSettingsChanged(), Vantle::Error);
        // The signal comes after the files are written, so a failed write tells nobody that the
        // settings changed.
        QCOMPARE(spy.count(), 0);
    }
};

// Supplies main() and creates the application object before the tests run, which fonts and the
// application path depend on. The moc output is included below because a class with Q_OBJECT is
// defined in this source file itself.
QTEST_MAIN(tst_PackageManagerCore)
#include "tst_packagemanagercore.moc"
