// An update of the real maintenance tool under strace: every file that a
// rename makes final (the data file, the INI file, network.xml, the
// installed-components record) is handed to the disk before its rename, and
// its folder after it, and every record of the journal before the rename it
// announces. A power cut then never leaves a name with a file not yet
// written, nor a file moved aside that the journal does not name. The files
// of a version that the update keeps aside are named in a few records, not
// synced one by one. The new version's files are on the disk (the file
// system synced, or each file) after their last write and before the data
// file takes its place, and before the first kept-aside copy of the old
// version goes.

#include "endtoendfixture.h"
#include "../support/programend.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

namespace {

// One system call as strace -f -y prints it: the thread, the call, its
// arguments (file descriptors followed by their paths in angle brackets).
struct Call
{
    QString thread;
    QString name;
    QString arguments;
};

QList<Call> readCalls(const QByteArray &log)
{
    static const QRegularExpression line(QStringLiteral("^(\\d+)\\s+([a-z0-9_]+)\\((.*)$"));
    QList<Call> calls;
    for (const QByteArray &text : log.split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(text));
        if (match.hasMatch()) {
            calls.append({match.captured(1), match.captured(2), match.captured(3)});
        }
    }
    return calls;
}

// The path of the first file descriptor among the arguments: "17</a/b>".
QString firstDescriptorPath(const QString &arguments)
{
    static const QRegularExpression descriptor(QStringLiteral("^\\d+<([^>]*)>"));
    const QRegularExpressionMatch match = descriptor.match(arguments);
    return match.hasMatch() ? match.captured(1) : QString();
}

bool isSync(const Call &call)
{
    return call.name == QLatin1String("fsync") || call.name == QLatin1String("fdatasync");
}

// A sync of a whole file system: every file on it is on the disk after it.
bool isFileSystemSync(const Call &call)
{
    return call.name == QLatin1String("syncfs") || call.name == QLatin1String("sync");
}

bool isWrite(const Call &call)
{
    return call.name == QLatin1String("write") || call.name == QLatin1String("pwrite64") ||
           call.name == QLatin1String("writev") || call.name == QLatin1String("pwritev");
}

bool isRemoval(const Call &call)
{
    return call.name == QLatin1String("unlink") || call.name == QLatin1String("unlinkat") ||
           call.name == QLatin1String("rmdir");
}

bool isRename(const Call &call)
{
    return call.name.startsWith(QLatin1String("rename"));
}

// Source and destination of a rename, each made absolute with the folder
// descriptor of the *at forms (strace -y names the working folder after
// AT_FDCWD too; a name relative to it is taken as written).
QPair<QString, QString> renamed(const Call &call)
{
    static const QRegularExpression plain(QStringLiteral("^\"([^\"]*)\", \"([^\"]*)\""));
    static const QRegularExpression at(
        QStringLiteral("^(?:AT_FDCWD(?:<[^>]*>)?|\\d+<([^>]*)>), \"([^\"]*)\", "
                       "(?:AT_FDCWD(?:<[^>]*>)?|\\d+<([^>]*)>), \"([^\"]*)\""));
    QRegularExpressionMatch match = plain.match(call.arguments);
    if (call.name == QLatin1String("rename") && match.hasMatch()) {
        return qMakePair(match.captured(1), match.captured(2));
    }
    match = at.match(call.arguments);
    if (!match.hasMatch()) {
        return {};
    }
    const auto absolute = [](const QString &folder, const QString &name) {
        return folder.isEmpty() || name.startsWith(QLatin1Char('/')) ? name : folder + QLatin1Char('/') + name;
    };
    return qMakePair(absolute(match.captured(1), match.captured(2)), absolute(match.captured(3), match.captured(4)));
}

} // namespace

class tst_SyncedCommit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (m_strace.isEmpty()) {
            QSKIP("strace is not installed (scripts/packages.txt lists it).");
        }
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
        QVERIFY2(m_fixture.publish(core(QStringLiteral("1.0")), &error), qPrintable(error));
        EndToEndFixture::Package notes;
        notes.name = QStringLiteral("Notes");
        notes.version = QStringLiteral("1.0");
        notes.files = {{QStringLiteral("share/notes.txt"), "Notes\n"}};
        m_installer = m_fixture.makeInstaller(QStringLiteral("installer"), m_fixture.config(), {notes}, &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));
    }

    void updateSyncsBeforeEveryRename()
    {
        const QString target = m_fixture.path(QStringLiteral("installed"));
        const QString walk =
            m_fixture.script(QStringLiteral("install.qs"), EndToEndFixture::controlScript({}));
        const EndToEndFixture::Outcome installation =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target}, walk);
        QVERIFY2(installation.exitCode == 0, installation.report().constData());
        // The folder as the system names it in the trace.
        const QString folder = QFileInfo(target).canonicalFilePath();

        QString error;
        QVERIFY2(m_fixture.publish(core(QStringLiteral("2.0")), &error), qPrintable(error));
        const QString update = m_fixture.script(
            QStringLiteral("update.qs"),
            EndToEndFixture::controlScript(
                {{QStringLiteral("IntroductionPage"),
                  "var mode = gui.currentPageWidget().findChild(\"UpdaterRadioButton\");\n"
                  "    if (mode)\n        mode.checked = true;\n"
                  "    gui.clickButton(buttons.NextButton);"}}));
        const QString trace = m_fixture.path(QStringLiteral("update.strace"));
        QProcess process;
        m_fixture.prepare(&process, EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")}, update);
        process.setArguments(QStringList{QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-qq"),
                                         QStringLiteral("-e"), QStringLiteral("signal=none"), QStringLiteral("-e"),
                                         QStringLiteral("trace=write,pwrite64,writev,pwritev,fsync,fdatasync,"
                                                        "syncfs,sync,rename,renameat,renameat2,unlink,unlinkat,"
                                                        "rmdir"),
                                         QStringLiteral("-o"), trace, process.program()} +
                             process.arguments());
        process.setProgram(m_strace);
        process.start();
        QVERIFY2(process.waitForStarted(30000), qPrintable(process.errorString()));
        QVERIFY(TestSupport::waitForProgram(process, 240000).ended());
        const EndToEndFixture::Outcome outcome = EndToEndFixture::outcomeOf(process);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QCOMPARE(ToolFixture::readFile(target + QStringLiteral("/share/core.txt")), QByteArray("Core 2.0\n"));

        const QList<Call> calls = readCalls(ToolFixture::readFile(trace));
        QVERIFY2(!calls.isEmpty(), "strace wrote nothing");
        const QStringList finals{QStringLiteral("Tool.dat"), QStringLiteral("Tool.ini"), QStringLiteral("network.xml"),
                                 QStringLiteral("components.xml")};
        QStringList seen;
        for (int i = 0; i < calls.size(); ++i) {
            if (!isRename(calls.at(i))) {
                continue;
            }
            const QPair<QString, QString> names = renamed(calls.at(i));
            const QString name = QFileInfo(names.second).fileName();
            if (QFileInfo(names.second).path() != folder || !finals.contains(name)) {
                continue;
            }
            seen.append(name);
            const bool syncedBefore = std::any_of(calls.cbegin(), calls.cbegin() + i, [&names](const Call &call) {
                return isSync(call) && firstDescriptorPath(call.arguments) == names.first;
            });
            QVERIFY2(syncedBefore, qPrintable(QStringLiteral("%1 was not synced before it became %2")
                                                  .arg(names.first, names.second)));
            const bool folderAfter = std::any_of(calls.cbegin() + i + 1, calls.cend(), [&folder](const Call &call) {
                return isSync(call) && firstDescriptorPath(call.arguments) == folder;
            });
            QVERIFY2(folderAfter, qPrintable(QStringLiteral("%1 was not synced after %2 was renamed into it")
                                                 .arg(folder, names.second)));
        }
        for (const QString &name : finals) {
            QVERIFY2(seen.contains(name), qPrintable(QStringLiteral("no rename to %1 in the trace").arg(name)));
        }

        // Each record of the journal is on the disk before its thread goes on
        // to a rename.
        const QString journal = folder + QStringLiteral("/Tool.dat.journal");
        QSet<QString> unsynced;
        int records = 0;
        int journalSyncs = 0;
        int keptAside = 0;
        for (const Call &call : calls) {
            const QString path = firstDescriptorPath(call.arguments);
            if (call.name == QLatin1String("write") && path == journal) {
                ++records;
                unsynced.insert(call.thread);
            } else if (isSync(call) && path == journal) {
                ++journalSyncs;
                unsynced.remove(call.thread);
            } else if (isRename(call)) {
                QVERIFY2(!unsynced.contains(call.thread),
                         qPrintable(QStringLiteral("a record of the journal was not synced before %1(%2")
                                        .arg(call.name, call.arguments)));
                const QString to = renamed(call).second;
                if (to.contains(QLatin1String("/.tmpUndo.")) || to.contains(QLatin1String(".tmpUpdate"))) {
                    ++keptAside;
                }
            }
        }
        QVERIFY2(records > 0, "the update wrote no journal");

        // The new version's files: each is on the disk after its last write,
        // before the data file's rename and the first removal of a copy of
        // the old version kept aside.
        int dataRename = -1;
        int firstRemoval = -1;
        QHash<QString, int> lastWrite;
        for (int i = 0; i < calls.size(); ++i) {
            const Call &call = calls.at(i);
            if (isWrite(call) && firstDescriptorPath(call.arguments).startsWith(folder + QStringLiteral("/share/"))) {
                lastWrite.insert(firstDescriptorPath(call.arguments), i);
            } else if (dataRename < 0 && isRename(call) &&
                       renamed(call).second == folder + QStringLiteral("/Tool.dat")) {
                dataRename = i;
            } else if (firstRemoval < 0 && isRemoval(call) &&
                       (call.arguments.contains(QLatin1String("/.tmpUndo.")) ||
                        call.arguments.contains(QLatin1String(".tmpUpdate")))) {
                firstRemoval = i;
            }
        }
        QVERIFY2(lastWrite.size() > bulkFiles, qPrintable(QString::number(lastWrite.size())));
        QVERIFY(dataRename > 0);
        const int deadline = firstRemoval < 0 ? dataRename : qMin(dataRename, firstRemoval);
        for (auto it = lastWrite.cbegin(); it != lastWrite.cend(); ++it) {
            const QString &file = it.key();
            const bool synced = std::any_of(calls.cbegin() + it.value() + 1, calls.cbegin() + deadline,
                                            [&file](const Call &call) {
                                                return isFileSystemSync(call) ||
                                                       (isSync(call) && firstDescriptorPath(call.arguments) == file);
                                            });
            QVERIFY2(synced, qPrintable(QStringLiteral("%1 was not synced after its last write before %2")
                                            .arg(file, calls.at(deadline).name + QLatin1Char('(') +
                                                           calls.at(deadline).arguments)));
        }
        // Core 1.0's files, all kept aside by the update.
        QVERIFY2(keptAside > bulkFiles, qPrintable(QString::number(keptAside)));
        QVERIFY2(journalSyncs * 10 < keptAside,
                 qPrintable(QStringLiteral("%1 syncs of the journal for %2 entries kept aside")
                                .arg(journalSyncs)
                                .arg(keptAside)));
    }

private:
    // The small files Core ships beside its own, in both versions.
    static constexpr int bulkFiles = 300;

    static EndToEndFixture::Package core(const QString &version)
    {
        EndToEndFixture::Package package;
        package.name = QStringLiteral("Core");
        package.version = version;
        package.files = {{QStringLiteral("share/core.txt"), "Core " + version.toUtf8() + "\n"}};
        for (int i = 0; i < bulkFiles; ++i) {
            package.files.append({QStringLiteral("share/bulk/d%1/f%2.txt").arg(i / 100).arg(i),
                                  "Core " + version.toUtf8() + " file " + QByteArray::number(i) + "\n"});
        }
        package.isDefault = true;
        return package;
    }

    EndToEndFixture m_fixture;
    QString m_installer;
    QString m_strace;
};

QTEST_GUILESS_MAIN(tst_SyncedCommit)
#include "tst_syncedcommit.moc"
