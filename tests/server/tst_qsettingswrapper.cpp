/*
 * Checks Vantle::QSettingsWrapper against files on disk: values go in through the wrapper, and
 * what was stored is read back through plain QSettings, a second wrapper or the raw bytes. Qt Test
 * runs initTestCase() first, which points the user configuration folder at a temporary one that
 * the tests share. The constructor test is driven by a table whose rows select an overload and the
 * path and properties expected of it. The tests of groups and of failed writes use folders of
 * their own, removed when the test returns.
 */
#include "server/qsettingswrapper.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using Vantle::QSettingsWrapper;

namespace {

// A file that cannot be opened gives an empty array, so a contains() check on the result fails
// instead of needing its own error path.
QByteArray readAllOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mask 07777 drops the file type bits of st_mode: a regular file with 0100644 gives 0644.
mode_t modeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}

} // namespace

class tst_QSettingsWrapper : public QObject
{
    Q_OBJECT

private:
    // A member rather than a local, so that the folder outlives every row and test that resolves
    // paths below it.
    QTemporaryDir m_config;

private slots:
    void initTestCase()
    {
        // Settings named by organization and application live below the
        // user's configuration folder; this one is the test's own.
        QVERIFY(m_config.isValid());
        // Has to happen before the first settings object is made, or paths would be resolved
        // against the real user's folder.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }

    void constructors_data()
    {
        // Selects the case of the switch in constructors(). Enums are carried as int, which needs
        // no metatype declaration.
        QTest::addColumn<int>("constructor");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("scope");
        QTest::addColumn<QString>("organization");
        QTest::addColumn<QString>("application");

        QTest::newRow("organization, application") << 0 << "%C/Vantle Org/Tool.conf"
                                                   << int(QSettingsWrapper::NativeFormat)
                                                   << int(QSettingsWrapper::UserScope) << "Vantle Org" << "Tool";
        QTest::newRow("scope") << 1 << "%C/Vantle Org/Scoped.conf" << int(QSettingsWrapper::NativeFormat)
                               << int(QSettingsWrapper::UserScope) << "Vantle Org" << "Scoped";
        QTest::newRow("format, scope") << 2 << "%C/Vantle Org/Formatted.ini" << int(QSettingsWrapper::IniFormat)
                                       << int(QSettingsWrapper::UserScope) << "Vantle Org" << "Formatted";
        // Nothing creates "sub" beforehand, so this row also needs the folder to be made on
        // writing. A file name carries no organization or application, hence the empty strings.
        QTest::newRow("file name") << 3 << "%T/sub/file.ini" << int(QSettingsWrapper::IniFormat)
                                   << int(QSettingsWrapper::UserScope) << "" << "";
    }

    // Each constructor reaches the file QSettings would use, answers format()
    // and scope() itself, and writes its values when destroyed.
    void constructors()
    {
        QFETCH(int, constructor);
        QFETCH(QString, fileName);
        QFETCH(int, format);
        QFETCH(int, scope);
        QFETCH(QString, organization);
        QFETCH(QString, application);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // With m_config at /tmp/a, "%C/Vantle Org/Tool.conf" becomes "/tmp/a/Vantle
        // Org/Tool.conf". Must precede the switch, whose default case opens the resulting path.
        fileName.replace(QLatin1String("%C"), m_config.path()).replace(QLatin1String("%T"), dir.path());
        const auto userScope = QSettingsWrapper::UserScope;
        std::unique_ptr<QSettingsWrapper> settings;
        switch (constructor) {
        case 0:
            settings = std::make_unique<QSettingsWrapper>(organization, application);
            break;
        case 1:
            settings = std::make_unique<QSettingsWrapper>(userScope, organization, application);
            break;
        case 2:
            settings = std::make_unique<QSettingsWrapper>(QSettingsWrapper::IniFormat, userScope, organization,
                                                          application);
            break;
        default:
            settings = std::make_unique<QSettingsWrapper>(fileName, QSettingsWrapper::IniFormat);
            break;
        }
        QCOMPARE(settings->fileName(), fileName);
        QCOMPARE(int(settings->format()), format);
        QCOMPARE(int(settings->scope()), scope);
        QCOMPARE(settings->organizationName(), organization);
        QCOMPARE(settings->applicationName(), application);
        QVERIFY(settings->isWritable());

        settings->setValue(QStringLiteral("group/key"), QStringLiteral("value"));
        QCOMPARE(settings->value(QStringLiteral("group/key")).toString(), QStringLiteral("value"));
        // Destroyed here, without sync(), so that the checks below see what the destructor wrote.
        settings.reset();
        // IniFormat also reads the .conf rows, because the native format on Unix is INI text.
        QCOMPARE(QSettings(fileName, QSettings::IniFormat).value(QStringLiteral("group/key")).toString(),
                 QStringLiteral("value"));
        QVERIFY(readAllOf(fileName).contains("key=value"));
        // Group and others must both be able to read: 0644 & 0044 is 0044, while 0600 would leave
        // 0.
        QCOMPARE(modeOf(fileName) & 0044, mode_t(0044));
        QFile::remove(fileName);
    }

    void systemScopeIsKept()
    {
        // Only getters are called, so the test asks for no change to system-wide settings.
        const QSettingsWrapper settings(QSettingsWrapper::SystemScope, QStringLiteral("Vantle Org"),
                                        QStringLiteral("System"));
        QCOMPARE(settings.scope(), QSettingsWrapper::SystemScope);
        QCOMPARE(settings.format(), QSettingsWrapper::NativeFormat);
    }

    // Groups, arrays, queries, removal and fallbacks act on the file as
    // QSettings' own do.
    void groupsArraysAndQueries()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("s.ini"));
        {
            QSettingsWrapper settings(path, QSettingsWrapper::IniFormat);
            settings.beginGroup(QStringLiteral("grp"));
            QCOMPARE(settings.group(), QStringLiteral("grp"));
            settings.setValue(QStringLiteral("a"), 1);
            settings.beginWriteArray(QStringLiteral("list"), 2);
            // Indexes count from 0 here but from 1 in the file: index 0 inside "grp" is stored as
            // grp/list/1/v.
            settings.setArrayIndex(0);
            settings.setValue(QStringLiteral("v"), QStringLiteral("x"));
            settings.setArrayIndex(1);
            settings.setValue(QStringLiteral("v"), QStringLiteral("y"));
            settings.endArray();
            // Inside "grp" only direct children are listed, without the prefix: the array shows up
            // as a group, not among the keys.
            QCOMPARE(settings.childKeys(), QStringList{QStringLiteral("a")});
            QCOMPARE(settings.childGroups(), QStringList{QStringLiteral("list")});
            settings.endGroup();
            QCOMPARE(settings.group(), QString());
            settings.setValue(QStringLiteral("top"), QStringLiteral("t"));
            settings.setValue(QStringLiteral("gone/b"), 2);
            QVERIFY(settings.contains(QStringLiteral("gone/b")));
            // Naming a group removes the keys below it, here gone/b.
            settings.remove(QStringLiteral("gone"));
            QVERIFY(!settings.contains(QStringLiteral("gone/b")));
            QCOMPARE(settings.value(QStringLiteral("absent"), QStringLiteral("default")).toString(),
                     QStringLiteral("default"));
            settings.setFallbacksEnabled(false);
            QVERIFY(!settings.fallbacksEnabled());
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
        }
        // Declared after dir, so it is destroyed first, while its folder still exists.
        QSettingsWrapper reread(path, QSettingsWrapper::IniFormat);
        QCOMPARE(reread.allKeys(), (QStringList{QStringLiteral("grp/a"), QStringLiteral("grp/list/1/v"),
                                                QStringLiteral("grp/list/2/v"), QStringLiteral("grp/list/size"),
                                                QStringLiteral("top")}));
        QCOMPARE(reread.beginReadArray(QStringLiteral("grp/list")), 2);
        // The second element, stored as grp/list/2/v, hence "y".
        reread.setArrayIndex(1);
        QCOMPARE(reread.value(QStringLiteral("v")).toString(), QStringLiteral("y"));
        reread.endArray();
        reread.clear();
        QVERIFY(reread.allKeys().isEmpty());
    }

    // A file that cannot be written shows in status(), not as an error of
    // the wrapper.
    void unwritableFileShowsInStatus()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The path is a folder, which cannot be opened for writing even by root; a read-only file
        // would not stop root.
        QSettingsWrapper settings(dir.path(), QSettingsWrapper::IniFormat);
        settings.setValue(QStringLiteral("key"), 1);
        // setValue() only changes the value in memory; the write, and with it the error, comes
        // with sync().
        settings.sync();
        QCOMPARE(settings.status(), QSettings::AccessError);
    }
};

QTEST_GUILESS_MAIN(tst_QSettingsWrapper)

#include "tst_qsettingswrapper.moc"
