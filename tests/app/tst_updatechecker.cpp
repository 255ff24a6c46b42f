/*
 * Runs a maintenance tool with --checkupdates against repositories served by a local test server,
 * and judges it by its exit code, its two output channels, the server's request log and the files
 * of the installation. A test usually publishes packages below the served folder, builds an
 * installation whose configuration names that repository, and then starts the check and waits for
 * its end. The server and its folder live for the whole run, so each test publishes under a folder
 * name of its own, while the installation is made anew for each test. The helpers verify inside
 * themselves, so a test must ask whether it has already failed before it goes on.
 */
#include "foundation/xolockfile.h"

#include "../core/toolfixture.h"
#include "../network/testserver.h"
#include "../support/programend.h"

#include <QDomDocument>
#include <QtTest>

#include <memory>

namespace {

// One PackageUpdate entry of a repository. The elements are raw XML copied into the entry
// unescaped, so a caller writes entities itself: the dependency "N->=1.0" is given as
// "N-&gt;=1.0".
struct Package
{
    QString name;
    QString version;
    QByteArray elements;
};

bool write(const QString &path, const QByteArray &data)
{
    return ToolFixture::writeFile(path, data);
}

// What a started check printed, each channel apart.
struct Outcome
{
    // Stays -1 when the program did not exit by itself, so that a comparison with 0 or with 1
    // fails.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Waits at most 60 seconds and kills a check that is still running then. For any end but a regular
// exit, err carries the description of that end in place of the program's own text, so the usual
// failure message of a test shows it.
Outcome finish(QProcess &process)
{
    Outcome outcome;
    const TestSupport::ProgramEnd end = TestSupport::waitForProgram(process, 60000, TestSupport::AtDeadline::Kill);
    if (end.kind != TestSupport::ProgramEnd::Kind::Exited) {
        outcome.err = end.describe().toUtf8();
        return outcome;
    }
    outcome.exitCode = process.exitCode();
    outcome.out = process.readAllStandardOutput();
    outcome.err = process.readAllStandardError();
    return outcome;
}

} // namespace

// Lets a list of packages be a column of test data, which QtTest stores as a QVariant. The macro
// specializes a Qt template and so has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Package>)

class tst_UpdateChecker : public QObject
{
    Q_OBJECT

private:
    // The server's root, shared by all tests. What one test publishes stays there for the later
    // ones, which is why folder names must not be used twice.
    QTemporaryDir m_served;
    // Declared after the folder it serves, so it is destroyed before that folder is removed.
    TestServer m_server;
    // Holds the installer, the copied executable and the installation of the current test; init()
    // replaces it.
    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString &name) const { return m_dir->filePath(name); }
    // Without a name this is the installation folder itself, with no slash at its end; with one, a
    // file in it.
    QString target(const QString &name = QString()) const
    {
        return name.isEmpty() ? path(QStringLiteral("target")) : path(QStringLiteral("target/") + name);
    }
    // The tool is an application bundle, and its executable lies inside. Its data file, Tool.dat,
    // lies beside the bundle in the installation folder.
    QString tool() const { return target(QStringLiteral("Tool.app/Contents/MacOS/Tool")); }
    QString url(const QString &kind, const QString &name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2/%3").arg(m_server.port()).arg(kind, name);
    }

    // A repository below the served folder: Updates.xml (padded to more than
    // a kilobyte, so that a stalled answer really stalls) and each package's
    // meta archive, made by 7z.
    void makeRepository(const QString &folder, const QList<Package> &packages)
    {
        QByteArray xml = "<Updates><ApplicationName>Check App</ApplicationName>"
                         "<ApplicationVersion>1.0</ApplicationVersion>";
        for (const Package &p : packages) {
            xml += "<PackageUpdate><Name>" + p.name.toUtf8() + "</Name><Version>" + p.version.toUtf8() +
                   "</Version><ReleaseDate>2021-01-01</ReleaseDate>" + p.elements + "</PackageUpdate>";
        }
        // The closing tag stands once, at the very end. Two tests rely on that: they replace it to
        // append a RepositoryUpdate element to a finished file.
        xml += "<!--" + QByteArray(2048, ' ') + "--></Updates>";
        // A failed QVERIFY returns from this helper alone, not from the test that called it. The
        // callers therefore check QTest::currentTestFailed() after their preparations.
        QVERIFY(write(folder + QStringLiteral("/Updates.xml"), xml));
        for (const Package &p : packages) {
            // A fresh folder for each package, so that an archive holds nothing of the package
            // before it. 7z runs inside it and is given the bare package name, which keeps the
            // staging path out of the archive's entries.
            QTemporaryDir staging;
            QVERIFY(write(staging.filePath(p.name + QStringLiteral("/package.xml")), "<Package/>"));
            // The layout the check asks for: A in version 2.0 becomes A/2.0meta.7z below the
            // repository's folder. The request log is compared with these same paths.
            const QString archive = QStringLiteral("%1/%2/%3meta.7z").arg(folder, p.name, p.version);
            QDir().mkpath(QFileInfo(archive).absolutePath());
            QString error;
            QVERIFY2(ToolFixture::sevenZip({QStringLiteral("a"), QStringLiteral("-t7z"), archive, p.name},
                                           staging.path(), &error),
                     qPrintable(error));
        }
    }

    // The target folder is the one of the current test, so this must be called after init(). The
    // repository's address goes into the XML unescaped and must hold no character that XML
    // reserves.
    QByteArray config(const QString &repository) const
    {
        return "<Installer><Name>Check App</Name><Version>1.0</Version><TargetDir>" + target().toUtf8() +
               "</TargetDir><MaintenanceToolName>Tool</MaintenanceToolName><RemoteRepositories><Repository><Url>" +
               repository.toUtf8() + "</Url><Enabled>1</Enabled></Repository></RemoteRepositories></Installer>";
    }

    // A maintenance tool in DIR/target whose executable is the real one and
    // whose configuration names the repository; A and B 1.0 are installed.
    void makeTool(const QString &repository)
    {
        QString error;
        // This installer is built around the helper program, not the real executable: the helper
        // carries out the data and installtool commands below.
        const QString installer = ToolFixture::buildInstaller(path(QStringLiteral("installer")),
                                                              QStringLiteral(TOOL_HELPER), config(repository), &error);
        QVERIFY2(!installer.isEmpty(), qPrintable(error));
        QVERIFY(QDir().mkpath(target()));
        // The writer uses a given executable in place of the running one.
        const QString executable = path(QStringLiteral("vantle.copy"));
        // Hands over a copy in the test's own folder instead of the built executable itself.
        // QFile::copy() does not overwrite, so makeTool() can run only once for each m_dir.
        QVERIFY(QFile::copy(QStringLiteral(VANTLE_EXECUTABLE), executable));
        QString output;
        // The two packages recorded here are what every repository is measured against: an offered
        // A 2.0 is an update, an offered A 1.0 is not.
        QCOMPARE(ToolFixture::run(installer,
                                  {QStringLiteral("data"), QStringLiteral("package=A:1.0"),
                                   QStringLiteral("package=B:1.0"), QStringLiteral("basebinary=") + executable,
                                   QStringLiteral("installtool")},
                                  &output),
                 0);
        // An exit code of 0 is not taken as proof: both the executable and the data file must be
        // there. The helper's output is the message if one is missing.
        QVERIFY2(QFileInfo::exists(tool()) && QFileInfo::exists(target(QStringLiteral("Tool.dat"))),
                 qPrintable(output));
    }

    // The check's temporary folder is the test's: a check the test kills
    // leaves its socket's folder there, not in the machine's.
    void startCheck(QProcess &process, const QString &program, const QStringList &more = {})
    {
        QProcessEnvironment environment = process.processEnvironment();
        // A process whose environment was never set reports an empty one, although it would
        // inherit the system's. Inserting TMPDIR into that would leave the check with this single
        // variable, so the system's is copied first. An environment the caller has set, as the
        // proxy test does, is kept and only extended.
        if (environment.isEmpty()) {
            environment = QProcessEnvironment::systemEnvironment();
        }
        environment.insert(QStringLiteral("TMPDIR"), m_dir->path());
        process.setProcessEnvironment(environment);
        // The tests need to know which channel a text came from: updates belong on standard
        // output, messages on standard error.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(program, QStringList{QStringLiteral("--checkupdates")} + more);
        QVERIFY2(process.waitForStarted(30000), qPrintable(process.errorString()));
    }

    // Blocks until the check has ended. A test that needs a special environment, more options or
    // two checks at once calls startCheck() itself.
    Outcome check(const QString &program)
    {
        QProcess process;
        startCheck(process, program);
        return finish(process);
    }

private Q_SLOTS:
    // When this fails, QtTest runs none of the test functions, since each of them needs the
    // server's port.
    void initTestCase()
    {
        QVERIFY(m_served.isValid());
        QString error;
        QVERIFY2(m_server.start(QStringLiteral("../network/testserver.py"), {"--root", m_served.path()}, &error),
                 qPrintable(error));
    }

    // Runs before each test function and before each row of its data. Replacing the folder removes
    // the previous installation, so no lock, journal or log passes from one test to the next.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // Both installed packages are at 1.0 and both are offered in a newer version, so the check
    // must print two update elements and end with 0.
    void printsTheAvailableUpdates()
    {
        makeRepository(m_served.filePath(QStringLiteral("two")),
                       {{QStringLiteral("A"), QStringLiteral("2.0"),
                         "<DisplayName>Alpha</DisplayName><UncompressedSize>1234</UncompressedSize>"},
                        {QStringLiteral("B"), QStringLiteral("1.5"), "<DisplayName>Beta</DisplayName>"}});
        makeTool(url(QStringLiteral("tree"), QStringLiteral("two")));
        // Without this the test would go on with a tool that was not built, and its failure would
        // hide the real one.
        if (QTest::currentTestFailed()) {
            return;
        }

        const Outcome outcome = check(tool());
        QVERIFY2(outcome.exitCode == 0, outcome.err.constData());
        QDomDocument document;
        QString parseError;
        QVERIFY2(document.setContent(outcome.out, &parseError), qPrintable(parseError + outcome.out));
        QCOMPARE(document.documentElement().tagName(), QStringLiteral("updates"));
        const QDomNodeList updates = document.documentElement().elementsByTagName(QStringLiteral("update"));
        QCOMPARE(updates.size(), 2);
        // Sorted by name, so the test does not depend on the order in which the check lists the
        // updates. Two entries of one name would fall together here; the comparison of the keys
        // below would then fail.
        QMap<QString, QDomElement> byName;
        for (int i = 0; i < updates.size(); ++i) {
            byName.insert(updates.at(i).toElement().attribute(QStringLiteral("name")), updates.at(i).toElement());
        }
        // The name printed is the package's display name, not the name it has in the repository.
        QCOMPARE(byName.keys(), (QStringList{"Alpha", "Beta"}));
        QCOMPARE(byName.value(QStringLiteral("Alpha")).attribute(QStringLiteral("version")), QStringLiteral("2.0"));
        QCOMPARE(byName.value(QStringLiteral("Alpha")).attribute(QStringLiteral("size")), QStringLiteral("1234"));
        QCOMPARE(byName.value(QStringLiteral("Beta")).attribute(QStringLiteral("version")), QStringLiteral("1.5"));
        // Present, and empty: the package names no size.
        QVERIFY(byName.value(QStringLiteral("Beta")).hasAttribute(QStringLiteral("size")));
        // attribute() also returns an empty string for an attribute that is missing, so this line
        // alone would not show that the attribute is there.
        QCOMPARE(byName.value(QStringLiteral("Beta")).attribute(QStringLiteral("size")), QString());
    }

    // The repository offers exactly the installed versions: an equal version is no update. The
    // message goes to standard error, and standard output stays empty for whoever parses it.
    void reportsNoUpdates()
    {
        makeRepository(m_served.filePath(QStringLiteral("same")),
                       {{QStringLiteral("A"), QStringLiteral("1.0"), QByteArray()},
                        {QStringLiteral("B"), QStringLiteral("1.0"), QByteArray()}});
        makeTool(url(QStringLiteral("tree"), QStringLiteral("same")));
        if (QTest::currentTestFailed()) {
            return;
        }

        const Outcome outcome = check(tool());
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains("There are currently no updates available."), outcome.err.constData());
        QVERIFY2(outcome.out.isEmpty(), outcome.out.constData());
    }

    // The check reads Updates.xml and the metadata of what an update of the
    // installation (A and B 1.0) can bring alone: the installed packages,
    // what replaces one, the essential ones and what these depend on, in
    // any depth. An update that needs a new package and a renamed package
    // are listed as before; the many others of the repository are not
    // fetched. A second repository, which the first adds, is searched with
    // the first: a dependency may come from either.
    void fetchesOnlyWhatTheUpdatesNeed_data()
    {
        QTest::addColumn<QList<Package>>("offered");
        // The packages of the second repository; an empty list means that there is none and that
        // Updates.xml stays as it was made.
        QTest::addColumn<QList<Package>>("added");
        // Below the first repository's folder, "more/" for the second's.
        QTest::addColumn<QStringList>("fetched");
        // "name version" of each update listed; none: "no updates".
        QTest::addColumn<QStringList>("listed");

        // Added to the first repository of every row: twenty unrelated packages and three that
        // look related but are not. None of them is in an expected list, so a single needless
        // request fails the row.
        const QList<Package> others = [] {
            QList<Package> list;
            for (int i = 0; i < 20; ++i) {
                list.append({QStringLiteral("U%1").arg(i), QStringLiteral("1.0"), QByteArray()});
            }
            // What depends on an installed package, or replaces one that is
            // not installed, brings nothing to an update.
            list.append({QStringLiteral("Plugin"), QStringLiteral("1.0"), "<Dependencies>A</Dependencies>"});
            list.append({QStringLiteral("Other"), QStringLiteral("1.0"), "<Replaces>Z</Replaces>"});
            // Here the value counts, not the presence of the element: a package marked "false"
            // must be treated like one without the mark.
            list.append({QStringLiteral("Quiet"), QStringLiteral("1.0"), "<Essential>false</Essential>"});
            return list;
        }();

        // A 2.0 needs N, and N needs M, so the metadata of all three is fetched, though only A is
        // listed as an update. C is listed because it replaces B, which is installed; that Y in
        // the same list is not installed does not matter.
        QTest::newRow("dependency and rename")
            << (QList<Package>{{QStringLiteral("A"), QStringLiteral("2.0"),
                                "<DisplayName>Alpha</DisplayName><Dependencies>N-&gt;=1.0</Dependencies>"},
                               {QStringLiteral("N"), QStringLiteral("1.0"), "<Dependencies>M</Dependencies>"},
                               {QStringLiteral("M"), QStringLiteral("1.0"), QByteArray()},
                               {QStringLiteral("C"), QStringLiteral("1.0"),
                                "<DisplayName>Gamma</DisplayName><Replaces>Y, B</Replaces>"}} +
                others)
            << QList<Package>()
            << QStringList{"/Updates.xml", "/A/2.0meta.7z", "/C/1.0meta.7z", "/M/1.0meta.7z", "/N/1.0meta.7z"}
            << QStringList{"Alpha 2.0", "Gamma 1.0"};
        // The chain crosses the repositories twice: A in the first needs N in the second, which
        // needs M in the first again. V is needed by nothing, so its archive must not be fetched.
        QTest::newRow("dependency in another repository")
            << (QList<Package>{{QStringLiteral("A"), QStringLiteral("2.0"),
                                "<DisplayName>Alpha</DisplayName><Dependencies>N</Dependencies>"},
                               {QStringLiteral("M"), QStringLiteral("1.0"), QByteArray()}} +
                others)
            << (QList<Package>{{QStringLiteral("N"), QStringLiteral("1.0"), "<Dependencies>M</Dependencies>"},
                               {QStringLiteral("V"), QStringLiteral("1.0"), QByteArray()}})
            << QStringList{"/Updates.xml", "/A/2.0meta.7z", "/M/1.0meta.7z", "more/Updates.xml", "more/N/1.0meta.7z"}
            << QStringList{"Alpha 2.0"};
        // E is not installed, yet it is listed beside the update of B because it is essential. Its
        // dependency M is fetched but not listed.
        QTest::newRow("essential") << (QList<Package>{{QStringLiteral("B"), QStringLiteral("1.5"),
                                                       "<DisplayName>Beta</DisplayName>"},
                                                      {QStringLiteral("E"), QStringLiteral("1.0"),
                                                       "<DisplayName>Epsilon</DisplayName><Essential>true</Essential>"
                                                       "<Dependencies>M</Dependencies>"},
                                                      {QStringLiteral("M"), QStringLiteral("1.0"), QByteArray()}} +
                                       others)
                                   << QList<Package>()
                                   << QStringList{"/Updates.xml", "/B/1.5meta.7z", "/E/1.0meta.7z", "/M/1.0meta.7z"}
                                   << QStringList{"Beta 1.5", "Epsilon 1.0"};
        // Nothing offered concerns A or B, so Updates.xml alone is enough to answer that there are
        // no updates.
        QTest::newRow("nothing for the installation")
            << others << QList<Package>() << QStringList{"/Updates.xml"} << QStringList();
    }

    void fetchesOnlyWhatTheUpdatesNeed()
    {
        QFETCH(QList<Package>, offered);
        QFETCH(QList<Package>, added);
        QFETCH(QStringList, fetched);
        QFETCH(QStringList, listed);
        // The row's name without its spaces gives each row its own folder: "dependency and rename"
        // becomes "onlydependencyandrename". The log is filtered by this name as a prefix, so no
        // row's folder may begin with the folder of another row.
        const QString folder = QStringLiteral("only%1").arg(QTest::currentDataTag()).remove(QLatin1Char(' '));
        makeRepository(m_served.filePath(folder), offered);
        if (!added.isEmpty()) {
            // The second folder is the first one's name with "more" added. The prefix filter below
            // therefore catches the requests to both.
            makeRepository(m_served.filePath(folder + QStringLiteral("more")), added);
            const QString updatesXml = m_served.filePath(folder + QStringLiteral("/Updates.xml"));
            QByteArray updates = ToolFixture::readFile(updatesXml);
            // The address is relative to the first repository, so it leads to the neighbouring
            // folder on the same server.
            updates.replace("</Updates>", "<RepositoryUpdate><Repository action=\"add\" url=\"../" + folder.toUtf8() +
                                              "more\" displayname=\"More\"/></RepositoryUpdate></Updates>");
            QVERIFY(write(updatesXml, updates));
        }
        makeTool(url(QStringLiteral("tree"), folder));
        if (QTest::currentTestFailed()) {
            return;
        }

        const Outcome outcome = check(tool());
        if (listed.isEmpty()) {
            QCOMPARE(outcome.exitCode, 1);
            QVERIFY2(outcome.err.contains("There are currently no updates available."), outcome.err.constData());
            QVERIFY2(outcome.out.isEmpty(), outcome.out.constData());
        } else {
            QVERIFY2(outcome.exitCode == 0, outcome.err.constData());
            QDomDocument document;
            QVERIFY2(document.setContent(outcome.out), outcome.out.constData());
            const QDomNodeList updates = document.documentElement().elementsByTagName(QStringLiteral("update"));
            QStringList found;
            for (int i = 0; i < updates.size(); ++i) {
                const QDomElement update = updates.at(i).toElement();
                found.append(update.attribute(QStringLiteral("name")) + QLatin1Char(' ') +
                             update.attribute(QStringLiteral("version")));
            }
            // Only the result is sorted, not the expectation: the entries of the "listed" column
            // must be written in sorted order.
            found.sort();
            QCOMPARE(found, listed);
        }

        // Every request was logged before its answer went out, so before
        // the check ended. A description is read again when the first one
        // adds a repository: what was fetched counts, not how often.
        const QString prefix = QStringLiteral("/tree/") + folder;
        QStringList requested;
        for (const QString &line : m_server.logSoFar().filter(QStringLiteral("REQUEST "))) {
            // The path is the third field of a log line, and a query after "?" is cut off. In the
            // row "essential", /tree/onlyessential/B/1.5meta.7z is then reduced to /B/1.5meta.7z;
            // a request to a second repository keeps its "more" in front.
            const QString requestPath = line.section(QLatin1Char(' '), 2, 2).section(QLatin1Char('?'), 0, 0);
            if (requestPath.startsWith(prefix)) {
                requested.append(requestPath.mid(prefix.size()));
            }
        }
        requested.removeDuplicates();
        requested.sort();
        fetched.sort();
        // The lists must be equal, so this catches metadata that was fetched needlessly as well as
        // metadata that was not fetched.
        QCOMPARE(requested, fetched);
    }

    // A repository that cannot be read is a failure, not "no updates": the
    // check names the repository and the reason on standard error, prints
    // nothing on standard output, and ends with 1, the exit code of every
    // outcome without updates. What tells the two apart is the text alone.
    void reportsAnUnreadableRepository_data()
    {
        QTest::addColumn<QString>("folder");
        // Empty means that no file is written at all, not that an empty one is served.
        QTest::addColumn<QByteArray>("updatesXml");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no Updates.xml") << QStringLiteral("empty") << QByteArray()
                                         << QStringLiteral("The server answered 404");
        QTest::newRow("malformed Updates.xml")
            << QStringLiteral("malformed") << QByteArray("<Updates><PackageUpdate>")
            << QStringLiteral("Its Updates.xml is not well-formed");
    }

    void reportsAnUnreadableRepository()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, updatesXml);
        QFETCH(QString, reason);
        const QString served = m_served.filePath(folder);
        // The folder exists in both rows, so in the first it is only Updates.xml that the server
        // cannot find.
        QVERIFY(QDir().mkpath(served));
        if (!updatesXml.isEmpty()) {
            QVERIFY(write(served + QStringLiteral("/Updates.xml"), updatesXml));
        }
        makeTool(url(QStringLiteral("tree"), folder));
        if (QTest::currentTestFailed()) {
            return;
        }

        const Outcome outcome = check(tool());
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.out.isEmpty(), outcome.out.constData());
        const QString errors = QString::fromLocal8Bit(outcome.err);
        // The repository's name follows the quotation mark; it is not compared, only the text
        // before it and the reason.
        QVERIFY2(errors.contains(QLatin1String("Could not read the repository \"")) && errors.contains(reason),
                 outcome.err.constData());
        QVERIFY2(!errors.contains(QLatin1String("There are currently no updates available.")), outcome.err.constData());
    }

    // The installer is built on the real executable and started without installing anything. The
    // folder "none" is not created by any test, and the expected message is about the installer,
    // not about a repository that cannot be read.
    void installersCannotCheck()
    {
        QString error;
        const QString installer = ToolFixture::buildInstaller(
            path(QStringLiteral("installer")), QStringLiteral(VANTLE_EXECUTABLE),
            config(url(QStringLiteral("tree"), QStringLiteral("none"))), &error);
        QVERIFY2(!installer.isEmpty(), qPrintable(error));

        const Outcome outcome = check(installer);
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains("Installers cannot check for updates."), outcome.err.constData());
        QVERIFY2(outcome.out.isEmpty(), outcome.out.constData());
    }

    // A check that holds the lock (its repository answer stalls) keeps a
    // second one out; the wizard's lock keeps no check out.
    void oneCheckAtATime()
    {
        // Written to the server's root, because the stalling address used here names no folder
        // below it.
        QVERIFY(write(m_served.filePath(QStringLiteral("Updates.xml")),
                      "<Updates>" + QByteArray(4096, ' ') + "</Updates>"));
        // With an empty name the address ends in "/stall/"; the last character is dropped so that
        // the request is for /stall/Updates.xml, the path awaited below.
        makeTool(url(QStringLiteral("stall"), QString()).chopped(1));
        if (QTest::currentTestFailed()) {
            return;
        }

        QProcess first;
        startCheck(first, tool());
        // Once its request has arrived, the first check is under way and waits for the rest of the
        // answer. Started earlier, the second check could come first and stall itself. The macro
        // keeps the event loop running, through which the log lines arrive.
        QTRY_VERIFY_WITH_TIMEOUT(!m_server.log().filter(QStringLiteral("/stall/Updates.xml")).isEmpty(), 30000);

        const Outcome second = check(tool());
        // The first check would go on waiting for its answer. It is ended before the comparisons,
        // because a failed one leaves the function at once.
        first.kill();
        first.waitForFinished();
        QCOMPARE(second.exitCode, 1);
        QVERIFY2(second.err.contains("An instance is already checking for updates."), second.err.constData());
        QVERIFY2(second.out.isEmpty(), second.out.constData());
    }

    // "--proxy" gives the check the system's proxy, as it gives it to an
    // installation, whatever the stored network settings say.
    void proxyOptionUsesTheSystemProxy()
    {
        makeRepository(m_served.filePath(QStringLiteral("viaproxy")),
                       {{QStringLiteral("A"), QStringLiteral("2.0"), QByteArray()}});
        makeTool(url(QStringLiteral("tree"), QStringLiteral("viaproxy")));
        if (QTest::currentTestFailed()) {
            return;
        }
        // A second server, for this test only. The repository can be reached without it too, so a
        // successful check proves nothing about the proxy; its log has to show the requests.
        TestServer proxy;
        QString error;
        QVERIFY2(proxy.start(QStringLiteral("../network/testserver.py"), {"--proxy"}, &error), qPrintable(error));

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("http_proxy"), QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()));
        environment.remove(QStringLiteral("no_proxy"));
        environment.remove(QStringLiteral("NO_PROXY"));
        // Must come before startCheck(), which keeps an environment that is already set and adds
        // TMPDIR to it.
        process.setProcessEnvironment(environment);
        startCheck(process, tool(), {QStringLiteral("--proxy")});
        const Outcome outcome = finish(process);
        QVERIFY2(outcome.exitCode == 0, outcome.err.constData());
        QVERIFY2(outcome.out.contains("<update "), outcome.out.constData());
        // The proxy's lines arrive through the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!proxy.log()
                                      .filter(QStringLiteral("PROXIED "))
                                      .filter(QStringLiteral("/tree/viaproxy/A/2.0meta.7z"))
                                      .isEmpty(),
                                 30000);
        // No waiting is needed here: Updates.xml is requested before the metadata it names, so its
        // line is in the log once the archive's line is.
        QVERIFY(!proxy.log()
                     .filter(QStringLiteral("PROXIED "))
                     .filter(QStringLiteral("/tree/viaproxy/Updates.xml"))
                     .isEmpty());
    }

    // A killed run of the tool left its journal: a file of the user's is
    // kept aside under another name. The check only looks: the journal and
    // what it names stay for the tool to carry out under its own lock, and
    // the check still answers.
    void leavesAStoppedRunToTheTool()
    {
        makeRepository(m_served.filePath(QStringLiteral("stopped")),
                       {{QStringLiteral("A"), QStringLiteral("2.0"), QByteArray()}});
        makeTool(url(QStringLiteral("tree"), QStringLiteral("stopped")));
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(write(target(QStringLiteral("mine.txt")), "the user's\n"));
        const QString journal = target(QStringLiteral("Tool.dat.journal"));
        QProcess helper;
        // The helper stands in for the killed run: it begins a journal, moves the file aside and
        // exits without finishing either.
        helper.start(QStringLiteral(JOURNAL_HELPER),
                     {journal, QStringLiteral("begin"), QStringLiteral("aside=") + target(QStringLiteral("mine.txt"))});
        QVERIFY(TestSupport::waitForProgram(helper, 30000).ended());
        const QByteArray steps = helper.readAllStandardOutput();
        QVERIFY2(helper.exitCode() == 0 && steps.contains("aside 1 "), steps.constData());
        // The log grows with every start, the check's too.
        QMap<QString, QByteArray> before = ToolFixture::snapshot(target());
        before.remove(QStringLiteral("InstallationLog.txt"));
        // Makes sure that there is something to leave alone. Without a journal, or with the user's
        // file still in its place, an unchanged folder would prove nothing.
        QVERIFY(before.contains(QStringLiteral("Tool.dat.journal")));
        QVERIFY(!before.contains(QStringLiteral("mine.txt")));

        const Outcome outcome = check(tool());
        QVERIFY2(outcome.exitCode == 0, outcome.err.constData());
        QVERIFY2(outcome.out.contains("<update "), outcome.out.constData());
        QMap<QString, QByteArray> after = ToolFixture::snapshot(target());
        after.remove(QStringLiteral("InstallationLog.txt"));
        // Compares names and contents, so a file that was restored, removed, added or rewritten by
        // the check shows up here.
        QVERIFY2(after == before, ToolFixture::differences(before, after) + outcome.err);
        // The check must not speak of the file kept aside either; that is left to the tool.
        QVERIFY2(!outcome.err.contains("kept-aside"), outcome.err.constData());
    }

    // The check only looks: nothing in the installation changes, neither
    // the log nor the settings files, also when the repository adds one to
    // the installation's default repositories.
    void writesNothingIntoTheInstallation()
    {
        const QString adder = m_served.filePath(QStringLiteral("adder"));
        // The first repository offers only A and the added one only B, so two updates can be found
        // only if both were read.
        makeRepository(adder, {{QStringLiteral("A"), QStringLiteral("2.0"), QByteArray()}});
        QByteArray updates = ToolFixture::readFile(adder + QStringLiteral("/Updates.xml"));
        // The address leads from the folder "adder" to its neighbour "added", which is filled
        // below, before the check starts.
        updates.replace("</Updates>", "<RepositoryUpdate><Repository action=\"add\" url=\"../added\" "
                                      "displayname=\"Added\"/></RepositoryUpdate></Updates>");
        QVERIFY(write(adder + QStringLiteral("/Updates.xml"), updates));
        makeRepository(m_served.filePath(QStringLiteral("added")),
                       {{QStringLiteral("B"), QStringLiteral("2.0"), QByteArray()}});
        makeTool(url(QStringLiteral("tree"), QStringLiteral("adder")));
        if (QTest::currentTestFailed()) {
            return;
        }
        const QMap<QString, QByteArray> before = ToolFixture::snapshot(target());

        const Outcome outcome = check(tool());
        QVERIFY2(outcome.exitCode == 0, outcome.err.constData());
        // From both repositories: the added one was read.
        QVERIFY2(outcome.out.count("<update ") == 2, outcome.out.constData());
        const QMap<QString, QByteArray> after = ToolFixture::snapshot(target());
        QVERIFY2(after == before, ToolFixture::differences(before, after) + outcome.err);
    }

    // The counterpart of oneCheckAtATime(): the lock taken here is the one beside Tool.dat, and a
    // check must run to its end while it is held.
    void wizardLockDoesNotBlock()
    {
        makeRepository(m_served.filePath(QStringLiteral("wizard")),
                       {{QStringLiteral("A"), QStringLiteral("3.0"), QByteArray()}});
        makeTool(url(QStringLiteral("tree"), QStringLiteral("wizard")));
        if (QTest::currentTestFailed()) {
            return;
        }
        // The test's own process takes the wizard's place and holds the lock from before the check
        // starts until after it has ended.
        XoLockFile wizardLock(target(QStringLiteral("Tool.dat.lock")));
        QVERIFY(wizardLock.lock());

        const Outcome outcome = check(tool());
        // Released before the outcome is judged, so a failed comparison does not leave the
        // function with the lock held.
        QVERIFY(wizardLock.unlock());
        QVERIFY2(outcome.exitCode == 0, outcome.err.constData());
        QVERIFY2(outcome.out.contains("<update "), outcome.out.constData());
    }
};

// The test needs an event loop for its processes and servers but no display, so it runs on a
// QCoreApplication.
QTEST_GUILESS_MAIN(tst_UpdateChecker)

#include "tst_updatechecker.moc"
