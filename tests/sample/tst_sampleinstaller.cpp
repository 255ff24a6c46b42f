// The sample product and its maker: the maker turns the product folder into
// an installer bundle whose data holds the product as the installer reads it,
// refuses broken products without touching an earlier bundle, and the bundle
// installs the product offscreen under the sample's control script, whose
// maintenance tool then removes it again (the road of scripts/run.sh). Runs
// under a control script end by themselves, also where a page stays. The
// sample installer of the build, copied elsewhere, works with the build and
// source folders gone, and a bundle made for a repository on a web server
// updates from there.

#include "data/binarycontent.h"
#include "data/fileio.h"
#include "data/resourcecollectionmanager.h"
#include "foundation/logging.h"
#include "samplesupport.h"
#include "../support/programend.h"
#include "../support/smalldisk.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QDomDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QResource>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>

using namespace SampleSupport;

namespace {

// The macro must expand to a plain string literal, since QStringLiteral takes nothing else. The
// tests read the sample from this folder, and a test that needs another product changes a copy of
// it and never the folder itself.
const QString sampleSource = QStringLiteral(VANTLE_SAMPLE_SOURCE);
// Kept in alphabetical order: one test compares the list with the packages in the order in which
// Updates.xml names them, another with the names of components.xml after sorting them. A new
// component of the sample has to be added here, at its sorted place.
const QStringList componentNames = {QStringLiteral("sample.app"), QStringLiteral("sample.docs"),
                                    QStringLiteral("sample.examples")};

// The configuration as the installer of bundle reads it.
QByteArray bundledConfig(const QString &bundle)
{
    // The bundle keeps its data beside the executable in Resources. The file object has to outlive
    // the reading of the resources below, as they are opened and read only after the collections
    // were listed.
    QFile data(bundle + QStringLiteral("/Contents/Resources/installer.dat"));
    Vantle::openForRead(&data);
    Vantle::ResourceCollectionManager manager;
    // Only the collections matter here, so the operations and the marker are not asked for;
    // bundleHoldsTheProductAsTheInstallerReadsIt() asks for them with the same cookie and checks
    // both.
    Vantle::BinaryContent::readBinaryContent(&data, nullptr, &manager, nullptr, Vantle::InstallerCookie);
    const QList<QSharedPointer<Vantle::Resource>> meta =
        manager.collectionByName(QByteArrayLiteral("QResources")).resources();
    // The three placeholder texts returned on failure are not well-formed XML.
    // configuredRepositories() therefore answers "<not XML>" for them, and a test comparing
    // repositories fails instead of meeting an empty list that could look like a configuration
    // without repositories.
    if (meta.size() != 1 || !meta.first()->open()) {
        return QByteArray("<no meta resources>");
    }
    // QResource works on the registered bytes in place and takes no copy, so tree must stay alive
    // and unchanged until the tree is unregistered. It is const, so that no later call can move
    // its buffer.
    const QByteArray tree = meta.first()->readAll();
    meta.first()->close();
    // A tree registered at the root "/bundled" is read below ":/bundled". The name differs from
    // the "/metadata" of the other test, so that the two registrations cannot answer for each
    // other.
    const QString root = QStringLiteral("/bundled");
    if (!QResource::registerResource(reinterpret_cast<const uchar *>(tree.constData()), root)) {
        return QByteArray("<no resource tree>");
    }
    QFile config(QStringLiteral(":/bundled/installer-config/config.xml"));
    // The content is read out before the tree is unregistered. The file object is declared after
    // tree and so is destroyed before it, while the bytes it was opened on still exist.
    const QByteArray content = config.open(QIODevice::ReadOnly) ? config.readAll() : QByteArray("<no config.xml>");
    QResource::unregisterResource(reinterpret_cast<const uchar *>(tree.constData()), root);
    return content;
}

// Url and DisplayName of every repository a configuration names.
QStringList configuredRepositories(const QByteArray &config)
{
    // Both levels are walked as lists, so a configuration with two RemoteRepositories elements
    // gives the entries of both, in document order. An entry without Url or DisplayName still
    // counts: the missing text is empty and the blank between the two remains, so such an entry
    // shows up in a comparison.
    QDomDocument document;
    if (!document.setContent(config)) {
        return {QStringLiteral("<not XML>")};
    }
    QStringList repositories;
    for (QDomElement list = document.documentElement().firstChildElement(QStringLiteral("RemoteRepositories"));
         !list.isNull(); list = list.nextSiblingElement(QStringLiteral("RemoteRepositories"))) {
        for (QDomElement entry = list.firstChildElement(QStringLiteral("Repository")); !entry.isNull();
             entry = entry.nextSiblingElement(QStringLiteral("Repository"))) {
            repositories.append(entry.firstChildElement(QStringLiteral("Url")).text() + QLatin1Char(' ')
                                + entry.firstChildElement(QStringLiteral("DisplayName")).text());
        }
    }
    return repositories;
}

// A plain static web server, Python's http.server, serving root on
// 127.0.0.1; it logs every request on standard error.
class StaticWebServer
{
public:
    // QVERIFY and QCOMPARE leave the test function as soon as they fail, before it reaches stop().
    // The destructor ends the server in that case; after stop() the process is no longer running
    // and nothing is left to do.
    ~StaticWebServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Port 0 lets the system choose a free port, so tests running side by side do not collide; the
    // port is then read from the line the server prints. The option -u keeps Python from holding
    // that line back in its buffer, as it would when writing to a pipe. On failure error gets the
    // process's error text and what it printed.
    bool start(const QString &root, QString *error)
    {
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("0"),
                         QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), root});
        const QRegularExpression serving(QStringLiteral("port (\\d+)"));
        // The announcement may arrive in several pieces, so the search runs over everything read
        // so far and not over the last piece alone.
        QByteArray said;
        // One deadline of 30 seconds for all the waiting together. Each round waits only for what
        // remains of it, so a process that keeps printing other text cannot prolong the start. The
        // loop also ends when the server exits early, as no more output can come then.
        const QDeadlineTimer deadline(30000);
        while (m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            // Only standard output is read here. Standard error, where the server logs its
            // requests, stays collected in the process, so that stop() can return the log from the
            // first request on.
            said += m_process.readAllStandardOutput();
            const QRegularExpressionMatch match = serving.match(QString::fromUtf8(said));
            if (match.hasMatch()) {
                m_port = match.captured(1).toUShort();
                return true;
            }
        }
        *error = QStringLiteral("no port: ") + m_process.errorString() + QLatin1Char(' ')
            + QString::fromUtf8(said + m_process.readAllStandardError());
        return false;
    }

    // Valid only after start() returned true; until then it is 0, which is no port a client could
    // reach.
    quint16 port() const { return m_port; }

    // Stops the server; returns the requests it served, one line each.
    QString stop()
    {
        // A kill is enough, as the server has nothing to save. Waiting for the end lets the
        // process object take in the rest of the log before it is read. The reading empties the
        // buffer, so a second call would return no request again.
        m_process.kill();
        m_process.waitForFinished();
        return QString::fromUtf8(m_process.readAllStandardError());
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// The maintenance tool's road through the wizard in the mode its options
// choose: on with the defaults, "Remove" and "Add" (values of the command
// line) unchecked and checked on the selection page, closed when finished.
// The tool keeps the values of its last run: a run names both. On the
// selection page of a package manager it appends to the file that "Report"
// names the components the page leaves kept ("kept: " and the sorted names)
// and the repository error the page shows ("error: " and the text); when the
// page does not let it go on, it closes the wizard.
const char maintainScript[] = R"(
function report(text)
{
    installer.performOperation("AppendFile", [installer.value("Report"), text + "\n"]);
}
function Controller()
{
    installer.autoRejectMessageBoxes();
    installer.installationFinished.connect(function() {
        if (gui.currentPageWidget().objectName == "PerformInstallationPage"
                && gui.isButtonEnabled(buttons.CommitButton)) {
            gui.clickButton(buttons.CommitButton);
        }
    });
}
Controller.prototype.IntroductionPageCallback = function() { gui.clickButton(buttons.NextButton); }
Controller.prototype.ComponentSelectionPageCallback = function()
{
    var page = gui.currentPageWidget();
    if (installer.value("Remove") != "")
        page.deselectComponent(installer.value("Remove"));
    if (installer.value("Add") != "")
        page.selectComponent(installer.value("Add"));
    if (installer.isPackageManager()) {
        var kept = [];
        var components = installer.components();
        for (var j = 0; j < components.length; ++j) {
            var component = components[j];
            if ((component.installed && !component.uninstallationRequested()) || component.installationRequested())
                kept.push(component.name);
        }
        kept.sort();
        report("kept: " + kept.join(","));
        var label = page.RepositoryErrorLabel;
        if (label && label.visible)
            report("error: " + label.text);
    }
    // A selection that changes nothing keeps Next disabled: the run then
    // ends by itself.
    gui.clickButton(buttons.NextButton);
}
Controller.prototype.LicenseAgreementPageCallback = function()
{
    gui.currentPageWidget().AcceptLicenseRadioButton.setChecked(true);
    gui.clickButton(buttons.NextButton);
}
Controller.prototype.ReadyForInstallationPageCallback = function() { gui.clickButton(buttons.CommitButton); }
Controller.prototype.FinishedPageCallback = function() { gui.clickButton(buttons.FinishButton); }
)";

// The paths that only one of two listings has, or whose contents differ.
QStringList differences(const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &after)
{
    // The first pass finds what was removed or changed, the second what was added; a changed file
    // is named once, by the first. With a=1, b=2 before and b=3, c=4 after, the result is a, b, c.
    // An empty result means that both listings are the same.
    QStringList paths;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        // The question whether the key exists comes first, because value() answers an empty array
        // for a missing key: an empty file that was removed would otherwise look unchanged.
        if (!after.contains(it.key()) || after.value(it.key()) != it.value()) {
            paths.append(it.key());
        }
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key())) {
            paths.append(it.key());
        }
    }
    return paths;
}

// What the sample's components install: their data folders, merged.
QMap<QString, QByteArray> sampleData(const QStringList &components)
{
    // The paths are relative to each component's data folder, which makes them comparable with a
    // listing of the installation folder. Where two components carry the same path, the content of
    // the one named later stands.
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

// The sample product copied into folder, with files written over it (an
// empty content removes the file).
bool productWith(const QString &folder, const QMap<QString, QByteArray> &files)
{
    // The folder online/ is not copied here; a test that wants a component published only in the
    // repository writes its files below online/ through the second argument.
    for (const char *part : {"config", "packages", "updates"}) {
        if (!copyFolder(sampleSource + QLatin1Char('/') + QLatin1String(part),
                        folder + QLatin1Char('/') + QLatin1String(part))) {
            return false;
        }
    }
    // The copies come first, so that the given files replace the sample's own. On a failure the
    // folder is left half made, which is harmless as the callers put it into a temporary folder
    // and stop.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // Both branches are true on failure. Removing a file that the copy does not hold fails
        // too, so a row naming a wrong path cannot quietly test the unchanged sample. As empty
        // content means removal, a test cannot write an empty file this way.
        if (it.value().isEmpty() ? !QFile::remove(folder + QLatin1Char('/') + it.key())
                                 : !writeFile(folder + QLatin1Char('/') + it.key(), it.value())) {
            return false;
        }
    }
    return true;
}

// The sample's description at path with more elements before its end.
QByteArray sampleDescriptionWith(const QString &path, const QByteArray &more)
{
    // The text is changed in memory and the sample's file stays as it is. An empty second argument
    // gives the description back unchanged, which some rows use to replace a part of it
    // themselves.
    QByteArray description = readFile(sampleSource + QLatin1Char('/') + path);
    return description.replace("</Package>", more + "</Package>");
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, initTestCase() first, and
// calls a slot once for each row of the slot with "_data" added to its name. The bundle made at
// the start is shared by the tests that only read or run it; a test that needs another product, a
// repository or a changed folder makes its own in a temporary folder. Keep to that, or one test's
// changes reach the next.
class tst_SampleInstaller : public QObject
{
    Q_OBJECT

private:
    // Holds the shared bundle, the unpacked archives and the installations of the unattended runs.
    // The folder is removed with the test object, after the last test.
    QTemporaryDir m_dir;
    // The bundle made from the unchanged sample without a repository, so its installer works from
    // its own data alone. It is set once in initTestCase().
    QString m_bundle;

private slots:
    void initTestCase()
    {
        // When a check in initTestCase() fails, Qt Test runs none of the other tests, which would
        // all report the missing bundle instead of the cause.
        QVERIFY(m_dir.isValid());
        m_bundle = m_dir.filePath(QStringLiteral("Sample.app"));
        const Result made = makeSample(sampleSource, m_bundle);
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
    }

    void bundleHoldsTheProductAsTheInstallerReadsIt()
    {
        const QString contents = m_bundle + QStringLiteral("/Contents");
        QVERIFY(QFileInfo(contents + QStringLiteral("/MacOS/Sample")).isExecutable());
        // The maker puts the installer's executable into the bundle byte for byte and only gives
        // it the product's name. The product itself is in the data file beside it, so the same
        // executable serves for any product.
        QCOMPARE(readFile(contents + QStringLiteral("/MacOS/Sample")), readFile(QStringLiteral(VANTLE_EXECUTABLE)));
        // The system starts the file that this entry names in the MacOS folder, so it has to be
        // the name under which the executable was just found.
        QVERIFY(readFile(contents + QStringLiteral("/Info.plist"))
                    .contains("<key>CFBundleExecutable</key>\n<string>Sample</string>"));
        QCOMPARE(readFile(contents + QStringLiteral("/PkgInfo")), QByteArray("APPL????"));

        QFile data(contents + QStringLiteral("/Resources/installer.dat"));
        Vantle::openForRead(&data);
        Vantle::ResourceCollectionManager manager;
        QList<Vantle::OperationBlob> operations;
        qint64 marker = 0;
        // Here the operations and the marker are read as well, to show that the data is that of an
        // installer and that no operation is recorded in it yet.
        Vantle::BinaryContent::readBinaryContent(&data, &operations, &manager, &marker, Vantle::InstallerCookie);
        QCOMPARE(marker, Vantle::InstallerMarker);
        QVERIFY(operations.isEmpty());
        // One collection for the meta resources and one for the archives of each of the sample's
        // three components: 1 + 3 = 4. The number changes with the sample's components.
        QCOMPARE(manager.collectionCount(), 4);

        // The meta resources: one compiled tree, readable under ":/metadata".
        const QList<QSharedPointer<Vantle::Resource>> meta =
            manager.collectionByName(QByteArrayLiteral("QResources")).resources();
        QCOMPARE(meta.size(), 1);
        // Each resource is opened, read as a whole and closed again. The bytes are kept in tree
        // for as long as the registration lasts, because QResource reads them in place.
        QVERIFY(meta.first()->open());
        const QByteArray tree = meta.first()->readAll();
        meta.first()->close();
        // From here to the matching unregistering, paths below ":/metadata" lead into the bundle's
        // tree. A check that reads the tree has to stand between the two calls.
        QVERIFY(QResource::registerResource(reinterpret_cast<const uchar *>(tree.constData()),
                                            QStringLiteral("/metadata")));
        // The configuration, the script and the licence have to arrive unchanged: the comparison
        // is of bytes, so even a changed line end would show.
        QCOMPARE(readFile(QStringLiteral(":/metadata/installer-config/config.xml")),
                 readFile(sampleSource + QStringLiteral("/config/config.xml")));
        QCOMPARE(readFile(QStringLiteral(":/metadata/sample.app/installscript.qs")),
                 readFile(sampleSource + QStringLiteral("/packages/sample.app/meta/installscript.qs")));
        QCOMPARE(readFile(QStringLiteral(":/metadata/sample.app/license.txt")),
                 readFile(sampleSource + QStringLiteral("/packages/sample.app/meta/license.txt")));
        // The sample names no repository: its installer is offline-only.
        QCOMPARE(readFile(QStringLiteral(":/metadata/config/config-internal.ini")),
                 QByteArray("[General]\nofflineOnly=true\n"));

        // Updates.xml in the tree describes the components to the installer. The loop below reads
        // each entry's name, version and size, and the names are compared after it, so that an
        // empty or shortened list fails too, although the loop then has nothing to complain of.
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
            // A missing attribute reads as 0 and so fails for a component whose data folder holds
            // any bytes.
            const qint64 uncompressed = package.firstChildElement(QStringLiteral("UpdateFile"))
                                            .attribute(QStringLiteral("UncompressedSize"))
                                            .toLongLong();
            // The size announced for a component is the sum of its files' bytes before
            // compression: two files of 100 and 250 bytes have to give 350. Folders and the
            // archive's own overhead do not count.
            qint64 expected = 0;
            const QMap<QString, QByteArray> files = sampleData({name});
            for (const QByteArray &content : files) {
                expected += content.size();
            }
            QCOMPARE(uncompressed, expected);
        }
        // Compared with order, so the entries have to stand in the file in alphabetical order of
        // their names.
        QCOMPARE(names, componentNames);
        // The last reading below ":/metadata" is done, and the archives that follow come from the
        // collections and not from the tree.
        QVERIFY(QResource::unregisterResource(reinterpret_cast<const uchar *>(tree.constData()),
                                              QStringLiteral("/metadata")));

        // Each component's archive unpacks to its data folder, modes kept.
        for (const QString &name : componentNames) {
            // A component's archives are kept in a collection under the component's own name,
            // apart from the meta resources.
            const QList<QSharedPointer<Vantle::Resource>> archives =
                manager.collectionByName(name.toUtf8()).resources();
            QCOMPARE(archives.size(), 1);
            // The name is the version followed directly by "data.7z", without a separator: version
            // 1.0.0 gives "1.0.0data.7z". The repository names its archives in the same way.
            QCOMPARE(archives.first()->name(), QByteArrayLiteral("1.0.0data.7z"));
            QVERIFY(archives.first()->open());
            const QString archive = m_dir.filePath(name + QStringLiteral(".7z"));
            // The 7z program reads files, so the archive is first written out of the data into the
            // shared folder.
            QVERIFY(writeFile(archive, archives.first()->readAll()));
            archives.first()->close();
            const QString unpacked = m_dir.filePath(QStringLiteral("unpacked/") + name);
            // 7z wants the output folder joined to -o without a blank, which is why the option and
            // the path make one argument.
            const Result extracted =
                run(QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-o") + unpacked, archive});
            QVERIFY2(extracted.exitCode == 0, qPrintable(extracted.output));
            QCOMPARE(filesBelow(unpacked), sampleData({name}));
        }
        // The comparison above is of paths and contents and says nothing of permissions, so the
        // program's executable bit is checked by itself.
        QVERIFY(QFileInfo(m_dir.filePath(QStringLiteral("unpacked/sample.app/bin/sample"))).isExecutable());
    }

    // The maker is the packager's first line: a product that cannot install,
    // or that the guide forbids, is refused with the file (and for a script
    // the line) in one message, printed once.
    void brokenProductIsRefused_data()
    {
        using Files = QMap<QString, QByteArray>;
        // Each row gives the files that differ from the sample, as productWith() takes them, and a
        // part of the message expected. The message is matched as a part because the full one can
        // hold the path of the temporary folder.
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("message");

        // The smallest description that is accepted: the version and the date are both required,
        // and more goes in behind them. A row thereby has only the fault it is about. The text is
        // put in as it stands; a greater-than sign, as version requirements use it, is allowed in
        // XML text.
        const auto docs = [](const QByteArray &version, const QByteArray &date, const QByteArray &more = {}) {
            return "<Package><Version>" + version + "</Version><ReleaseDate>" + date + "</ReleaseDate>" + more
                + "</Package>";
        };
        const QString docsPath = QStringLiteral("packages/sample.docs/package.xml");
        const QString updatePath = QStringLiteral("updates/sample.docs/package.xml");
        const QString configPath = QStringLiteral("config/config.xml");
        const QString scriptPath = QStringLiteral("packages/sample.app/meta/installscript.qs");

        // The empty content removes the file from the copied product.
        QTest::newRow("config.xml missing") << Files{{configPath, {}}} << QStringLiteral("config.xml");
        // The element is never closed, so the text is no XML at all, unlike the next two rows,
        // which parse but lack one required element each.
        QTest::newRow("config.xml broken") << Files{{configPath, "<Installer>"}} << QStringLiteral("Cannot parse");
        QTest::newRow("config without Version")
            << Files{{configPath, "<Installer><Name>Sample</Name></Installer>"}}
            << QStringLiteral("config/config.xml: \"Version\" is required.");
        QTest::newRow("config without Name")
            << Files{{configPath, "<Installer><Version>1.0</Version></Installer>"}}
            << QStringLiteral("config/config.xml: \"Name\" is required.");
        QTest::newRow("no version") << Files{{docsPath, "<Package><ReleaseDate>2026-01-01</ReleaseDate></Package>"}}
                                    << QStringLiteral("\"Version\" and \"ReleaseDate\" are required");
        // The folder's name is the component's name. A Name element may repeat it, but "docs" in
        // the folder "sample.docs" contradicts it.
        QTest::newRow("other name") << Files{{docsPath, "<Package><Name>docs</Name><Version>1</Version>"
                                                        "<ReleaseDate>2026-01-01</ReleaseDate></Package>"}}
                                    << QStringLiteral("differs from the folder's name");
        QTest::newRow("script missing") << Files{{docsPath, docs("1", "2026-01-01", "<Script>gone.qs</Script>")}}
                                        << QStringLiteral("names \"gone.qs\"");
        QTest::newRow("licence missing")
            << Files{{docsPath, docs("1", "2026-01-01", "<Licenses><License name=\"L\" file=\"l.txt\"/></Licenses>")}}
            << QStringLiteral("names \"l.txt\"");
        // The first entry names a component that exists and the second one does not, so the row
        // fails if only the first entry of the list were looked at.
        QTest::newRow("dependency on no component")
            << Files{{docsPath, docs("1", "2026-01-01", "<Dependencies>sample.app, sample.gone</Dependencies>")}}
            << QStringLiteral("sample.docs/package.xml: Dependencies names \"sample.gone\", which is no component");
        // In "sample.gone->=1.0" the hyphen ends the name and ">=1.0" is the requirement. The
        // message has to name "sample.gone" alone, without the requirement.
        QTest::newRow("dependency with a version on no component")
            << Files{{docsPath, docs("1", "2026-01-01", "<Dependencies>sample.gone->=1.0</Dependencies>")}}
            << QStringLiteral("sample.docs/package.xml: Dependencies names \"sample.gone\", which is no component");
        QTest::newRow("update's dependency on no component")
            << Files{{updatePath, docs("1.1.0", "2026-12-10", "<Dependencies>sample.gone</Dependencies>")}}
            << QStringLiteral("updates/sample.docs/package.xml: Dependencies names \"sample.gone\"");
        // The faulty assignment stands on the third line of the text, after the function's head
        // and its opening brace, and the message has to give that line.
        QTest::newRow("component script that does not parse")
            << Files{{scriptPath, "function Component()\n{\n    var options = ;\n}\n"}}
            << QStringLiteral("sample.app/meta/installscript.qs, line 3: SyntaxError");
        QTest::newRow("control script that does not parse")
            << Files{{configPath, "<Installer><Name>Sample</Name><Version>1.0</Version>"
                                  "<ControlScript>controller.qs</ControlScript></Installer>"},
                     {QStringLiteral("config/controller.qs"),
                      "function Controller()\n{\n}\n\nController.prototype.X = function() { gui.clickButton() ) }\n"}}
            << QStringLiteral("config/controller.qs, line 5: SyntaxError");
        QTest::newRow("control script missing")
            << Files{{configPath, "<Installer><Name>Sample</Name><Version>1.0</Version>"
                                  "<ControlScript>controller.qs</ControlScript></Installer>"}}
            << QStringLiteral("config/config.xml names \"controller.qs\"");
        // In a dependency the hyphen divides the name from the version requirement, so a name
        // containing one could not be told from a name with a requirement.
        QTest::newRow("name with -") << Files{{QStringLiteral("packages/sample-extra/package.xml"),
                                               docs("1", "2026-01-01")}}
                                     << QStringLiteral("sample-extra: the component's name \"sample-extra\" contains "
                                                       "\"-\"");
        QTest::newRow("date not yyyy-MM-dd")
            << Files{{docsPath, docs("1", "20/11/2026")}}
            << QStringLiteral("sample.docs/package.xml: the ReleaseDate \"20/11/2026\" is not a date in the form "
                              "yyyy-MM-dd.");
        // The form is right, but February has no 30th day: checking the pattern of digits alone
        // would let it pass.
        QTest::newRow("date of no day") << Files{{docsPath, docs("1", "2026-02-30")}}
                                        << QStringLiteral("the ReleaseDate \"2026-02-30\" is not a date");
        // The message ends before the path of the package it is compared with, because that path
        // lies in a temporary folder whose name is new on each run.
        QTest::newRow("update of the same version")
            << Files{{updatePath, docs("1.0.0", "2026-12-10")}}
            << QStringLiteral("updates/sample.docs/package.xml: the version 1.0.0 is not newer than 1.0.0 of ");
        // Compared part by part, 1 equals 1 and then 10 is greater than 9, so 1.10.0 is the newer
        // one and the update is refused. Compared as text, 1.9.2 would come after 1.10.0 and the
        // update would be taken.
        QTest::newRow("update of an older version, part by part")
            << Files{{docsPath, docs("1.10.0", "2026-12-01")}, {updatePath, docs("1.9.2", "2026-12-10")}}
            << QStringLiteral("updates/sample.docs/package.xml: the version 1.9.2 is not newer than 1.10.0 of ");
        QTest::newRow("update of no package") << Files{{QStringLiteral("updates/sample.new/package.xml"),
                                                        docs("1", "2026-01-01")}}
                                              << QStringLiteral("updates no package of");
        // Versions that the maintenance tool's comparison misreads: "1.0 beta"
        // would equal "1.0", "v2.0" be older than "1.0".
        for (const char *version : {"1.0 beta", " 1.0", "v1.0", "1..0", "1.0-", ".1", "1.0-beta1", "1.0_1"}) {
            // The version is part of the row's name, quoted so that the one with a leading blank
            // can be told from "1.0". That blank has to be refused as well, so the version is
            // judged as written and not after trimming.
            QTest::newRow(qPrintable(QStringLiteral("version \"%1\"").arg(QLatin1String(version))))
                << Files{{docsPath, docs(version, "2026-01-01")}}
                << QStringLiteral("sample.docs/package.xml: the version \"%1\" is not numbers separated by")
                       .arg(QLatin1String(version));
        }
        // A component for online/, which the repository publishes and the installer's own data
        // does not hold. An installation without the repository could not meet a dependency on it,
        // so a component of packages/ may not have one.
        const QByteArray extra = docs("1.0.0", "2026-12-01", "<Dependencies>sample.app</Dependencies>");
        QTest::newRow("installer's component depending on one published online only")
            << Files{{QStringLiteral("online/sample.extra/package.xml"), extra},
                     {docsPath, docs("1", "2026-01-01", "<Dependencies>sample.extra</Dependencies>")}}
            << QStringLiteral("sample.docs/package.xml: Dependencies names \"sample.extra\", which is published "
                              "only in the repository");
        QTest::newRow("component both in the installer and online")
            << Files{{QStringLiteral("online/sample.docs/package.xml"), docs("1", "2026-01-01")}}
            << QStringLiteral("online/sample.docs has the name of ");
        QTest::newRow("online component depending on no component")
            << Files{{QStringLiteral("online/sample.extra/package.xml"),
                      docs("1", "2026-01-01", "<Dependencies>sample.gone</Dependencies>")}}
            << QStringLiteral("online/sample.extra/package.xml: Dependencies names \"sample.gone\", which is no "
                              "component");
        // What no installation could have, or would read as the packager
        // meant: refused with the file and the value.
        QTest::newRow("dependency that no published version meets")
            << Files{{docsPath, docs("1", "2026-01-01", "<Dependencies>sample.app->=2.0</Dependencies>")}}
            << QStringLiteral("sample.docs/package.xml: the Dependencies entry \"sample.app->=2.0\" asks for a "
                              "version that none published meets: sample.app is published as 1.0.0.");
        QTest::newRow("dependency on an exact version not published")
            << Files{{docsPath, docs("1", "2026-01-01", "<Dependencies>sample.app-=0.9</Dependencies>")}}
            << QStringLiteral("sample.docs/package.xml: the Dependencies entry \"sample.app-=0.9\" asks for");
        // The text "->" is no arrow: the hyphen ends the name and ">" asks for a version greater
        // than 1.0.0. The published 1.0.0 is not greater than itself, so nothing meets the
        // requirement.
        QTest::newRow("update's dependency that the repository's version does not meet")
            << Files{{updatePath, docs("1.1.0", "2026-12-10", "<Dependencies>sample.examples->1.0.0</Dependencies>")}}
            << QStringLiteral("updates/sample.docs/package.xml: the Dependencies entry \"sample.examples->1.0.0\" "
                              "asks for a version that none published meets: sample.examples is published as 1.0.0.");
        // Version 1.1.0 of sample.docs exists, but only below updates/. A component of the
        // installer is judged by what the installer itself holds, which is 1.0.0.
        QTest::newRow("installer's dependency met only by an update in the repository")
            << Files{{QStringLiteral("packages/sample.examples/package.xml"),
                      docs("1", "2026-01-01", "<Dependencies>sample.docs->=1.1.0</Dependencies>")}}
            << QStringLiteral("sample.examples/package.xml: the Dependencies entry \"sample.docs->=1.1.0\" asks for "
                              "a version that none published meets: sample.docs is published as 1.0.0.");
        // The version rises from 1.0.0 to 1.1.0 and is in order; only the date goes back, by one
        // day. Equal dates are accepted, as orderedVersionIsAccepted() shows with the same date in
        // both packages.
        QTest::newRow("update dated before the version it updates")
            << Files{{docsPath, docs("1.0.0", "2026-12-01")}, {updatePath, docs("1.1.0", "2026-11-30")}}
            << QStringLiteral("updates/sample.docs/package.xml: the ReleaseDate 2026-11-30 is earlier than "
                              "2026-12-01 of ");
        QTest::newRow("Replaces naming no component")
            << Files{{docsPath, docs("1", "2026-01-01", "<Replaces>sample.manual</Replaces>")}}
            << QStringLiteral("sample.docs/package.xml: Replaces names \"sample.manual\", which is no component of "
                              "the product nor of the repository it replaces.");
        // The first name in the list is a component of the product and the second is not, so each
        // entry has to be checked, and the message names the wrong one only.
        QTest::newRow("update's Replaces naming no component among others")
            << Files{{updatePath, docs("1.1.0", "2026-12-10", "<Replaces>sample.examples, sample.manual</Replaces>")}}
            << QStringLiteral("updates/sample.docs/package.xml: Replaces names \"sample.manual\"");
        QTest::newRow("Replaces naming the component itself")
            << Files{{docsPath, docs("1", "2026-01-01", "<Replaces>sample.docs</Replaces>")}}
            << QStringLiteral("sample.docs/package.xml: Replaces names \"sample.docs\", the component itself.");
        QTest::newRow("update's version with a leading letter")
            << Files{{updatePath, docs("v1.1", "2026-12-10")}}
            << QStringLiteral("updates/sample.docs/package.xml: the version \"v1.1\" is not numbers separated by");
    }

    // The versions that the comparison orders rightly are made without a word,
    // in the installer and, newer, in the repository.
    void orderedVersionIsAccepted_data()
    {
        // Each row has a version for the package in the installer and a newer one for its update,
        // to show that the strict checks of the refused versions let the usual forms through.
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QByteArray>("newer");
        QTest::newRow("one number") << QByteArray("7") << QByteArray("8");
        // The pair of the refused row the other way round: 10 is greater than 9 in the second
        // part, so the update counts as newer.
        QTest::newRow("three parts") << QByteArray("1.9.2") << QByteArray("1.10.0");
        // One hyphen followed by a number is accepted as a further part, and the numbers behind it
        // are compared: 2 is newer than 1. A hyphen with nothing or with letters behind it is
        // refused.
        QTest::newRow("with a build number") << QByteArray("1.0.0-1") << QByteArray("1.0.0-2");
        QTest::newRow("leading zeros") << QByteArray("2026.01") << QByteArray("2026.02");
    }

    void orderedVersionIsAccepted()
    {
        QFETCH(QByteArray, version);
        QFETCH(QByteArray, newer);
        // The package and its update get the same ReleaseDate, which is allowed; the versions
        // alone decide here.
        const auto docs = [](const QByteArray &v) {
            return "<Package><Version>" + v + "</Version><ReleaseDate>2026-12-10</ReleaseDate></Package>";
        };
        QTemporaryDir dir;
        const QString product = dir.filePath(QStringLiteral("product"));
        QVERIFY(productWith(product, {{QStringLiteral("packages/sample.docs/package.xml"), docs(version)},
                                      {QStringLiteral("updates/sample.docs/package.xml"), docs(newer)}}));
        const QString repository = dir.filePath(QStringLiteral("repository"));
        const Result made = makeSample(product, dir.filePath(QStringLiteral("Sample.app")), repository);
        // Empty standard error is asked for beside the exit code, since a warning would leave the
        // code at 0.
        QVERIFY2(made.exitCode == 0 && made.errors.isEmpty(), qPrintable(made.output));
        // The archive in the repository carries the version in its name, for example
        // "1.10.0data.7z". Its presence shows that the newer version was published.
        QVERIFY(QFileInfo::exists(repository + QStringLiteral("/sample.docs/") + QString::fromLatin1(newer)
                                  + QStringLiteral("data.7z")));
    }

    void brokenProductIsRefused()
    {
        using Files = QMap<QString, QByteArray>;
        // The alias is needed here: the preprocessor would split the map's type at its comma and
        // hand QFETCH too many arguments. It has to be the same type as in the column's
        // declaration.
        QFETCH(Files, files);
        QFETCH(QString, message);

        QTemporaryDir dir;
        const QString product = dir.filePath(QStringLiteral("product"));
        QVERIFY(productWith(product, files));
        // An earlier bundle stays as it was.
        const QString bundle = dir.filePath(QStringLiteral("Earlier.app"));
        QVERIFY(writeFile(bundle + QStringLiteral("/Contents/Resources/installer.dat"), "earlier"));

        const Result made = makeSample(product, bundle, dir.filePath(QStringLiteral("repository")));
        // A refused product gives 1; a wrong command line gives 2, as wrongUsageIsRefused()
        // checks.
        QCOMPARE(made.exitCode, 1);
        // One line, once: no second copy of it as a debug line.
        QVERIFY2(made.output.contains(message), qPrintable(made.output));
        // The count runs over standard output and standard error together, so nothing else may be
        // printed, neither a line of progress nor a second message.
        QVERIFY2(made.output.count(QLatin1Char('\n')) == 1 && made.errors.startsWith(QLatin1String("makesample: ")),
                 qPrintable(made.output));
        // The parts of a new bundle, such as its executable or Info.plist, would appear in this
        // listing.
        QCOMPARE(filesBelow(bundle).keys(), QStringList{QStringLiteral("Contents/Resources/installer.dat")});
        QCOMPARE(readFile(bundle + QStringLiteral("/Contents/Resources/installer.dat")), QByteArray("earlier"));
        // Nothing of the attempt is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("Earlier.app"), QStringLiteral("product")}));
    }

    // Products that would stop every user as the installer starts, each
    // refused in one message naming the file or the components, and the
    // same product without the fault made without a word. A script is judged
    // by what its loading does whatever the user's machine: its use of the
    // installer's objects at its start is no fault.
    void productThatStopsEveryUserIsRefused_data()
    {
        using Files = QMap<QString, QByteArray>;
        // Each row holds the same product twice, once with the fault and once without. The sound
        // one shows that the fault itself is refused and not the way in which the row changes the
        // sample. An empty sound product is the sample as it is.
        QTest::addColumn<Files>("faulty");
        QTest::addColumn<Files>("sound");
        QTest::addColumn<QString>("message");

        const QString app = QStringLiteral("packages/sample.app/package.xml");
        const QString docs = QStringLiteral("packages/sample.docs/package.xml");
        const QString examples = QStringLiteral("packages/sample.examples/package.xml");
        const QString docsUpdate = QStringLiteral("updates/sample.docs/package.xml");
        const QString script = QStringLiteral("packages/sample.app/meta/installscript.qs");
        const QString config = QStringLiteral("config/config.xml");
        const auto with = [](const QString &path, const QByteArray &more) { return sampleDescriptionWith(path, more); };
        // On its own this text fails on its first line, because it uses Component before anything
        // has defined it.
        const QByteArray methods = "Component.prototype.createOperations = function()\n{\n"
                                   "    component.createOperations();\n}\n";
        // The first line runs when the script is loaded and uses a value that depends on the
        // user's machine, and the constructor uses the installer's objects. Neither may count as a
        // fault. The text is five lines long, and a row below relies on that for its line number.
        const QByteArray constructor = "var parts = installer.value(\"TargetDir\").split(\"/\");\n"
                                       "function Component()\n{\n"
                                       "    installer.setDefaultPageVisible(Vantle.LicenseCheck, parts.length > 0);\n"
                                       "}\n";
        // Names a control script, without which a file controller.qs in the folder would not be
        // used. Both the faulty and the sound product of a control script's row need it.
        const QByteArray controlConfig = "<Installer><Name>Sample</Name><Version>1.0</Version>"
                                         "<ControlScript>controller.qs</ControlScript></Installer>";
        const QByteArray callback = "Controller.prototype.IntroductionPageCallback = function()\n{\n"
                                    "    gui.clickButton(buttons.NextButton);\n}\n";

        QTest::newRow("component script without its constructor")
            << Files{{script, methods}} << Files{{script, constructor + methods}}
            << QStringLiteral("sample.app/meta/installscript.qs, line 1: ReferenceError: Component is not defined");
        // The script loads without an error, so only a look for the constructor by its name finds
        // the fault.
        QTest::newRow("component script whose constructor has another name")
            << Files{{script, "function Installer()\n{\n}\n"}} << Files{{script, constructor}}
            << QStringLiteral("sample.app/meta/installscript.qs defines no constructor \"Component\"");
        QTest::newRow("control script without its constructor")
            << Files{{config, controlConfig}, {QStringLiteral("config/controller.qs"), callback}}
            << Files{{config, controlConfig},
                     {QStringLiteral("config/controller.qs"), "function Controller()\n{\n}\n" + callback}}
            << QStringLiteral("config/controller.qs, line 1: ReferenceError: Controller is not defined");
        // The shortest cycle has one member. It is written with the name at both ends, as the
        // longer ones are.
        QTest::newRow("component depending on itself")
            << Files{{docs, with(docs, "<Dependencies>sample.docs</Dependencies>")}} << Files{}
            << QStringLiteral("make a cycle, which no installation can order: sample.docs -> sample.docs.");
        // In the sample the examples already depend on the application, so a dependency of the
        // application on the examples closes the cycle. The sound product lets the application
        // depend on the documentation instead, which depends on nothing.
        QTest::newRow("two components depending on each other")
            << Files{{app, with(app, "<Dependencies>sample.examples</Dependencies>")}}
            << Files{{app, with(app, "<Dependencies>sample.docs</Dependencies>")}}
            << QStringLiteral(": sample.app -> sample.examples -> sample.app.");
        // The rows add two links, application to documentation and documentation to examples; the
        // third, from the examples back to the application, is the sample's own. The version
        // requirement in the second link must not hide it. Without that second link the chain ends
        // at the documentation.
        QTest::newRow("three components in a ring")
            << Files{{app, with(app, "<Dependencies>sample.docs</Dependencies>")},
                     {docs, with(docs, "<Dependencies>sample.examples->=1.0</Dependencies>")}}
            << Files{{app, with(app, "<Dependencies>sample.docs</Dependencies>")}}
            << QStringLiteral(": sample.app -> sample.docs -> sample.examples -> sample.app.");
        // The packages in the installer form no cycle by themselves. It closes only when the
        // documentation is taken in the version of updates/, so the dependencies have to be
        // examined with the updates in place as well.
        QTest::newRow("an update closing a ring")
            << Files{{app, with(app, "<Dependencies>sample.docs</Dependencies>")},
                     {docsUpdate, with(docsUpdate, "<Dependencies>sample.examples</Dependencies>")}}
            << Files{{app, with(app, "<Dependencies>sample.docs</Dependencies>")}}
            << QStringLiteral(": sample.app -> sample.docs -> sample.examples -> sample.app.");
        // Without its end tag on purpose: the replacement then puts a requirement directly behind
        // the name. It relies on the sample's description of the examples beginning its
        // dependencies with exactly this text.
        const QByteArray dependency = "<Dependencies>sample.app";
        QTest::newRow("version requirement without -")
            << Files{{examples, with(examples, "").replace(dependency, dependency + ">=1.0")}}
            << Files{{examples, with(examples, "").replace(dependency, dependency + "->=1.0")}}
            << QStringLiteral("sample.examples/package.xml: the Dependencies entry \"sample.app>=1.0\" has a version "
                              "requirement without \"-\" before it: write \"sample.app->=1.0\".");
        // The text to replace ends with the closing bracket of the tag and so matches the start
        // tag and the end tag alike. Both change, the file stays well-formed, and the misspelt
        // name is the only fault. The line expected is that of the element in the sample's file.
        QTest::newRow("misspelt element of package.xml")
            << Files{{app, with(app, "").replace("Licenses>", "Licences>")}} << Files{}
            << QStringLiteral("sample.app/package.xml, line 10: the installer reads no element \"Licences\"; did you "
                              "mean \"Licenses\"?");
        // Element names are told apart by upper and lower case, so a name differing in one
        // letter's case is not read.
        QTest::newRow("element of package.xml in other letters")
            << Files{{docs, with(docs, "").replace("SortingPriority>", "sortingPriority>")}} << Files{}
            << QStringLiteral("the installer reads no element \"sortingPriority\"; did you mean \"SortingPriority\"?");
        // The installer loads every component's script at its start, also
        // that of a component nobody selects: an error there stops every user.
        const QString examplesScript = QStringLiteral("packages/sample.examples/meta/installscript.qs");
        // Adds the element and the file together, because a description naming a script that does
        // not exist is refused for that reason already. The sample's examples are not ticked by
        // themselves, which makes them fit for the case of a component that nobody selects.
        const auto withExamplesScript = [&](const QByteArray &text) {
            return Files{{examples, with(examples, "<Script>installscript.qs</Script>")}, {examplesScript, text}};
        };
        QTest::newRow("error outside functions beside a sound constructor")
            << Files{{script, constructor + "undefinedThing.call();\n" + methods}}
            << Files{{script, constructor + methods}}
            << QStringLiteral("sample.app/meta/installscript.qs, line 6: ReferenceError: undefinedThing is not "
                              "defined");
        // The faulty constructor throws whatever happens. The sound one contains a throw too, but
        // its condition is false as soon as there is an installer object, so it is the running of
        // the constructor that decides and not the presence of the word in its text.
        QTest::newRow("throwing constructor of an optional component")
            << withExamplesScript("function Component()\n{\n    throw new Error(\"not ready\");\n}\n")
            << withExamplesScript("function Component()\n{\n    if (!installer) throw new Error(\"no\");\n}\n")
            << QStringLiteral("sample.examples/meta/installscript.qs, line 3: the constructor Component throws: "
                              "Error: not ready");
        QTest::newRow("constructor that uses what it does not have")
            << withExamplesScript("function Component()\n{\n    var options;\n    options.checked = true;\n}\n")
            << withExamplesScript("function Component()\n{\n    var options = component.userInterface(\"F\");\n"
                                  "    options.checked = TargetDirectoryPage.visible;\n}\n")
            << QStringLiteral("sample.examples/meta/installscript.qs, line 4: the constructor Component throws: "
                              "TypeError");
        QTest::newRow("control script whose constructor throws")
            << Files{{config, controlConfig},
                     {QStringLiteral("config/controller.qs"),
                      "function Controller()\n{\n    throw new Error(\"stop\");\n}\n" + callback}}
            << Files{{config, controlConfig},
                     {QStringLiteral("config/controller.qs"),
                      "function Controller()\n{\n    installer.autoRejectMessageBoxes();\n}\n" + callback}}
            << QStringLiteral("config/controller.qs, line 3: the constructor Controller throws: Error: stop");
        // As with the licences above, the start and the end tag change together and the
        // configuration stays well-formed.
        QTest::newRow("misspelt element of config.xml")
            << Files{{config, readFile(sampleSource + QLatin1Char('/') + config).replace("Title>", "Titel>")}}
            << Files{} << QStringLiteral("config/config.xml, line 5: the installer reads no element \"Titel\"; did "
                                         "you mean \"Title\"?");
    }

    void productThatStopsEveryUserIsRefused()
    {
        using Files = QMap<QString, QByteArray>;
        QFETCH(Files, faulty);
        QFETCH(Files, sound);
        QFETCH(QString, message);

        // Both products and their results lie in one temporary folder under separate names, so the
        // second run cannot meet anything the first one left.
        QTemporaryDir dir;
        QVERIFY(productWith(dir.filePath(QStringLiteral("faulty")), faulty));
        const Result refused = makeSample(dir.filePath(QStringLiteral("faulty")), dir.filePath(QStringLiteral("F.app")),
                                          dir.filePath(QStringLiteral("f-repository")));
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.output.contains(message), qPrintable(refused.output));
        // One line in all: a cycle or a script's error must be reported once and not for each
        // component or each loading that meets it.
        QVERIFY2(refused.output.count(QLatin1Char('\n')) == 1, qPrintable(refused.output));

        QVERIFY(productWith(dir.filePath(QStringLiteral("sound")), sound));
        const Result made = makeSample(dir.filePath(QStringLiteral("sound")), dir.filePath(QStringLiteral("S.app")),
                                       dir.filePath(QStringLiteral("s-repository")));
        QVERIFY2(made.exitCode == 0 && made.errors.isEmpty(), qPrintable(made.output));
    }

    // An element that the installer does not read and that is no known one
    // misspelt may be the packager's own: it is named in a warning, and the
    // product is made.
    void elementTheInstallerDoesNotReadIsNamed()
    {
        // The product gets one unknown element in each of two files. Neither resembles a known
        // element, so neither is taken for a misspelling, which would be refused.
        QTemporaryDir dir;
        const QString product = dir.filePath(QStringLiteral("product"));
        QVERIFY(productWith(
            product,
            {{QStringLiteral("config/config.xml"),
              readFile(sampleSource + QStringLiteral("/config/config.xml"))
                  .replace("</Installer>", "<SupportPhone>0123</SupportPhone></Installer>")},
             {QStringLiteral("packages/sample.docs/package.xml"),
              sampleDescriptionWith(QStringLiteral("packages/sample.docs/package.xml"),
                                    "<Maintainer>Ann</Maintainer>")}}));
        const Result made = makeSample(product, dir.filePath(QStringLiteral("Sample.app")));
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
        // The whole lines are compared, with the product's path put in for %1, and in order: the
        // configuration's warning comes before that of the package. Only standard error is looked
        // at, since a successful run also says on standard output what it made.
        QCOMPARE(made.errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 (QStringList{QStringLiteral("makesample: warning: %1/config/config.xml: the installer does not read "
                                             "the element \"SupportPhone\".")
                                  .arg(product),
                              QStringLiteral("makesample: warning: %1/packages/sample.docs/package.xml: the installer "
                                             "does not read the element \"Maintainer\".")
                                  .arg(product)}));
    }

    // What the installer would not do as the product says is named in one
    // warning, and the product is made.
    void productTheInstallerReadsOtherwiseIsWarnedOf_data()
    {
        using Files = QMap<QString, QByteArray>;
        // Each row gives the files to add or replace and a part of the one warning expected.
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("warning");
        const QByteArray plugins = "<Package><Version>1.0.0</Version><ReleaseDate>2026-12-01</ReleaseDate></Package>";
        // The tree shows a component with children as its children's state:
        // its own Default is not taken, and the installer starts unticked.
        QTest::newRow("default component with a child")
            << Files{{QStringLiteral("packages/sample.app.plugins/package.xml"), plugins}}
            << QStringLiteral("packages/sample.app/package.xml: \"sample.app\" has components below it "
                              "(sample.app.plugins), so the installer does not take its Default");
        // There is no component "sample.app.plugins" between the two here, and the warning names
        // the one that exists. The relation follows from the dotted names and not from the direct
        // parent being present.
        QTest::newRow("default component with a grandchild")
            << Files{{QStringLiteral("packages/sample.app.plugins.extra/package.xml"), plugins}}
            << QStringLiteral("packages/sample.app/package.xml: \"sample.app\" has components below it "
                              "(sample.app.plugins.extra)");
        // The comment adds 2 * 1024 * 1024 = 2097152 bytes, twice the 1024 KiB that the warning
        // names. As it is an XML comment, the description says the same as before and only its
        // size differs.
        QTest::newRow("description of 2 MiB")
            << Files{{QStringLiteral("packages/sample.docs/package.xml"),
                      sampleDescriptionWith(QStringLiteral("packages/sample.docs/package.xml"),
                                            "<!-- " + QByteArray(2 * 1024 * 1024, 'x') + " -->")}}
            << QStringLiteral("packages/sample.docs/package.xml is larger than 1024 KiB");
    }

    void productTheInstallerReadsOtherwiseIsWarnedOf()
    {
        using Files = QMap<QString, QByteArray>;
        QFETCH(Files, files);
        QFETCH(QString, warning);
        QTemporaryDir dir;
        const QString product = dir.filePath(QStringLiteral("product"));
        QVERIFY(productWith(product, files));
        const Result made = makeSample(product, dir.filePath(QStringLiteral("Sample.app")));
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
        const QStringList lines = made.errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Exactly one warning, which also makes sure that there is a first line for the check that
        // follows.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QLatin1String("makesample: warning: ") + product + QLatin1Char('/'))
                     && lines.first().contains(warning),
                 qPrintable(made.errors));
    }

    // A component of online/ goes into the repository, with its dependency
    // on a component of the installer, and not into the installer's data;
    // updates/ holds a newer version of it.
    void onlineComponentIsPublishedInTheRepositoryAlone()
    {
        QTemporaryDir dir;
        const QString product = dir.filePath(QStringLiteral("product"));
        const QByteArray extra = "<Package><DisplayName>Extra</DisplayName><Version>1.0.0</Version>"
                                 "<ReleaseDate>2026-12-01</ReleaseDate><Dependencies>sample.app</Dependencies>"
                                 "</Package>";
        // The copy is changed and the first text stays. The version is the only place where
        // "1.0.0" occurs, so replacing each occurrence changes nothing else.
        QByteArray newer = extra;
        newer.replace("1.0.0", "1.1.0");
        // The same component stands below online/ and below updates/: an update may belong to a
        // component that the installer does not hold.
        QVERIFY(productWith(product, {{QStringLiteral("online/sample.extra/package.xml"), extra},
                                      {QStringLiteral("online/sample.extra/data/share/extra.txt"), "extra\n"},
                                      {QStringLiteral("updates/sample.extra/package.xml"), newer},
                                      {QStringLiteral("updates/sample.extra/data/share/extra.txt"), "extra 1.1\n"}}));
        const QString bundle = dir.filePath(QStringLiteral("Sample.app"));
        const QString repository = dir.filePath(QStringLiteral("repository"));
        const Result made = makeSample(product, bundle, repository);
        QVERIFY2(made.exitCode == 0 && made.errors.isEmpty(), qPrintable(made.output));
        // The repository publishes the newer version's files, the archive of the data and that of
        // the meta files.
        QVERIFY(QFileInfo(repository + QStringLiteral("/sample.extra/1.1.0data.7z")).isFile());
        QVERIFY(QFileInfo(repository + QStringLiteral("/sample.extra/1.1.0meta.7z")).isFile());
        const QByteArray updates = readFile(repository + QStringLiteral("/Updates.xml"));
        QVERIFY2(updates.contains("<Name>sample.extra</Name>"), updates.constData());
        // The names of the components can be found in the data file as plain bytes. The check for
        // "sample.docs" proves that; without it, the absence of "sample.extra" could merely mean
        // that names are stored in another form.
        const QByteArray data = readFile(bundle + QStringLiteral("/Contents/Resources/installer.dat"));
        QVERIFY(data.contains("sample.docs"));
        QVERIFY(!data.contains("sample.extra"));
    }

    // A package renamed in a later version names the one it takes the place
    // of: a component the product no longer holds is known from the
    // repository that the run replaces, and a dependency whose requirement a
    // published version meets is made without a word.
    void renamedComponentReplacesOneTheRepositoryPublished()
    {
        QTemporaryDir dir;
        // Its requirement, at least 1.0.0 of the application, is met exactly by the published
        // 1.0.0. The new component below asks for the exact version instead, so both forms are
        // tried with a version that meets them.
        const QByteArray manual = "<Package><Version>1.0.0</Version><ReleaseDate>2026-12-01</ReleaseDate>"
                                  "<Dependencies>sample.app->=1.0.0</Dependencies></Package>";
        const QByteArray guide = "<Package><Version>2.0.0</Version><ReleaseDate>2026-12-20</ReleaseDate>"
                                 "<Dependencies>sample.app-=1.0.0</Dependencies><Replaces>sample.manual</Replaces>"
                                 "</Package>";
        const QString first = dir.filePath(QStringLiteral("first"));
        // The first product publishes sample.manual. The second one is built from the sample again
        // and does not hold it, so only the repository of the first run can still tell the name.
        QVERIFY(productWith(first, {{QStringLiteral("online/sample.manual/package.xml"), manual},
                                    {QStringLiteral("online/sample.manual/data/manual.txt"), "manual\n"}}));
        const QString repository = dir.filePath(QStringLiteral("repository"));
        Result made = makeSample(first, dir.filePath(QStringLiteral("Sample.app")), repository);
        QVERIFY2(made.exitCode == 0 && made.errors.isEmpty(), qPrintable(made.output));

        const QString second = dir.filePath(QStringLiteral("second"));
        QVERIFY(productWith(second, {{QStringLiteral("online/sample.guide/package.xml"), guide},
                                     {QStringLiteral("online/sample.guide/data/guide.txt"), "guide\n"}}));
        // The same repository folder is given again, so its list of components has to be read
        // before the folder is replaced.
        made = makeSample(second, dir.filePath(QStringLiteral("Sample.app")), repository);
        QVERIFY2(made.exitCode == 0 && made.errors.isEmpty(), qPrintable(made.output));
        const QByteArray updates = readFile(repository + QStringLiteral("/Updates.xml"));
        // The element's start is part of the second text, because the bare name still occurs in
        // the Replaces element. The old component has to be gone as a component of its own.
        QVERIFY2(updates.contains("<Replaces>sample.manual</Replaces>") && !updates.contains("<Name>sample.manual<"),
                 updates.constData());
        // Made into a new folder, the name is known from nowhere.
        made = makeSample(second, dir.filePath(QStringLiteral("Other.app")), dir.filePath(QStringLiteral("other")));
        QCOMPARE(made.exitCode, 1);
        QVERIFY2(made.errors.contains(QStringLiteral("Replaces names \"sample.manual\", which is no component")),
                 qPrintable(made.output));
    }

    // The bundle and the repository are put into place together: a place
    // that cannot take the repository is found before the earlier bundle is
    // replaced, and nothing is said to be made; a missing folder above the
    // repository is made, as the bundle's is.
    void repositoryPlaceIsCheckedBeforeTheBundleIsReplaced_data()
    {
        // The file is what the test puts in the way, and %1 in the message stands for the
        // temporary folder. A row without a message is one where the run has to succeed.
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        // Two folders above the repository are missing here, so making just the last one would not
        // be enough.
        QTest::newRow("parent folder missing") << QStringLiteral("out/new/repository") << QString() << QString();
        // A folder cannot be made below an ordinary file. The next row puts the file at the
        // repository's own place, which is refused with another message.
        QTest::newRow("parent is a file") << QStringLiteral("taken/repository") << QStringLiteral("taken")
                                          << QStringLiteral("Cannot create %1/taken");
        QTest::newRow("repository is a file") << QStringLiteral("taken") << QStringLiteral("taken")
                                              << QStringLiteral("Cannot replace %1/taken: it is no folder.");
    }

    void repositoryPlaceIsCheckedBeforeTheBundleIsReplaced()
    {
        QFETCH(QString, repository);
        QFETCH(QString, file);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString bundle = dir.filePath(QStringLiteral("Sample.app"));
        // The earlier bundle has only this file. In the row that succeeds, the Info.plist checked
        // below therefore has to come from the new bundle.
        QVERIFY(writeFile(bundle + QStringLiteral("/Contents/Resources/installer.dat"), "earlier"));
        if (!file.isEmpty()) {
            QVERIFY(writeFile(dir.filePath(file), "not a folder"));
        }
        const QString repositoryPath = dir.filePath(repository);
        const Result made = makeSample(sampleSource, bundle, repositoryPath);
        if (message.isEmpty()) {
            QVERIFY2(made.exitCode == 0 && made.errors.isEmpty(), qPrintable(made.output));
            // Only the beginning is compared, up to the semicolon behind the repository's path;
            // successSaysWhatWasMade() checks a whole message.
            QVERIFY2(made.output.startsWith(QStringLiteral("Made the installer %1.\nMade the repository %2;")
                                                .arg(bundle, repositoryPath)),
                     qPrintable(made.output));
            QVERIFY(QFileInfo(repositoryPath + QStringLiteral("/Updates.xml")).isFile());
            QVERIFY(QFileInfo(bundle + QStringLiteral("/Contents/Info.plist")).isFile());
            return;
        }
        QCOMPARE(made.exitCode, 1);
        // The bundle could have been made by itself, as only the repository's place is at fault.
        // The run must neither do so nor say so.
        QVERIFY2(!made.output.contains(QLatin1String("Made the")), qPrintable(made.output));
        QVERIFY2(made.errors.contains(message.arg(dir.path())) && made.output.count(QLatin1Char('\n')) == 1,
                 qPrintable(made.output));
        // The earlier bundle and the file in the way are both as before, and the listing after
        // them shows that no temporary folder of the attempt remains.
        QCOMPARE(filesBelow(bundle).keys(), QStringList{QStringLiteral("Contents/Resources/installer.dat")});
        QCOMPARE(readFile(dir.filePath(file)), QByteArray("not a folder"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("Sample.app"), QStringLiteral("taken")}));
    }

    // Versions compare part by part, as the maintenance tool compares them.
    void newerUpdateIsTaken()
    {
        QTemporaryDir dir;
        const QString product = dir.filePath(QStringLiteral("product"));
        for (const char *folder : {"config", "packages", "updates"}) {
            QVERIFY(copyFolder(sampleSource + QLatin1Char('/') + QLatin1String(folder),
                               product + QLatin1Char('/') + QLatin1String(folder)));
        }
        // The sample's versions are replaced in a copy, so that package and update become 1.9.2
        // and 1.10.0. Had the text not been found, the version would stay as it was and the
        // archive expected at the end would be missing.
        QByteArray description = readFile(product + QStringLiteral("/packages/sample.docs/package.xml"));
        QVERIFY(writeFile(product + QStringLiteral("/packages/sample.docs/package.xml"),
                          description.replace("<Version>1.0.0</Version>", "<Version>1.9.2</Version>")));
        description = readFile(product + QStringLiteral("/updates/sample.docs/package.xml"));
        QVERIFY(writeFile(product + QStringLiteral("/updates/sample.docs/package.xml"),
                          description.replace("<Version>1.1.0</Version>", "<Version>1.10.0</Version>")));
        const QString repository = dir.filePath(QStringLiteral("repository"));
        const Result made = makeSample(product, dir.filePath(QStringLiteral("Sample.app")), repository);
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
        // In the second part 10 is greater than 9, so the update is the newer one and its archive
        // is in the repository.
        QVERIFY(QFileInfo::exists(repository + QStringLiteral("/sample.docs/1.10.0data.7z")));
    }

    // A run that makes something says what it made and where.
    void successSaysWhatWasMade()
    {
        QTemporaryDir dir;
        const QString bundle = dir.filePath(QStringLiteral("out/Sample.app"));
        const QString repository = dir.filePath(QStringLiteral("out/repository"));
        // The address is only written into the installer's configuration and the message; this
        // test runs no installer that would ask for it.
        const QString url = QStringLiteral("https://downloads.example.com/sample");
        Result made = makeSample(sampleSource, bundle, repository, {QStringLiteral("--repository-url"), url});
        QVERIFY2(made.exitCode == 0 && made.errors.isEmpty(), qPrintable(made.output));
        // Compared as a whole, so each path has to be printed as it was given and nothing else may
        // be said. Without a repository, as in the second run, only the first line remains.
        QCOMPARE(made.output,
                 QStringLiteral("Made the installer %1.\nMade the repository %2; the installer names it as %3.\n")
                     .arg(bundle, repository, url));
        made = makeSample(sampleSource, bundle);
        QVERIFY2(made.exitCode == 0 && made.errors.isEmpty(), qPrintable(made.output));
        QCOMPARE(made.output, QStringLiteral("Made the installer %1.\n").arg(bundle));
    }

    // A repository is published while installations read it: a run over an
    // unchanged product writes the same bytes, so that the archives already
    // served keep the checksums that the served Updates.xml names, also after
    // the first run's reading changed the sources' access times and in a new
    // checkout, whose files have new times.
    void unchangedProductGivesTheSameRepository()
    {
        QTemporaryDir dir;
        const QString product = dir.filePath(QStringLiteral("product"));
        // A copy is needed because the times of its files are changed below, which must not happen
        // to the sample itself.
        for (const char *folder : {"config", "packages", "updates"}) {
            QVERIFY(copyFolder(sampleSource + QLatin1Char('/') + QLatin1String(folder),
                               product + QLatin1Char('/') + QLatin1String(folder)));
        }
        const QString first = dir.filePath(QStringLiteral("first"));
        const QString second = dir.filePath(QStringLiteral("second"));
        Result made = makeSample(product, dir.filePath(QStringLiteral("first.app")), first);
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
        // What a reading or a new checkout does to the product: new access
        // and modification times (and so new change times).
        QDirIterator it(product, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            // The system call takes the name in the file system's encoding and not as a QString.
            const QByteArray path = QFile::encodeName(it.next());
            // The first entry is the access time and the second the modification time, both set to
            // the same moment in the past. Archives that recorded either time would therefore
            // differ between the two runs.
            const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
            // A symbolic link gets the new times itself instead of the file it points to, which
            // might be missing or lie outside the copy.
            QVERIFY2(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW) == 0, path.constData());
        }
        made = makeSample(product, dir.filePath(QStringLiteral("second.app")), second);
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
        const QMap<QString, QByteArray> before = filesBelow(first);
        // The names are compared first, so that a missing archive is reported as such. The two
        // checks that follow make sure the listing is not empty, as two empty folders would be
        // equal too.
        QCOMPARE(before.keys(), filesBelow(second).keys());
        QVERIFY(before.contains(QStringLiteral("sample.app/1.0.0meta.7z")));
        QVERIFY(before.contains(QStringLiteral("sample.docs/1.1.0data.7z")));
        // On a failure the message lists each path whose bytes differ, which tells whether an
        // archive, its checksum file or Updates.xml changed.
        const QStringList changed = differences(before, filesBelow(second));
        QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
    }

    // With --verbose the installation page shows its details and, after the
    // run, waits for its button, the removal's page too.
    void installsUnattendedAndItsToolRemovesIt_data()
    {
        // The same installation and removal run once for each row, and the options go to the
        // installer and to the maintenance tool alike.
        QTest::addColumn<QStringList>("options");
        QTest::newRow("quiet") << QStringList();
        QTest::newRow("verbose") << QStringList{QStringLiteral("--verbose")};
    }

    void installsUnattendedAndItsToolRemovesIt()
    {
        QFETCH(QStringList, options);
        // The row's name is part of the folder, "installed-quiet" or "installed-verbose", since
        // both rows use the shared temporary folder and the installer refuses a folder that
        // already holds something.
        const QString target = m_dir.filePath(QStringLiteral("installed-") + QLatin1String(QTest::currentDataTag()));
        const QString script = sampleSource + QStringLiteral("/unattended.qs");
        const Result installed =
            run(m_bundle + QStringLiteral("/Contents/MacOS/Sample"),
                options + QStringList{QStringLiteral("--script"), script, QStringLiteral("TargetDir=") + target},
                scriptedRunWait);
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));

        // Every component's files; the examples came by the control script.
        QMap<QString, QByteArray> expected = sampleData(componentNames);
        const QString conf = QStringLiteral("share/sample/sample.conf");
        expected[conf].replace("%INSTALLDIR%", QFileInfo(target).canonicalFilePath().toUtf8());
        const QMap<QString, QByteArray> files = filesBelow(target);
        // Each expected file has to be there with its content. The installation may hold more, as
        // it also has its licences, its record and its maintenance tool.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QVERIFY2(files.contains(it.key()), qPrintable(it.key()));
            // The configuration file is written with the installation folder in it, so its bytes
            // differ from the sample's; the check behind the loop looks for the folder instead.
            if (it.key() != conf) {
                QCOMPARE(files.value(it.key()), it.value());
            }
        }
        QVERIFY2(files.value(conf).contains("installdir=" + target.toUtf8()), files.value(conf).constData());
        QVERIFY(QFileInfo(target + QStringLiteral("/bin/sample")).isExecutable());
        // The licence comes from the component's meta folder and not from its data, so it is no
        // part of the expected files above. It is kept below Licenses in a folder named after the
        // component.
        QCOMPARE(files.value(QStringLiteral("Licenses/sample.app/license.txt")),
                 readFile(sampleSource + QStringLiteral("/packages/sample.app/meta/license.txt")));

        QDomDocument record;
        // The record of what is installed. It has to name the three components and no others, or
        // the maintenance tool would work from a wrong state.
        QVERIFY(record.setContent(files.value(QStringLiteral("components.xml"))));
        QStringList recorded;
        for (QDomElement package = record.documentElement().firstChildElement(QStringLiteral("Package"));
             !package.isNull(); package = package.nextSiblingElement(QStringLiteral("Package"))) {
            recorded.append(package.firstChildElement(QStringLiteral("Name")).text());
        }
        // Sorted because the components are recorded in an order that this test does not care
        // about, while componentNames is alphabetical.
        recorded.sort();
        QCOMPARE(recorded, componentNames);

        const QString tool = target + QStringLiteral("/SampleMaintenanceTool.app/Contents/MacOS/SampleMaintenanceTool");
        // The tool is checked before it is used, so that a missing one is reported as such and not
        // as a failed removal.
        QVERIFY(QFileInfo(tool).isExecutable());
        QVERIFY(files.contains(QStringLiteral("SampleMaintenanceTool.dat")));

        // The maintenance tool, under the same script, removes everything.
        const Result removed = run(tool, options + QStringList{QStringLiteral("--script"), script}, scriptedRunWait);
        QVERIFY2(removed.exitCode == 0, qPrintable(removed.output));
        // The folder itself has to be gone, not only the files. On a failure the message lists
        // what was left in it.
        QVERIFY2(!QFileInfo::exists(target), qPrintable(filesBelow(target).keys().join(QLatin1Char('\n'))));
    }

    // What ships names no path of the machine that built it: the bundle's
    // executable holds neither the sources' folder nor the build's (nor a
    // source file's path that __FILE__ or an assertion would carry).
    void shippedExecutableNamesNoPathOfTheBuild()
    {
        const QByteArray executable = readFile(m_bundle + QStringLiteral("/Contents/MacOS/Sample"));
        // An unreadable or tiny file would contain no path either and pass, so the size shows
        // first that a real executable was read.
        QVERIFY(executable.size() > 1024 * 1024);
        for (const QString &folder : buildFolders()) {
            // The slash behind the folder keeps a neighbour with a longer name from matching:
            // "/work/build/" is not found in "/work/build-tools/x".
            const QByteArray path = QFile::encodeName(folder) + '/';
            int at = executable.indexOf(path);
            QStringList found;
            // Ten places are enough to see where the paths come from; without the limit the
            // message could run to thousands of lines.
            while (at >= 0 && found.size() < 10) {
                int end = at;
                // Extends the find over the printable ASCII characters, from the blank up to the
                // tilde. The message then shows the whole text, such as "/work/build/src/a.cpp",
                // and not just the folder searched for.
                while (end < executable.size() && executable.at(end) >= ' ' && executable.at(end) < 127) {
                    ++end;
                }
                found.append(QString::fromLatin1(executable.mid(at, end - at)));
                // The search goes on behind the text just reported, so two occurrences in one text
                // count once. The path begins with a printable slash, so end lies beyond at and
                // the loop moves on each time.
                at = executable.indexOf(path, end);
            }
            QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
        }
    }

    // A run that warns (here of an element of config.xml that the installer
    // does not read) says so on standard error and in the installation's
    // log, in its own words: no source file, line or function of the build.
    void warningsNameNoSourceOfTheBuild()
    {
        if (Vantle::logsSourceLocations()) {
            QSKIP("A debug build logs where each warning comes from, for its developer.");
        }
        QTemporaryDir dir;
        const QString product = dir.filePath(QStringLiteral("product"));
        // The unknown element gives the run something to warn of, both when the product is made
        // and when its installer reads the configuration.
        QVERIFY(productWith(product, {{QStringLiteral("config/config.xml"),
                                       readFile(sampleSource + QStringLiteral("/config/config.xml"))
                                           .replace("</Installer>", "<SupportPhone>0123</SupportPhone></Installer>")}}));
        const QString bundle = dir.filePath(QStringLiteral("Sample.app"));
        const Result made = makeSample(product, bundle);
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
        const QString target = dir.filePath(QStringLiteral("installed"));
        const Result installed = run(bundle + QStringLiteral("/Contents/MacOS/Sample"),
                                     {QStringLiteral("--script"), sampleSource + QStringLiteral("/unattended.qs"),
                                      QStringLiteral("TargetDir=") + target},
                                     scriptedRunWait);
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
        // The installation writes its log into the target folder, so the log can be read only
        // after the run and before any removal.
        const QString log = QString::fromUtf8(readFile(target + QStringLiteral("/InstallationLog.txt")));
        // The element's name picks out the warning in the log and on standard error, whatever
        // words surround it.
        const QStringList logged = log.split(QLatin1Char('\n')).filter(QStringLiteral("SupportPhone"));
        const QStringList said = installed.errors.split(QLatin1Char('\n')).filter(QStringLiteral("SupportPhone"));
        // Without this check a run that does not warn at all would pass, as the loop below would
        // have no line of it to look at.
        QVERIFY2(!logged.isEmpty() && !said.isEmpty(), qPrintable(installed.output + log));
        // On standard error alone: standard output is the run's progress.
        const QString standardOutput = installed.output.left(installed.output.size() - installed.errors.size());
        // The result's output is the two streams joined, with standard error last. Cutting off as
        // many characters as errors has leaves standard output: of 500 characters with 120 of
        // errors the first 380.
        QVERIFY2(!standardOutput.contains(QLatin1String("SupportPhone")), qPrintable(installed.output));
        // Three traces of a source location: a file name with a line number such as "page.cpp:12",
        // a name of the Vantle namespace, and a parenthesis holding a line number followed by a
        // comma, as in "(page:12, ".
        static const QRegularExpression source(QStringLiteral("\\.(cpp|h):\\d|Vantle::|\\(.*:\\d+, "));
        const QStringList warnings = log.split(QLatin1Char('\n')).filter(QStringLiteral("Warning: "));
        // The log's other warnings are looked at too, so the rule holds for each warning of this
        // run and not only for the one the test causes.
        for (const QString &line : QStringList(logged + warnings)) {
            QVERIFY2(!line.contains(source), qPrintable(line));
            for (const QString &folder : buildFolders()) {
                QVERIFY2(!line.contains(folder), qPrintable(line));
            }
        }
    }

    // A target on a disk of 3 MB, too small for the maintenance tool alone
    // (a copy of the executable): the unattended installation is refused on
    // the last page before anything is written, with the space it needs,
    // which counts the tool beside the components' few bytes.
    void tooSmallDiskIsRefusedBeforeAnythingIsWritten()
    {
        QTemporaryDir dir;
        const QString disk = dir.filePath(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(disk));
        // Declared after the temporary folder and so destroyed before it: the small disk's object
        // is gone before the folder that holds its mount point is removed.
        SmallDisk small(disk, QStringLiteral("size=3m"));
        // Mounting needs rights that not every machine gives its tests, so the test is skipped
        // there and does not fail.
        if (!small.isMounted()) {
            QSKIP(SmallDisk::cannotMount);
        }
        const QString target = disk + QStringLiteral("/Sample");
        const QString executable = m_bundle + QStringLiteral("/Contents/MacOS/Sample");
        const Result installed =
            run(executable,
                {QStringLiteral("--script"), sampleSource + QStringLiteral("/unattended.qs"),
                 QStringLiteral("TargetDir=") + target},
                scriptedRunWait);
        QCOMPARE(installed.exitCode, 1);
        // The first figure, the space available, depends on the disk and is passed over up to its
        // comma. The number and the unit of the space needed are captured for the calculation
        // below.
        static const QRegularExpression needed(
            QStringLiteral("Not enough disk space to store all selected components! Available space: [^,]+, at least "
                           "required: ([0-9.]+) (bytes|KiB|MiB|GiB)\\."));
        const QRegularExpressionMatch match = needed.match(installed.errors);
        QVERIFY2(match.hasMatch(), qPrintable(installed.output));
        const QStringList units{QStringLiteral("bytes"), QStringLiteral("KiB"), QStringLiteral("MiB"),
                                QStringLiteral("GiB")};
        // The place of the unit in the list is the power of 1024. "5.5 MiB" has the index 2 and
        // gives 5.5 * 1048576 = 5767168 bytes. The expression allows only these four units, so the
        // index is always found.
        const double figure = match.captured(1).toDouble() * std::pow(1024.0, units.indexOf(match.captured(2)));
        // More than the executable's size means that the copy for the maintenance tool is counted;
        // the components alone come to a few bytes.
        QVERIFY2(figure > double(QFileInfo(executable).size()), qPrintable(installed.errors));
        // A floor that does not depend on the executable: 4 MiB is more than the whole disk has,
        // so the refusal follows from the figure shown.
        QVERIFY2(figure > 4.0 * 1024 * 1024, qPrintable(installed.errors));
        // Hidden and system entries are listed as well. Not even the target folder may have been
        // created.
        QCOMPARE(QDir(disk).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // The sample's script answers the installer's questions about the folder
    // with No: the target page stays, and a run that nobody watches ends with
    // 1 and the reason on standard error, the folder as it was.
    void scriptedInstallationEndsWhereTheFolderIsRefused_data()
    {
        // The content is the path of a file that lies in the target folder before the run, and the
        // reason is a part of what has to be said on standard error.
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("non-empty folder") << QStringLiteral("notes.txt") << QStringLiteral("was not confirmed");
        // Where an installation keeps its maintenance tool.
        QTest::newRow("folder holds an installation")
            << QStringLiteral("SampleMaintenanceTool.app/Contents/MacOS/SampleMaintenanceTool")
            << QStringLiteral("already exists and contains an installation");
    }

    void scriptedInstallationEndsWhereTheFolderIsRefused()
    {
        QFETCH(QString, content);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(writeFile(target + QLatin1Char('/') + content, "the user's\n"));
        // The listing with contents is taken after the user's file was written and before the
        // installer starts, so it shows an added file as well as a changed or removed one.
        const QMap<QString, QByteArray> before = filesBelow(target);

        const Result result =
            run(m_bundle + QStringLiteral("/Contents/MacOS/Sample"),
                {QStringLiteral("--script"), sampleSource + QStringLiteral("/unattended.qs"),
                 QStringLiteral("TargetDir=") + target},
                scriptedRunWait);
        // The exit code tells a caller that nothing was installed; the reason alone could be
        // overlooked by a script.
        QVERIFY2(result.exitCode == 1, qPrintable(result.output));
        QVERIFY2(result.errors.contains(reason), qPrintable(result.output));
        const QStringList changed = differences(before, filesBelow(target));
        QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
        // The first part of the path is the only entry allowed at the top of the folder:
        // "notes.txt" for the one row and "SampleMaintenanceTool.app" for the other. This listing
        // takes in folders, so an empty one created by the attempt would be seen too.
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{content.section(QLatin1Char('/'), 0, 0)});
    }

    // Made with its repository, the sample installs from its own data, and
    // its maintenance tool updates, removes and adds components with the
    // repository that the installer's configuration names.
    void maintenanceToolMaintainsFromTheRepository()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString bundle = dir.filePath(QStringLiteral("Sample.app"));
        const QString repository = dir.filePath(QStringLiteral("repository"));
        const Result made = makeSample(sampleSource, bundle, repository);
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
        QDomDocument updates;
        QVERIFY(updates.setContent(readFile(repository + QStringLiteral("/Updates.xml"))));
        // The list says that checksums are used, and the loop below finds the checksum file beside
        // the application's archive.
        QCOMPARE(updates.documentElement().firstChildElement(QStringLiteral("Checksum")).text(),
                 QStringLiteral("true"));
        // The documentation is published as 1.1.0, from updates/, while the other two components
        // keep the version of their packages. The installer's own data still has the documentation
        // as 1.0.0, which leaves the maintenance tool something to update.
        for (const char *file : {"sample.app/1.0.0meta.7z", "sample.app/1.0.0data.7z", "sample.app/1.0.0data.7z.sha1",
                                 "sample.docs/1.1.0data.7z", "sample.examples/1.0.0data.7z"}) {
            QVERIFY2(QFileInfo(repository + QLatin1Char('/') + QLatin1String(file)).isFile(), file);
        }

        const QString target = dir.filePath(QStringLiteral("installed"));
        const QString unattended = sampleSource + QStringLiteral("/unattended.qs");
        const Result installed = run(bundle + QStringLiteral("/Contents/MacOS/Sample"),
                                     {QStringLiteral("--script"), unattended, QStringLiteral("TargetDir=") + target});
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
        // Each entry is a name and a version. Version 1.0.0 of the documentation shows that the
        // installer used its own data, although the repository has a newer one.
        QCOMPARE(recorded(target), (QStringList{"sample.app 1.0.0", "sample.docs 1.0.0", "sample.examples 1.0.0"}));
        // The path begins with a slash so that it can be added to the installation folder and to
        // the data folders alike. The file differs between the two versions and tells which one is
        // installed.
        const QString readme = QStringLiteral("/doc/README.txt");
        QCOMPARE(readFile(target + readme), readFile(sampleSource + QStringLiteral("/packages/sample.docs/data") + readme));

        const QString script = dir.filePath(QStringLiteral("maintain.qs"));
        QVERIFY(writeFile(script, maintainScript));
        const QString tool = target + QStringLiteral("/SampleMaintenanceTool.app/Contents/MacOS/SampleMaintenanceTool");
        const QString report = dir.filePath(QStringLiteral("report.txt"));
        const auto maintain = [&](const QStringList &arguments) {
            // The script appends to its report, so an old one is removed first and the next check
            // sees only the latest run. It does not matter when there was none.
            QFile::remove(report);
            return run(tool, QStringList{QStringLiteral("--script"), script, QStringLiteral("Report=") + report}
                                 + arguments,
                       scriptedRunWait);
        };
        // The last line of the selection page's report that starts with what.
        const auto reported = [&](const QString &what) {
            // The text is escaped and tied to the start of the line. From "kept:
            // sample.app,sample.docs" the caller gets "sample.app,sample.docs". When no such line
            // was written the answer is "<nothing>", which differs from the empty text of a page
            // that keeps no component.
            const QStringList lines = QString::fromUtf8(readFile(report)).split(QLatin1Char('\n')).filter(
                QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(what)));
            return lines.isEmpty() ? QStringLiteral("<nothing>") : lines.last().mid(what.size());
        };
        // The installation holds what the page showed kept when it went on.
        const auto keptAsShown = [&]() {
            // From an entry such as "sample.docs 1.1.0" only the name before the blank is taken,
            // because the page's report has names alone. The script sorts its names and joins them
            // with commas, so the record has to give the same text.
            QStringList names;
            for (const QString &entry : recorded(target)) {
                names.append(entry.section(QLatin1Char(' '), 0, 0));
            }
            return names.join(QLatin1Char(',')) == reported(QStringLiteral("kept: "));
        };

        // A repository that cannot be reached: it is named, with the reason,
        // and the configured one is read all the same. Each message reaches
        // the terminal once, without the place in the code that sent it.
        const QString dead = QStringLiteral("http://127.0.0.1:1/");
        // Nothing is expected to listen on this port, so the connection is refused at once and no
        // run has to wait for a timeout. The full sentence is used by the checks below, on the
        // terminal and on the page.
        const QString deadLine = QStringLiteral("Could not read the repository \"%1\": Connection refused.").arg(dead);
        const auto once = [](const Result &result, const QString &message) {
            return result.output.count(message) == 1 && !result.output.contains(QLatin1String(".cpp:"));
        };
        // A run whose script asks for a component that no readable
        // repository offers ends with 1, naming the component and the
        // repository once, and changes nothing: empty when it does, else
        // what it did.
        const auto refusedForMissing = [&](const QStringList &arguments, const QString &component) {
            // The listing is taken anew for each call, as the installation changes between the
            // checks that use this function.
            const QMap<QString, QByteArray> before = filesBelow(target);
            const Result refused = maintain(arguments);
            // The sentence about the component and the one about the repository have to stand
            // together in one message. Counting that whole text makes sure that neither is
            // repeated elsewhere with the other.
            const QString message =
                QStringLiteral("No repository that could be read offers \"%1\". ").arg(component) + deadLine;
            if (refused.exitCode != 1 || !refused.errors.contains(message) || !once(refused, message)) {
                return QStringLiteral("exit code %1: %2").arg(QString::number(refused.exitCode), refused.output);
            }
            // The refusal was as expected, so what remains to be told is whether the installation
            // changed. No difference joins to an empty text, which the caller takes as success.
            return differences(before, filesBelow(target)).join(QLatin1Char('\n'));
        };

        // The updater offers the configured repository's update beside it.
        Result result = maintain({QStringLiteral("--updater"), QStringLiteral("--addTempRepository"), dead,
                                  QStringLiteral("Remove="), QStringLiteral("Add=")});
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY2(once(result, deadLine), qPrintable(result.output));
        // Only the documentation has a newer version in the repository, so the other two keep
        // theirs. The unreachable repository beside it must not stop the update.
        QCOMPARE(recorded(target), (QStringList{"sample.app 1.0.0", "sample.docs 1.1.0", "sample.examples 1.0.0"}));
        QCOMPARE(readFile(target + readme), readFile(sampleSource + QStringLiteral("/updates/sample.docs/data") + readme));
        // Once more: nothing left to update, and the scripted run ends by itself.
        result = maintain({QStringLiteral("--updater")});
        // Having nothing to update is a success and gives 0. With no repository to read, as in the
        // run after the next, it cannot be known whether there is an update, and the run gives 1.
        QVERIFY2(result.exitCode == 0 && result.output.count(QLatin1String("No updates available.")) == 1,
                 qPrintable(result.output));
        QVERIFY2(!result.output.contains(QLatin1String(".cpp:")), qPrintable(result.output));
        QCOMPARE(recorded(target), (QStringList{"sample.app 1.0.0", "sample.docs 1.1.0", "sample.examples 1.0.0"}));

        // With no repository to read the updater stops on its first page: the
        // run ends with 1, naming the repository on standard error.
        result = maintain({QStringLiteral("--updater"), QStringLiteral("--setTempRepository"), dead});
        QVERIFY2(result.exitCode == 1 && result.errors.contains(deadLine), qPrintable(result.output));
        QVERIFY2(once(result, deadLine), qPrintable(result.output));

        // A selection that changes nothing leaves Next disabled: the scripted
        // run ends by itself, saying so, and leaves the installation as it was.
        const QMap<QString, QByteArray> unchanged = filesBelow(target);
        result = maintain({QStringLiteral("--manage-packages"), QStringLiteral("Remove="), QStringLiteral("Add=")});
        // The reason is looked for in the whole output, and the code 0 says that asking for no
        // change is no error.
        QVERIFY2(result.exitCode == 0 && result.output.contains(QLatin1String("No components to add or remove.")),
                 qPrintable(result.output));
        const QStringList changed = differences(unchanged, filesBelow(target));
        QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));

        const QString example = QStringLiteral("/examples/greet-twice.sh");
        result = maintain({QStringLiteral("--manage-packages"), QStringLiteral("Remove=sample.examples"),
                           QStringLiteral("Add=")});
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        // The examples are gone from the record, and the check of their file below shows that they
        // are gone from the disk as well.
        QCOMPARE(recorded(target), (QStringList{"sample.app 1.0.0", "sample.docs 1.1.0"}));
        QVERIFY2(keptAsShown(), qPrintable(readFile(report)));
        QVERIFY(!QFileInfo::exists(target + example));

        // No repository can be read: only the installed components can be
        // managed, and a run whose script asks for one that no readable
        // repository offers ends with 1, naming the repository, and changes
        // nothing.
        QString refused = refusedForMissing({QStringLiteral("--manage-packages"), QStringLiteral("--setTempRepository"),
                                             dead, QStringLiteral("Remove="), QStringLiteral("Add=sample.examples")},
                                            QStringLiteral("sample.examples"));
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        // The script asked for the examples, but the page did not offer them, so it shows only the
        // two installed components as kept.
        QCOMPARE(reported(QStringLiteral("kept: ")), QStringLiteral("sample.app,sample.docs"));
        // The label adds a second sentence when no repository could be read. When another one
        // could, as in the next run, it shows the first sentence alone.
        QCOMPARE(reported(QStringLiteral("error: ")),
                 deadLine + QStringLiteral(" Only the installed components can be managed."));

        // Beside the configured repository, the one that cannot be reached
        // hides nothing: the examples come from the configured one, whole,
        // and the page names the other.
        result = maintain({QStringLiteral("--manage-packages"), QStringLiteral("--addTempRepository"), dead,
                           QStringLiteral("Remove="), QStringLiteral("Add=sample.examples")});
        // The same unreachable repository as before, but added to the configured one and not put
        // in its place: that decides between a failed run and a successful one.
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY2(once(result, deadLine), qPrintable(result.output));
        QCOMPARE(reported(QStringLiteral("error: ")), deadLine);
        QCOMPARE(recorded(target), (QStringList{"sample.app 1.0.0", "sample.docs 1.1.0", "sample.examples 1.0.0"}));
        QCOMPARE(readFile(target + example), readFile(sampleSource + QStringLiteral("/packages/sample.examples/data")
                                                      + example));
        // The file came from an archive of the repository this time, and its executable bit has to
        // survive that way too.
        QVERIFY(QFileInfo(target + example).isExecutable());
        QVERIFY2(keptAsShown(), qPrintable(readFile(report)));

        // A component that the readable repository does not offer may be in
        // the other one: the run ends with 1 and names it.
        refused = refusedForMissing({QStringLiteral("--manage-packages"), QStringLiteral("--addTempRepository"), dead,
                                     QStringLiteral("Remove=sample.examples"), QStringLiteral("Add=sample.extra")},
                                    QStringLiteral("sample.extra"));
        // The script also unchecked the installed examples. That removal would have been possible
        // alone, but the run is refused as a whole, so the examples are still there for the checks
        // that follow.
        QVERIFY2(refused.isEmpty(), qPrintable(refused));

        // With every repository read, nothing is said about them.
        result = maintain({QStringLiteral("--manage-packages"), QStringLiteral("Remove="), QStringLiteral("Add=")});
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QCOMPARE(reported(QStringLiteral("error: ")), QStringLiteral("<nothing>"));

        // The examples need the application: removing it removes them too,
        // as the page shows.
        result = maintain({QStringLiteral("--manage-packages"), QStringLiteral("Remove=sample.app"),
                           QStringLiteral("Add=")});
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY2(keptAsShown(), qPrintable(readFile(report)));
        // The documentation does not depend on the application and stays, in the version that the
        // updater installed.
        QCOMPARE(recorded(target), QStringList{"sample.docs 1.1.0"});

        // The sample's own script, run by the maintenance tool, removes the whole installation,
        // however much of it is left.
        const Result removed = run(tool, {QStringLiteral("--script"), unattended});
        QVERIFY2(removed.exitCode == 0, qPrintable(removed.output));
        QVERIFY(!QFileInfo::exists(target));
    }

    void helpShowsTheUsageAndTheLayout()
    {
        const Result help = run(QStringLiteral(VANTLE_MAKESAMPLE), {QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        // Help that was asked for belongs to standard output; the usage after a wrong command line
        // goes to standard error.
        QVERIFY2(help.errors.isEmpty(), qPrintable(help.errors));
        // The texts cover the options as well as the layout of the product folder, so a new option
        // or folder should be added here along with the help.
        for (const char *text : {"Usage: ", "--repository-url <URL>", "--repository-name <NAME>", "[repository]",
                                 "config/config.xml", "packages/<Name>/package.xml", "packages/<Name>/meta/",
                                 "packages/<Name>/data/", "updates/<Name>/"}) {
            QVERIFY2(help.output.contains(QLatin1String(text)), text);
        }
    }

    // A wrong command line is answered with the reason and the usage, and
    // the maker makes nothing.
    void wrongUsageIsRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        const QString product = sampleSource;
        const QString executable = QStringLiteral(VANTLE_EXECUTABLE);
        // The arguments are in the order product, executable, bundle and, where it is wanted,
        // repository. The output paths are relative, so that anything made by mistake would lie in
        // the test's temporary folder.
        QTest::newRow("product only") << QStringList{product} << QStringLiteral("Give the product folder");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus"), product, executable,
                                                       QStringLiteral("Made.app")}
                                        << QStringLiteral("Unknown option 'bogus'");
        // The address of a repository is of use only when a repository is made, so it is refused
        // without the fourth argument. The same holds for the name in the next row.
        QTest::newRow("URL without repository folder")
            << QStringList{QStringLiteral("--repository-url"), QStringLiteral("http://127.0.0.1/repository"), product,
                           executable, QStringLiteral("Made.app")}
            << QStringLiteral("give its folder");
        QTest::newRow("name without repository folder")
            << QStringList{QStringLiteral("--repository-name"), QStringLiteral("Updates"), product, executable,
                           QStringLiteral("Made.app")}
            << QStringLiteral("give its folder");
        QTest::newRow("relative URL") << QStringList{QStringLiteral("--repository-url"), QStringLiteral("repository"),
                                                     product, executable, QStringLiteral("Made.app"),
                                                     QStringLiteral("repository")}
                                      << QStringLiteral("Not an absolute URL: \"repository\"");
        // With one slash the text parses as a scheme with a path and has no host, so a check for
        // the scheme alone would accept it.
        QTest::newRow("URL without host") << QStringList{QStringLiteral("--repository-url"), QStringLiteral("http:/r"),
                                                         product, executable, QStringLiteral("Made.app"),
                                                         QStringLiteral("repository")}
                                          << QStringLiteral("Not an absolute URL");
        // The name is a single blank: it counts as empty although an argument was given.
        QTest::newRow("empty name") << QStringList{QStringLiteral("--repository-name"), QStringLiteral(" "), product,
                                                   executable, QStringLiteral("Made.app"), QStringLiteral("repository")}
                                    << QStringLiteral("name is empty");
    }

    void wrongUsageIsRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The maker is started directly, because the rows give the complete command line and some
        // of them leave out what makeSample() is given as arguments of its own.
        QProcess maker;
        // The relative paths of the rows lead into this empty folder, which the last check expects
        // to be empty still.
        maker.setWorkingDirectory(dir.path());
        maker.start(QStringLiteral(VANTLE_MAKESAMPLE), arguments);
        QVERIFY2(TestSupport::waitForProgram(maker, 60000).ended(), qPrintable(maker.errorString()));
        const QString errors = QString::fromLocal8Bit(maker.readAllStandardError());
        // A code of its own for a wrong command line, different from the 1 for a product that is
        // refused.
        QCOMPARE(maker.exitCode(), 2);
        QVERIFY2(errors.contains(message), qPrintable(errors));
        QVERIFY2(errors.contains(QLatin1String("Usage: ")), qPrintable(errors));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // The installer that the build made, copied to a new folder with its
    // repository, installs there while the sources and the build are hidden;
    // the maintenance tool it leaves updates from the copied repository and
    // removes the installation, still without them.
    void copiedInstallerNeedsNothingOfTheBuild()
    {
        // Tries whether a program can be given its own view of the mounted file systems, which
        // hiding the build needs. The command started there does nothing, so the exit code speaks
        // for the permission alone.
        const Result probe = run(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")});
        if (probe.exitCode != 0) {
            QSKIP(qPrintable(QStringLiteral("No mount namespace here (it needs root): ") + probe.output));
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The build's folders are hidden during the runs. A temporary folder below one of them
        // would disappear together with the copied installer.
        QVERIFY2(!isBelowAny(dir.path(), buildFolders()), qPrintable(dir.path()));
        const QString bundle = dir.filePath(QStringLiteral("shipped/Sample.app"));
        const QString repository = dir.filePath(QStringLiteral("shipped/repository"));
        // The macro is joined with the rest of the path while compiling, so it too has to be a
        // plain string literal.
        QVERIFY(copyFolder(QStringLiteral(VANTLE_SAMPLE_BUILT "/Sample.app"), bundle));
        QVERIFY(copyFolder(QStringLiteral(VANTLE_SAMPLE_BUILT "/repository"), repository));
        const QString unattended = dir.filePath(QStringLiteral("unattended.qs"));
        // The control script lies in the source folder, which the runs cannot see, so it is copied
        // beside the installer like everything else they need.
        QVERIFY(QFile::copy(sampleSource + QStringLiteral("/unattended.qs"), unattended));
        const QString script = dir.filePath(QStringLiteral("maintain.qs"));
        QVERIFY(writeFile(script, maintainScript));

        // Hidden indeed: a file of the build is not there for the program.
        const Result hidden = runWithoutTheBuild(QStringLiteral("test"),
                                                 {QStringLiteral("!"), QStringLiteral("-e"),
                                                  QStringLiteral(VANTLE_SAMPLE_BUILT "/Sample.app")});
        // The command succeeds only when the path does not exist. Without this proof the test
        // could pass with the build still in sight and show nothing.
        QVERIFY2(hidden.exitCode == 0, qPrintable(hidden.output));

        const QString target = dir.filePath(QStringLiteral("installed"));
        const Result installed = runWithoutTheBuild(
            bundle + QStringLiteral("/Contents/MacOS/Sample"),
            {QStringLiteral("--script"), unattended, QStringLiteral("TargetDir=") + target});
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
        QCOMPARE(recorded(target), (QStringList{"sample.app 1.0.0", "sample.docs 1.0.0", "sample.examples 1.0.0"}));

        const QString tool = target + QStringLiteral("/SampleMaintenanceTool.app/Contents/MacOS/SampleMaintenanceTool");
        // The copied repository is named on the command line as a file address and takes the place
        // of the configured one, so the update reads from the copy.
        const Result updated = runWithoutTheBuild(
            tool, {QStringLiteral("--updater"), QStringLiteral("--setTempRepository"),
                   QUrl::fromLocalFile(repository).toString(), QStringLiteral("--script"), script,
                   QStringLiteral("Report=") + dir.filePath(QStringLiteral("report.txt"))});
        QVERIFY2(updated.exitCode == 0, qPrintable(updated.output));
        // The version 1.1.0 can come only from the copied repository, since the installer's own
        // data has the documentation as 1.0.0.
        QCOMPARE(recorded(target), (QStringList{"sample.app 1.0.0", "sample.docs 1.1.0", "sample.examples 1.0.0"}));
        const QString readme = QStringLiteral("/doc/README.txt");
        QCOMPARE(readFile(target + readme),
                 readFile(sampleSource + QStringLiteral("/updates/sample.docs/data") + readme));

        const Result removed = runWithoutTheBuild(tool, {QStringLiteral("--script"), unattended});
        QVERIFY2(removed.exitCode == 0, qPrintable(removed.output));
        // The folder has to be gone with the build still hidden, so the removal needs nothing of
        // it either.
        QVERIFY2(!QFileInfo::exists(target), qPrintable(filesBelow(target).keys().join(QLatin1Char('\n'))));
    }

    // Made for a repository on a web server, the bundle's configuration names
    // that repository alone; with the repository folder moved to the
    // server's root, the installed product's maintenance tool finds the
    // newer documentation there and installs it. An address written with a
    // "/" at its end asks for the same paths.
    void servedRepositoryOffersTheNewerDocumentation_data()
    {
        // The path is added to the server's address. The files are put in the same place for both
        // rows, and both have to lead to the same requests.
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << QStringLiteral("/products/sample");
        QTest::newRow("ending in /") << QStringLiteral("/products/sample/");
    }

    void servedRepositoryOffersTheNewerDocumentation()
    {
        QFETCH(QString, path);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString served = dir.filePath(QStringLiteral("served"));
        // The folder has to exist before the server starts to serve it. It is still empty then, as
        // the repository is moved in later.
        QVERIFY(QDir().mkpath(served));
        StaticWebServer server;
        QString error;
        QVERIFY2(server.start(served, &error), qPrintable(error));
        // The server starts before the product is made, because the address with the port the
        // system chose goes into the installer's configuration.
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(server.port()) + path;

        const QString bundle = dir.filePath(QStringLiteral("made/Sample.app"));
        const QString made = dir.filePath(QStringLiteral("made/repository"));
        const Result result = makeSample(sampleSource, bundle, made,
                                         {QStringLiteral("--repository-url"), url, QStringLiteral("--repository-name"),
                                          QStringLiteral("Sample updates")});
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        const QByteArray config = bundledConfig(bundle);
        // The list has one entry, so the folder in which the repository was made is not named
        // beside the web address. The address stands as it was given, with the slash at its end in
        // the second row.
        QCOMPARE(configuredRepositories(config), QStringList{url + QStringLiteral(" Sample updates")});
        QVERIFY2(!config.contains("file:"), config.constData());
        // The folder above the new place has to exist for the renaming, and the place itself must
        // still be free. Both lie in the same temporary folder, so moving needs no copying between
        // file systems.
        QVERIFY(QDir().mkpath(served + QStringLiteral("/products")));
        QVERIFY(QDir().rename(made, served + QStringLiteral("/products/sample")));

        const QString target = dir.filePath(QStringLiteral("installed"));
        const QString unattended = sampleSource + QStringLiteral("/unattended.qs");
        const Result installed = run(bundle + QStringLiteral("/Contents/MacOS/Sample"),
                                     {QStringLiteral("--script"), unattended, QStringLiteral("TargetDir=") + target},
                                     scriptedRunWait);
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
        // The installer holds the documentation as 1.0.0 and installs that version, although the
        // server already offers the newer one.
        QCOMPARE(recorded(target), (QStringList{"sample.app 1.0.0", "sample.docs 1.0.0", "sample.examples 1.0.0"}));

        const QString script = dir.filePath(QStringLiteral("maintain.qs"));
        QVERIFY(writeFile(script, maintainScript));
        const QString tool = target + QStringLiteral("/SampleMaintenanceTool.app/Contents/MacOS/SampleMaintenanceTool");
        // No repository is named on the command line, so the tool has to find the address in what
        // the installation kept of the installer's configuration.
        const Result updated = run(tool,
                                   {QStringLiteral("--updater"), QStringLiteral("--script"), script,
                                    QStringLiteral("Report=") + dir.filePath(QStringLiteral("report.txt"))},
                                   scriptedRunWait);
        QVERIFY2(updated.exitCode == 0, qPrintable(updated.output));
        QCOMPARE(recorded(target), (QStringList{"sample.app 1.0.0", "sample.docs 1.1.0", "sample.examples 1.0.0"}));
        const QString readme = QStringLiteral("/doc/README.txt");
        QCOMPARE(readFile(target + readme),
                 readFile(sampleSource + QStringLiteral("/updates/sample.docs/data") + readme));
        // The log is complete only after the server has ended, and the checks below need the whole
        // of it. Nothing later in the test asks the server for anything.
        const QString requests = server.stop();
        // The server logs a request as a quoted line that begins with the method and the path.
        // What follows Updates.xml is left open here, while the two archives have to be followed
        // by a blank, so their paths must end right there.
        QVERIFY2(requests.contains(QLatin1String("\"GET /products/sample/Updates.xml")), qPrintable(requests));
        QVERIFY2(requests.contains(QLatin1String("\"GET /products/sample/sample.docs/1.1.0data.7z ")),
                 qPrintable(requests));
        QVERIFY2(requests.contains(QLatin1String("\"GET /products/sample/sample.docs/1.1.0meta.7z ")),
                 qPrintable(requests));
        // A static server takes "a//b" for another file than "a/b".
        QVERIFY2(!requests.contains(QRegularExpression(QStringLiteral("\"[A-Z]+ [^ \"]*//"))), qPrintable(requests));

        // The server is stopped by now: removing the installation works without any repository.
        const Result removed = run(tool, {QStringLiteral("--script"), unattended}, scriptedRunWait);
        QVERIFY2(removed.exitCode == 0, qPrintable(removed.output));
        QVERIFY(!QFileInfo::exists(target));
    }

    // An archive that the served repository does not have (404): the run
    // that would install it asks, is canceled by the unattended "Cancel", and
    // says why at its end, on its last page and on standard error, naming
    // the archive's URL once.
    void missingArchiveEndsTheRunWithItsReason()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString served = dir.filePath(QStringLiteral("served"));
        StaticWebServer server;
        QString error;
        QVERIFY(QDir().mkpath(served));
        QVERIFY2(server.start(served, &error), qPrintable(error));
        // The repository is made directly in the served folder under "sample", so this address is
        // right from the start and nothing has to be moved.
        const QString url = QStringLiteral("http://127.0.0.1:%1/sample").arg(server.port());
        const QString bundle = dir.filePath(QStringLiteral("Sample.app"));
        const Result made = makeSample(sampleSource, bundle, served + QStringLiteral("/sample"),
                                       {QStringLiteral("--repository-url"), url});
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
        // Begins with a slash, so that it can be added to the folder to remove the file and to the
        // address to recognise it in the message.
        const QString archive = QStringLiteral("/sample.docs/1.1.0data.7z");
        // Updates.xml still names the archive after this, so the update is offered and fails only
        // when its data is fetched.
        QVERIFY(QFile::remove(served + QStringLiteral("/sample") + archive));

        const QString target = dir.filePath(QStringLiteral("installed"));
        const Result installed = run(bundle + QStringLiteral("/Contents/MacOS/Sample"),
                                     {QStringLiteral("--script"), sampleSource + QStringLiteral("/unattended.qs"),
                                      QStringLiteral("TargetDir=") + target},
                                     scriptedRunWait);
        // The installer uses its own data, so the missing archive does not touch this first
        // installation.
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));

        const QString script = dir.filePath(QStringLiteral("update.qs"));
        const QString report = dir.filePath(QStringLiteral("report.txt"));
        // A script of its own, because the last page is of interest here: it writes the label's
        // tool tip into the report, or "<no reason>" when the label is hidden, before it closes
        // the wizard. Message boxes are answered with their rejecting button, which is how the
        // question about the failed download gets its "Cancel".
        QVERIFY(writeFile(script, R"(
function Controller()
{
    installer.autoRejectMessageBoxes();
}
Controller.prototype.IntroductionPageCallback = function() { gui.clickButton(buttons.NextButton); }
Controller.prototype.ComponentSelectionPageCallback = function() { gui.clickButton(buttons.NextButton); }
Controller.prototype.ReadyForInstallationPageCallback = function() { gui.clickButton(buttons.CommitButton); }
Controller.prototype.FinishedPageCallback = function()
{
    var label = gui.currentPageWidget().FailureReasonLabel;
    installer.performOperation("AppendFile", [installer.value("Report"),
                                              (label.visible ? label.toolTip : "<no reason>") + "\n"]);
    gui.clickButton(buttons.FinishButton);
}
)"));
        const QString tool = target + QStringLiteral("/SampleMaintenanceTool.app/Contents/MacOS/SampleMaintenanceTool");
        const Result updated = run(tool,
                                   {QStringLiteral("--updater"), QStringLiteral("--script"), script,
                                    QStringLiteral("Report=") + report},
                                   scriptedRunWait);
        // Nobody canceled: the unattended update failed.
        QVERIFY2(updated.exitCode == 1, qPrintable(updated.output));
        // The documentation is still 1.0.0 in the record: a failed update must not be recorded as
        // installed.
        QCOMPARE(recorded(target), (QStringList{"sample.app 1.0.0", "sample.docs 1.0.0", "sample.examples 1.0.0"}));
        // The line end that the script adds to its report is taken off, so that the text can be
        // compared with a line of standard error.
        const QString shown = QString::fromUtf8(readFile(report)).trimmed();
        QVERIFY2(shown.startsWith(QStringLiteral("Could not download archive: ")), qPrintable(shown));
        // The full address of the archive, server and path, has to occur exactly once in the
        // reason, so it is neither left out nor repeated by a nested error.
        QVERIFY2(shown.count(url + archive) == 1, qPrintable(shown));
        const QStringList said = updated.errors.split(QLatin1Char('\n')).filter(QStringLiteral("Could not download"));
        // One line on standard error and the same text as on the page. The comparison also
        // requires the reason to be a single line, as a longer one could not equal one of the
        // split lines.
        QVERIFY2(said == QStringList{shown}, qPrintable(updated.output));
        server.stop();
    }
};

// The test itself needs no windows and runs with a plain core application; the wizards run in
// processes of their own. The generated file included below is needed because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_SampleInstaller)

#include "tst_sampleinstaller.moc"
