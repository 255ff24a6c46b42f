/*
 * Drives the installer core against a temporary folder and checks what is left on disk, in the
 * components record, in the status and in the log. Before each test or data row, init() makes a
 * new folder and a new core; the test then queues components with addComponent() and either
 * installs them one by one through the core's private object or lets a whole run pick them up.
 * Nobody is there to click, so boxes get preset answers, and the tests count them in the log lines
 * that recordLog() collects. The message box handler, the progress coordinator and the archive
 * handler are reached through instance() and outlive a single core, so tests that depend on their
 * state set it first.
 */
#include "components/component.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "core/progresscoordinator.h"
#include "data/binaryformatenginehandler.h"
#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "metadata/packagesinfo.h"
#include "operations/updateoperation.h"

#include "../operations/initoperations.h"
#include "toolfixture.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Vantle::Component;
using Vantle::MessageBoxHandler;
using Vantle::PackageManagerCore;
using Vantle::PackageManagerCorePrivate;
using XoUpdater::UpdateOperation;

namespace {

// Filled by recordLog() and emptied in init(), so a count taken in one data row does not include
// the boxes of the row before.
QStringList logLines;
QtMessageHandler previousHandler = nullptr;

void recordLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    logLines.append(message);
    previousHandler(type, context, message);
}

// Counts the boxes shown by looking for their log line. The colon after the identifier is part of
// the search: without it, "installationError" would also count each "installationErrorWithRetry"
// box.
int boxCount(const QString &identifier)
{
    int count = 0;
    for (const QString &line : qAsConst(logLines)) {
        if (line.contains(QLatin1String("message box ") + identifier + QLatin1Char(':'))) {
            ++count;
        }
    }
    return count;
}

// Creates missing parent folders first, so callers can name a file several levels deep. The result
// is true only if the file opened, took every byte and flushed; a folder that could not be made
// shows up as a failed open.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

// Reads the record from disk through an object of its own, so the tests compare what was really
// written and not what the core holds in memory. The names keep the order in which the record
// lists them.
QStringList recordedNames(const QString &componentsXml)
{
    XoUpdater::PackagesInfo record;
    record.setFileName(componentsXml);
    QStringList names;
    for (const XoUpdater::PackageInfo &info : record.packageInfos()) {
        names.append(info.name);
    }
    return names;
}

} // namespace

class tst_InstallationRun : public QObject
{
    Q_OBJECT

private:
    // Declared before m_core, so that the core is also destroyed first when the test object itself
    // goes away, while the folder it works in still exists.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PackageManagerCore> m_core;
    // Only a path at first: init() does not create the folder. Tests that call installComponent()
    // directly make it themselves, while removeTargetDir() relies on the run to create it.
    QString m_target;

    PackageManagerCorePrivate *d() const { return m_core->d_func(); }

    // Builds a checked component with the given operations and hangs it into the core as a root
    // component. The test never deletes it, so the returned pointer is only for use while m_core
    // lives.
    Component *addComponent(const QString &name, const QList<QPair<QString, QStringList>> &operations)
    {
        auto *component = new Component(m_core.get());
        component->setValue(QStringLiteral("Name"), name);
        component->setValue(QStringLiteral("DisplayName"), name);
        component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
        component->setCheckState(Qt::Checked);
        // The order of the list is the order of the steps: a Mkdir has to stand before the Copy
        // that writes into its folder.
        for (const auto &operation : operations) {
            component->addOperation(component->createOperation(operation.first, operation.second));
        }
        m_core->appendRootComponent(component);
        return component;
    }

    // Worked out from m_target on each call. A test that changes m_target must therefore hand the
    // new path to the core's packages info again, as removeTargetDir() does.
    QString componentsXml() const { return m_target + QStringLiteral("/components.xml"); }

    // The handler is shared by all tests, so an answer given here holds until the next one for the
    // same identifier; init() sets both boxes back.
    void answer(const QString &identifier, QMessageBox::StandardButton button)
    {
        MessageBoxHandler::instance()->setAutomaticAnswer(identifier, button);
    }

private Q_SLOTS:
    void initTestCase()
    {
        InitOperations::initKeepingTestHandler();
        // Only the handler found here is kept for forwarding, so the messages still reach the test
        // output after they are recorded.
        previousHandler = qInstallMessageHandler(recordLog);
    }

    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        m_target = m_dir->filePath(QStringLiteral("target"));
        m_core.reset(new PackageManagerCore);
        m_core->setValue(QStringLiteral("TargetDir"), m_target);
        d()->updaterApplication.packagesInfo()->setFileName(componentsXml());
        // Cleared after the core is built, so that messages from its construction do not count for
        // the test.
        logLines.clear();
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AskUser);
        // Cancel is the answer a test gets unless it sets another, which is why a failing
        // operation ends most runs here as cancelled and not as failed.
        answer(QStringLiteral("installationErrorWithRetry"), QMessageBox::Cancel);
        answer(QStringLiteral("installationError"), QMessageBox::Ok);
    }

    void cleanup()
    {
        // The core goes first because it still refers to files in the temporary folder, which is
        // deleted with m_dir.
        m_core.reset();
        m_dir.reset();
    }

    void interruptCancelsBeforeItSignals()
    {
        // Stays at -1 if the signal never comes, so the comparison below also fails when nothing
        // was emitted.
        int statusInSlot = -1;
        // Sender and receiver live in the same thread, so the slot runs inside the emit and sees
        // the status as it is at that moment. Setting the status after the signal would be caught
        // here.
        connect(m_core.get(), &PackageManagerCore::installationInterrupted, this,
                [this, &statusInSlot] { statusInSlot = m_core->status(); });
        m_core->interrupt();
        QCOMPARE(statusInSlot, int(PackageManagerCore::Canceled));
        QCOMPARE(m_core->status(), int(PackageManagerCore::Canceled));
    }

    // Each component is written into the record as soon as it is installed;
    // the rollback undoes newest first, takes each component out again and
    // deletes the emptied record.
    void installedComponentsAreRolledBack()
    {
        // installComponent() is called directly below, without the run that would otherwise
        // prepare the target folder.
        QVERIFY(QDir().mkpath(m_target));
        const QString source = m_dir->filePath(QStringLiteral("source.txt"));
        QVERIFY(writeFile(source, "content"));
        Component *a = addComponent(QStringLiteral("A"), {{QStringLiteral("Mkdir"), {m_target + "/a"}},
                                                          {QStringLiteral("Copy"), {source, m_target + "/a/f.txt"}}});
        Component *b = addComponent(QStringLiteral("B"), {{QStringLiteral("Copy"), {source, m_target + "/b.txt"}}});
        b->setValue(QStringLiteral("Dependencies"), QStringLiteral("A"));

        d()->installComponent(a, 0.1, false);
        QCOMPARE(recordedNames(componentsXml()), QStringList{"A"});
        d()->installComponent(b, 0.1, false);
        QCOMPARE(recordedNames(componentsXml()), QStringList({"A", "B"}));
        QVERIFY(a->isInstalled());
        QVERIFY(QFile::exists(m_target + "/a/f.txt"));
        QVERIFY(QFile::exists(m_target + "/b.txt"));

        // Created after both installations, so the single title counted below belongs to the
        // rollback alone.
        QSignalSpy titles(m_core.get(), &PackageManagerCore::titleMessageChanged);
        m_core->rollBackInstallation();
        QCOMPARE(titles.count(), 1);
        QCOMPARE(titles.first().first().toString(), QStringLiteral("Cancelling the Installer"));
        QVERIFY(d()->performedOperations.isEmpty());
        QVERIFY(!QFile::exists(m_target + "/a"));
        QVERIFY(!QFile::exists(m_target + "/b.txt"));
        QVERIFY(!QFile::exists(componentsXml()));
        QVERIFY(!a->isInstalled());
        QVERIFY(!b->isInstalled());
        // Undoing plain files in the user's own folder must ask neither for more rights nor about
        // an unknown error.
        QCOMPARE(boxCount(QStringLiteral("ElevationError")) + boxCount(QStringLiteral("unknown")), 0);
    }

    // An operation whose undo fails keeps its component in the record, with
    // a warning; the rollback goes on with the others.
    void failedUndoKeepsComponentRecorded()
    {
        QVERIFY(QDir().mkpath(m_target));
        Component *a = addComponent(QStringLiteral("A"), {{QStringLiteral("Mkdir"), {m_target + "/keep"}}});
        Component *b = addComponent(QStringLiteral("B"), {{QStringLiteral("Mkdir"), {m_target + "/go"}}});
        d()->installComponent(a, 0.1, false);
        d()->installComponent(b, 0.1, false);
        // A's step names a folder off its argument's path, which its undo
        // refuses to remove.
        QVERIFY(QDir().mkpath(m_target + "/other"));
        for (XoUpdater::UpdateOperation *operation : qAsConst(d()->performedOperations)) {
            // Steps are matched by the component name stored in them. A's Mkdir keeps the argument
            // "keep" but now claims to have created "other", so its undo fails and both folders
            // stay; B's step is untouched and its folder "go" is removed.
            if (operation->value(QStringLiteral("component")).toString() == QLatin1String("A")) {
                operation->setValue(QStringLiteral("createddir"), m_target + "/other");
            }
        }

        m_core->rollBackInstallation();
        QCOMPARE(recordedNames(componentsXml()), QStringList{"A"});
        QVERIFY(QFile::exists(m_target + "/keep"));
        QVERIFY(QFile::exists(m_target + "/other"));
        QVERIFY(!QFile::exists(m_target + "/go"));
        // The state in memory has to agree with the record: A is still listed and still counts as
        // installed, although the rollback has finished.
        QVERIFY(a->isInstalled());
        QVERIFY(!b->isInstalled());
        bool warned = false;
        for (const QString &line : qAsConst(logLines)) {
            warned = warned || (line.contains(QLatin1String("Could not undo Mkdir of A")));
        }
        QVERIFY(warned);
    }

    void retryBoxAnswers_data()
    {
        // "answer" is the button given to the retry box, "throws" tells whether installComponent()
        // ends with an error, "status" is the core's status afterwards and "boxes" the number of
        // retry boxes logged.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("boxes");
        QTest::newRow("ignore") << int(QMessageBox::Ignore) << false << int(PackageManagerCore::Running) << 1;
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << true << int(PackageManagerCore::Canceled) << 1;
        // A button the box does not offer ends the step just as Cancel does, after a single box.
        QTest::newRow("not offered") << int(QMessageBox::Yes) << true << int(PackageManagerCore::Canceled) << 1;
        QTest::newRow("retry answered by a script") << int(QMessageBox::Retry) << true
                                                    << int(PackageManagerCore::Running) << 3;
    }

    // A failing operation is offered again; Retry given without a person
    // retries three times, then the step fails with the operation's text. A
    // failed operation with its own error code is recorded either way, so
    // that the rollback undoes what it did.
    void retryBoxAnswers()
    {
        QFETCH(int, answer);
        QFETCH(bool, throws);
        QFETCH(int, status);
        QFETCH(int, boxes);
        QVERIFY(QDir().mkpath(m_target));
        // The fetched variable "answer" hides the method of that name, hence the explicit this.
        // The call replaces the Cancel that init() had set.
        this->answer(QStringLiteral("installationErrorWithRetry"), QMessageBox::StandardButton(answer));
        // This file is never created, so the Copy fails at each attempt and the number of boxes
        // depends on the answer alone.
        const QString missing = m_dir->filePath(QStringLiteral("missing.txt"));
        Component *a = addComponent(QStringLiteral("A"), {{QStringLiteral("Copy"), {missing, m_target + "/x.txt"}},
                                                          {QStringLiteral("Mkdir"), {m_target + "/after"}}});
        // No run is started here, so the status is set by hand. The rows that expect Running show
        // that ignoring or retrying does not change it.
        d()->setStatus(PackageManagerCore::Running);

        QString error;
        try {
            d()->installComponent(a, 0.1, false);
        } catch (const Vantle::Error &e) {
            error = e.message();
        }
        QCOMPARE(!error.isEmpty(), throws);
        if (throws) {
            QVERIFY2(error.contains(QLatin1String("Could not copy a non-existent file")), qPrintable(error));
            // The second operation tells whether the component went on after the failed Copy: its
            // folder exists only in the row that ignores the error.
            QVERIFY(!QFile::exists(m_target + "/after"));
            QVERIFY(!QFile::exists(componentsXml()));
        } else {
            QVERIFY(QFile::exists(m_target + "/after"));
            QCOMPARE(recordedNames(componentsXml()), QStringList{"A"});
        }
        QCOMPARE(m_core->status(), status);
        QCOMPARE(boxCount(QStringLiteral("installationErrorWithRetry")), boxes);
        // The failed Copy comes first in the list in each row, with or without an exception, so a
        // later rollback would reach it.
        QCOMPARE(d()->performedOperations.first()->name(), QStringLiteral("Copy"));
    }

    void removeTargetDir_data()
    {
        QTest::addColumn<QString>("removeTargetDir");
        QTest::newRow("true") << "true";
        QTest::newRow("TRUE") << "TRUE";
        QTest::newRow("false") << "false";
        QTest::newRow("0") << "0";
        QTest::newRow("empty") << "";
    }

    // A failed run rolls back: the target and the missing parent that the
    // run made go, whether "RemoveTargetDir" records the target or not.
    // Cancelled, the run shows no error box.
    void removeTargetDir()
    {
        QFETCH(QString, removeTargetDir);
        // Neither "parent" nor "target" exists yet, so the run has to create two levels and the
        // rollback has to remove both. The core's value and the record's path must follow the
        // changed m_target.
        m_target = m_dir->filePath(QStringLiteral("parent/target"));
        m_core->setValue(QStringLiteral("TargetDir"), m_target);
        d()->updaterApplication.packagesInfo()->setFileName(componentsXml());
        m_core->setValue(QStringLiteral("RemoveTargetDir"), removeTargetDir);
        const QString source = m_dir->filePath(QStringLiteral("source.txt"));
        QVERIFY(writeFile(source, "content"));
        // A succeeds and B fails on a missing source, so the rollback has finished work to undo.
        // The retry box gets the Cancel from init(), which makes the result Canceled.
        addComponent(QStringLiteral("A"), {{QStringLiteral("Copy"), {source, m_target + "/a.txt"}}});
        addComponent(QStringLiteral("B"), {{QStringLiteral("Copy"), {m_dir->filePath("missing"), m_target + "/b"}}});

        QSignalSpy finished(m_core.get(), &PackageManagerCore::installationFinished);
        QVERIFY(!m_core->runInstaller());
        QCOMPARE(m_core->status(), int(PackageManagerCore::Canceled));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(boxCount(QStringLiteral("installationError")), 0);
        QCOMPARE(Vantle::ProgressCoordinator::instance()->labelText(), QStringLiteral("Installation aborted!"));
        QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("parent"))));
        QVERIFY(!QFile::exists(m_target + "/a.txt"));
        QVERIFY(!QFile::exists(componentsXml()));
        QVERIFY(d()->performedOperations.isEmpty());
    }

    // A failure keeps its text readable through error() and shows one box.
    void emptyTargetFailsWithItsText()
    {
        // Only the core's value is emptied. The error box that follows is closed by the Ok that
        // init() set for "installationError".
        m_core->setValue(QStringLiteral("TargetDir"), QString());
        QVERIFY(!m_core->runInstaller());
        QCOMPARE(m_core->status(), int(PackageManagerCore::Failure));
        QCOMPARE(m_core->error(), QStringLiteral("Variable 'TargetDir' not set."));
        QCOMPARE(boxCount(QStringLiteral("installationError")), 1);
    }

    // Every role has its run; a core whose marker names none runs nothing.
    void runFollowsTheRole()
    {
        d()->marker = 0;
        QSignalSpy started(m_core.get(), &PackageManagerCore::installationStarted);
        QVERIFY(!m_core->run());
        QCOMPARE(started.count(), 0);
        QCOMPARE(m_core->status(), int(PackageManagerCore::Unfinished));
    }

    // Nothing to fetch: no job, no label and no status change.
    void downloadWithoutArchives()
    {
        Component *a = addComponent(QStringLiteral("A"), {});
        // The coordinator still carries the label of earlier tests, so a known text is put there
        // first to prove that the call leaves it alone.
        Vantle::ProgressCoordinator::instance()->setLabelText(QStringLiteral("before"));
        QSignalSpy status(Vantle::ProgressCoordinator::instance(),
                          &Vantle::ProgressCoordinator::downloadStatusChanged);
        QCOMPARE(d()->downloadNeededArchives({a}, 0.3), 0);
        QCOMPARE(Vantle::ProgressCoordinator::instance()->labelText(), QStringLiteral("before"));
        QCOMPARE(status.count(), 0);
    }

    // Two components with the same archive name get their own resources;
    // a cancel during the download ends it as the user's cancel.
    void downloadRegistersPerComponent()
    {
        const QString repository = m_dir->filePath(QStringLiteral("repository"));
        // The path is repository, component name, then version and archive name joined: "1.0" and
        // "data.7z" give "1.0data.7z". Plain text is enough as content because nothing is unpacked
        // in this test.
        QVERIFY(writeFile(repository + "/A/1.0data.7z", "of A"));
        QVERIFY(writeFile(repository + "/B/1.0data.7z", "of B"));
        Component *a = addComponent(QStringLiteral("A"), {});
        Component *b = addComponent(QStringLiteral("B"), {});
        for (Component *component : {a, b}) {
            component->setRepositoryUrl(QUrl::fromLocalFile(repository));
            component->setLocalTempPath(m_dir->filePath(QStringLiteral("temp")));
            component->addDownloadableArchive(QStringLiteral("data.7z"));
        }
        // Drops what earlier tests registered, so that the reads below can only find the archives
        // of this download.
        Vantle::BinaryFormatEngineHandler::instance()->clear();
        QSignalSpy status(Vantle::ProgressCoordinator::instance(),
                          &Vantle::ProgressCoordinator::downloadStatusChanged);
        QCOMPARE(d()->downloadNeededArchives({a, b}, 0.3), 2);
        QCOMPARE(status.last().first().toString(), QStringLiteral("All downloads finished."));
        QFile first(QStringLiteral("installer://A/1.0data.7z"));
        QVERIFY(first.open(QIODevice::ReadOnly));
        QCOMPARE(first.readAll(), QByteArray("of A"));
        QFile second(QStringLiteral("installer://B/1.0data.7z"));
        QVERIFY(second.open(QIODevice::ReadOnly));
        QCOMPARE(second.readAll(), QByteArray("of B"));

        // The core's interrupt reaches the job through installationInterrupted().
        QTimer::singleShot(0, m_core.get(), &PackageManagerCore::interrupt);
        QString error;
        // The zero timer fires only when an event loop runs, which is inside this call. The
        // interrupt therefore arrives while the download is under way and not before it.
        try {
            d()->downloadNeededArchives({a}, 0.3);
        } catch (const Vantle::Error &e) {
            error = e.message();
        }
        QCOMPARE(error, QStringLiteral("Installation canceled by user"));
        QCOMPARE(m_core->status(), int(PackageManagerCore::Canceled));
    }

    // The bar moves with the bytes: A announces three times the bytes of B,
    // and the downloads as many bytes as the extractions. C fails, so that
    // the run ends before it writes a maintenance tool.
    void progressFollowsTheBytes()
    {
        const QString repository = m_dir->filePath(QStringLiteral("repository"));
        const QString source = m_dir->filePath(QStringLiteral("source"));
        for (const char *name : {"A", "B"}) {
            QVERIFY(writeFile(source + QLatin1Char('/') + QLatin1String(name) + ".txt", QByteArray(name)));
            QVERIFY(QDir().mkpath(repository + QLatin1Char('/') + QLatin1String(name)));
            // Run with the source folder as working directory and a bare file name, so the archive
            // holds "A.txt" without any path.
            QVERIFY(ToolFixture::sevenZip({QStringLiteral("a"), QStringLiteral("-bd"),
                                           repository + QLatin1Char('/') + QLatin1String(name) + "/1.0data.7z",
                                           QLatin1String(name) + QStringLiteral(".txt")},
                                          source));
        }
        // Sizes as announced, not the real ones: the files hold one letter each. A has 3000 of
        // 4000 bytes, which is three quarters, both for downloading and for extracting.
        const QList<QPair<QString, QString>> sizes{{QStringLiteral("A"), QStringLiteral("3000")},
                                                   {QStringLiteral("B"), QStringLiteral("1000")}};
        for (const auto &size : sizes) {
            Component *component = addComponent(size.first, {});
            component->setRepositoryUrl(QUrl::fromLocalFile(repository));
            component->setLocalTempPath(m_dir->filePath(QStringLiteral("temp")));
            component->addDownloadableArchive(QStringLiteral("data.7z"));
            component->setValue(QStringLiteral("CompressedSize"), size.second);
            component->setValue(QStringLiteral("UncompressedSize"), size.second);
        }
        addComponent(QStringLiteral("C"),
                     {{QStringLiteral("Copy"), {m_dir->filePath(QStringLiteral("missing")), m_target + "/c"}}});
        Vantle::BinaryFormatEngineHandler::instance()->clear();

        Vantle::ProgressCoordinator *coordinator = Vantle::ProgressCoordinator::instance();
        // A core made by its plain constructor leaves this to the caller;
        // the earlier cases' rollbacks left the coordinator counting down.
        coordinator->reset();
        QHash<QString, int> percentAt;
        // Keeps the percentage that was reached when a text appeared. A text that comes again
        // overwrites the earlier value.
        const auto note = [&](const QString &text) {
            percentAt.insert(text.trimmed(), coordinator->progressInPercentage());
        };
        connect(coordinator, &Vantle::ProgressCoordinator::detailTextChanged, this, note);
        connect(coordinator, &Vantle::ProgressCoordinator::downloadStatusChanged, this, note);
        QVERIFY(!m_core->runInstaller());
        // Needed because the coordinator outlives this test while the slot refers to local
        // variables by reference.
        disconnect(coordinator, nullptr, this, nullptr);

        QStringList seen;
        for (auto it = percentAt.cbegin(); it != percentAt.cend(); ++it) {
            seen.append(QStringLiteral("%1: %2").arg(it.key()).arg(it.value()));
        }
        QVERIFY2(percentAt.contains(QStringLiteral("Installing component C")), qPrintable(seen.join(QLatin1Char('|'))));
        // This text appears when A's archive is done: three quarters of about 48 points are 36,
        // and the two points of the start make 38, the middle of the range checked below.
        const int beforeDownloadOfB =
            percentAt.value(QStringLiteral("Downloading archive '1.0data.7z' for component: B"));
        const int downloaded = percentAt.value(QStringLiteral("All downloads finished."));
        // By now all downloads and A's extraction are done: about 50 points plus another 36 give
        // 86. B's quarter adds about 12 more, so C begins near 98.
        const int beforeB = percentAt.value(QStringLiteral("Installing component B"));
        const int beforeC = percentAt.value(QStringLiteral("Installing component C"));
        // A's archive: three quarters of the downloads' half.
        QVERIFY2(beforeDownloadOfB >= 36 && beforeDownloadOfB <= 40, qPrintable(QString::number(beforeDownloadOfB)));
        // Half of what the run shares out, plus the two points of its start.
        QVERIFY2(downloaded >= 48 && downloaded <= 52, qPrintable(QString::number(downloaded)));
        // A's extraction: three quarters of the other half, less the small
        // equal part of every progress operation.
        QVERIFY2(beforeB >= 83 && beforeB <= 88, qPrintable(QString::number(beforeB)));
        QVERIFY2(beforeC >= 96 && beforeC <= 100, qPrintable(QString::number(beforeC)));
    }
};

QTEST_MAIN(tst_InstallationRun)
#include "tst_installationrun.moc"
