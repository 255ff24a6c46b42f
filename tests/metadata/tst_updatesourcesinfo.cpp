/*
 * Tests UpdateSourcesInfo, a list of update sources backed by an XML file: loading and its error
 * codes, order by priority, removal, saving and the modified flag. Tests that need files use a
 * temporary directory, and the helper functions write and read raw bytes there, so that file
 * content is checked apart from the class. No test calls a save function: changes reach the disk
 * through refresh() or once the object's scope has ended.
 */
#include "metadata/updatesourcesinfo.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

XoUpdater::UpdateSourceInfo source(const QString &name, int priority, const QString &description = QString())
{
    XoUpdater::UpdateSourceInfo info;
    info.name = name;
    info.title = name + QStringLiteral(" title");
    info.description = description;
    info.url = QUrl(QStringLiteral("file:///repositories/") + name);
    info.priority = priority;
    return info;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A file that can't be opened reads as empty, so the contains() checks on the result fail instead
// of passing by accident.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_UpdateSourcesInfo : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before readErrors() and then runs that once per row.
    void readErrors_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("createFile");
        QTest::addColumn<int>("error");
        // "%1" stands for the file name.
        QTest::addColumn<QString>("errorText");
        // A row with exactly one source also gets its fields compared with fixed values in
        // readErrors(), so a new row of that kind must yield the same name and URL.
        QTest::addColumn<int>("sources");

        QTest::newRow("missing file is a valid empty list") << QByteArray() << false << 0 << "" << 0;
        // The text is only the start of the message; what follows "at" is left unchecked.
        QTest::newRow("not well-formed") << QByteArray("<UpdateSources>") << true << 3 << "XML Parse error in %1 at"
                                         << 0;
        QTest::newRow("wrong root") << QByteArray("<Sources/>") << true << 4
                                    << "%1 contains invalid content: Root element Sources unexpected, should be "
                                       "\"UpdateSources\""
                                    << 0;
        // The empty UpdateSource is dropped, and Other is ignored although it has a Name. Only the
        // last element counts, which gives one source.
        QTest::newRow("source without children adds nothing")
            << QByteArray("<UpdateSources><UpdateSource/><Other><Name>x</Name></Other>"
                          "<UpdateSource><Url>file:///a b</Url><Name>n</Name><Name>m</Name></UpdateSource>"
                          "</UpdateSources>")
            << true << 0 << "" << 1;
    }

    void readErrors()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, createFile);
        QFETCH(int, error);
        QFETCH(QString, errorText);
        QFETCH(int, sources);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("UpdateSources.xml"));
        if (createFile) {
            QVERIFY(writeFile(path, content));
        }
        XoUpdater::UpdateSourcesInfo info;
        // Before a file name is set the list reports error 1, which differs from the 0 for a named
        // file that doesn't exist.
        QCOMPARE(info.error(), 1);
        QVERIFY(!info.isValid());
        // The spy must exist before setFileName(), which loads the file and emits reset before it
        // returns.
        QSignalSpy reset(&info, &XoUpdater::UpdateSourcesInfo::reset);
        info.setFileName(path);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(info.error(), error);
        QCOMPARE(info.isValid(), error == 0);
        if (errorText.isEmpty()) {
            QCOMPARE(info.errorString(), QString());
        } else {
            QVERIFY2(info.errorString().startsWith(errorText.replace(QLatin1String("%1"), path)),
                     qPrintable(info.errorString()));
        }
        QCOMPARE(info.updateSourceInfoCount(), sources);
        // Of two Name elements the last wins, hence "m" and not "n". The space in the URL comes
        // back encoded, and the priority is -1 as the file gives none.
        if (sources == 1) {
            QCOMPARE(info.updateSourceInfo(0).name, QStringLiteral("m"));
            QCOMPARE(info.updateSourceInfo(0).url, QUrl(QStringLiteral("file:///a%20b")));
            QCOMPARE(info.updateSourceInfo(0).priority, -1);
        }
    }

    void unreadableFile()
    {
        QTemporaryDir dir;
        XoUpdater::UpdateSourcesInfo info;
        // A directory exists but can't be opened as a file, which separates error 2 from the
        // missing file that counts as an empty list.
        info.setFileName(dir.path());
        QCOMPARE(info.error(), 2);
        QCOMPARE(info.errorString(), QStringLiteral("Could not read \"%1\"").arg(dir.path()));
    }

    void additionsSortByPriority()
    {
        XoUpdater::UpdateSourcesInfo info;
        QSignalSpy added(&info, &XoUpdater::UpdateSourcesInfo::updateSourceInfoAdded);
        info.addUpdateSourceInfo(source(QStringLiteral("zero"), 0));
        info.addUpdateSourceInfo(source(QStringLiteral("five"), 5));
        info.addUpdateSourceInfo(source(QStringLiteral("one"), 1));
        QCOMPARE(added.count(), 3);
        QVERIFY(info.isModified());
        QCOMPARE(info.updateSourceInfo(0).name, QStringLiteral("five"));
        QCOMPARE(info.updateSourceInfo(1).name, QStringLiteral("one"));
        QCOMPARE(info.updateSourceInfo(2).name, QStringLiteral("zero"));

        // Equal but for the priority: nothing happens.
        info.setModified(false);
        info.addUpdateSourceInfo(source(QStringLiteral("zero"), 9));
        QCOMPARE(added.count(), 3);
        QCOMPARE(info.updateSourceInfoCount(), 3);
        QVERIFY(!info.isModified());

        // An index outside the list, here one past the end and then -1, gives a default source
        // with priority -1 and no name.
        QCOMPARE(info.updateSourceInfo(3).priority, -1);
        QCOMPARE(info.updateSourceInfo(-1).name, QString());
    }

    void removal()
    {
        XoUpdater::UpdateSourcesInfo info;
        info.addUpdateSourceInfo(source(QStringLiteral("a"), 1));
        info.addUpdateSourceInfo(source(QStringLiteral("b"), 0));
        // The additions set the flag, so it is cleared to show that removing an unknown source
        // leaves it alone.
        info.setModified(false);
        QSignalSpy removed(&info, &XoUpdater::UpdateSourcesInfo::updateSourceInfoRemoved);
        info.removeUpdateSourceInfo(source(QStringLiteral("c"), 1));
        QCOMPARE(removed.count(), 0);
        QVERIFY(!info.isModified());
        // Priority 7 doesn't match the stored 1, yet the source is removed: priority plays no part
        // in the comparison.
        info.removeUpdateSourceInfo(source(QStringLiteral("a"), 7));
        QCOMPARE(removed.count(), 1);
        QVERIFY(info.isModified());
        QCOMPARE(info.updateSourceInfoCount(), 1);
        QCOMPARE(info.updateSourceInfo(0).name, QStringLiteral("b"));
    }

    void saveAndReload()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("UpdateSources.xml"));
        {
            // The inner scope destroys the list before the file is read, and nothing in it asks
            // for a save.
            XoUpdater::UpdateSourcesInfo info;
            info.setFileName(path);
            info.addUpdateSourceInfo(source(QStringLiteral("markup"), 1, QStringLiteral("<b>bold</b> & more")));
            info.addUpdateSourceInfo(source(QStringLiteral("inner"), 0, QStringLiteral("a <b> c")));
        }
        const QByteArray written = readAll(path);
        // Both descriptions contain markup but are written differently: one as CDATA, the other
        // with "<" escaped and ">" left alone. The reload below must return both unchanged.
        QVERIFY(written.contains("<![CDATA[<b>bold</b> & more]]>"));
        QVERIFY(written.contains("a &lt;b> c"));
        QVERIFY(written.contains("\n  <UpdateSource>"));

        XoUpdater::UpdateSourcesInfo info;
        info.setFileName(path);
        QCOMPARE(info.error(), 0);
        QCOMPARE(info.updateSourceInfoCount(), 2);
        QCOMPARE(info.updateSourceInfo(0).description, QStringLiteral("<b>bold</b> & more"));
        QCOMPARE(info.updateSourceInfo(0).title, QStringLiteral("markup title"));
        QCOMPARE(info.updateSourceInfo(0).url, QUrl(QStringLiteral("file:///repositories/markup")));
        QCOMPARE(info.updateSourceInfo(1).description, QStringLiteral("a <b> c"));
        // This source was added with priority 1. The number doesn't survive the round trip, but
        // the order it led to does.
        QCOMPARE(info.updateSourceInfo(0).priority, -1);
        QVERIFY(!info.isModified());

        // Read sources all have priority -1, so a priority 0 source goes first.
        info.addUpdateSourceInfo(source(QStringLiteral("new"), 0));
        QCOMPARE(info.updateSourceInfo(0).name, QStringLiteral("new"));
    }

    void emptyFileNameNeverWrites()
    {
        QTemporaryDir dir;
        const QString cwd = QDir::currentPath();
        // A file written under an empty or relative name would land in the current directory, so
        // that is made an empty one whose entries can be checked.
        QVERIFY(QDir::setCurrent(dir.path()));
        {
            XoUpdater::UpdateSourcesInfo info;
            info.addUpdateSourceInfo(source(QStringLiteral("a"), 1));
            info.setModified(true);
            info.refresh();
            QCOMPARE(info.updateSourceInfoCount(), 0);
        }
        // Restored before the last check, so that a failure there doesn't leave later tests in a
        // deleted directory.
        QVERIFY(QDir::setCurrent(cwd));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void failedSave()
    {
        QTemporaryDir dir;
        // A regular file stands where the path needs a directory, so saving fails, while loading
        // treats the target as missing and reports no error.
        const QString blocker = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(blocker, "x"));
        const QString path = blocker + QStringLiteral("/UpdateSources.xml");

        XoUpdater::UpdateSourcesInfo info;
        info.setFileName(path);
        info.addUpdateSourceInfo(source(QStringLiteral("a"), 1));
        info.refresh();
        // The reload replaces the save's error, but the list stays marked.
        QVERIFY(info.isModified());
        QCOMPARE(info.error(), 0);

        // A later save that fails again keeps the list marked as well.
        XoUpdater::UpdateSourcesInfo shown;
        shown.setFileName(path);
        shown.addUpdateSourceInfo(source(QStringLiteral("a"), 1));
        // Replaces the blocking file with directories, so that the path itself becomes a
        // directory. This comes after setFileName(), which still had to load without an error.
        QVERIFY(QFile::remove(blocker));
        QVERIFY(QDir().mkpath(path));
        shown.refresh();
        // Saving onto a directory fails; the reload then cannot read it either.
        QCOMPARE(shown.error(), 2);
        QVERIFY(shown.isModified());
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_UpdateSourcesInfo)
#include "tst_updatesourcesinfo.moc"
