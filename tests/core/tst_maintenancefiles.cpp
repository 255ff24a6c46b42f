/*
 * Checks the settings files that an installation leaves for its maintenance tool:
 * maintenancetool.ini, network.xml and, in a folder of root's, a separate secrets file. In most
 * tests writer() builds an installer core in this process, writeMaintenanceConfigFiles() writes
 * the files into the test's folder, and dump() starts a helper program from a bundle in that same
 * folder and returns as JSON what it read back. Other tests look at the files themselves: their
 * modes, their exact bytes, and what remains after a full disk, a planted link or a size limit.
 * Each test and data row gets a new folder from init(), which belongs to an ordinary user unless
 * the test hands it back to root. Tests that need root, another user or a small mounted disk skip
 * themselves where these cannot be had.
 */
#include "core/packagemanagercore.h"
#include "foundation/errors.h"
#include "foundation/initext.h"
#include "foundation/messageboxhandler.h"
#include "foundation/repository.h"

#include "../foundation/resourcefixture.h"
#include "../server/testsupport.h"
#include "../support/smalldisk.h"
#include "../support/programend.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <memory>

using Vantle::PackageManagerCore;
using Vantle::Repository;

namespace {

// Used as the password wherever one is stored, so that a plain search for this text in a log or
// file tells whether a password got there.
const QString scSecret = QStringLiteral("s3cr3t-Pa55");
// A user that is not root, who owns no file of the tests.
constexpr uid_t scOtherUser = 65534;

// Collects every message while it lives.
class MessageCapture
{
public:
    // Starts with an empty text, so messages of an earlier capture do not count. The text is
    // static, so two captures must not be alive at the same time.
    MessageCapture()
    {
        s_text.clear();
        m_previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    // Puts back the handler found by the constructor, so captures have to end in the reverse order
    // of their start.
    ~MessageCapture() { qInstallMessageHandler(m_previous); }
    static QString text() { return s_text; }

private:
    // Static because Qt takes a plain function pointer as handler. Messages are only collected and
    // not passed on, so they do not appear in the test output while a capture lives.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message) { s_text += message + '\n'; }
    static QString s_text;
    QtMessageHandler m_previous;
};

QString MessageCapture::s_text;

// Gives 0 for a path that cannot be examined, so a comparison with 0600 or 0644 fails for a
// missing file too.
mode_t modeOf(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky: a regular
    // file's 0100600 becomes 0600.
    return info.st_mode & 07777;
}

// Builds a repository in one expression for the lists below. User, password and display name stay
// empty unless given.
Repository repository(const char *url, bool isDefault, bool enabled, const QString &user = QString(),
                      const QString &password = QString(), const QString &displayName = QString())
{
    Repository result(QUrl(QString::fromLatin1(url)), isDefault);
    result.setEnabled(enabled);
    result.setUsername(user);
    result.setPassword(password);
    result.setDisplayName(displayName);
    return result;
}

// Returns the first entry with exactly this URL. Without a match the object is empty and its
// values read as empty text or false, so an expected "false" is better compared as a QJsonValue,
// which tells a missing key apart.
QJsonObject findRepository(const QJsonArray &array, const QString &url)
{
    for (const QJsonValue &value : array) {
        if (value.toObject().value(QStringLiteral("url")).toString() == url) {
            return value.toObject();
        }
    }
    return QJsonObject();
}

} // namespace

class tst_MaintenanceFiles : public QObject
{
    Q_OBJECT

private:
    // Holds the config.xml that writer() registers as a resource. It stays registered until
    // cleanup(), so it is there for the whole life of the core in a test.
    ResourceFixture m_config;
    // Serves both as the target directory of the writing core and as the folder that contains the
    // helper's bundle. Replacing it in init() deletes the folder of the test before.
    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString &name) const { return m_dir->filePath(name); }

    // An installer core in this process whose target directory is the test's folder.
    std::unique_ptr<PackageManagerCore> writer(bool withTarget = true)
    {
        // Without a target the element is left out altogether, which gives a core whose TargetDir
        // is empty; writeNeedsATargetDirectory() uses that.
        const QByteArray target = withTarget ? "<TargetDir>" + m_dir->path().toUtf8() + "</TargetDir>" : QByteArray();
        const QByteArray config = "<Installer><Name>Writer</Name><Version>1.0</Version>" + target + "</Installer>";
        QString error;
        // The resource has to be in place before the core is constructed below, since the core
        // takes its configuration from it. If that fails, the result is null, and each caller
        // checks for it.
        if (!m_config.add(config, QStringLiteral("config.xml"), QStringLiteral("/metadata/installer-config"),
                          &error)) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
        return std::make_unique<PackageManagerCore>(PackageManagerCore::InstallerMarker,
                                                    QList<Vantle::OperationBlob>(), QString(), QString(),
                                                    Vantle::Protocol::Debug);
    }

    // Runs the helper from a bundle in the test's folder: a maintenance core
    // there reads the files the test's folder holds.
    bool runHelper(const QStringList &arguments, QString *errorOutput = nullptr, bool asOtherUser = false)
    {
        // The folder that holds Tool.app is the one whose files the tool reads, so the helper has
        // to be started from this copy and not from where it was built.
        const QString macos = path(QStringLiteral("Tool.app/Contents/MacOS"));
        const QString helper = macos + QLatin1String("/corehelper");
        // Copied at the first call in a test and used again by later ones; QFile::copy() would
        // refuse to overwrite the existing file.
        if (!QFile::exists(helper)) {
            if (!QDir().mkpath(macos) || !QFile::copy(QStringLiteral(CORE_HELPER), helper)) {
                qWarning("cannot place the helper");
                return false;
            }
        }
        QProcess process;
        // Standard error is kept apart because callers search it for the helper's messages.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        // Changes user and group before the helper starts. Without --clear-groups the process
        // would keep root's supplementary groups and could read more than an ordinary user.
        if (asOtherUser) {
            process.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=%1").arg(scOtherUser),
                                                                 QStringLiteral("--regid=%1").arg(scOtherUser),
                                                                 QStringLiteral("--clear-groups"), helper}
                                                         + arguments);
        } else {
            process.start(helper, arguments);
        }
        const TestSupport::ProgramEnd end = TestSupport::waitForProgram(process, 30000, TestSupport::AtDeadline::Kill);
        if (!end.ended()) {
            qWarning("helper: %s", qPrintable(end.describe()));
            return false;
        }
        const QString standardError = QString::fromLocal8Bit(process.readAllStandardError());
        // Set before the exit code is judged, so a test that expects a failure still gets the
        // message. It stays untouched if the helper could not be placed or did not end in time.
        if (errorOutput) {
            *errorOutput = standardError;
        }
        // Only a normal exit with code 0 counts as success; a crash or any other code is false and
        // is logged with the helper's own output.
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            qWarning("helper failed: %s", qPrintable(standardError));
            return false;
        }
        return true;
    }

    QJsonObject dump(const QString &role, bool asOtherUser = false)
    {
        const QString target = path(QStringLiteral("dump.json"));
        // Removing the old dump keeps a failed run from passing off an earlier result. It also
        // lets another user create the file anew, who could not overwrite one of root's.
        QFile::remove(target);
        // Any failure gives an empty object. Tests that check for something absent must first
        // check that the object is not empty, or they would pass on a helper that never ran.
        if (!runHelper({role, QStringLiteral("dump=") + target}, nullptr, asOtherUser)) {
            return QJsonObject();
        }
        QFile file(target);
        if (!file.open(QIODevice::ReadOnly)) {
            return QJsonObject();
        }
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    void writeFile(const QString &name, const QByteArray &content)
    {
        // A failed check in here marks the test as failed but returns only from this method; the
        // calling test goes on.
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), qint64(content.size()));
    }

    QByteArray readFile(const QString &name)
    {
        // A file that cannot be opened gives the same result as an empty one, so tests that look
        // for absent text have to prove in some other way that there was content.
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // A folder of a user's, as it is when the tests do not run as root: a
        // folder of root's is an installation for every user of the machine,
        // whose files are laid out for that.
        if (::geteuid() == 0) {
            QVERIFY(::chown(QFile::encodeName(m_dir->path()).constData(), scOtherUser, scOtherUser) == 0);
        }
    }

    // Frees the resource so that the next test can register its own config.xml under the same
    // path. The folder itself stays until the next init().
    void cleanup() { m_config.release(); }

    // Written by an installer here, read back by a maintenance tool in another process.
    void roundTrip()
    {
        auto core = writer();
        QVERIFY(core);
        // The placeholder is expected back as "value Writer", because writer() names the product
        // "Writer".
        core->setValue(QStringLiteral("Custom"), QStringLiteral("value @ProductName@"));
        // These three values say what to start after the installation. They must not reach the
        // maintenance tool, which is checked after reading.
        core->setValue(QStringLiteral("RunProgram"), QStringLiteral("/bin/app"));
        core->setValue(QStringLiteral("RunProgramArguments"), QStringLiteral("--x"));
        core->setValue(QStringLiteral("RunProgramDescription"), QStringLiteral("Run it"));
        // The installation's own list of what undos left to the user is no
        // value a script sets.
        core->setValue(QStringLiteral("leftToUserByUndos"), QStringLiteral("[\"/forged/by/a/script\"]"));

        Vantle::Settings &settings = core->settings();
        settings.setDefaultRepositories(
            {repository("http://default.test/one", true, true, QStringLiteral("dana"), scSecret,
                        QStringLiteral("Default One")),
             repository("https://default.test/two", true, false, QString(), QString(), QStringLiteral("Two"))});
        settings.setUserRepositories(
            {repository("http://user.test/repo", false, true, QStringLiteral("ulla"), scSecret,
                        QStringLiteral("Lost name")),
             repository("ftp://user.test/off", false, false)});
        // Stored as the number 2, which is what the helper reports below as proxyType.
        settings.setProxyType(Vantle::Settings::ManualProxy);
        // The file keeps host, port, user and password but no proxy type, so this FtpCachingProxy
        // comes back as an HttpProxy.
        settings.setFtpProxy(QNetworkProxy(QNetworkProxy::FtpCachingProxy, QStringLiteral("ftp.proxy.test"), 2121,
                                           QStringLiteral("fred"), scSecret));
        settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("http.proxy.test"), 3128,
                                            QStringLiteral("hans"), QStringLiteral("pw")));

        // Installed just before the write, so that whatever the writing logs is searched for the
        // password.
        MessageCapture capture;
        core->writeMaintenanceConfigFiles();
        QVERIFY(!MessageCapture::text().contains(scSecret));
        QCOMPARE(modeOf(path(QStringLiteral("maintenancetool.ini"))), mode_t(0600));
        QCOMPARE(modeOf(path(QStringLiteral("network.xml"))), mode_t(0600));

        const QJsonObject read = dump(QStringLiteral("updater"));
        // Several checks below expect a value to be absent and would hold for an empty object too,
        // so the helper must have delivered something.
        QVERIFY(!read.isEmpty());

        const QJsonObject variables = read.value(QStringLiteral("variables")).toObject();
        QCOMPARE(variables.value(QStringLiteral("Custom")).toString(), QStringLiteral("value Writer"));
        // The tool's own configuration names another target directory; the written one wins.
        QCOMPARE(variables.value(QStringLiteral("TargetDir")).toString(), m_dir->path());
        QCOMPARE(variables.value(QStringLiteral("ProductName")).toString(), QStringLiteral("Writer"));
        QVERIFY(!variables.contains(QStringLiteral("RunProgram")));
        QVERIFY(!variables.contains(QStringLiteral("RunProgramArguments")));
        QVERIFY(!variables.contains(QStringLiteral("RunProgramDescription")));
        QVERIFY(!variables.contains(QStringLiteral("leftToUserByUndos")));
        // Looks into the file itself as well: the check before it would also pass if the value had
        // been written and only dropped while reading.
        QVERIFY(!QSettings(path(QStringLiteral("maintenancetool.ini")), QSettings::IniFormat)
                     .value(QStringLiteral("Variables"))
                     .toHash()
                     .contains(QStringLiteral("leftToUserByUndos")));

        const QJsonArray defaults = read.value(QStringLiteral("defaultRepositories")).toArray();
        QCOMPARE(defaults.size(), 2);
        const QJsonObject one = findRepository(defaults, QStringLiteral("http://default.test/one"));
        QCOMPARE(one.value(QStringLiteral("displayname")).toString(), QStringLiteral("Default One"));
        QCOMPARE(one.value(QStringLiteral("username")).toString(), QStringLiteral("dana"));
        QCOMPARE(one.value(QStringLiteral("password")).toString(), scSecret);
        QCOMPARE(one.value(QStringLiteral("default")).toBool(), true);
        QCOMPARE(one.value(QStringLiteral("enabled")).toBool(), true);
        const QJsonObject two = findRepository(defaults, QStringLiteral("https://default.test/two"));
        QCOMPARE(two.value(QStringLiteral("displayname")).toString(), QStringLiteral("Two"));
        QCOMPARE(two.value(QStringLiteral("enabled")).toBool(), false);

        const QJsonArray users = read.value(QStringLiteral("userRepositories")).toArray();
        QCOMPARE(users.size(), 2);
        const QJsonObject user = findRepository(users, QStringLiteral("http://user.test/repo"));
        QCOMPARE(user.value(QStringLiteral("username")).toString(), QStringLiteral("ulla"));
        QCOMPARE(user.value(QStringLiteral("password")).toString(), scSecret);
        QCOMPARE(user.value(QStringLiteral("enabled")).toBool(), true);
        QCOMPARE(user.value(QStringLiteral("default")).toBool(), false);
        // A user repository keeps its name; one without a name still shows its URL.
        QCOMPARE(user.value(QStringLiteral("displayname")).toString(), QStringLiteral("Lost name"));
        // Compared as QJsonValue and not as text or bool, so that an entry missing from the list
        // fails the test instead of reading as empty or false.
        QCOMPARE(findRepository(users, QStringLiteral("ftp://user.test/off")).value(QStringLiteral("displayname")),
                 QJsonValue(QStringLiteral("ftp://user.test/off")));
        QCOMPARE(findRepository(users, QStringLiteral("ftp://user.test/off")).value(QStringLiteral("enabled")),
                 QJsonValue(false));

        QCOMPARE(read.value(QStringLiteral("proxyType")).toInt(), 2);
        const QJsonObject ftp = read.value(QStringLiteral("ftpProxy")).toObject();
        QCOMPARE(ftp.value(QStringLiteral("type")).toInt(), int(QNetworkProxy::HttpProxy));
        QCOMPARE(ftp.value(QStringLiteral("host")).toString(), QStringLiteral("ftp.proxy.test"));
        QCOMPARE(ftp.value(QStringLiteral("port")).toInt(), 2121);
        QCOMPARE(ftp.value(QStringLiteral("user")).toString(), QStringLiteral("fred"));
        QCOMPARE(ftp.value(QStringLiteral("password")).toString(), scSecret);
        const QJsonObject http = read.value(QStringLiteral("httpProxy")).toObject();
        QCOMPARE(http.value(QStringLiteral("host")).toString(), QStringLiteral("http.proxy.test"));
        QCOMPARE(http.value(QStringLiteral("port")).toInt(), 3128);
        QCOMPARE(http.value(QStringLiteral("user")).toString(), QStringLiteral("hans"));

        // The helper's resources mark it offline-only; only an installer honours that.
        QCOMPARE(read.value(QStringLiteral("offlineOnly")).toBool(), false);

        // An installer never reads the files, even beside its bundle.
        const QJsonObject installer = dump(QStringLiteral("installer"));
        // Must hold before the checks for absent values below, which an empty object would
        // satisfy.
        QVERIFY(!installer.isEmpty());
        QCOMPARE(installer.value(QStringLiteral("offlineOnly")).toBool(), true);
        QVERIFY(!installer.value(QStringLiteral("variables")).toObject().contains(QStringLiteral("Custom")));
        QVERIFY(installer.value(QStringLiteral("userRepositories")).toArray().isEmpty());
        QCOMPARE(installer.value(QStringLiteral("proxyType")).toInt(), 0);
        // All an installer sees is the single repository of the helper's own configuration,
        // although the files with two default and two user repositories lie beside its bundle.
        const QJsonArray configured = installer.value(QStringLiteral("defaultRepositories")).toArray();
        QCOMPARE(configured.size(), 1);
        QCOMPARE(configured.first().toObject().value(QStringLiteral("url")).toString(),
                 QStringLiteral("http://config.example/repo"));
    }

    void networkXmlIsWrittenAsTheFormatSays()
    {
        auto core = writer();
        QVERIFY(core);
        // Only the HTTP proxy's data and one repository are set. The proxy type stays at 0, and
        // the FTP part still has to appear, with empty texts and port 0.
        core->settings().setUserRepositories(
            {repository("http://user.test/a", false, true, QStringLiteral("u"), QStringLiteral("p"))});
        core->settings().setHttpProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("h.test"), 8080, QStringLiteral("hu"),
                          QStringLiteral("hp")));
        core->writeMaintenanceConfigFiles();

        // Compared byte for byte: four spaces for each level and no line break after the closing
        // tag.
        const QByteArray expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<Network>\n"
                                    "    <ProxyType>0</ProxyType>\n"
                                    "    <Ftp>\n"
                                    "        <Host></Host>\n"
                                    "        <Port>0</Port>\n"
                                    "        <Username></Username>\n"
                                    "        <Password></Password>\n"
                                    "    </Ftp>\n"
                                    "    <Http>\n"
                                    "        <Host>h.test</Host>\n"
                                    "        <Port>8080</Port>\n"
                                    "        <Username>hu</Username>\n"
                                    "        <Password>hp</Password>\n"
                                    "    </Http>\n"
                                    "    <Repositories>\n"
                                    "        <Repository>\n"
                                    "            <Host>http://user.test/a</Host>\n"
                                    "            <Username>u</Username>\n"
                                    "            <Password>p</Password>\n"
                                    "            <Enabled>1</Enabled>\n"
                                    "        </Repository>\n"
                                    "    </Repositories>\n"
                                    "</Network>";
        QCOMPARE(readFile(QStringLiteral("network.xml")), expected);

        // Written again with fewer repositories, the file shrinks.
        core->settings().setUserRepositories({});
        // The second write has to replace the file as a whole. Written over the old one without
        // cutting it off, the rest of the longer text would remain after the closing tag.
        core->writeMaintenanceConfigFiles();
        // An empty list becomes a single self-closing element directly before the closing tag.
        QVERIFY(readFile(QStringLiteral("network.xml")).contains("    <Repositories/>\n</Network>"));
    }

    // A proxy chosen for one run ("--proxy") serves that run and is not
    // written down for the later ones; a choice made in the settings is.
    void proxyForOneRunIsNotStored()
    {
        auto core = writer();
        QVERIFY(core);
        Vantle::Settings &settings = core->settings();
        // The lasting choice comes first and the one for this run on top of it: proxyType() then
        // returns the second, while the file still gets the first, as the number 2.
        settings.setProxyType(Vantle::Settings::ManualProxy);
        settings.setProxyTypeForThisRun(Vantle::Settings::SystemProxy);
        QCOMPARE(settings.proxyType(), Vantle::Settings::SystemProxy);
        core->writeMaintenanceConfigFiles();
        QVERIFY2(readFile(QStringLiteral("network.xml")).contains("<ProxyType>2</ProxyType>"),
                 readFile(QStringLiteral("network.xml")).constData());

        // A lasting choice made afterwards also ends the one for this run: proxyType() returns
        // NoProxy at once and the file gets 0.
        settings.setProxyType(Vantle::Settings::NoProxy);
        QCOMPARE(settings.proxyType(), Vantle::Settings::NoProxy);
        core->writeMaintenanceConfigFiles();
        QVERIFY(readFile(QStringLiteral("network.xml")).contains("<ProxyType>0</ProxyType>"));
    }

    // The order of the repositories decides between their equal offers: the
    // maintenance tool reads them in the order the installer had them.
    void repositoryOrderSurvivesTheFiles()
    {
        auto core = writer();
        QVERIFY(core);
        QStringList expected;
        Vantle::Settings &settings = core->settings();
        settings.setDefaultRepositories({});
        // The letters are neither ascending nor descending, so a list that was sorted or went
        // through a hash somewhere would come back in another order. Adding them one at a time
        // fixes the order that is expected.
        for (const char *name : {"k", "c", "x", "a", "q", "m"}) {
            const QString url = QStringLiteral("http://default.test/") + QLatin1String(name);
            settings.addDefaultRepositories({repository(url.toLatin1().constData(), true, true)});
            expected.append(url);
        }
        for (const char *name : {"z", "b", "y", "d", "p"}) {
            const QString url = QStringLiteral("http://user.test/") + QLatin1String(name);
            settings.addUserRepositories({repository(url.toLatin1().constData(), false, true)});
            expected.append(url);
        }
        core->writeMaintenanceConfigFiles();

        // The helper reports one list for both kinds, the default repositories first and the
        // user's after them, just as "expected" was filled.
        QStringList found;
        for (const QJsonValue &value :
             dump(QStringLiteral("packagemanager")).value(QStringLiteral("repositoryOrder")).toArray()) {
            found.append(value.toString());
        }
        QCOMPARE(found, expected);
    }

    void emptyDefaultRepositoriesKeepTheConfiguration()
    {
        auto core = writer();
        QVERIFY(core);
        // An empty list must not leave the tool without any repository: it then uses the one from
        // its own configuration, known by the name "From config".
        core->settings().setDefaultRepositories({});
        core->writeMaintenanceConfigFiles();

        const QJsonArray defaults = dump(QStringLiteral("packagemanager"))
                                        .value(QStringLiteral("defaultRepositories"))
                                        .toArray();
        QCOMPARE(defaults.size(), 1);
        QCOMPARE(defaults.first().toObject().value(QStringLiteral("displayname")).toString(),
                 QStringLiteral("From config"));
    }

    void networkXmlReading_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<int>("proxyType");
        QTest::addColumn<QString>("httpHost");
        QTest::addColumn<int>("httpPort");
        QTest::addColumn<QStringList>("repositories"); // "url enabled displayname"

        // "Enabled" is read as a number and anything but 0 switches the repository on: "2" gives
        // 1, while "abc" is no number and gives 0. Without a display name the URL takes its place.
        QTest::newRow("enabled as a number")
            << QByteArray("<Network><Repositories>"
                          "<Repository><Host>http://a.test</Host><Enabled>2</Enabled></Repository>"
                          "<Repository><Host>http://b.test</Host><Enabled>abc</Enabled></Repository>"
                          "</Repositories></Network>")
            << 0 << QString() << 0
            << QStringList{"http://a.test 1 http://a.test", "http://b.test 0 http://b.test"};
        // The second repository sits inside an unknown element, so it is skipped together with
        // that element and only the named one is left.
        QTest::newRow("display name is read")
            << QByteArray("<Network><Repositories><Repository><Host>http://a.test</Host>"
                          "<DisplayName>Named</DisplayName><Enabled>1</Enabled></Repository>"
                          "<Other><Repository><Host>http://skipped.test</Host></Repository></Other>"
                          "</Repositories></Network>")
            << 0 << QString() << 0 << QStringList{"http://a.test 1 Named"};
        // The ProxyType inside "Unknown" and the Host inside "Extra" do not count, which leaves 2
        // and "h.test". The port "x" is not a number and becomes 0.
        QTest::newRow("unknown children skipped whole")
            << QByteArray("<Network><Unknown><ProxyType>1</ProxyType></Unknown><ProxyType>2</ProxyType>"
                          "<Http><Extra><Host>no</Host></Extra><Host>h.test</Host><Port>x</Port></Http></Network>")
            << 2 << QStringLiteral("h.test") << 0 << QStringList{};
        // The Network element is found below other elements too; it need not be the root.
        QTest::newRow("Network nested deeper")
            << QByteArray("<Root><Wrapper><Network><ProxyType>1</ProxyType></Network></Wrapper></Root>") << 1
            << QString() << 0 << QStringList{};
        // The element inside the second "Enabled" is the error. The repository being read is still
        // kept, with no URL and no name, which prints as " 1 ". The Http part comes after the
        // error and is never read, so the host stays empty.
        QTest::newRow("parse error keeps what was read")
            << QByteArray("<Network><ProxyType>2</ProxyType><Repositories>"
                          "<Repository><Host>http://a.test</Host><Enabled>1</Enabled></Repository>"
                          "<Repository><Enabled>1<b/></Enabled></Repository>"
                          "</Repositories><Http><Host>late.test</Host></Http></Network>")
            << 2 << QString() << 0 << QStringList{" 1 ", "http://a.test 1 http://a.test"};
        // Even a file without any XML does not stop the tool; it starts with the default values.
        QTest::newRow("not XML") << QByteArray("garbage") << 0 << QString() << 0 << QStringList{};
    }

    void networkXmlReading()
    {
        QFETCH(QByteArray, xml);
        QFETCH(int, proxyType);
        QFETCH(QString, httpHost);
        QFETCH(int, httpPort);
        QFETCH(QStringList, repositories);

        // Written by hand and not by a core, since the rows contain forms that the writer itself
        // does not produce.
        writeFile(QStringLiteral("network.xml"), xml);
        const QJsonObject read = dump(QStringLiteral("updater"));
        // The tool has to start and deliver its dump even for the damaged texts.
        QVERIFY(!read.isEmpty());
        QCOMPARE(read.value(QStringLiteral("proxyType")).toInt(), proxyType);
        QCOMPARE(read.value(QStringLiteral("httpProxy")).toObject().value(QStringLiteral("host")).toString(),
                 httpHost);
        QCOMPARE(read.value(QStringLiteral("httpProxy")).toObject().value(QStringLiteral("port")).toInt(), httpPort);
        QStringList found;
        // Only the user's repositories are compared, because those are the ones network.xml holds;
        // the default ones come from the INI file or the configuration.
        for (const QJsonValue &value : read.value(QStringLiteral("userRepositories")).toArray()) {
            const QJsonObject object = value.toObject();
            found.append(QStringLiteral("%1 %2 %3")
                             .arg(object.value(QStringLiteral("url")).toString())
                             .arg(object.value(QStringLiteral("enabled")).toBool() ? 1 : 0)
                             .arg(object.value(QStringLiteral("displayname")).toString()));
        }
        // The expected lists are in sorted order, so " 1 " with its leading space stands before
        // the URLs.
        found.sort();
        QCOMPARE(found, repositories);
    }

    void filesStayPrivate_data()
    {
        QTest::addColumn<bool>("existing");
        // The second row starts from files with mode 0644. Writing must tighten them and not take
        // over the mode it finds.
        QTest::newRow("new files") << false;
        QTest::newRow("files that were readable by all") << true;
    }

    void filesStayPrivate()
    {
        QFETCH(bool, existing);
        if (existing) {
            writeFile(QStringLiteral("maintenancetool.ini"), "[General]\n");
            writeFile(QStringLiteral("network.xml"), "<Network/>");
            for (const char *name : {"maintenancetool.ini", "network.xml"}) {
                // Set explicitly, since the mode of a new file depends on the umask of whoever
                // runs the tests.
                QVERIFY(::chmod(QFile::encodeName(path(QLatin1String(name))).constData(), 0644) == 0);
            }
        }
        auto core = writer();
        QVERIFY(core);
        core->settings().setUserRepositories({repository("http://u.test", false, true, QStringLiteral("u"), scSecret)});
        core->writeMaintenanceConfigFiles();
        // The folder belongs to an ordinary user, so both files must be for their owner alone.
        QCOMPARE(modeOf(path(QStringLiteral("maintenancetool.ini"))), mode_t(0600));
        QCOMPARE(modeOf(path(QStringLiteral("network.xml"))), mode_t(0600));
        // The password really is in this file, which is why its mode matters.
        QVERIFY(readFile(QStringLiteral("network.xml")).contains(scSecret.toUtf8()));
    }

    void iniWriteFailureLeavesNetworkXml()
    {
        auto core = writer();
        QVERIFY(core);
        // A folder with the name of the INI file makes the write fail for root as well, whom file
        // permissions would not stop.
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("maintenancetool.ini")));
        writeFile(QStringLiteral("network.xml"), "<Network>old</Network>");
        // A changed setting, so that a network.xml written in spite of the failure would differ
        // from the old text.
        core->settings().setProxyType(Vantle::Settings::SystemProxy);

        QString message;
        try {
            core->writeMaintenanceConfigFiles();
        } catch (const Vantle::Error &error) {
            message = error.message();
        }
        QCOMPARE(message, QStringLiteral("Could not write installer configuration to %1: Access error")
                              .arg(path(QStringLiteral("maintenancetool.ini"))));
        // The INI file is written first, and its failure ends the whole call before network.xml is
        // touched.
        QCOMPARE(readFile(QStringLiteral("network.xml")), QByteArray("<Network>old</Network>"));
    }

    // On a full disk the write names the device's reason, not an access
    // error.
    void iniWriteOnFullDiskNamesTheReason()
    {
        // Mounted over the test's folder before the core is made, so that the files the core
        // writes there land on the small disk.
        const SmallDisk disk(m_dir->path(), QStringLiteral("size=64k"));
        if (!disk.isMounted()) {
            QSKIP(SmallDisk::cannotMount);
        }
        auto core = writer();
        QVERIFY(core);
        {
            // The inner scope closes the file before the core writes. Unbuffered, each write
            // reports at once what the disk took, and the loop ends at the first block that does
            // not fit whole.
            QFile filler(path(QStringLiteral("filler")));
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size()) {
            }
        }

        QString message;
        try {
            core->writeMaintenanceConfigFiles();
        } catch (const Vantle::Error &error) {
            message = error.message();
        }
        core.reset();
        QVERIFY2(message.startsWith(QStringLiteral("Could not write installer configuration to %1: ")
                                        .arg(path(QStringLiteral("maintenancetool.ini")))),
                 qPrintable(message));
        // The end of the message has to be the system's own reason; the general "Access error" of
        // the test above would mislead here.
        QVERIFY2(message.endsWith(QLatin1String("No space left on device")), qPrintable(message));
    }

    void iniTextIsWhatQtWrites_data()
    {
        QTest::addColumn<QVariantMap>("values");
        // The password contains the characters that separate keys, values and list items in an INI
        // file, and quotes as well.
        const QVariant one = QVariant::fromValue(
            repository("http://default.test/one", true, true, QStringLiteral("dana"), QStringLiteral("p=w;d,\"x\"")));
        const QVariant two = QVariant::fromValue(
            repository("https://default.test/zwei", true, false, QString(), QString(), QStringLiteral("Grüße")));
        // A hash and not a plain text, so it is stored in serialised form and tests another kind
        // of value than the "Plain" rows do.
        QVariantHash variables;
        variables.insert(QStringLiteral("TargetDir"), QStringLiteral("/opt/app"));
        QTest::newRow("no repository")
            << QVariantMap{{QStringLiteral("Variables"), variables},
                           {QStringLiteral("DefaultRepositories"), QVariantList()}};
        QTest::newRow("one repository")
            << QVariantMap{{QStringLiteral("Variables"), variables},
                           {QStringLiteral("DefaultRepositories"), QVariantList{one}}};
        QTest::newRow("two repositories")
            << QVariantMap{{QStringLiteral("Variables"), variables},
                           {QStringLiteral("DefaultRepositories"), QVariantList{one, two}}};
        // Each text runs twice: inside the variables' hash, and as a plain value where the INI
        // escaping applies to it directly. The texts cover separators, outer spaces, control
        // characters, a leading "@", a null character, and characters beyond the 16-bit range.
        for (const QString &text :
             {QStringLiteral("a=b;c,d"), QStringLiteral(" leading and trailing "), QStringLiteral("tab\there\nnew"),
              QStringLiteral("quote\" back\\slash"), QStringLiteral("Grüße ✓ 𝄞"), QStringLiteral("@at"),
              QString(QStringLiteral("nul") + QChar(0) + QStringLiteral("abc")),
              QStringLiteral("\x01" "abcdef\x7f" "F0")}) {
            QVariantHash escaped;
            escaped.insert(QStringLiteral("Text"), text);
            // The text goes into the row name as hex because it may hold line breaks or a null
            // character, which a name cannot show.
            QTest::newRow(qPrintable(QStringLiteral("variable %1").arg(text.toUtf8().toHex().constData())))
                << QVariantMap{{QStringLiteral("Variables"), escaped}};
            QTest::newRow(qPrintable(QStringLiteral("text %1").arg(text.toUtf8().toHex().constData())))
                << QVariantMap{{QStringLiteral("Plain"), text}};
        }
        QTest::newRow("bytes") << QVariantMap{{QStringLiteral("Bytes"), QByteArray("\0\x7f\xff, =;", 9)}};
        // A list is joined with commas, so an item with a comma of its own must be quoted, and an
        // empty item must not vanish.
        QTest::newRow("texts") << QVariantMap{{QStringLiteral("List"), QStringList{QStringLiteral("a,b"), QString()}}};
        QTest::newRow("no value") << QVariantMap{{QStringLiteral("None"), QVariant()}};
    }

    // The INI file is written as Qt's settings class writes it, byte for
    // byte, so that every reader of the format reads the same values back.
    void iniTextIsWhatQtWrites()
    {
        QFETCH(QVariantMap, values);
        const QString file = path(QStringLiteral("qt.ini"));
        {
            // The reference file comes from QSettings itself. The inner scope closes the settings
            // object before the file is read below, and the status check makes sure that there is
            // something valid to compare with.
            QSettings settings(file, QSettings::IniFormat);
            for (auto it = values.cbegin(); it != values.cend(); ++it) {
                settings.setValue(it.key(), it.value());
            }
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
        }
        QMap<QString, QVariant> map;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            map.insert(it.key(), it.value());
        }
        // The comparison covers the bytes and not the values read back, so a difference in quoting
        // or in the order of the keys also fails.
        QCOMPARE(Vantle::iniFileText(map), readFile(QStringLiteral("qt.ini")));
    }

    void iniNotWrittenWholeFails_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("a file that was there keeps what it held") << true;
        QTest::newRow("no file is left") << false;
    }

    // The disk takes part of the INI file, not all of it: the write fails
    // and leaves the file as it was, or none.
    void iniNotWrittenWholeFails()
    {
        // Large enough for the core and the old file, yet small enough to be filled to an exact
        // remainder below.
        const SmallDisk disk(m_dir->path(), QStringLiteral("size=256k"));
        if (!disk.isMounted()) {
            QSKIP(SmallDisk::cannotMount);
        }
        QFETCH(bool, existing);
        const QString folder = m_dir->path();
        const QByteArray old = "[General]\nold=1\n";
        if (existing) {
            writeFile(QStringLiteral("maintenancetool.ini"), old);
        }
        auto core = writer();
        QVERIFY(core);
        // Twice the room that is left.
        core->setValue(QStringLiteral("Big"), QString(16 * 1024, QLatin1Char('b')));
        {
            // Measured only now, after the old file is written and the core is built, so that
            // whatever they took from the disk is already counted.
            struct statvfs info;
            QCOMPARE(::statvfs(QFile::encodeName(folder).constData(), &info), 0);
            // Leaves two blocks of 4096 bytes free and rounds the filler down to whole blocks.
            // With 40 free blocks, 163840 - 8192 = 155648 bytes, or 38 blocks, are filled. The
            // 16384 characters of "Big" then need twice the 8192 bytes that remain.
            const qint64 fill = (qint64(info.f_bavail) * qint64(info.f_frsize) - 2 * 4096) / 4096 * 4096;
            QFile filler(path(QStringLiteral("filler")));
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            // Has to take every byte, or more room than intended would remain and the INI file
            // might fit.
            QCOMPARE(filler.write(QByteArray(int(fill), 'f')), fill);
        }

        QString message;
        try {
            core->writeMaintenanceConfigFiles();
        } catch (const Vantle::Error &error) {
            message = error.message();
        }
        core.reset();
        QVERIFY2(message.startsWith(QStringLiteral("Could not write installer configuration to %1: ")
                                        .arg(path(QStringLiteral("maintenancetool.ini")))),
                 qPrintable(message));
        // The full list of names, hidden ones included, so that a partly written temporary file
        // left behind would fail the test.
        QStringList expected{QStringLiteral("filler")};
        if (existing) {
            expected.append(QStringLiteral("maintenancetool.ini"));
            QCOMPARE(readFile(QStringLiteral("maintenancetool.ini")), old);
        }
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), expected);
    }

    // The files hold passwords: a link planted in their place must not send
    // them elsewhere, and the file it points to stays as it was.
    void writeRefusesLinks_data()
    {
        // In the second row the INI file is written normally first, so the refusal has to come
        // from the handling of network.xml itself.
        QTest::addColumn<QString>("name");
        QTest::newRow("INI file") << QStringLiteral("maintenancetool.ini");
        QTest::newRow("network.xml") << QStringLiteral("network.xml");
    }

    void writeRefusesLinks()
    {
        QFETCH(QString, name);
        // The link leads out of the installation, so anything written through it would change a
        // file that has nothing to do with it.
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QString victim = outside.filePath(QStringLiteral("victim"));
        {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("untouched");
        }
        // A known mode different from 0600, so that tightening the rights through the link would
        // show as well as writing through it.
        QVERIFY(::chmod(QFile::encodeName(victim).constData(), 0644) == 0);
        QVERIFY(QFile::link(victim, path(name)));
        auto core = writer();
        QVERIFY(core);
        // Gives the write a password to store, which is the content that must not end up behind
        // the link.
        core->settings().setUserRepositories({repository("http://u.test", false, true, QStringLiteral("u"), scSecret)});

        QString message;
        try {
            core->writeMaintenanceConfigFiles();
        } catch (const Vantle::Error &error) {
            message = error.message();
        }
        // The message must name the path of the link, so the user can see which file was refused.
        QVERIFY2(message.contains(path(name)), qPrintable(message));
        QFile file(victim);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("untouched"));
        QCOMPARE(modeOf(victim), mode_t(0644));
        // The link is neither followed nor replaced by a regular file; it is left for the user to
        // deal with.
        QVERIFY(QFileInfo(path(name)).isSymLink());
    }

    void writeNeedsATargetDirectory()
    {
        // The current directory is moved to an empty folder, so files written under a relative
        // name would be found there.
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        auto core = writer(false);
        QVERIFY(core);
        QVERIFY(core->value(QStringLiteral("TargetDir")).isEmpty());
        bool thrown = false;
        try {
            core->writeMaintenanceConfigFiles();
        } catch (const Vantle::Error &) {
            thrown = true;
        }
        // Put back before the remaining checks: a failed check returns at once and would leave
        // later tests in a folder that is being deleted.
        QVERIFY(QDir::setCurrent(previous));
        QVERIFY(thrown);
        // An empty target joined with "/maintenancetool.ini" would name a file in the root
        // directory, so that place is checked too.
        QVERIFY(!QFile::exists(QStringLiteral("/maintenancetool.ini")));
        QVERIFY(!QFile::exists(QStringLiteral("/network.xml")));
        QVERIFY(QDir(work.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // A damaged or forged INI file ends the start with a message, never an abort.
    void corruptIniIsAnError_data()
    {
        QTest::addColumn<QByteArray>("ini");

        // A serialised list (type 9; the settings' stream format has no null
        // flag) that claims 2^31-1 elements.
        QByteArray forged;
        // QDataStream writes the most significant byte first, so the forged value is eight bytes:
        // 00 00 00 09 for the type and 7f ff ff ff for the count. No element follows.
        QDataStream stream(&forged, QIODevice::WriteOnly);
        stream << quint32(QMetaType::QVariantList) << quint32(0x7fffffff);
        QByteArray escaped;
        // Each byte becomes "\x" and exactly two hex digits, the form an INI file uses for such
        // bytes. The 9 gives "9", which is padded to "\x09".
        for (const char byte : qAsConst(forged)) {
            escaped += "\\x" + QByteArray::number(uchar(byte), 16).rightJustified(2, '0');
        }
        QTest::newRow("huge list count") << QByteArray("[General]\nDefaultRepositories=\"@Variant(" + escaped + ")\"\n");
        // A valid INI file whose value has the wrong type: a text where a table of variables
        // belongs.
        QTest::newRow("variables as text") << QByteArray("[General]\nVariables=text\n");
        QTest::newRow("repositories as text") << QByteArray("[General]\nDefaultRepositories=abc\n");
        // Read as a list of two texts. The list itself is well formed, but its elements are not
        // repositories.
        QTest::newRow("repositories of numbers") << QByteArray("[General]\nDefaultRepositories=1, 2\n");
    }

    void corruptIniIsAnError()
    {
        QFETCH(QByteArray, ini);
        writeFile(QStringLiteral("maintenancetool.ini"), ini);
        const QString macos = path(QStringLiteral("Tool.app/Contents/MacOS"));
        QVERIFY(QDir().mkpath(macos));
        QVERIFY(QFile::copy(QStringLiteral(CORE_HELPER), macos + QLatin1String("/corehelper")));
        QProcess process;
        // Started directly and not through runHelper(), which only tells success from failure;
        // here the exact exit code counts.
        process.start(macos + QLatin1String("/corehelper"), {QStringLiteral("updater")});
        QVERIFY(TestSupport::waitForProgram(process, 30000).ended());
        const QString output = QString::fromLocal8Bit(process.readAllStandardError());
        // A process ended by a signal would report a crash. A normal exit with code 1 shows that
        // the tool noticed the damage and ended by itself.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(output.contains(QStringLiteral("The maintenance configuration %1 is corrupt")
                                     .arg(QDir::cleanPath(path(QStringLiteral("maintenancetool.ini"))))),
                 qPrintable(output));
    }

    // In a folder of root's, which every user of the machine reads, the INI
    // file and network.xml are for all to read and hold no user name or
    // password; those are in the secrets file, root's alone. Root's tool
    // reads all back; another user's reads the settings without the
    // secrets; one that cannot read a settings file says so.
    void rootsFolderKeepsSecretsApart()
    {
        // Only root can hand the folder to root and start the helper as somebody else; without
        // that there is nothing to compare.
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
            QSKIP("Needs root and setpriv to read as another user.");
        }
        // Undoes what init() did, since the owner of the folder decides how the files are laid
        // out. The mode 0777 afterwards lets the helper of the other user write its dump.json
        // here.
        QVERIFY(::chown(QFile::encodeName(m_dir->path()).constData(), 0, 0) == 0);
        QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0777) == 0);
        auto core = writer();
        QVERIFY(core);
        Vantle::Settings &settings = core->settings();
        // One repository with credentials and one without, so a reader can also be seen to add
        // none where there were none.
        settings.setDefaultRepositories({repository("http://default.test/one", true, true, QStringLiteral("dana"),
                                                    scSecret),
                                         repository("http://default.test/open", true, true)});
        settings.setUserRepositories(
            {repository("http://user.test/repo", false, true, QStringLiteral("ulla"), scSecret)});
        settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("http.proxy.test"), 3128,
                                            QStringLiteral("hans"), scSecret));
        core->writeMaintenanceConfigFiles();

        const QString secretsName = QStringLiteral("maintenancetool.secrets.xml");
        // User names are searched for as well as the password: both count as secrets in the files
        // that everybody may read.
        for (const QString &name : {QStringLiteral("maintenancetool.ini"), QStringLiteral("network.xml")}) {
            QCOMPARE(modeOf(path(name)), mode_t(0644));
            const QByteArray content = readFile(name);
            QVERIFY2(!content.contains(scSecret.toUtf8()) && !content.contains("dana") && !content.contains("ulla")
                         && !content.contains("hans"),
                     content.constData());
        }
        QCOMPARE(modeOf(path(secretsName)), mode_t(0600));
        QVERIFY(readFile(secretsName).contains(scSecret.toUtf8()));
        // The address of the proxy is a setting and not a secret, so it stays in the file that
        // everybody can read.
        QVERIFY(readFile(QStringLiteral("network.xml")).contains("http.proxy.test"));

        // Flattens a dump to one line for each repository and one for the proxy, each as "address
        // user password". Missing credentials leave two spaces at the end. Sorting makes the order
        // in the dump irrelevant.
        const auto credentialsOf = [](const QJsonObject &read) {
            QStringList found;
            for (const QString &key : {QStringLiteral("defaultRepositories"), QStringLiteral("userRepositories")}) {
                for (const QJsonValue &value : read.value(key).toArray()) {
                    const QJsonObject object = value.toObject();
                    found.append(QStringLiteral("%1 %2 %3").arg(object.value(QStringLiteral("url")).toString(),
                                                                object.value(QStringLiteral("username")).toString(),
                                                                object.value(QStringLiteral("password")).toString()));
                }
            }
            const QJsonObject http = read.value(QStringLiteral("httpProxy")).toObject();
            found.append(QStringLiteral("proxy %1 %2 %3").arg(http.value(QStringLiteral("host")).toString(),
                                                              http.value(QStringLiteral("user")).toString(),
                                                              http.value(QStringLiteral("password")).toString()));
            found.sort();
            return found;
        };
        const QJsonObject roots = dump(QStringLiteral("updater"));
        QCOMPARE(credentialsOf(roots),
                 (QStringList{QStringLiteral("http://default.test/one dana ") + scSecret,
                              QStringLiteral("http://default.test/open  "),
                              QStringLiteral("http://user.test/repo ulla ") + scSecret,
                              QStringLiteral("proxy http.proxy.test hans ") + scSecret}));
        // The same files read as a user who may not open the secrets file: the addresses are
        // complete, the credentials empty, and the start does not fail.
        const QJsonObject others = dump(QStringLiteral("updater"), true);
        QCOMPARE(credentialsOf(others),
                 (QStringList{QStringLiteral("http://default.test/one  "), QStringLiteral("http://default.test/open  "),
                              QStringLiteral("http://user.test/repo  "), QStringLiteral("proxy http.proxy.test  ")}));
        QCOMPARE(others.value(QStringLiteral("variables")).toObject().value(QStringLiteral("TargetDir")).toString(),
                 m_dir->path());

        // Takes the right to read from one file at a time. Settings that cannot be read are an
        // error with a message, unlike the secrets file, whose absence of rights is accepted.
        for (const QString &name : {QStringLiteral("maintenancetool.ini"), QStringLiteral("network.xml")}) {
            QVERIFY(::chmod(QFile::encodeName(path(name)).constData(), 0600) == 0);
            QString output;
            QVERIFY(!runHelper({QStringLiteral("updater")}, &output, true));
            // Given back before the output is checked, so that in the next round only the other
            // file is closed.
            QVERIFY(::chmod(QFile::encodeName(path(name)).constData(), 0644) == 0);
            QVERIFY2(output.contains(QStringLiteral("Cannot read the settings file %1 of the installation: ")
                                         .arg(QDir::cleanPath(path(name)))),
                     qPrintable(output));
        }
    }

    // A write that breaks off (a full disk, a size limit, a crash) must leave
    // the user's repositories and proxy passwords of the last run in place.
    void networkXmlWriteFailureKeepsTheOldFile()
    {
        const QByteArray old = "<Network><Repositories><Repository><Host>http://old.test</Host>"
                               "</Repository></Repositories></Network>";
        writeFile(QStringLiteral("network.xml"), old);
        auto core = writer();
        QVERIFY(core);
        // 400 passwords of 200 characters are 80000 bytes even without the URLs and tags, far
        // above the limit of 16384 set below.
        QSet<Repository> many;
        for (int i = 0; i < 400; ++i) {
            many.insert(repository(qPrintable(QStringLiteral("http://host%1.test/a/long/path/to/the/repository").arg(i)),
                                   false, true, QStringLiteral("user"), QString(200, QLatin1Char('p'))));
        }
        core->settings().setUserRepositories(many);

        // Files of this process may grow to 16 KiB: enough for the INI file,
        // too little for the new network.xml.
        struct rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Without this, the system would kill the process with the signal SIGXFSZ at the limit;
        // ignored, the write just returns an error.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = saved;
        // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
        // afterwards without special rights.
        limited.rlim_cur = 16 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        // Whether the failure is reported by an exception is not tested here. It must only not
        // leave the test before the limit and the signal handler are restored.
        try {
            core->writeMaintenanceConfigFiles();
        } catch (const Vantle::Error &) {
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);

        // Both checks come after the restoring, because a failed check returns at once and the
        // limit would then hold for later tests.
        QCOMPARE(readFile(QStringLiteral("network.xml")), old);
        // Looks for any name with "network" in it, hidden files included, so that a partly written
        // temporary copy would be found.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("network")),
                 QStringList{QStringLiteral("network.xml")});
    }

    void installationLog_data()
    {
        // "actions" are passed to the helper after the role, in this order. An empty "logFile"
        // means that no log may be left in the folder.
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("logFile");

        const QString standard = QStringLiteral("InstallationLog.txt");
        QTest::newRow("installer that succeeded") << "installer" << QStringList{"succeed"} << standard;
        // A folder that was there stays as it was.
        QTest::newRow("installer that did not run") << "installer" << QStringList{} << QString();
        // An installer that failed or was cancelled leaves no log, while an updater or package
        // manager keeps one, since its installation is still there.
        QTest::newRow("failed installer") << "installer" << QStringList{"fail"} << QString();
        QTest::newRow("cancelled installer") << "installer" << QStringList{"cancel"} << QString();
        QTest::newRow("uninstaller") << "uninstaller" << QStringList{} << QString();
        QTest::newRow("failed updater") << "updater" << QStringList{"fail"} << standard;
        QTest::newRow("cancelled package manager") << "packagemanager" << QStringList{"cancel"} << standard;
        QTest::newRow("named log") << "installer" << QStringList{"set=LogFileName=custom.log", "succeed"}
                                   << QStringLiteral("custom.log");
        // From the helper's folder MacOS, three steps up lead out of the bundle to the test's
        // folder, so the target is "missing" inside it. That folder does not exist, and no log is
        // written.
        QTest::newRow("missing target directory")
            << "installer" << QStringList{"set=TargetDir=@InstallerDirPath@/../../../missing", "succeed"}
            << QString();
        // The name comes back from the tool's settings, which its user may edit.
        QTest::newRow("updater's log outside its target")
            << "updater"
            << QStringList{"set=TargetDir=@InstallerDirPath@/../..", "set=LogFileName=../outside.log", "fail"}
            << QString();
        // A log name from a value is used only inside the installation; the
        // log goes where the configuration puts it.
        QTest::newRow("installer's log name leading out")
            << "installer" << QStringList{"set=LogFileName=../outside-of-the-installation.log", "succeed"}
            << standard;
        QTest::newRow("absolute log name")
            << "installer" << QStringList{"set=LogFileName=" + path(QStringLiteral("../outside-of-the-installation.log")),
                                          "succeed"}
            << standard;
        // Named in the log only quoted and escaped: it forges no line.
        QTest::newRow("log name with a line break")
            << "installer" << QStringList{"set=LogFileName=x.log\nforged line", "succeed"} << standard;
    }

    void editedTargetGetsNothing_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("succeeds");
        // Merely starting the tool succeeds in spite of the strange target; only the writing in
        // the second row is refused with an error.
        QTest::newRow("started") << QStringList{} << true;
        QTest::newRow("settings written") << QStringList{QStringLiteral("write")} << false;
    }

    // A maintenance tool's settings file is its user's to edit. A target
    // named there that is not the folder of the tool is not the tool's to
    // change: it gets neither the tool's settings files nor the carrying out
    // of a journal a killed run of another tool left there.
    void editedTargetGetsNothing()
    {
        QFETCH(QStringList, actions);
        QFETCH(bool, succeeds);
        writeFile(QStringLiteral("Tool.dat"), "the tool's data");
        QVERIFY(QDir().mkpath(path(QStringLiteral("other"))));
        writeFile(QStringLiteral("other/kept.txt"), "kept aside\n");
        {
            // The inner scope makes QSettings write the file before the helper starts. The target
            // named in it is a folder beside the tool and not the one the tool is in.
            QSettings ini(path(QStringLiteral("maintenancetool.ini")), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Variables"),
                         QVariantHash{{QStringLiteral("TargetDir"), path(QStringLiteral("other"))}});
        }
        const QString journal = path(QStringLiteral("other/maintenancetool.dat.journal"));
        // The journal helper sets a file aside and then ends without finishing its journal, which
        // leaves the folder as a killed run would.
        QProcess killedRun;
        killedRun.start(
            QStringLiteral(JOURNAL_HELPER),
            {journal, QStringLiteral("begin"), QStringLiteral("aside=") + path(QStringLiteral("other/kept.txt"))});
        QVERIFY(TestSupport::waitForProgram(killedRun, 30000).ended());
        // The output has to confirm that the file was set aside, or the check at the end would
        // prove nothing about the journal.
        QVERIFY2(killedRun.readAllStandardOutput().contains("aside 1 "), "the journal helper did not set aside");
        // Taken after the journal helper ran, so it holds the journal and the state the killed run
        // left, which the tool must not change.
        const QStringList before = QDir(path(QStringLiteral("other"))).entryList(QDir::Files | QDir::Hidden);

        QString errors;
        QCOMPARE(runHelper(QStringList{QStringLiteral("updater")} + actions, &errors), succeeds);
        if (!succeeds) {
            QVERIFY2(
                errors.contains(
                    QStringLiteral("does not belong to the installation in %1").arg(path(QStringLiteral("other")))),
                qPrintable(errors));
        }
        QCOMPARE(QDir(path(QStringLiteral("other"))).entryList(QDir::Files | QDir::Hidden), before);
        // Carrying out the journal would have brought this file back; that it is still gone shows
        // that the tool left the journal alone.
        QVERIFY(!QFile::exists(path(QStringLiteral("other/kept.txt"))));
    }

    // Written at process end, so the helper's exit decides.
    void installationLog()
    {
        QFETCH(QString, role);
        QFETCH(QStringList, actions);
        QFETCH(QString, logFile);

        const QString outside = QDir::cleanPath(path(QStringLiteral("../outside-of-the-installation.log")));
        // This path lies outside the temporary folder and is not deleted with it, so a file from
        // an earlier run has to go first.
        QFile::remove(outside);
        QVERIFY(runHelper(QStringList{role} + actions));
        // Lists every log or text file of the folder, so a second log under another name fails the
        // comparison as well.
        const QStringList logs = QDir(m_dir->path()).entryList({QStringLiteral("*.txt"), QStringLiteral("*.log")},
                                                               QDir::Files);
        QCOMPARE(logs, logFile.isEmpty() ? QStringList() : QStringList{logFile});
        if (!logFile.isEmpty()) {
            const QByteArray log = readFile(logFile);
            // The log has to begin with the line about the invocation, which shows that it was
            // written from the start of the run.
            QVERIFY(log.startsWith("************************************* Invoked: "));
            QVERIFY(log.contains("Operations sanity check succeeded."));
            // The text may occur in the log, but not at the beginning of a line, where it would
            // look like an entry of its own.
            QVERIFY2(!log.contains("\nforged line"), log.constData());
        }
        QVERIFY(!QFile::exists(outside));
    }

    // A maintenance tool of an unprivileged user in a folder of root's writes
    // its files through the privileged server: they are root's, the settings
    // for every user to read, without the passwords, which are in the
    // secrets file, root's alone. The user's next start reads the settings
    // without rights; its next write, which never saw the secrets, keeps
    // them.
    void serverWritesTheFilesForEveryUser()
    {
        uid_t uid = 0;
        gid_t gid = 0;
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
            QSKIP("Needs root and setpriv to run a maintenance tool as an unprivileged user.");
        }
        // The server works only where every folder on the path is root's.
        QVERIFY(::chown(QFile::encodeName(m_dir->path()).constData(), 0, 0) == 0);
        // Fills uid and gid with an unprivileged user under whom the tool runs. Its own folder,
        // made next, takes the socket and the dump, as it cannot write to the target.
        QVERIFY(TestSupport::ensureTestUser(&uid, &gid));
        const QString userFolder = TestSupport::makeUserFolder(m_dir->path(), uid, gid);
        QVERIFY(!userFolder.isEmpty());
        const QString target = path(QStringLiteral("target"));
        const QString macos = target + QLatin1String("/Tool.app/Contents/MacOS");
        QVERIFY(QDir().mkpath(macos));
        // Others may enter and read the target but not write there, so the files can only come
        // into being through the server.
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0755) == 0);
        QVERIFY(QFile::copy(QStringLiteral(CORE_HELPER), macos + QLatin1String("/corehelper")));

        const QString socket = userFolder + QLatin1String("/server.sock");
        const QString key = QStringLiteral("{maintenance-files-key}");
        QProcess server;
        QVERIFY(TestSupport::startDebugServer(&server, socket, key));
        // Failed checks return from the test at once, so the server is stopped by a guard and not
        // by a call at the end.
        const auto stopServer = qScopeGuard([&server] {
            server.kill();
            server.waitForFinished(5000);
        });

        // Runs the tool as the test user (or as another, for the reading test).
        const auto runAs = [&](uid_t user, gid_t group, const QString &program, const QStringList &arguments,
                               QByteArray *output) {
            // The result is true only if the program succeeded within 60 seconds. The output is
            // handed over in either case, so that a failed run can be explained.
            QProcess process;
            TestSupport::startAsUser(&process, user, group, program, arguments, key);
            const bool succeeded =
                TestSupport::waitForProgram(process, 60000, TestSupport::AtDeadline::Kill).succeeded();
            *output = process.readAll();
            return succeeded;
        };
        const QString tool = macos + QLatin1String("/corehelper");
        QByteArray output;
        // The order of the actions matters: the values are set first, then the rights are gained,
        // the files written and the rights dropped again.
        QVERIFY2(runAs(uid, gid, tool,
                       {QStringLiteral("updater"), QStringLiteral("server=") + socket,
                        QStringLiteral("repository=default,http://default.test,dana,") + scSecret,
                        QStringLiteral("repository=user,http://user.test,ulla,") + scSecret,
                        QStringLiteral("set=Custom=written by the server"), QStringLiteral("gain"),
                        QStringLiteral("write"), QStringLiteral("drop")},
                       &output),
                 output.constData());

        const QString ini = target + QLatin1String("/maintenancetool.ini");
        const QString network = target + QLatin1String("/network.xml");
        const QString secrets = target + QLatin1String("/maintenancetool.secrets.xml");
        // Run after each write. The checks in it return only from this function, so a failure
        // marks the test as failed while the test goes on.
        const auto verifyFiles = [&] {
            for (const QString &file : {ini, network, secrets}) {
                const QFileInfo info(file);
                QVERIFY2(info.isFile(), qPrintable(file));
                // Root as owner shows that the server created the files and not the tool, which
                // runs as the test user.
                QCOMPARE(info.ownerId(), 0u);
                QCOMPARE(modeOf(file), mode_t(file == secrets ? 0600 : 0644));
                // Another unprivileged user reads the settings, and no secret.
                QByteArray read;
                // A third user, neither root nor the one who ran the tool, can read the INI file
                // and network.xml; for the secrets file the reading itself must fail.
                QCOMPARE(runAs(uid + 1, gid + 1, QStringLiteral("cat"), {file}, &read), file != secrets);
                QVERIFY(!read.contains(scSecret.toUtf8()));
            }
            QVERIFY(readFile(QStringLiteral("target/maintenancetool.secrets.xml")).contains(scSecret.toUtf8()));
        };
        verifyFiles();
        // The folder is still root's alone, and nothing was left beside the files.
        QCOMPARE(QFileInfo(target).ownerId(), 0u);
        // Hidden entries are listed too, so a temporary file left beside the finished ones would
        // be noticed.
        QStringList entries = QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        entries.sort();
        QCOMPARE(entries, QStringList({QStringLiteral("Tool.app"), QStringLiteral("maintenancetool.ini"),
                                       QStringLiteral("maintenancetool.secrets.xml"), QStringLiteral("network.xml")}));

        // A fresh maintenance tool of the user reads them without any rights,
        // the passwords aside; written again, the secrets stay.
        const QString dumpFile = userFolder + QLatin1String("/dump.json");
        // Reads the dump from the test user's folder, the only place where the tool run as that
        // user can write it. An unreadable file gives an empty object.
        const auto dumped = [&dumpFile] {
            QFile file(dumpFile);
            return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
        };
        // This tool starts from the files, writes them again through the server and only then
        // dumps what it holds. Its memory never contained a password at any point.
        QVERIFY2(runAs(uid, gid, tool,
                       {QStringLiteral("updater"), QStringLiteral("server=") + socket,
                        QStringLiteral("gain"), QStringLiteral("write"), QStringLiteral("drop"),
                        QStringLiteral("dump=") + dumpFile},
                       &output),
                 output.constData());
        const QJsonObject read = dumped();
        QCOMPARE(read.value(QStringLiteral("variables")).toObject().value(QStringLiteral("Custom")).toString(),
                 QStringLiteral("written by the server"));
        const QJsonObject defaultRepository = findRepository(
            read.value(QStringLiteral("defaultRepositories")).toArray(), QStringLiteral("http://default.test"));
        QCOMPARE(defaultRepository.value(QStringLiteral("username")).toString(), QString());
        QCOMPARE(defaultRepository.value(QStringLiteral("password")).toString(), QString());
        // The second write came from a tool without the credentials, yet the secrets file must
        // still hold them and the modes must be unchanged.
        verifyFiles();

        // Root's tool reads them whole.
        QVERIFY2(runAs(0, 0, tool, {QStringLiteral("updater"), QStringLiteral("dump=") + dumpFile}, &output),
                 output.constData());
        // Started as root without a server, the tool can open the secrets file itself and puts the
        // credentials back with their repositories.
        const QJsonObject roots = dumped();
        QCOMPARE(roots.value(QStringLiteral("variables")).toObject().value(QStringLiteral("Custom")).toString(),
                 QStringLiteral("written by the server"));
        const QJsonObject rootsDefault = findRepository(
            roots.value(QStringLiteral("defaultRepositories")).toArray(), QStringLiteral("http://default.test"));
        QCOMPARE(rootsDefault.value(QStringLiteral("username")).toString(), QStringLiteral("dana"));
        QCOMPARE(rootsDefault.value(QStringLiteral("password")).toString(), scSecret);
        // The user's repository was written to another file than the default one, so its
        // credentials are checked separately.
        const QJsonObject userRepository = findRepository(
            roots.value(QStringLiteral("userRepositories")).toArray(), QStringLiteral("http://user.test"));
        QCOMPARE(userRepository.value(QStringLiteral("username")).toString(), QStringLiteral("ulla"));
        QCOMPARE(userRepository.value(QStringLiteral("password")).toString(), scSecret);
    }

    // A maintenance tool that reads passwords from both files and writes them
    // back leaves none in its log.
    void passwordsNeverReachTheLog()
    {
        auto core = writer();
        QVERIFY(core);
        // Puts the password in each of the three places that can hold one: default repositories,
        // user repositories and a proxy.
        core->settings().setDefaultRepositories(
            {repository("http://d.test", true, true, QStringLiteral("d"), scSecret)});
        core->settings().setUserRepositories({repository("http://u.test", false, true, QStringLiteral("u"), scSecret)});
        core->settings().setHttpProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("p.test"), 1, QStringLiteral("p"), scSecret));
        core->writeMaintenanceConfigFiles();

        // The tool reads the files and writes them again. The additional variable gives it a
        // change whose arrival can be checked at the end.
        QVERIFY(runHelper({QStringLiteral("updater"), QStringLiteral("set=Extra=1"), QStringLiteral("write")}));
        const QByteArray log = readFile(QStringLiteral("InstallationLog.txt"));
        // An empty or missing log would pass the next check without proving anything.
        QVERIFY(!log.isEmpty());
        QVERIFY(!log.contains(scSecret.toUtf8()));
        // The password is still in network.xml, so the tool did handle it during the run and the
        // log could have shown it.
        QVERIFY(readFile(QStringLiteral("network.xml")).contains(scSecret.toUtf8()));
        // Read by a second start of the tool, which proves that the write in the first one took
        // place.
        const QJsonObject variables = dump(QStringLiteral("updater")).value(QStringLiteral("variables")).toObject();
        QCOMPARE(variables.value(QStringLiteral("Extra")).toString(), QStringLiteral("1"));
    }
};

QTEST_MAIN(tst_MaintenanceFiles)
#include "tst_maintenancefiles.moc"
