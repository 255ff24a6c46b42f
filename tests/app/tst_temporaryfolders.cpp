// What killed runs downloaded does not pile up in the temporary folder: ten
// runs killed at once after their repository's download leave their
// folders, and the next start of any run of the same user removes those
// whose process has ended.
// It leaves the folder of a run that goes on, one whose process id now names
// another process, one that is not marked yet, and one of another user.

#include "endtoendfixture.h"
#include "../server/testsupport.h"

#include <QDeadlineTimer>
#include <QtTest>

#include <csignal>
#include <memory>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace {

const QByteArray heldMarker = "held on the component page";

// The run's temporary folders below tmp, sorted.
QStringList runFolders(const QString &tmp)
{
    QStringList names = QDir(tmp).entryList({QStringLiteral("remoterepo-*")},
                                            QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// The id of a process that has ended and been reaped.
qint64 endedProcessId()
{
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    const qint64 id = ended.waitForStarted(10000) ? ended.processId() : 0;
    ended.waitForFinished(10000);
    return ended.state() == QProcess::NotRunning ? id : 0;
}

} // namespace

class tst_TemporaryFolders : public QObject
{
    Q_OBJECT

    EndToEndFixture m_fixture;
    QString m_installer;
    QString m_otherInstaller;
    QString m_heldScript;
    // Where the held runs wait; its end lets what they started go.
    std::unique_ptr<PageGate> m_gate;

    // Starts installer held on its component page, where its repository's
    // description and meta archives are in its temporary folder; false when
    // it does not get there.
    bool startHeld(QProcess *process, const QString &installer, QByteArray *output)
    {
        m_fixture.prepare(process, installer, {QStringLiteral("TargetDir=") + m_fixture.path(QStringLiteral("never"))},
                          m_heldScript);
        process->start();
        const QDeadlineTimer deadline(120000);
        while (!output->contains(heldMarker) && process->state() != QProcess::NotRunning && !deadline.hasExpired()) {
            process->waitForReadyRead(1000);
            *output += process->readAllStandardOutput();
        }
        *output += process->readAllStandardError();
        return output->contains(heldMarker);
    }

    // A copy of the installer's bundle of its own: one instance of an
    // installer keeps a second one of the same bundle out.
    QString copyOfInstaller(const QString &name)
    {
        const QString bundle = QDir::cleanPath(m_installer + QStringLiteral("/../../.."));
        const QString copy = m_fixture.path(name);
        if (!QDir().mkpath(copy)
            || QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), bundle, copy}) != 0) {
            return QString();
        }
        return copy + QLatin1Char('/') + QFileInfo(bundle).fileName() + QStringLiteral("/Contents/MacOS/")
            + QFileInfo(m_installer).fileName();
    }

    static void kill(QProcess *process)
    {
        if (process->state() != QProcess::NotRunning) {
            ::kill(pid_t(process->processId()), SIGKILL);
            process->waitForFinished(30000);
        }
    }

private slots:
    void cleanupTestCase() { m_gate.reset(); }

    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
        QVERIFY2(m_fixture.publish(EndToEndFixture::oneFilePackage(QStringLiteral("Docs"), QStringLiteral("1.0")),
                                   &error),
                 qPrintable(error));
        m_installer = m_fixture.makeRepositoryInstaller(QStringLiteral("installer"), &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));
        m_otherInstaller = copyOfInstaller(QStringLiteral("other"));
        QVERIFY(!m_otherInstaller.isEmpty());
        // Held, waiting without work, until it is killed.
        m_gate = std::make_unique<PageGate>(m_fixture.path(QStringLiteral("gate")));
        QVERIFY(m_gate->isOpen());
        m_heldScript = m_fixture.script(
            QStringLiteral("held.qs"),
            EndToEndFixture::controlScript({{QStringLiteral("ComponentSelectionPage"), m_gate->hold(heldMarker)}}));
    }

    void killedRunsFoldersGoAtTheNextStart()
    {
        const QString tmp = m_fixture.path(QStringLiteral("tmp"));
        QCOMPARE(runFolders(tmp), QStringList());
        // Ten at once: a start removes what ended runs left, so runs killed
        // one after the other would leave one folder at a time.
        std::vector<std::unique_ptr<QProcess>> runs;
        const auto killAll = qScopeGuard([&runs] {
            for (const auto &run : runs) {
                kill(run.get());
            }
        });
        for (int i = 0; i < 10; ++i) {
            const QString installer = copyOfInstaller(QStringLiteral("copy-%1").arg(i));
            QVERIFY(!installer.isEmpty());
            runs.push_back(std::make_unique<QProcess>());
            QByteArray output;
            QVERIFY2(startHeld(runs.back().get(), installer, &output), output.constData());
        }
        for (const auto &run : runs) {
            kill(run.get());
        }
        const QStringList killed = runFolders(tmp);
        QCOMPARE(killed.size(), 10);

        // A run that goes on while the next one starts.
        QProcess alive;
        const auto end = qScopeGuard([&alive] { kill(&alive); });
        QByteArray output;
        QVERIFY2(startHeld(&alive, m_otherInstaller, &output), output.constData());
        QStringList going = runFolders(tmp);
        for (const QString &name : killed) {
            going.removeOne(name);
        }
        QCOMPARE(going.size(), 1);

        // The id of an ended run that another process has now (this test's
        // own): only the same start is the same process.
        const QString reused = tmp + QStringLiteral("/remoterepo-reused");
        QVERIFY(QDir().mkpath(reused));
        const QByteArray space = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/pid")).toUtf8();
        QVERIFY(!space.isEmpty());
        QVERIFY(ToolFixture::writeFile(reused + QStringLiteral("/.vantle-run"),
                                       QByteArray::number(qint64(::getpid())) + "\nanother-boot/1\n" + space + '\n'));
        // An ended run of another process id namespace (a sandbox sharing
        // the folder), whose id here names no process: from here nobody
        // can tell whether it still runs.
        const QString sandboxed = tmp + QStringLiteral("/remoterepo-sandboxed");
        QVERIFY(QDir().mkpath(sandboxed));
        QVERIFY(ToolFixture::writeFile(sandboxed + QStringLiteral("/.vantle-run"),
                                       QByteArray::number(endedProcessId()) + "\nanother-boot/1\npid:[1]\n"));
        // Being made: not marked yet.
        QVERIFY(QDir().mkpath(tmp + QStringLiteral("/remoterepo-unmarked")));
        // Another user's, of an ended run.
        const QString others = tmp + QStringLiteral("/remoterepo-others");
        uid_t uid = 0;
        gid_t gid = 0;
        const bool otherUser = TestSupport::ensureTestUser(&uid, &gid);
        if (otherUser) {
            QVERIFY(QDir().mkpath(others));
            QVERIFY(ToolFixture::writeFile(others + QStringLiteral("/.vantle-run"), "1\nanother-boot/1\n" + space + '\n'));
            for (const QString &path : {others, others + QStringLiteral("/.vantle-run")}) {
                QCOMPARE(::chown(QFile::encodeName(path).constData(), uid, gid), 0);
            }
        }

        // One start, which ends on its first page.
        const EndToEndFixture::Outcome started = m_fixture.run(
            m_installer, {QStringLiteral("TargetDir=") + m_fixture.path(QStringLiteral("never"))},
            m_fixture.script(QStringLiteral("leave.qs"),
                             EndToEndFixture::controlScript(
                                 {{QStringLiteral("IntroductionPage"), "gui.rejectWithoutPrompt();"}})),
            120000);
        QVERIFY2(started.exitCode != -1, started.report().constData());

        QStringList left = going + QStringList{QStringLiteral("remoterepo-reused"), QStringLiteral("remoterepo-sandboxed"),
                                               QStringLiteral("remoterepo-unmarked")};
        if (otherUser) {
            left.append(QStringLiteral("remoterepo-others"));
        }
        left.sort();
        QCOMPARE(runFolders(tmp), left);
        QVERIFY(QFileInfo(tmp + QLatin1Char('/') + going.first() + QStringLiteral("/Updates.xml")).isFile());
    }
};

QTEST_GUILESS_MAIN(tst_TemporaryFolders)

#include "tst_temporaryfolders.moc"
