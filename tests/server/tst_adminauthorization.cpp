#include "testsupport.h"

#include "server/adminauthorization.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace Vantle;
using namespace TestSupport;

class tst_adminauthorization : public QObject
{
    Q_OBJECT

    uid_t m_uid = 0;
    gid_t m_gid = 0;
    QString m_rule;

    // Runs the helper as the test user, or with the given setpriv options.
    QByteArray runHelper(const QStringList &arguments, const QStringList &identity = QStringList(),
        int timeout = 60000)
    {
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // No desktop session: the sudo road is the one under test.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        helper.setProcessEnvironment(environment);
        helper.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList who = identity.isEmpty()
            ? QStringList{QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
                QStringLiteral("--clear-groups")}
            : identity;
        helper.start(QStringLiteral("setpriv"), who + QStringList(QStringLiteral(ELEVATION_HELPER)) + arguments);
        if (!helper.waitForFinished(timeout)) {
            helper.kill();
            helper.waitForFinished();
        }
        return helper.readAll();
    }

    // A folder for the test user's sockets that only that user can enter.
    QString userFolder(QTemporaryDir &dir)
    {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0711);
        const QString folder = dir.filePath(QStringLiteral("user"));
        QDir().mkdir(folder);
        if (::chown(QFile::encodeName(folder).constData(), m_uid, m_gid) != 0) {
            return QString();
        }
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        return folder;
    }

    void writeRule(const QString &command)
    {
        QFile rule(m_rule);
        QVERIFY(rule.open(QIODevice::WriteOnly));
        rule.write(QStringLiteral("%1 ALL=(root) NOPASSWD: %2\n").arg(QLatin1String(TestUser), command).toUtf8());
        rule.close();
        QVERIFY(rule.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        QCOMPARE(QProcess::execute(QStringLiteral("visudo"), {QStringLiteral("-c"), QStringLiteral("-q"),
                     QStringLiteral("-f"), m_rule}),
            0);
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0) {
            QSKIP("Needs root to make an unprivileged user and a sudo rule.");
        }
        if (QStandardPaths::findExecutable(QStringLiteral("sudo")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
            QSKIP("Needs sudo and setpriv.");
        }
        QVERIFY(ensureTestUser(&m_uid, &m_gid));
        // Files in sudoers.d whose names hold a dot are ignored by sudo.
        m_rule = QStringLiteral("/etc/sudoers.d/vantle-test-%1").arg(QCoreApplication::applicationPid());
    }

    void cleanup()
    {
        QFile::remove(m_rule);
    }

    void hasAdminRightsFollowsEffectiveUser_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("root") << QStringLiteral("--reuid=0") << QByteArray("1");
        QTest::newRow("real user only") << QStringLiteral("--ruid=%1") << QByteArray("1");
        QTest::newRow("effective user") << QStringLiteral("--reuid=%1") << QByteArray("0");
    }

    void hasAdminRightsFollowsEffectiveUser()
    {
        QFETCH(QString, identity);
        QFETCH(QByteArray, expected);
        const QString option = identity.contains(QLatin1String("%1")) ? identity.arg(m_uid) : identity;
        QCOMPARE(runHelper({QStringLiteral("hasadminrights")}, {option}).trimmed(), expected);
    }

    void executeFailsWithoutRule()
    {
        const QByteArray output = runHelper({QStringLiteral("execute"), QStringLiteral("/bin/true")});
        QVERIFY2(output.contains("execute=0"), output.constData());
    }

    void executeStartsServerAsRoot()
    {
        QTemporaryDir dir;
        const QString folder = userFolder(dir);
        QVERIFY(!folder.isEmpty());
        writeRule(QStringLiteral(ELEVATION_HELPER " --startserver *"));

        const QString key = QStringLiteral("{elevation-test-key}");
        const QByteArray output = runHelper({QStringLiteral("client"), folder + QStringLiteral("/server.sock"), key});
        QVERIFY2(output.contains("active=1\n"), output.constData());
        QVERIFY2(output.contains("server-uid=0\n"), output.constData());
        QVERIFY2(output.contains("shutdown\n"), output.constData());
        QVERIFY2(!output.contains(key.toUtf8()), output.constData());

        const int start = output.indexOf("server-pid=") + int(qstrlen("server-pid="));
        const pid_t pid = output.mid(start, output.indexOf('\n', start) - start).toInt();
        QVERIFY(pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(pid), 10000);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/server.sock")));
    }

    void refusedElevationShowsMaskedKey()
    {
        QTemporaryDir dir;
        const QString folder = userFolder(dir);
        QVERIFY(!folder.isEmpty());
        const QString key = QStringLiteral("{masked-test-key}");

        // Without a rule the client falls back to the box, whose default
        // answer then waits for a server started by hand; the box is enough.
        QProcess helper;
        helper.setProcessChannelMode(QProcess::MergedChannels);
        helper.start(QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
                QStringLiteral("--clear-groups"), QStringLiteral(ELEVATION_HELPER), QStringLiteral("client"),
                folder + QStringLiteral("/server.sock"), key});
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += helper.readAll()).contains("as root and then clicking OK."), 20000);
        helper.kill();
        helper.waitForFinished();
        output += helper.readAll();

        QVERIFY2(output.contains("AuthorizationError"), output.constData());
        QVERIFY2(output.contains(QStringLiteral(" --startserver PRODUCTION,%1/server.sock,********")
                                     .arg(folder)
                                     .toUtf8()),
            output.constData());
        QVERIFY2(!output.contains(key.toUtf8()), output.constData());
    }
};

QTEST_GUILESS_MAIN(tst_adminauthorization)
#include "tst_adminauthorization.moc"
