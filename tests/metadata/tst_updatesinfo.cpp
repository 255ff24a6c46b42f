/*
 * Checks the reader of update descriptions by writing small XML documents to a temporary
 * directory, loading them through setFileName(), and comparing validity, error text and records.
 * Fixtures are glued together from byte strings by two helpers, then written and loaded by two
 * members of the test class. Slots ending in _data fill tables of rows, and Qt Test runs the slot
 * of the same name once per row. The tests share the temporary directory and the process-wide
 * default locale, so a test that changes the locale has to put it back. One test uses a DOM tree
 * of the same bytes as a second opinion on the texts.
 */
#include "metadata/updatesinfo.h"
#include "metadata/updatesinfo_p.h"

#include <QDomDocument>
#include <QLocale>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace {

// Leaves the Updates element open, and document() appends the closing tag. Both values are
// compared literally in recordKeys(), so a change here needs a change there.
const char header[] = "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
                      "<ApplicationVersion>1.0.0</ApplicationVersion>";

// The arguments go into the markup without escaping, so a caller can pass elements in extra but
// must write &lt; or &amp; itself. The extra elements come after Name, Version and ReleaseDate,
// which matters because a later element of the same name can replace an earlier one.
QByteArray package(const QByteArray &name, const QByteArray &version, const QByteArray &extra = QByteArray())
{
    return "<PackageUpdate><Name>" + name + "</Name><Version>" + version
           + "</Version><ReleaseDate>2024-01-02</ReleaseDate>" + extra + "</PackageUpdate>";
}

// Puts the packages behind the two application elements, so rows that test a missing or late
// application element have to spell out their whole document instead.
QByteArray document(const QByteArray &packages)
{
    return header + packages + "</Updates>";
}

} // namespace

class tst_UpdatesInfo : public QObject
{
    Q_OBJECT

private:
    // One directory serves the whole test object and is deleted with it. File names must therefore
    // differ between tests unless a test wants to overwrite its own file.
    QTemporaryDir m_dir;

    // Truncating lets a test replace a file with shorter content and leave no tail behind. The
    // QFile is closed, and so flushed, when the function returns, so the caller can read the path
    // at once.
    QString write(const QByteArray &content, const QString &name = QStringLiteral("Updates.xml"))
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
            // QVERIFY expands to a plain return, which does not compile in a function that returns
            // a value. A broken fixture therefore ends the whole run.
            qFatal("cannot write fixture %s", qPrintable(path));
        }
        return path;
    }

    // Loads the content under a fresh random name, so repeated calls, one per data row, do not
    // overwrite each other's files. The result may be invalid; judging that is left to the caller.
    XoUpdater::UpdatesInfo read(const QByteArray &content)
    {
        XoUpdater::UpdatesInfo info;
        info.setFileName(write(content, QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".xml")));
        return info;
    }

private slots:
    // Qt Test calls this before the other slots. The fixed default locale makes the choice among
    // Description elements independent of the machine that runs the tests.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // The entries column is checked for invalid documents too: it is the number of records kept
    // from before the error, not zero by rule.
    void errors_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("valid");
        // "%1" stands for the file name.
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("entries");

        // The expected text names Updates.xml although read() stores the content under a random
        // name, so this part of the message does not follow the real file name.
        const QString invalid = QStringLiteral("Updates.xml contains invalid content: ");
        QTest::newRow("valid") << document(package("A", "1.0") + package("B", "2.0")) << true << QString() << 2;
        QTest::newRow("lower-case root") << QByteArray("<updates/>") << false
                                         << invalid + "Root element updates unexpected, should be \"Updates\"." << 0;
        // The application elements may stand anywhere under the root, so their presence can be
        // judged only once the whole document has been read, not at the first package.
        QTest::newRow("application name after packages")
            << QByteArray("<Updates><ApplicationVersion>1</ApplicationVersion>" + package("A", "1")
                          + "<ApplicationName>App</ApplicationName></Updates>")
            << true << QString() << 1;
        // An empty element counts as a missing one and gives the same message.
        QTest::newRow("empty application name")
            << QByteArray("<Updates><ApplicationName/><ApplicationVersion>1</ApplicationVersion></Updates>") << false
            << invalid + "ApplicationName element is missing." << 0;
        QTest::newRow("no application version")
            << QByteArray("<Updates><ApplicationName>App</ApplicationName></Updates>") << false
            << invalid + "ApplicationVersion element is missing." << 0;
        // The last ApplicationName decides, even when it is empty: App is read first, then
        // replaced by nothing, and the document is refused.
        QTest::newRow("later application name replaces earlier")
            << QByteArray("<Updates><ApplicationName>App</ApplicationName><ApplicationName/>"
                          "<ApplicationVersion>1</ApplicationVersion></Updates>")
            << false << invalid + "ApplicationName element is missing." << 0;
        // Reading stops at the first bad package. A is already stored, the empty package fails,
        // and C is not reached, hence one entry rather than none or two.
        QTest::newRow("package without children keeps earlier entries")
            << document(package("A", "1.0") + "<PackageUpdate/>" + package("C", "1.0")) << false
            << invalid + "PackageUpdate element without Name" << 1;
        // The incomplete package itself leaves no record behind, so the count stays 0.
        QTest::newRow("package without version")
            << document("<PackageUpdate><Name>A</Name><ReleaseDate>2024-01-01</ReleaseDate></PackageUpdate>")
            << false << invalid + "PackageUpdate element without Version" << 0;
        QTest::newRow("package without release date")
            << document("<PackageUpdate><Name>A</Name><Version>1</Version></PackageUpdate>") << false
            << invalid + "PackageUpdate element without ReleaseDate" << 0;
        // The placeholder is filled while the rows are built, and errors() compares the finished
        // text. One arg() call per string matters here: inserted text such as %2F is not scanned
        // again, but a second arg() call would take its %2 for a placeholder.
        const QString badName = invalid + "PackageUpdate element with Name \"%1\": a name must not contain \"/\", "
                                          "\"\\\" or \"..\"";
        const QString badVersion = invalid + "PackageUpdate element A with Version \"%1\": a version must not "
                                             "contain \"/\", \"\\\" or \"..\"";
        // Names become folder names and URLs: neither empty, ".", nor encoded separators.
        for (const char *name : {"", ".", "%2F", "a%2fb", "%5C", "%2E%2E", ".%2E"}) {
            // The message quotes the name as written in the file, not its decoded form: %2E%2E is
            // refused because it decodes to two dots, yet the error shows %2E%2E.
            QTest::newRow(qPrintable(QStringLiteral("name \"%1\"").arg(QLatin1String(name))))
                << document(package(name, "1.0")) << false << badName.arg(QLatin1String(name)) << 0;
        }
        // The same rule for versions, with the percent-encoded forms decoded before the test:
        // 1%5C2 stands for 1\2 and is refused for its backslash.
        for (const char *version : {".", "..", "%2F", "1%5C2", "%2E%2E"}) {
            QTest::newRow(qPrintable(QStringLiteral("version \"%1\"").arg(QLatin1String(version))))
                << document(package("A", version)) << false << badVersion.arg(QLatin1String(version)) << 0;
        }
        // Two dots are refused only as the entire value. Inside a longer one they cannot climb a
        // directory, so 1..2 passes although the message speaks of containing them.
        QTest::newRow("version 1..2 is fine") << document(package("A", "1..2")) << true << QString() << 1;
        // A percent sign alone is no reason to refuse: %20 decodes to a space, which is neither a
        // separator nor a dot name.
        QTest::newRow("percent in a name is fine") << document(package("a%20b", "1.0")) << true << QString() << 1;
        QTest::newRow("name with slash") << document(package("a/b", "1.0")) << false
                                         << invalid + "PackageUpdate element with Name \"a/b\": a name must not "
                                                      "contain \"/\", \"\\\" or \"..\""
                                         << 0;
        QTest::newRow("name with backslash") << document(package("a\\b", "1.0")) << false
                                             << invalid + "PackageUpdate element with Name \"a\\b\": a name must not "
                                                          "contain \"/\", \"\\\" or \"..\""
                                             << 0;
        QTest::newRow("name is dot dot") << document(package("..", "1.0")) << false
                                         << invalid + "PackageUpdate element with Name \"..\": a name must not "
                                                      "contain \"/\", \"\\\" or \"..\""
                                         << 0;
        // Here the slashes are what makes the value unacceptable; a bare pair of dots has its own
        // row above.
        QTest::newRow("version climbing out") << document(package("A", "../../x")) << false
                                              << invalid + "PackageUpdate element A with Version \"../../x\": a "
                                                           "version must not contain \"/\", \"\\\" or \"..\""
                                              << 0;
        QTest::newRow("version with backslash") << document(package("A", "1\\2")) << false
                                                << invalid + "PackageUpdate element A with Version \"1\\2\": a "
                                                             "version must not contain \"/\", \"\\\" or \"..\""
                                                << 0;
        QTest::newRow("single dots are fine") << document(package("org.example.tool", "1.2.3")) << true
                                              << QString() << 1;
    }

    // Validity is compared first, so a wrong verdict is reported before a wrong message. For valid
    // rows the expected error is empty, which means that a successful read must not leave a text
    // behind.
    void errors()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, valid);
        QFETCH(QString, error);
        QFETCH(int, entries);

        const XoUpdater::UpdatesInfo info = read(content);
        QCOMPARE(info.isValid(), valid);
        QCOMPARE(info.errorString(), error);
        QCOMPARE(info.updateInfoCount(), entries);
    }

    void unreadableAndMalformedFiles()
    {
        XoUpdater::UpdatesInfo missing;
        const QString path = m_dir.filePath(QStringLiteral("absent.xml"));
        missing.setFileName(path);
        QVERIFY(!missing.isValid());
        QCOMPARE(missing.errorString(), QStringLiteral("Could not read \"%1\"").arg(path));

        // A directory exists but cannot be read as a file, and it has to give the same message as
        // an absent path.
        XoUpdater::UpdatesInfo directory;
        directory.setFileName(m_dir.path());
        QCOMPARE(directory.errorString(), QStringLiteral("Could not read \"%1\"").arg(m_dir.path()));

        const XoUpdater::UpdatesInfo broken = read("<Updates><ApplicationName>x</Updates>");
        QVERIFY(!broken.isValid());
        QVERIFY2(broken.errorString().startsWith(QStringLiteral("Parse error in ")), qPrintable(broken.errorString()));
        QVERIFY2(broken.errorString().contains(QStringLiteral(" at 1, ")), qPrintable(broken.errorString()));
    }

    // Uses one byte more than the limit, the smallest size that has to be refused. The message
    // differs from the plain read error by its reason.
    void oversizedFileIsRefused()
    {
        const QString path = m_dir.filePath(QStringLiteral("huge.xml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Sparse: the size counts, not the bytes on disk.
        QVERIFY(file.resize(XoUpdater::UpdatesInfo::MaximumFileSize + 1));
        file.close();
        XoUpdater::UpdatesInfo info;
        info.setFileName(path);
        QVERIFY(!info.isValid());
        QCOMPARE(info.errorString(), QStringLiteral("Could not read \"%1\": it is larger than 64 MiB.").arg(path));
    }

    // An object without a file is invalid but carries no error text. Indexes outside the list,
    // here 0 on an empty list and -1, must give a record with empty data.
    void freshObject()
    {
        XoUpdater::UpdatesInfo info;
        QVERIFY(!info.isValid());
        QCOMPARE(info.errorString(), QString());
        info.setFileName(QString());
        QVERIFY(!info.isValid());
        QCOMPARE(info.updateInfo(0).data.size(), 0);
        QCOMPARE(info.updateInfo(-1).data.size(), 0);
    }

    void recordKeys()
    {
        // Package A carries the odd cases (empty elements, inline markup, a repeated element), B
        // the filled attributes, C an inherited version, and the last one repeats the name A. The
        // record indexes used below follow this order.
        const XoUpdater::UpdatesInfo info = read(document(
            package("A", "1.0",
                    "<DisplayName>The <b>A</b></DisplayName>"
                    "<UpdateFile/>"
                    "<Licenses/>"
                    "<ReleaseNotes>http://example.org/notes a</ReleaseNotes>"
                    "<Dependencies>B,C</Dependencies>"
                    "<Custom> spaced </Custom>"
                    "<Default>false</Default><Default>true</Default>")
            + package("B", "2.0",
                      "<UpdateFile CompressedSize=\"10\" UncompressedSize=\"20\"/>"
                      "<Licenses><License file=\"gpl.txt\"/><License name=\"MIT\" file=\"mit.txt\"/><Other/></Licenses>")
            + "<PackageUpdate><Name>C</Name><Version inheritVersionFrom=\"A\">3</Version>"
              "<ReleaseDate>2024-01-01</ReleaseDate></PackageUpdate>"
            + package("A", "0.9")));
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));
        QCOMPARE(info.applicationName(), QStringLiteral("{AnyApplication}"));
        QCOMPARE(info.applicationVersion(), QStringLiteral("1.0.0"));
        QCOMPARE(info.updateInfoCount(), 4);

        const QHash<QString, QVariant> a = info.updateInfo(0).data;
        // Compared as a QVariant because toString() would also give an empty text for a key that
        // is not in the hash. The key has to exist even when Version lacks the attribute.
        QCOMPARE(a.value(QStringLiteral("inheritVersionFrom")), QVariant(QString()));
        QCOMPARE(a.value(QStringLiteral("DisplayName")).toString(), QStringLiteral("The A"));
        // An UpdateFile without attributes still produces both size keys, with empty strings.
        QCOMPARE(a.value(QStringLiteral("CompressedSize")), QVariant(QString()));
        QCOMPARE(a.value(QStringLiteral("UncompressedSize")), QVariant(QString()));
        // An empty Licenses element differs from an empty UpdateFile: it adds no key at all.
        QVERIFY(!a.contains(QStringLiteral("Licenses")));
        // ReleaseNotes is stored as a URL rather than a string. The type is checked on its own
        // because toUrl() would also convert a string.
        QCOMPARE(a.value(QStringLiteral("ReleaseNotes")).userType(), int(QMetaType::QUrl));
        QCOMPARE(a.value(QStringLiteral("ReleaseNotes")).toUrl(),
                 QUrl(QStringLiteral("http://example.org/notes a"), QUrl::TolerantMode));
        QCOMPARE(a.value(QStringLiteral("Dependencies")).toString(), QStringLiteral("B,C"));
        QCOMPARE(a.value(QStringLiteral("Custom")).toString(), QStringLiteral(" spaced "));
        // Of two elements with the same tag the later one stays, and the value remains the text
        // from the file, not a bool.
        QCOMPARE(a.value(QStringLiteral("Default")).toString(), QStringLiteral("true"));
        QCOMPARE(a.value(QStringLiteral("ReleaseDate")).toString(), QStringLiteral("2024-01-02"));

        const QHash<QString, QVariant> b = info.updateInfo(1).data;
        QCOMPARE(b.value(QStringLiteral("CompressedSize")).toString(), QStringLiteral("10"));
        QCOMPARE(b.value(QStringLiteral("UncompressedSize")).toString(), QStringLiteral("20"));
        const QVariantMap licenses = b.value(QStringLiteral("Licenses")).toMap();
        // Three children give two entries, since Other is ignored. The map is keyed by the license
        // name, and a License without a name lands under the empty key.
        QCOMPARE(licenses.size(), 2);
        QCOMPARE(licenses.value(QString()).toString(), QStringLiteral("gpl.txt"));
        QCOMPARE(licenses.value(QStringLiteral("MIT")).toString(), QStringLiteral("mit.txt"));

        QCOMPARE(info.updateInfo(2).data.value(QStringLiteral("inheritVersionFrom")).toString(), QStringLiteral("A"));
        // The same name twice stays twice, in document order.
        QCOMPARE(info.updateInfo(3).data.value(QStringLiteral("Name")).toString(), QStringLiteral("A"));
        QCOMPARE(info.updatesInfo().size(), 4);
    }

    // The languages are in order of preference. The expected value is the key that must be hit,
    // and a null string means that nothing matched.
    void translationChoice_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QStringList>("tableKeys");
        QTest::addColumn<QString>("expected");

        // A language is tried in all its shortened forms before the next one gets a turn: de-de is
        // not in the table, de is, so en-US is not consulted although en exists.
        QTest::newRow("first language wins") << QStringList{"de-DE", "en-US"} << QStringList{"en", "de"} << "de";
        QTest::newRow("second language when first missing")
            << QStringList{"fr-FR", "en-US"} << QStringList{"en", "de"} << "en";
        QTest::newRow("exact tag before prefix") << QStringList{"de-DE"} << QStringList{"de", "de-de"} << "de-de";
        // The tag loses its last part at each miss: zh-hant-tw, then zh-hant, then zh, which is
        // found.
        QTest::newRow("three parts cut twice") << QStringList{"zh-Hant-TW"} << QStringList{"zh"} << "zh";
        QTest::newRow("lower-cased before lookup") << QStringList{"PT-BR"} << QStringList{"pt-br"} << "pt-br";
        QTest::newRow("none matches") << QStringList{"fr-FR"} << QStringList{"en", "de"} << QString();
        // Only a hyphen is a cutting point, so de_de is looked up whole and does not become de.
        QTest::newRow("underscore does not separate") << QStringList{"de_DE"} << QStringList{"de"} << QString();
    }

    void translationChoice()
    {
        QFETCH(QStringList, languages);
        QFETCH(QStringList, tableKeys);
        QFETCH(QString, expected);

        QHash<QString, QString> table;
        for (const QString &key : qAsConst(tableKeys)) {
            // Each key maps to itself, so the returned text tells which entry was chosen.
            table.insert(key, key);
        }
        QCOMPARE(XoUpdater::Internal::translationFor(table, languages), expected);
    }

    // The expected value is a QVariant so that a row can demand an invalid one, meaning no
    // Description key, as distinct from an empty text.
    void descriptionByLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QByteArray>("descriptions");
        QTest::addColumn<QVariant>("expected");

        const QLocale german(QLocale::German, QLocale::Germany);
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        const QLocale french(QLocale::French, QLocale::France);
        QTest::newRow("german picks de") << german
                                         << QByteArray("<Description>plain</Description>"
                                                       "<Description xml:lang=\"en\">English</Description>"
                                                       "<Description xml:lang=\"de\">Deutsch</Description>")
                                         << QVariant(QStringLiteral("Deutsch"));
        QTest::newRow("french falls back to plain") << french
                                                    << QByteArray("<Description>plain</Description>"
                                                                  "<Description xml:lang=\"de\">Deutsch</Description>")
                                                    << QVariant(QStringLiteral("plain"));
        // The language tag is matched without regard to case, so EN serves an English locale. A
        // matching translation replaces a plain text that stands before it.
        QTest::newRow("translation after plain replaces it")
            << english
            << QByteArray("<Description>plain</Description><Description xml:lang=\"EN\">translated</Description>")
            << QVariant(QStringLiteral("translated"));
        // The order in the file matters: a plain element also replaces a translation that stands
        // before it, so files should put the plain text first.
        QTest::newRow("plain after translation wins")
            << english
            << QByteArray("<Description xml:lang=\"EN\">translated</Description><Description>plain</Description>")
            << QVariant(QStringLiteral("plain"));
        // A translation into a foreign language is not used as a substitute, so the record gets no
        // Description.
        QTest::newRow("no plain, no match") << french << QByteArray("<Description xml:lang=\"de\">Deutsch</Description>")
                                            << QVariant();
        QTest::newRow("last plain kept") << french
                                         << QByteArray("<Description>one</Description><Description>two</Description>")
                                         << QVariant(QStringLiteral("two"));
    }

    void descriptionByLocale()
    {
        QFETCH(QLocale, locale);
        QFETCH(QByteArray, descriptions);
        QFETCH(QVariant, expected);

        QLocale::setDefault(locale);
        const XoUpdater::UpdatesInfo info = read(document(package("A", "1", descriptions)));
        // The locale is put back before the first check, because a failing check returns from the
        // slot and would leave the foreign locale to later tests. The choice of text must already
        // be made during read(), as the records are inspected under the restored locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));
        QCOMPARE(info.updateInfo(0).data.value(QStringLiteral("Description")), expected);
    }

    // Setting the name an object already has does not touch the disk. The file grows from one
    // package to two, yet the count stays 1 until another name has been set in between.
    void sameFileNameIsNotReadAgain()
    {
        const QString path = write(document(package("A", "1.0")), QStringLiteral("reread.xml"));
        XoUpdater::UpdatesInfo info;
        info.setFileName(path);
        QCOMPARE(info.updateInfoCount(), 1);

        write(document(package("A", "1.0") + package("B", "1.0")), QStringLiteral("reread.xml"));
        info.setFileName(path);
        QCOMPARE(info.updateInfoCount(), 1);

        // A new name replaces the whole content, also after a failure.
        info.setFileName(m_dir.filePath(QStringLiteral("absent.xml")));
        QCOMPARE(info.updateInfoCount(), 0);
        QCOMPARE(info.applicationName(), QString());
        // The name now differs from the current one, so the file is read again and its second
        // package shows up. The earlier failure must not linger either.
        info.setFileName(path);
        QCOMPARE(info.updateInfoCount(), 2);
        QVERIFY(info.isValid());
    }

    // Descriptions are read as a stream; every record holds what a document
    // tree of the same file gives, however the texts are split by markup.
    void sameTextsAsADocumentTree()
    {
        // Texts are broken up by comments, processing instructions, CDATA, character references
        // and nested elements, because a stream reader receives such text in pieces and has to
        // join them as the tree does.
        const QByteArray content =
            "<?xml version=\"1.0\"?>\n"
            "<Updates>\n"
            " <ApplicationName> {AnyApplication}<!-- a comment --> </ApplicationName>\n"
            " <ApplicationVersion>1.0</ApplicationVersion>\n"
            " <PackageUpdate>\n"
            "  <Name>a.b</Name>\n"
            "  <DisplayName>  The <b>bold</b> &amp; <i> </i> &lt;one&gt;  </DisplayName>\n"
            "  <Description>line one\n  line two<![CDATA[ <raw> ]]><![CDATA[   ]]></Description>\n"
            "  <Description xml:lang=\"de\">Deutsch&#x20;&#xE4;</Description>\n"
            "  <Version inheritVersionFrom=\"x\">1.0</Version>\n"
            "  <ReleaseDate>2024-01-01</ReleaseDate>\n"
            "  <Empty/>\n"
            "  <Spaces>   </Spaces>\n"
            "  <Referenced>&#x20;&#x9;</Referenced>\n"
            "  <Mixed>a<!--x-->  <?pi y?>b <c> <d>deep</d> </c>\n e</Mixed>\n"
            "  <Wide>&#xA0;</Wide>\n"
            "  <Licenses> <License name=\"n\" file=\"f\"/> <!-- c --> <License file=\"g\">t</License><Other/></Licenses>\n"
            "  <ns:Custom xmlns:ns=\"urn:x\">v</ns:Custom>\n"
            "  <UpdateFile CompressedSize=\"1\" UncompressedSize=\"2\">ignored</UpdateFile>\n"
            " </PackageUpdate>\n"
            " <PackageUpdate><Name>c</Name><Version>2</Version><ReleaseDate>d</ReleaseDate>"
            "<Description><![CDATA[  ]]></Description><ReleaseNotes> http://example.org/a b </ReleaseNotes>"
            "</PackageUpdate>\n"
            "</Updates>\n";
        const XoUpdater::UpdatesInfo info = read(content);
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));

        // With its default settings the tree drops text nodes made only of white space, and the
        // reader has to match that, too.
        QDomDocument tree;
        QVERIFY(tree.setContent(content));
        const QDomElement root = tree.documentElement();
        QCOMPARE(info.applicationName(), root.firstChildElement(QStringLiteral("ApplicationName")).text());
        // Pairs the nth PackageUpdate of the tree with record n, which works because records keep
        // document order.
        int index = 0;
        for (QDomElement package = root.firstChildElement(QStringLiteral("PackageUpdate")); !package.isNull();
             package = package.nextSiblingElement(QStringLiteral("PackageUpdate")), ++index) {
            const QHash<QString, QVariant> data = info.updateInfo(index).data;
            QStringList seen;
            for (QDomElement child = package.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
                const QString tag = child.tagName();
                seen << tag;
                // These three do not map one element to one text under its own tag: Description
                // depends on language, the other two are stored as a map and as size keys. They
                // are checked separately below.
                if (tag == QLatin1String("Description") || tag == QLatin1String("Licenses")
                    || tag == QLatin1String("UpdateFile")) {
                    continue;
                }
                const QVariant value = data.value(tag);
                if (tag == QLatin1String("ReleaseNotes")) {
                    QCOMPARE(value.toUrl(), QUrl(child.text(), QUrl::TolerantMode));
                } else {
                    // A missing key would pass the text comparison for an empty element, since an
                    // invalid QVariant also converts to an empty string. The type check catches
                    // that.
                    QCOMPARE(value.userType(), int(QMetaType::QString));
                    QCOMPARE(value.toString(), child.text());
                    // QString treats null and empty as equal, so the comparison above cannot tell
                    // them apart.
                    QCOMPARE(value.toString().isNull(), child.text().isNull());
                }
            }
            // The first Description is the plain one in both packages, and under the English
            // default locale the German one is not chosen, so the first child is the right
            // partner.
            const QDomElement description = package.firstChildElement(QStringLiteral("Description"));
            QCOMPARE(data.value(QStringLiteral("Description")).toString(), description.text());
            const QDomElement version = package.firstChildElement(QStringLiteral("Version"));
            QCOMPARE(data.value(QStringLiteral("inheritVersionFrom")).toString(),
                     version.attribute(QStringLiteral("inheritVersionFrom")));
            // Makes sure the white-space-only element was really visited in the first package; the
            // second one has none.
            QVERIFY(seen.contains(QStringLiteral("Spaces")) || index == 1);
        }
        // Without this, a tree with no packages would skip the loop and pass without a single
        // comparison.
        QCOMPARE(index, 2);
        QCOMPARE(info.updateInfoCount(), 2);

        // What the tree gives, spelled out, so that a change of both sides does not pass unseen.
        const QHash<QString, QVariant> first = info.updateInfo(0).data;
        // The space inside the i element is dropped as white space on its own. The two spaces
        // before <one> are the one after the ampersand and the one that follows the i element.
        QCOMPARE(first.value(QStringLiteral("DisplayName")).toString(), QStringLiteral("  The bold &  <one>  "));
        // White space in CDATA is kept, even alone: one space after <raw> from the first section
        // and three from the second make four.
        QCOMPARE(first.value(QStringLiteral("Description")).toString(),
                 QStringLiteral("line one\n  line two <raw>    "));
        QCOMPARE(first.value(QStringLiteral("Spaces")).toString(), QString());
        // Dropped here are the two spaces between comment and processing instruction and the
        // single spaces around d. The space after b and the line break before e share a piece with
        // other characters and stay.
        QCOMPARE(first.value(QStringLiteral("Mixed")).toString(), QStringLiteral("ab deep\n e"));
        // The key keeps the namespace prefix as written in the file.
        QCOMPARE(first.value(QStringLiteral("ns:Custom")).toString(), QStringLiteral("v"));
        QCOMPARE(first.value(QStringLiteral("CompressedSize")).toString(), QStringLiteral("1"));
        QCOMPARE(first.value(QStringLiteral("UncompressedSize")).toString(), QStringLiteral("2"));
        const QVariantMap licenses = first.value(QStringLiteral("Licenses")).toMap();
        QCOMPARE(licenses.size(), 2);
        QCOMPARE(licenses.value(QStringLiteral("n")).toString(), QStringLiteral("f"));
        QCOMPARE(licenses.value(QString()).toString(), QStringLiteral("g"));
        QCOMPARE(info.updateInfo(1).data.value(QStringLiteral("Description")).toString(), QStringLiteral("  "));
    }

    // A copy must be independent once it changes: pointing the copy at an absent file makes it
    // invalid, while the original keeps its record and stays valid.
    void copiesShareUntilChanged()
    {
        const QString path = write(document(package("A", "1.0")), QStringLiteral("shared.xml"));
        XoUpdater::UpdatesInfo original;
        original.setFileName(path);
        XoUpdater::UpdatesInfo copy = original;
        copy.setFileName(m_dir.filePath(QStringLiteral("absent.xml")));
        QVERIFY(original.isValid());
        QCOMPARE(original.updateInfoCount(), 1);
        QVERIFY(!copy.isValid());
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(tst_UpdatesInfo)
#include "tst_updatesinfo.moc"
