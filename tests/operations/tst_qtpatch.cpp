/*
 * Checks how a Qt installation is moved to a new folder, from single functions up to the whole
 * QtPatch operation. The smaller tests parse qmake output, run shell scripts in place of qmake,
 * and patch small binary and text files. The larger ones lay out a tree built for /old/qt and take
 * the old paths from such a script or from a value stored in PackageManagerCore. They then run the
 * operation and compare the files byte for byte. The tree, the library content and the stored
 * answer agree on /old/qt and have to change together. Shell scripts, signals and resource limits
 * tie the tests to Unix.
 */
#include "initoperations.h"
#include "app/init.h"
#include "core/packagemanagercore.h"
#include "machofixture.h"
#include "operationcase.h"
#include "operations/qtpatch.h"
#include "operations/qtpatchoperation.h"
#include "operations/updateoperationfactory.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QResource>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>
#include <sys/resource.h>

using Vantle::PackageManagerCore;
using Vantle::QtPatchOperation;
using Operation = XoUpdater::UpdateOperation;

using OperationCase::readFile;

namespace {

// Makes missing parent folders and replaces old content. Without a permissions argument the file
// keeps the mode the system gives a new file.
bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions = {})
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        return false;
    }
    file.close();
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

// The scripts that stand in for qmake and xcrun get this mode, because they are started as
// programs.
const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// A qmake stand-in: counts its runs in the file "runs" beside it, then does
// what body says.
bool writeQmake(const QString &path, const QByteArray &body)
{
    // The path is put in single quotes inside the script because one test uses a folder with a
    // space in its name. A single quote in the path would end the quoting early.
    const QByteArray runs = QFile::encodeName(QFileInfo(path).absolutePath() + QStringLiteral("/runs"));
    return writeFile(path, "#!/bin/sh\necho run >> '" + runs + "'\n" + body + "\n", executable);
}

int runs(const QString &qmakePath)
{
    // Each start appends one line "run", so counting the word counts the starts. A qmake that was
    // never started leaves no such file, and the tests expect 0 then.
    return readFile(QFileInfo(qmakePath).absolutePath() + QStringLiteral("/runs")).count("run");
}

// A field of a Qt core library: the name, the value and NUL bytes up to 268
// bytes in all.
QByteArray field(const QByteArray &nameAndValue)
{
    // For example "qt_prfxpath=/old/qt" has 12 + 7 = 19 bytes, so 249 NUL bytes follow. Text
    // longer than 268 bytes gets no padding and is not cut, which makes the field longer.
    return nameAndValue + QByteArray(268 - nameAndValue.size(), '\0');
}

QByteArray coreLibrary(const QByteArray &prefix)
{
    // The first literal stands alone because a hex escape takes in every hex digit after it, and
    // the E of ELF would become part of the number. The libs and docs fields touch, so a write
    // past the end of one would damage the name of the next.
    return "\x7f"
           "ELF head" +
           field("qt_prfxpath=" + prefix) + "middle" + field("qt_libspath=" + prefix + "/lib") +
           field("qt_docspath=" + prefix + "/doc") + "tail";
}

// Covers an empty value and an unknown one beside the real paths. relocatesQtTree() uses the text
// as a printf format inside single quotes, so a percent sign, backslash or single quote added here
// would change what its script prints.
const QByteArray qmakeAnswer = "QT_SYSROOT:\nQT_INSTALL_PREFIX:/old/qt\nQT_INSTALL_LIBS:/old/qt/lib\n"
                               "QT_INSTALL_DOCS:/old/qt/doc\nQT_INSTALL_DEMOS:**Unknown**\n";

// The files of a Qt tree built for /old/qt; a link out of the tree and a
// hidden file must stay as they are.
void layQtTree(const QString &dir, const QString &outside)
{
    // A failing QVERIFY leaves only this helper. The test that called it is marked as failed but
    // goes on running.
    QVERIFY(writeFile(dir + QStringLiteral("/lib/libQt5Core.so"), coreLibrary("/old/qt")));
    QVERIFY(writeFile(dir + QStringLiteral("/lib/pkgconfig/Qt5Core.pc"), "prefix=/old/qt\nlibdir=/old/qt/lib\n"));
    // Holds the old folder once with backslashes and once with slashes, as both forms have to be
    // found.
    QVERIFY(writeFile(dir + QStringLiteral("/lib/libQt5Core.prl"), "QMAKE_PRL_LIBS = -L\\old\\qt\\lib /old/qt\n",
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QVERIFY(writeFile(dir + QStringLiteral("/mkspecs/default-host/qmake.conf"), "include(/old/qt/mkspecs)\n"));
    QVERIFY(writeFile(dir + QStringLiteral("/lib/.hidden.pc"), "prefix=/old/qt\n"));
    // The content is the same as that of a file to be patched, so following the link by mistake
    // would show as a change.
    QVERIFY(writeFile(outside, "prefix=/old/qt\n"));
    QVERIFY(QFile::link(outside, dir + QStringLiteral("/lib/outside.pc")));
}

// Maps each file path to its content, so comparing two snapshots shows added, removed and changed
// files alike. Hidden files are included.
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.insert(it.next(), readFile(it.filePath()));
    }
    return files;
}

// Writes that would make a file of this process larger than limit bytes
// fail (EFBIG), also for root, while the object lives.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        // Only the soft limit is lowered. With the hard limit unchanged, the destructor can raise
        // the soft one again without special rights.
        const rlimit lowered{limit, m_old.rlim_max};
        m_set = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
        // By default this signal ends the process when a write crosses the limit. Once it is
        // ignored, the write returns an error that the tested code can handle.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit()
    {
        // The limit is lifted before the handler comes back, so no write can meet the low limit
        // while the signal would be deadly.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // Lets a test stop when the limit could not be lowered, since the writes it expects to fail
    // would then succeed.
    bool isSet() const { return m_set; }

private:
    rlimit m_old{};
    bool m_set = false;
    void (*m_oldHandler)(int) = nullptr;
};

// Writes go nowhere; reads serve the given content.
class FailingWriteDevice : public QIODevice
{
public:
    explicit FailingWriteDevice(const QByteArray &content) : m_content(content) {}
    // Claims random access and a real size, so the patch code can search the content as in a file
    // and fails only when it writes.
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_content.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // At the end of the content nothing is left, so the count becomes 0 and no byte is copied.
        const qint64 count = qMin(maxSize, m_content.size() - pos());
        memcpy(data, m_content.constData() + pos(), size_t(count));
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_content;
};

} // namespace

class tst_QtPatch : public QObject
{
    Q_OBJECT

private slots:
    // failures() gets its operation from the factory by name and so needs the registrations. The
    // other tests construct QtPatchOperation directly.
    void initTestCase()
    {
        InitOperations::initKeepingTestHandler();
    }

    void patchLists_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("binaries");
        QTest::addColumn<int>("texts");

        // The plain and the qt5 row share this text, because the two resources are expected to be
        // equal.
        const QByteArray embArmWindows = "bin/qmake.exe\nbin/lrelease.exe\nbin/qdoc.exe\nhost-bin/qmake.exe\n"
                                         "host-bin/lrelease.exe\nhost-bin/qdoc.exe\n%%\n*.la\n*.prl\n*.pc\n*.pri\n"
                                         "*.cmake\n";
        const QByteArray embArmLinux = "bin/qmake\nbin/lrelease\nbin/qdoc\nhost-bin/qmake\nhost-bin/lrelease\n"
                                       "host-bin/qdoc\n%%\n*.la\n*.prl\n*.pc\n*.pri\n*.cmake\n";
        // The Mac binaries come in two halves so that the one differing line, bin/qdoc3 or
        // bin/qdoc, can go between them. The count is 6 + 1 + 11 = 18.
        const QByteArray macBinaries1 = "bin/qmake\nbin/lrelease\nbin/lconvert\nbin/lupdate\nbin/macdeployqt\n"
                                        "bin/qcollectiongenerator\n";
        const QByteArray macBinaries2 = "bin/qhelpgenerator\nbin/qt3to4\nbin/xmlpatterns\nbin/xmlpatternsvalidator\n"
                                        "lib/QtCore.framework/QtCore\nlib/QtCore.framework/QtCore_debug\n"
                                        "bin/Designer.app/Contents/MacOS/Designer\n"
                                        "bin/Linguist.app/Contents/MacOS/Linguist\n"
                                        "bin/qhelpconverter.app/Contents/MacOS/qhelpconverter\n"
                                        "bin/QMLViewer.app/Contents/MacOS/QMLViewer\n"
                                        "bin/qttracereplay.app/Contents/MacOS/qttracereplay\n";
        // The two numbers count the lines before and after "%%". The empty line at the end belongs
        // to the compared bytes but not to the 8.
        QTest::newRow("windows") << "windows"
                                 << QByteArray("bin/qmake.exe\nbin/lrelease.exe\nbin/QtCore4.dll\nbin/QtCored4.dll\n"
                                               "lib/QtCore4.dll\nlib/QtCored4.dll\n%%\nmkspecs/default/qmake.conf\n"
                                               "mkspecs/default-host/qmake.conf\n.qmake.cache\n*.prl\n*.pc\n*.la\n"
                                               "*.pri\nlib/prl.txt\n\n")
                                 << 6 << 8;
        QTest::newRow("windows-qt5")
            << "windows-qt5"
            << QByteArray(
                   "bin/qmake.exe\nbin/lrelease.exe\nbin/qdoc.exe\nbin/Qt5Core.dll\nbin/Qt5Cored.dll\n"
                   "lib/Qt5Core.dll\nlib/Qt5Cored.dll\n%%\n*.la\n*.prl\n*.pc\n*.pri\nmkspecs/default/qmake.conf\n"
                   "mkspecs/default-host/qmake.conf\n.qmake.cache\n"
                   "lib/cmake/Qt5LinguistTools/Qt5LinguistToolsConfig.cmake\nlib/prl.txt\n\n\n")
            << 7 << 9;
        QTest::newRow("windows-emb-arm") << "windows-emb-arm" << embArmWindows << 6 << 5;
        QTest::newRow("windows-emb-arm-qt5") << "windows-emb-arm-qt5" << embArmWindows << 6 << 5;
        QTest::newRow("linux") << "linux"
                               << QByteArray("bin/qmake\nbin/lrelease\nlib/libQtCore.so\n%%\n*.la\n*.prl\n*.pc\n"
                                             "*.pri\nmkspecs/default-host/qmake.conf\n")
                               << 3 << 5;
        QTest::newRow("linux-qt5") << "linux-qt5"
                                   << QByteArray("bin/qmake\nbin/lrelease\nbin/qdoc\nlib/libQt5Core.so\n%%\n*.la\n"
                                                 "*.prl\n*.pc\n*.pri\n"
                                                 "lib/cmake/Qt5LinguistTools/Qt5LinguistToolsConfig.cmake\n"
                                                 "mkspecs/default-host/qmake.conf\n\n")
                                   << 4 << 6;
        QTest::newRow("linux-emb-arm") << "linux-emb-arm" << embArmLinux << 6 << 5;
        QTest::newRow("linux-emb-arm-qt5") << "linux-emb-arm-qt5" << embArmLinux << 6 << 5;
        // This list ends without a newline, unlike the others, and its last entry must still be
        // counted among the 5.
        QTest::newRow("macx") << "macx"
                              << macBinaries1 + "bin/qdoc3\n" + macBinaries2 +
                                     "%%\n*.la\n*.prl\n*.pc\n*.pri\nmkspecs/default-host/qmake.conf"
                              << 18 << 5;
        QTest::newRow("macx-qt5") << "macx-qt5"
                                  << macBinaries1 + "bin/qdoc\n" + macBinaries2 +
                                         "%%\n*.la\n*.prl\n*.pc\n*.pri\n"
                                         "lib/cmake/Qt5LinguistTools/Qt5LinguistToolsConfig.cmake\n"
                                         "mkspecs/default-host/qmake.conf\n\n"
                                  << 18 << 6;
        QTest::newRow("macx-emb-arm-qt5") << "macx-emb-arm-qt5"
                                          << QByteArray("bin/qmake\nbin/lrelease\nbin/qdoc\n%%\n*.la\n*.prl\n*.pc\n"
                                                        "*.pri\n*.cmake\n")
                                          << 3 << 5;
    }

    // Byte for byte, stored uncompressed, and split into its two parts by
    // the "%%" line with empty lines ignored.
    void patchLists()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(int, binaries);
        QFETCH(int, texts);

        const QString path = QStringLiteral(":/files-to-patch-") + name;
        // Reading through QFile unpacks a compressed resource unnoticed, so the content check
        // below could not tell. The storage form has to be asked for separately.
        QCOMPARE(QResource(path).compressionAlgorithm(), QResource::NoCompression);
        QFile list(path);
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QByteArray bytes = list.readAll();
        QCOMPARE(bytes, content);
        int separators = 0;
        QList<QByteArray> parts[2];
        // Lines go to the first part until the separator is met and to the second from then on. A
        // newline at the end leaves an empty last piece, which is skipped.
        for (const QByteArray &line : bytes.split('\n')) {
            if (line.startsWith("%%")) {
                ++separators;
            } else if (!line.isEmpty()) {
                parts[separators > 0 ? 1 : 0].append(line);
            }
        }
        // A second separator would not move any line to another part, so the sizes alone would not
        // show it.
        QCOMPARE(separators, 1);
        QCOMPARE(parts[0].size(), binaries);
        QCOMPARE(parts[1].size(), texts);
    }

    void noMacListForEmbArmAlone()
    {
        QVERIFY(!QFile::exists(QStringLiteral(":/files-to-patch-macx-emb-arm")));
        // The number equals the rows of patchLists_data(), so a new list needs a row there and a
        // new number here.
        QCOMPARE(QDir(QStringLiteral(":/")).entryList({QStringLiteral("files-to-patch-*")}).size(), 11);
    }

    void readQmakeOutput_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QByteArrayList>("values");

        // Keys are given in sorted order, and each value stands at the index of its key.
        QTest::newRow("lines") << QByteArray("QT_INSTALL_PREFIX:/opt/qt\nQT_INSTALL_LIBS:/opt/qt/lib\n")
                               << QStringList{"QT_INSTALL_LIBS", "QT_INSTALL_PREFIX"}
                               << QByteArrayList{"/opt/qt/lib", "/opt/qt"};
        // The last line has no newline here and must still be read.
        QTest::newRow("unknown skipped") << QByteArray("QT_INSTALL_DEMOS:**Unknown**\nQT_INSTALL_PREFIX:/q")
                                         << QStringList{"QT_INSTALL_PREFIX"} << QByteArrayList{"/q"};
        QTest::newRow("no colon skipped") << QByteArray("garbage line\nQT_INSTALL_PREFIX:/q\n")
                                          << QStringList{"QT_INSTALL_PREFIX"} << QByteArrayList{"/q"};
        // Only the first colon separates key and value, so the one after the drive letter stays in
        // the value. The carriage return at the end is dropped.
        QTest::newRow("colon in value") << QByteArray("QT_INSTALL_PREFIX:C:/Qt/5.15\r\n")
                                        << QStringList{"QT_INSTALL_PREFIX"} << QByteArrayList{"C:/Qt/5.15"};
        // A lone carriage return ends a line as well, so A and B become two entries. Spaces around
        // a value are kept, as C shows.
        QTest::newRow("carriage returns")
            << QByteArray("A:1\rB:2\r\nC: 3 \n") << QStringList{"A", "B", "C"} << QByteArrayList{"1", "2", " 3 "};
        QTest::newRow("later wins") << QByteArray("A:1\nA:2\n") << QStringList{"A"} << QByteArrayList{"2"};
        QTest::newRow("utf-8") << QByteArray("QT_INSTALL_PREFIX:/opt/\xc3\xa9t\xc3\xa9\n")
                               << QStringList{"QT_INSTALL_PREFIX"} << QByteArrayList{"/opt/\xc3\xa9t\xc3\xa9"};
        QTest::newRow("empty") << QByteArray() << QStringList() << QByteArrayList();
    }

    void readQmakeOutput()
    {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, keys);
        QFETCH(QByteArrayList, values);

        const QHash<QString, QByteArray> parsed = QtPatch::readQmakeOutput(output);
        // A QHash has no fixed order, so the keys are sorted before comparing. Comparing the whole
        // list also catches keys that should not be there.
        QStringList parsedKeys = parsed.keys();
        parsedKeys.sort();
        QCOMPARE(parsedKeys, keys);
        for (int i = 0; i < keys.size(); ++i) {
            QCOMPARE(parsed.value(keys.at(i)), values.at(i));
        }
    }

    void qmakeValues_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("makeExecutable");
        QTest::addColumn<int>("expectedRuns");
        QTest::addColumn<QString>("expectedOutput");
        QTest::addColumn<bool>("answers");

        // An empty script means that no file is written at all. The %Q in the expected output
        // stands for the path of qmake, which is known only at run time.
        QTest::newRow("missing") << QByteArray() << false << 0 << "%Q is not existing" << false;
        QTest::newRow("not executable") << QByteArray("echo A:1") << false << 0 << "%Q is not executable" << false;
        QTest::newRow("answers") << QByteArray("echo QT_INSTALL_PREFIX:/old") << true << 1 << "QT_INSTALL_PREFIX:/old\n"
                                 << true;
        // Writes only to standard error, which must not appear in the output. A run that ends
        // without an answer is tried again, three times in all.
        QTest::newRow("silent") << QByteArray("echo noise >&2") << true << 3 << "" << false;
        // The shell sends the signal to itself after printing. The printed text is still handed
        // over, but it yields no values, and there is no second attempt.
        QTest::newRow("crashing") << QByteArray("echo partial; kill -SEGV $$") << true << 1 << "partial\n" << false;
    }

    // Each run that ended adds its output; a crash ends the attempts at once,
    // a missing or non-executable qmake is not started at all.
    void qmakeValues()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, makeExecutable);
        QFETCH(int, expectedRuns);
        QFETCH(QString, expectedOutput);
        QFETCH(bool, answers);

        QTemporaryDir dir;
        const QString qmake = dir.filePath(QStringLiteral("bin/qmake"));
        if (!script.isEmpty()) {
            QVERIFY(writeQmake(qmake, script));
            if (!makeExecutable) {
                QVERIFY(QFile::setPermissions(qmake, QFile::ReadOwner | QFile::WriteOwner));
            }
        }
        // Filled beforehand to show that qmakeValues() appends to the caller's buffer and does not
        // clear it.
        QByteArray output("before:");
        const QHash<QString, QByteArray> values = QtPatch::qmakeValues(qmake, &output);
        QCOMPARE(values.isEmpty(), !answers);
        QCOMPARE(QString::fromUtf8(output),
                 QStringLiteral("before:") + QString(expectedOutput).replace(QLatin1String("%Q"), qmake));
        QCOMPARE(runs(qmake), expectedRuns);
    }

    // The one slow test: every run is waited for 10 s, then killed.
    void hangingQmakeIsKilledThreeTimes()
    {
        QTemporaryDir dir;
        const QString qmake = dir.filePath(QStringLiteral("bin/qmake"));
        // exec puts sleep in place of the shell, so the kill hits the sleeping process itself.
        // Otherwise the shell would die and sleep could live on with the output pipe open.
        QVERIFY(writeQmake(qmake, "exec sleep 60"));
        QElapsedTimer timer;
        timer.start();
        QByteArray output;
        QVERIFY(QtPatch::qmakeValues(qmake, &output).isEmpty());
        QCOMPARE(runs(qmake), 3);
        QVERIFY(output.isEmpty());
        // Three waits of 10 s give at least 30000 ms. There is no upper bound, as a slow machine
        // may take longer.
        QVERIFY(timer.elapsed() >= 30000);
    }

    void patchBinaryFileKeepsSize()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lib"));
        // "/twelve/byte" has 12 bytes and "/five" has 5, so 12 - 5 = 7 NUL bytes fill each gap.
        const QByteArray nuls(7, '\0');
        // The text is split after the escape because the c and d that follow are hex digits and
        // would be read as part of it. The old value occurs three times, the last time right at
        // the end of the file.
        const QByteArray content = "ab/twelve/byte\x01"
                                   "cd/twelve/byteef/twelve/byte";
        QVERIFY(writeFile(path, content));
        QVERIFY(QtPatch::patchBinaryFile(path, "/twelve/byte", "/five"));
        QCOMPARE(readFile(path), "ab/five" + nuls +
                                     "\x01"
                                     "cd/five" +
                                     nuls + "ef/five" + nuls);

        // The device form, left at the start for the next value.
        QVERIFY(writeFile(path, "x123456789012y123456789012"));
        // The digits form 12 bytes and "abcde" has 5, which again leaves 7 NUL bytes. The third
        // call replaces text of equal length, so those bytes stay as they are.
        QFile file(path);
        QVERIFY(QtPatch::openFileForPatching(&file));
        QVERIFY(QtPatch::patchBinaryFile(&file, "123456789012", "abcde"));
        QCOMPARE(file.pos(), qint64(0));
        // An old value that does not occur is no error: nothing is written and the call succeeds.
        QVERIFY(QtPatch::patchBinaryFile(&file, "nothing", "here"));
        QVERIFY(QtPatch::patchBinaryFile(&file, "abcde", "ABCDE"));
        file.close();
        QCOMPARE(readFile(path), "xABCDE" + nuls + "yABCDE" + nuls);

        QVERIFY(!QtPatch::patchBinaryFile(dir.filePath(QStringLiteral("missing")), "a", "b"));
    }

    void patchBinaryFileRefuses_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("oldValue");
        QTest::newRow("read only") << int(QIODevice::ReadOnly) << QByteArray("old");
        QTest::newRow("write only") << int(QIODevice::WriteOnly) << QByteArray("old");
        // Text mode translates line ends, which could change bytes and the size of a binary.
        QTest::newRow("text mode") << int(QIODevice::ReadWrite | QIODevice::Text) << QByteArray("old");
        // An empty value would match at every position, so there is nothing sensible to replace.
        QTest::newRow("empty old value") << int(QIODevice::ReadWrite) << QByteArray();
    }

    void patchBinaryFileRefuses()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, oldValue);
        QByteArray content("an old value");
        QBuffer buffer(&content);
        // Unlike a QFile, a QBuffer opened for writing only keeps its content, so the comparison
        // at the end holds for that row too.
        QVERIFY(buffer.open(QIODevice::OpenMode(mode)));
        QVERIFY(!QtPatch::patchBinaryFile(&buffer, oldValue, "new"));
        QCOMPARE(content, QByteArray("an old value"));
    }

    void patchBinaryFileReportsFailedWrite()
    {
        FailingWriteDevice device("an old value");
        QVERIFY(device.open(QIODevice::ReadWrite));
        // The expected message has to be announced before the call that prints it, and the test
        // also fails if it never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^qpatch: error: Writing to")));
        QVERIFY(!QtPatch::patchBinaryFile(&device, "old", "new"));
    }

    // A write that fails is reported and never costs the old content: a
    // text file and a binary each keep it whole, with no file left beside.
    void failedWritesKeepFiles()
    {
        QTemporaryDir dir;
        const QString text = dir.filePath(QStringLiteral("Qt5Core.pc"));
        const QString binary = dir.filePath(QStringLiteral("libQt5Core.so"));
        // The text has 34 bytes, and each of its two old paths would grow from 7 to 80 bytes,
        // giving 34 + 2 * 73 = 180. The binary has 67 bytes and would end at 60 + 50 = 110. Both
        // start below the limit of 100 set further down and would cross it.
        const QByteArray textContent = "prefix=/old/qt\nlibdir=/old/qt/lib\n";
        const QByteArray binaryContent = QByteArray(60, 'x') + "/old/qt";
        QVERIFY(writeFile(text, textContent));
        QVERIFY(writeFile(binary, binaryContent));
        {
            // Kept in a block of its own because the limit holds for the whole process, including
            // a test log that is written to a file. It must be gone before the results are
            // checked.
            FileSizeLimit limit(100);
            QVERIFY(limit.isSet());
            const bool patched = QtPatch::patchTextFile(text, {{"/old/qt", QByteArray(80, 'n')}});
            QVERIFY(!patched);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^qpatch: error: Writing to")));
            QVERIFY(!QtPatch::patchBinaryFile(binary, "/old/qt", QByteArray(50, 'n')));
        }
        QCOMPARE(readFile(text), textContent);
        // Hidden files are listed too, so a temporary file left under a hidden name would be
        // noticed.
        QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        files.sort();
        QCOMPARE(files, (QStringList{"Qt5Core.pc", "libQt5Core.so"}));
        QCOMPARE(readFile(binary), binaryContent);
    }

    void openFileForPatchingRefusesOpenFile()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("f")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A file that is already open is refused, and its mode is left as the caller set it.
        QVERIFY(!QtPatch::openFileForPatching(&file));
        QCOMPARE(file.openMode(), QIODevice::WriteOnly);
    }

    void patchTextFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Qt5Core.pc"));
        QVERIFY(writeFile(path, "prefix=/old/qt\nlib=\\old\\qt\\lib\n",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        // Whatever stands at the name a rewrite passes through (the user's
        // own draft) stays as it is.
        QVERIFY(writeFile(path + QStringLiteral(".new"), "the user's draft\n", QFile::ReadOwner | QFile::WriteOwner));
        // One pair for each slash form of the old folder. Only the matched part is replaced:
        // \old\qt\lib becomes /new/qt\lib, and the backslash before lib remains.
        QHash<QByteArray, QByteArray> pairs{{"/old/qt", "/new/qt"}, {"\\old\\qt", "/new/qt"}};
        QVERIFY(QtPatch::patchTextFile(path, pairs));
        QCOMPARE(readFile(path + QStringLiteral(".new")), QByteArray("the user's draft\n"));
        // Removed so that the listing further down can demand a single file and reveal anything
        // the rewrite left behind.
        QVERIFY(QFile::remove(path + QStringLiteral(".new")));
        QCOMPARE(readFile(path), QByteArray("prefix=/new/qt\nlib=/new/qt\\lib\n"));
        // Qt also reports what the current user may do as separate flags, which depend on who runs
        // the test. The mask leaves only the nine Unix mode bits.
        const QFile::Permissions unixBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                            QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                            QFile::ExeOther;
        QCOMPARE(QFileInfo(path).permissions() & unixBits, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Qt5Core.pc"});

        // Nothing to replace: the same bytes.
        QVERIFY(QtPatch::patchTextFile(path, {{"/absent", "/x"}}));
        QCOMPARE(readFile(path), QByteArray("prefix=/new/qt\nlib=/new/qt\\lib\n"));

        QVERIFY(!QtPatch::patchTextFile(dir.filePath(QStringLiteral("missing")), pairs));
        // The failed call must not create the file it could not find.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing"))));
    }

    void getDirContent()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(writeFile(root + QStringLiteral("/a.prl"), "x"));
        QVERIFY(writeFile(root + QStringLiteral("/lib/deep/B.PRL"), "x"));
        QVERIFY(writeFile(root + QStringLiteral("/.hiddenDir/c.pc"), "x"));
        QVERIFY(writeFile(root + QStringLiteral("/lib/.d.pc"), "x"));
        QVERIFY(writeFile(root + QStringLiteral("/lib/e.txt"), "x"));
        QTemporaryDir other;
        QVERIFY(writeFile(other.path() + QStringLiteral("/f.pc"), "x"));
        // The file behind the linked folder matches the filter, so it would be found if the search
        // went through links.
        QVERIFY(QFile::link(other.path(), root + QStringLiteral("/linked")));
        // A link to a matching file inside the tree is left out too, so a.prl is not returned a
        // second time under another name.
        QVERIFY(QFile::link(root + QStringLiteral("/a.prl"), root + QStringLiteral("/g.prl")));

        QtPatchOperation operation;
        // Two things are easy to miss here: the filter ignores case, as B.PRL shows, and a hidden
        // folder is searched although a hidden file such as .d.pc is skipped. The order of the
        // result is not relied on, hence the sort.
        QStringList found = operation.getDirContent(root, {QStringLiteral("*.prl"), QStringLiteral("*.pc")});
        found.sort();
        QCOMPARE(found, (QStringList{root + "/.hiddenDir/c.pc", root + "/a.prl", root + "/lib/deep/B.PRL"}));
    }

    void relocatesQtTree_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("qmake runs") << false;
        QTest::newRow("stored answer, key in small letters") << true;
    }

    // Fields rewritten in place with their size kept, text files in every
    // slash form; hidden files and files behind links out of the tree stay.
    void relocatesQtTree()
    {
        QFETCH(bool, stored);
        QTemporaryDir dir;
        QTemporaryDir outsideDir;
        // The expected contents are built from this path, so links in the temporary folder's own
        // path are resolved first. The space in the name checks that such folders work from start
        // to end.
        const QString qt = QDir(dir.path()).canonicalPath() + QStringLiteral("/new qt");
        const QString outside = outsideDir.filePath(QStringLiteral("outside.pc"));
        layQtTree(qt, outside);
        const QByteArray newPath = QFile::encodeName(qt);

        // Declared before the operation, which is given a pointer to it, so that the core is
        // destroyed after the operation.
        PackageManagerCore core;
        QtPatchOperation operation;
        if (stored) {
            core.setValue(QStringLiteral("QmakeOut"), QString::fromUtf8(qmakeAnswer));
            operation.setValue(QStringLiteral("installer"), QVariant::fromValue(&core));
            // The key argument stands between type and folder here, last in some other tests and
            // first in folderLength(), so its position must not matter. The letter case of the key
            // and of "QT5" must not matter either.
            operation.setArguments({QStringLiteral("linux"), QStringLiteral("qmakeoutputinstallerkey=QmakeOut"), qt,
                                    QStringLiteral("QT5")});
        } else {
            QVERIFY(writeQmake(qt + QStringLiteral("/bin/qmake"), "printf '" + qmakeAnswer + "'"));
            operation.setArguments({QStringLiteral("linux"), qt, QStringLiteral("qt5")});
        }
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        // With a stored answer there is no qmake in the tree at all. Without one, a single run has
        // to be enough.
        QCOMPARE(runs(qt + QStringLiteral("/bin/qmake")), stored ? 0 : 1);

        // The size is compared first, because a shift of even one byte would move everything
        // behind it in a real library.
        const QByteArray library = readFile(qt + QStringLiteral("/lib/libQt5Core.so"));
        QCOMPARE(library.size(), coreLibrary("/old/qt").size());
        QCOMPARE(library, "\x7f"
                          "ELF head" +
                              field("qt_prfxpath=" + newPath) + "middle" + field("qt_libspath=" + newPath + "/lib") +
                              field("qt_docspath=" + newPath + "/doc") + "tail");
        QCOMPARE(readFile(qt + QStringLiteral("/lib/pkgconfig/Qt5Core.pc")),
                 "prefix=" + newPath + "\nlibdir=" + newPath + "/lib\n");
        // The backslash before lib is not part of the old folder and stays, while both spellings
        // of the folder turn into the same new path.
        QCOMPARE(readFile(qt + QStringLiteral("/lib/libQt5Core.prl")),
                 "QMAKE_PRL_LIBS = -L" + newPath + "\\lib " + newPath + "\n");
        QCOMPARE(readFile(qt + QStringLiteral("/mkspecs/default-host/qmake.conf")),
                 "include(" + newPath + "/mkspecs)\n");
        QCOMPARE(readFile(qt + QStringLiteral("/lib/.hidden.pc")), QByteArray("prefix=/old/qt\n"));
        QCOMPARE(readFile(outside), QByteArray("prefix=/old/qt\n"));
        QVERIFY(QFileInfo(qt + QStringLiteral("/lib/outside.pc")).isSymLink());

        // The undo reports success but does not bring the old paths back: the file still names the
        // new folder.
        QVERIFY(operation.undoOperation());
        QCOMPARE(readFile(qt + QStringLiteral("/lib/pkgconfig/Qt5Core.pc")),
                 "prefix=" + newPath + "\nlibdir=" + newPath + "/lib\n");
    }

    // A text file that cannot be rewritten fails the patch instead of leaving
    // the old folder in the tree unseen.
    void unpatchableTextFileFails()
    {
        QTemporaryDir dir;
        QTemporaryDir outsideDir;
        const QString qt = QDir(dir.path()).canonicalPath() + QStringLiteral("/new qt");
        layQtTree(qt, outsideDir.filePath(QStringLiteral("outside.pc")));
        // A folder is put where the patch list names a file. It cannot be opened as a file even by
        // root, whom missing permissions would not stop.
        const QString unreadable = qt + QStringLiteral("/mkspecs/default-host/qmake.conf");
        QVERIFY(QFile::remove(unreadable));
        QVERIFY(QDir().mkpath(unreadable));

        PackageManagerCore core;
        core.setValue(QStringLiteral("QmakeOut"), QString::fromUtf8(qmakeAnswer));
        QtPatchOperation operation;
        operation.setValue(QStringLiteral("installer"), QVariant::fromValue(&core));
        operation.setArguments(
            {QStringLiteral("linux"), QStringLiteral("qmakeoutputinstallerkey=QmakeOut"), qt, QStringLiteral("qt5")});
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), int(Operation::OperationError));
        QCOMPARE(operation.errorString(), QStringLiteral("Qt patch error: Can not patch %1.").arg(unreadable));
    }

    // A stored answer naming a folder outside Latin-1 still finds it.
    void storedAnswerIsReadAsUtf8()
    {
        QTemporaryDir dir;
        const QString qt = QDir(dir.path()).canonicalPath() + QStringLiteral("/qt");
        // These letters have no place in Latin-1. Converted that way, the old path would no longer
        // match the UTF-8 bytes in the file, and nothing would be replaced.
        const QString old = QStringLiteral("/opt/\u0119tude/\u4e2d/qt");
        QVERIFY(writeFile(qt + QStringLiteral("/lib/pkgconfig/Qt5Core.pc"), "prefix=" + old.toUtf8() + "\n"));
        PackageManagerCore core;
        core.setValue(QStringLiteral("answer"), QStringLiteral("QT_INSTALL_PREFIX:") + old + QLatin1Char('\n'));
        QtPatchOperation operation;
        operation.setValue(QStringLiteral("installer"), QVariant::fromValue(&core));
        operation.setArguments({QStringLiteral("linux"), qt, QStringLiteral("QmakeOutputInstallerKey=answer")});
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QCOMPARE(readFile(qt + QStringLiteral("/lib/pkgconfig/Qt5Core.pc")), "prefix=" + qt.toUtf8() + "\n");
    }

    void folderLength_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("passes");
        // "qt_prfxpath=" and 255 bytes make 267, which leaves one NUL byte to end the value in its
        // field of 268. With 256 bytes there would be no room for it.
        QTest::newRow("255") << 255 << true;
        QTest::newRow("256") << 256 << false;
    }

    // The limit counts UTF-8 bytes: the name is made of two-byte letters.
    void folderLength()
    {
        QFETCH(int, bytes);
        QFETCH(bool, passes);
        QTemporaryDir dir;
        QString qt = QDir(dir.path()).canonicalPath() + QLatin1Char('/');
        // Each letter takes two bytes, and an odd remainder is filled with one x. If the temporary
        // path has 30 bytes, 225 are left for a total of 255: 112 letters and one x. That is only
        // 143 characters, so counting characters would give another result.
        const int left = bytes - qt.toUtf8().size();
        qt += QString(left / 2, QChar(0xe9)) + QString(left % 2, QLatin1Char('x'));
        QCOMPARE(qt.toUtf8().size(), bytes);
        QVERIFY(writeFile(qt + QStringLiteral("/lib/libQt5Core.so"), coreLibrary("/old/qt")));

        PackageManagerCore core;
        core.setValue(QStringLiteral("answer"), QString::fromUtf8(qmakeAnswer));
        QtPatchOperation operation;
        operation.setValue(QStringLiteral("installer"), QVariant::fromValue(&core));
        operation.setArguments(
            {QStringLiteral("QmakeOutputInstallerKey=answer"), QStringLiteral("linux"), qt, QStringLiteral("qt5")});
        QCOMPARE(operation.performOperation(), passes);
        if (passes) {
            // The NUL byte after the path shows that nothing of the old value is left behind it.
            QVERIFY(readFile(qt + QStringLiteral("/lib/libQt5Core.so")).contains("qt_prfxpath=" + qt.toUtf8() + '\0'));
        } else {
            QCOMPARE(operation.error(), int(Operation::OperationError));
            QCOMPARE(operation.errorString(),
                     QStringLiteral("Qt patch error: new Qt dir(%1)\nneeds to be less than 255 characters.").arg(qt));
            // The length has to be checked before the first write, as the library must still be
            // the original.
            QCOMPARE(readFile(qt + QStringLiteral("/lib/libQt5Core.so")), coreLibrary("/old/qt"));
        }
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("withCore");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<QString>("errorText");

        // In the rows below, %D stands for the folder of the tree, which the test fills in both in
        // the arguments and in the expected text.
        const QByteArray good = qmakeAnswer;
        // The number given in the message includes the key argument. Key and type alone count as 2
        // and are refused because no folder is left, while type and folder without a key get past
        // this check.
        const QString invalid = QStringLiteral("Invalid arguments in QtPatch: %1 arguments given, 3 or 4 expected.");
        QTest::newRow("one argument") << QStringList{"linux"} << good << true << 1 << invalid.arg(1);
        QTest::newRow("five arguments") << QStringList{"linux", "%D", "qt5", "a", "b"} << good << true << 1
                                        << invalid.arg(5);
        QTest::newRow("key and type only")
            << QStringList{"QmakeOutputInstallerKey=answer", "linux"} << good << true << 1 << invalid.arg(2);
        // The core is not handed to the operation in this row, so the key has nowhere to look up
        // its value.
        QTest::newRow("key without core")
            << QStringList{"linux", "%D", "QmakeOutputInstallerKey=answer"} << good << false << 128
            << "Needed installer object in \"QtPatch\" operation is empty.";
        QTest::newRow("unknown type") << QStringList{"solaris", "%D"} << good << true << 1
                                      << "First argument should be 'linux', 'mac' or 'windows'. No other type is "
                                         "supported at this time.";
        // Only "answer" is ever set on the core, so "other" yields an empty value. That is an
        // error and does not fall back to running qmake.
        QTest::newRow("key value empty") << QStringList{"linux", "%D", "QmakeOutputInstallerKey=other"} << good << true
                                         << 128
                                         << "Could not find the needed QmakeOutputInstallerKey(other) value on the "
                                            "installer object. The ConsumeOutput operation on the valid qmake needs to "
                                            "be called first.";
        QTest::newRow("no qmake") << QStringList{"linux", "%D"} << QByteArray() << true << 128
                                  << "QMake from the current Qt version \n(%D/bin/qmake)is not existing. Please file a "
                                     "bugreport with this dialog.";
        QTest::newRow("Mac has no list") << QStringList{"Mac", "%D", "QmakeOutputInstallerKey=answer"} << good << true
                                         << 128 << "Qt patch error: Can not open .(No file name specified)";
        // Depends on the resource that noMacListForEmbArmAlone() shows to be absent.
        QTest::newRow("mac emb-arm has no list")
            << QStringList{"mac", "%D", "emb-arm", "QmakeOutputInstallerKey=answer"} << good << true << 128
            << "Qt patch error: Can not open :/files-to-patch-macx-emb-arm.(No such file or directory)";
        // Other paths are present, but without the prefix the old folder itself is unknown, and
        // the operation has to stop before it patches anything.
        QTest::newRow("no prefix in the answer")
            << QStringList{"linux", "%D", "qt5", "QmakeOutputInstallerKey=answer"}
            << QByteArray("QT_INSTALL_LIBS:/old/qt/lib\nQT_INSTALL_DOCS:/old/qt/doc\n") << true << 128
            << "The installer was not able to get the unpatched path from \n%D/bin/qmake.(maybe it is broken or "
               "removed)\nIt tried to patch the Qt binaries, but all other files in Qt are unpatched.\nThis could "
               "result in a broken Qt version.\nSometimes it helps to restart the installer with a switched off "
               "antivirus software.";
    }

    // Every failure names its cause and, whatever the step, leaves every file
    // of the tree as it was.
    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, answer);
        QFETCH(bool, withCore);
        QFETCH(int, errorCode);
        QFETCH(QString, errorText);

        QTemporaryDir dir;
        QTemporaryDir outsideDir;
        const QString qt = QDir(dir.path()).canonicalPath();
        layQtTree(qt, outsideDir.filePath(QStringLiteral("outside.pc")));
        // Taken after the tree is laid and before the operation runs, so that any later difference
        // comes from the operation.
        const QMap<QString, QByteArray> before = snapshot(qt);

        PackageManagerCore core;
        core.setValue(QStringLiteral("answer"), QString::fromUtf8(answer));
        std::unique_ptr<Operation> operation(
            XoUpdater::UpdateOperationFactory::instance().createInstance(QStringLiteral("QtPatch")));
        if (withCore) {
            operation->setValue(QStringLiteral("installer"), QVariant::fromValue(&core));
        }
        // QFETCH made a local copy of the row's list, so it can be changed in place.
        for (QString &argument : arguments) {
            argument.replace(QLatin1String("%D"), qt);
        }
        operation->setArguments(arguments);
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), errorCode);
        QCOMPARE(operation->errorString(), QString(errorText).replace(QLatin1String("%D"), qt));
        QCOMPARE(snapshot(qt), before);
    }

    void relocatesInstallNames_data()
    {
        QTest::addColumn<bool>("toolFails");
        QTest::newRow("tools work") << false;
        QTest::newRow("install_name_tool fails") << true;
    }

    // The libraries of lib/ get their own paths as ids and load each other
    // from the new folder; a failing tool's error becomes the operation's,
    // before any listed file is touched.
    void relocatesInstallNames()
    {
        QFETCH(bool, toolFails);
        MachOFixture::Builder builder;
        QVERIFY(builder.prepare());
        // This stub carries the old path as its install name and is passed to the build of
        // libQt5Gui below, whose load entry is later expected to name the new folder.
        const QString oldCore =
            builder.stub(QStringLiteral("libQt5Core.dylib"), QStringLiteral("/old/qt/lib/libQt5Core.dylib"));
        QTemporaryDir dir;
        const QString qt = QDir(dir.path()).canonicalPath() + QStringLiteral("/qt");
        QVERIFY(builder.library(qt + "/lib/libQt5Core.dylib", "/old/qt/lib/libQt5Core.dylib"));
        QVERIFY(builder.library(qt + "/lib/libQt5Gui.dylib", "/old/qt/lib/libQt5Gui.dylib", {oldCore}));
        QVERIFY(writeFile(qt + QStringLiteral("/lib/Qt5Gui.prl"), "QMAKE_PRL_BUILD_DIR = /old/qt/lib\n"));

        QTemporaryDir tools;
        const QByteArray originalPath = qgetenv("PATH");
        if (toolFails) {
            // Passes otool calls on to the real tool and refuses the rest with exit code 3.
            // Reading the libraries still works that way, and the first attempt to change one
            // fails.
            QVERIFY(writeFile(tools.filePath(QStringLiteral("xcrun")),
                              "#!/bin/sh\ncase \"$1\" in\notool) shift; exec llvm-otool-14 \"$@\";;\nesac\n"
                              "echo refused; exit 3\n",
                              executable));
            // Put in front of the old PATH so that this xcrun is found first while the other tools
            // stay within reach.
            qputenv("PATH", QFile::encodeName(tools.path()) + ':' + originalPath);
        }
        PackageManagerCore core;
        core.setValue(QStringLiteral("answer"), QString::fromUtf8(qmakeAnswer));
        QtPatchOperation operation;
        operation.setValue(QStringLiteral("installer"), QVariant::fromValue(&core));
        operation.setArguments(
            {QStringLiteral("mac"), qt, QStringLiteral("qt5"), QStringLiteral("QmakeOutputInstallerKey=answer")});
        const bool performed = operation.performOperation();
        // Restored before the first check, because a failing check returns from the function at
        // once and would leave the changed PATH to the tests that follow.
        qputenv("PATH", originalPath);

        const QString system = QStringLiteral("load /usr/lib/libSystem.B.dylib");
        if (toolFails) {
            QVERIFY(!performed);
            QCOMPARE(operation.error(), int(Operation::OperationError));
            // Only the beginning is compared: the command, its path and the tool's name. The
            // option and file that follow are left open.
            QVERIFY2(operation.errorString().startsWith(QStringLiteral("Command %1/xcrun failed.\nArguments: "
                                                                       "install_name_tool -")
                                                            .arg(tools.path())),
                     qPrintable(operation.errorString()));
            QCOMPARE(readFile(qt + QStringLiteral("/lib/Qt5Gui.prl")),
                     QByteArray("QMAKE_PRL_BUILD_DIR = /old/qt/lib\n"));
            return;
        }
        QVERIFY2(performed, qPrintable(operation.errorString()));
        // The first entry is the library's own id and the rest are the libraries it loads. The
        // system library lies outside the old folder and has to stay unchanged.
        QCOMPARE(MachOFixture::installNames(qt + "/lib/libQt5Core.dylib"),
                 (QStringList{"id " + qt + "/lib/libQt5Core.dylib", system}));
        QCOMPARE(MachOFixture::installNames(qt + "/lib/libQt5Gui.dylib"),
                 (QStringList{"id " + qt + "/lib/libQt5Gui.dylib", "load " + qt + "/lib/libQt5Core.dylib", system}));
        QCOMPARE(readFile(qt + QStringLiteral("/lib/Qt5Gui.prl")), "QMAKE_PRL_BUILD_DIR = " + qt.toUtf8() + "/lib\n");
    }

    // Library names of which one begins with all of another but its last
    // character share every beginning: the grouping must still end.
    void libraryGroupingEnds()
    {
        QTemporaryDir dir;
        const QString qt = QDir(dir.path()).canonicalPath();
        // For example "libx.dyli.dylib" begins with "libx.dyli", which is "libx.dylib" without its
        // last letter. The liby pair goes one step further, as there the whole shorter name is the
        // beginning of the longer one.
        for (const char *name :
             {"libx.dylib", "libx.dyli.dylib", "liby.dylib", "liby.dylib2.dylib", "libz.dylib", "libz.dyli_.dylib"}) {
            // The content is plain text on purpose: files that merely have a library's name must
            // not make the operation fail.
            QVERIFY(writeFile(qt + QStringLiteral("/lib/") + QLatin1String(name), "not a binary"));
        }
        QVERIFY(writeFile(qt + QStringLiteral("/lib/libQt5Core.so"), coreLibrary("/old/qt")));
        PackageManagerCore core;
        core.setValue(QStringLiteral("answer"), QString::fromUtf8(qmakeAnswer));
        QtPatchOperation operation;
        operation.setValue(QStringLiteral("installer"), QVariant::fromValue(&core));
        operation.setArguments(
            {QStringLiteral("linux"), qt, QStringLiteral("qt5"), QStringLiteral("QmakeOutputInstallerKey=answer")});
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        // Reaching this point shows that the grouping ended. The check makes sure that the
        // patching after it was still done.
        QVERIFY(readFile(qt + QStringLiteral("/lib/libQt5Core.so")).contains("qt_prfxpath=" + qt.toUtf8() + '\0'));
    }
};

QTEST_GUILESS_MAIN(tst_QtPatch)

#include "tst_qtpatch.moc"
