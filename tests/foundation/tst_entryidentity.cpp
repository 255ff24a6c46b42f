// The one rule for "still ours": an entry the run left, judged after what the
// user may do to it since.
#include "foundation/entryidentity.h"

#include <QDataStream>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vantle;

Q_DECLARE_METATYPE(Vantle::Ownership)

namespace {

bool writeFile(const QString &path, const QByteArray &content, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(content) == content.size() && file.flush();
}

// Gives the entry at path (a link itself) the modification time seconds
// after the epoch.
bool setModified(const QString &path, qint64 seconds)
{
    struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// As setModified(), to the nanosecond.
bool setModifiedNs(const QString &path, qint64 seconds, long nanoseconds)
{
    struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), nanoseconds}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// A new file at path with content, put there by a rename as an editor or a
// restore puts it: another entry at the name.
bool putInPlace(const QString &path, const QByteArray &content, qint64 seconds, long nanoseconds)
{
    const QString fresh = path + QStringLiteral(".new");
    return writeFile(fresh, content) && setModifiedNs(fresh, seconds, nanoseconds) &&
           ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) == 0;
}

// The identity as a later process reads it from the stored form.
EntryIdentity readBack(const EntryIdentity &identity)
{
    EntryIdentity stored = EntryIdentity::fromText(identity.toText());
    stored.storedForm = true;
    return stored;
}

constexpr qint64 madeAt = 1000000;
constexpr long madeAtNs = 123456789;

} // namespace

class tst_EntryIdentity : public QObject
{
    Q_OBJECT

private slots:
    void judgesWhatTheUserDidSince_data()
    {
        QTest::addColumn<QString>("made");
        QTest::addColumn<QString>("userAction");
        QTest::addColumn<Ownership>("expected");

        QTest::newRow("file left alone") << "file" << "" << Ownership::Ours;
        QTest::newRow("file appended to") << "file" << "append" << Ownership::Changed;
        QTest::newRow("file rewritten, same size") << "file" << "rewrite" << Ownership::Changed;
        QTest::newRow("file replaced by another") << "file" << "replace" << Ownership::Replaced;
        QTest::newRow("file removed") << "file" << "remove" << Ownership::Gone;
        QTest::newRow("file replaced by a link") << "file" << "link" << Ownership::Replaced;
        QTest::newRow("link left alone") << "link" << "" << Ownership::Ours;
        QTest::newRow("link, what it leads to written") << "link" << "append-target" << Ownership::Ours;
        QTest::newRow("link replaced by a file") << "link" << "replace" << Ownership::Replaced;
        QTest::newRow("folder left alone") << "folder" << "" << Ownership::Ours;
        QTest::newRow("folder, a file put in it") << "folder" << "fill" << Ownership::Ours;
        QTest::newRow("folder replaced by a link to one") << "folder" << "link" << Ownership::Replaced;
    }

    void judgesWhatTheUserDidSince()
    {
        QFETCH(QString, made);
        QFETCH(QString, userAction);
        QFETCH(Ownership, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString entry = dir.filePath(QStringLiteral("entry"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(writeFile(elsewhere, "the user's\n"));
        if (made == QLatin1String("file")) {
            QVERIFY(writeFile(entry, "made by the run\n"));
            // Far from now: a write of the user's a moment after the run's
            // would otherwise share its time on a coarse clock.
            QVERIFY(setModified(entry, 1000000));
        } else if (made == QLatin1String("link")) {
            QVERIFY(QFile::link(elsewhere, entry));
        } else {
            QVERIFY(QDir().mkdir(entry));
        }
        const EntryIdentity recorded = EntryIdentity::of(entry);
        QVERIFY(recorded.isValid());

        if (userAction == QLatin1String("append")) {
            QVERIFY(writeFile(entry, "the user's line\n", QIODevice::Append));
        } else if (userAction == QLatin1String("rewrite")) {
            QVERIFY(writeFile(entry, "MADE BY THE RUN\n"));
        } else if (userAction == QLatin1String("replace")) {
            const QString other = dir.filePath(QStringLiteral("other"));
            QVERIFY(writeFile(other, "made by the run\n"));
            QVERIFY(setModified(other, 1000000));
            QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(entry).constData()) == 0);
        } else if (userAction == QLatin1String("remove")) {
            QVERIFY(QFile::remove(entry));
        } else if (userAction == QLatin1String("link")) {
            QVERIFY(made == QLatin1String("folder") ? QDir(entry).removeRecursively() : QFile::remove(entry));
            QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("folder"))));
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("folder")), entry));
        } else if (userAction == QLatin1String("append-target")) {
            QVERIFY(writeFile(elsewhere, "more\n", QIODevice::Append));
        } else if (userAction == QLatin1String("fill")) {
            QVERIFY(writeFile(entry + QStringLiteral("/mine.txt"), "the user's\n"));
        }

        QString why;
        QCOMPARE(judgePath(recorded, entry, &why), expected);
        QCOMPARE(isStillOurs(recorded, entry), expected == Ownership::Ours);
        // What the output says of what stays.
        QCOMPARE(why.isEmpty(), expected == Ownership::Ours || expected == Ownership::Gone);
    }

    void storedFormGoesByWhatACopyKeeps_data()
    {
        QTest::addColumn<QString>("since");
        QTest::addColumn<Ownership>("stored");
        QTest::addColumn<Ownership>("takenHere");

        QTest::newRow("left alone") << "" << Ownership::Ours << Ownership::Ours;
        QTest::newRow("copied back with its times") << "copy" << Ownership::Ours << Ownership::Replaced;
        QTest::newRow("copied back, times to the second") << "copy-seconds" << Ownership::Ours << Ownership::Replaced;
        QTest::newRow("copied back a second later") << "copy-later" << Ownership::Changed << Ownership::Replaced;
        QTest::newRow("appended to") << "append" << Ownership::Changed << Ownership::Changed;
        QTest::newRow("the user's file in its place") << "users" << Ownership::Changed << Ownership::Replaced;
        QTest::newRow("a link in its place") << "link" << Ownership::Replaced << Ownership::Replaced;
        QTest::newRow("removed") << "remove" << Ownership::Gone << Ownership::Gone;
    }

    // Read back by a later process, an identity owns the entry a copy of the
    // installation (cp -a, a backup put back) has at its name: the same type,
    // size and time on another inode. Taken in this process, only the very
    // entry counts.
    void storedFormGoesByWhatACopyKeeps()
    {
        QFETCH(QString, since);
        QFETCH(Ownership, stored);
        QFETCH(Ownership, takenHere);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString entry = dir.filePath(QStringLiteral("entry"));
        const QByteArray made = "made by the run\n";
        QVERIFY(writeFile(entry, made));
        QVERIFY(setModifiedNs(entry, madeAt, madeAtNs));
        const EntryIdentity recorded = EntryIdentity::of(entry);
        QVERIFY(recorded.isValid() && !recorded.storedForm);

        if (since == QLatin1String("copy")) {
            QVERIFY(putInPlace(entry, made, madeAt, madeAtNs));
        } else if (since == QLatin1String("copy-seconds")) {
            QVERIFY(putInPlace(entry, made, madeAt, 0));
        } else if (since == QLatin1String("copy-later")) {
            QVERIFY(putInPlace(entry, made, madeAt + 1, 0));
        } else if (since == QLatin1String("append")) {
            QVERIFY(writeFile(entry, "the user's line\n", QIODevice::Append));
        } else if (since == QLatin1String("users")) {
            QVERIFY(putInPlace(entry, "the user's own\n", madeAt + 500, madeAtNs));
        } else if (since == QLatin1String("link")) {
            QVERIFY(QFile::remove(entry));
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), entry));
        } else if (since == QLatin1String("remove")) {
            QVERIFY(QFile::remove(entry));
        }

        QCOMPARE(judgePath(readBack(recorded), entry), stored);
        QCOMPARE(judgePath(recorded, entry), takenHere);
    }

    // A later step of the run rewrote the file an earlier one made: what is
    // stored for the earlier one is the file as the rewrites left it, and a
    // user's change after them is still the user's.
    void rewrittenEntryIsWhatTheRunLeft()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString entry = dir.filePath(QStringLiteral("entry"));
        QVERIFY(writeFile(entry, "made by the run\n"));
        QVERIFY(setModifiedNs(entry, madeAt, madeAtNs));
        const EntryIdentity made = EntryIdentity::of(entry);
        QVERIFY(rewrittenEntry(made, entry) == made);

        // Two rewrites: a text replaced by a new file, a line appended.
        QVERIFY(putInPlace(entry, "MADE BY THE RUN\n", madeAt + 1, 0));
        const EntryIdentity replaced = EntryIdentity::of(entry);
        noteWritten(entry, made, replaced);
        QVERIFY(writeFile(entry, "a line\n", QIODevice::Append));
        QVERIFY(setModifiedNs(entry, madeAt + 2, 0));
        const EntryIdentity appended = EntryIdentity::of(entry);
        noteWritten(entry, replaced, appended);

        QVERIFY(rewrittenEntry(made, entry) == appended);
        QVERIFY(rewrittenEntry(replaced, entry) == appended);
        // Read back by a later run that rewrote the file again.
        QVERIFY(rewrittenEntry(readBack(made), entry) == appended);
        // What no rewrite of this process starts from stays as it is.
        const EntryIdentity other = EntryIdentity::of(dir.filePath(QStringLiteral(".")));
        QVERIFY(rewrittenEntry(other, entry) == other);
        QVERIFY(rewrittenEntry(made, dir.filePath(QStringLiteral("another"))) == made);

        // The user's line after the run's: stored as the run left it, the
        // file is the user's.
        QVERIFY(writeFile(entry, "the user's line\n", QIODevice::Append));
        QCOMPARE(judgePath(readBack(rewrittenEntry(made, entry)), entry), Ownership::Changed);
    }

    // A record that knows no entry makes none the run's.
    void invalidRecordOwnsNothing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString entry = dir.filePath(QStringLiteral("entry"));
        QCOMPARE(judgePath(EntryIdentity(), entry), Ownership::Gone);
        QVERIFY(writeFile(entry, "the user's\n"));
        QCOMPARE(judgePath(EntryIdentity(), entry), Ownership::Replaced);
    }

    // Kept in a journal and read back by another process.
    void survivesTheStream()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString entry = dir.filePath(QStringLiteral("entry"));
        QVERIFY(writeFile(entry, "made by the run\n"));
        const EntryIdentity identity = EntryIdentity::of(entry);
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << identity;
        }
        QDataStream in(bytes);
        EntryIdentity read;
        in >> read;
        QCOMPARE(in.status(), QDataStream::Ok);
        QVERIFY(read == identity);
        QVERIFY(isStillOurs(read, entry));
    }

    // Stored among an operation's values and read back by a later process;
    // the text an earlier build stored reads as it did.
    void survivesTheText()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString entry = dir.filePath(QStringLiteral("entry"));
        QVERIFY(writeFile(entry, "made by the run\n"));
        QVERIFY(setModified(entry, 1000000));
        const EntryIdentity identity = EntryIdentity::of(entry);
        const QString text = identity.toText();
        QCOMPARE(text, QStringLiteral("1:%1:%2:16:1000000000000000").arg(identity.device).arg(identity.inode));
        QVERIFY(EntryIdentity::fromText(text) == identity);
        QVERIFY(isStillOurs(EntryIdentity::fromText(text), entry));

        const EntryIdentity folder = EntryIdentity::fromText(QStringLiteral("3:2049:77:0:0"));
        QCOMPARE(folder.type, EntryIdentity::Type::Folder);
        QCOMPARE(folder.device, quint64(2049));
        QCOMPARE(folder.inode, quint64(77));
        QCOMPARE(EntryIdentity::fromText(QStringLiteral("2:18446744073709551615:1:-1:-5")).device,
                 quint64(18446744073709551615ULL));
    }

    void damagedTextOwnsNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("too few parts") << QStringLiteral("1:2049:77:16");
        QTest::newRow("too many parts") << QStringLiteral("1:2049:77:16:5:9");
        QTest::newRow("no number") << QStringLiteral("1:2049:x:16:5");
        QTest::newRow("no type") << QStringLiteral("0:2049:77:16:5");
        QTest::newRow("unknown type") << QStringLiteral("5:2049:77:16:5");
    }

    void damagedTextOwnsNothing()
    {
        QFETCH(QString, text);
        QVERIFY(!EntryIdentity::fromText(text).isValid());
    }

    // Taken of a descriptor or of a name in an open folder: the same entry.
    void descriptorAndNameAgree()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString entry = dir.filePath(QStringLiteral("entry"));
        QVERIFY(writeFile(entry, "made by the run\n"));
        const int file = ::open(QFile::encodeName(entry).constData(), O_RDONLY | O_CLOEXEC);
        const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(file >= 0 && folder >= 0);
        const EntryIdentity byFd = EntryIdentity::ofDescriptor(file);
        const EntryIdentity byName = EntryIdentity::ofAt(folder, "entry");
        ::close(file);
        ::close(folder);
        QVERIFY(byFd.isValid());
        QVERIFY(byFd == byName);
        QVERIFY(byFd == EntryIdentity::of(entry));
    }
};

QTEST_GUILESS_MAIN(tst_EntryIdentity)
#include "tst_entryidentity.moc"
