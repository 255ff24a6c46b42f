/*
 * Exercises a component and the core that holds it, from stored values up to the operations,
 * scripts and texts built on them. Each test, and each row of a data-driven test, runs between
 * init() and cleanup(), so it gets a fresh temporary folder and a fresh core. Components come from
 * addRoot() or scripted(), which hand them to the core, or are made by the test itself and then
 * live on its stack, in a smart pointer or below a parent. What outlives a core, such as
 * registered resources, the default locale and the visibility of virtual components, is put back
 * by hand. Tests of archives and translations also run the programs 7z, sh and lrelease.
 */
#include "components/component.h"
#include "components/component_p.h"
#include "components/scriptengine.h"
#include "core/packagemanagercore.h"
#include "data/binaryformatenginehandler.h"
#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "metadata/packagesinfo.h"
#include "metadata/update.h"
#include "metadata/updatesinfo.h"
#include "operations/updateoperation.h"

#include "componentfixture.h"

#include "../foundation/messagecapture.h"
#include "../operations/initoperations.h"
#include "../support/programend.h"

#include <QApplication>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

using Vantle::Component;
using Vantle::ComponentModelHelper;
using Vantle::PackageManagerCore;

namespace {

// The checks run in order and stop at the first failure. A folder that could not be made shows up
// as a failed open, so the result of mkpath() needs no check of its own. Flushing before the
// answer counts data still sitting in the buffer as a failure if it cannot be written. The file is
// closed on return, so other programs can read it at once.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush();
}

// Gives back an empty string on success and otherwise the program's output followed by its name
// and " failed". Callers check for emptiness and pass the text to QVERIFY2, so a failing tool
// explains itself in the test log. Relative file names in the arguments count from the working
// directory.
QString run(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    if (!TestSupport::waitForProgram(process, 60000).succeeded()) {
        return QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError()) + program
            + QLatin1String(" failed");
    }
    return QString();
}

// Keeps order and repeats, since tests compare against exact lists: dependees() expects B twice,
// and the tree tests expect a particular order. Comparing names instead of pointers also makes a
// failed comparison readable.
QStringList names(const QList<Component *> &components)
{
    QStringList result;
    for (const Component *component : components) {
        result.append(component->name());
    }
    return result;
}

} // namespace

// Qt Test calls the private slots one after another and runs a slot ending in _data first to fill
// the table for its namesake. Modes set on the core, such as setUpdater(), need no undoing because
// the next test gets another core.
class tst_Component : public QObject
{
    Q_OBJECT

private:
    // Declared before the core, so on destruction the core goes first and the folder its paths
    // point into goes last. cleanup() leaves the folder alone; the next init() replaces it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PackageManagerCore> m_core;

    // Owned by the core.
    Component *addRoot(const QString &name, const QHash<QString, QString> &values = {})
    {
        // The name and the other values are written before the component is appended, because
        // appending announces it with componentAdded, and a listener should meet a complete
        // component.
        auto *component = new Component(m_core.get());
        component->setValue(QStringLiteral("Name"), name);
        // A hash gives its entries in no fixed order, so a test that depends on the order of
        // writes has to call setValue() itself. An entry called Name would replace the name given
        // as the first argument.
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            component->setValue(it.key(), it.value());
        }
        m_core->appendRootComponent(component);
        return component;
    }

    // A component whose script lies in its repository folder; owned by the
    // core.
    Component *scripted(const QString &name, const QByteArray &script)
    {
        // The script is looked for in a folder named after the component below the local temp
        // path, so component A reads A/script.qs in the test's folder. The file has to be there
        // before loadComponentScript() runs. If it cannot be written the answer is null, and
        // callers check for that before they use the pointer; the component itself stays with the
        // core.
        Component *component = addRoot(name, {{QStringLiteral("Script"), QStringLiteral("script.qs")}});
        component->setLocalTempPath(m_dir->path());
        if (!writeFile(m_dir->filePath(name + QLatin1String("/script.qs")), script)) {
            return nullptr;
        }
        component->loadComponentScript();
        return component;
    }

private slots:
    void initTestCase() { InitOperations::initKeepingTestHandler(); }

    void init()
    {
        // A check that fails in here keeps the test function from running at all, so the tests may
        // rely on the folder and the core being there.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_core = std::make_unique<PackageManagerCore>();
        // The target folder is only named, not created. Tests expect it wherever @TargetDir@ is
        // substituted, in descriptions as well as in operation arguments.
        m_core->setValue(QStringLiteral("TargetDir"), m_dir->filePath(QStringLiteral("target")));
        Vantle::MessageBoxHandler::instance()->setDefaultAction(Vantle::MessageBoxHandler::Reject);
        // License and translation tests change the default locale, which belongs to the whole
        // process. It is set before each test as well as after it, so that the first test does not
        // depend on the machine's own language.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void cleanup()
    {
        m_core.reset();
        Vantle::BinaryFormatEngineHandler::instance()->clear();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void loadsRepositoryEntry()
    {
        // The entry passes through the real parser before it reaches the component, so the test
        // covers the way from XML elements to values. The mixed spellings are deliberate input:
        // "TRUE" must come back as "true", and "B, C" must become two names without the space.
        const QByteArray xml = "<Updates><ApplicationName>x</ApplicationName><ApplicationVersion>1</ApplicationVersion>"
                               "<PackageUpdate><Name>A</Name><DisplayName>Tool</DisplayName>"
                               "<Description>in @TargetDir@</Description><Default>true</Default>"
                               "<Version>1.2</Version><UncompressedSize>100</UncompressedSize>"
                               "<Dependencies>B, C</Dependencies><ForcedInstallation>TRUE</ForcedInstallation>"
                               "<SortingPriority>5</SortingPriority><ReleaseDate>2024-01-01</ReleaseDate>"
                               "</PackageUpdate></Updates>";
        const QString path = m_dir->filePath(QStringLiteral("Updates.xml"));
        QVERIFY(writeFile(path, xml));
        XoUpdater::UpdatesInfo info;
        info.setFileName(path);
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));
        QCOMPARE(info.updateInfoCount(), 1);

        // Never appended to the core, so it belongs to the test and is gone before cleanup()
        // destroys the core it refers to.
        Component component(m_core.get());
        component.loadDataFromPackage(
            XoUpdater::Update(0, QUrl::fromLocalFile(m_dir->path()), info.updateInfo(0).data));
        QCOMPARE(component.name(), QStringLiteral("A"));
        QCOMPARE(component.displayName(), QStringLiteral("Tool"));
        QCOMPARE(component.data(Qt::DisplayRole).toString(), QStringLiteral("Tool"));
        // The stored text holds @TargetDir@, and reading the value replaces it with the core's
        // current setting. The tooltip has to show the same replaced text, wrapped in HTML.
        const QString description = QStringLiteral("in ") + m_dir->filePath(QStringLiteral("target"));
        QCOMPARE(component.value(QStringLiteral("Description")), description);
        QCOMPARE(component.data(Qt::ToolTipRole).toString(),
                 QStringLiteral("<html><body>%1</body></html>").arg(description));
        QVERIFY(component.isDefault());
        QCOMPARE(component.dependencies(), QStringList({"B", "C"}));
        QCOMPARE(component.value(QStringLiteral("ForcedInstallation")), QStringLiteral("true"));
        // A forced component loses its check box and is checked, so the user cannot deselect it.
        // The three checks belong together: a component without a box that stayed unchecked could
        // never be installed by hand.
        QVERIFY(component.forcedInstallation());
        QVERIFY(!component.isCheckable());
        QCOMPARE(component.checkState(), Qt::Checked);
        QCOMPARE(component.localTempPath(), m_dir->path());
        QCOMPARE(component.updateUncompressedSize(), quint64(100));
        QCOMPARE(component.value(QStringLiteral("UncompressedSizeSum")), QStringLiteral("100"));
        // Neither installed nor uninstalled: an entry fresh from a repository has no state yet.
        // The two questions are therefore not opposites, and code must not derive one from the
        // other.
        QVERIFY(!component.isInstalled());
        QVERIFY(!component.isUninstalled());
    }

    void loadsInstalledRecord()
    {
        XoUpdater::PackageInfo info;
        info.name = QStringLiteral("A");
        info.title = QStringLiteral("Tool");
        info.version = QStringLiteral("2.0");
        // The record's list is joined with a bare comma, giving "B,C", while addDependency() joins
        // with a comma and a space. Readers of the raw value must accept both forms, as
        // dependencies() does.
        info.dependencies = QStringList({"B", "C"});
        info.uncompressedSize = 42;
        Component component(m_core.get());
        component.loadDataFromPackage(info);
        QVERIFY(component.isInstalled());
        QCOMPARE(component.value(QStringLiteral("InstalledVersion")), QStringLiteral("2.0"));
        QCOMPARE(component.value(QStringLiteral("Dependencies")), QStringLiteral("B,C"));
        QCOMPARE(component.value(QStringLiteral("UncompressedSize")), QStringLiteral("42"));
        QVERIFY(!component.isVirtual());
        QVERIFY(component.isCheckable());
        component.setUninstalled();
        QVERIFY(component.isUninstalled());
        QVERIFY(!component.isInstalled());
    }

    void setValueStoresChangesOnly()
    {
        // Three writes give one signal. The second repeats the stored text, and the third writes
        // an empty string to a key that was never set, which counts as no change either.
        Component component(m_core.get());
        QSignalSpy spy(&component, &Component::valueChanged);
        component.setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
        component.setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
        component.setValue(QStringLiteral("Missing"), QString());
        QCOMPARE(spy.count(), 1);
        // Keys are case sensitive: writing "name" must not touch "Name", which identifies the
        // component.
        component.setValue(QStringLiteral("Name"), QStringLiteral("a.b"));
        component.setValue(QStringLiteral("name"), QStringLiteral("x"));
        QCOMPARE(component.name(), QStringLiteral("a.b"));
        component.addDependency(QStringLiteral("B"));
        component.addDependency(QStringLiteral("C"));
        QCOMPARE(component.value(QStringLiteral("Dependencies")), QStringLiteral("B, C"));
        QCOMPARE(component.dependencies(), QStringList({"B", "C"}));
    }

    // An emptied value is still there: it answers itself, not the default.
    // Values equal in several components stay each component's own.
    void valuesStayApart()
    {
        Component first(m_core.get());
        Component second(m_core.get());
        QHash<QString, QString> expected;
        for (int i = 0; i < 40; ++i) {
            const QString key = QStringLiteral("Key%1").arg(i);
            // Every third key, such as Key0, Key3 and Key21, holds "same" in both components, and
            // the others hold their own text, such as v1 and v2. Equal texts under many keys and
            // in two components are the case where a shared store could let one write show up
            // elsewhere.
            const QString value = i % 3 ? QStringLiteral("v%1").arg(i) : QStringLiteral("same");
            first.setValue(key, value);
            second.setValue(key, value);
            expected.insert(key, value);
        }
        QCOMPARE(first.variables(), expected);
        QCOMPARE(second.variables(), expected);

        // One shared value is replaced and another is emptied in the first component only. The
        // second must still answer "same" for both, and so must its neighbour Key3.
        first.setValue(QStringLiteral("Key0"), QStringLiteral("other"));
        first.setValue(QStringLiteral("Key21"), QString());
        QCOMPARE(first.value(QStringLiteral("Key0")), QStringLiteral("other"));
        QCOMPARE(second.value(QStringLiteral("Key0")), QStringLiteral("same"));
        QCOMPARE(second.value(QStringLiteral("Key3")), QStringLiteral("same"));
        QCOMPARE(first.value(QStringLiteral("Key21"), QStringLiteral("default")), QString());
        QVERIFY(first.variables().contains(QStringLiteral("Key21")));
        // Key40 was never written, since the loop ends at Key39, and "key1" differs from Key1 in
        // case. Both therefore give the default, unlike the emptied Key21 above.
        QCOMPARE(first.value(QStringLiteral("Key40"), QStringLiteral("default")), QStringLiteral("default"));
        QCOMPARE(first.value(QStringLiteral("key1"), QStringLiteral("default")), QStringLiteral("default"));
        // Still 40 entries: emptying a value does not remove its key, and asking for a missing key
        // with a default does not add one.
        QCOMPARE(first.variables().size(), 40);
        QCOMPARE(second.value(QStringLiteral("Key21")), QStringLiteral("same"));
    }

    // Components that got the same keys, in the same or another order, or
    // the same first keys and then others, or more keys than most, each
    // answer their own values under each key.
    void keysInOtherOrdersStayApart()
    {
        // Seventy further keys, so the lists built from them are far longer than the short ones
        // they share their first keys with.
        const QStringList many = [] {
            QStringList keys;
            for (int i = 0; i < 70; ++i) {
                keys << QStringLiteral("Long%1").arg(i);
            }
            return keys;
        }();
        // The first and the last list are equal. The second has the same keys in another order,
        // the third parts from the first after A and B, and the fourth is a mere beginning of it.
        // Two equal lists of 73 keys follow, and then one that reaches B only as its 71st key, so
        // a position remembered from another list would give the wrong value.
        const QList<QStringList> orders{{"A", "B", "C"}, {"B", "A", "C"}, {"A", "B", "D"}, {"A", "B"},
                                        QStringList{"A", "B", "C"} + many, QStringList{"A", "B", "C"} + many,
                                        many + QStringList{"B"}, {"A", "B", "C"}};
        std::vector<std::unique_ptr<Component>> components;
        QList<QHash<QString, QString>> expected;
        // The first round creates the components and adds the keys, the second overwrites them.
        // Each round goes through the components in turn, so all eight are alive and filled while
        // the values are replaced.
        for (int round = 0; round < 2; ++round) {
            for (int c = 0; c < orders.size(); ++c) {
                if (round == 0) {
                    components.push_back(std::make_unique<Component>(m_core.get()));
                    expected.append(QHash<QString, QString>());
                }
                // The second round replaces every value: the lists stay.
                for (const QString &key : orders.at(c)) {
                    // The text names the key, the component and the round, for example "B of 1 in
                    // 0", so that any mix-up between them yields a different string.
                    const QString value = QStringLiteral("%1 of %2 in %3").arg(key).arg(c).arg(round);
                    components.at(size_t(c))->setValue(key, value);
                    expected[c].insert(key, value);
                }
            }
        }
        for (int c = 0; c < orders.size(); ++c) {
            const Component &component = *components.at(size_t(c));
            QCOMPARE(component.variables(), expected.at(c));
            for (const QString &key : orders.at(c)) {
                QCOMPARE(component.value(key, QStringLiteral("missing")), expected.at(c).value(key));
            }
            // E is in none of the lists, so each component must give the default for it, whatever
            // keys the others have.
            QCOMPARE(component.value(QStringLiteral("E"), QStringLiteral("missing")), QStringLiteral("missing"));
        }
    }

    void rolesShowTheValuesTheyMirror_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("key");

        // The display and edit roles both mirror DisplayName, so one write has to reach two roles.
        // The remaining roles each have a key of their own.
        QTest::newRow("display name") << int(Qt::DisplayRole) << QStringLiteral("DisplayName");
        QTest::newRow("edit") << int(Qt::EditRole) << QStringLiteral("DisplayName");
        QTest::newRow("release date") << int(ComponentModelHelper::ReleaseDateRole) << QStringLiteral("ReleaseDate");
        QTest::newRow("version") << int(ComponentModelHelper::DisplayVersionRole) << QStringLiteral("DisplayVersion");
        QTest::newRow("remote version")
            << int(ComponentModelHelper::RemoteDisplayVersionRole) << QStringLiteral("RemoteDisplayVersion");
    }

    // A role shows its value as last written, until the role itself is set,
    // which it then shows until the value is written again.
    void rolesShowTheValuesTheyMirror()
    {
        QFETCH(int, role);
        QFETCH(QString, key);

        // Before the first write the role holds no value at all. After the value is emptied it
        // holds an empty string, which is still a valid variant, so views can tell "never set"
        // from "set to nothing".
        Component component(m_core.get());
        QVERIFY(!component.data(role).isValid());
        component.setValue(key, QStringLiteral("first"));
        QCOMPARE(component.data(role), QVariant(QStringLiteral("first")));
        component.setValue(key, QString());
        QCOMPARE(component.data(role).userType(), int(QMetaType::QString));
        QVERIFY(component.data(role).toString().isEmpty());
        component.setValue(key, QStringLiteral("second"));
        QCOMPARE(component.data(role), QVariant(QStringLiteral("second")));

        // Writing the role goes one way only: the stored value stays "second". Writing "second"
        // again is then no change and leaves the role at "set"; only the different text "third"
        // brings role and value together again.
        component.setData(QStringLiteral("set"), role);
        QCOMPARE(component.data(role), QVariant(QStringLiteral("set")));
        QCOMPARE(component.value(key), QStringLiteral("second"));
        component.setValue(key, QStringLiteral("second"));
        QCOMPARE(component.data(role), QVariant(QStringLiteral("set")));
        component.setValue(key, QStringLiteral("third"));
        QCOMPARE(component.data(role), QVariant(QStringLiteral("third")));
        component.setData(QVariant(), role);
        QVERIFY(!component.data(role).isValid());
    }

    // Keys and values a script makes up at run time, in two components.
    void valuesSetByScripts()
    {
        // Odd keys get the constant 'odd', and even ones a text joined from the component's name
        // and the number, so Made4 is "A4" in one component and "B4" in the other. Made7 is
        // written twice and must end up empty, not missing.
        const QByteArray script = "function Component() {\n"
                                  "    for (var i = 0; i < 30; ++i)\n"
                                  "        component.setValue('Made' + i, i % 2 ? 'odd' : component.name + i);\n"
                                  "    component.setValue('Made7', '');\n"
                                  "}\n";
        Component *a = scripted(QStringLiteral("A"), script);
        Component *b = scripted(QStringLiteral("B"), script);
        QVERIFY(a && b);
        for (Component *component : {a, b}) {
            for (int i = 0; i < 30; ++i) {
                QString value = i % 2 ? QStringLiteral("odd") : component->name() + QString::number(i);
                if (i == 7) {
                    value.clear();
                }
                QCOMPARE(component->value(QStringLiteral("Made%1").arg(i), QStringLiteral("missing")), value);
            }
        }
        QCOMPARE(a->value(QStringLiteral("Script")), QStringLiteral("script.qs"));
    }

    void derivedValuesFollowEveryWrite()
    {
        // Lists and states that passes read for every component follow each
        // write of their value, substituted variables included.
        m_core->setValue(QStringLiteral("First"), QStringLiteral("A"));
        // The lists are read while still empty before they are first written. If they are
        // remembered between reads, this makes sure that the empty answer is not kept after the
        // write.
        Component component(m_core.get());
        QVERIFY(component.dependencies().isEmpty());
        QVERIFY(component.autoDependencies().isEmpty());
        // Variables are replaced before the list is split: "@First@, B,C" becomes "A, B,C", and
        // the parts are trimmed to A, B and C.
        component.setValue(QStringLiteral("Dependencies"), QStringLiteral("@First@, B,C"));
        component.setValue(QStringLiteral("AutoDependOn"), QStringLiteral("X,@First@"));
        QCOMPARE(component.dependencies(), QStringList({"A", "B", "C"}));
        QCOMPARE(component.autoDependencies(), QStringList({"X", "A"}));
        component.setValue(QStringLiteral("Dependencies"), QStringLiteral("D"));
        component.setValue(QStringLiteral("AutoDependOn"), QString());
        QCOMPARE(component.dependencies(), QStringList({"D"}));
        QVERIFY(component.autoDependencies().isEmpty());

        QVERIFY(!component.isInstalled());
        // The state is compared exactly, so "installed" in lower case does not count as installed.
        // The Default and Virtual values are more lenient and accept "TRUE" and "True".
        component.setValue(QStringLiteral("CurrentState"), QStringLiteral("Installed"));
        QVERIFY(component.isInstalled());
        component.setValue(QStringLiteral("CurrentState"), QStringLiteral("installed"));
        QVERIFY(!component.isInstalled());
        component.setInstalled();
        QVERIFY(component.isInstalled());
        component.setUninstalled();
        QVERIFY(!component.isInstalled());
    }

    void sizeTextFollowsTheSize()
    {
        // The sum covers the component and its children: 2048 and 1024 bytes make 3072, shown as
        // 3.00 KiB. A child kept installed counts like one being installed, and a child kept
        // uninstalled adds nothing, which leaves 2048 and 2.00 KiB.
        Component *root = addRoot(QStringLiteral("A"), {{"UncompressedSize", "2048"}});
        auto *child = new Component(m_core.get());
        child->setValue(QStringLiteral("Name"), QStringLiteral("A.b"));
        child->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("1024"));
        root->appendComponent(child);
        root->setInstallAction(ComponentModelHelper::Install);
        child->setInstallAction(ComponentModelHelper::KeepInstalled);
        // Reads the text a view would show. The checks call updateUncompressedSize() on the root
        // first, because that call brings the text up to date after an install action has changed.
        const auto shown = [root] { return root->data(ComponentModelHelper::UncompressedSizeRole).toString(); };

        QCOMPARE(root->updateUncompressedSize(), quint64(3072));
        QCOMPARE(shown(), QStringLiteral("3.00 KiB"));
        child->setInstallAction(ComponentModelHelper::KeepUninstalled);
        QCOMPARE(root->updateUncompressedSize(), quint64(2048));
        QCOMPARE(shown(), QStringLiteral("2.00 KiB"));
        // Nothing of it installed, it shows what it would take.
        QCOMPARE(child->data(ComponentModelHelper::UncompressedSizeRole).toString(), QStringLiteral("1.00 KiB"));
        // Whatever else was written there, the next update shows the size.
        root->setData(QStringLiteral("other"), ComponentModelHelper::UncompressedSizeRole);
        QCOMPARE(root->updateUncompressedSize(), quint64(2048));
        QCOMPARE(shown(), QStringLiteral("2.00 KiB"));
        child->setInstallAction(ComponentModelHelper::Install);
        QCOMPARE(root->updateUncompressedSize(), quint64(3072));
        QCOMPARE(shown(), QStringLiteral("3.00 KiB"));
    }

    void isDefault_data()
    {
        QTest::addColumn<QString>("defaultValue");
        QTest::addColumn<QString>("virtualValue");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("expected");
        // The box column says whether the script error message is expected. It separates the two
        // ways a script rule ends in false: a missing function is silent, a throwing one is
        // reported.
        QTest::addColumn<bool>("box");
        QTest::newRow("TRUE") << "TRUE" << "" << QByteArray() << true << false;
        // A virtual component is never a default one, even with Default set to "TRUE".
        QTest::newRow("virtual") << "TRUE" << "True" << QByteArray() << false << false;
        QTest::newRow("false") << "false" << "" << QByteArray() << false << false;
        // The script's answer is converted the way JavaScript does it, so the number 1 counts as
        // true.
        QTest::newRow("script one") << "Script" << ""
                                    << QByteArray("function Component() {}\n"
                                                  "Component.prototype.isDefault = function() { return 1; }\n")
                                    << true << false;
        QTest::newRow("script without function") << "script" << "" << QByteArray("function Component() {}\n")
                                                 << false << false;
        QTest::newRow("script throws") << "script" << ""
                                       << QByteArray("function Component() {}\nComponent.prototype.isDefault = "
                                                     "function() { throw new Error('broken'); }\n")
                                       << false << true;
    }

    void isDefault()
    {
        QFETCH(QString, defaultValue);
        QFETCH(QString, virtualValue);
        QFETCH(QByteArray, script);
        QFETCH(bool, expected);
        QFETCH(bool, box);
        // Rows without a script use a plain component. For the others the script is loaded first
        // and Default is set afterwards, so the rule is evaluated with the script in place.
        Component *component = script.isEmpty() ? addRoot(QStringLiteral("A")) : scripted(QStringLiteral("A"), script);
        QVERIFY(component);
        component->setValue(QStringLiteral("Default"), defaultValue);
        component->setValue(QStringLiteral("Virtual"), virtualValue);
        // Has to exist before the first call that may evaluate the rule, or the error message
        // would be missed.
        MessageCapture capture;
        QCOMPARE(component->isDefault(), expected);
        // value() gives the evaluated rule as "true" or "false" and not the default passed in,
        // while variables() keeps the raw text, such as "Script". Code that saves or copies values
        // sees the latter.
        QCOMPARE(component->value(QStringLiteral("Default"), QStringLiteral("x")),
                 expected ? QStringLiteral("true") : QStringLiteral("false"));
        QCOMPARE(component->variables().value(QStringLiteral("Default")), defaultValue);
        QCOMPARE(MessageCapture::contains(QStringLiteral("isDefaultError")), box);
    }

    void requests_data()
    {
        QTest::addColumn<bool>("updater");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("updateAvailable");
        QTest::addColumn<int>("checkState");
        QTest::addColumn<bool>("forInstallation");
        QTest::addColumn<bool>("update");
        QTest::addColumn<bool>("uninstallation");
        QTest::addColumn<bool>("change");
        for (const bool updater : {false, true}) {
            const char *mode = updater ? "updater" : "installer";
            // Each row is written once for both modes. An updater removes nothing, so the
            // uninstall expectation is cleared there, and the last column is true if any of the
            // three requests is. "installed unchecked", for example, expects an uninstallation and
            // a change in the installer but neither in the updater.
            const auto row = [&](const char *name, bool installed, bool available, Qt::CheckState state, bool install,
                                 bool update, bool uninstall) {
                const bool removes = uninstall && !updater;
                QTest::addRow("%s %s", mode, name) << updater << installed << available << int(state) << install
                                                   << update << removes << (install || update || removes);
            };
            row("new unchecked", false, false, Qt::Unchecked, false, false, false);
            row("new checked", false, false, Qt::Checked, true, false, false);
            row("new update unchecked", false, true, Qt::Unchecked, false, false, false);
            // A partial check counts as chosen. With an update available on a component that is
            // not installed, both the installation and the update are requested.
            row("new update partial", false, true, Qt::PartiallyChecked, true, true, false);
            row("installed unchecked", true, false, Qt::Unchecked, false, false, true);
            row("installed checked", true, false, Qt::Checked, false, false, false);
            row("installed update unchecked", true, true, Qt::Unchecked, false, false, true);
            // Checking something already installed asks for its update only, not for a new
            // installation.
            row("installed update checked", true, true, Qt::Checked, false, true, false);
        }
    }

    void requests()
    {
        QFETCH(bool, updater);
        QFETCH(bool, installed);
        QFETCH(bool, updateAvailable);
        QFETCH(int, checkState);
        // The component exists before the core turns into an updater, so the mode has to be looked
        // up when a request is made and not remembered at construction.
        Component component(m_core.get());
        if (updater) {
            m_core->setUpdater();
        }
        if (installed) {
            component.setInstalled();
        }
        component.setUpdateAvailable(updateAvailable);
        component.setCheckState(Qt::CheckState(checkState));
        QTEST(component.isSelectedForInstallation(), "forInstallation");
        QTEST(component.updateRequested(), "update");
        QTEST(component.uninstallationRequested(), "uninstallation");
        QTEST(component.componentChangeRequested(), "change");
        // installationRequested() follows the install action alone. The same two answers are
        // expected in every row, whatever the check state, the mode or the available update.
        component.setInstallAction(ComponentModelHelper::Install);
        QVERIFY(component.installationRequested());
        component.setInstallAction(ComponentModelHelper::KeepInstalled);
        QVERIFY(!component.installationRequested());
    }

    void treeOrderAndDescendants()
    {
        Component *a = addRoot(QStringLiteral("A"));
        auto *b = new Component(m_core.get());
        b->setValue(QStringLiteral("Name"), QStringLiteral("B"));
        b->setValue(QStringLiteral("DisplayName"), QStringLiteral("b"));
        auto *c = new Component(m_core.get());
        c->setValue(QStringLiteral("Name"), QStringLiteral("C"));
        c->setValue(QStringLiteral("DisplayName"), QStringLiteral("c"));
        auto *d = new Component(m_core.get());
        d->setValue(QStringLiteral("Name"), QStringLiteral("D"));
        // D is put below B before B has a parent, and C is appended ahead of B. The expected order
        // B, C therefore comes from sorting by display name and not from the order of the calls.
        b->appendComponent(d);
        a->appendComponent(c);
        a->appendComponent(b);
        // The two lists walk the tree differently: descendantComponents() goes level by level and
        // gives B, C, D, while childItems() finishes each child's subtree first and gives B, D, C.
        QCOMPARE(names(a->descendantComponents()), QStringList({"B", "C", "D"}));
        QCOMPARE(names(a->childItems()), QStringList({"B", "D", "C"}));
        QCOMPARE(a->childCount(), 2);
        // An index below zero or equal to the count answers null, so callers can ask past the end.
        QVERIFY(!a->childAt(-1));
        QVERIFY(!a->childAt(2));
        QVERIFY(a->isTristate());
        QCOMPARE(d->parentComponent(), b);

        // Appending again moves nothing and doubles nothing.
        a->appendComponent(b);
        QCOMPARE(names(a->descendantComponents()), QStringList({"B", "C", "D"}));

        // A child that turns virtual goes behind the visible ones.
        b->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        QCOMPARE(names(a->descendantComponents()), QStringList({"C", "B", "D"}));
        QCOMPARE(a->childCount(), 1);
        // This switch is static and so holds for every core in the process. It changes what
        // childCount() and childAt() show, with virtual children behind the visible ones, and it
        // is turned off again before the test goes on.
        PackageManagerCore::setVirtualComponentsVisible(true);
        QCOMPARE(a->childCount(), 2);
        QCOMPARE(a->childAt(1), b);
        PackageManagerCore::setVirtualComponentsVisible(false);

        // Moving D under C takes it from B.
        c->appendComponent(d);
        QVERIFY(b->descendantComponents().isEmpty());
        QCOMPARE(d->parentComponent(), c);
    }

    void sortingPriority()
    {
        Component *root = addRoot(QStringLiteral("root"));
        // Higher priorities come first: 50, then 10, then the two with 5. Equal priorities are
        // ordered by display name with upper case first, so "B" stands before "a", and a component
        // without a priority ends up last.
        const QList<QPair<QString, QString>> children = {{"none", ""}, {"ten", "10"}, {"fifty", "50"},
                                                         {"B", "5"},   {"a", "5"}};
        for (const auto &child : children) {
            auto *component = new Component(m_core.get());
            component->setValue(QStringLiteral("Name"), child.first);
            component->setValue(QStringLiteral("DisplayName"), child.first);
            component->setValue(QStringLiteral("SortingPriority"), child.second);
            root->appendComponent(component);
        }
        QCOMPARE(names(root->descendantComponents()), QStringList({"fifty", "ten", "B", "a", "none"}));
    }

    // Children handed over at once end as they end appended one by one:
    // visible ones sorted, virtual ones behind them in the order they came,
    // one taken from another parent moved.
    void appendingManyAtOnceEqualsOneByOne()
    {
        // Each entry is a name, a priority and the Virtual value. v2 comes before v1 although v1
        // has a priority of 9, so the expected end "v2", "v1" shows that priorities do not sort
        // virtual children.
        const QList<QStringList> children = {{"none", "", ""},     {"v2", "", "true"}, {"ten", "10", ""},
                                             {"fifty", "50", ""}, {"v1", "9", "true"}, {"B", "5", ""},
                                             {"a", "5", ""}};
        const auto make = [this](const QStringList &values) {
            auto *component = new Component(m_core.get());
            component->setValue(QStringLiteral("Name"), values.at(0));
            component->setValue(QStringLiteral("DisplayName"), values.at(0));
            component->setValue(QStringLiteral("SortingPriority"), values.at(1));
            component->setValue(QStringLiteral("Virtual"), values.at(2));
            return component;
        };
        Component *oneByOne = addRoot(QStringLiteral("one"));
        Component *atOnce = addRoot(QStringLiteral("all"));
        Component *former = addRoot(QStringLiteral("former"));
        QList<Component *> batch;
        // make() runs twice for each entry because a component can have only one parent; the two
        // trees hold equal but separate children.
        for (const QStringList &values : children) {
            oneByOne->appendComponent(make(values));
            batch.append(make(values));
        }
        // "ten" starts out below another parent, so the batch append has to take it away from
        // there. The former parent must be empty afterwards, or the child would be listed by two
        // parents.
        former->appendComponent(batch.at(2));
        // A null, the parent itself and a repeated child change nothing.
        QTest::ignoreMessage(QtWarningMsg, "Refusing to append a null component or a component to itself.");
        QTest::ignoreMessage(QtWarningMsg, "Refusing to append a null component or a component to itself.");
        atOnce->appendComponents(batch + QList<Component *>({nullptr, atOnce, batch.at(3)}));

        const QStringList expected({"fifty", "ten", "B", "a", "none", "v2", "v1"});
        QCOMPARE(names(oneByOne->descendantComponents()), expected);
        QCOMPARE(names(atOnce->descendantComponents()), expected);
        QCOMPARE(names(atOnce->childItems()), QStringList({"fifty", "ten", "B", "a", "none"}));
        QVERIFY(atOnce->isTristate());
        QVERIFY(former->descendantComponents().isEmpty());
        for (Component *child : qAsConst(batch)) {
            QCOMPARE(child->parentComponent(), atOnce);
        }

        // In updater mode the batch form throws as the single one does. The orphan must still have
        // no parent then, because the smart pointer goes on owning it and will delete it.
        m_core->setUpdater();
        auto orphan = std::make_unique<Component>(m_core.get());
        QVERIFY_EXCEPTION_THROWN(atOnce->appendComponents({orphan.get()}), Vantle::Error);
        QVERIFY(!orphan->parentComponent());
    }

    void updaterModeRefusesChildren()
    {
        Component *a = addRoot(QStringLiteral("A"));
        // Held by a smart pointer because a refused child is not taken over: the exception has to
        // leave the parent's list and the child's parent untouched, or the child would be deleted
        // twice.
        auto child = std::make_unique<Component>(m_core.get());
        m_core->setUpdater();
        QVERIFY_EXCEPTION_THROWN(a->appendComponent(child.get()), Vantle::Error);
        QVERIFY(!child->parentComponent());
        QVERIFY(a->descendantComponents().isEmpty());
    }

    void removeComponent()
    {
        Component *a = addRoot(QStringLiteral("A"));
        auto *b = new Component(m_core.get());
        b->setValue(QStringLiteral("Name"), QStringLiteral("B"));
        auto *v = new Component(m_core.get());
        v->setValue(QStringLiteral("Name"), QStringLiteral("V"));
        v->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        auto *d = new Component(m_core.get());
        d->setValue(QStringLiteral("Name"), QStringLiteral("D"));
        a->appendComponent(b);
        a->appendComponent(v);
        b->appendComponent(d);

        // Only a direct child is taken; a grandchild and null are left alone.
        a->removeComponent(d);
        a->removeComponent(nullptr);
        QCOMPARE(d->parentComponent(), b);
        QCOMPARE(names(a->descendantComponents()), QStringList({"B", "V", "D"}));

        // Removing a child hands it back to the caller, so the test takes ownership here. The
        // virtual child goes first, which covers removal from behind the visible ones.
        std::unique_ptr<Component> removedVirtual(v);
        a->removeComponent(v);
        QVERIFY(!v->parentComponent());
        QCOMPARE(names(a->descendantComponents()), QStringList({"B", "D"}));

        // The last visible child gone, the box is a plain one again.
        std::unique_ptr<Component> removed(b);
        a->removeComponent(b);
        QVERIFY(!b->parentComponent());
        QVERIFY(a->descendantComponents().isEmpty());
        QCOMPARE(a->childCount(), 0);
        // The partial state only makes sense while there are visible children, so losing the last
        // one has to switch it off.
        QVERIFY(!a->isTristate());
        // The removed subtree stays whole and can be appended elsewhere.
        QCOMPARE(names(b->descendantComponents()), QStringList({"D"}));
        Component *other = addRoot(QStringLiteral("other"));
        // Ownership goes from the smart pointer to the new parent. D still hangs below B and moves
        // along with it.
        other->appendComponent(removed.release());
        QCOMPARE(b->parentComponent(), other);
        QCOMPARE(names(other->descendantComponents()), QStringList({"B", "D"}));
    }

    void isAutoDependOn_data()
    {
        QTest::addColumn<QString>("autoDependOn");
        QTest::addColumn<QStringList>("toInstall");
        QTest::addColumn<bool>("expected");
        // Without a list the answer is false, although no name is missing. Otherwise every
        // component without AutoDependOn would install itself.
        QTest::newRow("no list") << QString() << QStringList({"B"}) << false;
        // The order of the chosen names does not matter, and neither does a further name such as
        // X; each listed name only has to be among them.
        QTest::newRow("all chosen") << "B, C" << QStringList({"C", "X", "B"}) << true;
        QTest::newRow("one missing") << "B, C" << QStringList({"B", "X"}) << false;
        QTest::newRow("nothing chosen") << "B" << QStringList() << false;
    }

    void isAutoDependOn()
    {
        QFETCH(QString, autoDependOn);
        QFETCH(QStringList, toInstall);
        Component *component = addRoot(QStringLiteral("A"), {{QStringLiteral("AutoDependOn"), autoDependOn}});
        const QSet<QString> names(toInstall.cbegin(), toInstall.cend());
        QTEST(component->isAutoDependOn(names), "expected");
    }

    void isAutoDependOnCountsInstalledPackages()
    {
        ComponentFixture fixture(ComponentFixture::PackageManager);
        QVERIFY(fixture.build({"A", "I installed", "X auto=A,I", "Y auto=I,J"}));
        QVERIFY(fixture["X"]->isAutoDependOn({"A"}));
        QVERIFY(!fixture["X"]->isAutoDependOn({}));
        QVERIFY(!fixture["Y"]->isAutoDependOn({"A"}));
        QVERIFY(fixture["Y"]->isAutoDependOn({"J"}));
    }

    void toolTip_data()
    {
        QTest::addColumn<bool>("updater");
        QTest::addColumn<QString>("updateText");
        QTest::addColumn<QString>("expected");
        // The text with update information is expected without the HTML wrapper that the plain
        // description gets. An empty update text falls back to the plain form even in an updater.
        QTest::newRow("updater with update text")
            << true << "Fixes" << "A tool<br><br>Update Info: Fixes";
        QTest::newRow("updater without update text") << true << "" << "<html><body>A tool</body></html>";
        QTest::newRow("installer ignores update text") << false << "Fixes" << "<html><body>A tool</body></html>";
    }

    void toolTip()
    {
        QFETCH(bool, updater);
        QFETCH(QString, updateText);
        if (updater) {
            m_core->setUpdater();
        }
        Component component(m_core.get());
        // Either order of the two values ends in the same tooltip.
        component.setValue(QStringLiteral("UpdateText"), updateText);
        component.setValue(QStringLiteral("Description"), QStringLiteral("A tool"));
        QTEST(component.data(Qt::ToolTipRole).toString(), "expected");
        Component reversed(m_core.get());
        reversed.setValue(QStringLiteral("Description"), QStringLiteral("A tool"));
        reversed.setValue(QStringLiteral("UpdateText"), updateText);
        QTEST(reversed.data(Qt::ToolTipRole).toString(), "expected");
    }

    // A tooltip set by hand holds until the next value is stored, which shows
    // the description (as it is then) again.
    void toolTipSetByHand()
    {
        Component component(m_core.get());
        // No description, no tooltip: the role stays unset instead of showing an empty HTML page.
        QVERIFY(!component.data(Qt::ToolTipRole).isValid());
        component.setValue(QStringLiteral("Description"), QStringLiteral("A tool"));
        component.setData(QStringLiteral("By hand"), Qt::ToolTipRole);
        QCOMPARE(component.data(Qt::ToolTipRole).toString(), QStringLiteral("By hand"));
        // Storing any changed value is enough, even one that the tooltip does not show. A tooltip
        // set by hand therefore has to be set after the last value.
        component.setValue(QStringLiteral("Version"), QStringLiteral("2.0"));
        QCOMPARE(component.data(Qt::ToolTipRole).toString(), QStringLiteral("<html><body>A tool</body></html>"));
        component.setValue(QStringLiteral("Description"), QStringLiteral("A better tool"));
        QCOMPARE(component.data(Qt::ToolTipRole), QVariant(QStringLiteral("<html><body>A better tool</body></html>")));
    }

    void builtInOperations()
    {
        // The payload of component "comp": an archive with its checksum, a
        // plain file and a folder.
        const QString source = m_dir->filePath(QStringLiteral("source"));
        QVERIFY(writeFile(source + QLatin1String("/payload.txt"), "payload"));
        const QString archive = m_dir->filePath(QStringLiteral("data.7z"));
        // The archive is made by the real 7z program, so it has to be installed where the tests
        // run; if it fails, its output becomes the failure text.
        const QString failure = run(QStringLiteral("7z"), {"a", archive, "payload.txt"}, source);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The content is not a real checksum. That does no harm here, since the test only looks at
        // the operations that are created and performs none of them.
        QVERIFY(writeFile(m_dir->filePath(QStringLiteral("data.7z.sha1")), "0000"));
        QVERIFY(writeFile(m_dir->filePath(QStringLiteral("readme.txt")), "read me"));
        auto *handler = Vantle::BinaryFormatEngineHandler::instance();
        // Three files are registered but only two operations come from them: the checksum file
        // belongs to its archive and gets no copy of its own.
        handler->registerResource(QStringLiteral("installer://comp/data.7z"), archive);
        handler->registerResource(QStringLiteral("installer://comp/data.7z.sha1"),
                                  m_dir->filePath(QStringLiteral("data.7z.sha1")));
        handler->registerResource(QStringLiteral("installer://comp/readme.txt"),
                                  m_dir->filePath(QStringLiteral("readme.txt")));

        Component *component = addRoot(QStringLiteral("comp"));
        // Written as UTF-8, where the bytes c3 a4 are one letter. The check on the operation
        // further down expects exactly that letter, so the text must not be decoded with the
        // system's own encoding. Licenses have to be loaded before operations() is first called,
        // because the License operation is created from them.
        QVERIFY(writeFile(m_dir->filePath(QStringLiteral("comp/LICENSE.txt")), "Lizenz \xc3\xa4"));
        component->loadLicenses(m_dir->filePath(QStringLiteral("comp/")), {{"License", "LICENSE.txt"}});

        const QList<XoUpdater::UpdateOperation *> operations = component->operations();
        QStringList operationNames;
        for (const XoUpdater::UpdateOperation *operation : operations) {
            operationNames.append(operation->name());
        }
        // The order matters as well as the names: the files come first, then the progress entry,
        // then the licenses.
        QCOMPARE(operationNames, QStringList({"Extract", "Copy", "MinimumProgress", "License"}));
        const QString target = m_dir->filePath(QStringLiteral("target"));
        QCOMPARE(operations.at(0)->arguments(), QStringList({"installer://comp/data.7z", target}));
        QCOMPARE(operations.at(1)->arguments(),
                 QStringList({"installer://comp/readme.txt", target + QLatin1String("/readme.txt")}));
        // Each operation carries the name of its component and a pointer to the core, which it
        // needs later when it is performed apart from the component.
        QCOMPARE(operations.at(1)->value(QStringLiteral("component")).toString(), QStringLiteral("comp"));
        QCOMPARE(operations.at(1)->value(QStringLiteral("installer")).value<PackageManagerCore *>(), m_core.get());
        // The licenses are keyed by file name here, not by the title "License" they were loaded
        // under.
        const QVariantMap licenses = operations.at(3)->value(QStringLiteral("licenses")).toMap();
        QCOMPARE(licenses.value(QStringLiteral("LICENSE.txt")).toString(), QStringLiteral("Lizenz \u00e4"));
        // The lists hold pointers, so being equal means the second call gave back the same
        // operations and did not build a second set.
        QCOMPARE(component->operations(), operations);
        QVERIFY(component->operationsCreatedSuccessfully());
    }

    void archivesAndPlainFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("make");
        QTest::addColumn<QString>("operation");
        // Each made by the shell in a folder holding payload.txt and a 7z archive whole.7z of it.
        QTest::newRow("archive") << "1.0.0data.7z" << "cp whole.7z F" << "Extract";
        // With encrypted headers even the list of contents cannot be read without the password, so
        // the file fails to open although nothing is wrong with it.
        QTest::newRow("encrypted headers") << "1.0.0data.7z" << "7z a -bd -mhe=on -psecret F payload.txt" << "Extract";
        // Forty bytes keep the signature at the start of the file but lose the headers at its end.
        // The file is still recognisable as 7z but cannot be opened.
        QTest::newRow("damaged headers") << "1.0.0data.7z" << "head -c 40 whole.7z > F" << "Extract";
        QTest::newRow("zip named .7z") << "1.0.0data.7z" << "7z a -bd -tzip x.zip payload.txt && mv x.zip F"
                                       << "Extract";
        QTest::newRow("self-extractor named .7z") << "1.0.0data.7z" << "7z a -bd -sfx x.exe payload.txt && mv x.exe F"
                                                  << "Extract";
        // Here the name alone decides: the content is plain text, yet the ending .xz marks it as
        // an archive.
        QTest::newRow("text named .xz") << "notes.xz" << "cp payload.txt F" << "Extract";
        QTest::newRow("first split volume") << "data.7z.001" << "head -c 40 whole.7z > F" << "Extract";
        // The opposite case: the name says nothing, and the signature in the first bytes decides.
        QTest::newRow("7z signature, other name") << "data.bin" << "head -c 40 whole.7z > F" << "Extract";
        QTest::newRow("plain file") << "notes.txt" << "cp payload.txt F" << "Copy";
        // A real zip archive is copied under its own ending, while the same format named .7z is
        // extracted. Being readable as an archive is therefore not the test for extraction.
        QTest::newRow("zip named .zip") << "docs.zip" << "7z a -bd -tzip F payload.txt" << "Copy";
    }

    // Only plain files are copied: a file meant as an archive that cannot be opened is extracted, which
    // fails the installation with the reason instead of installing it undecoded.
    void archivesAndPlainFiles()
    {
        QFETCH(QString, file);
        QFETCH(QString, make);
        QFETCH(QString, operation);
        const QString folder = m_dir->filePath(QStringLiteral("made"));
        QVERIFY(writeFile(folder + QLatin1String("/payload.txt"), QByteArray(1000, 'p')));
        // whole.7z has to exist before the row's command runs, since several rows copy it or cut a
        // piece from it.
        QString failure = run(QStringLiteral("7z"), {"a", "-bd", "whole.7z", "payload.txt"}, folder);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString path = folder + QLatin1String("/out/") + file;
        // Neither cp, mv nor a shell redirection creates folders, so the output folder is made
        // first.
        QVERIFY(QDir().mkpath(folder + QLatin1String("/out")));
        // "cp whole.7z F" becomes "cp whole.7z" followed by the path below out. The space is part
        // of the pattern, so only an F that starts a word is replaced.
        failure = run(QStringLiteral("sh"), {"-c", QString(make).replace(QLatin1String(" F"), QLatin1Char(' ') + path)},
                      folder);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        Vantle::BinaryFormatEngineHandler::instance()->registerResource(QStringLiteral("installer://comp/") + file, path);

        Component *component = addRoot(QStringLiteral("comp"));
        const QList<XoUpdater::UpdateOperation *> operations = component->operations();
        QVERIFY(!operations.isEmpty());
        QCOMPARE(operations.first()->name(), operation);
        QCOMPARE(operations.first()->arguments().first(), QStringLiteral("installer://comp/") + file);
    }

    void folderWalk()
    {
        // Folders appear below the component's folder when a script hands
        // them in; a path outside it is refused.
        const QString folder = m_dir->filePath(QStringLiteral("comp"));
        QVERIFY(writeFile(folder + QLatin1String("/doc/a.txt"), "a"));
        Component *component = addRoot(QStringLiteral("comp"));
        // Without this, operations() would add the built-in ones, and the empty list below would
        // no longer show that the refused path produced nothing.
        component->setAutoCreateOperations(false);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("outside the component's folder")));
        component->createOperationsForPath(folder);
        QVERIFY(component->operations().isEmpty());
    }

    void scriptCreatesOperations()
    {
        // The apostrophe in the name would end a single-quoted JavaScript string, so a name pasted
        // unescaped into a script would break the loading. The script's createOperations calls the
        // built-in one, which must not lead back into the script.
        Component *component =
            scripted(QStringLiteral("it's"),
                     "function Component() {}\n"
                     "Component.prototype.createOperations = function() {\n"
                     "    component.createOperations();\n"
                     "    component.addOperation('Copy', '@TargetDir@/a', '@TargetDir@/b');\n"
                     "    component.addOperation('Copy', '', 'x');\n"
                     "    component.addElevatedOperation('Mkdir', '@TargetDir@/c');\n"
                     "    component.addOperation('Delete', ['@TargetDir@/d']);\n"
                     "}\n");
        QVERIFY(component);
        const QList<XoUpdater::UpdateOperation *> operations = component->operations();
        const QString target = m_dir->filePath(QStringLiteral("target"));
        // Three operations added with addOperation(), one elevated, and the progress entry at the
        // end. The built-in call adds none, because no files are registered for this component.
        QCOMPARE(operations.size(), 5);
        QCOMPARE(operations.at(0)->arguments(),
                 QStringList({target + QLatin1String("/a"), target + QLatin1String("/b")}));
        // An empty argument keeps its place. If it were dropped, "x" would move from second to
        // first place and change its meaning.
        QCOMPARE(operations.at(1)->arguments(), QStringList({"", "x"}));
        // Plain operations lack the admin mark altogether instead of having it set to false, so
        // readers have to cope with its absence.
        QVERIFY(!operations.at(1)->hasValue(QStringLiteral("admin")));
        QCOMPARE(operations.at(2)->value(QStringLiteral("admin")).toBool(), true);
        QCOMPARE(operations.at(3)->name(), QStringLiteral("Delete"));
        // Delete is marked so that it is not undone; the Copy operations have no such mark. Delete
        // also shows that the arguments may come as one JavaScript array.
        QCOMPARE(operations.at(3)->value(QStringLiteral("performUndo")).toBool(), false);
        QVERIFY(!operations.at(0)->hasValue(QStringLiteral("performUndo")));
        QCOMPARE(operations.at(4)->name(), QStringLiteral("MinimumProgress"));
    }

    void unknownOperation_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("stillSuccessful");
        QTest::newRow("abort") << int(QMessageBox::Abort) << false;
        QTest::newRow("ignore") << int(QMessageBox::Ignore) << true;
    }

    void unknownOperation()
    {
        QFETCH(int, answer);
        // The answer is stored under the message's identifier before the message comes up.
        // addOperation() answers false either way; the choice only decides whether the component's
        // operations still count as created successfully, so Ignore lets the installation go on
        // without this one.
        Vantle::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("OperationDoesNotExistError"),
                                                                  QMessageBox::StandardButton(answer));
        Component component(m_core.get());
        QVERIFY(!component.addOperation(QStringLiteral("NoSuchOperation"), QStringLiteral("x")));
        QTEST(component.operationsCreatedSuccessfully(), "stillSuccessful");
    }

    void scriptAndLanguage()
    {
        Component *component =
            scripted(QStringLiteral("A"), "function Component() { component.setValue('Loaded', 'yes'); }\n"
                                          "Component.prototype.retranslateUi = function() {\n"
                                          "    var n = Number(component.value('Translated', '0')) + 1;\n"
                                          "    component.setValue('Translated', '' + n);\n"
                                          "}\n");
        QVERIFY(component);
        QCOMPARE(component->value(QStringLiteral("Loaded")), QStringLiteral("yes"));
        // Loading the script already calls retranslateUi once, which turns the default '0' into
        // '1'. languageChanged() on the core then reaches the component and makes it '2'.
        QCOMPARE(component->value(QStringLiteral("Translated")), QStringLiteral("1"));
        m_core->languageChanged();
        QCOMPARE(component->value(QStringLiteral("Translated")), QStringLiteral("2"));
    }

    void validatePage()
    {
        Component *component =
            scripted(QStringLiteral("A"), "function Component() {}\n"
                                          "Component.prototype.yes = function() { return true; }\n"
                                          "Component.prototype.nothing = function() {}\n"
                                          "Component.prototype.broken = function() { throw new Error('x'); }\n");
        QVERIFY(component);
        // Without a callback a page is valid. Once one is named, only an answer that counts as
        // true passes: a function that returns nothing, a missing one and a throwing one all make
        // the page invalid.
        QVERIFY(component->validatePage());
        component->setValidatorCallbackName(QStringLiteral("yes"));
        QVERIFY(component->validatePage());
        component->setValidatorCallbackName(QStringLiteral("nothing"));
        QVERIFY(!component->validatePage());
        component->setValidatorCallbackName(QStringLiteral("missing"));
        QVERIFY(!component->validatePage());
        component->setValidatorCallbackName(QStringLiteral("broken"));
        // Only the throwing callback is announced here, and its message has to name the function
        // so that the script's author can find it.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("broken")));
        QVERIFY(!component->validatePage());
    }

    void userInterfaces()
    {
        const QByteArray ui = "<ui version=\"4.0\"><class>Page</class><widget class=\"QWidget\" name=\"Page\">"
                              "<widget class=\"QLabel\" name=\"label\"/></widget></ui>";
        QVERIFY(writeFile(m_dir->filePath(QStringLiteral("A/page.ui")), ui));
        Component *component = addRoot(QStringLiteral("A"));
        component->loadUserInterfaces(QDir(m_dir->filePath(QStringLiteral("A"))), {"*.ui"});
        // The name comes from the form itself, "Page", and not from the file name page.ui.
        QCOMPARE(component->userInterfaces(), QStringList({"Page"}));
        QWidget *widget = component->userInterface(QStringLiteral("Page"));
        QVERIFY(widget);
        QVERIFY(widget->findChild<QWidget *>(QStringLiteral("label")));
        // The widget may be deleted by others, for instance together with a window that took it
        // over. The component must then answer null instead of a dangling pointer, while the name
        // stays in the list.
        delete widget;
        QVERIFY(!component->userInterface(QStringLiteral("Page")));
        QCOMPARE(component->userInterfaces(), QStringList({"Page"}));

        // The XML is cut off and names an unknown widget class. Loading has to throw instead of
        // leaving out the page without a word.
        QVERIFY(writeFile(m_dir->filePath(QStringLiteral("B/broken.ui")), "<ui><widget class=\"NoSuch\"/>"));
        QVERIFY_EXCEPTION_THROWN(component->loadUserInterfaces(QDir(m_dir->filePath(QStringLiteral("B"))), {"*.ui"}),
                                 Vantle::Error);
    }

    void translations()
    {
        const QString folder = m_dir->filePath(QStringLiteral("A"));
        QDir().mkpath(folder);
        const QByteArray ts = "<?xml version=\"1.0\" encoding=\"utf-8\"?><!DOCTYPE TS><TS version=\"2.1\" "
                              "language=\"de\"><context><name>Probe</name><message><source>Hello</source>"
                              "<translation>Hallo</translation></message></context></TS>";
        // Both files would suit a German locale for Germany, and both hold the same text. The
        // checks below expect one translator, made from de.qm, so the two are not installed on top
        // of each other.
        for (const QString &name : {QStringLiteral("de"), QStringLiteral("de_DE")}) {
            QVERIFY(writeFile(folder + QLatin1Char('/') + name + QLatin1String(".ts"), ts));
            const QString failure = run(QStringLiteral("lrelease"), {name + QLatin1String(".ts")}, folder);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        // Has to come before loadTranslations(), which picks its files by the default locale;
        // cleanup() sets it back.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        Component *component = addRoot(QStringLiteral("A"));
        component->loadTranslations(QDir(folder), {"*.qm"});
        // The translator is a child of the component and goes away with it. Qt takes a destroyed
        // translator out of the application, so "Hallo" does not reach later tests.
        const QList<QTranslator *> translators = component->findChildren<QTranslator *>();
        QCOMPARE(translators.size(), 1);
        QCOMPARE(QFileInfo(translators.first()->filePath()).fileName(), QStringLiteral("de.qm"));
        QCOMPARE(QCoreApplication::translate("Probe", "Hello"), QStringLiteral("Hallo"));
    }

    void licensesFollowLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("english") << QLocale(QLocale::English, QLocale::UnitedStates) << "plain";
        QTest::newRow("german") << QLocale(QLocale::German, QLocale::Germany) << "deutsch";
        // There is no French file, so the plain one is used. A license must always be shown, even
        // if not in the user's language.
        QTest::newRow("french") << QLocale(QLocale::French, QLocale::France) << "plain";
    }

    void licensesFollowLocale()
    {
        QFETCH(QLocale, locale);
        const QString folder = m_dir->filePath(QStringLiteral("A/"));
        QVERIFY(writeFile(folder + QLatin1String("license.txt"), "plain"));
        // The translated text lies beside the plain one, with the language put before the ending.
        QVERIFY(writeFile(folder + QLatin1String("license_de.txt"), "deutsch"));
        QLocale::setDefault(locale);
        Component *component = addRoot(QStringLiteral("A"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Refusing the license file")));
        // The second entry leads out of the component's folder, so it is refused with a warning
        // and left out, while the valid entry is still loaded. Hence the size of one below.
        component->loadLicenses(folder, {{"License", "license.txt"}, {"Evil", "../../etc/passwd"}});
        const auto licenses = component->licenses();
        QCOMPARE(licenses.size(), 1);
        // The file name stays that of the plain file in every language; only the text follows the
        // locale.
        QCOMPARE(licenses.value(QStringLiteral("License")).first, QStringLiteral("license.txt"));
        QTEST(licenses.value(QStringLiteral("License")).second, "text");
    }

    void coreLookup_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("found");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("plain") << "A" << "A";
        QTest::newRow("exact version") << "A-1.0" << "A";
        // B has version 1.0.0. A bare requirement compares the text, so "1.0" does not find it,
        // while the ordered comparison ">=1.0" in a later row does.
        QTest::newRow("not the text") << "B-1.0" << "";
        QTest::newRow("at least") << "A->=1.0" << "A";
        QTest::newRow("at least higher") << "B->=1.0" << "B";
        QTest::newRow("lower than") << "B-<1.0" << "";
        // The dash separates the name from the version, so this asks for a component "my" with
        // version "tool". The root called my-tool exists but cannot be found this way.
        QTest::newRow("dash in name") << "my-tool" << "";
        QTest::newRow("child") << "A.child" << "A.child";
        QTest::newRow("replacement") << "R" << "";
    }

    void coreLookup()
    {
        QFETCH(QString, reference);
        QFETCH(QString, found);
        Component *a = addRoot(QStringLiteral("A"), {{"Version", "1.0"}});
        addRoot(QStringLiteral("B"), {{"Version", "1.0.0"}});
        addRoot(QStringLiteral("my-tool"));
        auto *child = new Component(m_core.get());
        child->setValue(QStringLiteral("Name"), QStringLiteral("A.child"));
        a->appendComponent(child);
        Component *result = m_core->componentByName(reference);
        // A null result becomes a null string, which compares equal to the empty text in the rows
        // that expect nothing.
        QCOMPARE(result ? result->name() : QString(), found);
        QCOMPARE(names(m_core->components(PackageManagerCore::RootComponents)), QStringList({"A", "B", "my-tool"}));
        // All lists the roots first and their descendants afterwards, so A.child stands behind
        // my-tool and not beside its parent.
        QCOMPARE(names(m_core->components(PackageManagerCore::All)), QStringList({"A", "B", "my-tool", "A.child"}));
    }

    void versionMatches_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("requirement");
        QTest::addColumn<bool>("matches");
        QTest::newRow("same text") << "1.0" << "1.0" << true;
        // Without an operator, or with "=", the texts have to be identical, so 1.0.0 does not
        // match 1.0 although they rank the same. The other operators compare by rank.
        QTest::newRow("equal order, other text") << "1.0.0" << "1.0" << false;
        QTest::newRow("equal order, other text with =") << "1.0.0" << "=1.0" << false;
        QTest::newRow("not equal") << "1.0" << "<>1.0" << false;
        QTest::newRow("not equal higher") << "2.0" << "<>1.0" << true;
        QTest::newRow("lower") << "0.9" << "<1.0" << true;
        QTest::newRow("not lower") << "1.0" << "<1.0" << false;
        QTest::newRow("at most") << "1.0" << "<=1.0" << true;
        // Parts are compared as numbers: 10 is higher than 9, whereas a comparison of the texts
        // would put "1.10" before "1.9".
        QTest::newRow("higher") << "1.10" << ">1.9" << true;
        QTest::newRow("empty") << "" << "" << true;
        QTest::newRow("empty version") << "" << "1.0" << false;
    }

    void versionMatches()
    {
        QFETCH(QString, version);
        QFETCH(QString, requirement);
        QTEST(PackageManagerCore::versionMatches(version, requirement), "matches");
    }

    void dependees()
    {
        Component *a = addRoot(QStringLiteral("A"), {{"Version", "1.0"}});
        // B names A twice, with and without a version, and is listed once for each reference that
        // matches. C asks for version 2.0 and does not match A's 1.0. Callers that want each
        // component once have to remove repeats themselves.
        addRoot(QStringLiteral("B"), {{"Dependencies", "A, A->=1.0"}});
        addRoot(QStringLiteral("C"), {{"Dependencies", "A-2.0"}});
        addRoot(QStringLiteral("D"), {{"Dependencies", "X"}});
        QCOMPARE(names(m_core->dependees(a)), QStringList({"B", "B"}));
        QVERIFY(m_core->dependees(nullptr).isEmpty());
    }

    void componentAddedAndScriptAccess()
    {
        // The spy has to be there before the root is added. The component comes with the signal,
        // so listeners need no lookup.
        QSignalSpy spy(m_core.get(), &PackageManagerCore::componentAdded);
        Component *a = addRoot(QStringLiteral("A"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<Component *>(), a);
        Vantle::ScriptEngine *engine = m_core->componentScriptEngine();
        QCOMPARE(engine->evaluate(QStringLiteral("installer.componentByName('A').name")).toString(),
                 QStringLiteral("A"));
        // With a core an unknown name gives null; in the engine without a core below, the same
        // call gives undefined. There components() still gives an empty list, so scripts can loop
        // over it in both cases.
        QVERIFY(engine->evaluate(QStringLiteral("installer.componentByName('Z')")).isNull());
        QCOMPARE(engine->evaluate(QStringLiteral("InstallerProxy.components().length")).toInt(), 1);
        QCOMPARE(engine->evaluate(QStringLiteral("installer.components()[0].name")).toString(), QStringLiteral("A"));

        Vantle::ScriptEngine coreless;
        QCOMPARE(coreless.evaluate(QStringLiteral("installer.components().length")).toInt(), 0);
        QVERIFY(coreless.evaluate(QStringLiteral("installer.componentByName('A')")).isUndefined());
    }

    // Members that fail in native code, called by a script: the failure is a
    // JavaScript Error with the native text in the script that called (the
    // component scripts' engine or the control script's), which can catch it;
    // uncaught, it ends that script's evaluation with the error, and both
    // engines go on working. Native callers still get the exception.
    void failingMembersGiveScriptsErrors_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("control");

        // The expected texts start with "Error: " because the native exception carries the script
        // error in its string form, and that text becomes the message of the new error. @dir@ is a
        // placeholder: this table is filled before init() makes the folder for the row.
        const struct
        {
            const char *row;
            const char *name;
            QString call;
            QString message;
        } members[] = {
            {"languageChanged", "A", "c.languageChanged()", "Error: cannot translate"},
            {"beginInstallation", "A", "c.beginInstallation()", "Error: cannot begin"},
            {"createOperations", "A", "c.createOperations()", "Error: cannot create"},
            {"createOperationsForArchive", "A", "c.createOperationsForArchive('a.7z')", "Error: cannot extract a.7z"},
            {"createOperationsForPath", "A", "c.createOperationsForPath('p')", "Error: cannot copy p"},
            // The built-in rule for a file that is no archive hands it to the
            // script's path rule, which fails below the native call.
            {"built-in archive rule", "B", "c.createOperationsForArchive(dir + '/notes.txt')",
             "Error: cannot copy @dir@/notes.txt"},
        };
        // Each failure is tried from both engines, since the error has to arise in the engine that
        // made the call and not in the one where the component's script lives.
        for (const auto &member : members) {
            for (const bool control : {false, true}) {
                QTest::addRow("%s, %s", member.row, control ? "control script" : "component script")
                    << QString::fromLatin1(member.name) << member.call << member.message << control;
            }
        }
    }

    void failingMembersGiveScriptsErrors()
    {
        QFETCH(QString, name);
        QFETCH(QString, call);
        QFETCH(QString, message);
        QFETCH(bool, control);
        message.replace(QStringLiteral("@dir@"), m_dir->path());

        // Only the row for the built-in rule reads this file. Component B defines no archive rule
        // of its own, so the native one runs, finds no archive and turns to B's path rule.
        QVERIFY(writeFile(m_dir->filePath(QStringLiteral("notes.txt")), "not an archive"));
        QVERIFY(scripted(QStringLiteral("A"),
                         "function Component() {}\n"
                         "Component.prototype.retranslateUi = function() {\n"
                         "    if (installer.value('Untranslatable') == 'yes') throw new Error('cannot translate');\n"
                         "};\n"
                         "Component.prototype.beginInstallation = function() { throw new Error('cannot begin'); };\n"
                         "Component.prototype.createOperations = function() { throw new Error('cannot create'); };\n"
                         "Component.prototype.createOperationsForArchive = function(archive) {\n"
                         "    throw new Error('cannot extract ' + archive);\n"
                         "};\n"
                         "Component.prototype.createOperationsForPath = function(path) {\n"
                         "    throw new Error('cannot copy ' + path);\n"
                         "};\n"));
        QVERIFY(scripted(QStringLiteral("B"), "function Component() {}\n"
                                              "Component.prototype.createOperationsForPath = function(path) {\n"
                                              "    throw new Error('cannot copy ' + path);\n"
                                              "};\n"));
        // Set only now because loading a script already calls retranslateUi; with the switch on
        // from the start, scripted() would fail before the test began.
        m_core->setValue(QStringLiteral("Untranslatable"), QStringLiteral("yes"));
        Component *component = m_core->componentByName(name);
        QVERIFY(component);

        // The calling engine gets the component and the folder as globals. The other one is kept
        // aside to check that the error did not spill over into it.
        Vantle::ScriptEngine *engine = control ? m_core->controlScriptEngine() : m_core->componentScriptEngine();
        Vantle::ScriptEngine *other = control ? m_core->componentScriptEngine() : m_core->controlScriptEngine();
        engine->globalObject().setProperty(QStringLiteral("c"), engine->newQObject(component));
        engine->globalObject().setProperty(QStringLiteral("dir"), m_dir->path());

        // The answer joins the type check and the message, for example "true Error: cannot begin".
        // If the call did not throw, it would be "no error".
        const QJSValue caught = engine->evaluate(QStringLiteral("try { %1; 'no error'; } "
                                                                "catch (e) { (e instanceof Error) + ' ' + e.message; }")
                                                     .arg(call));
        QCOMPARE(caught.toString(), QStringLiteral("true ") + message);

        // If the error were lost, the evaluation would go on and give 'went on'. An error object
        // as the result shows that the script really stopped at the call.
        const QJSValue uncaught = engine->evaluate(QStringLiteral("%1; 'went on';").arg(call));
        QVERIFY(uncaught.isError());
        QCOMPARE(uncaught.property(QStringLiteral("message")).toString(), message);

        // An error left pending in either engine would make its next, unrelated evaluation fail,
        // so both are used once more.
        QCOMPARE(engine->evaluate(QStringLiteral("'still running'")).toString(), QStringLiteral("still running"));
        QCOMPARE(other->evaluate(QStringLiteral("'untouched'")).toString(), QStringLiteral("untouched"));

        // Only the three calls without arguments have a native counterpart here; the rows for
        // archives and paths skip this part. Native callers must get an exception with the same
        // text as the scripts.
        const QHash<QString, std::function<void()>> native = {
            {QStringLiteral("c.languageChanged()"), [component] { component->languageChanged(); }},
            {QStringLiteral("c.beginInstallation()"), [component] { component->beginInstallation(); }},
            {QStringLiteral("c.createOperations()"), [component] { component->createOperations(); }},
        };
        if (native.contains(call)) {
            QString thrown;
            try {
                native.value(call)();
            } catch (const Vantle::Error &error) {
                thrown = error.message();
            }
            QCOMPARE(thrown, message);
        }
    }

    // The common script form: the script's own createOperations asks for the
    // built-in behaviour, whose path rule in the same script fails. The error
    // travels through both native calls and reaches the native caller as the
    // script's error, the way an installation run creates operations.
    void nestedScriptFailureReachesNativeCaller()
    {
        const QString plain = m_dir->filePath(QStringLiteral("notes.txt"));
        QVERIFY(writeFile(plain, "not an archive"));
        // The path reaches the script as a value of the core, so it need not be written into the
        // script text.
        m_core->setValue(QStringLiteral("Plain"), plain);
        Component *component =
            scripted(QStringLiteral("A"), "function Component() {}\n"
                                          "Component.prototype.createOperations = function() {\n"
                                          "    component.createOperationsForArchive(installer.value('Plain'));\n"
                                          "    component.addOperation('Mkdir', '@TargetDir@/never');\n"
                                          "};\n"
                                          "Component.prototype.createOperationsForPath = function(path) {\n"
                                          "    throw new Error('cannot copy ' + path);\n"
                                          "};\n");
        QVERIFY(component);
        QString thrown;
        try {
            // operations() is the call that creates the operations on demand, so the failure has
            // to pass from the inner path rule through the archive rule and the outer script
            // function to this place.
            component->operations();
        } catch (const Vantle::Error &error) {
            thrown = error.message();
        }
        QVERIFY2(thrown.contains(QStringLiteral("cannot copy ") + plain), qPrintable(thrown));
        // The script stopped at the failure.
        QVERIFY(component->d_func()->operations.isEmpty());
        QCOMPARE(m_core->componentScriptEngine()->evaluate(QStringLiteral("'still running'")).toString(),
                 QStringLiteral("still running"));
    }

    // A script may make a child virtual after the core became an updater:
    // the child moves behind its siblings and stays owned by its parent.
    void childTurnedVirtualInUpdaterModeStays()
    {
        Component *parent = addRoot(QStringLiteral("P"));
        Component *children[2] = {new Component(m_core.get()), new Component(m_core.get())};
        children[0]->setValue(QStringLiteral("Name"), QStringLiteral("P.A"));
        children[1]->setValue(QStringLiteral("Name"), QStringLiteral("P.B"));
        parent->appendComponent(children[0]);
        parent->appendComponent(children[1]);
        // From here on appendComponent() throws, as updaterModeRefusesChildren() shows, so a
        // reordering that removed the child and appended it again would fail and leave it without
        // a parent.
        m_core->setUpdater();

        Vantle::ScriptEngine *engine = m_core->controlScriptEngine();
        engine->globalObject().setProperty(QStringLiteral("c"), engine->newQObject(children[0]));
        QCOMPARE(engine->evaluate(QStringLiteral("c.setValue('Virtual', 'true'); c.value('Virtual')")).toString(),
                 QStringLiteral("true"));
        QCOMPARE(children[0]->parentComponent(), parent);
        // The first list holds only the visible children, the second all of them with the virtual
        // ones last. The child has to leave the first and move to the end of the second.
        QCOMPARE(parent->d_func()->childComponents, QList<Component *>{children[1]});
        QCOMPARE(parent->d_func()->allChildComponents, QList<Component *>({children[1], children[0]}));
    }

    // A failing default rule called by a script answers false after its box,
    // as it does for native callers; nothing escapes into the script.
    void failingDefaultRuleAnswersScriptsFalse()
    {
        Component *component = scripted(QStringLiteral("A"), "function Component() {}\n"
                                                             "Component.prototype.isDefault = function() {\n"
                                                             "    throw new Error('broken');\n"
                                                             "};\n");
        QVERIFY(component);
        // Set after the script was loaded, and before the capture starts, so the rule is already
        // in place when the script below asks for it.
        component->setValue(QStringLiteral("Default"), QStringLiteral("script"));
        Vantle::ScriptEngine *engine = m_core->controlScriptEngine();
        MessageCapture capture;
        // Three ways to the same rule: the method, the property and the value. Each has to give
        // false, and join() only yields the full text if none of them throws.
        QCOMPARE(engine
                     ->evaluate(QStringLiteral("var c = installer.componentByName('A');"
                                               "[c.isDefault(), c.default, c.value('Default')].join()"))
                     .toString(),
                 QStringLiteral("false,false,false"));
        QVERIFY(MessageCapture::contains(QStringLiteral("isDefaultError")));
    }
};

// Creates the application object that the widgets and translators in these tests need, and then
// runs the slots. The moc file is included below because the class with Q_OBJECT is defined in
// this source and not in a header.
QTEST_MAIN(tst_Component)

#include "tst_component.moc"
