/*
 * Tests a record of installed packages that is read from an XML file, changed in memory and
 * written back. Most tests point a PackagesInfo at components.xml in a temporary directory, drive
 * it through its public calls and then compare its getters or the raw bytes on disk. Changes stay
 * pending in memory until writeToDisk(), so the tests pin down when that call writes, when it
 * leaves the file alone and what remains after a failed write. The failing write comes from a
 * scoped limit on file size, which has to be lifted again before the retry.
 */
#include "metadata/packagesinfo.h"

#include <QDomDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// A file that cannot be opened reads as an empty array, just like an empty file. A test comparing
// two reads must therefore check that the first one is not empty, or two failed reads would pass
// as equal.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content. The file closes when the function returns, so an object that reads
// the path next sees the new bytes.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Limits the size of any file this process writes, so that a write fails on
// its own, as on a full disk, also for root. Restores the limit when it goes.
class FileSizeLimit
{
public:
    // Lowers the soft limit and leaves the hard one as it was. A process without privileges may
    // raise its soft limit again up to the hard limit, which the destructor relies on.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // Going past the limit raises SIGXFSZ, whose default action ends the process. With the
        // signal ignored, the write returns an error instead, so this has to come before the limit
        // is lowered.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Undoes the constructor in reverse order: the old limit is back before the old signal handler
    // is, so the low limit is not in force while the signal could still end the process.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    // Tells whether the limit was really set. Without this check a test could see a write succeed
    // and blame the class under test.
    bool isActive() const { return m_active; }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
    bool m_active = false;
};

} // namespace

class tst_PackagesInfo : public QObject
{
    Q_OBJECT

private slots:
    // Rows pair a file content with the error code expected after loading: 0 for a readable file,
    // 1 for a missing one, 3 for broken XML and 4 for a wrong root element. Code 2 has its own
    // test, unopenableFile().
    void readErrors_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("createFile");
        QTest::addColumn<int>("error");
        // Validity is a separate column because it does not follow from the error code: a missing
        // file gives error 1 and still counts as valid.
        QTest::addColumn<bool>("valid");
        // "%1" stands for the file name.
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<int>("records");

        QTest::newRow("missing file") << QByteArray() << false << 1 << true << "The file %1 does not exist." << 0;
        // The text stops at "at" because the comparison is by prefix, so the position the parser
        // reports is left open.
        QTest::newRow("not well-formed") << QByteArray("<Packages><Package>") << true << 3 << false
                                         << "Parse error in %1 at" << 0;
        QTest::newRow("root Package") << QByteArray("<Package><Name>A</Name></Package>") << true << 4 << false
                                      << "%1 contains invalid content: Root element Package unexpected, should be "
                                         "'Packages'."
                                      << 0;
        // Two Package elements but one record: the first holds nothing but blanks and a line break
        // and is dropped without an error.
        QTest::newRow("whitespace-only package adds nothing")
            << QByteArray("<Packages><Package>  \n </Package><Package><Name>A</Name></Package></Packages>") << true
            << 0 << true << "" << 1;
        QTest::newRow("empty root") << QByteArray("<Packages/>") << true << 0 << true << "" << 0;
    }

    void readErrors()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, createFile);
        QFETCH(int, error);
        QFETCH(bool, valid);
        QFETCH(QString, errorText);
        QFETCH(int, records);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        if (createFile) {
            QVERIFY(writeFile(path, content));
        }
        XoUpdater::PackagesInfo info;
        // The spy has to exist before setFileName(), because the file is loaded and reset()
        // emitted within that call.
        QSignalSpy reset(&info, &XoUpdater::PackagesInfo::reset);
        info.setFileName(path);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(info.error(), error);
        QCOMPARE(info.isValid(), valid);
        // An empty expectation needs its own branch: startsWith() with an empty string is true for
        // any text, so it would let an unexpected error message through.
        if (errorText.isEmpty()) {
            QCOMPARE(info.errorString(), QString());
        } else {
            // The path is known only at run time, so the "%1" of the row is replaced here, in the
            // fetched copy of the text.
            QVERIFY2(info.errorString().startsWith(errorText.replace(QLatin1String("%1"), path)),
                     qPrintable(info.errorString()));
        }
        QCOMPARE(info.packageInfoCount(), records);
    }

    void unopenableFile()
    {
        QTemporaryDir dir;
        // A directory exists but cannot be opened as a file.
        XoUpdater::PackagesInfo info;
        info.setFileName(dir.path());
        // Something that exists but cannot be opened gives 2, which keeps it apart from the 1 of a
        // missing file.
        QCOMPARE(info.error(), 2);
        QCOMPARE(info.errorString(), QStringLiteral("Could not open %1.").arg(dir.path()));
        QVERIFY(!info.isValid());
    }

    // Without a file name the error is 1, as for a missing file, but the record is not valid. The
    // two cases differ in isValid() alone.
    void validityWithoutFileName()
    {
        XoUpdater::PackagesInfo info;
        QCOMPARE(info.error(), 1);
        QVERIFY(!info.isValid());
        // An index outside the list yields a default record rather than a crash. Both ends are
        // tried: 0 in an empty list, and -1.
        QCOMPARE(info.packageInfo(0).name, QString());
        QCOMPARE(info.packageInfo(-1).uncompressedSize, quint64(0));
    }

    // Writes with one object and reads with another, so the values compared below must have come
    // through the file and not from memory.
    void roundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        {
            XoUpdater::PackagesInfo info;
            info.setFileName(path);
            // The file does not exist yet. This error does not block the changes that follow, nor
            // the write that creates the file.
            QCOMPARE(info.error(), 1);
            info.setApplicationName(QStringLiteral("App"));
            info.setApplicationVersion(QStringLiteral("1.0.0"));
            // The values are picked to strain the format: markup characters in the description,
            // two dependencies, and a size of 1234567890123, which does not fit into 32 bits.
            QVERIFY(info.installPackage(QStringLiteral("a"), QStringLiteral("1.0"), QStringLiteral("A title"),
                                        QStringLiteral("A <text> & more"), {QStringLiteral("b"), QStringLiteral("c")},
                                        true, false, 1234567890123ULL, QStringLiteral("b")));
            QVERIFY(info.installPackage(QStringLiteral("b"), QStringLiteral("2.0"), QString(), QString(), {}, false,
                                        true, 0, QString(), QStringLiteral("100")));
            // Changes the version from 2.0 to 2.1 and sets a leap day as the update date. Package
            // "a" is left without an update, so both states of that date get written.
            QVERIFY(info.updatePackage(QStringLiteral("b"), QStringLiteral("2.1"), QDate(2024, 2, 29)));
            info.writeToDisk();
            QVERIFY(QFile::exists(path));
        }

        XoUpdater::PackagesInfo info;
        info.setFileName(path);
        QCOMPARE(info.error(), 0);
        QCOMPARE(info.applicationName(), QStringLiteral("App"));
        QCOMPARE(info.applicationVersion(), QStringLiteral("1.0.0"));
        QCOMPARE(info.packageInfoCount(), 2);
        // Records come back in the order of installation, so index 0 is "a" and index 1 is "b".
        const XoUpdater::PackageInfo a = info.packageInfo(0);
        QCOMPARE(a.name, QStringLiteral("a"));
        QCOMPARE(a.version, QStringLiteral("1.0"));
        QCOMPARE(a.inheritVersionFrom, QStringLiteral("b"));
        QCOMPARE(a.title, QStringLiteral("A title"));
        QCOMPARE(a.description, QStringLiteral("A <text> & more"));
        QCOMPARE(a.dependencies, (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
        QVERIFY(a.forcedInstallation);
        QVERIFY(!a.virtualComp);
        QCOMPARE(a.uncompressedSize, 1234567890123ULL);
        QCOMPARE(a.installDate, QDate::currentDate());
        QVERIFY(a.lastUpdateDate.isNull());
        const XoUpdater::PackageInfo b = info.packageInfo(1);
        QCOMPARE(b.version, QStringLiteral("2.1"));
        QCOMPARE(b.lastUpdateDate, QDate(2024, 2, 29));
        QVERIFY(b.virtualComp);
        QVERIFY(b.inheritVersionFrom.isEmpty());
        QVERIFY(a.sortingPriority.isEmpty());
        QCOMPARE(b.sortingPriority, QStringLiteral("100"));

        // The layout of the file itself.
        QDomDocument doc;
        // Parses the file independently of PackagesInfo. A mistake made in the same way by its
        // reader and its writer would cancel out in the checks above, but shows here.
        QVERIFY(doc.setContent(readAll(path)));
        const QDomElement first = doc.documentElement().firstChildElement(QStringLiteral("Package"));
        QStringList tags;
        for (QDomElement e = first.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            tags << e.tagName();
        }
        // Comparing the whole list makes an added, missing or moved element fail. LastUpdateDate
        // is there although "a" was not updated; its text is checked to be empty below.
        QCOMPARE(tags, (QStringList{"Name", "Pixmap", "Title", "Description", "Version", "LastUpdateDate",
                                    "InstallDate", "Size", "Dependencies", "ForcedInstallation"}));
        QCOMPARE(first.firstChildElement(QStringLiteral("Dependencies")).text(), QStringLiteral("b,c"));
        QCOMPARE(first.firstChildElement(QStringLiteral("LastUpdateDate")).text(), QString());
        // These two checks use the raw bytes, since parsing would hide what they look for: no XML
        // declaration at the start, and four blanks of indentation for a child of the root.
        QVERIFY(!readAll(path).startsWith("<?xml"));
        QVERIFY(readAll(path).contains("\n    <ApplicationName>App</ApplicationName>"));
        const QDomElement second = first.nextSiblingElement(QStringLiteral("Package"));
        // Optional parts are left out rather than written empty: no inheritVersionFrom attribute
        // without a value, and no ForcedInstallation element when the flag is false.
        QVERIFY(!second.firstChildElement(QStringLiteral("Version")).hasAttribute(QStringLiteral("inheritVersionFrom")));
        QVERIFY(second.firstChildElement(QStringLiteral("ForcedInstallation")).isNull());
        // Only a package that had a priority names one.
        QVERIFY(first.firstChildElement(QStringLiteral("SortingPriority")).isNull());
        QCOMPARE(second.firstChildElement(QStringLiteral("SortingPriority")).text(), QStringLiteral("100"));
    }

    // Odd content is read without an error, each oddity with its own outcome. Unknown elements are
    // skipped, a size that is no number becomes 0, an impossible date becomes null, and of two
    // Version elements the later counts.
    void lenientReading()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        QVERIFY(writeFile(path, "<Packages><Unknown/><Package><Name>A</Name><ForcedInstallation>TRUE"
                                "</ForcedInstallation><Size>lots</Size><InstallDate>2024-13-40</InstallDate>"
                                "<Dependencies>x, y,z</Dependencies><Version>1</Version><Version>2</Version>"
                                "<Other>z</Other></Package><Package><Name>A</Name></Package></Packages>"));
        XoUpdater::PackagesInfo info;
        info.setFileName(path);
        QCOMPARE(info.error(), 0);
        QCOMPARE(info.packageInfoCount(), 2);
        const XoUpdater::PackageInfo a = info.packageInfo(0);
        QVERIFY(a.forcedInstallation);
        QCOMPARE(a.uncompressedSize, quint64(0));
        QVERIFY(a.installDate.isNull());
        // Blanks around the names are removed, so "x, y,z" gives three clean entries.
        QCOMPARE(a.dependencies, (QStringList{"x", "y", "z"}));
        QCOMPARE(a.version, QStringLiteral("2"));
        // Both packages named "A" stay in the list and the search returns the first. It is
        // case-sensitive, so "a" gives -1.
        QCOMPARE(info.findPackageInfo(QStringLiteral("A")), 0);
        QCOMPARE(info.findPackageInfo(QStringLiteral("a")), -1);

        // Written back normalised.
        QVERIFY(info.updatePackage(QStringLiteral("A"), QStringLiteral("3"), QDate()));
        // Writes because the update above marked the record as changed. Loading alone would leave
        // nothing pending, and the file would keep its old spelling.
        info.writeToDisk();
        const QByteArray written = readAll(path);
        QVERIFY(written.contains("<ForcedInstallation>true</ForcedInstallation>"));
        // A null date is written as an opening and a closing tag with nothing between, not as a
        // self-closing element.
        QVERIFY(written.contains("<InstallDate></InstallDate>"));
        QVERIFY(written.contains("<Size>0</Size>"));
    }

    void installingAnExistingNameOnlyUpdatesIt()
    {
        XoUpdater::PackagesInfo info;
        info.installPackage(QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("T"), QStringLiteral("D"),
                            {QStringLiteral("x")}, true, true, 7);
        // Every argument but the name differs from the first call, so any field wrongly taken over
        // would show. Just the version and the update date may change.
        info.installPackage(QStringLiteral("a"), QStringLiteral("2"), QStringLiteral("T2"), QStringLiteral("D2"), {},
                            false, false, 9);
        QCOMPARE(info.packageInfoCount(), 1);
        const XoUpdater::PackageInfo a = info.packageInfo(0);
        QCOMPARE(a.version, QStringLiteral("2"));
        QCOMPARE(a.lastUpdateDate, QDate::currentDate());
        QCOMPARE(a.title, QStringLiteral("T"));
        QCOMPARE(a.description, QStringLiteral("D"));
        QCOMPARE(a.dependencies, QStringList{QStringLiteral("x")});
        QVERIFY(a.forcedInstallation);
        QVERIFY(a.virtualComp);
        QCOMPARE(a.uncompressedSize, quint64(7));
    }

    void writesOnlyWhenNeeded()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        XoUpdater::PackagesInfo info;
        info.setFileName(path);

        // Unknown names change nothing and do not mark the record.
        QVERIFY(!info.removePackage(QStringLiteral("nope")));
        QVERIFY(!info.updatePackage(QStringLiteral("nope"), QStringLiteral("1"), QDate::currentDate()));
        // Installing and removing leaves changes pending but the list empty. With no file on disk,
        // writeToDisk() then creates none.
        info.installPackage(QStringLiteral("a"), QStringLiteral("1"));
        info.removePackage(QStringLiteral("a"));
        info.clearPackageInfoList();
        info.writeToDisk();
        QVERIFY2(!QFile::exists(path), "an empty list must not create a file");

        info.installPackage(QStringLiteral("a"), QStringLiteral("1"));
        info.writeToDisk();
        QVERIFY(QFile::exists(path));

        // Not modified: an outside change of the file survives writeToDisk().
        QVERIFY(writeFile(path, "<Packages/>"));
        // Nothing changed since the last write, so this call must not touch the file. The content
        // planted above would otherwise be replaced by the record with package "a".
        info.writeToDisk();
        QCOMPARE(readAll(path), QByteArray("<Packages/>"));

        // An existing file is rewritten with the empty list.
        info.setApplicationName(QStringLiteral("App"));
        // The same empty list that created no file earlier is written this time, because the file
        // exists by now.
        info.clearPackageInfoList();
        info.writeToDisk();
        QDomDocument doc;
        QVERIFY(doc.setContent(readAll(path)));
        QCOMPARE(doc.documentElement().firstChildElement(QStringLiteral("ApplicationName")).text(),
                 QStringLiteral("App"));
        QVERIFY(doc.documentElement().firstChildElement(QStringLiteral("Package")).isNull());
    }

    // A run that failed put the file it found back under the record's name;
    // the changes it left pending must not be written over it.
    void destructorWritesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        {
            // First case: a pending package and no file. The object goes at the end of the block
            // without writeToDisk(), and no file may appear.
            XoUpdater::PackagesInfo info;
            info.setFileName(path);
            info.installPackage(QStringLiteral("a"), QStringLiteral("1"));
        }
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(writeFile(path, "the user's\n"));
        {
            XoUpdater::PackagesInfo info;
            info.setFileName(path);
            // Second case: the file exists and holds no XML at all. Clearing the list is the
            // pending change, and the destructor must leave the bytes as they are.
            info.clearPackageInfoList();
        }
        QCOMPARE(readAll(path), QByteArray("the user's\n"));
    }

    void failedWriteKeepsTheOldRecordWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        XoUpdater::PackagesInfo info;
        info.setFileName(path);
        info.setApplicationName(QStringLiteral("App"));
        info.installPackage(QStringLiteral("first"), QStringLiteral("1"));
        info.writeToDisk();
        // Reference for the comparison after the failed write. It must not be empty, because
        // readAll() also returns an empty array when it cannot open the file.
        const QByteArray before = readAll(path);
        QVERIFY(!before.isEmpty());

        // Enough records to outgrow the limit below by far.
        for (int i = 0; i < 200; ++i) {
            info.installPackage(QStringLiteral("package%1").arg(i), QStringLiteral("1.0"),
                                QStringLiteral("A title long enough to take some room"));
        }
        QString error;
        {
            // Leaves room for the old record and 512 bytes more. The 200 titles alone take 200 *
            // 37 = 7400 bytes, so the write must fail partway. The block ends the limit before the
            // retry.
            FileSizeLimit limit(quint64(before.size()) + 512);
            QVERIFY(limit.isActive());
            // Expected messages are announced beforehand. The test also fails if the warning does
            // not come, so this checks the log output as well.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not write the installed "
                                                                                 "components to ")));
            QVERIFY(!info.writeToDisk(&error));
        }
        QVERIFY2(error.startsWith(QStringLiteral("Could not write the installed components to %1: ").arg(path)),
                 qPrintable(error));
        QCOMPARE(readAll(path).size(), before.size());
        QCOMPARE(readAll(path), before);
        // Hidden files are listed too, so a temporary file left behind by the failed write would
        // be noticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"components.xml"});

        // The changes stayed pending and are written by the next attempt.
        QVERIFY(info.writeToDisk());
        XoUpdater::PackagesInfo reread;
        reread.setFileName(path);
        // 201 is the package "first" plus the 200 added in the loop, so the failed attempt lost
        // none of them.
        QCOMPARE(reread.packageInfoCount(), 201);
    }

    void failedWriteUnderARegularFile()
    {
        QTemporaryDir dir;
        const QString blocker = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(blocker, "x"));
        XoUpdater::PackagesInfo info;
        // The parent of this path is a regular file, so no directory can be made there. That makes
        // the write fail for root too, without any limit.
        info.setFileName(blocker + QStringLiteral("/components.xml"));
        info.installPackage(QStringLiteral("a"), QStringLiteral("1"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not write the installed "
                                                                             "components to ")));
        QVERIFY(!info.writeToDisk());
        // The file in the way must not be replaced by a directory or emptied to make room.
        QCOMPARE(readAll(blocker), QByteArray("x"));
    }
};

QTEST_GUILESS_MAIN(tst_PackagesInfo)
#include "tst_packagesinfo.moc"
