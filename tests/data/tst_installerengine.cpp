#include "data/binarycontent.h"
#include "data/binaryformatengine.h"
#include "data/binaryformatenginehandler.h"
#include "data/fileio.h"
#include "data/resourcecollectionmanager.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace Vantle;

namespace {

// The QFile is closed, and so flushed, when it goes out of scope on return. A failure aborts
// through qFatal because QVERIFY returns without a value and cannot be used in a function that
// returns a path.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("Cannot write %s", qPrintable(path));
    }
    return path;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds bytes that depend on position: with seed 'a' (97) they start 97, 110, 123. As 13 is odd,
// the sequence repeats only after 256 bytes, so data read from a slightly wrong position compares
// unequal.
QByteArray pattern(int size, char seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = char(seed + i * 13);
    }
    return bytes;
}

BinaryFormatEngineHandler *handler()
{
    return BinaryFormatEngineHandler::instance();
}

} // namespace

// A test slot with a matching _data slot runs once per row, and init() and cleanup() surround each
// such run. A test may therefore register, clear or leave files behind without affecting the next.
class tst_InstallerEngine : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_a;
    QByteArray m_b;

private slots:
    // Runs before the _data slots, which matters because their rows copy m_a when they are built.
    void initTestCase()
    {
        m_a = pattern(10000, 'a');
        m_b = pattern(300, 'b');
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Registrations refer to files by path, so old ones must not survive into a test that has
        // a new directory.
        handler()->clear();
        handler()->registerResource(QStringLiteral("installer://comp/a.7z"),
                                    writeFile(m_dir->filePath(QStringLiteral("a")), m_a));
        handler()->registerResource(QStringLiteral("installer://comp/b.7z"),
                                    writeFile(m_dir->filePath(QStringLiteral("b")), m_b));
        handler()->registerResource(QStringLiteral("installer://comp/a.7z.sha1"),
                                    writeFile(m_dir->filePath(QStringLiteral("sha")), "0123"));
        handler()->registerResource(QStringLiteral("installer://comp/sub"),
                                    writeFile(m_dir->filePath(QStringLiteral("sub")), "sub"));
        handler()->registerResource(QStringLiteral("installer://empty/none.7z"),
                                    writeFile(m_dir->filePath(QStringLiteral("none")), QByteArray()));
    }

    void cleanup() { handler()->clear(); }

    void pathsNameResources_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("plain") << "installer://comp/a.7z" << m_a;
        QTest::newRow("capital scheme") << "INSTALLER://comp/a.7z" << m_a;
        QTest::newRow("trailing slashes") << "installer://comp/a.7z//" << m_a;
        // The first part after the scheme picks the collection and the second the resource, "comp"
        // and "sub" here, so the bytes are those of "sub" and not of a.7z.
        QTest::newRow("deeper parts ignored") << "installer://comp/sub/a.7z" << QByteArray("sub");
    }

    void pathsNameResources()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, contents);
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        QCOMPARE(file.size(), qint64(contents.size()));
        QCOMPARE(file.readAll(), contents);
    }

    void fileInfo_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("folder");
        QTest::newRow("resource") << "installer://comp/a.7z" << true << true << false << qint64(10000) << "a.7z"
                                  << "installer://comp";
        QTest::newRow("collection") << "installer://comp" << true << false << true << qint64(0) << "comp"
                                    << "installer:";
        QTest::newRow("collection, trailing slash") << "installer://comp/" << true << false << true << qint64(0)
                                                    << "comp" << "installer:";
        // Paths that name nothing registered are neither files nor folders.
        QTest::newRow("unregistered collection") << "installer://nosuch" << false << false << false << qint64(0)
                                                 << "nosuch" << "installer:";
        QTest::newRow("resource of unregistered collection") << "installer://nosuch/x" << false << false << false
                                                             << qint64(0) << "x" << "installer://nosuch";
        QTest::newRow("missing resource") << "installer://comp/missing.7z" << false << false << false << qint64(0)
                                          << "missing.7z" << "installer://comp";
        // The one row that is a folder but does not exist, which is why fileInfo() expects
        // QDir::exists() to equal exists && isDir instead of isDir alone.
        QTest::newRow("root") << "installer://" << false << false << true << qint64(0) << "installer:" << "";
    }

    void fileInfo()
    {
        QFETCH(QString, path);
        QFETCH(bool, exists);
        QFETCH(bool, isFile);
        QFETCH(bool, isDir);
        QFETCH(qint64, size);
        QFETCH(QString, fileName);
        QFETCH(QString, folder);
        const QFileInfo info(path);
        QCOMPARE(info.exists(), exists);
        QCOMPARE(QFile::exists(path), exists);
        QCOMPARE(QDir(path).exists(), exists && isDir);
        QCOMPARE(info.isFile(), isFile);
        QCOMPARE(info.isDir(), isDir);
        QCOMPARE(info.size(), size);
        QVERIFY(!info.isWritable());
        QVERIFY(!info.isSymLink());

        // QFileInfo derives names from the path text itself; the engine's own names
        // are what QFile::fileName() and copies see.
        std::unique_ptr<QAbstractFileEngine> engine(handler()->create(path));
        // The caller owns the new engine. Unregistered paths get one as well; null is the answer
        // to paths outside the scheme, as enginesSeeRegistrationsOfTheirTime() checks.
        QVERIFY(engine);
        QCOMPARE(engine->fileName(QAbstractFileEngine::DefaultName), path);
        QCOMPARE(engine->fileName(QAbstractFileEngine::AbsoluteName), path);
        QCOMPARE(engine->fileName(QAbstractFileEngine::BaseName), fileName);
        QCOMPARE(engine->fileName(QAbstractFileEngine::PathName), folder);
        QCOMPARE(engine->fileName(QAbstractFileEngine::AbsolutePathName), folder);
        QCOMPARE(engine->fileName(QAbstractFileEngine::LinkName), QString());
    }

    void readAndSeek()
    {
        QFile file(QStringLiteral("installer://comp/a.7z"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(100), m_a.left(100));
        QCOMPARE(file.pos(), qint64(100));
        QVERIFY(file.seek(9990));
        // Only 10 of the 50 requested bytes lie between 9990 and the end at 10000, so the read
        // comes back short instead of failing.
        QCOMPARE(file.read(50), m_a.mid(9990));
        QVERIFY(file.atEnd());
        QVERIFY(file.seek(4000));
        QCOMPARE(file.read(5000), m_a.mid(4000, 5000));
        // QIODevice itself rejects the write and warns. The text has to match exactly, since an
        // expected message that does not appear fails the test.
        QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QFile, \"installer://comp/a.7z\"): ReadOnly device");
        QCOMPARE(file.write("x"), qint64(-1));
        file.close();
        QVERIFY(!QFile(QStringLiteral("installer://comp/missing.7z")).open(QIODevice::ReadOnly));
        QVERIFY(!QFile(QStringLiteral("installer://comp")).open(QIODevice::ReadOnly));
        QVERIFY(!QFile::remove(QStringLiteral("installer://comp/a.7z")));
        // When an engine cannot rename, QFile::rename() tries to copy and remove instead, so
        // removal has to be refused as well for the source to stay.
        QVERIFY(!QFile::rename(QStringLiteral("installer://comp/a.7z"), m_dir->filePath(QStringLiteral("moved"))));
        QVERIFY(QFile::exists(QStringLiteral("installer://comp/a.7z")));
    }

    // Engines for the same resource share one open state: while one has it open, another cannot
    // open it, even when the path is spelled differently. Closing the first frees it, and the next
    // reader starts at position 0.
    void oneOpenAtATime()
    {
        QFile first(QStringLiteral("installer://comp/a.7z"));
        QFile third(QStringLiteral("installer://comp/a.7z/"));
        QVERIFY(first.open(QIODevice::ReadOnly));
        QVERIFY(!third.open(QIODevice::ReadOnly));
        first.close();
        QVERIFY(third.open(QIODevice::ReadOnly));
        QCOMPARE(third.readAll(), m_a);
    }

    void writingIsRefused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("write only") << int(QIODevice::WriteOnly);
        QTest::newRow("read and write") << int(QIODevice::ReadWrite);
        QTest::newRow("append") << int(QIODevice::Append);
    }
    void writingIsRefused()
    {
        QFETCH(int, mode);
        QFile file(QStringLiteral("installer://comp/a.7z"));
        QVERIFY(!file.open(QIODevice::OpenMode(mode)));
        const QFileInfo info(file.fileName());
        QVERIFY(info.isReadable());
        QVERIFY(!info.isWritable());
        // The refused open must not leave the resource taken: file is still alive here, yet
        // another QFile can open the resource and read it whole.
        QFile reader(file.fileName());
        QVERIFY(reader.open(QIODevice::ReadOnly));
        QCOMPARE(reader.readAll(), m_a);
    }

    // Many readers of one path on several threads: each either gets the
    // whole resource or fails to open, and never reads another's position.
    void readersOnThreadsGetTheirBytes()
    {
        QAtomicInt wrong;
        QAtomicInt whole;
        const QString path = QStringLiteral("installer://comp/a.7z");
        const QByteArray expected = m_a;
        const auto work = [&] {
            for (int i = 0; i < 200; ++i) {
                QFile file(path);
                // Losing the race for the single open is an allowed outcome and not an error, so
                // the round is skipped.
                if (!file.open(QIODevice::ReadOnly)) {
                    continue;
                }
                QByteArray bytes;
                // The small buffer spreads one pass over 104 reads, 103 of 97 bytes and one of 9,
                // which leaves other threads time to interfere.
                char buffer[97];
                qint64 got = 0;
                while ((got = file.read(buffer, sizeof buffer)) > 0) {
                    bytes.append(buffer, int(got));
                }
                (bytes == expected ? whole : wrong).fetchAndAddRelaxed(1);
            }
        };
        QVector<QThread *> threads;
        for (int i = 0; i < 4; ++i) {
            threads.append(QThread::create(work));
            threads.last()->start();
        }
        for (QThread *thread : qAsConst(threads)) {
            // A QThread must not be destroyed while it runs, so wait() comes before delete. It
            // also makes the counters final before they are read below.
            QVERIFY(thread->wait(60000));
            delete thread;
        }
        QCOMPARE(wrong.loadRelaxed(), 0);
        // Without this the test would pass even when no open succeeded at all.
        QVERIFY(whole.loadRelaxed() > 0);
    }

    void listing_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("filters");
        QTest::addColumn<QStringList>("nameFilters");
        QTest::addColumn<QStringList>("entries");
        // The order is that of registration in init(), which the engine keeps within a collection;
        // listing() sorts a copy for its comparisons with QDir.
        QTest::newRow("files") << "installer://comp" << int(QDir::Files) << QStringList()
                               << QStringList{"a.7z", "b.7z", "a.7z.sha1", "sub"};
        // Without QDir::CaseSensitive in the filters, "*.7Z" matches "a.7z". The pattern has to
        // cover the whole name, so "a.7z.sha1" stays out.
        QTest::newRow("wildcard ignoring case") << "installer://comp" << int(QDir::Files) << QStringList{"*.7Z"}
                                                << QStringList{"a.7z", "b.7z"};
        QTest::newRow("two wildcards") << "installer://comp" << int(QDir::Files) << QStringList{"*.sha1", "s?b"}
                                       << QStringList{"a.7z.sha1", "sub"};
        QTest::newRow("dirs of a collection") << "installer://comp" << int(QDir::Dirs) << QStringList()
                                              << QStringList();
        QTest::newRow("no dot entries") << "installer://comp" << int(QDir::AllEntries) << QStringList{"a*"}
                                        << QStringList{"a.7z", "a.7z.sha1"};
        QTest::newRow("root") << "installer://" << int(QDir::Dirs) << QStringList() << QStringList{"comp", "empty"};
        QTest::newRow("files of the root") << "installer://" << int(QDir::Files) << QStringList() << QStringList();
        QTest::newRow("a resource") << "installer://comp/a.7z" << int(QDir::AllEntries) << QStringList()
                                    << QStringList();
    }

    void listing()
    {
        QFETCH(QString, folder);
        QFETCH(int, filters);
        QFETCH(QStringList, nameFilters);
        QFETCH(QStringList, entries);

        // QDir sorts by name; the engine's own order is checked through its list.
        QStringList sorted = entries;
        sorted.sort();
        // QDir cleans "installer://" into "installer:/", which is no longer ours.
        if (folder != QLatin1String("installer://")) {
            QCOMPARE(QDir(folder).entryList(nameFilters, QDir::Filters(filters), QDir::Name), sorted);
        }

        std::unique_ptr<QAbstractFileEngine> engine(handler()->create(folder));
        QStringList listed = engine->entryList(QDir::Filters(filters), nameFilters);
        if (folder == QLatin1String("installer://")) {
            listed.sort();  // hash order
        }
        QCOMPARE(listed, entries);

        QStringList iterated;
        // The iterator, unlike QDir, uses the folder text as it stands, so the root can be checked
        // here as well.
        QDirIterator it(folder, nameFilters, QDir::Filters(filters));
        while (it.hasNext()) {
            const QString path = it.next();
            QCOMPARE(path, folder.endsWith(QLatin1Char('/')) ? folder + it.fileName()
                                                              : folder + QLatin1Char('/') + it.fileName());
            iterated.append(it.fileName());
        }
        iterated.sort();
        QCOMPARE(iterated, sorted);
    }

    void copy()
    {
        const QString target = m_dir->filePath(QStringLiteral("copy.7z"));
        QVERIFY(QFile::copy(QStringLiteral("installer://comp/a.7z"), target));
        QCOMPARE(readAll(target), m_a);
        // The resource is closed again: it opens.
        QFile again(QStringLiteral("installer://comp/a.7z"));
        QVERIFY(again.open(QIODevice::ReadOnly));
        again.close();

        const QString existing = writeFile(m_dir->filePath(QStringLiteral("existing")), "keep");
        // Serves three attempts: refused for an existing target, successful for a new one, and
        // refused while another QFile has the resource open. The first failure must therefore
        // leave the engine usable.
        std::unique_ptr<QAbstractFileEngine> engine(handler()->create(QStringLiteral("installer://comp/b.7z")));
        QVERIFY(!engine->copy(existing));
        QCOMPARE(readAll(existing), QByteArray("keep"));
        QVERIFY(!QFile::copy(QStringLiteral("installer://comp/b.7z"), existing));
        QCOMPARE(readAll(existing), QByteArray("keep"));

        const QString copied = m_dir->filePath(QStringLiteral("b.copy"));
        QVERIFY(engine->copy(copied));
        QCOMPARE(readAll(copied), m_b);

        const QString empty = m_dir->filePath(QStringLiteral("empty.7z"));
        // A source of zero bytes still has to create its target, so existence is checked apart
        // from the size.
        QVERIFY(QFile::copy(QStringLiteral("installer://empty/none.7z"), empty));
        QVERIFY(QFileInfo::exists(empty));
        QCOMPARE(QFileInfo(empty).size(), qint64(0));

        // A resource open elsewhere cannot be copied; the new file stays empty.
        QFile open(QStringLiteral("installer://comp/b.7z"));
        QVERIFY(open.open(QIODevice::ReadOnly));
        const QString blocked = m_dir->filePath(QStringLiteral("blocked"));
        QVERIFY(!engine->copy(blocked));
        QCOMPARE(QFileInfo(blocked).size(), qint64(0));
    }

    void clearForgetsRegistrations()
    {
        handler()->clear();
        QFile file(QStringLiteral("installer://comp/a.7z"));
        QVERIFY(!file.open(QIODevice::ReadOnly));
        QVERIFY(!QFileInfo::exists(QStringLiteral("installer://comp/a.7z")));
        QVERIFY(!QFileInfo(QStringLiteral("installer://comp/a.7z")).isDir());
        QVERIFY(!QDir(QStringLiteral("installer://comp")).exists());
        std::unique_ptr<QAbstractFileEngine> root(handler()->create(QStringLiteral("installer://")));
        QVERIFY(root->entryList(QDir::Dirs, {}).isEmpty());
    }

    void sameNameTwiceKeepsTheFirst()
    {
        // The name is already taken, so this registration is dropped: the reads below still give
        // the 300 bytes of m_b and not "second".
        handler()->registerResource(QStringLiteral("installer://comp/b.7z"),
                                    writeFile(m_dir->filePath(QStringLiteral("b2")), "second"));
        QFile file(QStringLiteral("installer://comp/b.7z"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), m_b);
        // Listed once: a component's archives are its folder's entries, and
        // an archive listed twice would be extracted twice.
        QCOMPARE(QDir(QStringLiteral("installer://comp")).entryList({QStringLiteral("b.7z")}, QDir::Files),
                 (QStringList{"b.7z"}));
        QCOMPARE(QDir(QStringLiteral("installer://comp")).entryList(QDir::Files).count(QStringLiteral("b.7z")), 1);
    }

    void enginesSeeRegistrationsOfTheirTime()
    {
        // An engine looks up its resource when it is created, so the registration that follows
        // does not reach this one. The QFile below opens after the registration and finds the
        // resource.
        std::unique_ptr<QAbstractFileEngine> before(handler()->create(QStringLiteral("installer://late/x.7z")));
        handler()->registerResource(QStringLiteral("installer://late/x.7z"),
                                    writeFile(m_dir->filePath(QStringLiteral("x")), "late"));
        QVERIFY(!before->open(QIODevice::ReadOnly));
        QFile after(QStringLiteral("installer://late/x.7z"));
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), QByteArray("late"));
        // Null tells Qt that this handler does not serve the path, so other handlers or the normal
        // file handling take over. A single slash after the scheme is not enough.
        QVERIFY(!handler()->create(m_dir->filePath(QStringLiteral("x"))));
        QVERIFY(!handler()->create(QStringLiteral("installer:/comp/a.7z")));
    }

    void servesInstallerData()
    {
        // The collections of an installer data file, registered as start-up does.
        ResourceCollection packages(QByteArrayLiteral("org.example.tool"));
        packages.appendResource(QSharedPointer<Resource>(
            new Resource(writeFile(m_dir->filePath(QStringLiteral("src")), m_b), QByteArrayLiteral("1.0content.7z"))));
        ResourceCollectionManager written;
        written.insertCollection(packages);
        const QString path = m_dir->filePath(QStringLiteral("installer.dat"));
        {
            QFile out(path);
            openForWrite(&out);
            // Puts 333 bytes in front of the binary content, so that it does not start at position
            // 0. The reader below is given the cookie but no offset, and has to work out the start
            // itself.
            blockingWrite(&out, QByteArray(333, 'e'));
            BinaryContent::writeBinaryContent(&out, {}, written, InstallerMarker, InstallerCookie);
        }
        packages.resources().first()->close();

        QFile in(path);
        openForRead(&in);
        ResourceCollectionManager manager;
        BinaryContent::readBinaryContent(&in, nullptr, &manager, nullptr, InstallerCookie);
        handler()->registerResources(manager.collections());

        const QString archive = QStringLiteral("installer://org.example.tool/1.0content.7z");
        QCOMPARE(QFileInfo(archive).size(), qint64(m_b.size()));
        const QString target = m_dir->filePath(QStringLiteral("extracted.7z"));
        QVERIFY(QFile::copy(archive, target));
        QCOMPARE(readAll(target), m_b);
        QCOMPARE(QDir(QStringLiteral("installer://org.example.tool")).entryList(QDir::Files),
                 QStringList{"1.0content.7z"});
    }

    void enginesOnWorkersWhileRegistering()
    {
        // Extraction opens "installer://" paths on pool threads while the main thread
        // may register downloaded archives: creating engines must never see a
        // registration half done.
        constexpr int workers = 4;
        // Each worker reads a path of its own. A resource can be open only once, so sharing one
        // would make opens fail for a legitimate reason and count as failures.
        QVector<QString> paths;
        QVector<QByteArray> contents;
        for (int i = 0; i < workers; ++i) {
            contents.append(pattern(5000 + i, char('k' + i)));
            paths.append(QStringLiteral("installer://worker%1/data.7z").arg(i));
            handler()->registerResource(paths.last(),
                                        writeFile(m_dir->filePath(QStringLiteral("w%1").arg(i)), contents.last()));
        }
        const QString extra = writeFile(m_dir->filePath(QStringLiteral("extra")), "extra");

        std::atomic<bool> stop(false);
        std::atomic<int> failures(0);
        std::atomic<int> rounds(0);
        QVector<QFuture<void>> futures;
        for (int i = 0; i < workers; ++i) {
            // The index is captured by value because the loop variable changes, the rest by
            // reference. The vectors are complete before the first worker starts and are read
            // through at(), which does not detach shared data.
            futures.append(QtConcurrent::run([&, i] {
                while (!stop.load()) {
                    QFile file(paths.at(i));
                    // Failures are counted and compared at the end, because a QVERIFY in here
                    // would merely return from the lambda.
                    if (!file.open(QIODevice::ReadOnly) || file.readAll() != contents.at(i)) {
                        ++failures;
                    }
                    file.close();
                    if (!QFileInfo(paths.at(i)).isFile()) {
                        ++failures;
                    }
                    ++rounds;
                }
            }));
        }
        QElapsedTimer timer;
        timer.start();
        int registrations = 0;
        // Runs until both limits are met, 1500 ms and 200 rounds summed over the workers, so that
        // a slow machine still produces enough overlap.
        while (timer.elapsed() < 1500 || rounds.load() < 200) {
            // The modulo makes names repeat: registration 50 uses busy0 again, and the bulk names
            // start over after 20. New and known collections are thus both registered while
            // workers look up paths.
            handler()->registerResource(QStringLiteral("installer://busy%1/extra.7z").arg(registrations % 50), extra);
            ResourceCollection collection(QByteArray("bulk") + QByteArray::number(registrations % 20));
            handler()->registerResources({collection});
            ++registrations;
        }
        // No check stands between starting the workers and waiting for them, since returning early
        // would destroy locals that they still use.
        stop = true;
        for (QFuture<void> &future : futures) {
            future.waitForFinished();
        }
        QCOMPARE(failures.load(), 0);
        QVERIFY(registrations > 100);
        std::unique_ptr<QAbstractFileEngine> root(handler()->create(QStringLiteral("installer://")));
        // Counts comp and empty from init(), 4 worker, 50 busy and 20 bulk collections, 76 in all.
        // More than 100 registrations ensure that the repeating names have all occurred.
        QCOMPARE(root->entryList(QDir::Dirs, {}).size(), 2 + workers + 50 + 20);
    }
};

QTEST_GUILESS_MAIN(tst_InstallerEngine)
#include "tst_installerengine.moc"
