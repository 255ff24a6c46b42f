// The journal of kept-aside files as the next start meets it: written by a
// run in a process of its own (the journal helper), ended with SIGKILL where
// a run would be killed, and carried out by this process as a maintenance
// tool's start does.

#include "operations/journalformat.h"
#include "operations/keptasidejournal.h"
#include "platform/processes.h"

#include "../support/programend.h"
#include "../support/smalldisk.h"
#include "warningcatcher.h"

#include <QBuffer>
#include <QDataStream>
#include <QDateTime>
#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <cstdio>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

// The warnings that what does prints.
template <typename Function>
QStringList warningsOf(Function what)
{
    QStringList warnings;
    const WarningCatcher catcher(&warnings);
    what();
    return warnings;
}

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
    }
    return ~crc;
}

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes;
    bytes.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
    return bytes;
}

// The journal as the build before the head checksum wrote it: its magic,
// owner and start mark, then each record's type, length, payload and one
// checksum over the three (see data/journal3.bin, which that build wrote).
QByteArray unsealedJournal(const Vantle::JournalFormat::Journal &journal, int records = -1)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_15);
        out << QByteArrayLiteral("VantleJournal3") << journal.owner << journal.ownerStart;
    }
    for (const Vantle::JournalFormat::Record &record : journal.records.mid(0, records)) {
        QByteArray payload;
        QDataStream fields(&payload, QIODevice::WriteOnly);
        fields.setVersion(QDataStream::Qt_5_15);
        fields << record.path << record.other << record.paths << record.identities << record.data << record.flag
               << record.time;
        const quint16 type = quint16(record.type);
        QByteArray envelope;
        envelope.append(char(type >> 8)).append(char(type));
        envelope.append(bigEndian32(quint32(payload.size()))).append(payload);
        bytes += envelope + bigEndian32(crc32(envelope));
    }
    return bytes;
}

} // namespace

class tst_KeptAsideJournal : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_helper;

    QString path(const QString &name) const { return m_dir->filePath(name); }
    QString journal() const { return path(QStringLiteral("Tool.dat.journal")); }

    // Every entry below the folder, the journal too, with its content.
    QMap<QString, QByteArray> state() const { return stateOf(m_dir->path()); }

    static QMap<QString, QByteArray> stateOf(const QString &folder)
    {
        QMap<QString, QByteArray> entries;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = it.next();
            entries.insert(QDir(folder).relativeFilePath(entry),
                           it.fileInfo().isDir() ? QByteArray("<dir>") : readFile(entry));
        }
        return entries;
    }

    // Starts the helper on the journal with the steps; they end with
    // "pause", where it waits. False when it fails before it gets there.
    bool startHelper(const QStringList &steps, QByteArray *output)
    {
        m_helper.setProcessChannelMode(QProcess::MergedChannels);
        m_helper.start(QStringLiteral(JOURNAL_HELPER), QStringList{journal()} + steps + QStringList{"pause"});
        if (!m_helper.waitForStarted(30000)) {
            *output = m_helper.errorString().toUtf8();
            return false;
        }
        while (!output->contains("pause 1")) {
            if (!m_helper.waitForReadyRead(30000)) {
                *output += m_helper.readAll() + "\nno pause: " + m_helper.errorString().toUtf8();
                return false;
            }
            *output += m_helper.readAll();
            for (const QByteArray &line : output->split('\n')) {
                if (line.split(' ').value(1) == "0") {
                    return false;
                }
            }
        }
        return true;
    }

    // Ends the helper where it waits, as a run is killed.
    void killHelper()
    {
        ::kill(pid_t(m_helper.processId()), SIGKILL);
        TestSupport::waitForProgram(m_helper, 30000);
    }

    // The start mark of the journal's owner as the journal holds it.
    QByteArray ownerStart() const
    {
        const QByteArray bytes = readFile(journal());
        QDataStream in(bytes);
        QByteArray magic;
        qint64 owner = 0;
        QByteArray start;
        in >> magic >> owner >> start;
        return in.status() == QDataStream::Ok ? start : QByteArray();
    }

    // Makes the journal name id as its owner, as when the system has given
    // the id of the killed run to another program since.
    bool giveOwnerId(qint64 id)
    {
        const QByteArray bytes = readFile(journal());
        QFile file(journal());
        Vantle::JournalFormat::Journal read;
        QString reason;
        if (!file.open(QIODevice::ReadOnly) ||
            Vantle::JournalFormat::read(&file, &read, &reason) != Vantle::JournalFormat::ReadResult::Read) {
            return false;
        }
        const QByteArray header = Vantle::JournalFormat::encodeHeader(read.owner, read.ownerStart);
        return bytes.startsWith(header) &&
               writeFile(journal(),
                         Vantle::JournalFormat::encodeHeader(id, read.ownerStart) + bytes.mid(header.size()));
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(writeFile(path(QStringLiteral("share/file.txt")), "installed\n"));
    }

    void cleanup()
    {
        if (m_helper.state() != QProcess::NotRunning) {
            killHelper();
        }
        m_dir.reset();
    }

    // The killed run's id now belongs to a program that runs: the journal is
    // not that program's, and what it names comes back.
    void journalOfAnIdNowTakenIsCarriedOut()
    {
        const QMap<QString, QByteArray> installed = state();
        QByteArray output;
        QVERIFY2(
            startHelper({QStringLiteral("begin"), QStringLiteral("aside=") + path(QStringLiteral("share/file.txt"))},
                        &output),
            output.constData());
        killHelper();
        QVERIFY(!QFile::exists(path(QStringLiteral("share/file.txt"))));

        // The program that has the id now started after the run ended, so in
        // a later clock tick than the run: a start mark is a tick (10 ms), and
        // a program started in the run's own tick would carry the run's mark.
        // Only a test can make that happen, by handing the journal another
        // id: the system gives an id again only once it has given every
        // other one, never within a tick.
        const QByteArray runStart = ownerStart();
        QVERIFY(!runStart.isEmpty());
        QProcess other;
        const auto stopOther = qScopeGuard([&other] {
            other.kill();
            TestSupport::waitForProgram(other, 30000);
        });
        int tries = 0;
        for (; tries < 100; ++tries) {
            other.start(QStandardPaths::findExecutable(QStringLiteral("sleep")), {QStringLiteral("600")});
            QVERIFY(other.waitForStarted(30000));
            if (Vantle::Platform::processStartMark(int(other.processId())) != runStart) {
                break;
            }
            other.kill();
            QVERIFY(TestSupport::waitForProgram(other, 30000).ended());
        }
        QVERIFY2(tries < 100, "each of 100 programs started in the killed run's clock tick");
        QVERIFY(giveOwnerId(other.processId()));

        Vantle::KeptAsideJournal::recover(journal());
        QCOMPARE(state(), installed);
    }

    void beginNeverReplacesAJournalNotCarriedOut_data()
    {
        QTest::addColumn<bool>("ownerRuns");
        QTest::newRow("its run still goes") << true;
        QTest::newRow("its run was killed") << false;
    }

    // A journal that names kept-aside files is carried out before a new one
    // starts in its place; while its run still goes the new run is refused
    // and the journal stays as it is.
    void beginNeverReplacesAJournalNotCarriedOut()
    {
        QFETCH(bool, ownerRuns);
        const QMap<QString, QByteArray> installed = state();
        QByteArray output;
        QVERIFY2(
            startHelper({QStringLiteral("begin"), QStringLiteral("aside=") + path(QStringLiteral("share/file.txt"))},
                        &output),
            output.constData());
        if (!ownerRuns) {
            killHelper();
        }
        const QMap<QString, QByteArray> left = state();

        QString error;
        const bool begun = Vantle::KeptAsideJournal::begin(journal(), &error);
        const auto ended = qScopeGuard([] { Vantle::KeptAsideJournal::end(); });
        if (ownerRuns) {
            QVERIFY(!begun);
            QVERIFY2(error.contains(journal()), qPrintable(error));
            QCOMPARE(state(), left);
            killHelper();
            Vantle::KeptAsideJournal::recover(journal());
            QCOMPARE(state(), installed);
        } else {
            QVERIFY2(begun, qPrintable(error));
            QCOMPARE(readFile(path(QStringLiteral("share/file.txt"))), QByteArray("installed\n"));
            Vantle::KeptAsideJournal::end();
            QCOMPARE(state(), installed);
        }
    }

    void unwrittenJournalGoes_data()
    {
        // The start of a journal's header as a run writes it.
        const QByteArray header = Vantle::JournalFormat::encodeHeader(4242, QByteArrayLiteral("start"));
        QByteArray earlierHeader;
        {
            QDataStream out(&earlierHeader, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_5_15);
            out << QByteArrayLiteral("VantleKeptAside2") << qint64(4242);
        }
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("removed");
        QTest::newRow("empty: killed right after it was made") << QByteArray() << true;
        QTest::newRow("zero bytes: its header lost in a power cut") << QByteArray(4096, '\0') << true;
        QTest::newRow("killed within the header, then zero bytes") << header.left(20) + QByteArray(300, '\0')
                                                                   << true;
        QTest::newRow("killed within the header's checksum") << header.left(header.size() - 1) << true;
        QTest::newRow("killed within the magic") << header.left(9) << true;
        QTest::newRow("killed within the owner") << header.left(header.size() - 12) << true;
        QTest::newRow("killed within the start mark") << header.left(header.size() - 2) << true;
        QTest::newRow("earlier format, killed within the owner") << earlierHeader.left(earlierHeader.size() - 3)
                                                                 << true;
        QTest::newRow("a file that is no journal") << QByteArray("not a journal\n") << false;
        QTest::newRow("another program's data of that size") << QByteArray(24, 'x') << false;
    }

    // A run killed, or its privileged server lost, before the journal's
    // header was whole left a file that names nothing: the next start
    // removes it, and leaves a file that is no journal alone.
    void unwrittenJournalGoes()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, removed);
        QVERIFY(writeFile(journal(), content));
        const QMap<QString, QByteArray> installed = state();

        const Vantle::KeptAsideJournal::Recovery recovery = Vantle::KeptAsideJournal::recover(journal());
        // What is not a journal's cut header is kept, and the start refused.
        QCOMPARE(recovery.pending, !removed);
        QCOMPARE(QFileInfo::exists(journal()), !removed);
        QCOMPARE(readFile(journal()), removed ? QByteArray() : content);
        QMap<QString, QByteArray> now = state();
        now.remove(QFileInfo(journal()).fileName());
        QMap<QString, QByteArray> before = installed;
        before.remove(QFileInfo(journal()).fileName());
        QCOMPARE(now, before);
    }

    // On a full disk the journal cannot be started, and no empty file that
    // every later start would complain about stays behind.
    void journalThatCannotBeWrittenLeavesNoFile()
    {
        const SmallDisk disk(m_dir->path(), QStringLiteral("size=64k"));
        if (!disk.isMounted()) {
            QSKIP(SmallDisk::cannotMount);
        }
        {
            QFile filler(path(QStringLiteral("filler")));
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size()) {
            }
        }

        QString error;
        QVERIFY(!Vantle::KeptAsideJournal::begin(journal(), &error));
        QVERIFY2(error.contains(QLatin1String("No space left on device")), qPrintable(error));
        QVERIFY(!QFileInfo::exists(journal()));
    }

    // The disk fills while a record is written: the part that got through is
    // cut off again, so the records after it, written once there is room,
    // are read and carried out when the run is killed.
    void recordCutShortIsCutBack()
    {
        // As private as the folder it covers: a folder that every user may
        // write is none that root carries a journal out in.
        const SmallDisk disk(m_dir->path(), QStringLiteral("size=64k,mode=0700"));
        if (!disk.isMounted()) {
            QSKIP(SmallDisk::cannotMount);
        }
        // Longer than what is left of the journal's first block.
        QVERIFY(writeFile(path(QStringLiteral("big.txt")), QByteArray(6000, 'b')));
        QVERIFY(writeFile(path(QStringLiteral("share/file.txt")), "installed\n"));

        m_helper.setProcessChannelMode(QProcess::MergedChannels);
        m_helper.start(QStringLiteral(JOURNAL_HELPER),
                       {journal(), QStringLiteral("begin"), QStringLiteral("pause"),
                        QStringLiteral("keep=") + path(QStringLiteral("big.txt")), QStringLiteral("pause"),
                        QStringLiteral("aside=") + path(QStringLiteral("share/file.txt")), QStringLiteral("pause")});
        QVERIFY2(m_helper.waitForStarted(30000), qPrintable(m_helper.errorString()));
        QByteArray output;
        const auto waitFor = [this, &output](const QByteArray &line) {
            while (output.count("pause 1") < line.toInt() && m_helper.waitForReadyRead(30000)) {
                output += m_helper.readAll();
            }
            return output.count("pause 1") >= line.toInt();
        };
        QVERIFY2(waitFor("1"), output.constData());
        const qint64 started = QFileInfo(journal()).size();
        {
            QFile filler(path(QStringLiteral("filler")));
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size()) {
            }
            QByteArray byte(1, 'f');
            while (filler.write(byte) == 1) {
            }
        }
        m_helper.write("\n");
        QVERIFY2(waitFor("2"), output.constData());
        QVERIFY2(output.contains("keep 0 "), output.constData());
        QCOMPARE(QFileInfo(journal()).size(), started);

        QVERIFY(QFile::remove(path(QStringLiteral("filler"))));
        m_helper.write("\n");
        QVERIFY2(waitFor("3"), output.constData());
        QVERIFY2(output.contains("aside 1 "), output.constData());
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("share/file.txt"))));
        killHelper();

        Vantle::KeptAsideJournal::recover(journal());
        QCOMPARE(readFile(path(QStringLiteral("share/file.txt"))), QByteArray("installed\n"));
        QVERIFY(!QFileInfo::exists(journal()));
    }

    void killedRunLeavesOneState_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("newState");
        QTest::newRow("before its commit") << QStringList() << false;
        QTest::newRow("after its commit") << QStringList{QStringLiteral("commit"), QStringLiteral("record")} << false;
        QTest::newRow("after its data file took its place")
            << QStringList{QStringLiteral("commit"), QStringLiteral("record"), QStringLiteral("rename")} << true;
        QTest::newRow("after its settings file took its place too")
            << QStringList{QStringLiteral("commit"), QStringLiteral("record"), QStringLiteral("rename"),
                           QStringLiteral("rename settings")}
            << true;
        // The tool's rename failed: the run ends, its journal stays.
        QTest::newRow("after it ended with its tool not in place")
            << QStringList{QStringLiteral("commit"), QStringLiteral("record"), QStringLiteral("rename"),
                           QStringLiteral("rename settings"), QStringLiteral("end")}
            << true;
        QTest::newRow("after it was marked")
            << QStringList{QStringLiteral("commit"), QStringLiteral("record"), QStringLiteral("rename"),
                           QStringLiteral("rename settings"), QStringLiteral("rename tool"),
                           QStringLiteral("succeeded")}
            << true;
    }

    // A run keeps the record and a file, puts the file's new version in
    // place, writes its data file, its settings file and its tool beside the
    // old ones and is killed before or after it commits, writes the record
    // and renames the data file, the settings file and the tool: the next
    // start finds record, data file, settings, tool and file of one run, the
    // old one or the new one, and nothing kept aside or half made.
    void killedRunLeavesOneState()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, newState);
        QVERIFY(writeFile(path(QStringLiteral("components.xml")), "record 1\n"));
        QVERIFY(writeFile(path(QStringLiteral("Tool.dat")), "data 1\n"));
        QVERIFY(writeFile(path(QStringLiteral("Tool.ini")), "settings 1\n"));
        QVERIFY(writeFile(path(QStringLiteral("Tool")), "tool 1\n"));
        const QMap<QString, QByteArray> installed = state();

        QStringList helperSteps{QStringLiteral("begin"),
                                QStringLiteral("keep=") + path(QStringLiteral("components.xml")),
                                QStringLiteral("aside=") + path(QStringLiteral("share/file.txt")),
                                QStringLiteral("write=%1:file 2").arg(path(QStringLiteral("share/file.txt")))};
        for (const QString &made : {QStringLiteral("Tool.dat"), QStringLiteral("Tool.ini"), QStringLiteral("Tool")}) {
            helperSteps << QStringLiteral("keep=") + path(made + QStringLiteral(".new"));
        }
        helperSteps << QStringLiteral("write=%1:data 2").arg(path(QStringLiteral("Tool.dat.new")))
                    << QStringLiteral("write=%1:settings 2").arg(path(QStringLiteral("Tool.ini.new")))
                    << QStringLiteral("write=%1:tool 2").arg(path(QStringLiteral("Tool.new")));
        const auto rename = [this](const QString &name) {
            return QStringLiteral("rename=%1:%2").arg(path(name + QStringLiteral(".new")), path(name));
        };
        for (const QString &step : steps) {
            if (step == QLatin1String("commit")) {
                helperSteps << QStringLiteral("commit=%1:%2:%3>%4:%5>%6")
                                   .arg(path(QStringLiteral("Tool.dat.new")), path(QStringLiteral("Tool.dat")),
                                        path(QStringLiteral("Tool.ini.new")), path(QStringLiteral("Tool.ini")),
                                        path(QStringLiteral("Tool.new")), path(QStringLiteral("Tool")));
            } else if (step == QLatin1String("record")) {
                helperSteps << QStringLiteral("write=%1:record 2").arg(path(QStringLiteral("components.xml")));
            } else if (step == QLatin1String("rename")) {
                helperSteps << rename(QStringLiteral("Tool.dat"));
            } else if (step == QLatin1String("rename settings")) {
                helperSteps << rename(QStringLiteral("Tool.ini"));
            } else if (step == QLatin1String("rename tool")) {
                helperSteps << rename(QStringLiteral("Tool"));
            } else {
                helperSteps << step;
            }
        }
        QByteArray output;
        QVERIFY2(startHelper(helperSteps, &output), output.constData());
        killHelper();
        QVERIFY2(QFileInfo::exists(journal()), output.constData());

        const Vantle::KeptAsideJournal::Recovery recovery = Vantle::KeptAsideJournal::recover(journal());
        QVERIFY2(!recovery.pending, qPrintable(recovery.reason));
        const QMap<QString, QByteArray> after = state();
        if (newState) {
            QMap<QString, QByteArray> updated = installed;
            updated.insert(QStringLiteral("components.xml"), "record 2");
            updated.insert(QStringLiteral("Tool.dat"), "data 2");
            updated.insert(QStringLiteral("Tool.ini"), "settings 2");
            updated.insert(QStringLiteral("Tool"), "tool 2");
            updated.insert(QStringLiteral("share/file.txt"), "file 2");
            QCOMPARE(after, updated);
            QVERIFY(!recovery.filesRestored);
        } else {
            QCOMPARE(after, installed);
            QVERIFY(recovery.filesRestored);
        }
    }

    void copiesOfAKilledRun_data()
    {
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<bool>("cutShort");
        QTest::addColumn<bool>("copyWritten");
        QTest::newRow("run not done") << false << false << false;
        QTest::newRow("run succeeded") << true << false << false;
        QTest::newRow("run succeeded, the copy written since") << true << false << true;
        QTest::newRow("copy cut short while written") << false << true << false;
    }

    // A run copies a file aside before a step edits it, and another until it
    // succeeds before a step deletes it, each named in the journal before it
    // is made, and is killed. The next start gives a run that was not done
    // the files as they were, and no copy stays; after a run that succeeded
    // both copies go, as the run drops them at its success (the edit's undo
    // takes out what it added). A copy cut short (written under its passing
    // name) goes, and the file stays.
    void copiesOfAKilledRun()
    {
        QFETCH(bool, succeeded);
        QFETCH(bool, cutShort);
        QFETCH(bool, copyWritten);
        const QString edited = path(QStringLiteral("share/edited.txt"));
        const QString deleted = path(QStringLiteral("share/deleted.txt"));
        QVERIFY(writeFile(edited, "edited 1\n"));
        QVERIFY(writeFile(deleted, "deleted 1\n"));
        const QMap<QString, QByteArray> installed = state();

        QStringList steps{QStringLiteral("begin"), QStringLiteral("copy=") + edited};
        if (!cutShort) {
            steps << QStringLiteral("write=%1:edited 2").arg(edited) << QStringLiteral("copykept=") + deleted
                  << QStringLiteral("remove=") + deleted;
        }
        if (succeeded) {
            steps << QStringLiteral("succeeded");
        }
        QByteArray output;
        QVERIFY2(startHelper(steps, &output), output.constData());
        killHelper();
        QVERIFY2(output.contains("copy 1 " + edited.toUtf8() + ".before-edit\n"), output.constData());
        if (cutShort) {
            QVERIFY(QFile::rename(edited + QStringLiteral(".before-edit"), edited + QStringLiteral(".before-edit.part")));
        } else {
            QVERIFY2(output.contains("copykept 1 " + deleted.toUtf8() + ".tmpUpdate\n"), output.constData());
        }
        if (copyWritten) {
            QVERIFY(writeFile(edited + QStringLiteral(".before-edit"), "the user's notes\n"));
        }

        const Vantle::KeptAsideJournal::Recovery recovery = Vantle::KeptAsideJournal::recover(journal());
        QVERIFY2(!recovery.pending, qPrintable(recovery.reason));
        QMap<QString, QByteArray> expected = installed;
        if (succeeded) {
            expected.insert(QStringLiteral("share/edited.txt"), "edited 2");
            expected.remove(QStringLiteral("share/deleted.txt"));
            if (copyWritten) {
                // Not the copy the run made any more: it stays.
                expected.insert(QStringLiteral("share/edited.txt.before-edit"), "the user's notes\n");
            }
        }
        QCOMPARE(state(), expected);
    }

    void copyOutsideTheFolderOnceTheRunSucceeded_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("in the user's own folder") << QStringLiteral("plain") << true;
        QTest::newRow("through a link on the way") << QStringLiteral("link") << false;
        QTest::newRow("the copy written since") << QStringLiteral("written") << false;
    }

    // A run copies a file of the home aside before it adds a line to it,
    // succeeds and is killed before it drops the copy. The next start drops
    // it, as the run would have, while it is the copy the run made, in the
    // user's folder reached through no link; otherwise it stays, named.
    void copyOutsideTheFolderOnceTheRunSucceeded()
    {
        QFETCH(QString, way);
        QFETCH(bool, dropped);
        QTemporaryDir homeDir;
        QTemporaryDir linkDir;
        QVERIFY(homeDir.isValid() && linkDir.isValid());
        const QString profile = homeDir.filePath(QStringLiteral(".profile"));
        QVERIFY(writeFile(profile, "export A=1\n"));
        QString named = profile;
        if (way == QLatin1String("link")) {
            QVERIFY(QFile::link(homeDir.path(), linkDir.filePath(QStringLiteral("home"))));
            named = linkDir.filePath(QStringLiteral("home/.profile"));
        }
        QByteArray output;
        QVERIFY2(startHelper({QStringLiteral("begin"), QStringLiteral("copy=") + named,
                              QStringLiteral("append=%1:export B=2\n").arg(named), QStringLiteral("succeeded")},
                             &output),
                 output.constData());
        killHelper();
        const QString copy = profile + QStringLiteral(".before-edit");
        QCOMPARE(readFile(copy), QByteArray("export A=1\n"));
        if (way == QLatin1String("written")) {
            QVERIFY(writeFile(copy, "the user's notes\n"));
        }

        Vantle::KeptAsideJournal::Recovery recovery;
        const QStringList warnings =
            warningsOf([&recovery, this] { recovery = Vantle::KeptAsideJournal::recover(journal()); });
        QVERIFY2(!recovery.pending, qPrintable(recovery.reason));
        QCOMPARE(readFile(profile), QByteArray("export A=1\nexport B=2\n"));
        QCOMPARE(QFileInfo::exists(copy), !dropped);
        if (!dropped) {
            QVERIFY2(warnings.join(QLatin1Char('\n')).contains(QStringLiteral("Keeping ") + named +
                                                               QStringLiteral(".before-edit")),
                     qPrintable(warnings.join(QLatin1Char('\n'))));
        }
    }

    void textAddedByAKilledRun_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("users");
        QTest::addColumn<QByteArray>("expected");
        const QString add = QStringLiteral("added=FILE:export B=2\n");
        const QString addOnly = QStringLiteral("addedonly=FILE:export B=2\n");
        QTest::newRow("the user's line added after the edit")
            << QStringList{QStringLiteral("copy=FILE"), add} << QByteArray("export A=1\n")
            << QByteArray("the user's\n") << QByteArray("export A=1\nthe user's\n");
        QTest::newRow("killed before the edit was named as left")
            << QStringList{QStringLiteral("copy=FILE"), addOnly} << QByteArray("export A=1\n") << QByteArray()
            << QByteArray("export A=1\n");
        QTest::newRow("killed before the edit was named as left, the user's line added")
            << QStringList{QStringLiteral("copy=FILE"), addOnly} << QByteArray("export A=1\n")
            << QByteArray("the user's\n") << QByteArray("export A=1\nthe user's\n");
        QTest::newRow("the run's new file, the user's line added")
            << QStringList{QStringLiteral("newfile=FILE"), add} << QByteArray() << QByteArray("the user's\n")
            << QByteArray("the user's\n");
        QTest::newRow("the run's new file, killed before the edit was named as left")
            << QStringList{QStringLiteral("newfile=FILE"), addOnly} << QByteArray() << QByteArray() << QByteArray();
    }

    // A run adds a line to a file in the home (of the user's, copied aside
    // first, or one it makes) and is killed, after it named the file as it
    // left it or before; the user may add a line of their own after. The
    // next start takes exactly the run's line out: the user's stays, the
    // copy from before the edit goes, and a file the run made that holds
    // nothing else goes with it.
    void textAddedByAKilledRun()
    {
        QFETCH(QStringList, steps);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, users);
        QFETCH(QByteArray, expected);
        QTemporaryDir homeDir;
        QVERIFY(homeDir.isValid());
        const QString profile = homeDir.filePath(QStringLiteral(".profile"));
        const bool usersFile = !steps.first().startsWith(QLatin1String("newfile"));
        if (usersFile) {
            QVERIFY(writeFile(profile, before));
        }
        QStringList run{QStringLiteral("begin")};
        for (const QString &step : qAsConst(steps)) {
            run.append(QString(step).replace(QLatin1String("FILE"), profile));
        }
        QByteArray output;
        QVERIFY2(startHelper(run, &output), output.constData());
        killHelper();
        QCOMPARE(readFile(profile), before + "export B=2\n");
        if (!users.isEmpty()) {
            QFile file(profile);
            QVERIFY(file.open(QIODevice::Append) && file.write(users) == users.size());
        }

        Vantle::KeptAsideJournal::Recovery recovery;
        const QStringList warnings =
            warningsOf([&recovery, this] { recovery = Vantle::KeptAsideJournal::recover(journal()); });
        QVERIFY2(!recovery.pending, qPrintable(recovery.reason));
        QCOMPARE(QFileInfo::exists(profile), usersFile || !expected.isEmpty());
        QCOMPARE(readFile(profile), expected);
        QCOMPARE(QDir(homeDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QFileInfo::exists(profile) ? QStringList{QStringLiteral(".profile")} : QStringList());
        if (!users.isEmpty()) {
            QVERIFY2(warnings.join(QLatin1Char('\n')).contains(profile), qPrintable(warnings.join(QLatin1Char('\n'))));
        }
    }

    void entrySetAsideByAKilledRun_data()
    {
        QTest::addColumn<QString>("setAside");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("usersOwnThere");
        QTest::addColumn<bool>("succeeded");
        // For a step's undo ("setaside"), or, the user's, for good out of
        // the way of a new version's file ("keepforuser").
        for (const QString &setAside : {QStringLiteral("setaside"), QStringLiteral("keepforuser")}) {
            const QByteArray how = setAside.toUtf8() + ": ";
            QTest::newRow(how + "killed once it was set aside") << setAside << QStringList() << false << false;
            QTest::newRow(how + "killed once the run's own was written")
                << setAside << QStringList{QStringLiteral("create=ENTRY")} << false << false;
            QTest::newRow(how + "the user's file put there after the kill")
                << setAside << QStringList{QStringLiteral("create=ENTRY")} << true << false;
            QTest::newRow(how + "run succeeded")
                << setAside << QStringList{QStringLiteral("create=ENTRY"), QStringLiteral("succeeded")} << false
                << true;
        }
    }

    // A step renames the entry at its name aside whole, to write its own
    // there, and the run is killed. The next start puts back the very entry
    // set aside, over nothing or over what the run wrote, unless the run
    // succeeded; a file the user put there after the kill stays, and the
    // entry set aside stays beside it, both named.
    void entrySetAsideByAKilledRun()
    {
        QFETCH(QString, setAside);
        QFETCH(QStringList, steps);
        QFETCH(bool, usersOwnThere);
        QFETCH(bool, succeeded);
        const QString entry = path(QStringLiteral("share/app.desktop"));
        QVERIFY(writeFile(entry, "the other installation's\n"));
        const QMap<QString, QByteArray> before = state();
        struct stat was;
        QVERIFY(::lstat(QFile::encodeName(entry).constData(), &was) == 0);
        QByteArray output;
        QVERIFY2(startHelper(QStringList{QStringLiteral("begin"), setAside + QLatin1Char('=') + entry} +
                                 steps.replaceInStrings(QStringLiteral("ENTRY"), entry),
                             &output),
                 output.constData());
        killHelper();
        const QString suffix =
            setAside == QLatin1String("setaside") ? QStringLiteral(".before-edit") : QStringLiteral(".user-changed");
        const QString aside = entry + suffix;
        QVERIFY2(output.contains(setAside.toUtf8() + " 1 " + aside.toUtf8() + "\n"), output.constData());
        if (usersOwnThere) {
            QVERIFY(QFile::remove(entry));
            QVERIFY(writeFile(entry, "the user's own\n"));
        }

        const QStringList warnings = warningsOf([this] {
            const Vantle::KeptAsideJournal::Recovery recovery = Vantle::KeptAsideJournal::recover(journal());
            QVERIFY2(!recovery.pending, qPrintable(recovery.reason));
        });
        QMap<QString, QByteArray> expected = before;
        if (succeeded) {
            expected.insert(QStringLiteral("share/app.desktop"), "made by the run\n");
            expected.insert(QStringLiteral("share/app.desktop") + suffix, "the other installation's\n");
        } else if (usersOwnThere) {
            expected.insert(QStringLiteral("share/app.desktop"), "the user's own\n");
            expected.insert(QStringLiteral("share/app.desktop") + suffix, "the other installation's\n");
            QVERIFY2(!warnings.filter(entry).isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
        } else {
            // The very entry, not a copy of it.
            struct stat now;
            QVERIFY(::lstat(QFile::encodeName(entry).constData(), &now) == 0);
            QCOMPARE(now.st_ino, was.st_ino);
        }
        QCOMPARE(state(), expected);
    }

    void createdEntriesOfAKilledRun_data()
    {
        QTest::addColumn<bool>("succeeded");
        QTest::newRow("run not done") << false;
        QTest::newRow("run succeeded") << true;
    }

    // A run names the files it makes (one in a new folder two levels deep,
    // one beside an installed file) and the installed file, which is there
    // already, before it makes them, and is killed. The next start removes
    // what a run that was not done made, its new folders too, and nothing
    // that was there before; after a run that succeeded all stays.
    void createdEntriesOfAKilledRun()
    {
        QFETCH(bool, succeeded);
        const QMap<QString, QByteArray> installed = state();
        QStringList steps{QStringLiteral("begin"), QStringLiteral("create=") + path(QStringLiteral("new/deep/made.txt")),
                          QStringLiteral("create=") + path(QStringLiteral("share/made.txt")),
                          QStringLiteral("name=") + path(QStringLiteral("share/file.txt"))};
        if (succeeded) {
            steps << QStringLiteral("succeeded");
        }
        QByteArray output;
        QVERIFY2(startHelper(steps, &output), output.constData());
        killHelper();

        const Vantle::KeptAsideJournal::Recovery recovery = Vantle::KeptAsideJournal::recover(journal());
        QVERIFY2(!recovery.pending, qPrintable(recovery.reason));
        QMap<QString, QByteArray> expected = installed;
        if (succeeded) {
            expected.insert(QStringLiteral("new"), "<dir>");
            expected.insert(QStringLiteral("new/deep"), "<dir>");
            expected.insert(QStringLiteral("new/deep/made.txt"), "made by the run\n");
            expected.insert(QStringLiteral("share/made.txt"), "made by the run\n");
        }
        QCOMPARE(state(), expected);
    }

    void rewriteOfAKilledRun_data()
    {
        QTest::addColumn<bool>("renamed");
        QTest::addColumn<bool>("changedByUser");
        QTest::newRow("killed before the rename") << false << false;
        QTest::newRow("killed right after the rename") << true << false;
        QTest::newRow("killed after the rename, the user changed it since") << true << true;
    }

    // A run makes a file, then writes it anew under its passing name and
    // renames that over it (as the tool's Info.plist is rewritten), and is
    // killed on either side of the rename, before it names anything more.
    // The next start removes whichever of the run's two files stands
    // there, and the passing name; a file the user changed after the kill
    // stays as the user left it.
    void rewriteOfAKilledRun()
    {
        QFETCH(bool, renamed);
        QFETCH(bool, changedByUser);
        const QMap<QString, QByteArray> installed = state();
        const QString made = path(QStringLiteral("share/made.txt"));
        QByteArray output;
        QVERIFY2(startHelper({QStringLiteral("begin"), QStringLiteral("create=") + made,
                              QString::fromLatin1(renamed ? "rewrite=%1:rewritten" : "rewriteheld=%1:rewritten")
                                  .arg(made)},
                             &output),
                 output.constData());
        killHelper();
        QCOMPARE(QFileInfo::exists(made + QStringLiteral(".new")), !renamed);
        QCOMPARE(readFile(made), QByteArray(renamed ? "rewritten" : "made by the run\n"));
        if (changedByUser) {
            QVERIFY(writeFile(made, "rewritten, and the user's line\n"));
        }

        const Vantle::KeptAsideJournal::Recovery recovery = Vantle::KeptAsideJournal::recover(journal());
        QVERIFY2(!recovery.pending, qPrintable(recovery.reason));
        QMap<QString, QByteArray> expected = installed;
        if (changedByUser) {
            expected.insert(QStringLiteral("share/made.txt"), "rewritten, and the user's line\n");
        }
        QCOMPARE(state(), expected);
    }

    void copyOfTheRunsOwnFile_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QByteArray>("usersAfterTheKill");
        QTest::addColumn<QByteArray>("expected");
        // FILE is share/edited.txt; the user's "before" is there at the start.
        QTest::newRow("made by the run, then edited")
            << QStringList{QStringLiteral("create=FILE"), QStringLiteral("copy=FILE"),
                           QStringLiteral("append=FILE:the run's line\n")}
            << QByteArray() << QByteArray();
        QTest::newRow("made by the run, edited, the user changed it after the kill")
            << QStringList{QStringLiteral("create=FILE"), QStringLiteral("copy=FILE"),
                           QStringLiteral("append=FILE:the run's line\n")}
            << QByteArray("the user's own\n") << QByteArray("the user's own\n");
        QTest::newRow("the user's, edited twice")
            << QStringList{QStringLiteral("copy=FILE"), QStringLiteral("append=FILE:first\n"),
                           QStringLiteral("copy=FILE"), QStringLiteral("append=FILE:second\n")}
            << QByteArray() << QByteArray("before\n");
        QTest::newRow("the user's, replaced by the run's, then edited")
            << QStringList{QStringLiteral("aside=FILE"), QStringLiteral("create=FILE"), QStringLiteral("copy=FILE"),
                           QStringLiteral("append=FILE:the run's line\n")}
            << QByteArray() << QByteArray("before\n");
    }

    // A step copies a file aside before it edits it, and the run is killed.
    // When the copy holds what an earlier step of the same run made there,
    // nothing of it goes back: the next start removes it, and the file goes
    // as one the run made (or the user's entry from before the run comes
    // back); what the user wrote there after the kill stays. A copy of the
    // user's file from before the run puts it back, byte for byte.
    void copyOfTheRunsOwnFile()
    {
        QFETCH(QStringList, steps);
        QFETCH(QByteArray, usersAfterTheKill);
        QFETCH(QByteArray, expected);
        const QString file = path(QStringLiteral("share/edited.txt"));
        const bool usersBefore = !steps.first().startsWith(QLatin1String("create="));
        if (usersBefore) {
            QVERIFY(writeFile(file, "before\n"));
        }
        const QMap<QString, QByteArray> before = state();
        QByteArray output;
        QVERIFY2(startHelper(QStringList{QStringLiteral("begin")} + steps.replaceInStrings(QStringLiteral("FILE"), file),
                             &output),
                 output.constData());
        killHelper();
        QVERIFY2(QFileInfo::exists(file + QStringLiteral(".before-edit")), output.constData());
        if (!usersAfterTheKill.isEmpty()) {
            QVERIFY(writeFile(file, usersAfterTheKill));
        }

        const QStringList warnings = warningsOf([this] {
            const Vantle::KeptAsideJournal::Recovery recovery = Vantle::KeptAsideJournal::recover(journal());
            QVERIFY2(!recovery.pending, qPrintable(recovery.reason));
        });
        QMap<QString, QByteArray> wanted = before;
        if (!expected.isEmpty()) {
            wanted.insert(QStringLiteral("share/edited.txt"), expected);
        }
        QVERIFY2(state() == wanted, qPrintable(warnings.join(QLatin1Char('\n'))));
        if (!usersAfterTheKill.isEmpty()) {
            QVERIFY2(!warnings.filter(file).isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
        }
    }

    void createdEntriesOutsideTheFolder_data()
    {
        QTest::addColumn<QString>("row");
        QTest::newRow("run not done") << QStringLiteral("not done");
        QTest::newRow("run succeeded") << QStringLiteral("succeeded");
        QTest::newRow("named through a link") << QStringLiteral("link");
        QTest::newRow("named after its last change") << QStringLiteral("before");
        QTest::newRow("another user's") << QStringLiteral("theirs");
        QTest::newRow("journal another user's") << QStringLiteral("journal");
    }

    // A run names the files it makes outside the journal's folder (in a new
    // folder two levels deep in the home, and beside a file of the user's)
    // and is killed. The next start removes them and the folders it made,
    // and nothing of the user's. It leaves what a run that succeeded made,
    // what it made through a link, an entry the journal names with a time
    // after the entry last changed (as a journal another hand wrote may),
    // an entry of another user's, and all it names outside when the journal
    // is another user's.
    void createdEntriesOutsideTheFolder()
    {
        QFETCH(QString, row);
        QTemporaryDir homeDir;
        QVERIFY(homeDir.isValid());
        const QString home = homeDir.path();
        QVERIFY(writeFile(home + QStringLiteral("/mine.txt"), "mine\n"));
        if (row == QLatin1String("link")) {
            QVERIFY(QDir(home).mkdir(QStringLiteral("real")));
            QVERIFY(QFile::link(home + QStringLiteral("/real"), home + QStringLiteral("/link")));
        }
        QMap<QString, QByteArray> expected = stateOf(home);
        QStringList steps{QStringLiteral("begin"), QStringLiteral("create=") + home + QStringLiteral("/new/deep/made.txt"),
                          QStringLiteral("create=") + home + QStringLiteral("/made.txt")};
        if (row == QLatin1String("succeeded")) {
            steps << QStringLiteral("succeeded");
        } else if (row == QLatin1String("link")) {
            steps << QStringLiteral("create=") + home + QStringLiteral("/link/sub/made.txt");
            expected.insert(QStringLiteral("real/sub"), "<dir>");
            expected.insert(QStringLiteral("real/sub/made.txt"), "made by the run\n");
        } else if (row == QLatin1String("theirs") || row == QLatin1String("journal")) {
            if (::geteuid() != 0) {
                QSKIP("Giving a file to another user needs root.");
            }
            steps << QStringLiteral("create=") + home + QStringLiteral("/theirs.txt");
        }
        QByteArray output;
        QVERIFY2(startHelper(steps, &output), output.constData());
        killHelper();
        if (row == QLatin1String("succeeded") || row == QLatin1String("journal")) {
            expected = stateOf(home);
        }
        if (row == QLatin1String("theirs")) {
            QVERIFY(::lchown(QFile::encodeName(home + QStringLiteral("/theirs.txt")).constData(), 65534, 65534) == 0);
            expected.insert(QStringLiteral("theirs.txt"), "made by the run\n");
        } else if (row == QLatin1String("journal")) {
            QVERIFY(::lchown(QFile::encodeName(journal()).constData(), 65534, 65534) == 0);
        } else if (row == QLatin1String("before")) {
            // Named with a time an hour ahead: the file last changed long
            // before that.
            Vantle::JournalFormat::Record created;
            created.type = Vantle::JournalFormat::RecordType::Created;
            created.time = QDateTime::currentMSecsSinceEpoch() + 3600 * 1000;
            created.paths = QStringList{home + QStringLiteral("/mine.txt")};
            const QByteArray record = Vantle::JournalFormat::encode(created);
            QVERIFY(writeFile(journal(), readFile(journal()) + record));
        }

        const Vantle::KeptAsideJournal::Recovery recovery = Vantle::KeptAsideJournal::recover(journal());
        QVERIFY2(!recovery.pending, qPrintable(recovery.reason));
        QCOMPARE(stateOf(home), expected);
        QVERIFY(!QFileInfo::exists(journal()));
    }

    void entryKeptOutsideTheFolder_data()
    {
        QTest::addColumn<QString>("row");
        QTest::newRow("a file, run not done") << QStringLiteral("file");
        QTest::newRow("a file, run succeeded") << QStringLiteral("succeeded");
        QTest::newRow("a folder, run not done") << QStringLiteral("folder");
        QTest::newRow("a folder, run succeeded") << QStringLiteral("folder succeeded");
        QTest::newRow("the user's file at its name since") << QStringLiteral("taken");
        QTest::newRow("kept through a link") << QStringLiteral("link");
        QTest::newRow("another user's") << QStringLiteral("theirs");
        QTest::newRow("journal another user's") << QStringLiteral("journal");
    }

    // A run keeps a file and a folder of the user's home aside, outside the
    // journal's folder, and is killed. The next start puts each back under
    // its name by one rename, or, once the run succeeded, removes it, as it
    // does in the journal's folder. It leaves both where the user put a file
    // at the name since (the kept one named), and leaves what was kept
    // through a link, an entry of another user's, and all it names when the
    // journal is another user's.
    void entryKeptOutsideTheFolder()
    {
        QFETCH(QString, row);
        QTemporaryDir homeDir;
        QVERIFY(homeDir.isValid());
        const QString home = homeDir.path();
        const bool folder = row.startsWith(QLatin1String("folder"));
        QString entry = home + (folder ? QStringLiteral("/.config/editor") : QStringLiteral("/.editorrc"));
        QVERIFY(writeFile(home + QStringLiteral("/mine.txt"), "mine\n"));
        QVERIFY(writeFile(folder ? entry + QStringLiteral("/themes/dark") : entry, "the run's\n"));
        if (row == QLatin1String("link")) {
            QVERIFY(QFile::link(home, home + QStringLiteral("/link")));
            entry = home + QStringLiteral("/link/.editorrc");
        }
        const QMap<QString, QByteArray> before = stateOf(home);
        QStringList steps{QStringLiteral("begin"), QStringLiteral("aside=") + entry};
        if (row.endsWith(QLatin1String("succeeded"))) {
            steps << QStringLiteral("succeeded");
        }
        if ((row == QLatin1String("theirs") || row == QLatin1String("journal")) && ::geteuid() != 0) {
            QSKIP("Giving a file to another user needs root.");
        }
        QByteArray output;
        QVERIFY2(startHelper(steps, &output), output.constData());
        killHelper();
        const QString kept = entry + QStringLiteral(".tmpUpdate");
        QVERIFY2(output.contains("aside 1 " + kept.toUtf8() + "\n"), output.constData());
        QMap<QString, QByteArray> expected = before;
        if (row.endsWith(QLatin1String("succeeded"))) {
            expected = stateOf(home);
            for (const QString &name : expected.keys()) {
                if (name.contains(QLatin1String(".tmpUpdate"))) {
                    expected.remove(name);
                }
            }
        } else if (row == QLatin1String("taken")) {
            QVERIFY(writeFile(entry, "the user's since\n"));
            expected = stateOf(home);
        } else if (row == QLatin1String("link")) {
            expected = stateOf(home);
        } else if (row == QLatin1String("theirs")) {
            QVERIFY(::lchown(QFile::encodeName(kept).constData(), 65534, 65534) == 0);
            expected = stateOf(home);
        } else if (row == QLatin1String("journal")) {
            QVERIFY(::lchown(QFile::encodeName(journal()).constData(), 65534, 65534) == 0);
            expected = stateOf(home);
        }

        const Vantle::KeptAsideJournal::Recovery recovery = Vantle::KeptAsideJournal::recover(journal());
        QVERIFY2(!recovery.pending, qPrintable(recovery.reason));
        QCOMPARE(stateOf(home), expected);
        QVERIFY(!QFileInfo::exists(journal()));
    }

    void entriesARunCouldNotPutBackStay_data()
    {
        QTest::addColumn<bool>("named");
        QTest::newRow("killed after its rollback committed what is left") << false;
        QTest::newRow("named to be put back, ended") << true;
    }

    // A failing run moves the installed file aside, another program puts a
    // file at its name, and the rollback cannot put it back. Killed after it
    // committed what is left, the next start keeps the entry. Named to be
    // put back, the journal outlives the run's end; a start leaves both
    // files alone while the name is taken, and puts the entry back once it
    // is free.
    void entriesARunCouldNotPutBackStay()
    {
        QFETCH(bool, named);
        const QString file = path(QStringLiteral("share/file.txt"));
        const QString kept = file + QStringLiteral(".tmpUpdate");
        QVERIFY(writeFile(path(QStringLiteral("Tool.dat")), "data 1\n"));
        QStringList steps{QStringLiteral("begin"), QStringLiteral("aside=") + file,
                          QStringLiteral("write=%1:theirs").arg(file)};
        if (named) {
            steps << QStringLiteral("putback=%1:%2").arg(file, kept) << QStringLiteral("end");
        } else {
            steps << QStringLiteral("rolledback") << QStringLiteral("write=%1:data 2").arg(path("Tool.dat.new"))
                  << QStringLiteral("commit=%1:%2").arg(path("Tool.dat.new"), path("Tool.dat"))
                  << QStringLiteral("rename=%1:%2").arg(path("Tool.dat.new"), path("Tool.dat"));
        }
        QByteArray output;
        QVERIFY2(startHelper(steps, &output), output.constData());
        killHelper();
        QVERIFY2(output.contains("aside 1 " + kept.toUtf8() + "\n"), output.constData());
        QVERIFY2(QFileInfo::exists(journal()), output.constData());

        Vantle::KeptAsideJournal::Recovery recovery = Vantle::KeptAsideJournal::recover(journal());
        QCOMPARE(readFile(kept), QByteArray("installed\n"));
        QCOMPARE(readFile(file), QByteArray("theirs"));
        if (!named) {
            QVERIFY2(!recovery.pending, qPrintable(recovery.reason));
            return;
        }
        QVERIFY(recovery.pending);
        QVERIFY(QFileInfo::exists(journal()));
        // The refusal names the entry in the way, what waits for its place,
        // and what to do.
        QVERIFY2(recovery.reason.contains(file + QStringLiteral(" stands where ") + kept) &&
                     recovery.reason.contains(QStringLiteral("move ") + file + QStringLiteral(" out of the way")),
                 qPrintable(recovery.reason));

        QVERIFY(QFile::remove(file));
        recovery = Vantle::KeptAsideJournal::recover(journal());
        QVERIFY2(!recovery.pending, qPrintable(recovery.reason));
        QCOMPARE(readFile(file), QByteArray("installed\n"));
        QVERIFY(!QFileInfo::exists(kept));
        QVERIFY(!QFileInfo::exists(journal()));
    }

    // A run makes a file in the target and one in the home, and a third,
    // and a folder, and is killed. The user adds a line to the first two,
    // puts a file of their own in the third's place and a link in the
    // folder's: the next start leaves all of that as the user has it and
    // names each in its output.
    void whatTheUserChangedAfterAKillStays()
    {
        QTemporaryDir homeDir;
        QVERIFY(homeDir.isValid());
        const QString home = homeDir.path();
        const QString inTarget = path(QStringLiteral("extra/e.txt"));
        const QString inHome = home + QStringLiteral("/.vrc");
        const QString third = path(QStringLiteral("extra/third.txt"));
        const QString folder = path(QStringLiteral("made"));
        const QString untouched = path(QStringLiteral("extra/untouched.txt"));
        QByteArray output;
        QVERIFY2(startHelper({QStringLiteral("begin"), QStringLiteral("create=") + inTarget,
                              QStringLiteral("create=") + inHome, QStringLiteral("create=") + third,
                              QStringLiteral("create=") + untouched, QStringLiteral("mkdir=") + folder},
                             &output),
                 output.constData());
        killHelper();

        QVERIFY(writeFile(inTarget, readFile(inTarget) + "the user's line\n"));
        QVERIFY(writeFile(inHome, readFile(inHome) + "alias ll='ls -l'\n"));
        QVERIFY(QFile::remove(third));
        QVERIFY(writeFile(third, "the user's own\n"));
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(writeFile(home + QStringLiteral("/mine/kept.txt"), "mine\n"));
        QVERIFY(QFile::link(home + QStringLiteral("/mine"), folder));

        const QStringList warnings = warningsOf([this] {
            const Vantle::KeptAsideJournal::Recovery recovery = Vantle::KeptAsideJournal::recover(journal());
            QVERIFY2(!recovery.pending, qPrintable(recovery.reason));
        });
        QCOMPARE(readFile(inTarget), QByteArray("made by the run\nthe user's line\n"));
        QCOMPARE(readFile(inHome), QByteArray("made by the run\nalias ll='ls -l'\n"));
        QCOMPARE(readFile(third), QByteArray("the user's own\n"));
        QCOMPARE(QFileInfo(folder).symLinkTarget(), home + QStringLiteral("/mine"));
        QCOMPARE(readFile(home + QStringLiteral("/mine/kept.txt")), QByteArray("mine\n"));
        // What the run made and nobody changed goes.
        QVERIFY(!QFileInfo::exists(untouched));
        QVERIFY(!QFileInfo::exists(journal()));
        for (const QString &kept : {inTarget, inHome, third, folder}) {
            QVERIFY2(warnings.filter(kept).size() == 1, qPrintable(warnings.join(QLatin1Char('\n'))));
        }
    }

    // A step added a line to a profile that is a link into a dotfiles folder,
    // through the link, and the run was killed: the next start writes the
    // profile as it was back into the file the link leads to, as the run's
    // own rollback does, and the link stays a link. Not while the link leads
    // elsewhere now, or the file holds what the user wrote after the kill.
    void linkedFileComesBackThroughItsLink_data()
    {
        QTest::addColumn<QString>("after");
        QTest::newRow("as the run left it") << QString();
        QTest::newRow("link leads elsewhere now") << QStringLiteral("relink");
        QTest::newRow("the user wrote to it since") << QStringLiteral("append");
    }

    void linkedFileComesBackThroughItsLink()
    {
        QFETCH(QString, after);
        QTemporaryDir homeDir;
        QVERIFY(homeDir.isValid());
        const QString home = homeDir.path();
        const QString dotfile = home + QStringLiteral("/dotfiles/profile");
        const QString profile = home + QStringLiteral("/.profile");
        QVERIFY(writeFile(dotfile, "export A=1\n"));
        QVERIFY(writeFile(home + QStringLiteral("/dotfiles/other"), "other\n"));
        QVERIFY(QFile::link(dotfile, profile));
        QByteArray output;
        QVERIFY2(startHelper({QStringLiteral("begin"), QStringLiteral("copy=") + profile,
                              QStringLiteral("append=%1:export B=2\n").arg(profile)},
                             &output),
                 output.constData());
        killHelper();
        QCOMPARE(readFile(dotfile), QByteArray("export A=1\nexport B=2\n"));
        QByteArray expected = "export A=1\n";
        if (after == QLatin1String("relink")) {
            QVERIFY(QFile::remove(profile));
            QVERIFY(QFile::link(home + QStringLiteral("/dotfiles/other"), profile));
            expected = "export A=1\nexport B=2\n";
        } else if (after == QLatin1String("append")) {
            QVERIFY(writeFile(dotfile, readFile(dotfile) + "the user's\n"));
            expected = "export A=1\nexport B=2\nthe user's\n";
        }

        const Vantle::KeptAsideJournal::Recovery recovery = Vantle::KeptAsideJournal::recover(journal());
        QVERIFY2(!recovery.pending, qPrintable(recovery.reason));
        QCOMPARE(readFile(dotfile), expected);
        QCOMPARE(readFile(home + QStringLiteral("/dotfiles/other")), QByteArray("other\n"));
        QVERIFY(QFileInfo(profile).isSymLink());
        // The copy goes once it is back, and stays, named, otherwise.
        QCOMPARE(QFileInfo::exists(profile + QStringLiteral(".before-edit")), !after.isEmpty());
    }

    void journalsAsTheStartReadsThem_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("carriedOut");
        QTest::newRow("the length of a record in the middle damaged") << QStringLiteral("length") << false;
        QTest::newRow("zero bytes after the whole records: a power cut") << QStringLiteral("zero tail") << true;
        QTest::newRow("the last record zero from its middle on: a power cut") << QStringLiteral("zero end") << true;
        QTest::newRow("the last record cut short") << QStringLiteral("cut") << true;
        QTest::newRow("a damaged header") << QStringLiteral("magic") << false;
        QTest::newRow("a damaged owner in the header") << QStringLiteral("owner") << false;
        QTest::newRow("a journal of a later format") << QStringLiteral("later") << false;
        QTest::newRow("a journal of the first format") << QStringLiteral("first") << true;
        QTest::newRow("a journal of the format before the head checksum") << QStringLiteral("unsealed") << true;
        QTest::newRow("the same, the length of a record in the middle damaged") << QStringLiteral("unsealed length")
                                                                                << false;
    }

    // A killed run kept two files aside, the journal naming each, and named
    // one more entry it was about to make. The journal is then cut or
    // damaged as a kill, a power cut or a failing disk leaves it, or is one
    // of another format. A journal cut at its end, or with zero bytes after
    // its last whole record, is carried out. Anything else is kept byte for
    // byte, and the start refuses, naming the kept-aside entries it still
    // finds named in it and the way on; that way, what the journal names
    // before the damage is carried out, the rest is named, and the journal
    // is kept under another name.
    void journalsAsTheStartReadsThem()
    {
        QFETCH(QString, form);
        QFETCH(bool, carriedOut);
        const QString file = path(QStringLiteral("share/file.txt"));
        const QString other = path(QStringLiteral("share/other.txt"));
        QVERIFY(writeFile(other, "other\n"));
        const QMap<QString, QByteArray> installed = state();
        QByteArray bytes;
        if (form == QLatin1String("first")) {
            // What the build of that format wrote: its magic, the owner's
            // id, then each entry's kind and names as it moved it.
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_5_15);
            out << QByteArrayLiteral("VantleKeptAside1") << qint64(0);
            for (const QString &entry : {file, other}) {
                out << quint8(1) << entry << entry + QStringLiteral(".tmpUpdate");
                QVERIFY(QFile::rename(entry, entry + QStringLiteral(".tmpUpdate")));
            }
        } else {
            QByteArray output;
            QVERIFY2(startHelper({QStringLiteral("begin"), QStringLiteral("aside=") + file,
                                  QStringLiteral("aside=") + other,
                                  QStringLiteral("name=") + path(QStringLiteral("share/never.txt"))},
                                 &output),
                     output.constData());
            killHelper();
            bytes = readFile(journal());
            QFile read(journal());
            QVERIFY(read.open(QIODevice::ReadOnly));
            Vantle::JournalFormat::Journal journalRead;
            QString reason;
            QCOMPARE(Vantle::JournalFormat::read(&read, &journalRead, &reason),
                     Vantle::JournalFormat::ReadResult::Read);
            QCOMPARE(journalRead.records.size(), 3);
            const QByteArray header = Vantle::JournalFormat::encodeHeader(journalRead.owner, journalRead.ownerStart);
            QVERIFY(bytes.startsWith(header));
            int second = header.size() + Vantle::JournalFormat::encode(journalRead.records.at(0)).size();
            const int last = second + Vantle::JournalFormat::encode(journalRead.records.at(1)).size();
            QCOMPARE(last + Vantle::JournalFormat::encode(journalRead.records.at(2)).size(), bytes.size());
            if (form.startsWith(QLatin1String("unsealed"))) {
                bytes = unsealedJournal(journalRead);
                second = unsealedJournal(journalRead, 1).size();
            }
            if (form.endsWith(QLatin1String("length"))) {
                // The second record's length, as a bad block leaves it.
                bytes[second + 2] = char(0x01);
            } else if (form == QLatin1String("zero tail")) {
                bytes += QByteArray(8192, '\0');
            } else if (form == QLatin1String("zero end")) {
                bytes.replace(last + 12, bytes.size() - last - 12, QByteArray(bytes.size() - last - 12, '\0'));
            } else if (form == QLatin1String("cut")) {
                bytes.truncate(bytes.size() - 7);
            } else if (form == QLatin1String("magic")) {
                const int at = bytes.indexOf("Journal");
                QVERIFY(at > 0 && at < header.size());
                bytes[at] = 'j';
            } else if (form == QLatin1String("owner")) {
                // The owner's id follows the magic: its last byte.
                const int at = bytes.indexOf("Journal") + 8 + int(sizeof(qint64)) - 1;
                bytes[at] = char(bytes.at(at) ^ 0x01);
            } else if (form == QLatin1String("later")) {
                const int at = bytes.indexOf("Journal") + 7;
                QVERIFY(at < header.size());
                bytes[at] = '9';
            }
        }
        QVERIFY(writeFile(journal(), bytes));
        const QMap<QString, QByteArray> left = state();

        const Vantle::KeptAsideJournal::Recovery recovery = Vantle::KeptAsideJournal::recover(journal());
        if (carriedOut) {
            QVERIFY2(!recovery.pending, qPrintable(recovery.reason));
            QCOMPARE(state(), installed);
            return;
        }
        QVERIFY(recovery.pending);
        QCOMPARE(state(), left);
        const QString keptFile = file + QStringLiteral(".tmpUpdate (kept aside from ") + file + QLatin1Char(')');
        QVERIFY2(recovery.reason.contains(journal()) && recovery.reason.contains(keptFile) &&
                     recovery.reason.contains(QStringLiteral("--recover-damaged-journal")),
                 qPrintable(recovery.reason));
        QString error;
        QVERIFY(!Vantle::KeptAsideJournal::begin(journal(), &error));
        QVERIFY2(error.contains(keptFile), qPrintable(error));
        QCOMPARE(state(), left);

        Vantle::KeptAsideJournal::setDamagedJournalsCarriedOut(true);
        const auto reset = qScopeGuard([] { Vantle::KeptAsideJournal::setDamagedJournalsCarriedOut(false); });
        Vantle::KeptAsideJournal::Recovery asked;
        const QStringList warnings =
            warningsOf([&asked, this] { asked = Vantle::KeptAsideJournal::recover(journal()); });
        QVERIFY2(!asked.pending, qPrintable(asked.reason));
        QMap<QString, QByteArray> expected = left;
        expected.remove(QFileInfo(journal()).fileName());
        expected.insert(QFileInfo(journal()).fileName() + QStringLiteral(".damaged"), bytes);
        if (form.endsWith(QLatin1String("length"))) {
            // The first record, before the damage, is carried out.
            expected.remove(QStringLiteral("share/file.txt.tmpUpdate"));
            expected.insert(QStringLiteral("share/file.txt"), "installed\n");
        } else {
            QVERIFY2(warnings.join(QLatin1Char('\n')).contains(keptFile), qPrintable(warnings.join(QLatin1Char('\n'))));
        }
        QCOMPARE(state(), expected);
    }

    // A journal that the build before the head checksum wrote (a run's that
    // ended without its end: begin, aside, keep, create, copy, succeeded)
    // reads as it did:
    // the journal test's own writer of that format gives its very bytes.
    void journalOfTheFormatBeforeTheHeadChecksumIsRead()
    {
        const QString fixture = QFINDTESTDATA(QStringLiteral("data/journal3.bin"));
        QVERIFY(!fixture.isEmpty());
        const QByteArray bytes = readFile(fixture);
        QBuffer buffer;
        buffer.setData(bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        Vantle::JournalFormat::Journal read;
        QString reason;
        QCOMPARE(Vantle::JournalFormat::read(&buffer, &read, &reason), Vantle::JournalFormat::ReadResult::Read);
        QVector<Vantle::JournalFormat::RecordType> types;
        for (const Vantle::JournalFormat::Record &record : qAsConst(read.records)) {
            types.append(record.type);
        }
        using Type = Vantle::JournalFormat::RecordType;
        QCOMPARE(types, (QVector<Type>{Type::Kept, Type::Saved, Type::Created, Type::Made, Type::Copied,
                                       Type::Succeeded}));
        QCOMPARE(read.records.at(0).path, QStringLiteral("/tmp/vantle-journal3/share/file.txt"));
        QCOMPARE(read.records.at(0).other, QStringLiteral("/tmp/vantle-journal3/share/file.txt.tmpUpdate"));
        QCOMPARE(read.records.at(1).data, QByteArray("record 1\n"));
        QCOMPARE(unsealedJournal(read), bytes);
    }

    // A journal damaged in its middle is neither carried out in part nor
    // removed: the next start refuses to run and names it.
    void damagedJournalIsKeptAndRefused()
    {
        const QString file = path(QStringLiteral("share/file.txt"));
        QVERIFY(writeFile(path(QStringLiteral("share/other.txt")), "other\n"));
        QByteArray output;
        QVERIFY2(startHelper({QStringLiteral("begin"), QStringLiteral("aside=") + file,
                              QStringLiteral("aside=") + path(QStringLiteral("share/other.txt"))},
                             &output),
                 output.constData());
        killHelper();
        // A byte in the first record's path.
        QByteArray bytes = readFile(journal());
        const int at = bytes.indexOf(QByteArray("f\0i\0l\0e\0.\0t\0x\0t", 15));
        QVERIFY(at > 0);
        bytes[at] = 'g';
        QVERIFY(writeFile(journal(), bytes));
        const QMap<QString, QByteArray> left = state();

        const Vantle::KeptAsideJournal::Recovery recovery = Vantle::KeptAsideJournal::recover(journal());
        QVERIFY(recovery.pending);
        QVERIFY2(recovery.reason.contains(journal()), qPrintable(recovery.reason));
        QString error;
        QVERIFY(!Vantle::KeptAsideJournal::begin(journal(), &error));
        QVERIFY2(error.contains(journal()), qPrintable(error));
        QCOMPARE(state(), left);
    }

    // A record of a type this build does not know (written by a later one)
    // is passed over: those after it are still carried out.
    void recordOfAnUnknownTypeIsPassedOver()
    {
        const QMap<QString, QByteArray> installed = state();
        QByteArray output;
        QVERIFY2(
            startHelper({QStringLiteral("begin"), QStringLiteral("aside=") + path(QStringLiteral("share/file.txt"))},
                        &output),
            output.constData());
        killHelper();
        QFile file(journal());
        QVERIFY(file.open(QIODevice::ReadOnly));
        Vantle::JournalFormat::Journal read;
        QString reason;
        QCOMPARE(Vantle::JournalFormat::read(&file, &read, &reason), Vantle::JournalFormat::ReadResult::Read);
        file.close();
        const QByteArray header = Vantle::JournalFormat::encodeHeader(read.owner, read.ownerStart);
        const QByteArray bytes = readFile(journal());
        QVERIFY(bytes.startsWith(header));
        Vantle::JournalFormat::Record unknown;
        unknown.type = Vantle::JournalFormat::RecordType(999);
        unknown.path = path(QStringLiteral("share"));
        QVERIFY(writeFile(journal(), header + Vantle::JournalFormat::encode(unknown) + bytes.mid(header.size())));

        const Vantle::KeptAsideJournal::Recovery recovery = Vantle::KeptAsideJournal::recover(journal());
        QVERIFY2(!recovery.pending, qPrintable(recovery.reason));
        QCOMPARE(state(), installed);
    }

    void rootKeepsFilesAUserJournalNames_data()
    {
        QTest::addColumn<QString>("place");
        QTest::newRow("sticky folder, the user's copy beside root's file") << QStringLiteral("sticky");
        QTest::newRow("root-only folder, root's copy") << QStringLiteral("rootonly");
        QTest::newRow("root-only folder through a link of the installation") << QStringLiteral("link");
    }

    // A user writes into the journal of their own installation a copy made
    // before an edit (a file and its ".before-edit" beside it) naming a file
    // of root's; root then starts that installation's tool, which carries
    // out the journal. Root's file stays as it is, content, owner and mode.
    void rootKeepsFilesAUserJournalNames()
    {
        QFETCH(QString, place);
        if (::geteuid() != 0) {
            QSKIP("Needs root, as whom the journal is carried out.");
        }
        const uid_t user = 65534;
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QString folder = outside.filePath(place == QLatin1String("sticky") ? QStringLiteral("tmp")
                                                                                 : QStringLiteral("rootonly"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), place == QLatin1String("sticky") ? 01777 : 0700) == 0);
        const QString rootsFile = folder + QStringLiteral("/conf");
        const QString copy = rootsFile + QStringLiteral(".before-edit");
        QVERIFY(writeFile(rootsFile, "root's\n"));
        QVERIFY(::chmod(QFile::encodeName(rootsFile).constData(), 0600) == 0);
        QVERIFY(writeFile(copy, "planted\n"));
        if (place == QLatin1String("sticky")) {
            QVERIFY(::chown(QFile::encodeName(copy).constData(), user, user) == 0);
        }
        QString named = rootsFile;
        QString namedCopy = copy;
        if (place == QLatin1String("link")) {
            QVERIFY(QFile::link(folder, path(QStringLiteral("link"))));
            named = path(QStringLiteral("link/conf"));
            namedCopy = named + QStringLiteral(".before-edit");
        }
        // The user's installation and journal.
        QByteArray output;
        QVERIFY2(startHelper({QStringLiteral("begin")}, &output), output.constData());
        killHelper();
        Vantle::JournalFormat::Record planted;
        planted.type = Vantle::JournalFormat::RecordType::Copied;
        planted.path = named;
        planted.other = namedCopy;
        QVERIFY(writeFile(journal(), readFile(journal()) + Vantle::JournalFormat::encode(planted)));
        for (const QString &entry : {m_dir->path(), journal(), path(QStringLiteral("share")),
                                     path(QStringLiteral("share/file.txt"))}) {
            QVERIFY(::lchown(QFile::encodeName(entry).constData(), user, user) == 0);
        }

        Vantle::KeptAsideJournal::recover(journal());
        QCOMPARE(readFile(rootsFile), QByteArray("root's\n"));
        struct stat status;
        QVERIFY(::lstat(QFile::encodeName(rootsFile).constData(), &status) == 0);
        QCOMPARE(status.st_uid, uid_t(0));
        QCOMPARE(status.st_mode & 07777, mode_t(0600));
        QCOMPARE(readFile(copy), QByteArray("planted\n"));
    }

    // A user's installation holds a journal that names an entry kept
    // aside, to be put back in a folder of the installation. Root starts
    // the installation's tool, which carries it out, while a process of the
    // user swaps that folder with a link to a folder only root may enter,
    // as fast as it can. Whichever of the two root meets at each look and
    // each act, root's file there stays as it is.
    void rootPutsBackAUsersInstallationOnlyAsThatUser()
    {
        if (::geteuid() != 0) {
            QSKIP("Needs root, as whom the journal is carried out.");
        }
        const uid_t user = 65534;
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QString rootOnly = outside.filePath(QStringLiteral("rootonly"));
        QVERIFY(QDir().mkdir(rootOnly));
        QVERIFY(::chmod(QFile::encodeName(rootOnly).constData(), 0700) == 0);
        const QString rootsFile = rootOnly + QStringLiteral("/conf");
        QVERIFY(writeFile(rootsFile, "root's\n"));
        QVERIFY(::chmod(QFile::encodeName(rootsFile).constData(), 0600) == 0);

        QByteArray output;
        QVERIFY2(startHelper({QStringLiteral("begin")}, &output), output.constData());
        killHelper();
        const QString share = path(QStringLiteral("share"));
        const QString link = path(QStringLiteral("link"));
        const QString holder = path(QStringLiteral(".tmpUndo.abcdef"));
        Vantle::JournalFormat::Record planted;
        planted.type = Vantle::JournalFormat::RecordType::Kept;
        planted.path = share + QStringLiteral("/conf");
        planted.other = holder + QStringLiteral("/conf");
        const QByteArray journalBytes = readFile(journal()) + Vantle::JournalFormat::encode(planted);
        QVERIFY(QFile::link(rootOnly, link));
        QVERIFY(QDir().mkdir(holder));
        for (const QString &entry : {m_dir->path(), share, path(QStringLiteral("share/file.txt")), link, holder}) {
            QVERIFY(::lchown(QFile::encodeName(entry).constData(), user, user) == 0);
        }
        // The user's folder, under whichever name it is.
        const int usersFolder = ::open(QFile::encodeName(share).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(usersFolder >= 0);
        const auto closeFolder = qScopeGuard([usersFolder] { ::close(usersFolder); });

        const QByteArray first = QFile::encodeName(share);
        const QByteArray second = QFile::encodeName(link);
        const pid_t flipper = ::fork();
        if (flipper == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) {
                ::_exit(126);
            }
            for (;;) {
                ::renameat2(AT_FDCWD, first.constData(), AT_FDCWD, second.constData(), RENAME_EXCHANGE);
            }
        }
        QVERIFY(flipper > 0);
        const auto stopFlipper = qScopeGuard([flipper] {
            ::kill(flipper, SIGKILL);
            ::waitpid(flipper, nullptr, 0);
        });

        int putBack = 0;
        for (int attempt = 0; attempt < 300; ++attempt) {
            // The journal and the kept entry, planted anew: as the user's.
            ::unlinkat(usersFolder, "conf", 0);
            QVERIFY(writeFile(journal(), journalBytes));
            QVERIFY(writeFile(planted.other, "planted\n"));
            for (const QString &entry : {journal(), planted.other}) {
                QVERIFY(::lchown(QFile::encodeName(entry).constData(), user, user) == 0);
            }
            QVERIFY(QDir(holder).exists() || (QDir().mkdir(holder) &&
                                              ::lchown(QFile::encodeName(holder).constData(), user, user) == 0));

            Vantle::KeptAsideJournal::recover(journal());

            struct stat status;
            putBack += ::fstatat(usersFolder, "conf", &status, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
            QVERIFY2(readFile(rootsFile) == "root's\n", qPrintable(QStringLiteral("attempt %1").arg(attempt)));
            QVERIFY(::lstat(QFile::encodeName(rootsFile).constData(), &status) == 0);
            QCOMPARE(status.st_uid, uid_t(0));
            QCOMPARE(status.st_mode & 07777, mode_t(0600));
            QCOMPARE(QDir(rootOnly).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                     QStringList{QStringLiteral("conf")});
        }
        // The user's own entry did go back into the user's own folder.
        QVERIFY(putBack > 0);
    }

    void journalsOfTheEarlierFormatAreCarriedOut_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QStringList>("expected");
        // "path=content", "path=<dir>", or "path" where nothing may be.
        QTest::newRow("killed before its end")
            << QStringLiteral("rollback") << false
            << QStringList{QStringLiteral("target/share/file.txt=installed\n"),
                           QStringLiteral("target/components.xml=<old/>\n"), QStringLiteral("target/share/new.txt"),
                           QStringLiteral("target/share/file.txt.tmpUpdate"), QStringLiteral("home/.vrc"),
                           QStringLiteral("home/.profile=export A=1\n"), QStringLiteral("home/.profile.before-edit"),
                           QStringLiteral("target/Tool.dat.journal")};
        QTest::newRow("killed between its data file and its settings")
            << QStringLiteral("rollforward") << false
            << QStringList{QStringLiteral("target/share/file.txt=the new version"),
                           QStringLiteral("target/Tool.dat=new data"), QStringLiteral("target/Tool.ini=new settings"),
                           QStringLiteral("target/Tool.ini.new"), QStringLiteral("target/share/file.txt.tmpUpdate"),
                           QStringLiteral("target/Tool.dat.journal")};
        QTest::newRow("killed after it succeeded")
            << QStringLiteral("succeeded") << false
            << QStringList{QStringLiteral("target/etc/conf=conf after"),
                           QStringLiteral("target/etc/conf.before-edit=conf before\n"),
                           QStringLiteral("target/share/file.txt"), QStringLiteral("target/share/file.txt.tmpUpdate"),
                           QStringLiteral("target/Tool.dat.journal")};
        // Of the format that names what a run left only after its last
        // write: a file in the home named as about to be made, made, and
        // never named as left stays as it is, whatever its status change
        // says. (What the journal names by device and inode is not the
        // copy's, which the tar made: it stays too.)
        QTest::newRow("envelopes, killed before its end")
            << QStringLiteral("envelopes-rollback") << false
            << QStringList{QStringLiteral("home/.unnamed=made\n"), QStringLiteral("target/Tool.dat.journal")};
        QTest::newRow("an entry to put back once its place is free")
            << QStringLiteral("putback") << true
            << QStringList{QStringLiteral("target/share/file.txt=the user's"),
                           QStringLiteral("target/share/file.txt.tmpUpdate=installed\n"),
                           QStringLiteral("target/Tool.dat.journal=<file>")};
    }

    // Journals that the builds before the typed records, and before the
    // records of entries as made, wrote, each left by a killed run (see
    // data/legacyjournals/make.sh, which made them), are carried out: the
    // folder they name is laid out again where it was and the next start's
    // recovery runs on it.
    void journalsOfTheEarlierFormatAreCarriedOut()
    {
        QFETCH(QString, name);
        QFETCH(bool, pending);
        QFETCH(QStringList, expected);
        if (::geteuid() != 0) {
            QSKIP("Needs root, to lay the journal's folder where it was in a mount namespace of its own.");
        }
        const QString archive = QFINDTESTDATA(QStringLiteral("data/legacyjournals/%1.tar.gz").arg(name));
        QVERIFY(!archive.isEmpty());
        const QString root = path(QStringLiteral("root"));
        QVERIFY(QDir().mkdir(root));
        QProcess tar;
        tar.start(QStringLiteral("tar"), {QStringLiteral("-C"), root, QStringLiteral("-xzf"), archive});
        QVERIFY(tar.waitForFinished(60000) && tar.exitCode() == 0);
        // The journals name /mnt: bound there in this process's own
        // namespace, the folder is where the run left it.
        QProcess recovery;
        recovery.setProcessChannelMode(QProcess::MergedChannels);
        recovery.start(QStringLiteral("unshare"),
                       {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                        QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("mount --bind \"$1\" /mnt && exec \"$2\" /mnt/target/Tool.dat.journal recover"),
                        QStringLiteral("sh"), root, QStringLiteral(JOURNAL_HELPER)});
        QVERIFY(recovery.waitForFinished(60000));
        const QByteArray said = recovery.readAll();
        QVERIFY2(recovery.exitCode() == 0 && said.contains(pending ? "recover 0" : "recover 1"), said.constData());
        for (const QString &entry : expected) {
            const QString file = root + QLatin1Char('/') + entry.section(QLatin1Char('='), 0, 0);
            if (!entry.contains(QLatin1Char('='))) {
                QVERIFY2(!QFileInfo::exists(file), qPrintable(file + QLatin1Char('\n') + QString::fromUtf8(said)));
            } else if (entry.section(QLatin1Char('='), 1) == QLatin1String("<file>")) {
                QVERIFY2(QFileInfo(file).isFile(), qPrintable(file));
            } else {
                QCOMPARE(QString::fromUtf8(readFile(file)), entry.section(QLatin1Char('='), 1));
            }
        }
    }
};

QTEST_GUILESS_MAIN(tst_KeptAsideJournal)
#include "tst_keptasidejournal.moc"
