/*
 * Tests how the application object finds an installer's data file, registers resource collections
 * and treats an exception that leaves a slot. The program has two modes: normally main runs the
 * tests, but with --throw-in-slot it becomes the child process that one of those tests starts and
 * watches. Both modes create the SDKApp first, and the tests reach that one object through
 * application(). Files are written to temporary directories, so the cases share nothing on disk.
 */
#include "app/sdkapp.h"
#include "data/binarycontent.h"

#include "../core/toolfixture.h"

#include <QTimer>
#include <QtTest>

#include <cstring>

namespace {

// The 48-byte stub: three zeros, 32, the marker and the installer cookie.
QByteArray stub(qint64 marker)
{
    QByteArray bytes;
    for (qint64 value : {qint64(0), qint64(0), qint64(0), qint64(32), marker, qint64(Vantle::InstallerCookie)}) {
        // Least significant byte first, whatever the host's byte order: 32 becomes the byte 0x20
        // and seven zeros. Six values of eight bytes make up the 48.
        for (int i = 0; i < 8; ++i) {
            bytes.append(char((quint64(value) >> (8 * i)) & 0xff));
        }
    }
    return bytes;
}

SDKApp<QCoreApplication> *application()
{
    // The unchecked cast holds because main creates an SDKApp<QCoreApplication> before it runs any
    // test.
    return static_cast<SDKApp<QCoreApplication> *>(QCoreApplication::instance());
}

} // namespace

class tst_SDKApp : public QObject
{
    Q_OBJECT

private slots:
    void datFile_data()
    {
        QTest::addColumn<QString>("stubPath");
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("expected");

        // An empty expected value means that datFile returns an empty string: this marker leads to
        // no separate data file.
        QTest::newRow("installer data") << "Inst.app/Contents/Resources/installer.dat" << Vantle::InstallerMarker << "";
        QTest::newRow("Tool.app") << "Tool.app/Contents/Resources/installer.dat" << Vantle::UninstallerMarker
                                  << "Tool.dat";
        // Only the last suffix goes: my.tool.app gives my.tool.dat, beside the bundle and not
        // inside it.
        QTest::newRow("my.tool.app") << "my.tool.app/Contents/Resources/installer.dat" << Vantle::UninstallerMarker
                                     << "my.tool.dat";
        QTest::newRow("stub outside a bundle") << "plain/tool.stub" << Vantle::UninstallerMarker << "plain/tool.dat";
        QTest::newRow("installer.dat outside a bundle")
            << "plain/installer.dat" << Vantle::UninstallerMarker << "plain/installer.dat";
    }

    void datFile()
    {
        QFETCH(QString, stubPath);
        QFETCH(qint64, marker);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(ToolFixture::writeFile(dir.filePath(stubPath), stub(marker)));
        // The empty case is kept apart because joining an empty name to the directory would give a
        // path, not an empty string.
        QCOMPARE(application()->datFile(dir.filePath(stubPath)),
                 expected.isEmpty() ? QString() : dir.filePath(expected));
    }

    void datFileWithoutCookieThrows()
    {
        QTemporaryDir dir;
        // As long as a real stub, so the missing cookie is what fails here, not a short file.
        QVERIFY(ToolFixture::writeFile(dir.filePath(QStringLiteral("installer.dat")), QByteArray(48, '\0')));
        QVERIFY_EXCEPTION_THROWN(application()->datFile(dir.filePath(QStringLiteral("installer.dat"))), Vantle::Error);
        QVERIFY_EXCEPTION_THROWN(application()->datFile(dir.filePath(QStringLiteral("missing.dat"))), Vantle::Error);
    }

    void registerMetaResourcesSkipsEmptyOnes()
    {
        QTemporaryDir dir;
        QString error;
        QVERIFY2(ToolFixture::compileResource(dir.filePath(QStringLiteral("a/a.rcc")), QStringLiteral("probe/a.txt"),
                                              "first", &error),
                 qPrintable(error));
        QVERIFY2(ToolFixture::compileResource(dir.filePath(QStringLiteral("b/b.rcc")), QStringLiteral("probe/b.txt"),
                                              "second", &error),
                 qPrintable(error));
        QVERIFY(ToolFixture::writeFile(dir.filePath(QStringLiteral("empty")), QByteArray()));

        Vantle::ResourceCollection collection(QByteArrayLiteral("QResources"));
        // The empty file stands between the two others, so b.txt is found only if registration
        // goes on past it.
        for (const char *name : {"a/a.rcc", "empty", "b/b.rcc"}) {
            collection.appendResource(
                QSharedPointer<Vantle::Resource>(new Vantle::Resource(dir.filePath(QString::fromLatin1(name)))));
        }
        application()->registerMetaResources(collection);
        for (const auto &resource : collection.resources()) {
            QVERIFY(!resource->isOpen());
        }
        QCOMPARE(ToolFixture::readFile(QStringLiteral(":/metadata/probe/a.txt")), QByteArray("first"));
        QCOMPARE(ToolFixture::readFile(QStringLiteral(":/metadata/probe/b.txt")), QByteArray("second"));
    }

    void throwingSlotEndsTheProcess()
    {
        QString output;
        // Runs this same executable as a child, since the exception ends the process. Exit code 1
        // tells that end from the 0 main returns after a normal loop.
        QCOMPARE(
            ToolFixture::run(QCoreApplication::applicationFilePath(), {QStringLiteral("--throw-in-slot")}, &output), 1);
        QVERIFY2(output.contains(QLatin1String("Exception thrown: slot failed")), qPrintable(output));
        QVERIFY2(!output.contains(QLatin1String("after the loop")), qPrintable(output));
    }
};

int main(int argc, char *argv[])
{
    SDKApp<QCoreApplication> app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--throw-in-slot") == 0) {
        // The timer fires only once exec() runs, so the exception is thrown during event delivery.
        QTimer::singleShot(0, &app, [] { throw Vantle::Error(QStringLiteral("slot failed")); });
        app.exec();
        std::puts("after the loop");
        return 0;
    }
    tst_SDKApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sdkapp.moc"
