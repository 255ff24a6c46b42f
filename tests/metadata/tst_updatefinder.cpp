/*
 * Tests the search for updates over several sources: local folders, a built-in resource and HTTP
 * servers. Each test fills an Application with sources, runs an UpdateFinder on it and checks the
 * updates chosen, the progress, the errors and the final state. run() returns when the search has
 * ended, so results are read right after it, while signals must be connected before it. init()
 * gives each test and each data row a new directory and Application. A finder has the Application
 * as its parent and is held by a local pointer, so it is destroyed before the Application is
 * replaced.
 */
#include "metadata/application.h"
#include "metadata/configurationinterface.h"
#include "metadata/packagesinfo.h"
#include "metadata/update.h"
#include "metadata/updatefinder.h"
#include "metadata/updatesinfo.h"
#include "metadata/updatesourcesinfo.h"
#include "network/filedownloader.h"
#include "network/filedownloaderfactory.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <memory>

namespace {

// Returns no values and drops what is set, so stored settings can neither influence a test nor be
// changed by one.
class NullStore : public XoUpdater::ConfigurationInterface
{
public:
    QVariant value(const QString &) const override { return QVariant(); }
    void setValue(const QString &, const QVariant &) override {}
};

struct Package
{
    QString name;
    QString version;
};

// Builds a minimal Updates.xml. Only the application name is escaped, so package names and
// versions must not contain markup characters. The order of the list is kept, and a name may
// appear twice, which one test uses.
QByteArray description(const QString &applicationName, const QList<Package> &packages)
{
    QByteArray xml = "<Updates><ApplicationName>" + applicationName.toHtmlEscaped().toUtf8()
                     + "</ApplicationName><ApplicationVersion>1.0</ApplicationVersion>";
    for (const Package &package : packages) {
        xml += "<PackageUpdate><Name>" + package.name.toUtf8() + "</Name><Version>" + package.version.toUtf8()
               + "</Version><ReleaseDate>2024-01-01</ReleaseDate></PackageUpdate>";
    }
    return xml + "</Updates>";
}

bool writeFile(const QString &path, const QByteArray &content)
{
    // Creates the folders above the file, so a test can name a repository that does not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Processor time of this process over all its threads. The Python server is a separate process and
// is not included.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The test's own HTTP server on 127.0.0.1, serving one folder.
class HttpServer
{
public:
    // Starts the server and learns its port from the first line it prints. Returns false if Python
    // does not start or no usable port arrives.
    bool start(const QString &root)
    {
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        m_process.setArguments({QStringLiteral(VANTLE_HTTP_SERVER), root});
        m_process.start();
        if (!m_process.waitForStarted(5000)) {
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        // Waits for a whole line, not just for some bytes, and gives up after about ten seconds.
        // Without a line the number below becomes 0 and the start counts as failed.
        while (!m_process.canReadLine() && timer.elapsed() < 10000) {
            m_process.waitForReadyRead(500);
        }
        m_port = m_process.readLine().trimmed().toInt();
        return m_port > 0;
    }
    // Ends the server and waits for it, so the process is gone before its QProcess member is
    // destroyed.
    ~HttpServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
    }
    // Its standard output after the port: a line per request below /slow/.
    QProcess *process() { return &m_process; }

private:
    QProcess m_process;
    int m_port = 0;
};

// Reports one failed download twice, as aborted and as canceled.
class TwiceEndingDownloader : public XoUpdater::FileDownloader
{
public:
    TwiceEndingDownloader()
        : FileDownloader(QStringLiteral("twice"), nullptr)
    {
    }
    bool canDownload() const override { return true; }
    bool isDownloaded() const override { return false; }
    QString downloadedFileName() const override { return QString(); }
    void setDownloadedFileName(const QString &) override {}
    // The constructor takes no parent, so the copy gets it afterwards.
    FileDownloader *clone(QObject *parent) const override
    {
        auto *copy = new TwiceEndingDownloader;
        copy->setParent(parent);
        return copy;
    }

protected:
    void onError() override {}
    void onSuccess() override {}

private:
    // Reports both endings within the one call, before control returns to the caller.
    void doDownload() override
    {
        setDownloadAborted(QStringLiteral("Refused by the server."));
        setDownloadCanceled();
    }
};

} // namespace

class tst_UpdateFinder : public QObject
{
    Q_OBJECT

private:
    // Declared before the Application and therefore destroyed after it, so the folder outlives the
    // object whose record file is named in it. cleanup() keeps the same order.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<XoUpdater::Application> m_application;

    // A repository folder below the test's directory holding the description.
    QUrl repository(const QString &name, const QByteArray &xml)
    {
        const QString folder = m_dir->filePath(name);
        // QVERIFY cannot be used in a function that returns a value, so a failed write ends the
        // run here.
        if (!writeFile(folder + QStringLiteral("/Updates.xml"), xml)) {
            qFatal("cannot write repository %s", qPrintable(folder));
        }
        return QUrl::fromLocalFile(folder);
    }

    // All sources added this way share the name "App". Tests tell them apart by address and
    // priority.
    void addSource(const QUrl &url, int priority)
    {
        m_application->addUpdateSource(QStringLiteral("App"), QStringLiteral("App"), QString(), url, priority);
    }

    // Runs a finder the way the core does and hands it over.
    std::unique_ptr<XoUpdater::UpdateFinder> runFinder()
    {
        std::unique_ptr<XoUpdater::UpdateFinder> finder(new XoUpdater::UpdateFinder(m_application.get()));
        // The smart pointer owns the finder, so it must not delete itself at the end of the
        // search.
        finder->setAutoDelete(false);
        finder->run();
        return finder;
    }

    // Two updates of the same name would collapse into one entry. A test that must notice this
    // compares the size of the plain list too.
    static QHash<QString, XoUpdater::Update *> byName(const XoUpdater::UpdateFinder &finder)
    {
        QHash<QString, XoUpdater::Update *> result;
        const QList<XoUpdater::Update *> updates = finder.updates();
        for (XoUpdater::Update *update : updates) {
            result.insert(update->data(QStringLiteral("Name")).toString(), update);
        }
        return result;
    }

private slots:
    // Runs before each test function and, for those with data, before each row.
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        m_application.reset(new XoUpdater::Application(new NullStore));
        m_application->setUpdateSourcesXMLFileName(QString());
        m_application->setPackagesXMLFileName(m_dir->filePath(QStringLiteral("components.xml")));
        // The application these descriptions are matched against. Those naming other applications
        // are ignored, as applicationNameFilter() shows.
        m_application->packagesInfo()->setApplicationName(QStringLiteral("AppB"));
    }

    void cleanup()
    {
        m_application.reset();
        m_dir.reset();
    }

    // Three sources overlap to show the choice between them: the higher version wins whatever its
    // priority, at equal versions the higher priority wins, and if both are equal the earlier
    // source does.
    void resourceAndRepositories()
    {
        addSource(QUrl(QStringLiteral("resource://metadata/")), 0);
        const QUrl first = repository(QStringLiteral("first"),
                                      description(QStringLiteral("AppB"), {{"higher.in.repository", "1.1"},
                                                                           {"higher.in.installer", "1.0"},
                                                                           {"same.version", "1.0"},
                                                                           {"tie", "2.0"}}));
        // Has the same "tie" as the first repository, and two packages listed twice, once with the
        // higher version first and once with it last. The higher one must win in both orders.
        const QUrl second = repository(QStringLiteral("second"),
                                       description(QStringLiteral("{AnyApplication}"), {{"tie", "2.0"},
                                                                                        {"twice", "1.0"},
                                                                                        {"twice", "0.9"},
                                                                                        {"twice.rising", "1.0"},
                                                                                        {"twice.rising", "1.2"}}));
        addSource(first, 1);
        addSource(second, 1);

        // Built by hand instead of through runFinder(), because the progress signal has to be
        // connected before run().
        std::unique_ptr<XoUpdater::UpdateFinder> finder(new XoUpdater::UpdateFinder(m_application.get()));
        QCOMPARE(finder->parent(), m_application.get());
        finder->setAutoDelete(false);
        QList<int> progress;
        connect(finder.get(), &XoUpdater::Task::progressValue, this, [&progress](int value) { progress << value; });
        finder->run();

        QVERIFY2(finder->isFinished(), qPrintable(finder->errorString()));
        QCOMPARE(finder->errorString(), QString());
        const QHash<QString, XoUpdater::Update *> updates = byName(*finder);
        QCOMPARE(updates.size(), 7);
        // Compared along with the hash above: equal sizes prove that no package name is offered
        // twice.
        QCOMPARE(finder->updates().size(), 7);

        struct Expected
        {
            const char *name;
            const char *version;
            int priority;
            QUrl source;
        };
        const QUrl installer(QStringLiteral("resource://metadata/"));
        // "higher.in.installer" shows that version goes before priority: the first repository
        // offers 1.0 with priority 1, yet 1.1 with priority 0 is chosen.
        const QList<Expected> expected = {
            {"higher.in.repository", "1.1", 1, first}, {"higher.in.installer", "1.1", 0, installer},
            {"same.version", "1.0", 1, first},         {"installer.only", "3.0", 0, installer},
            {"twice", "1.0", 1, second},               {"twice.rising", "1.2", 1, second}};
        for (const Expected &e : expected) {
            XoUpdater::Update *update = updates.value(QLatin1String(e.name));
            QVERIFY2(update, e.name);
            QCOMPARE(update->data(QStringLiteral("Version")).toString(), QLatin1String(e.version));
            QCOMPARE(update->priority(), e.priority);
            QCOMPARE(update->sourceInfoUrl(), e.source);
        }
        XoUpdater::Update *tie = updates.value(QStringLiteral("tie"));
        // Equal version and priority: the earlier source keeps it.
        QCOMPARE(tie->sourceInfoUrl(), first);
        // A field the description does not have yields the default passed in.
        QCOMPARE(tie->data(QStringLiteral("Missing"), QStringLiteral("fallback")).toString(),
                 QStringLiteral("fallback"));

        // Just the last six values are compared. From 51 to 99 the progress climbs three times by
        // 16, and there are three sources.
        QCOMPARE(progress.mid(progress.size() - 6), (QList<int>{49, 51, 67, 83, 99, 100}));
        QCOMPARE(finder->progressText(), QStringLiteral("7 update(s) found."));
    }

    // A description parsed by the fetch serves one search and is then
    // dropped; a later search reads the source's file and finds the same.
    void parsedDescriptionServesOneSearchThenTheFile()
    {
        const QUrl url = repository(QStringLiteral("fetched"),
                                    description(QStringLiteral("AppB"), {{"a", "1.0"}, {"b", "2.0"}}));
        XoUpdater::UpdatesInfo parsed;
        // Parsed while the file still offers "b" as 2.0. The file is then rewritten with 2.1, so
        // the version found tells whether the parse or the file was used.
        parsed.setFileName(url.toLocalFile() + QStringLiteral("/Updates.xml"));
        QVERIFY(parsed.isValid());
        // What the first search reads is the parse, not the file.
        QVERIFY(writeFile(url.toLocalFile() + QStringLiteral("/Updates.xml"),
                          description(QStringLiteral("AppB"), {{"a", "1.0"}, {"b", "2.1"}})));
        m_application->addUpdateSource(QStringLiteral("App"), QStringLiteral("App"), QString(), url, 1, parsed);
        // Resets the test's own object before the search, which must manage with what the source
        // was given.
        parsed = XoUpdater::UpdatesInfo();

        const std::unique_ptr<XoUpdater::UpdateFinder> first = runFinder();
        QVERIFY2(first->isFinished(), qPrintable(first->errorString()));
        QHash<QString, XoUpdater::Update *> updates = byName(*first);
        QCOMPARE(updates.size(), 2);
        QCOMPARE(updates.value(QStringLiteral("b"))->data(QStringLiteral("Version")).toString(),
                 QStringLiteral("2.0"));
        // The first search has used up the parse, so what is left for source 0 has no file name.
        QVERIFY(m_application->updateSourcesInfo()->takeParsed(0).fileName().isEmpty());

        // A second finder is needed, since one finder does not search twice.
        const std::unique_ptr<XoUpdater::UpdateFinder> second = runFinder();
        QVERIFY2(second->isFinished(), qPrintable(second->errorString()));
        updates = byName(*second);
        QCOMPARE(updates.size(), 2);
        QCOMPARE(updates.value(QStringLiteral("a"))->data(QStringLiteral("Version")).toString(),
                 QStringLiteral("1.0"));
        // 2.1 stands in the file alone, so this search must have read it from there.
        QCOMPARE(updates.value(QStringLiteral("b"))->data(QStringLiteral("Version")).toString(),
                 QStringLiteral("2.1"));
        QCOMPARE(updates.value(QStringLiteral("b"))->sourceInfoUrl(), url);
    }

    // The repository has the higher priority but the lower version, 1.0 against 1.1, and loses.
    void higherVersionFromLowerPriorityWins()
    {
        addSource(QUrl(QStringLiteral("resource://metadata/")), 0);
        addSource(repository(QStringLiteral("r"), description(QStringLiteral("AppB"), {{"higher.in.installer", "1.0"}})),
                  1);
        const std::unique_ptr<XoUpdater::UpdateFinder> finder = runFinder();
        XoUpdater::Update *update = byName(*finder).value(QStringLiteral("higher.in.installer"));
        QVERIFY(update);
        QCOMPARE(update->priority(), 0);
        QCOMPARE(update->data(QStringLiteral("Version")).toString(), QStringLiteral("1.1"));
        // This field shows that the whole entry comes from the winning source, not just its
        // version number.
        QCOMPARE(update->data(QStringLiteral("DisplayName")).toString(), QStringLiteral("From the installer"));
    }

    // Ties go by source order, never by where the descriptions lie in memory.
    void tieGoesToTheFirstSourceInSourceOrder()
    {
        QList<QUrl> sources;
        // Twelve sources offer the same version at the same priority, so nothing but their order
        // can decide.
        for (int i = 0; i < 12; ++i) {
            sources.append(repository(QStringLiteral("tie%1").arg(i),
                                      description(QStringLiteral("AppB"), {{"tie", "1.0"}})));
        }
        for (int round = 0; round < 3; ++round) {
            // Each round starts from an empty Application. The finder of the round before is gone
            // by then, as it was local to the loop.
            m_application.reset(new XoUpdater::Application(new NullStore));
            m_application->setUpdateSourcesXMLFileName(QString());
            m_application->setPackagesXMLFileName(m_dir->filePath(QStringLiteral("components.xml")));
            m_application->packagesInfo()->setApplicationName(QStringLiteral("AppB"));
            // Other sources first, each round a different one leading.
            const int first = (round * 5) % sources.size();
            // Adds the sources rotated. The leading index is round * 5 modulo 12, thus 0, 5 and
            // 10; in round 1 the order is 5 to 11 and then 0 to 4.
            for (int i = 0; i < sources.size(); ++i) {
                addSource(sources.at((first + i) % sources.size()), 1);
            }
            const std::unique_ptr<XoUpdater::UpdateFinder> finder = runFinder();
            const QList<XoUpdater::Update *> updates = finder->updates();
            QCOMPARE(updates.size(), 1);
            QCOMPARE(updates.first()->sourceInfoUrl(), sources.at(first));
        }
    }

    // Pins down how the list of application names is matched. Next to a comma one blank before it
    // or up to two after it are accepted; more make the name fail to match.
    void applicationNameFilter_data()
    {
        QTest::addColumn<QString>("applicationNames");
        QTest::addColumn<bool>("applies");

        QTest::newRow("any application") << "{AnyApplication}" << true;
        QTest::newRow("exact") << "AppB" << true;
        QTest::newRow("comma") << "AppA,AppB" << true;
        QTest::newRow("blank before comma") << "AppA ,AppB" << true;
        QTest::newRow("blank after comma") << "AppA, AppB" << true;
        QTest::newRow("two blanks after comma") << "AppA,  AppB" << true;
        QTest::newRow("three blanks after comma") << "AppA,   AppB" << false;
        QTest::newRow("two blanks before comma") << "AppA  ,AppB" << false;
        // Names are compared with their case.
        QTest::newRow("lower case") << "AppA,appb" << false;
        // The application name must come last or be followed by another entry: a bare comma at the
        // end makes this list fail, although "AppB" is in it.
        QTest::newRow("trailing comma") << "AppA,AppB," << false;
        QTest::newRow("other application") << "AppA" << false;
    }

    void applicationNameFilter()
    {
        QFETCH(QString, applicationNames);
        QFETCH(bool, applies);

        addSource(repository(QStringLiteral("r"), description(applicationNames, {{"p", "1"}})), 1);
        const std::unique_ptr<XoUpdater::UpdateFinder> finder = runFinder();
        // A source for another application is no failure. The search finishes normally and reports
        // 0 updates.
        QVERIFY(finder->isFinished());
        QCOMPARE(finder->updates().size(), applies ? 1 : 0);
        QCOMPARE(finder->progressText(), applies ? QStringLiteral("1 update(s) found.")
                                                 : QStringLiteral("0 update(s) found."));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("finished");
        // "%1" stands for the test's directory.
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("updates");

        // Without sources the search does not finish, yet it leaves neither an error text nor an
        // error code.
        QTest::newRow("no sources") << "none" << false << "" << 0;
        QTest::newRow("invalid packages record") << "badPackages" << false
                                                 << "Parse error in %1/components.xml at 1, 11: unexpected end of file"
                                                 << 0;
        QTest::newRow("invalid update sources record")
            << "badSources" << false << "%1/UpdateSources.xml contains invalid content: Root element Wrong unexpected, "
                                        "should be \"UpdateSources\""
            << 0;
        // The address of this source ends in a slash and "/Updates.xml" is appended to it, hence
        // the double slash in the message.
        QTest::newRow("only source unreadable") << "missing" << false << "Could not read \"%1/absent//Updates.xml\""
                                                << 0;
        // A source that fails does not fail the search as long as another can be read, and no
        // error text remains at the end.
        QTest::newRow("one source fails, the other counts") << "oneFails" << true << "" << 1;
        // The name contains "/" and "..", which the reader refuses. This is the only source, so
        // the search fails with it.
        QTest::newRow("unsafe package name") << "unsafe" << false
                                             << "Updates.xml contains invalid content: PackageUpdate element with Name "
                                                "\"../evil\": a name must not contain \"/\", \"\\\" or \"..\""
                                             << 0;
        QTest::newRow("scheme without downloader is skipped") << "unknownScheme" << true << "" << 1;
    }

    void failures()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, finished);
        QFETCH(QString, error);
        QFETCH(int, updates);

        const QUrl good = repository(QStringLiteral("good"), description(QStringLiteral("AppB"), {{"p", "1"}}));
        if (scenario == QLatin1String("badPackages")) {
            QVERIFY(writeFile(m_dir->filePath(QStringLiteral("components.xml")), "<Packages>"));
            // The file name was set in init(), before this file existed, so the record has to be
            // told to read it again.
            m_application->packagesInfo()->refresh();
            addSource(good, 1);
        } else if (scenario == QLatin1String("badSources")) {
            QVERIFY(writeFile(m_dir->filePath(QStringLiteral("UpdateSources.xml")), "<Wrong/>"));
            m_application->setUpdateSourcesXMLFileName(m_dir->filePath(QStringLiteral("UpdateSources.xml")));
        } else if (scenario == QLatin1String("missing")) {
            addSource(QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("absent/"))), 1);
        } else if (scenario == QLatin1String("oneFails")) {
            // The failing source gets the higher priority, which must not keep the other one from
            // being used.
            addSource(QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("absent"))), 2);
            addSource(good, 1);
        } else if (scenario == QLatin1String("unsafe")) {
            addSource(repository(QStringLiteral("u"), description(QStringLiteral("AppB"), {{"../evil", "1"}})), 1);
        } else if (scenario == QLatin1String("unknownScheme")) {
            addSource(QUrl(QStringLiteral("gopher://127.0.0.1/repo")), 2);
            addSource(good, 1);
            // The skipped source leaves a warning in the log. The row fails if the warning is
            // missing or worded differently.
            QTest::ignoreMessage(QtWarningMsg,
                                 "Skipping update source App (gopher://127.0.0.1/repo): no downloader for the scheme "
                                 "\"gopher\".");
        }

        const std::unique_ptr<XoUpdater::UpdateFinder> finder = runFinder();
        QCOMPARE(finder->isFinished(), finished);
        // A search that ends on an error stays marked running.
        QCOMPARE(finder->isRunning(), !finished);
        QCOMPARE(finder->errorString(), QString(error).replace(QLatin1String("%1"), m_dir->path()));
        // 5 is the code a Task gives to an error reported with a text alone.
        QCOMPARE(finder->error(), error.isEmpty() ? 0 : 5);
        QCOMPARE(finder->updates().size(), updates);

        // A finder runs once.
        finder->run();
        QCOMPARE(finder->updates().size(), updates);
    }

    void httpSource()
    {
        HttpServer server;
        QVERIFY(server.start(m_dir->path()));
        // Written after the server has started, which looks for files when they are requested. The
        // returned folder address is not needed, as the source is added by its HTTP address.
        repository(QStringLiteral("remote"), description(QStringLiteral("AppB"), {{"remote.package", "2.0"}}));
        addSource(server.url(QStringLiteral("/remote")), 1);
        // The same package in an older version from a local folder, so the result shows that the
        // downloaded description was compared with the local one.
        addSource(repository(QStringLiteral("local"), description(QStringLiteral("AppB"), {{"remote.package", "1.0"}})),
                  0);

        std::unique_ptr<XoUpdater::UpdateFinder> finder(new XoUpdater::UpdateFinder(m_application.get()));
        finder->setAutoDelete(false);
        QList<int> progress;
        connect(finder.get(), &XoUpdater::Task::progressValue, this, [&progress](int value) { progress << value; });
        finder->run();

        QVERIFY2(finder->isFinished(), qPrintable(finder->errorString()));
        const QList<XoUpdater::Update *> updates = finder->updates();
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.first()->data(QStringLiteral("Version")).toString(), QStringLiteral("2.0"));
        QCOMPARE(updates.first()->sourceInfoUrl(), server.url(QStringLiteral("/remote")));
        QVERIFY(progress.contains(45));
        // The download's 45 has to come before 49, so progress does not run ahead of the fetch.
        QVERIFY(progress.indexOf(45) < progress.indexOf(49));
    }

    void failedDownloadIsReportedAndDropped_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("reason");
        // The server runs but has no such file, so the reason comes from its reply. In the other
        // row no connection is made at all.
        QTest::newRow("missing file") << false << "server replied: File not found";
        QTest::newRow("connection refused") << true << "Connection refused";
    }

    void failedDownloadIsReportedAndDropped()
    {
        QFETCH(bool, refused);
        QFETCH(QString, reason);
        HttpServer server;
        QVERIFY(server.start(m_dir->path()));
        QUrl missing = server.url(QStringLiteral("/missing"));
        if (refused) {
            // A port that was just free and nobody listens on.
            QTcpServer probe;
            // Listening without naming a port lets the system pick a free one. It is closed again
            // below, so a connection to it is refused.
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            missing.setPort(probe.serverPort());
            probe.close();
        }
        m_application->addUpdateSource(QStringLiteral("Remote"), QStringLiteral("Remote"), QString(), missing, 1);

        QList<QString> errors;
        std::unique_ptr<XoUpdater::UpdateFinder> finder(new XoUpdater::UpdateFinder(m_application.get()));
        finder->setAutoDelete(false);
        // Collects the texts in the order they are reported. The overload has to be named because
        // error is a getter as well.
        connect(finder.get(), QOverload<int, const QString &>::of(&XoUpdater::Task::error), this,
                [&errors](int, const QString &text) { errors << text; });
        finder->run();

        // The failed source was the only one, so the search cannot finish.
        QVERIFY(!finder->isFinished());
        QCOMPARE(finder->updates().size(), 0);
        // value() returns an empty text if the list is too short, which gives a readable failure
        // instead of an access past the end.
        QCOMPARE(errors.value(0),
                 QStringLiteral("Could not download update source Remote from ('%1')").arg(missing.toString()));
        // Then the downloader's own reason.
        QVERIFY2(errors.value(1).contains(reason), qPrintable(errors.value(1)));
        // Exactly two messages: the finder's own, then the downloader's reason. A further one
        // would mean the failure was reported again.
        QCOMPARE(errors.size(), 2);
    }

    // A description past the size limit is refused as it arrives, not read.
    void oversizedDescriptionIsRefusedWhileDownloading()
    {
        HttpServer server;
        QVERIFY(server.start(m_dir->path()));
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("huge"))));
        QFile huge(m_dir->filePath(QStringLiteral("huge/Updates.xml")));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        // Sparse: the announced length counts, not the bytes on disk.
        QVERIFY(huge.resize(XoUpdater::UpdatesInfo::MaximumFileSize + 1));
        // Closed before the search starts, so the server finds the file at its full length.
        huge.close();
        const QUrl url = server.url(QStringLiteral("/huge"));
        m_application->addUpdateSource(QStringLiteral("Huge"), QStringLiteral("Huge"), QString(), url, 1);

        QStringList errors;
        std::unique_ptr<XoUpdater::UpdateFinder> finder(new XoUpdater::UpdateFinder(m_application.get()));
        finder->setAutoDelete(false);
        connect(finder.get(), QOverload<int, const QString &>::of(&XoUpdater::Task::error), this,
                [&errors](int, const QString &text) { errors << text; });
        finder->run();

        QVERIFY(!finder->isFinished());
        // The second message is the downloader's reason. It names the limit, which the file
        // exceeds by a single byte.
        QCOMPARE(errors.value(1), QStringLiteral("Cannot download %1/Updates.xml: It is larger than %2 bytes.")
                                      .arg(url.toString())
                                      .arg(XoUpdater::UpdatesInfo::MaximumFileSize));
    }

    // A download that reports its end twice is counted once.
    void oneEndIsCountedOnce()
    {
        // The factory is shared by the whole process and keeps the type after this test. Nothing
        // else here uses the scheme "twice".
        XoUpdater::FileDownloaderFactory::instance().registerType<TwiceEndingDownloader>(QStringLiteral("twice"));
        addSource(QUrl(QStringLiteral("twice://host/repo")), 2);
        // A readable second source lets the search finish, so that a miscounted download would
        // show in the progress.
        addSource(repository(QStringLiteral("good"), description(QStringLiteral("AppB"), {{"p", "1"}})), 1);

        QList<int> progress;
        QStringList errors;
        std::unique_ptr<XoUpdater::UpdateFinder> finder(new XoUpdater::UpdateFinder(m_application.get()));
        finder->setAutoDelete(false);
        connect(finder.get(), &XoUpdater::Task::progressValue, this, [&progress](int value) { progress << value; });
        connect(finder.get(), QOverload<int, const QString &>::of(&XoUpdater::Task::error), this,
                [&errors](int, const QString &text) { errors << text; });
        finder->run();

        QVERIFY2(finder->isFinished(), qPrintable(finder->errorString()));
        QCOMPARE(finder->updates().size(), 1);
        // One of one downloads done is 45 %, never 90 %.
        QVERIFY2(progress.contains(45) && !progress.contains(90), qPrintable(QString::number(progress.size())));
        // Of the two endings the first gives the reason, and it must appear once in the error
        // list.
        QCOMPARE(errors.filter(QStringLiteral("Refused by the server.")).size(), 1);
    }

    // Compares processor time with elapsed time over a slow download, to show that the finder
    // sleeps while it waits.
    void waitsWithoutBurningCpu()
    {
        HttpServer server;
        QVERIFY(server.start(m_dir->path()));
        repository(QStringLiteral("remote"), description(QStringLiteral("AppB"), {{"slow.package", "1.0"}}));
        addSource(server.url(QStringLiteral("/slow/remote")), 1);

        QElapsedTimer wall;
        wall.start();
        const double cpuBefore = processCpuSeconds();
        const std::unique_ptr<XoUpdater::UpdateFinder> finder = runFinder();
        const double cpu = processCpuSeconds() - cpuBefore;
        const double seconds = wall.elapsed() / 1000.0;

        QVERIFY2(finder->isFinished(), qPrintable(finder->errorString()));
        QCOMPARE(finder->updates().size(), 1);
        // Makes sure the answer really was slow. With a quick one the share of processor time
        // below would prove nothing.
        QVERIFY2(seconds >= 1.5, qPrintable(QString::number(seconds)));
        // A polling loop would use about the whole wall time.
        QVERIFY2(cpu < 0.25 * seconds, qPrintable(QStringLiteral("cpu %1 s of %2 s").arg(cpu).arg(seconds)));
    }

    void stopWhileDownloading()
    {
        HttpServer server;
        QVERIFY(server.start(m_dir->path()));
        repository(QStringLiteral("remote"), description(QStringLiteral("AppB"), {{"slow.package", "1.0"}}));
        addSource(server.url(QStringLiteral("/slow/remote")), 1);
        // This source could be read at once. With it, an empty result shows that a stopped search
        // offers nothing, not even what was at hand.
        addSource(repository(QStringLiteral("local"), description(QStringLiteral("AppB"), {{"p", "1"}})), 0);

        std::unique_ptr<XoUpdater::UpdateFinder> finder(new XoUpdater::UpdateFinder(m_application.get()));
        finder->setAutoDelete(false);
        // Stopped once the server has the slow request, whose answer takes it
        // two seconds.
        QElapsedTimer sinceStop;
        // The server prints a line when the slow request arrives. The signal is handled while
        // run() waits, so stop() is called from within the running search, in the same thread.
        connect(server.process(), &QProcess::readyReadStandardOutput, this, [&finder, &sinceStop] {
            // The timer doubles as a flag: further output neither restarts the measurement nor
            // stops the finder again.
            if (!sinceStop.isValid()) {
                sinceStop.start();
                finder->stop();
            }
        });
        finder->run();

        // Proves that the stop really happened during the search. Otherwise the time checked next
        // would mean nothing.
        QVERIFY(sinceStop.isValid());
        // Less than the two seconds of the answer, so run() must have returned without waiting for
        // it.
        QVERIFY2(sinceStop.elapsed() < 1500, qPrintable(QString::number(sinceStop.elapsed())));
        QVERIFY(finder->isStopped());
        QVERIFY(!finder->isRunning());
        QCOMPARE(finder->updates().size(), 0);
        // Stopping on request is not an error and leaves no message.
        QCOMPARE(finder->errorString(), QString());
    }
};

QTEST_GUILESS_MAIN(tst_UpdateFinder)
#include "tst_updatefinder.moc"
