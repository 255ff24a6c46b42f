#include "components/component.h"
#include "core/packagemanagercore.h"
#include "data/binaryformatenginehandler.h"
#include "foundation/messageboxhandler.h"
#include "network/downloadarchivesjob.h"

#include "testserver.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Vantle::Component;
using Vantle::DownloadArchivesJob;
using Vantle::MessageBoxHandler;
using Vantle::PackageManagerCore;

namespace {

QStringList boxLines;
QtMessageHandler previousHandler = nullptr;

// Keeps the boxes' log lines, so that a test can read what a box said.
void recordBoxes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("message box"))) {
        boxLines.append(message);
    }
    previousHandler(type, context, message);
}

QByteArray pattern(int size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        data[i] = char((i * 13 + seed + i / 241) & 0xff);
    }
    return data;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QByteArray sha1Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

using Pairs = QList<QPair<QString, QString>>;

} // namespace

class tst_DownloadArchivesJob : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_repository;
    TestServer m_server;
    QByteArray m_archiveA;
    QByteArray m_archiveB;
    QByteArray m_big;
    std::unique_ptr<PackageManagerCore> m_core;
    std::unique_ptr<QTemporaryDir> m_temp;
    int m_logOffset = 0;

    QString http(const QString &kind = QStringLiteral("tree")) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_server.port()).arg(kind);
    }

    QString fileUrl() const { return QUrl::fromLocalFile(m_repository.path()).toString(); }

    Component *addComponent(const QString &name, bool checksum, const QString &user = QString(),
                            const QString &password = QString())
    {
        auto *component = new Component(m_core.get());
        component->setValue(QStringLiteral("Name"), name);
        component->setValue(QStringLiteral("DisplayName"), name + QStringLiteral(" display"));
        component->setLocalTempPath(m_temp->path());
        component->setChecksumRequired(checksum);
        component->setRepositoryCredentials(user, password);
        m_core->appendRootComponent(component);
        return component;
    }

    static QPair<QString, QString> pair(const QString &repository, const QString &component, const QString &entry)
    {
        return qMakePair(QStringLiteral("installer://%1/%2").arg(component, entry),
                         QStringLiteral("%1/%2/%3").arg(repository, component, entry));
    }

    // The requests the server saw since the last call, as their paths.
    QStringList newRequests()
    {
        const QStringList log = m_server.log();
        QStringList paths;
        for (int i = m_logOffset; i < log.size(); ++i) {
            if (log.at(i).startsWith(QLatin1String("REQUEST "))) {
                paths.append(log.at(i).section(QLatin1Char(' '), 2, 2));
            }
        }
        m_logOffset = log.size();
        return paths;
    }

    // Runs the job to its end; false when it never finishes.
    static bool run(DownloadArchivesJob *job, QSignalSpy *finished)
    {
        job->start();
        return finished->wait(30000) || finished->count() > 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        previousHandler = qInstallMessageHandler(recordBoxes);
        QVERIFY(m_repository.isValid());
        m_archiveA = pattern(3000, 1);
        m_archiveB = pattern(5000, 2);
        m_big = pattern(200000, 3);
        QVERIFY(writeFile(m_repository.filePath(QStringLiteral("A/1.0a.7z")), m_archiveA));
        QVERIFY(writeFile(m_repository.filePath(QStringLiteral("A/1.0a.7z.sha1")), sha1Hex(m_archiveA)));
        QVERIFY(writeFile(m_repository.filePath(QStringLiteral("B/2.0a.7z")), m_archiveB));
        QVERIFY(writeFile(m_repository.filePath(QStringLiteral("B/2.0a.7z.sha1")), sha1Hex(m_archiveB)));
        QVERIFY(writeFile(m_repository.filePath(QStringLiteral("A/1.0big.7z")), m_big));
        QVERIFY(writeFile(m_repository.filePath(QStringLiteral("A/1.0big.7z.sha1")), sha1Hex(m_big)));
        QVERIFY(writeFile(m_repository.filePath(QStringLiteral("A/1.0nosum.7z")), m_archiveA));
        QVERIFY(writeFile(m_repository.filePath(QStringLiteral("A/1.0bad.7z")), m_archiveA));
        QVERIFY(writeFile(m_repository.filePath(QStringLiteral("A/1.0bad.7z.sha1")), sha1Hex(m_archiveB)));
        QString error;
        QVERIFY2(m_server.start(QStringLiteral("testserver.py"),
                                {"--root", m_repository.path(), "--user", "ann", "--password", "secret"}, &error),
                 qPrintable(error));
    }

    void init()
    {
        m_core.reset(new PackageManagerCore);
        m_temp.reset(new QTemporaryDir);
        QVERIFY(m_temp->isValid());
        newRequests();
        boxLines.clear();
        // Registrations outlive a test; the files behind them do not.
        Vantle::BinaryFormatEngineHandler::instance()->clear();
    }

    void cleanup()
    {
        m_core.reset();
        m_temp.reset();
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AskUser);
    }

    void emptyListSucceedsAtOnce()
    {
        DownloadArchivesJob job(m_core.get());
        job.setAutoDelete(false);
        QSignalSpy finished(&job, &XoJob::finished);
        QSignalSpy progress(&job, &DownloadArchivesJob::progressChanged);
        QVERIFY(run(&job, &finished));
        QCOMPARE(job.error(), 0);
        QCOMPARE(job.downloadedArchivesCount(), 0);
        QCOMPARE(progress.count(), 0);
    }

    void checksumForms_data()
    {
        QTest::addColumn<QByteArray>("checksum");
        QTest::addColumn<bool>("matches");
        const QByteArray hex = sha1Hex(pattern(4000, 9));
        QTest::newRow("exact") << hex << true;
        QTest::newRow("upper case") << hex.toUpper() << true;
        QTest::newRow("line break") << hex + "\n" << true;
        QTest::newRow("sha1sum form") << hex + "  1.0c.7z\n" << true;
        QTest::newRow("leading blank") << " " + hex << true;
        QTest::newRow("other archive") << sha1Hex(pattern(4000, 10)) << false;
        QTest::newRow("truncated") << hex.left(39) << false;
        QTest::newRow("longer") << hex + "0" << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    // The ".sha1" decides over an archive from a repository that asks for
    // checksums; a mismatch is no passing fault: without a box or a retry
    // the job fails saying so, naming the archive once, and nothing is
    // registered.
    void checksumForms()
    {
        QFETCH(QByteArray, checksum);
        QFETCH(bool, matches);
        const QByteArray archive = pattern(4000, 9);
        QTemporaryDir repository;
        QVERIFY(writeFile(repository.filePath(QStringLiteral("C/1.0c.7z")), archive));
        QVERIFY(writeFile(repository.filePath(QStringLiteral("C/1.0c.7z.sha1")), checksum));
        addComponent(QStringLiteral("C"), true);

        const QString url = QUrl::fromLocalFile(repository.path()).toString();
        const QString resource = QStringLiteral("installer://C/1.0c.7z");
        DownloadArchivesJob job(m_core.get());
        job.setAutoDelete(false);
        job.setArchivesToDownload({pair(url, QStringLiteral("C"), QStringLiteral("1.0c.7z"))});
        QSignalSpy finished(&job, &XoJob::finished);
        QVERIFY(run(&job, &finished));
        if (matches) {
            QCOMPARE(job.error(), 0);
            QCOMPARE(job.downloadedArchivesCount(), 1);
            QCOMPARE(readFile(resource), archive);
            QVERIFY(boxLines.isEmpty());
        } else {
            QCOMPARE(job.error(), int(DownloadArchivesJob::DownloadFailed));
            QCOMPARE(job.errorString(),
                     QStringLiteral("The downloaded file %1/C/1.0c.7z does not match the repository's checksum.")
                         .arg(url));
            QCOMPARE(job.downloadedArchivesCount(), 0);
            QVERIFY(boxLines.isEmpty());
        }
        // Beside its archive in the component's folder.
        QCOMPARE(readFile(m_temp->filePath(QStringLiteral("C/1.0c.7z.sha1"))), checksum);
        QCOMPARE(readFile(m_temp->filePath(QStringLiteral("C/1.0c.7z"))), archive);
        QCOMPARE(finished.count(), 1);
    }

    // Each pair follows its own component's repository rule: no ".sha1" is
    // asked for where checksums are off, and the query reaches the archive
    // requests only.
    void checksumRuleAndQueryPerComponent()
    {
        addComponent(QStringLiteral("A"), false);
        addComponent(QStringLiteral("B"), true);
        m_core->setValue(QStringLiteral("UrlQueryString"), QStringLiteral("a=1&b=x"));
        DownloadArchivesJob job(m_core.get());
        job.setAutoDelete(false);
        job.setArchivesToDownload({pair(http(), QStringLiteral("A"), QStringLiteral("1.0a.7z")),
                                   pair(http(), QStringLiteral("B"), QStringLiteral("2.0a.7z"))});
        QSignalSpy finished(&job, &XoJob::finished);
        QSignalSpy progress(&job, &DownloadArchivesJob::progressChanged);
        QSignalSpy texts(&job, &DownloadArchivesJob::outputTextChanged);
        QVERIFY(run(&job, &finished));
        QCOMPARE(job.error(), 0);
        QCOMPARE(job.downloadedArchivesCount(), 2);
        QCOMPARE(newRequests(), QStringList({QStringLiteral("/tree/A/1.0a.7z?a=1&b=x"),
                                             QStringLiteral("/tree/B/2.0a.7z.sha1"),
                                             QStringLiteral("/tree/B/2.0a.7z?a=1&b=x")}));
        QCOMPARE(readFile(QStringLiteral("installer://A/1.0a.7z")), m_archiveA);
        QCOMPARE(readFile(QStringLiteral("installer://B/2.0a.7z")), m_archiveB);
        QVERIFY(!QFile::exists(m_temp->filePath(QStringLiteral("A/1.0a.7z.sha1"))));

        double last = 0;
        for (const QList<QVariant> &arguments : qAsConst(progress)) {
            const double value = arguments.first().toDouble();
            QVERIFY2(value >= last && value <= 1.0, qPrintable(QString::number(value)));
            last = value;
        }
        QVERIFY(progress.count() >= 2);
        QVERIFY(texts.contains(QVariantList{QStringLiteral("Downloading archive '2.0a.7z.sha1' for component: B display")}));
        QCOMPARE(finished.count(), 1);
    }

    // The archives of a job and their checksums share one connection to
    // their server instead of opening one each.
    void archivesShareTheirConnection()
    {
        addComponent(QStringLiteral("A"), true);
        addComponent(QStringLiteral("B"), true);
        const int before = m_server.log().filter(QRegularExpression(QStringLiteral("^CONNECTED "))).size();
        DownloadArchivesJob job(m_core.get());
        job.setAutoDelete(false);
        job.setArchivesToDownload({pair(http(), QStringLiteral("A"), QStringLiteral("1.0a.7z")),
                                   pair(http(), QStringLiteral("B"), QStringLiteral("2.0a.7z")),
                                   pair(http(), QStringLiteral("A"), QStringLiteral("1.0big.7z"))});
        QSignalSpy finished(&job, &XoJob::finished);
        QVERIFY(run(&job, &finished));
        QCOMPARE(job.error(), 0);
        QCOMPARE(job.downloadedArchivesCount(), 3);
        QCOMPARE(newRequests().size(), 6);
        const QStringList connections =
            m_server.log().filter(QRegularExpression(QStringLiteral("^CONNECTED "))).mid(before);
        QCOMPARE(connections.size(), 1);
    }

    // Credentials come from the component, never from the URL text, and
    // the texts never show user information a URL carries.
    void credentialsFromComponent()
    {
        addComponent(QStringLiteral("A"), true, QStringLiteral("ann"), QStringLiteral("secret"));
        DownloadArchivesJob job(m_core.get());
        job.setAutoDelete(false);
        job.setArchivesToDownload({pair(http(QStringLiteral("authtree")), QStringLiteral("A"),
                                        QStringLiteral("1.0a.7z"))});
        QSignalSpy finished(&job, &XoJob::finished);
        QVERIFY(run(&job, &finished));
        QCOMPARE(job.error(), 0);
        const QStringList log = m_server.log();
        QVERIFY(log.contains(QStringLiteral("REQUEST 127.0.0.1:%1 /authtree/A/1.0a.7z ann:secret").arg(m_server.port())));

        // A repository address with user information, failing: neither the
        // job's text nor the box shows it.
        addComponent(QStringLiteral("U"), false);
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("archiveDownloadError"), QMessageBox::Cancel);
        const QString withUser = QStringLiteral("http://ann:hidden@127.0.0.1:%1/tree").arg(m_server.port());
        DownloadArchivesJob failing(m_core.get());
        failing.setAutoDelete(false);
        failing.setArchivesToDownload({pair(withUser, QStringLiteral("U"), QStringLiteral("1.0missing.7z"))});
        QSignalSpy failed(&failing, &XoJob::finished);
        QVERIFY(run(&failing, &failed));
        QCOMPARE(failing.error(), int(XoJob::Canceled));
        QVERIFY(!failing.errorString().contains(QLatin1String("hidden")));
        QCOMPARE(boxLines.size(), 1);
        QVERIFY2(!boxLines.first().contains(QLatin1String("hidden")), qPrintable(boxLines.first()));
        QVERIFY2(boxLines.first().contains(QStringLiteral("http://127.0.0.1:%1/tree/U/1.0missing.7z").arg(m_server.port())),
                 qPrintable(boxLines.first()));
    }

    // A missing ".sha1" is a failed transfer of the archive: the box names
    // the archive, once, and Cancel there cancels the job (code 1, not a
    // failure) with the box's text as the reason the run ends.
    void missingChecksumAsksAndCancels()
    {
        addComponent(QStringLiteral("A"), true);
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("archiveDownloadError"), QMessageBox::Cancel);
        DownloadArchivesJob job(m_core.get());
        job.setAutoDelete(false);
        job.setArchivesToDownload({pair(http(), QStringLiteral("A"), QStringLiteral("1.0nosum.7z"))});
        QSignalSpy finished(&job, &XoJob::finished);
        QVERIFY(run(&job, &finished));
        QCOMPARE(job.error(), int(XoJob::Canceled));
        QCOMPARE(boxLines.size(), 1);
        QVERIFY(boxLines.first().contains(QLatin1String("archiveDownloadError")));
        const QString reason = job.failureText();
        QVERIFY2(reason.startsWith(QStringLiteral("Could not download archive: ")), qPrintable(reason));
        QVERIFY2(reason.count(QStringLiteral("%1/A/1.0nosum.7z").arg(http())) == 1, qPrintable(reason));
        QVERIFY2(boxLines.first().contains(reason), qPrintable(boxLines.first()));
        QCOMPARE(job.errorString(), reason);
        QCOMPARE(newRequests(), QStringList{QStringLiteral("/tree/A/1.0nosum.7z.sha1")});
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
    }

    // A served archive that does not match its ".sha1" is fetched once: an
    // unattended run that prefers Retry does not fetch it again.
    void mismatchIsFetchedOnce()
    {
        addComponent(QStringLiteral("A"), true);
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Accept);
        DownloadArchivesJob job(m_core.get());
        job.setAutoDelete(false);
        job.setArchivesToDownload({pair(http(), QStringLiteral("A"), QStringLiteral("1.0bad.7z"))});
        QSignalSpy finished(&job, &XoJob::finished);
        QVERIFY(run(&job, &finished));
        QCOMPARE(job.error(), int(DownloadArchivesJob::DownloadFailed));
        QCOMPARE(job.errorString(),
                 QStringLiteral("The downloaded file %1/A/1.0bad.7z does not match the repository's checksum.")
                     .arg(http()));
        QCOMPARE(newRequests(), (QStringList{"/tree/A/1.0bad.7z.sha1", "/tree/A/1.0bad.7z"}));
        QVERIFY(boxLines.isEmpty());
        QCOMPARE(finished.count(), 1);
    }

    void automaticRetriesAreBounded_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QStringList>("requests");
        QTest::newRow("missing archive") << "1.0gone.7z" << "archiveDownloadError"
                                         << QStringList{"/tree/A/1.0gone.7z.sha1"};
    }

    // Retry answered without a person starts the pair again, its ".sha1"
    // first, three times; then the job fails instead of looping.
    void automaticRetriesAreBounded()
    {
        QFETCH(QString, entry);
        QFETCH(QString, identifier);
        QFETCH(QStringList, requests);
        addComponent(QStringLiteral("A"), true);
        MessageBoxHandler::instance()->setAutomaticAnswer(identifier, QMessageBox::Retry);
        DownloadArchivesJob job(m_core.get());
        job.setAutoDelete(false);
        job.setArchivesToDownload({pair(http(), QStringLiteral("A"), entry)});
        QSignalSpy finished(&job, &XoJob::finished);
        QVERIFY(run(&job, &finished));
        QCOMPARE(job.error(), int(DownloadArchivesJob::DownloadFailed));
        QVERIFY2(job.errorString().count(QStringLiteral("/tree/A/") + entry) == 1, qPrintable(job.errorString()));
        QVERIFY(job.failureText().isEmpty());
        QCOMPARE(newRequests(), requests + requests + requests + requests);
        QCOMPARE(boxLines.size(), 4);
        QCOMPARE(finished.count(), 1);
        MessageBoxHandler::instance()->setAutomaticAnswer(identifier, QMessageBox::Cancel);
    }

    void refusedPairs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown component") << "installer://Z/1.0a.7z" << "Could not find component for: Z.";
        QTest::newRow("parent element") << "installer://A/../1.0a.7z" << "Invalid archive name";
        QTest::newRow("backslash") << "installer://A/1.0\\a.7z" << "Invalid archive name";
        QTest::newRow("empty last element") << "installer://A/1.0a/" << "Invalid archive name";
        QTest::newRow("no entry") << "installer://A" << "Invalid archive name";
    }

    // A pair that cannot be fetched fails the job naming it; nothing after it
    // is fetched and nothing is written outside the component's folder.
    void refusedPairs()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        addComponent(QStringLiteral("A"), false);
        DownloadArchivesJob job(m_core.get());
        job.setAutoDelete(false);
        job.setArchivesToDownload({qMakePair(name, http() + QStringLiteral("/A/1.0a.7z")),
                                   pair(http(), QStringLiteral("A"), QStringLiteral("1.0a.7z"))});
        QSignalSpy finished(&job, &XoJob::finished);
        QVERIFY(run(&job, &finished));
        QCOMPARE(job.error(), int(DownloadArchivesJob::DownloadFailed));
        QVERIFY2(job.errorString().contains(reason), qPrintable(job.errorString()));
        QVERIFY2(job.errorString().contains(http() + QStringLiteral("/A/1.0a.7z")), qPrintable(job.errorString()));
        QCOMPARE(job.downloadedArchivesCount(), 0);
        QCOMPARE(newRequests(), QStringList());
        QCOMPARE(QDir(m_temp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void unsupportedSchemeFails()
    {
        addComponent(QStringLiteral("A"), false);
        DownloadArchivesJob job(m_core.get());
        job.setAutoDelete(false);
        job.setArchivesToDownload({pair(QStringLiteral("gopher://127.0.0.1/r"), QStringLiteral("A"),
                                        QStringLiteral("1.0a.7z"))});
        QSignalSpy finished(&job, &XoJob::finished);
        QVERIFY(run(&job, &finished));
        QCOMPARE(job.error(), int(DownloadArchivesJob::DownloadFailed));
        QVERIFY2(job.errorString().contains(QLatin1String("Scheme not supported: gopher")),
                 qPrintable(job.errorString()));
    }

    // A cancel during a slow transfer ends the job at once with code 1, and
    // only one finished() reaches the caller.
    void cancelDuringSlowTransfer()
    {
        addComponent(QStringLiteral("A"), false);
        DownloadArchivesJob job(m_core.get());
        job.setAutoDelete(false);
        job.setArchivesToDownload({pair(http(QStringLiteral("slow")), QStringLiteral("A"), QStringLiteral("1.0big.7z"))});
        QSignalSpy finished(&job, &XoJob::finished);
        QSignalSpy status(&job, &DownloadArchivesJob::downloadStatusChanged);
        job.start();
        QTRY_VERIFY_WITH_TIMEOUT(status.count() > 0, 20000);
        job.cancel();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(job.error(), int(XoJob::Canceled));
        QCOMPARE(job.downloadedArchivesCount(), 0);
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);
        QFile resource(QStringLiteral("installer://A/1.0big.7z"));
        QVERIFY(!resource.open(QIODevice::ReadOnly));
    }
};

QTEST_MAIN(tst_DownloadArchivesJob)
#include "tst_downloadarchivesjob.moc"
