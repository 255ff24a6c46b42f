#include "initoperations.h"
#include "operationcase.h"

#include "foundation/entryidentity.h"
#include "operations/stepentries.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

using QSL = QStringList;
using XoUpdater::StepEntries;
using Purpose = StepEntries::Purpose;
using Recorded = StepEntries::Recorded;
using Action = StepEntries::Action;

Q_DECLARE_METATYPE(StepEntries::Purpose)
Q_DECLARE_METATYPE(StepEntries::Recorded)
Q_DECLARE_METATYPE(StepEntries::Action)

namespace {

qint64 modifiedNs(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return -1;
    }
    return qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

bool setModifiedNs(const QString &path, qint64 ns)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(ns / 1000000000), long(ns % 1000000000)}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Writes content over the file at path in place (its inode stays) and
// gives it back the time it had: the edit a restore from a backup makes.
bool rewriteKeepingTime(const QString &path, const QByteArray &content)
{
    const qint64 before = modifiedNs(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || file.write(content) != content.size()) {
        return false;
    }
    file.close();
    return setModifiedNs(path, before);
}

// The copy of dir that a backup of the installation put back: the same
// sizes and times, other inodes.
bool copyAsBackupRestores(const QString &from, const QString &to)
{
    return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), from + QStringLiteral("/."), to}) == 0;
}

} // namespace

class tst_StepEntries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { InitOperations::initKeepingTestHandler(); }

    void table_data()
    {
        QTest::addColumn<Purpose>("purpose");
        QTest::addColumn<QString>("since");
        QTest::addColumn<Recorded>("recorded");
        QTest::addColumn<Action>("expected");
        const Action act = Action::Act;
        const Action nothing = Action::Nothing;
        const Action keep = Action::KeepAndName;
        const Action refuse = Action::Refuse;
        struct Row
        {
            Purpose purpose;
            const char *purposeName;
            const char *since;
            // As this run took it, as a data file holds it, unknown.
            Action thisRun, dataFile, none;
        };
        const Row rows[] = {
            // The undo takes its own entry away: only while it is the run's;
            // one nobody recorded goes by its name, as it always did.
            {Purpose::Remove, "remove", "left as it was", act, act, act},
            {Purpose::Remove, "remove", "changed", keep, keep, act},
            {Purpose::Remove, "remove", "changed keeping size and time", keep, keep, act},
            {Purpose::Remove, "remove", "replaced", keep, keep, act},
            {Purpose::Remove, "remove", "gone", nothing, nothing, nothing},
            {Purpose::Remove, "remove", "not to be looked at", act, act, act},
            // The step puts its entry over what stands there: never over an
            // entry that is not known for the run's.
            {Purpose::Replace, "replace", "left as it was", act, act, keep},
            {Purpose::Replace, "replace", "changed", keep, keep, keep},
            {Purpose::Replace, "replace", "changed keeping size and time", keep, keep, keep},
            {Purpose::Replace, "replace", "replaced", keep, keep, keep},
            {Purpose::Replace, "replace", "gone", nothing, nothing, nothing},
            {Purpose::Replace, "replace", "not to be looked at", refuse, refuse, refuse},
            // What the step kept goes back while it is what the step kept; a
            // kept entry that is gone with nothing recorded is a loss.
            {Purpose::PutBack, "put back", "left as it was", act, act, act},
            {Purpose::PutBack, "put back", "changed", keep, keep, act},
            {Purpose::PutBack, "put back", "changed keeping size and time", keep, keep, act},
            {Purpose::PutBack, "put back", "replaced", keep, keep, act},
            {Purpose::PutBack, "put back", "gone", nothing, nothing, refuse},
            {Purpose::PutBack, "put back", "not to be looked at", act, act, act},
        };
        for (const Row &row : rows) {
            QTest::addRow("%s, %s, this run", row.purposeName, row.since)
                << row.purpose << QString::fromLatin1(row.since) << Recorded::ThisRun << row.thisRun;
            QTest::addRow("%s, %s, data file", row.purposeName, row.since)
                << row.purpose << QString::fromLatin1(row.since) << Recorded::DataFile << row.dataFile;
            QTest::addRow("%s, %s, unknown", row.purposeName, row.since)
                << row.purpose << QString::fromLatin1(row.since) << Recorded::None << row.none;
        }
    }

    // Each purpose, on a real entry the step left and then found as it was,
    // changed, replaced, gone or out of sight, recorded by this run, read
    // back from the data file in a copy of the installation, or not at all.
    void table()
    {
        QFETCH(Purpose, purpose);
        QFETCH(QString, since);
        QFETCH(Recorded, recorded);
        QFETCH(Action, expected);
        QTemporaryDir made;
        QVERIFY(made.isValid());
        QVERIFY(OperationCase::lay(made.path(), {QStringLiteral("sub/entry=the run's content")}));
        std::unique_ptr<XoUpdater::UpdateOperation> operation(OperationCase::create(QStringLiteral("Copy")));
        StepEntries entries(operation.get());
        if (recorded != Recorded::None) {
            entries.record(QStringLiteral("entry"), made.filePath(QStringLiteral("sub/entry")), true);
        }
        QTemporaryDir restored;
        QString dir = made.path();
        if (recorded == Recorded::DataFile) {
            QString xml = operation->toXmlText();
            operation.reset(OperationCase::create(QStringLiteral("Copy")));
            QVERIFY(operation->fromXml(xml.replace(made.path(), restored.path())));
            QVERIFY(copyAsBackupRestores(made.path(), restored.path()));
            dir = restored.path();
        }
        StepEntries stored(operation.get());
        QCOMPARE(stored.recordedBy(QStringLiteral("entry")), recorded);

        const QString path = dir + QStringLiteral("/sub/entry");
        if (since == QLatin1String("changed")) {
            QVERIFY(OperationCase::writeFile(path, "the run's content and the user's line"));
        } else if (since == QLatin1String("changed keeping size and time")) {
            QVERIFY(rewriteKeepingTime(path, "the usr's content"));
            QCOMPARE(QFileInfo(path).size(), qint64(strlen("the run's content")));
        } else if (since == QLatin1String("replaced")) {
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::link(QStringLiteral("elsewhere"), path));
        } else if (since == QLatin1String("gone")) {
            QVERIFY(QFile::remove(path));
        } else if (since == QLatin1String("not to be looked at")) {
            // A link that leads to itself where the folder was: no look
            // below it answers, not even root's.
            QVERIFY(QDir(dir).rename(QStringLiteral("sub"), QStringLiteral("sub.away")));
            QVERIFY(QFile::link(dir + QStringLiteral("/sub"), dir + QStringLiteral("/sub")));
        }
        const StepEntries::Answer answer = stored.ask(purpose, QStringLiteral("entry"), path);
        QCOMPARE(answer.action, expected);
        if (answer.action == Action::KeepAndName) {
            // The warning names what stands there.
            QVERIFY2(!answer.why.isEmpty() || recorded == Recorded::None, qPrintable(answer.why));
        }
    }

    void dataFileOfAnEarlierBuildStillUndoes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fixture");
        // What stands in the installation, "%D" its folder.
        QTest::addColumn<QSL>("laid");
        // Each laid entry ("b=copiedIdentity") that gets the time the
        // identity of that name in the data file holds.
        QTest::addColumn<QSL>("times");
        QTest::addColumn<QSL>("undone");
        // What the undo leaves to the user, named in the warnings.
        QTest::addColumn<QSL>("left");
        QTest::addColumn<QSL>("warnings");
        QTest::newRow("Copy onto a file")
            << QStringLiteral("Copy") << QStringLiteral("copy-onto-a-file.xml")
            << QSL{QStringLiteral("a=1"), QStringLiteral("b=1"), QStringLiteral("b.before-edit=2")}
            << QSL{QStringLiteral("b=copiedIdentity"), QStringLiteral("b.before-edit=backupIdentity")}
            << QSL{QStringLiteral("a=1"), QStringLiteral("b=2")} << QSL() << QSL();
        const QSL deleted{QStringLiteral("a=1"), QStringLiteral("b.before-edit=2")};
        const QSL keptTime{QStringLiteral("b.before-edit=backupIdentity")};
        QTest::newRow("Delete of a file") << QStringLiteral("Delete") << QStringLiteral("delete-a-file.xml") << deleted
                                          << keptTime << QSL{QStringLiteral("a=1"), QStringLiteral("b=2")} << QSL()
                                          << QSL();
        // The user's file at the deleted one's name is theirs: it stays,
        // kept by a removal of the folder, and the deleted file stays beside
        // it; both are named.
        const QSL theirs = deleted + QSL{QStringLiteral("b=the user's")};
        QTest::newRow("Delete, the user's file at its name since")
            << QStringLiteral("Delete") << QStringLiteral("delete-a-file.xml") << theirs << keptTime << theirs
            << QSL{QStringLiteral("b")}
            << QSL{QStringLiteral("Not putting back %D/b: another entry stands at its name."),
                   QStringLiteral("Keeping %D/b.before-edit under this name: it could not go back to %D/b, where the "
                                  "user's entry stands.")};
    }

    // A step stored by today's build (a Copy before any digest): it still
    // undoes from its data file, in a copy of the installation, as it did,
    // and keeps what it leaves to the user among its stored values.
    void dataFileOfAnEarlierBuildStillUndoes()
    {
        QFETCH(QString, name);
        QFETCH(QString, fixture);
        QFETCH(QSL, laid);
        QFETCH(QSL, times);
        QFETCH(QSL, undone);
        QFETCH(QSL, left);
        QFETCH(QSL, warnings);
        const QString path = QFINDTESTDATA(QStringLiteral("data/stepentries/") + fixture);
        QVERIFY(!path.isEmpty());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTemporaryDir dir;
        QString xml = QString::fromUtf8(file.readAll()).replace(QLatin1String("%D"), dir.path());
        std::unique_ptr<XoUpdater::UpdateOperation> stored(OperationCase::create(name));
        QVERIFY(stored->fromXml(xml));
        // What the data file names, laid with the sizes and times it holds.
        QVERIFY(OperationCase::lay(dir.path(), laid));
        for (const QString &time : qAsConst(times)) {
            const Vantle::EntryIdentity identity = stored->identityValue(time.section(QLatin1Char('='), 1));
            QVERIFY(identity.isValid() && identity.storedForm && identity.digest.isEmpty());
            QVERIFY(setModifiedNs(dir.filePath(time.section(QLatin1Char('='), 0, 0)), identity.modifiedNs));
        }
        for (const QString &warning : qAsConst(warnings)) {
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QString(warning).replace(QLatin1String("%D"), dir.path())));
        }
        QVERIFY2(stored->undo(), qPrintable(stored->errorString()));
        // Stored with the step, as the data file keeps it.
        std::unique_ptr<XoUpdater::UpdateOperation> kept(OperationCase::create(name));
        QVERIFY(kept->fromXml(stored->toXmlText()));
        QSL leftPaths;
        for (const QString &entry : qAsConst(left)) {
            leftPaths.append(dir.filePath(entry));
        }
        QCOMPARE(StepEntries(kept.get()).leftToUser(), leftPaths);
        stored.reset();
        QCOMPARE(OperationCase::tree(dir.path()), OperationCase::sorted(undone));
    }

    // The user's edit of a copy that keeps its size and time (a restore
    // from a backup of theirs) is theirs all the same: the uninstallation's
    // undo keeps it, named, and what the copy replaced stays kept beside it.
    void copyEditedKeepingSizeAndTimeStays()
    {
        QTemporaryDir dir;
        QVERIFY(OperationCase::lay(dir.path(), {QStringLiteral("a=product"), QStringLiteral("b=users")}));
        QString xml;
        {
            std::unique_ptr<XoUpdater::UpdateOperation> operation(OperationCase::create(QStringLiteral("Copy")));
            operation->setArguments({dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("b"))});
            operation->backup();
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            operation->dropRollbackData();
            xml = operation->toXmlText();
        }
        const QString copy = dir.filePath(QStringLiteral("b"));
        QVERIFY(rewriteKeepingTime(copy, "edited!"));
        std::unique_ptr<XoUpdater::UpdateOperation> stored(OperationCase::create(QStringLiteral("Copy")));
        QVERIFY(stored->fromXml(xml));
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Keeping %1: it was changed after the run wrote it.").arg(copy)));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Keeping %1 under this name: it could not go back to ")
                                                    .arg(QRegularExpression::escape(copy + ".before-edit"))));
        QVERIFY2(stored->undoOperation(), qPrintable(stored->errorString()));
        stored.reset();
        QCOMPARE(OperationCase::tree(dir.path()),
                 OperationCase::sorted({QStringLiteral("a=product"), QStringLiteral("b=edited!"),
                                        QStringLiteral("b.before-edit=users")}));
    }

    // A CopyDirectory stored by today's build, before any digest, over a
    // file it replaced: it still undoes from its data file, in another copy
    // of the installation (other inodes), as the copy's undo did.
    void copyDirectoryDataFileOfAnEarlierBuildStillUndoes()
    {
        const QString fixture = QFINDTESTDATA(QStringLiteral("data/stepentries/copydirectory-forced.xml"));
        QVERIFY(!fixture.isEmpty());
        QFile file(fixture);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTemporaryDir dir;
        const QString xml = QString::fromUtf8(file.readAll()).replace(QLatin1String("%D"), dir.path());
        std::unique_ptr<XoUpdater::UpdateOperation> stored(OperationCase::create(QStringLiteral("CopyDirectory")));
        QVERIFY(stored->fromXml(xml));
        // Its lists name the folder that build copied into.
        for (const QString &name : {QStringLiteral("files"), QStringLiteral("createddirs"),
                                    QStringLiteral("replacedFiles")}) {
            QStringList paths = stored->value(name).toStringList();
            QVERIFY(!paths.isEmpty());
            stored->setValue(name, paths.replaceInStrings(QStringLiteral("/tmp/settings-cd/"), dir.path() + '/'));
        }
        const QSL files = stored->value(QStringLiteral("files")).toStringList();
        QCOMPARE(files, (QSL{dir.filePath(QStringLiteral("t/app/sub/y")), dir.filePath(QStringLiteral("t/app/x"))}));
        const QVector<Vantle::EntryIdentity> copied = StepEntries(stored.get()).recordedEach(QStringLiteral("fileIdentities"));
        QCOMPARE(copied.size(), files.size());
        const Vantle::EntryIdentity kept = stored->identityValue(QStringLiteral("replacedIdentity.0"));
        QVERIFY(kept.isValid() && kept.storedForm);
        // What the data file names, laid with the sizes and times it holds.
        QVERIFY(OperationCase::lay(dir.path(), {QStringLiteral("t/app/x=1"), QStringLiteral("t/app/sub/y=2"),
                                                QStringLiteral("t/app/x.before-edit=old")}));
        for (int i = 0; i < files.size(); ++i) {
            QVERIFY(copied.at(i).isValid() && copied.at(i).storedForm && copied.at(i).digest.isEmpty());
            QVERIFY(setModifiedNs(files.at(i), copied.at(i).modifiedNs));
        }
        QVERIFY(setModifiedNs(dir.filePath(QStringLiteral("t/app/x.before-edit")), kept.modifiedNs));
        QVERIFY2(stored->undoOperation(), qPrintable(stored->errorString()));
        stored.reset();
        QCOMPARE(OperationCase::tree(dir.path()),
                 (QSL{QStringLiteral("t/"), QStringLiteral("t/app/"), QStringLiteral("t/app/x=old")}));
    }

    // As for Copy: the user's edit of a file CopyDirectory copied that
    // keeps its size and time is theirs. The uninstallation's undo keeps it,
    // named and noted among the step's values, with its folder, what the
    // copy replaced beside it, and takes the rest of the copy.
    void copyDirectoryEditedKeepingSizeAndTimeStays()
    {
        QTemporaryDir dir;
        QVERIFY(OperationCase::lay(dir.path(), {QStringLiteral("s/app/x=product"), QStringLiteral("s/app/sub/y=product"),
                                                QStringLiteral("s/app/sub/z=product"), QStringLiteral("t/app/x=users")}));
        QString xml;
        {
            std::unique_ptr<XoUpdater::UpdateOperation> operation(
                OperationCase::create(QStringLiteral("CopyDirectory")));
            operation->setArguments({dir.filePath(QStringLiteral("s/app/")), dir.filePath(QStringLiteral("t/app/")),
                                     QStringLiteral("forceOverwrite")});
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            operation->dropRollbackData();
            xml = operation->toXmlText();
        }
        const QString x = dir.filePath(QStringLiteral("t/app/x"));
        const QString y = dir.filePath(QStringLiteral("t/app/sub/y"));
        QVERIFY(rewriteKeepingTime(x, "edited!"));
        QVERIFY(rewriteKeepingTime(y, "edited!"));
        std::unique_ptr<XoUpdater::UpdateOperation> stored(OperationCase::create(QStringLiteral("CopyDirectory")));
        QVERIFY(stored->fromXml(xml));
        for (const QString &path : {x, y}) {
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("Not removing %1: it was changed after the run wrote it.")
                                                .arg(path)));
        }
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Keeping %1 under this name: it could not go back to ")
                                                    .arg(QRegularExpression::escape(x + ".before-edit"))));
        QVERIFY2(stored->undoOperation(), qPrintable(stored->errorString()));
        QCOMPARE(StepEntries(stored.get()).leftToUser(), (QSL{y, x}));
        stored.reset();
        QCOMPARE(OperationCase::tree(dir.filePath(QStringLiteral("t"))),
                 (QSL{QStringLiteral("app/"), QStringLiteral("app/sub/"), QStringLiteral("app/sub/y=edited!"),
                      QStringLiteral("app/x.before-edit=users"), QStringLiteral("app/x=edited!")}));
    }
};

QTEST_GUILESS_MAIN(tst_StepEntries)
#include "tst_stepentries.moc"
