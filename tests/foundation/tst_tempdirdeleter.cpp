/*
 * Tests which temporary folders a TempDirDeleter owns and when they leave the disk. The tests
 * build real folder trees inside a QTemporaryDir, give their paths to one or two deleters, then
 * compare both the reported paths and the file system. Inner braces end a deleter's life at a
 * chosen point, so the checks after them see what its destructor did. The failure test also routes
 * critical messages into a list shared by the whole file.
 */
#include "foundation/tempdirdeleter.h"

#include "unremovablefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Makes base/name with a hidden file and a sub-folder in it.
QString makeFolder(const QString &base, const QString &name)
{
    const QString path = base + QLatin1Char('/') + name;
    // mkpath creates the missing parents too, so this one call makes both the folder and its
    // sub-folder.
    QDir().mkpath(path + QStringLiteral("/sub"));
    // The hidden file sits one level down, so a deletion that overlooks hidden entries would find
    // sub not empty and leave the tree behind.
    QFile file(path + QStringLiteral("/sub/.hidden"));
    file.open(QIODevice::WriteOnly);
    return path;
}

// Lets the tests compare which paths are held without depending on the order in which paths()
// returns them.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

QStringList criticalMessages;

// Qt takes a plain function pointer as message handler, so the result has to go through a
// file-level list. Messages of other types are dropped while this handler is installed.
void captureCritical(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg) {
        criticalMessages.append(message);
    }
}

} // namespace

class tst_TempDirDeleter : public QObject
{
    Q_OBJECT

private slots:
    void destructionDeletesOwnedFolders()
    {
        QTemporaryDir dir;
        const QString a = makeFolder(dir.path(), QStringLiteral("a"));
        const QString b = makeFolder(dir.path(), QStringLiteral("b"));
        const QString c = makeFolder(dir.path(), QStringLiteral("c"));
        {
            // The folder a is given twice here and once more below, yet is listed once: the paths
            // behave as a set.
            Vantle::TempDirDeleter deleter(QStringList({a, a, b}));
            QCOMPARE(sorted(deleter.paths()), QStringList({a, b}));
            deleter.add(c);
            deleter.add(QStringList({a, c}));
            QCOMPARE(sorted(deleter.paths()), QStringList({a, b, c}));
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void releasedFoldersStay()
    {
        QTemporaryDir dir;
        const QString a = makeFolder(dir.path(), QStringLiteral("a"));
        const QString b = makeFolder(dir.path(), QStringLiteral("b"));
        const QString c = makeFolder(dir.path(), QStringLiteral("c"));
        {
            Vantle::TempDirDeleter deleter(a);
            deleter.add(QStringList({b, c}));
            // b leaves the deleter without being deleted, so the destructor removes only a and c.
            deleter.release(b);
            QCOMPARE(sorted(deleter.paths()), QStringList({a, c}));
        }
        {
            Vantle::TempDirDeleter deleter(b);
            deleter.releaseAll();
            QCOMPARE(deleter.paths(), QStringList());
        }
        QVERIFY(!QFileInfo::exists(a));
        // Looks at the innermost file, which shows that the content of b survived as well as the
        // folder itself.
        QVERIFY(QFileInfo::exists(b + QStringLiteral("/sub/.hidden")));
        QVERIFY(!QFileInfo::exists(c));
    }

    void passAndReleaseHandsOnePathOver()
    {
        QTemporaryDir dir;
        const QString a = makeFolder(dir.path(), QStringLiteral("a"));
        const QString b = makeFolder(dir.path(), QStringLiteral("b"));
        const QString notOwned = makeFolder(dir.path(), QStringLiteral("notOwned"));
        Vantle::TempDirDeleter other(b);
        {
            Vantle::TempDirDeleter deleter(a);
            deleter.passAndRelease(other, a);
            // A path the giver never held is still handed over, so the receiver ends with a, b and
            // notOwned.
            deleter.passAndRelease(other, notOwned);
            QCOMPARE(deleter.paths(), QStringList());
            QCOMPARE(sorted(other.paths()), QStringList({a, b, notOwned}));
        }
        // The first deleter is gone by now; a still exists because the receiver owns it.
        QVERIFY(QFileInfo::exists(a));
        other.releaseAndDeleteAll();
        QCOMPARE(other.paths(), QStringList());
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void passAndReleaseAllReplacesTheOthersPaths()
    {
        QTemporaryDir dir;
        const QString a = makeFolder(dir.path(), QStringLiteral("a"));
        const QString b = makeFolder(dir.path(), QStringLiteral("b"));
        const QString earlier = makeFolder(dir.path(), QStringLiteral("earlier"));
        {
            Vantle::TempDirDeleter other(earlier);
            {
                Vantle::TempDirDeleter deleter(QStringList({a, b}));
                // The receiver's own list is replaced, not extended: it held earlier before the
                // call and holds just a and b after it. The dropped folder is forgotten, not
                // deleted, which is why it alone remains at the end.
                deleter.passAndReleaseAll(other);
                QCOMPARE(deleter.paths(), QStringList());
                QCOMPARE(sorted(other.paths()), QStringList({a, b}));
            }
            QVERIFY(QFileInfo::exists(a));
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList(QStringLiteral("earlier")));
    }

    void releaseAndDeleteOfAPathNotOwnedDoesNothing()
    {
        QTemporaryDir dir;
        const QString a = makeFolder(dir.path(), QStringLiteral("a"));
        const QString b = makeFolder(dir.path(), QStringLiteral("b"));
        Vantle::TempDirDeleter deleter(a);
        deleter.releaseAndDelete(b);
        QVERIFY(QFileInfo::exists(b));
        deleter.releaseAndDelete(a);
        QVERIFY(!QFileInfo::exists(a));
        QCOMPARE(deleter.paths(), QStringList());
    }

    void deletionErrorIsLoggedOnceAndForgotten_data()
    {
        QTest::addColumn<bool>("fifo");
        QTest::newRow("undeletable file") << false;
        QTest::newRow("fifo") << true;
    }

    void deletionErrorIsLoggedOnceAndForgotten()
    {
        QFETCH(bool, fifo);
        QTemporaryDir dir;
        const QString a = makeFolder(dir.path(), QStringLiteral("a"));
        UnremovableFile unremovable;
        QString error;
        if (fifo) {
            // A fifo is neither a regular file nor a folder. It stays in place during the
            // deletion, so the expected error is the one for a folder that is not empty.
            QCOMPARE(::mkfifo(QFile::encodeName(a + QStringLiteral("/fifo")).constData(), 0600), 0);
            error = QStringLiteral("Could not remove folder %1: Directory not empty").arg(a);
        } else {
            QVERIFY(unremovable.create(a));
            error = QStringLiteral("Could not remove file %1: %2").arg(unremovable.file, unremovable.reason);
        }

        // Both data rows share the list, so messages from the first row must not reach the
        // comparison of the second.
        criticalMessages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureCritical);
        {
            Vantle::TempDirDeleter deleter(a);
            deleter.releaseAndDelete(a);
            QCOMPARE(deleter.paths(), QStringList());
            // The failed attempt above already dropped the path, so neither this call nor the
            // destructor at the closing brace tries again. Both run while the handler is still
            // installed, so a second message would show up in the comparison.
            deleter.releaseAndDelete(a);
        }
        qInstallMessageHandler(previous);

        // A failing QVERIFY returns from the test at once. The state is therefore recorded first,
        // the tree removed next, and the check made last, so that the clean-up runs either way.
        const bool stayed = fifo ? QFileInfo::exists(a + QStringLiteral("/fifo")) : unremovable.fileExists();
        UnremovableFile::removeTree(a);
        QVERIFY(stayed);
        // The folder and the reason, in words of the system's own: no function
        // of its sources.
        QCOMPARE(criticalMessages,
                 QStringList(QStringLiteral("Could not remove the temporary folder %1: %2").arg(a, error)));
    }
};

QTEST_GUILESS_MAIN(tst_TempDirDeleter)
#include "tst_tempdirdeleter.moc"
