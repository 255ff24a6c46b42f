/*
 * Tests an archive layer built on a 7-Zip plug-in, covering plug-in loading, format detection, the
 * stream adapters around QIODevice, the per-device cache of open archives, error texts, item
 * properties and Windows-style time conversion. The class setup first writes plain files into a
 * temporary folder and packs them with the external 7z and python3 programs; later tests open
 * those results by name, so file names, sizes and contents there are shared state. Table-driven
 * tests take their rows from the function of the same name ending in _data. The stream tests call
 * the COM-style methods directly and check both the result code and the reported byte count. The
 * plug-in, the format registry, the stored last error and the archive cache are reached through
 * static or free functions, so their state can carry over from one test to the next.
 */
#include "archive/lib7z_facade.h"
#include "archive/lib7z_facade_p.h"
#include "archive/lib7z_filetime.h"
#include "archive/lib7z_formats.h"
#include "archive/sevenzip_plugin.h"

#include <QBuffer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "archivetestsupport.h"
#include "../support/programend.h"

#include <ctime>

#include <dlfcn.h>

using namespace Lib7z;

namespace {

using namespace ArchiveTest;

// A device whose reads fail.
class FailingDevice : public QIODevice
{
public:
    // Opened at once because QIODevice rejects reads on a closed device before it calls readData,
    // and the test needs the failure to come from readData itself.
    FailingDevice() { open(QIODevice::ReadOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64) override { return -1; }
};

// The data reaches the disk when the local QFile is destroyed on return, so callers can pass the
// path to another process straight away. QVERIFY2 leaves this helper, not its caller: a failed
// open marks the running test as failed, but the caller carries on.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.write(data);
}

// Builds the expected FILETIME count independently of the code under test. A FILETIME tick is 100
// ns, so one millisecond is 10000 ticks: 1000 ms after the Unix epoch gives 10000000 plus the
// epoch offset.
quint64 fileTimeOf(const QDateTime &utc)
{
    return quint64(utc.toMSecsSinceEpoch()) * 10000 + kFileTimeUnixEpoch;
}

} // namespace

// Qt Test runs the private slots in the order of declaration, with initTestCase before the others.
// If initTestCase fails, the remaining tests are not run, so they may rely on its files being
// there.
class tst_Lib7z : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void pluginLoadsAndRegistersOnlyOurFormats();
    void noGlobalSymbolShadowsThePlugin();
    void incompatiblePluginIsRefused_data();
    void incompatiblePluginIsRefused();

    void supportedArchives_data();
    void supportedArchives();
    void supportedArchiveKeepsPosition();

    void inStreamSeeks_data();
    void inStreamSeeks();
    void inStreamReadFailures();
    void outStreamOpensAndReports();
    void outStreamOwnership();

    void cacheOpensOncePerDevice();
    void cacheKeepsNothingAfterFailure();

    void errorMessages_data();
    void errorMessages();
    void storedErrorWinsOverCode();

    void propertyReaders();
    void permissionsFromUnixMode_data();
    void permissionsFromUnixMode();

    void fileEqualityAndOrder();

    void fileTimes_data();
    void fileTimes();
    void systemTimeRoundTrip();

private:
    // Owns the folder on disk and removes it when the test object is destroyed; m_fixtures is just
    // its path.
    QTemporaryDir m_dir;
    QString m_fixtures;
};

void tst_Lib7z::initTestCase()
{
    // Every conversion must be UTC; a zone with daylight saving shows any slip into local time.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library pick up the new TZ value; changing the environment alone need not affect
    // a zone that was already read.
    tzset();

    QVERIFY(m_dir.isValid());
    m_fixtures = m_dir.path();
    // The line is 22 bytes long, so the file has 22 * 50 = 1100 bytes. propertyReaders expects
    // exactly this size.
    writeFile(m_fixtures + QStringLiteral("/hello.txt"), QByteArray("Hello, archive world.\n").repeated(50));
    // 3000 bytes of the letter x; propertyReaders looks for this size too, and it must differ from
    // that of hello.txt for the two items to be told apart.
    QByteArray zeros(3000, 'x');
    writeFile(m_fixtures + QStringLiteral("/data.bin"), zeros);
    // An empty array is the result expected from run7z here; comparing, rather than testing for
    // emptiness, prints whatever it returned when the step fails.
    QCOMPARE(run7z({"a", "-bd", "arc.7z", "hello.txt", "data.bin"}, m_fixtures), QByteArray());
    QCOMPARE(run7z({"a", "-bd", "-txz", "hello.txt.xz", "hello.txt"}, m_fixtures), QByteArray());
    // The 7z command cannot write the lzma format; Python's lzma module writes the same "alone" format.
    QProcess python;
    python.setWorkingDirectory(m_fixtures);
    python.start(QStringLiteral("python3"),
                 {"-c", "import lzma; open('hello.txt.lzma', 'wb').write("
                        "lzma.compress(open('hello.txt', 'rb').read(), format=lzma.FORMAT_ALONE))"});
    QVERIFY(TestSupport::waitForProgram(python, 30000).succeeded());
    // Lets the 7z program confirm that it accepts the file written by Python, so that a later
    // failure points at the code under test and not at the fixture.
    QCOMPARE(run7z({"t", "hello.txt.lzma"}, m_fixtures), QByteArray());
    QCOMPARE(run7z({"a", "-bd", "-tzip", "hello.zip", "hello.txt"}, m_fixtures), QByteArray());
    // These copies have names that do not give the format away, so detection has to work from the
    // contents.
    QFile::copy(m_fixtures + QStringLiteral("/hello.txt.xz"), m_fixtures + QStringLiteral("/renamed.bin"));
    QFile::copy(m_fixtures + QStringLiteral("/hello.txt.lzma"), m_fixtures + QStringLiteral("/lzma-noext"));

    // Split volumes of an archive that does not compress, so that there are several.
    QByteArray random(200 * 1024, '\0');
    for (int i = 0; i < random.size(); ++i) {
        random[i] = char(QRandomGenerator::global()->bounded(256));
    }
    writeFile(m_fixtures + QStringLiteral("/random.bin"), random);
    // 200 KiB is 204800 bytes and a volume holds 65536, so three volumes take 196608 and the
    // remaining 8192 bytes plus the archive's own headers go into a fourth. That is why
    // split.7z.004 must exist.
    QCOMPARE(run7z({"a", "-bd", "-v64k", "split.7z", "random.bin"}, m_fixtures), QByteArray());
    QVERIFY(QFile::exists(m_fixtures + QStringLiteral("/split.7z.004")));
}

// Compares the complete sorted list of names, so an extra format fails the test just as a lacking
// one does. Names are lowered first, which makes the check independent of the plug-in's spelling.
// The xz handler is also created, to show that a registered format can be instantiated.
void tst_Lib7z::pluginLoadsAndRegistersOnlyOurFormats()
{
    const SevenZipPlugin &plugin = SevenZipPlugin::instance();
    QVERIFY2(plugin.version() >= 0x00170000, qPrintable(QString::number(plugin.version(), 16)));

    const FormatRegistry &registry = FormatRegistry::instance();
    QStringList names;
    for (const ArchiveFormat &format : registry.formats()) {
        names << format.name.toLower();
    }
    names.sort();
    QCOMPARE(names, QStringList({"7z", "lzma", "lzma86", "split", "xz"}));
    const ArchiveFormat &sevenZip = registry.formats().at(registry.indexOf(QStringLiteral("7z")));
    // The length is given explicitly and the bytes are compared as binary data, not as text.
    QCOMPARE(sevenZip.signature, QByteArray("7z\xBC\xAF\x27\x1C", 6));
    QVERIFY(sevenZip.extensions.contains(QStringLiteral("7z")));
    QVERIFY(registry.formats().at(registry.indexOf(QStringLiteral("lzma"))).isArc);
    QVERIFY(registry.createHandler(registry.indexOf(QStringLiteral("xz"))));
}

void tst_Lib7z::noGlobalSymbolShadowsThePlugin()
{
    // The plug-in binds its own exported names through the global scope first: a global definition of
    // one of them in our program would be called by the plug-in in place of its own.
    SevenZipPlugin::instance();
    // The last two entries are mangled C++ names, for functions that take FILETIME and SYSTEMTIME
    // from the global namespace. A C++ function with the same name but parameter types from
    // another namespace has a different symbol and does not clash.
    const char *const names[] = {"SysAllocString", "SysFreeString", "SysStringByteLen", "VariantClear",
                                 "VariantCopy", "GetLastError", "SetLastError", "CompareFileTime",
                                 "CrcUpdate", "MyAlloc", "MyFree", "CreateObject", "GetHandlerProperty2",
                                 "_Z20FileTimeToSystemTimePK8FILETIMEP10SYSTEMTIME",
                                 "_Z23FileTimeToLocalFileTimePK8FILETIMEPS_"};
    for (const char *name : names) {
        // RTLD_DEFAULT searches the global scope. As the plug-in is already loaded at this point,
        // the check also requires that its own symbols were not made global.
        QVERIFY2(!dlsym(RTLD_DEFAULT, name), name);
    }
}

void tst_Lib7z::incompatiblePluginIsRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("old interface layout") << QStringLiteral(FAKE7Z_OLDABI);
    QTest::newRow("no module properties") << QStringLiteral(FAKE7Z_NOPROPS);
    QTest::newRow("missing file") << QStringLiteral("/nonexistent/7z.so");
    // A file that exists but cannot be loaded, as opposed to the previous row, where nothing
    // exists at the path.
    QTest::newRow("not a library") << QFINDTESTDATA("tst_lib7z.cpp");
}

void tst_Lib7z::incompatiblePluginIsRefused()
{
    QFETCH(QString, path);
    // This also demands the warning: Qt Test fails the test if an expected message never arrives.
    // It must be set before load is called.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refusing 7-Zip plug-in ")));
    try {
        SevenZipPlugin::load(path);
        QFAIL("the library was accepted");
    } catch (const SevenZipException &e) {
        QCOMPARE(e.message(), QStringLiteral("Could not load codecs"));
    }
}

// The rows separate contents from names: an archive under a foreign name must be accepted, while a
// valid zip must be refused because its format is not registered. A missing file has to give false
// and not an exception.
void tst_Lib7z::supportedArchives_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("supported");
    QTest::newRow("7z") << "arc.7z" << true;
    QTest::newRow("xz") << "hello.txt.xz" << true;
    QTest::newRow("lzma") << "hello.txt.lzma" << true;
    QTest::newRow("xz with another extension") << "renamed.bin" << true;
    QTest::newRow("lzma without extension") << "lzma-noext" << true;
    QTest::newRow("split volumes") << "split.7z.001" << true;
    QTest::newRow("text") << "hello.txt" << false;
    QTest::newRow("random data") << "random.bin" << false;
    QTest::newRow("zip, not registered") << "hello.zip" << false;
    QTest::newRow("missing") << "missing.7z" << false;
    QTest::newRow("ELF executable") << QCoreApplication::applicationFilePath() << false;
}

void tst_Lib7z::supportedArchives()
{
    QFETCH(QString, name);
    QFETCH(bool, supported);
    // The executable row carries an absolute path, while the other rows name files in the fixture
    // folder.
    const QString path = QFileInfo(name).isAbsolute() ? name : m_fixtures + QLatin1Char('/') + name;
    QCOMPARE(isSupportedArchive(path), supported);
}

void tst_Lib7z::supportedArchiveKeepsPosition()
{
    // One file that is accepted and one that is refused, since probing must restore the position
    // on both paths. Starting at 17 rather than 0 reveals a probe that merely rewinds.
    for (const char *name : {"arc.7z", "hello.txt"}) {
        QFile file(m_fixtures + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.seek(17));
        isSupportedArchive(&file);
        QCOMPARE(file.pos(), qint64(17));
    }
}

void tst_Lib7z::inStreamSeeks_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<uint>("origin");
    QTest::addColumn<int>("result");
    QTest::addColumn<qint64>("position");
    // The device starts at position 10 of 100 bytes.
    QTest::newRow("from start") << qint64(42) << 0u << Abi::S_OK << qint64(42);
    // Origins 0, 1 and 2 count from the start, the current position and the end: 10 + 5 = 15 here,
    // and 100 - 12 = 88 two rows below.
    QTest::newRow("from current") << qint64(5) << 1u << Abi::S_OK << qint64(15);
    QTest::newRow("to the end gives the size") << qint64(0) << 2u << Abi::S_OK << qint64(100);
    QTest::newRow("back from the end") << qint64(-12) << 2u << Abi::S_OK << qint64(88);
    QTest::newRow("past the end") << qint64(150) << 0u << Abi::S_OK << qint64(150);
    // A refused seek must leave the device where it was, hence position 10 in this row and the
    // next two. From the current position, 10 - 11 = -1 is just as invalid as a direct -1.
    QTest::newRow("before the start") << qint64(-1) << 0u << Abi::E_NEGATIVE_SEEK << qint64(10);
    QTest::newRow("before the start from current") << qint64(-11) << 1u << Abi::E_NEGATIVE_SEEK << qint64(10);
    QTest::newRow("unknown origin") << qint64(0) << 3u << Abi::STG_E_INVALIDFUNCTION << qint64(10);
}

void tst_Lib7z::inStreamSeeks()
{
    QFETCH(qint64, offset);
    QFETCH(uint, origin);
    QFETCH(int, result);
    QFETCH(qint64, position);

    QByteArray data(100, 'd');
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QVERIFY(buffer.seek(10));
    Abi::ComPtr<QIODeviceInStream> stream(new QIODeviceInStream(&buffer));
    Abi::UInt64 reported = 0xDEAD;
    QCOMPARE(stream->Seek(offset, origin, &reported), result);
    // Seeking past the end is allowed for the stream, but the buffer itself stops at its size: for
    // offset 150 the stream reports 150 while the buffer stands at 100.
    QCOMPARE(buffer.pos(), qMin(position, qint64(100)));
    if (result == Abi::S_OK) {
        QCOMPARE(qint64(reported), position);
        char byte;
        // Starts at a value the read cannot produce, so the comparison proves that the count was
        // stored.
        Abi::UInt32 processed = 99;
        QCOMPARE(stream->Read(&byte, 1, &processed), Abi::S_OK);
        // At or beyond the end, a read succeeds with zero bytes; reaching the end is not an error.
        // At position 88 one byte comes back, at 100 and 150 none.
        QCOMPARE(processed, position < 100 ? 1u : 0u);
    }
}

void tst_Lib7z::inStreamReadFailures()
{
    FailingDevice failing;
    Abi::ComPtr<QIODeviceInStream> stream(new QIODeviceInStream(&failing));
    char data[8];
    Abi::UInt32 processed = 99;
    // A device error must turn into a failure code, as zero bytes with S_OK would look like a
    // normal end of data. The count is still set to 0, replacing the 99.
    QCOMPARE(stream->Read(data, sizeof data, &processed), Abi::E_FAIL);
    QCOMPARE(processed, 0u);

    auto *buffer = new QBuffer;
    buffer->setData("abc");
    buffer->open(QIODevice::ReadOnly);
    Abi::ComPtr<QIODeviceInStream> orphan(new QIODeviceInStream(buffer));
    // The device dies before its stream. The stream must notice this and return E_FAIL from both
    // calls instead of using the dangling pointer.
    delete buffer;
    QCOMPARE(orphan->Read(data, sizeof data, &processed), Abi::E_FAIL);
    QCOMPARE(orphan->Seek(0, 0, nullptr), Abi::E_FAIL);

    // Only the stream's own interfaces are offered.
    void *out = reinterpret_cast<void *>(1);
    // A refused interface must also clear the output pointer; the non-null start value makes that
    // visible.
    QCOMPARE(stream->QueryInterface(Abi::sevenZipIid(0x03, 0x06), &out), Abi::E_NOINTERFACE);
    QCOMPARE(out, nullptr);
    QCOMPARE(stream->QueryInterface(Abi::IID_IUnknown, &out), Abi::S_OK);
    // Goes through IInStream first because a base class may sit at a different address within the
    // object; converting the object pointer straight to void could give another value.
    QCOMPARE(out, static_cast<void *>(static_cast<Abi::IInStream *>(stream.get())));
    // A successful QueryInterface adds a reference, and out is a raw pointer, so it is given back
    // by hand. Without this the stream would outlive its ComPtr.
    stream->Release();
}

void tst_Lib7z::outStreamOpensAndReports()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    writeFile(path, "old contents that must go");

    QFile closed(path);
    // The file is passed in closed: the stream opens it in its constructor, and opening discards
    // the old contents. As constructors return no code, success is read from the empty
    // errorString.
    Abi::ComPtr<QIODeviceSequentialOutStream> stream(
        new QIODeviceSequentialOutStream(&closed, QIODeviceSequentialOutStream::KeepDevice));
    QVERIFY(stream->errorString().isEmpty());
    QVERIFY(closed.isOpen());
    Abi::UInt32 processed = 0;
    QCOMPARE(stream->Write("new", 3, &processed), Abi::S_OK);
    QCOMPARE(processed, 3u);
    // Closing flushes QFile's buffer, so that the second QFile reads the written bytes from disk.
    closed.close();
    QFile check(path);
    QVERIFY(check.open(QIODevice::ReadOnly));
    QCOMPARE(check.readAll(), QByteArray("new"));

    // A path below a regular file cannot be created, whoever runs the test.
    QFile impossible(path + QStringLiteral("/below"));
    Abi::ComPtr<QIODeviceSequentialOutStream> failing(
        new QIODeviceSequentialOutStream(&impossible, QIODeviceSequentialOutStream::KeepDevice));
    QVERIFY(!failing->errorString().isEmpty());
    QCOMPARE(failing->Write("x", 1, &processed), Abi::E_FAIL);
    // The variable still held 3 from the successful write, so 0 here means the failing write reset
    // it.
    QCOMPARE(processed, 0u);

    auto *buffer = new QBuffer;
    Abi::ComPtr<QIODeviceSequentialOutStream> orphan(
        new QIODeviceSequentialOutStream(buffer, QIODeviceSequentialOutStream::KeepDevice));
    delete buffer;
    // Passes no count pointer, which Write has to tolerate on its error path.
    QCOMPARE(orphan->Write("x", 1, nullptr), Abi::E_FAIL);
    QCOMPARE(orphan->errorString(), QStringLiteral("No device set for output stream"));
}

void tst_Lib7z::outStreamOwnership()
{
    // QPointer becomes null when its object is destroyed, so the checks after the inner block can
    // tell deletion from survival without touching freed memory.
    QPointer<QBuffer> owned(new QBuffer);
    QPointer<QBuffer> kept(new QBuffer);
    {
        Abi::ComPtr<QIODeviceSequentialOutStream> a(
            new QIODeviceSequentialOutStream(owned, QIODeviceSequentialOutStream::CloseAndDeleteDevice));
        Abi::ComPtr<QIODeviceSequentialOutStream> b(
            new QIODeviceSequentialOutStream(kept, QIODeviceSequentialOutStream::KeepDevice));
        QVERIFY(owned && kept);
    }
    QVERIFY(!owned);
    QVERIFY(kept);
    // KeepDevice leaves the buffer open as well as alive, although it was the stream that opened
    // it. The test therefore deletes it itself.
    QVERIFY(kept->isOpen());
    delete kept;
}

void tst_Lib7z::cacheOpensOncePerDevice()
{
    auto *file = new QFile(m_fixtures + QStringLiteral("/arc.7z"));
    QVERIFY(file->open(QIODevice::ReadOnly));
    OpenArchiveInfo *first = OpenArchiveInfo::value(file);
    QVERIFY(first);
    const qint64 position = file->pos();
    // A second lookup neither reopens nor reads.
    QCOMPARE(OpenArchiveInfo::value(file), first);
    QCOMPARE(file->pos(), position);
    QCOMPARE(first->archiveLink.arcs().size(), 1);

    // Destroying the device must remove its entry; the next lookup, for another file, then has to
    // find an xz archive and not the earlier 7z one.
    delete file; // the cleaner drops the entry
    QFile other(m_fixtures + QStringLiteral("/hello.txt.xz"));
    QVERIFY(other.open(QIODevice::ReadOnly));
    OpenArchiveInfo *fresh = OpenArchiveInfo::value(&other);
    QCOMPARE(FormatRegistry::instance().formats().at(fresh->archiveLink.arcs().first().formatIndex).name,
             QStringLiteral("xz"));
    // take removes the entry from the cache and hands ownership to the caller, so a second take
    // yields null. Being declared after other, taken is destroyed before the device it was opened
    // on.
    std::unique_ptr<OpenArchiveInfo> taken(OpenArchiveInfo::take(&other));
    QCOMPARE(taken.get(), fresh);
    QCOMPARE(OpenArchiveInfo::take(&other), nullptr);
}

void tst_Lib7z::cacheKeepsNothingAfterFailure()
{
    QFile file(m_fixtures + QStringLiteral("/hello.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The second round shows that a failed open leaves no half-built entry behind: it must throw
    // the same error again rather than return something cached.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            OpenArchiveInfo::value(&file);
            QFAIL("a text file opened as an archive");
        } catch (const SevenZipException &e) {
            QCOMPARE(e.message(), QStringLiteral("The file is not a 7z, xz or lzma archive."));
        }
        QCOMPARE(OpenArchiveInfo::take(&file), nullptr);
    }
}

void tst_Lib7z::errorMessages_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("E_NOTIMPL") << Abi::E_NOTIMPL << "internal code: E_NOTIMPL";
    QTest::newRow("E_NOINTERFACE") << Abi::E_NOINTERFACE << "internal code: E_NOINTERFACE";
    QTest::newRow("E_ABORT") << Abi::E_ABORT << "internal code: E_ABORT";
    QTest::newRow("E_FAIL") << Abi::E_FAIL << "internal code: E_FAIL";
    QTest::newRow("STG_E_INVALIDFUNCTION") << Abi::STG_E_INVALIDFUNCTION << "internal code: STG_E_INVALIDFUNCTION";
    QTest::newRow("out of memory") << Abi::E_OUTOFMEMORY << "not enough memory";
    QTest::newRow("E_INVALIDARG") << Abi::E_INVALIDARG << "internal code: E_INVALIDARG";
    // Codes without a text of their own are printed as signed decimal numbers. For 0x8800001C in
    // the next row that is 0x8800001C - 2^32 = -2013265892.
    QTest::newRow("E_POINTER") << Abi::E_POINTER << "Error: -2147467261";
    QTest::newRow("disk full") << int(0x8800001Cu) << "Error: -2013265892";
}

void tst_Lib7z::errorMessages()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    // A stored error takes precedence over the code, so text left by an earlier test would hide
    // the message being checked.
    setLastError(QString());
    QCOMPARE(errorMessageFrom7zResult(code), message);
}

void tst_Lib7z::storedErrorWinsOverCode()
{
    setLastError(QStringLiteral("Could not open file: /x (denied)"));
    QCOMPARE(errorMessageFrom7zResult(Abi::E_ABORT), QStringLiteral("Could not open file: /x (denied)"));
    // Even a success code must give some text, with or without a stored error, so a caller never
    // shows an empty message. Clearing the error afterwards also keeps it from reaching later
    // tests.
    QVERIFY(!errorMessageFrom7zResult(Abi::S_OK).isEmpty());
    setLastError(QString());
    QVERIFY(!errorMessageFrom7zResult(Abi::S_OK).isEmpty());
}

void tst_Lib7z::propertyReaders()
{
    QFile sevenZip(m_fixtures + QStringLiteral("/arc.7z"));
    QVERIFY(sevenZip.open(QIODevice::ReadOnly));
    OpenArchiveInfo *info = OpenArchiveInfo::value(&sevenZip);
    Abi::IInArchive *archive = info->archiveLink.arcs().first().archive.get();
    // A set, because the order of the two items within the archive is not something the test
    // should depend on.
    QSet<quint64> sizes;
    for (int index = 0; index < 2; ++index) {
        sizes << readProperty(archive, index, Abi::kpidSize).toUInt64();
        Abi::FILETIME time;
        QVERIFY(getFileTimeFromProperty(archive, index, &time));
        const QDateTime modified = QFileInfo(m_fixtures + QStringLiteral("/hello.txt")).lastModified().toUTC();
        // Allows 20000000 ticks of 100 ns, which is 2 seconds. Both items are compared with
        // hello.txt, since data.bin was written right after it.
        QVERIFY(qAbs(qint64(fileTimeValue(time)) - qint64(fileTimeOf(modified))) < 20000000);
    }
    QCOMPARE(sizes, QSet<quint64>({quint64(22 * 50), 3000}));

    QFile xz(m_fixtures + QStringLiteral("/hello.txt.xz"));
    QVERIFY(xz.open(QIODevice::ReadOnly));
    Abi::IInArchive *xzArchive = OpenArchiveInfo::value(&xz)->archiveLink.arcs().first().archive.get();
    // The xz container stores no modification time, so the property comes back empty.
    // getFileTimeFromProperty must throw in that case instead of returning an unset time; the
    // trailing 0 in the message is the type of an empty value.
    QVERIFY(readProperty(xzArchive, 0, Abi::kpidMTime).isEmpty());
    try {
        Abi::FILETIME time;
        getFileTimeFromProperty(xzArchive, 0, &time);
        QFAIL("an empty time was taken");
    } catch (const SevenZipException &e) {
        QCOMPARE(e.message(), QStringLiteral("Property 12 for item 0 not of type VT_FILETIME but 0"));
    }
    QString name;
    // The xz format records no file name either, so the item's path has to come from the archive's
    // name: hello.txt.xz without its last suffix.
    QCOMPARE(OpenArchiveInfo::value(&xz)->archiveLink.arcs().first().itemPath(0, &name), Abi::S_OK);
    QCOMPARE(name, QStringLiteral("hello.txt"));
}

// The Unix mode sits in the upper 16 bits and counts only if 0x8000 is set in the lower half.
// QFile permissions use one hex digit where Unix uses one octal digit, so octal 0755 becomes
// 0x755. File type and setuid bits are dropped: 0104640 gives 0x640.
void tst_Lib7z::permissionsFromUnixMode_data()
{
    QTest::addColumn<quint32>("attributes");
    QTest::addColumn<int>("permissions");
    QTest::newRow("rwxr-xr-x file") << ((0100755u << 16) | 0x8020u) << 0x755;
    QTest::newRow("without the Unix bit") << ((0100755u << 16) | 0x20u) << 0;
    QTest::newRow("rw-r----- with setuid") << ((0104640u << 16) | 0x8020u) << 0x640;
    QTest::newRow("folder rwx------") << ((040700u << 16) | 0x8010u) << 0x700;
}

void tst_Lib7z::permissionsFromUnixMode()
{
    QFETCH(quint32, attributes);
    QFETCH(int, permissions);
    QCOMPARE(int(permissionsFromAttributes(attributes)), permissions);
}

void tst_Lib7z::fileEqualityAndOrder()
{
    File a;
    a.path = QStringLiteral("a/b");
    a.permissions = QFile::ReadUser;
    a.archiveIndex = QPoint(0, 3);
    File b = a;
    // The position in the archive does not take part in equality.
    b.archiveIndex = QPoint(1, 7);
    QCOMPARE(a, b);
    // Permissions of -1 stand for unknown and match any value, whereas two known but different
    // values make the files unequal.
    b.permissions = QFile::Permissions(-1);
    QCOMPARE(a, b);
    b.permissions = QFile::WriteUser;
    QVERIFY(a != b);

    File folder = a;
    folder.isDirectory = true;
    // For equal paths the file sorts before the folder; otherwise the path decides, as a/b before
    // a/c shows below even though the first is a folder.
    QVERIFY(a < folder);
    QVERIFY(!(folder < a));
    File later = a;
    later.path = QStringLiteral("a/c");
    QVERIFY(folder < later);

    File root;
    root.path = QStringLiteral("r");
    File child = a;
    child.children = {later};
    root.children = {child, folder};
    // Preorder puts a node before its children and those before its next sibling: root, child,
    // later, folder.
    const QVector<File> order = root.subtreeInPreorder();
    QCOMPARE(order.size(), 4);
    QCOMPARE(order.at(1).path, a.path);
    QCOMPARE(order.at(2), later);
    QCOMPARE(order.at(3), folder);
    QVERIFY(root != File());
}

void tst_Lib7z::fileTimes_data()
{
    QTest::addColumn<QDateTime>("utc");
    QTest::addColumn<int>("dayOfWeek");
    QTest::newRow("winter Wednesday") << QDateTime(QDate(2017, 1, 18), QTime(0, 0), Qt::UTC) << 3;
    // In Berlin this moment is already 01:30 on Monday 17 July, so a slip into local time changes
    // the day and the weekday as well as the hour. Weekdays run up to 7 for Sunday, as in QDate,
    // not 0 as in Windows.
    QTest::newRow("summer Sunday near midnight")
        << QDateTime(QDate(2017, 7, 16), QTime(23, 30, 15, 250), Qt::UTC) << 7;
    // Berlin moved its clocks forward at 01:00 UTC that day, so this lies half an hour after the
    // change.
    QTest::newRow("daylight saving change") << QDateTime(QDate(2017, 3, 26), QTime(1, 30), Qt::UTC) << 7;
}

void tst_Lib7z::fileTimes()
{
    QFETCH(QDateTime, utc);
    QFETCH(int, dayOfWeek);

    const Abi::FILETIME fileTime = fileTimeFromValue(fileTimeOf(utc) + 9000000); // +0.9 s: truncated
    SYSTEMTIME system;
    QCOMPARE(FileTimeToSystemTime(&fileTime, &system), 1);
    QCOMPARE(int(system.wYear), utc.date().year());
    QCOMPARE(int(system.wMonth), utc.date().month());
    QCOMPARE(int(system.wDay), utc.date().day());
    QCOMPARE(int(system.wDayOfWeek), dayOfWeek);
    QCOMPARE(int(system.wHour), utc.time().hour());
    QCOMPARE(int(system.wMinute), utc.time().minute());
    // The added 0.9 s can carry into the seconds: 15.250 + 0.900 gives second 16 and 150 ms.
    // Minutes are compared without a carry, so a new row must not push the seconds past 59.
    QCOMPARE(int(system.wSecond), utc.time().second() + (utc.time().msec() + 900) / 1000);
    QCOMPARE(int(system.wMilliseconds), (utc.time().msec() + 900) % 1000);

    const LARGE_INTEGER value = LARGE_INTEGER(fileTimeValue(fileTime));
    DWORD seconds = 0;
    QCOMPARE(RtlTimeToSecondsSince1970(&value, &seconds), 1);
    QCOMPARE(qint64(seconds), (utc.toMSecsSinceEpoch() + 900) / 1000);

    Abi::FILETIME back;
    RtlSecondsSince1970ToFileTime(seconds, &back);
    // Whole seconds cannot bring back the fraction, so the expected value is built from seconds
    // and not from the original file time.
    QCOMPARE(fileTimeValue(back), quint64(seconds) * 10000000 + kFileTimeUnixEpoch);

    Abi::FILETIME local;
    QCOMPARE(FileTimeToLocalFileTime(&fileTime, &local), 1);
    // The so-called local time must equal the input although TZ is set to Berlin; these functions
    // stay in UTC.
    QCOMPARE(fileTimeValue(local), fileTimeValue(fileTime));
}

void tst_Lib7z::systemTimeRoundTrip()
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    const QDateTime utcNow = QDateTime::currentDateTimeUtc();
    QCOMPARE(int(now.wYear), utcNow.date().year());
    // The clock may pass a full hour between the two readings, hence the tolerance of 1. The
    // second condition covers midnight, where the hours are 23 and 0 and add up to 23.
    QVERIFY(qAbs(int(now.wHour) - utcNow.time().hour()) <= 1 || now.wHour + utcNow.time().hour() == 23);

    // The weekday comes third, before the day of the month: this is Sunday (7), 22 January 2017,
    // 13:14:15.016.
    const SYSTEMTIME sunday{2017, 1, 7, 22, 13, 14, 15, 16};
    Abi::FILETIME fileTime;
    QCOMPARE(SystemTimeToFileTime(&sunday, &fileTime), 1);
    QCOMPARE(fileTimeValue(fileTime),
             fileTimeOf(QDateTime(QDate(2017, 1, 22), QTime(13, 14, 15, 16), Qt::UTC)));
    SYSTEMTIME back;
    FileTimeToSystemTime(&fileTime, &back);
    QCOMPARE(int(back.wDayOfWeek), 7);
    QCOMPARE(int(back.wMilliseconds), 16);
}

// Creates a QCoreApplication without any GUI; supportedArchives_data needs it for
// applicationFilePath.
QTEST_GUILESS_MAIN(tst_Lib7z)
#include "tst_lib7z.moc"
