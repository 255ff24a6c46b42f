#include "metadata/application.h"
#include "metadata/configurationinterface.h"
#include "metadata/packagesinfo.h"
#include "metadata/updatesourcesinfo.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A store that keeps its values in a map the test holds, so they outlive
// the Application like settings on disk would.
class MapStore : public XoUpdater::ConfigurationInterface
{
public:
    explicit MapStore(QVariantMap *values)
        : m_values(values)
    {
    }
    QVariant value(const QString &key) const override { return m_values->value(key); }
    void setValue(const QString &key, const QVariant &value) override { m_values->insert(key, value); }

private:
    QVariantMap *m_values;
};

// The core's store: keeps nothing.
class NullStore : public XoUpdater::ConfigurationInterface
{
public:
    QVariant value(const QString &) const override { return QVariant(); }
    void setValue(const QString &, const QVariant &) override {}
};

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

const char key[] = "FilesForDelayedDeletion";

} // namespace

class tst_Application : public QObject
{
    Q_OBJECT

private slots:
    void delayedDeletionWithAStoreThatKeepsValues()
    {
        QTemporaryDir dir;
        const QString removable = dir.filePath(QStringLiteral("old.bin"));
        QVERIFY(writeFile(removable, "x"));
        // A non-empty directory cannot be removed as a file.
        const QString stuck = dir.filePath(QStringLiteral("stuck"));
        QVERIFY(QDir().mkpath(stuck + QStringLiteral("/inside")));
        const QString gone = dir.filePath(QStringLiteral("gone.bin"));

        QVariantMap values;
        {
            XoUpdater::Application application(new MapStore(&values));
            QCOMPARE(values.value(QLatin1String(key)).toStringList(), QStringList());
            application.addFilesForDelayedDeletion({removable, stuck, gone});
            QCOMPARE(values.value(QLatin1String(key)).toStringList(), (QStringList{removable, stuck, gone}));
        }

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not delete file .*stuck: ")));
        XoUpdater::Application application(new MapStore(&values));
        QVERIFY(!QFile::exists(removable));
        QCOMPARE(values.value(QLatin1String(key)).toStringList(), QStringList{stuck});

        // A later addition keeps the path that is still pending.
        application.addFilesForDelayedDeletion({});
        QCOMPARE(values.value(QLatin1String(key)).toStringList(), QStringList{stuck});
    }

    void delayedDeletionWithAStoreThatKeepsNothing()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("kept.bin"));
        QVERIFY(writeFile(file, "x"));
        {
            XoUpdater::Application application(new NullStore);
            application.addFilesForDelayedDeletion({file});
            application.addFilesForDelayedDeletion({file});
            QCOMPARE(application.filesForDelayedDeletion(), (QStringList{file, file}));
        }
        XoUpdater::Application application(new NullStore);
        QVERIFY(QFile::exists(file));
        QCOMPARE(application.filesForDelayedDeletion(), QStringList());
    }

    void defaultStoreKeepsTheListInTheApplicationSettings()
    {
        QTemporaryDir dir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
        QCoreApplication::setOrganizationName(QStringLiteral("VantleTests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_application"));
        const QString file = dir.filePath(QStringLiteral("leftover.bin"));
        QVERIFY(writeFile(file, "x"));
        {
            XoUpdater::Application application;
            application.addFilesForDelayedDeletion({file});
        }
        {
            QSettings settings;
            QCOMPARE(settings.value(QStringLiteral("XoUpdater/FilesForDelayedDeletion")).toStringList(),
                     QStringList{file});
        }
        XoUpdater::Application application;
        QVERIFY(!QFile::exists(file));
        QSettings settings;
        QCOMPARE(settings.value(QStringLiteral("XoUpdater/FilesForDelayedDeletion")).toStringList(), QStringList());
    }

    void instanceFollowsConstructionOrder()
    {
        QCOMPARE(XoUpdater::Application::instance(), nullptr);
        auto *first = new XoUpdater::Application(new NullStore);
        QCOMPARE(XoUpdater::Application::instance(), first);
        auto *second = new XoUpdater::Application(new NullStore);
        QCOMPARE(XoUpdater::Application::instance(), second);
        delete second;
        QCOMPARE(XoUpdater::Application::instance(), nullptr);
        auto *third = new XoUpdater::Application(new NullStore);
        delete first;
        QCOMPARE(XoUpdater::Application::instance(), third);
        delete third;
        QCOMPARE(XoUpdater::Application::instance(), nullptr);
    }

    void directoryAndRecords()
    {
        QTemporaryDir dir;
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        QVERIFY(QDir().mkpath(QStringLiteral("app")));

        XoUpdater::Application application(new NullStore);
        QCOMPARE(application.applicationDirectory(), QCoreApplication::applicationDirPath());
        QVERIFY(application.packagesInfo());
        QCOMPARE(application.packagesInfo()->parent(), &application);
        QCOMPARE(application.updateSourcesInfo()->parent(), &application);

        application.setApplicationDirectory(QStringLiteral("app"));
        QCOMPARE(application.applicationDirectory(), dir.filePath(QStringLiteral("app")));
        QCOMPARE(application.packagesXMLFileName(), QStringLiteral("app/Packages.xml"));
        QCOMPARE(application.updateSourcesXMLFileName(), QStringLiteral("app/UpdateSources.xml"));

        // No record file yet: the (empty) record name, not Qt's application name.
        QCoreApplication::setApplicationName(QStringLiteral("QtName"));
        QCOMPARE(application.applicationName(), QString());
        QCOMPARE(application.applicationVersion(), QString());

        QVERIFY(writeFile(QStringLiteral("app/Packages.xml"),
                          "<Packages><ApplicationName>Recorded</ApplicationName>"
                          "<ApplicationVersion>2.0</ApplicationVersion></Packages>"));
        // The stored absolute text: nothing is read again.
        application.setApplicationDirectory(dir.filePath(QStringLiteral("app")));
        QCOMPARE(application.packagesXMLFileName(), QStringLiteral("app/Packages.xml"));
        QCOMPARE(application.applicationName(), QString());
        // The same relative text: same file names, which the records ignore.
        application.setApplicationDirectory(QStringLiteral("app"));
        QCOMPARE(application.applicationName(), QString());

        application.packagesInfo()->refresh();
        QCOMPARE(application.applicationName(), QStringLiteral("Recorded"));
        QCOMPARE(application.applicationVersion(), QStringLiteral("2.0"));

        QVERIFY(writeFile(QStringLiteral("app/Packages.xml"), "<Broken>"));
        application.packagesInfo()->refresh();
        QCOMPARE(application.applicationName(), QStringLiteral("QtName"));
        QCOMPARE(application.applicationVersion(), QString());

        QVERIFY(QDir::setCurrent(cwd));
    }

    void updateSourcesKeepPriorityOrder()
    {
        XoUpdater::Application application(new NullStore);
        application.setUpdateSourcesXMLFileName(QString());
        application.addUpdateSource(QStringLiteral("App"), QStringLiteral("App"), QString(),
                                    QUrl(QStringLiteral("resource://metadata/")), 0);
        application.addUpdateSource(QStringLiteral("App"), QStringLiteral("App"), QString(),
                                    QUrl::fromLocalFile(QStringLiteral("/tmp/remoterepo-1")), 1);
        application.addUpdateSource(QStringLiteral("App"), QStringLiteral("App"), QString(),
                                    QUrl(QStringLiteral("resource://metadata/")), 3);
        XoUpdater::UpdateSourcesInfo *sources = application.updateSourcesInfo();
        QCOMPARE(sources->updateSourceInfoCount(), 2);
        QCOMPARE(sources->updateSourceInfo(0).priority, 1);
        QCOMPARE(sources->updateSourceInfo(1).url, QUrl(QStringLiteral("resource://metadata/")));
    }

    // The update sources are saved when the application goes; the record of
    // installed packages only by its writeToDisk(): a run that failed may
    // have put another file back under its name.
    void destructionSavesUpdateSourcesOnly()
    {
        QTemporaryDir dir;
        {
            XoUpdater::Application application(new NullStore);
            application.setApplicationDirectory(dir.path());
            application.packagesInfo()->installPackage(QStringLiteral("a"), QStringLiteral("1"));
            application.addUpdateSource(QStringLiteral("n"), QStringLiteral("t"), QString(),
                                        QUrl(QStringLiteral("file:///x")), 1);
        }
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Packages.xml"))));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("UpdateSources.xml"))));
    }

    void printErrorLogs()
    {
        XoUpdater::Application application(new NullStore);
        QTest::ignoreMessage(QtDebugMsg, "42 \"bad thing\"");
        application.printError(42, QStringLiteral("bad thing"));
    }
};

QTEST_GUILESS_MAIN(tst_Application)
#include "tst_application.moc"
