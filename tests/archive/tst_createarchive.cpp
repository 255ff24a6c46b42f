/*
 * Packs a small source tree with createArchive and checks the bytes against two judges: the 7z
 * command, and lstat on the sources. initTestCase builds the tree and one archive of it, which
 * later tests list, test and extract. For the comparison with 7z, the file system and the "7z l
 * -slt" listing are both turned into maps from path to Entry and compared as text. The remaining
 * tests cover reproducible output, the position in the device, and failures of sources, devices
 * and temporary files. Cases that need other rights or a file size limit run in the create_helper
 * process, whose exit code and error output are checked.
 */
#include "archive/lib7z_facade.h"

#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include "archivetestsupport.h"
#include "../support/programend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Lib7z;

namespace {

using namespace ArchiveTest;

// Half a year apart, so in a zone with daylight saving a mix-up of local time and UTC shifts the
// two by different amounts.
constexpr qint64 kWinterTime = 1484733600; // 2017-01-18 10:00:00 UTC
constexpr qint64 kSummerTime = 1500372000; // 2017-07-18 10:00:00 UTC

struct CommandResult
{
    // Stays -1 when the program did not exit by itself, so a check for 0 fails then too.
    int exitCode = -1;
    QByteArray output;
};

// Unlike the function of the same name in ArchiveTest, this gives the output on success as well.
// The tests call it with one argument, which only this one accepts; with two arguments the call
// from a test method would be ambiguous.
CommandResult run7z(const QStringList &arguments, const QString &workingDirectory = QString())
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // 7z prints times in the local zone; in UTC they can be compared with what expectedEntries
    // formats.
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    process.setProcessEnvironment(environment);
    // Error messages land in the same output, so a failed check can show them.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("7z"), arguments);
    CommandResult result;
    const TestSupport::ProgramEnd end = TestSupport::waitForProgram(process, 60000, TestSupport::AtDeadline::Kill);
    if (end.kind == TestSupport::ProgramEnd::Kind::Exited) {
        result.exitCode = end.exitCode;
    }
    result.output = process.readAll();
    return result;
}

// Sets the time of the entry itself. Folders and links need a call of their own, since writeFile
// only handles the file it writes.
void setTime(const QString &path, qint64 time)
{
    // The first element is the access time, the second the modification time; both get whole
    // seconds.
    struct timespec times[2] = {{time_t(time), 0}, {time_t(time), 0}};
    // Without AT_SYMLINK_NOFOLLOW a link would pass the time on to its target, and a dangling link
    // would fail.
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Creates the folders above path as needed. A failed check in here returns from this function
// only: the test is marked as failed, but its caller runs on.
void writeFile(const QString &path, const QByteArray &data, int mode = 0644, qint64 mtime = kWinterTime)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.write(data);
    file.close();
    // Set after writing, so that the umask has no say and a mode such as 0444 does not stand in
    // the way of the write.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    // Comes last, after the file is closed, because writing would change the modification time
    // again.
    setTime(path, mtime);
}

// Gives the target exactly as the link stores it, relative or not, and an empty array when path is
// no link.
QByteArray linkTarget(const QString &path)
{
    char buffer[4096] = {};
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    // readlink adds no terminating zero, so the length has to come from its result.
    return length < 0 ? QByteArray() : QByteArray(buffer, int(length));
}

// "drwxr-x---" as ls and 7-Zip write it.
QString modeText(mode_t mode)
{
    QString text = S_ISDIR(mode) ? QStringLiteral("d") : S_ISLNK(mode) ? QStringLiteral("l") : QStringLiteral("-");
    const char letters[] = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) {
        // 0400 shifted right by bit walks from the owner's read bit down to the others' execute
        // bit: 0640 on a regular file gives "-rw-r-----". Set-user-id, set-group-id and sticky
        // bits do not show.
        text += (mode & (0400 >> bit)) ? QLatin1Char(letters[bit]) : QLatin1Char('-');
    }
    return text;
}

// Qt's user, group and other permission bits of a Unix mode.
int permissionsOf(mode_t mode)
{
    // Qt keeps each group of three bits in a hexadecimal digit, Unix in an octal one, so the
    // digits stay and the base changes: 0640 becomes 0x0640. Qt's separate owner bits (0x7000)
    // stay clear.
    return int(((mode & 0700) << 2) | ((mode & 0070) << 1) | (mode & 0007));
}

// One entry as the 7z command and the file system describe it.
struct Entry
{
    QString mode;
    quint64 size = 0;
    QString modified; // "yyyy-MM-dd HH:mm:ss" in UTC
    bool operator==(const Entry &other) const
    {
        return mode == other.mode && size == other.size && modified == other.modified;
    }
};

// One line for each entry in the order of the paths, as QMap sorts its keys, so equal maps give
// equal texts whatever order they were filled in.
QString describe(const QMap<QString, Entry> &entries)
{
    QString text;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        text += QStringLiteral("%1 %2 %3 %4\n").arg(it.key(), it->mode).arg(it->size).arg(it->modified);
    }
    return text;
}

// Every entry below root, keyed by its path relative to base, as the archive should hold it.
void expectedEntries(const QString &base, const QString &root, QMap<QString, Entry> *entries)
{
    // lstat describes a link itself; a link to a folder is therefore no directory here and the
    // recursion does not follow it.
    const struct stat status = lstatOf(root);
    Entry entry;
    entry.mode = modeText(status.st_mode);
    // A folder's st_size depends on the file system, so 0 is expected. For a link it is the length
    // of the target text.
    entry.size = S_ISDIR(status.st_mode) ? 0 : quint64(status.st_size);
    entry.modified = QDateTime::fromSecsSinceEpoch(status.st_mtime, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    entries->insert(QDir(base).relativeFilePath(root), entry);
    if (S_ISDIR(status.st_mode)) {
        // QDir::System is needed for dangling links, which entryList leaves out otherwise.
        const QStringList names = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QString &name : names) {
            expectedEntries(base, root + QLatin1Char('/') + name, entries);
        }
    }
}

// The entries of "7z l -slt", with the creation and access times it found.
QMap<QString, Entry> listedEntries(const QByteArray &listing, int *withCreationAndAccessTimes)
{
    QMap<QString, Entry> entries;
    *withCreationAndAccessTimes = 0;
    const QString text = QString::fromUtf8(listing);
    const int start = text.indexOf(QStringLiteral("\n----------\n"));
    // The entries follow the line of ten dashes. The text searched for is 12 characters long with
    // its two line breaks, so start + 12 is the first character after it. Blank lines separate the
    // entries.
    const QStringList blocks = text.mid(start + 12).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    for (const QString &block : blocks) {
        QMap<QString, QString> fields;
        for (const QString &line : block.split(QLatin1Char('\n'))) {
            // The first " = " separates name and value, so a value may contain another one. In
            // "Size = 7" it is found at 4: the name is the 4 characters before it, the value
            // starts at 4 + 3 = 7.
            const int equals = line.indexOf(QStringLiteral(" = "));
            if (equals > 0) {
                fields.insert(line.left(equals), line.mid(equals + 3));
            } else if (line.endsWith(QStringLiteral(" ="))) {
                // A field without a value ends in " ="; it is kept with an empty text.
                fields.insert(line.left(line.size() - 2), QString());
            }
        }
        if (!fields.contains(QStringLiteral("Path"))) {
            continue;
        }
        Entry entry;
        // The Unix mode is the last word of this field; the attribute letters before it are
        // dropped.
        entry.mode = fields.value(QStringLiteral("Attributes")).section(QLatin1Char(' '), -1);
        // An empty size, as a folder may have, converts to 0, which matches expectedEntries.
        entry.size = fields.value(QStringLiteral("Size")).toULongLong();
        // "2017-01-18 10:00:00" has 19 characters; a fraction of a second behind it is cut off.
        entry.modified = fields.value(QStringLiteral("Modified")).left(19);
        entries.insert(fields.value(QStringLiteral("Path")), entry);
        // Counts an entry only when it has both times, so the total equals the number of entries
        // only if none lacks either.
        if (!fields.value(QStringLiteral("Created")).isEmpty() && !fields.value(QStringLiteral("Accessed")).isEmpty()) {
            ++*withCreationAndAccessTimes;
        }
    }
    return entries;
}

} // namespace

// The slots share the source tree and the archive from initTestCase, which Qt Test runs first; if
// it fails, the others do not run. Tests that need to change times or permissions build a tree of
// their own, so the shared one keeps matching the archive.
class tst_CreateArchive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void passesThe7zCommand();
    void readsBackIdentically();
    void fixedTimeGivesTheSameArchive();
    void writesFromTheDevicePosition();
    void failingSourcesWriteNothing_data();
    void failingSourcesWriteNothing();
    void unreadableSourcesFail_data();
    void unreadableSourcesFail();
    void failingDevices_data();
    void failingDevices();
    void temporaryFileIsRemoved();
    void writesStraightIntoFiles();
    void failedWriteLeavesTheFileAsItWas();

private:
    // The archive bytes, or an empty array after a failure (message in *error).
    QByteArray create(const QStringList &sources, QString *error = nullptr)
    {
        // A new name for each call, so no call finds bytes of an earlier one. ReadWrite lets the
        // result be read back through the same object.
        QFile file(m_dir.filePath(QStringLiteral("out%1.7z").arg(++m_outputs)));
        if (!file.open(QIODevice::ReadWrite)) {
            return QByteArray("<cannot open output>");
        }
        try {
            createArchive(&file, sources);
        } catch (const SevenZipException &e) {
            if (error) {
                *error = e.message();
            }
            file.seek(0);
            // The marker keeps two failures apart: an empty array means that nothing was left in
            // the file, "<partial>" that some bytes were.
            return file.readAll().isEmpty() ? QByteArray() : QByteArray("<partial>");
        }
        // createArchive leaves the position behind the archive, so reading has to go back to the
        // start.
        file.seek(0);
        return file.readAll();
    }

    int m_outputs = 0;
    // The folder packed as "pkg", and beside it a single file as the second source; both lie in
    // "src", which holds nothing else.
    QString m_source;
    QString m_single;
    QString m_archive;
    QTemporaryDir m_dir;
};

void tst_CreateArchive::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_source = m_dir.filePath(QStringLiteral("src/pkg"));
    writeFile(m_source + QStringLiteral("/meta/package.xml"), "<Package/>\n");
    writeFile(m_source + QStringLiteral("/bin/tool"), "#!/bin/sh\necho tool\n", 0755, kSummerTime);
    writeFile(m_source + QStringLiteral("/.hidden"), "hidden\n", 0600);
    writeFile(m_source + QStringLiteral("/.config/inner.txt"), "inner\n", 0640, kSummerTime);
    writeFile(m_source + QStringLiteral("/zero"), QByteArray(), 0644);
    writeFile(m_source + QStringLiteral("/readonly.txt"), "read only\n", 0444);
    // A space, a two-byte UTF-8 character and a four-byte one, which takes a surrogate pair in a
    // QString.
    writeFile(m_source + QString::fromUtf8("/with space \xc3\xbc \xf0\x9f\x98\x80.txt"), "names\n");
    writeFile(m_source + QStringLiteral("/lib/libx.so.1"), "library\n");
    QVERIFY(QFile::link(QStringLiteral("libx.so.1"), m_source + QStringLiteral("/lib/libx.so")));
    // The target does not exist, so this link can only be stored as a link, not by reading what it
    // points to.
    QVERIFY(QFile::link(QStringLiteral("../lib/libx.dylib"), m_source + QStringLiteral("/lib/dangling")));
    setTime(m_source + QStringLiteral("/lib/libx.so"), kSummerTime);
    setTime(m_source + QStringLiteral("/lib/dangling"), kWinterTime);
    QByteArray random(300 * 1024, '\0');
    // The count is in 32-bit values: 300 * 1024 = 307200 bytes are 76800 of them.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    // 307200 random bytes that hardly compress, then 100000 bytes of repeated text that compress
    // well. failedWriteLeavesTheFileAsItWas needs the random part to get past its size limit.
    writeFile(m_source + QStringLiteral("/big.bin"), random + QByteArray("text ").repeated(20000));
    QVERIFY(QDir().mkpath(m_source + QStringLiteral("/empty")));
    QCOMPARE(::chmod(QFile::encodeName(m_source + QStringLiteral("/empty")).constData(), 0750), 0);
    // Folder times last: filling a folder changes its time.
    for (const char *folder : {"meta", "bin", ".config", "lib", "empty", ""}) {
        // The empty name at the end of the list stands for the source folder itself.
        setTime(m_source + QLatin1Char('/') + QLatin1String(folder), kWinterTime);
    }
    m_single = m_dir.filePath(QStringLiteral("src/single.txt"));
    writeFile(m_single, "single\n", 0600, kSummerTime);

    QString error;
    // The folder is given with a trailing slash; passesThe7zCommand still expects its entries
    // below "pkg".
    const QByteArray bytes = create({m_source + QLatin1Char('/'), m_single}, &error);
    QVERIFY2(!bytes.isEmpty(), qPrintable(error));
    m_archive = m_dir.filePath(QStringLiteral("created.7z"));
    QFile archive(m_archive);
    QVERIFY(archive.open(QIODevice::WriteOnly));
    archive.write(bytes);
}

void tst_CreateArchive::passesThe7zCommand()
{
    const CommandResult test = run7z({QStringLiteral("t"), m_archive});
    QVERIFY2(test.exitCode == 0, test.output.constData());

    const CommandResult list = run7z({QStringLiteral("l"), QStringLiteral("-slt"), m_archive});
    QVERIFY2(list.exitCode == 0, list.output.constData());
    int withTimes = 0;
    const QMap<QString, Entry> listed = listedEntries(list.output, &withTimes);

    QMap<QString, Entry> expected;
    // Paths in the archive start with the name of each source, so both are taken relative to the
    // folder that holds them.
    const QString base = QFileInfo(m_source).absolutePath();
    expectedEntries(base, m_source, &expected);
    expectedEntries(base, m_single, &expected);
    // Comparing the whole texts finds missing and surplus entries as well as wrong ones.
    QCOMPARE(describe(listed), describe(expected));
    // Called without further arguments, createArchive has to store creation and access times for
    // each entry; fixedTimeGivesTheSameArchive expects the opposite.
    QCOMPARE(withTimes, expected.size());
    // A link is stored as the link: its size is the length of its target.
    QCOMPARE(listed.value(QStringLiteral("pkg/lib/dangling")).size, quint64(strlen("../lib/libx.dylib")));
}

void tst_CreateArchive::readsBackIdentically()
{
    QTemporaryDir target;
    QFile archive(m_archive);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    extractArchive(&archive, target.path());

    const QString base = QFileInfo(m_source).absolutePath();
    // Works as the list of what was packed because "src" holds just the two sources.
    const QStringList expectedFiles = relativeFilesBelow(base);
    QCOMPARE(relativeFilesBelow(target.path()), expectedFiles);
    for (const QString &path : qAsConst(expectedFiles)) {
        const QString original = base + QLatin1Char('/') + path;
        const QString copy = target.filePath(path);
        const struct stat before = lstatOf(original);
        const struct stat after = lstatOf(copy);
        // The text covers the type of the entry and its nine permission bits.
        QCOMPARE(modeText(after.st_mode), modeText(before.st_mode));
        if (S_ISLNK(before.st_mode)) {
            QCOMPARE(linkTarget(copy), linkTarget(original));
        } else if (S_ISREG(before.st_mode)) {
            QFile a(original), b(copy);
            QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
            QVERIFY2(a.readAll() == b.readAll(), qPrintable(path));
            // Checked for regular files only; the listing below compares the stored times of
            // folders and links too.
            QCOMPARE(qint64(after.st_mtime), qint64(before.st_mtime));
        }
    }

    // The listing agrees with the file system: paths, sizes, folders, permissions and UTC times.
    QVector<File> entries = listArchive(&archive);
    QCOMPARE(entries.size(), expectedFiles.size());
    for (const File &entry : qAsConst(entries)) {
        const struct stat status = lstatOf(base + QLatin1Char('/') + entry.path);
        // lstatOf gives mode 0 for a path that does not exist, so this catches an entry with no
        // counterpart among the sources.
        QVERIFY2(status.st_mode != 0, qPrintable(entry.path));
        QCOMPARE(entry.isDirectory, S_ISDIR(status.st_mode));
        QCOMPARE(entry.uncompressedSize, S_ISDIR(status.st_mode) ? 0 : quint64(status.st_size));
        QCOMPARE(entry.mtime, QDateTime::fromSecsSinceEpoch(status.st_mtime, Qt::UTC));
        QCOMPARE(int(entry.permissions), permissionsOf(status.st_mode));
    }
}

// With one modification time for all and no other times, the archive depends on the content alone: the
// sources' times, read or changed since, make no difference.
void tst_CreateArchive::fixedTimeGivesTheSameArchive()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("pkg"));
    writeFile(source + QStringLiteral("/bin/tool"), "#!/bin/sh\necho tool\n", 0755, kSummerTime);
    writeFile(source + QStringLiteral("/share/notes.txt"), "notes\n", 0644, kWinterTime);
    QVERIFY(QFile::link(QStringLiteral("bin/tool"), source + QStringLiteral("/tool")));
    // 11:00:00 UTC on the summer day, a time that none of the sources has, so finding it in the
    // listing proves that it came from the argument.
    const QDateTime fixed = QDateTime::fromSecsSinceEpoch(kSummerTime + 3600, Qt::UTC);
    const auto make = [&](const QString &name) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadWrite)) {
            return QByteArray("<cannot open output>");
        }
        createArchive(&file, {source}, nullptr, StoredTimes::ModificationOnly, fixed);
        file.seek(0);
        return file.readAll();
    };
    const QByteArray first = make(QStringLiteral("first.7z"));
    QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Moves access and modification time of each entry, links included, between the two
        // archives.
        setTime(it.next(), kWinterTime + 60);
    }
    // The iterator gives what is below source but not source itself, which is an entry of the
    // archive as well.
    setTime(source, kWinterTime + 60);
    const QByteArray second = make(QStringLiteral("second.7z"));
    QVERIFY(!first.isEmpty());
    QVERIFY(first == second);

    const CommandResult list =
        run7z({QStringLiteral("l"), QStringLiteral("-slt"), dir.filePath(QStringLiteral("first.7z"))});
    QVERIFY2(list.exitCode == 0, list.output.constData());
    int withTimes = 0;
    const QMap<QString, Entry> listed = listedEntries(list.output, &withTimes);
    QCOMPARE(listed.keys(), (QStringList{"pkg", "pkg/bin", "pkg/bin/tool", "pkg/share", "pkg/share/notes.txt",
                                         "pkg/tool"}));
    // ModificationOnly must leave out the creation and access times.
    QCOMPARE(withTimes, 0);
    for (auto entry = listed.cbegin(); entry != listed.cend(); ++entry) {
        QCOMPARE(entry->modified, fixed.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }
}

void tst_CreateArchive::writesFromTheDevicePosition()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("prefixed.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("PREFIX");
    createArchive(&file, {m_single});
    QVERIFY(file.isOpen());
    file.close();

    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The six bytes after the prefix are the signature that starts a 7z archive; the text before
    // it must be untouched.
    QVERIFY(bytes.startsWith("PREFIX7z\xbc\xaf\x27\x1c"));
    QFile stripped(dir.filePath(QStringLiteral("stripped.7z")));
    QVERIFY(stripped.open(QIODevice::WriteOnly));
    // Without the 6 bytes of "PREFIX" the rest must be a complete archive on its own.
    stripped.write(bytes.mid(6));
    stripped.close();
    const CommandResult test = run7z({QStringLiteral("t"), stripped.fileName()});
    QVERIFY2(test.exitCode == 0, test.output.constData());
}

void tst_CreateArchive::failingSourcesWriteNothing_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("message");
    const QString missing = m_dir.filePath(QStringLiteral("missing"));
    QTest::newRow("missing") << missing << QStringLiteral("Could not read %1: No such file or directory").arg(missing);
    // A path that goes on below a regular file fails with ENOTDIR, not with the error for a
    // missing file.
    const QString underFile = m_single + QStringLiteral("/x");
    QTest::newRow("below a file") << underFile << QStringLiteral("Could not read %1: Not a directory").arg(underFile);

    const QString fifoFolder = m_dir.filePath(QStringLiteral("withfifo"));
    QDir().mkpath(fifoFolder);
    ::mkfifo(QFile::encodeName(fifoFolder + QStringLiteral("/pipe")).constData(), 0644);
    // The bad entry is inside the folder, so the message has to name the pipe and not the source
    // that was given.
    QTest::newRow("FIFO inside") << fifoFolder
                                 << QStringLiteral("Could not add %1: it is neither a file, a folder nor a symbolic link.")
                                        .arg(fifoFolder + QStringLiteral("/pipe"));
    // Half of a surrogate pair is no valid UTF-16 text and has no UTF-8 form, so no path can be
    // made of it.
    QTest::newRow("bad text") << QString(QChar(0xD800)) + QStringLiteral("x")
                              << QStringLiteral("Could not convert path: %1.").arg(QString(QChar(0xD800)) + QStringLiteral("x"));
}

void tst_CreateArchive::failingSourcesWriteNothing()
{
    QFETCH(QString, source);
    QFETCH(QString, message);
    QString error;
    // A good source beside the bad one: no archive of the rest may pass for success.
    QCOMPARE(create({m_single, source}, &error), QByteArray());
    QCOMPARE(error, message);
}

void tst_CreateArchive::unreadableSourcesFail_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder");
    QTest::newRow("file") << QStringLiteral("locked.txt") << false;
    QTest::newRow("empty file") << QStringLiteral("locked-empty.txt") << false;
    QTest::newRow("folder") << QStringLiteral("locked") << true;
}

void tst_CreateArchive::unreadableSourcesFail()
{
    QFETCH(QString, name);
    QFETCH(bool, folder);
    // Root reads everything: the helper drops to "nobody", who may pass through these folders but not read
    // the locked source.
    QTemporaryDir dir;
    // QTemporaryDir makes its folder for the owner alone; "nobody" could not even pass through it.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    for (QString path = QFileInfo(dir.path()).absolutePath(); path != QLatin1String("/");
         path = QFileInfo(path).absolutePath()) {
        // Checks the folders above, for /tmp/x only /tmp, since one closed to others would make
        // the helper fail for another reason than the locked source.
        QVERIFY2(lstatOf(path).st_mode & S_IXOTH, qPrintable(path + QStringLiteral(" is closed to other users")));
    }
    const QString sources = dir.filePath(QStringLiteral("sources"));
    const QString locked = sources + QLatin1Char('/') + name;
    writeFile(sources + QStringLiteral("/open.txt"), "open\n", 0644);
    if (folder) {
        writeFile(locked + QStringLiteral("/inside.txt"), "inside\n", 0644);
    } else {
        // An empty file has no content to read, yet being unable to open it must count as a
        // failure too.
        writeFile(locked, name.contains(QLatin1String("empty")) ? QByteArray() : QByteArray("locked\n"), 0644);
    }
    QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    QCOMPARE(::chmod(QFile::encodeName(sources).constData(), 0755), 0);
    const QString output = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(output));
    // The helper creates the archive itself, possibly as "nobody", so others need write access
    // here.
    QCOMPARE(::chmod(QFile::encodeName(output).constData(), 0777), 0);
    const QString archive = output + QStringLiteral("/a.7z");

    QStringList arguments;
    if (::geteuid() == 0) {
        arguments << QStringLiteral("--as-nobody");
    }
    arguments << archive << sources;
    QProcess helper;
    helper.start(QStringLiteral(CREATE_HELPER), arguments);
    QVERIFY(TestSupport::waitForProgram(helper, 60000).ended());
    const QByteArray error = helper.readAllStandardError();
    // 1 is the helper's code for an exception from createArchive; 2 would mean that its own
    // preparation failed.
    QCOMPARE(helper.exitCode(), 1);
    const QString expected = folder ? QStringLiteral("Could not read folder %1: Permission denied\n").arg(locked)
                                    : QStringLiteral("Could not read %1: Permission denied\n").arg(locked);
    QCOMPARE(QString::fromLocal8Bit(error), expected);
    QVERIFY(QFileInfo::exists(archive));
    // The helper creates the file before it calls createArchive, so it exists, but no byte of an
    // archive may be in it.
    QCOMPARE(QFileInfo(archive).size(), 0);
}

void tst_CreateArchive::failingDevices_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("message");
    QTest::newRow("not open") << m_dir.filePath(QStringLiteral("closed.7z")) << false
                              << QStringLiteral("Could not write archive: the device is not open for writing.");
    // Each write to /dev/full fails with ENOSPC, as on a disk without space.
    QTest::newRow("full device") << QStringLiteral("/dev/full") << true
                                 << QStringLiteral("Could not write archive: No space left on device");
}

void tst_CreateArchive::failingDevices()
{
    QFETCH(QString, path);
    QFETCH(bool, open);
    QFETCH(QString, message);
    QFile file(path);
    if (open) {
        // Without Qt's buffer a failed write shows at once instead of at a later flush.
        QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered), qPrintable(file.errorString()));
    }
    try {
        createArchive(&file, {m_source});
        QFAIL("created an archive on a failing device");
    } catch (const SevenZipException &e) {
        QCOMPARE(e.message(), message);
    }
}

void tst_CreateArchive::temporaryFileIsRemoved()
{
    // The temporary archive lives in the system's temporary folder; point that at one of our own.
    QTemporaryDir temporary;
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    QString error;
    const QByteArray bytes = create({m_single}, &error);
    // No regular file, so the archive goes through a temporary file first and it is the copy to
    // the device that fails.
    QFile full(QStringLiteral("/dev/full"));
    QVERIFY(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    bool copyFailed = false;
    try {
        createArchive(&full, {m_single});
    } catch (const SevenZipException &) {
        copyFailed = true;
    }
    // Taken before the next step puts a file of its own into this folder, which would count as
    // left over.
    const QStringList left = QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    // A temporary folder that cannot take a file, for a device that is no regular file.
    const QString notAFolder = temporary.filePath(QStringLiteral("file"));
    writeFile(notAFolder, "x");
    // TMPDIR now names a regular file, so nothing can be created below it.
    qputenv("TMPDIR", QFile::encodeName(notAFolder));
    QString temporaryError;
    // /dev/null accepts any write, so a failure here comes from the temporary file and not from
    // the device.
    QFile null(QStringLiteral("/dev/null"));
    QVERIFY(null.open(QIODevice::WriteOnly));
    try {
        createArchive(&null, {m_single});
    } catch (const SevenZipException &e) {
        temporaryError = e.message();
    }
    // Put back before the results are checked: a failed check returns at once and would leave the
    // wrong folder to the tests that follow.
    qputenv("TMPDIR", saved);

    QVERIFY2(!bytes.isEmpty(), qPrintable(error));
    QVERIFY(copyFailed);
    QCOMPARE(left, QStringList());
    QCOMPARE(temporaryError, QStringLiteral("Could not create temporary file"));
}

// A regular file takes the archive itself: no temporary file is needed (the temporary folder here cannot
// take one), and the file's position ends after the archive, so that what is written next follows it.
void tst_CreateArchive::writesStraightIntoFiles()
{
    QTemporaryDir temporary;
    const QString notAFolder = temporary.filePath(QStringLiteral("file"));
    writeFile(notAFolder, "x");
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(notAFolder));
    QFile file(temporary.filePath(QStringLiteral("direct.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write("HEAD"), qint64(4));
    QString error;
    try {
        createArchive(&file, {m_source});
    } catch (const SevenZipException &e) {
        error = e.message();
    }
    qputenv("TMPDIR", saved);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The 4 bytes of "HEAD" plus the length of the archive, if the position was left right behind
    // it.
    const qint64 end = file.pos();
    QCOMPARE(file.write("TAIL"), qint64(4));
    file.close();
    QCOMPARE(file.error(), QFileDevice::NoError);

    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Holds only if "TAIL" went directly behind the archive, neither over its end nor after a gap.
    QCOMPARE(bytes.size(), int(end) + 4);
    QVERIFY(bytes.startsWith("HEAD7z\xbc\xaf\x27\x1c"));
    QVERIFY(bytes.endsWith("TAIL"));
    QFile stripped(temporary.filePath(QStringLiteral("stripped.7z")));
    QVERIFY(stripped.open(QIODevice::WriteOnly));
    // Takes off 4 bytes at each end, 8 in all, which leaves the archive alone.
    stripped.write(bytes.mid(4, bytes.size() - 8));
    stripped.close();
    const CommandResult test = run7z({QStringLiteral("t"), stripped.fileName()});
    QVERIFY2(test.exitCode == 0, test.output.constData());
    // The same archive as through a temporary file.
    QCOMPARE(bytes.mid(4, bytes.size() - 8).size(), create({m_source}).size());
}

// A write that fails part-way (here at a file-size limit) leaves no partial archive behind: the file is
// cut back to what it held before.
void tst_CreateArchive::failedWriteLeavesTheFileAsItWas()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("limited.7z"));
    QProcess helper;
    // The limit applies to the helper's process only. The random data in m_source cannot be packed
    // into 8192 bytes, so the write must run into it. The helper takes its options in this order
    // only.
    helper.start(QStringLiteral(CREATE_HELPER), {QStringLiteral("--file-size-limit"), QStringLiteral("8192"),
                                                 QStringLiteral("--prefix"), QStringLiteral("PREFIX"), archive,
                                                 m_source});
    QVERIFY(TestSupport::waitForProgram(helper, 60000).ended());
    const QString error = QString::fromLocal8Bit(helper.readAllStandardError());
    QCOMPARE(helper.exitCode(), 1);
    // Only the start is compared; the reason that follows is left open.
    QVERIFY2(error.startsWith(QStringLiteral("Could not create archive %1. ").arg(archive)), qPrintable(error));
    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The prefix was written before createArchive started, so it must survive while each byte
    // after it is gone.
    QCOMPARE(file.readAll(), QByteArray("PREFIX"));
}

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_CreateArchive)
#include "tst_createarchive.moc"
