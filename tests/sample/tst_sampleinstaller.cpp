// The sample product and its maker: the maker turns the product folder into
// an installer bundle whose data holds the product as the installer reads it,
// and refuses broken products without touching an earlier bundle.

#include "data/binarycontent.h"
#include "data/fileio.h"
#include "data/resourcecollectionmanager.h"

#include <QDirIterator>
#include <QDomDocument>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString sampleSource = QStringLiteral(VANTLE_SAMPLE_SOURCE);
const QStringList componentNames = {QStringLiteral("sample.app"), QStringLiteral("sample.docs"),
                                    QStringLiteral("sample.examples")};

struct Result
{
    int exitCode = -1;
    QString output;
};

Result run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Result result;
    // A guard against a hang only: a run that does not end fails the test.
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        result.output = QStringLiteral("did not finish: ") + process.errorString() + QLatin1Char('\n');
    } else {
        result.exitCode = process.exitCode();
    }
    result.output += QString::fromLocal8Bit(process.readAll());
    return result;
}

Result makeSample(const QString &product, const QString &bundle)
{
    return run(QStringLiteral(VANTLE_MAKESAMPLE), {product, QStringLiteral(VANTLE_EXECUTABLE), bundle});
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

// Every file below folder (relative path to content), links as their target.
QMap<QString, QByteArray> filesBelow(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

// What the sample's components install: their data folders, merged.
QMap<QString, QByteArray> sampleData(const QStringList &components)
{
    QMap<QString, QByteArray> files;
    for (const QString &component : components) {
        const QMap<QString, QByteArray> data = filesBelow(sampleSource + QStringLiteral("/packages/") + component
                                                          + QStringLiteral("/data"));
        for (auto it = data.cbegin(); it != data.cend(); ++it) {
            files.insert(it.key(), it.value());
        }
    }
    return files;
}

bool copyFolder(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    if (!QDir().mkpath(to)) {
        return false;
    }
    while (it.hasNext()) {
        const QString path = it.next();
        const QString copy = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        if (it.fileInfo().isDir() ? !QDir().mkpath(copy) : !QFile::copy(path, copy)) {
            return false;
        }
    }
    return true;
}

} // namespace

class tst_SampleInstaller : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_bundle;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_bundle = m_dir.filePath(QStringLiteral("Sample.app"));
        const Result made = makeSample(sampleSource, m_bundle);
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
    }

    void bundleHoldsTheProductAsTheInstallerReadsIt()
    {
        const QString contents = m_bundle + QStringLiteral("/Contents");
        QVERIFY(QFileInfo(contents + QStringLiteral("/MacOS/Sample")).isExecutable());
        QCOMPARE(readFile(contents + QStringLiteral("/MacOS/Sample")), readFile(QStringLiteral(VANTLE_EXECUTABLE)));
        QVERIFY(readFile(contents + QStringLiteral("/Info.plist"))
                    .contains("<key>CFBundleExecutable</key>\n<string>Sample</string>"));
        QCOMPARE(readFile(contents + QStringLiteral("/PkgInfo")), QByteArray("APPL????"));

        QFile data(contents + QStringLiteral("/Resources/installer.dat"));
        Vantle::openForRead(&data);
        Vantle::ResourceCollectionManager manager;
        QList<Vantle::OperationBlob> operations;
        qint64 marker = 0;
        Vantle::BinaryContent::readBinaryContent(&data, &operations, &manager, &marker, Vantle::InstallerCookie);
        QCOMPARE(marker, Vantle::InstallerMarker);
        QVERIFY(operations.isEmpty());
        QCOMPARE(manager.collectionCount(), 4);

        // The meta resources: one compiled tree, readable under ":/metadata".
        const QList<QSharedPointer<Vantle::Resource>> meta =
            manager.collectionByName(QByteArrayLiteral("QResources")).resources();
        QCOMPARE(meta.size(), 1);
        QVERIFY(meta.first()->open());
        const QByteArray tree = meta.first()->readAll();
        meta.first()->close();
        QVERIFY(QResource::registerResource(reinterpret_cast<const uchar *>(tree.constData()),
                                            QStringLiteral("/metadata")));
        QCOMPARE(readFile(QStringLiteral(":/metadata/installer-config/config.xml")),
                 readFile(sampleSource + QStringLiteral("/config/config.xml")));
        QCOMPARE(readFile(QStringLiteral(":/metadata/sample.app/installscript.qs")),
                 readFile(sampleSource + QStringLiteral("/packages/sample.app/meta/installscript.qs")));
        QCOMPARE(readFile(QStringLiteral(":/metadata/sample.app/license.txt")),
                 readFile(sampleSource + QStringLiteral("/packages/sample.app/meta/license.txt")));

        QDomDocument updates;
        QVERIFY(updates.setContent(readFile(QStringLiteral(":/metadata/Updates.xml"))));
        QCOMPARE(updates.documentElement().tagName(), QStringLiteral("Updates"));
        QCOMPARE(updates.documentElement().firstChildElement(QStringLiteral("ApplicationVersion")).text(),
                 QStringLiteral("1.0.0"));
        QStringList names;
        QDomElement package = updates.documentElement().firstChildElement(QStringLiteral("PackageUpdate"));
        for (; !package.isNull(); package = package.nextSiblingElement(QStringLiteral("PackageUpdate"))) {
            const QString name = package.firstChildElement(QStringLiteral("Name")).text();
            names.append(name);
            QCOMPARE(package.firstChildElement(QStringLiteral("Version")).text(), QStringLiteral("1.0.0"));
            const qint64 uncompressed = package.firstChildElement(QStringLiteral("UpdateFile"))
                                            .attribute(QStringLiteral("UncompressedSize"))
                                            .toLongLong();
            qint64 expected = 0;
            const QMap<QString, QByteArray> files = sampleData({name});
            for (const QByteArray &content : files) {
                expected += content.size();
            }
            QCOMPARE(uncompressed, expected);
        }
        QCOMPARE(names, componentNames);
        QVERIFY(QResource::unregisterResource(reinterpret_cast<const uchar *>(tree.constData()),
                                              QStringLiteral("/metadata")));

        // Each component's archive unpacks to its data folder, modes kept.
        for (const QString &name : componentNames) {
            const QList<QSharedPointer<Vantle::Resource>> archives =
                manager.collectionByName(name.toUtf8()).resources();
            QCOMPARE(archives.size(), 1);
            QCOMPARE(archives.first()->name(), QByteArrayLiteral("1.0.0data.7z"));
            QVERIFY(archives.first()->open());
            const QString archive = m_dir.filePath(name + QStringLiteral(".7z"));
            QVERIFY(writeFile(archive, archives.first()->readAll()));
            archives.first()->close();
            const QString unpacked = m_dir.filePath(QStringLiteral("unpacked/") + name);
            const Result extracted =
                run(QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-o") + unpacked, archive});
            QVERIFY2(extracted.exitCode == 0, qPrintable(extracted.output));
            QCOMPARE(filesBelow(unpacked), sampleData({name}));
        }
        QVERIFY(QFileInfo(m_dir.filePath(QStringLiteral("unpacked/sample.app/bin/sample"))).isExecutable());
    }

    void brokenProductIsRefused_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");

        QTest::newRow("config.xml missing") << QStringLiteral("config/config.xml") << QByteArray()
                                            << QStringLiteral("config.xml");
        QTest::newRow("config.xml broken") << QStringLiteral("config/config.xml") << QByteArray("<Installer>")
                                           << QStringLiteral("Cannot parse");
        QTest::newRow("no version") << QStringLiteral("packages/sample.docs/package.xml")
                                    << QByteArray("<Package><ReleaseDate>2026-01-01</ReleaseDate></Package>")
                                    << QStringLiteral("\"Version\" and \"ReleaseDate\" are required");
        QTest::newRow("other name") << QStringLiteral("packages/sample.docs/package.xml")
                                    << QByteArray("<Package><Name>docs</Name><Version>1</Version>"
                                                  "<ReleaseDate>2026-01-01</ReleaseDate></Package>")
                                    << QStringLiteral("differs from the folder's name");
        QTest::newRow("script missing") << QStringLiteral("packages/sample.docs/package.xml")
                                        << QByteArray("<Package><Version>1</Version><ReleaseDate>2026-01-01"
                                                      "</ReleaseDate><Script>gone.qs</Script></Package>")
                                        << QStringLiteral("names \"gone.qs\"");
        QTest::newRow("licence missing") << QStringLiteral("packages/sample.docs/package.xml")
                                         << QByteArray("<Package><Version>1</Version><ReleaseDate>2026-01-01"
                                                       "</ReleaseDate><Licenses><License name=\"L\" file=\"l.txt\"/>"
                                                       "</Licenses></Package>")
                                         << QStringLiteral("names \"l.txt\"");
    }

    void brokenProductIsRefused()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);

        QTemporaryDir dir;
        const QString product = dir.filePath(QStringLiteral("product"));
        QVERIFY(copyFolder(sampleSource + QStringLiteral("/config"), product + QStringLiteral("/config")));
        QVERIFY(copyFolder(sampleSource + QStringLiteral("/packages"), product + QStringLiteral("/packages")));
        if (content.isEmpty()) {
            QVERIFY(QFile::remove(product + QLatin1Char('/') + file));
        } else {
            QVERIFY(writeFile(product + QLatin1Char('/') + file, content));
        }
        // An earlier bundle stays as it was.
        const QString bundle = dir.filePath(QStringLiteral("Earlier.app"));
        QVERIFY(writeFile(bundle + QStringLiteral("/Contents/Resources/installer.dat"), "earlier"));

        const Result made = makeSample(product, bundle);
        QCOMPARE(made.exitCode, 1);
        QVERIFY2(made.output.contains(message), qPrintable(made.output));
        QCOMPARE(filesBelow(bundle).keys(), QStringList{QStringLiteral("Contents/Resources/installer.dat")});
        QCOMPARE(readFile(bundle + QStringLiteral("/Contents/Resources/installer.dat")), QByteArray("earlier"));
        // Nothing of the attempt is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("Earlier.app"), QStringLiteral("product")}));
    }
};

QTEST_GUILESS_MAIN(tst_SampleInstaller)

#include "tst_sampleinstaller.moc"
