/*
 * Checks the installer's variable store against small XML configurations. A test wraps its tags
 * with document(), and create() registers the result as the resource that the store reads while it
 * is constructed, so the resource has to be in place first; cleanup() releases it after each row.
 * The tests then look names up, set variables and replace @name@ marks in text and bytes, which
 * pins down who wins among built-in names, given variables, configuration and fallback. errorOf()
 * serves the cases in which construction throws.
 */
#include "foundation/errors.h"
#include "foundation/packagemanagercoredata.h"

#include "resourcefixture.h"

#include <QDir>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using Vantle::PackageManagerCoreData;
using Variables = QHash<QString, QString>;

// The alias is needed: the comma in QHash<QString, QString> would split the macro's argument in
// two.
Q_DECLARE_METATYPE(Variables)

namespace {

// Name and Version are put in for each caller, since the reader refuses a configuration without a
// Version. The values App and 2.1 reappear in many expected results.
QByteArray document(const QByteArray &body)
{
    return "<Installer><Name>App</Name><Version>2.1</Version>" + body + "</Installer>";
}

// Gives the expected expansion of "~/" plus the path, taken from the running account so that the
// tests do not depend on one machine.
QString home(const QString &path)
{
    return QDir::homePath() + QLatin1Char('/') + path;
}

} // namespace

class tst_PackageManagerCoreData : public QObject
{
    Q_OBJECT

private:
    // Holds the configuration of the running row, from create() until cleanup().
    ResourceFixture m_config;

    // The store reads its configuration from the installer data's resource path.
    std::unique_ptr<PackageManagerCoreData> create(const QByteArray &config, const Variables &variables = {})
    {
        QString error;
        if (!m_config.add(config, QStringLiteral("config.xml"), QStringLiteral("/metadata/installer-config"),
                          &error)) {
            // The null return makes the caller's QVERIFY(data) fail before the store is used; the
            // reason is left in the log.
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
        return std::make_unique<PackageManagerCoreData>(variables);
    }

    // Builds a store just to see what it throws. If it throws nothing, the fixed text makes the
    // caller's comparison fail readably. Registering a resource is left to the caller, so a
    // missing configuration can be tested too.
    QString errorOf(const Variables &variables = {})
    {
        try {
            PackageManagerCoreData data(variables);
        } catch (const Vantle::Error &error) {
            return error.message();
        }
        return QStringLiteral("(no error)");
    }

private slots:
    // QtTest calls this after each function and each data row, failed ones included, so the next
    // configuration can take the same path.
    void cleanup() { m_config.release(); }

    void builtInVariables_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");

        // Names are case-sensitive, so both spellings have to exist as entries of their own.
        QTest::newRow("rootDir") << "rootDir" << QDir::rootPath();
        QTest::newRow("RootDir") << "RootDir" << QDir::rootPath();
        QTest::newRow("homeDir") << "homeDir" << QDir::homePath();
        QTest::newRow("HomeDir") << "HomeDir" << QDir::homePath();
        QTest::newRow("InstallerDirPath") << "InstallerDirPath" << QCoreApplication::applicationDirPath();
        QTest::newRow("InstallerFilePath") << "InstallerFilePath" << QCoreApplication::applicationFilePath();
        // value(0) gives an empty string where the platform names no applications folder, instead
        // of reading past the end of the list.
        QTest::newRow("ApplicationsDir") << "ApplicationsDir"
                                         << QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)
                                                .value(0);
        // A literal, unlike the paths above, so the row holds just where the store reports "mac".
        QTest::newRow("os") << "os" << "mac";
        QTest::newRow("ProductName") << "ProductName" << "App";
        QTest::newRow("ProductVersion") << "ProductVersion" << "2.1";
        QTest::newRow("Title") << "Title" << "The App";
        QTest::newRow("Publisher") << "Publisher" << "Pub";
        QTest::newRow("Url") << "Url" << "http://app.example";
        QTest::newRow("StartMenuDir") << "StartMenuDir" << "Menu";
        QTest::newRow("TargetConfigurationFile") << "TargetConfigurationFile" << "record.xml";
        // A relative image name is joined to the resource folder of the configuration; the double
        // slash belongs to the expected text. The absolute name in the next row is left as it is.
        QTest::newRow("LogoPixmap") << "LogoPixmap" << ":/metadata/installer-config//logo.png";
        QTest::newRow("WatermarkPixmap") << "WatermarkPixmap" << "/abs/wm.png";
        QTest::newRow("BannerPixmap") << "BannerPixmap" << "";
        // Copied as written: only TargetDir and RemoveTargetDir are substituted.
        QTest::newRow("RunProgramDescription") << "RunProgramDescription" << "Start @ProductName@";
        // "~/@ProductName@ @Version@" becomes "~/App 2.1" by substitution, and the lookup then
        // puts the home directory in place of the tilde.
        QTest::newRow("TargetDir substituted") << "TargetDir" << home(QStringLiteral("App 2.1"));
        QTest::newRow("RemoveTargetDir substituted") << "RemoveTargetDir" << "App";
    }

    void builtInVariables()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);

        const auto data = create(document("<Title>The App</Title><Publisher>Pub</Publisher>"
                                          "<ProductUrl>http://app.example</ProductUrl><StartMenuDir>Menu</StartMenuDir>"
                                          "<TargetConfigurationFile>record.xml</TargetConfigurationFile>"
                                          "<Logo>logo.png</Logo><Watermark>/abs/wm.png</Watermark>"
                                          "<RunProgramDescription>Start @ProductName@</RunProgramDescription>"
                                          "<TargetDir>~/@ProductName@ @Version@</TargetDir>"
                                          "<RemoveTargetDir>@ProductName@</RemoveTargetDir>"));
        QVERIFY(data);
        // Needed besides the value: a missing name would also read as an empty string, so the
        // BannerPixmap row could pass without the entry.
        QVERIFY2(data->keys().contains(name), qPrintable(name));
        QCOMPARE(data->value(name).toString(), expected);
        // The stored TargetDir keeps "~/"; only the lookup expands it.
        QVERIFY(!data->setValue(QStringLiteral("TargetDir"), QStringLiteral("~/App 2.1")));
    }

    void defaultsOfAMinimalConfiguration()
    {
        const auto data = create(document(""));
        QVERIFY(data);
        QCOMPARE(data->value(QStringLiteral("TargetConfigurationFile")).toString(), QStringLiteral("components.xml"));
        QCOMPARE(data->value(QStringLiteral("RemoveTargetDir")).toString(), QStringLiteral("true"));
        // Left out altogether instead of stored empty, which is what lets a description given to
        // the constructor survive in constructorVariables().
        QVERIFY(!data->keys().contains(QStringLiteral("RunProgramDescription")));
        QCOMPARE(data->value(QStringLiteral("TargetDir")).toString(), QString());
        QCOMPARE(data->value(QStringLiteral("LogoPixmap")).toString(), QString());
        QCOMPARE(data->settings().applicationName(), QStringLiteral("App"));
    }

    void constructorVariables_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Variables>("given");
        QTest::addColumn<Variables>("expected");

        // The built-in values replace those given for os and ProductName; x collides with nothing
        // and is kept.
        QTest::newRow("built-in names win") << QByteArray()
                                            << Variables{{"os", "linux"}, {"ProductName", "Other"}, {"x", "1"}}
                                            << Variables{{"os", "mac"}, {"ProductName", "App"}, {"x", "1"}};
        QTest::newRow("description survives without a configured one")
            << QByteArray() << Variables{{"RunProgramDescription", "mine"}}
            << Variables{{"RunProgramDescription", "mine"}};
        QTest::newRow("configured description wins")
            << QByteArray("<RunProgramDescription>theirs</RunProgramDescription>")
            << Variables{{"RunProgramDescription", "mine"}} << Variables{{"RunProgramDescription", "theirs"}};
        // Given variables must be in place before the configured TargetDir is substituted;
        // otherwise Vendor would vanish and leave "/opt/".
        QTest::newRow("TargetDir uses given variables")
            << QByteArray("<TargetDir>/opt/@Vendor@</TargetDir>") << Variables{{"Vendor", "acme"}}
            << Variables{{"TargetDir", "/opt/acme"}};
    }

    void constructorVariables()
    {
        QFETCH(QByteArray, body);
        QFETCH(Variables, given);
        QFETCH(Variables, expected);

        const auto data = create(document(body), given);
        QVERIFY(data);
        // Checks just the listed names, as the store also holds the built-in ones.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QCOMPARE(data->value(it.key()).toString(), it.value());
        }
    }

    void substitution_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("no @") << "plain text" << "plain text";
        QTest::newRow("single @") << "mail@host" << "mail@host";
        // The first @ pairs with the second and gives alpha. The third has no partner, so "B@C" is
        // copied as it is.
        QTest::newRow("three @: first pair only") << "@A@B@C" << "alphaB@C";
        QTest::newRow("trailing unpaired @") << "x @A@ y @" << "x alpha y @";
        QTest::newRow("@@ is the empty name") << "a@@b" << "ab";
        QTest::newRow("adjacent names") << "@A@@B@" << "alphabeta";
        // Nested holds "@A@". Inserted text is not searched again, so the mark stays and does not
        // become alpha.
        QTest::newRow("one pass: values are not scanned") << "<@Nested@>" << "<@A@>";
        QTest::newRow("unknown name vanishes") << "x@Unknown@y" << "xy";
        QTest::newRow("name with blanks") << "@A B@" << "spaced";
        QTest::newRow("configuration value") << "@MaintenanceToolName@.app" << "tool.app";
        // A list with one entry is replaced by that entry, in lower case: de_DE comes out as
        // de_de.
        QTest::newRow("configuration list is no text") << "[@Translations@]" << "[de_de]";
        QTest::newRow("empty variable hides configuration") << "[@Publisher@]" << "[]";
        QTest::newRow("names are case-sensitive") << "@a@" << "";
        QTest::newRow("TargetDir expands ~/") << "@TargetDir@/bin" << home(QStringLiteral("Target/bin"));
        // A backslash does not protect the @. The name found is "host\", which is unknown and
        // vanishes, leaving "user\" and "x".
        QTest::newRow("no escape") << "user\\@host\\@x" << "user\\x";
    }

    void substitution()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);

        const auto data = create(document("<MaintenanceToolName>tool</MaintenanceToolName><Publisher>Pub</Publisher>"
                                          "<Translations><Translation>de_DE</Translation></Translations>"));
        QVERIFY(data);
        QVERIFY(data->setValue(QStringLiteral("A"), QStringLiteral("alpha")));
        QVERIFY(data->setValue(QStringLiteral("B"), QStringLiteral("beta")));
        QVERIFY(data->setValue(QStringLiteral("Nested"), QStringLiteral("@A@")));
        QVERIFY(data->setValue(QStringLiteral("A B"), QStringLiteral("spaced")));
        QVERIFY(data->setValue(QStringLiteral("Publisher"), QStringLiteral("x")));
        // The variable stays in the store with an empty value and hides the configured Pub, which
        // the "[@Publisher@]" row relies on.
        QVERIFY(data->setValue(QStringLiteral("Publisher"), QString()));
        QVERIFY(data->setValue(QStringLiteral("TargetDir"), QStringLiteral("~/Target")));

        QCOMPARE(data->replaceVariables(text), expected);
        // The byte version has to give the same result as the text version for each row.
        QCOMPARE(data->replaceVariables(text.toLocal8Bit()), expected.toLocal8Bit());
    }

    void byteSubstitution()
    {
        const auto data = create(document(""));
        QVERIFY(data);
        QVERIFY(data->setValue(QStringLiteral("A"), QStringLiteral("alpha")));
        QVERIFY(data->setValue(QStringLiteral("Grüße"), QStringLiteral("größer")));
        // The length 13 is passed because the literal alone would end at the NUL. The name between
        // the marks is cut at that NUL, so A is looked up and the result is "xalphay".
        const QByteArray withNul("x@A\0ignored@y", 13);
        QCOMPARE(data->replaceVariables(withNul), QByteArray("xalphay"));
        const QByteArray binary("\x00\x01@A@\xff", 6);
        // Bytes around a mark pass through unchanged, even NUL and 0xff: 2 + 5 + 1 = 8. The
        // literal is split because "\x01a" would be read as one longer hex escape.
        QCOMPARE(data->replaceVariables(binary), QByteArray("\x00\x01" "alpha\xff", 8));
        QCOMPARE(data->replaceVariables(QStringLiteral("@Grüße@").toLocal8Bit()),
                 QStringLiteral("größer").toLocal8Bit());
    }

    void targetDir_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Null: leave the variable as the constructor set it.
        QTest::addColumn<QString>("variable");
        // Null means that the lookup is made without a usable default value.
        QTest::addColumn<QString>("defaultValue");
        QTest::addColumn<QString>("expected");

        QTest::newRow("configured, substituted") << QByteArray("<TargetDir>@HomeDir@/App</TargetDir>") << QString()
                                                 << QString() << home(QStringLiteral("App"));
        QTest::newRow("configured ~/") << QByteArray("<TargetDir>~/App</TargetDir>") << QString() << QString()
                                       << home(QStringLiteral("App"));
        QTest::newRow("variable ~/") << QByteArray() << QStringLiteral("~/X") << QString()
                                     << home(QStringLiteral("X"));
        // Just a leading "~/" stands for the home directory; this row and the next two keep their
        // tilde.
        QTest::newRow("lone tilde") << QByteArray() << QStringLiteral("~") << QString() << QStringLiteral("~");
        QTest::newRow("tilde and user") << QByteArray() << QStringLiteral("~user/x") << QString()
                                        << QStringLiteral("~user/x");
        QTest::newRow("tilde inside") << QByteArray() << QStringLiteral("/a/~/b") << QString()
                                      << QStringLiteral("/a/~/b");
        // QString("") is empty but not null, so targetDir() really sets it, and the lookup then
        // resolves the configured text again.
        QTest::newRow("empty variable falls back to the configuration")
            << QByteArray("<TargetDir>~/@ProductName@-@Publisher@</TargetDir><Publisher>P</Publisher>") << QString("")
            << QString() << home(QStringLiteral("App-P"));
        // Extra is set after construction, so "/opt/more" shows that the configured text is
        // substituted anew at lookup and not remembered from the constructor.
        QTest::newRow("fallback sees later variables")
            << QByteArray("<TargetDir>/opt/@Extra@</TargetDir>") << QString("") << QString()
            << QStringLiteral("/opt/more");
        // The default passed to value() gets the same substitution and "~/" expansion as a
        // configured directory.
        QTest::newRow("no configured TargetDir: default value") << QByteArray() << QString("")
                                                                << QStringLiteral("~/@ProductName@")
                                                                << home(QStringLiteral("App"));
        // The inner @TargetDir@ resolves to nothing, which leaves "/t/" and "x".
        QTest::newRow("self reference ends") << QByteArray("<TargetDir>/t/@TargetDir@x</TargetDir>") << QString("")
                                             << QString() << QStringLiteral("/t/x");
    }

    void targetDir()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, variable);
        QFETCH(QString, defaultValue);
        QFETCH(QString, expected);

        const auto data = create(document(body));
        QVERIFY(data);
        data->setValue(QStringLiteral("Extra"), QStringLiteral("more"));
        if (!variable.isNull()) {
            data->setValue(QStringLiteral("TargetDir"), variable);
        }
        // A null default becomes an invalid QVariant, the same as passing none.
        const QVariant fallback = defaultValue.isNull() ? QVariant() : QVariant(defaultValue);
        QCOMPARE(data->value(QStringLiteral("TargetDir"), fallback).toString(), expected);
    }

    // Resolved at construction or at a later lookup, a self reference gives
    // the same directory, and says so.
    void selfReferencingTargetDirResolvesOnce()
    {
        const QRegularExpression warning(QStringLiteral("^The configured TargetDir \"/t/@TargetDir@x\" refers to itself"));
        // Registered before create(), since construction already resolves the directory; the test
        // fails if no matching warning arrives.
        QTest::ignoreMessage(QtWarningMsg, warning);
        const auto data = create(document("<TargetDir>/t/@TargetDir@x</TargetDir>"));
        QVERIFY(data);
        QCOMPARE(data->value(QStringLiteral("TargetDir")).toString(), QStringLiteral("/t/x"));
        QCOMPARE(data->replaceVariables(QStringLiteral("@TargetDir@/bin")), QStringLiteral("/t/x/bin"));
        // Emptying the variable discards the directory resolved by the constructor, so the next
        // lookup has to resolve the reference itself.
        data->setValue(QStringLiteral("TargetDir"), QString());
        QCOMPARE(data->value(QStringLiteral("TargetDir")).toString(), QStringLiteral("/t/x"));
    }

    void setValueAndLookup()
    {
        const auto data = create(document("<WizardStyle>Modern</WizardStyle>"));
        QVERIFY(data);

        // An unset name counts as empty, so setting it to an empty value changes nothing: the
        // result is false and no entry is made.
        QVERIFY(!data->setValue(QStringLiteral("New"), QString()));
        QVERIFY(!data->keys().contains(QStringLiteral("New")));
        QVERIFY(!data->contains(QStringLiteral("New")));
        QVERIFY(data->setValue(QStringLiteral("New"), QStringLiteral("v")));
        QVERIFY(!data->setValue(QStringLiteral("New"), QStringLiteral("v")));
        QVERIFY(data->contains(QStringLiteral("New")));

        // Configuration keys count for contains() and value(), not for keys().
        QVERIFY(data->contains(QStringLiteral("WizardStyle")));
        QVERIFY(!data->keys().contains(QStringLiteral("WizardStyle")));
        QCOMPARE(data->value(QStringLiteral("WizardStyle")), QVariant(QStringLiteral("Modern")));
        // Not in the XML above, so true is the default that the settings supply.
        QCOMPARE(data->value(QStringLiteral("RepositorySettingsPageVisible")), QVariant(true));
        QCOMPARE(data->value(QStringLiteral("Missing"), 5), QVariant(5));
        QVERIFY(!data->value(QStringLiteral("Missing")).isValid());

        // A variable overrides the configuration, even when empty.
        QVERIFY(data->setValue(QStringLiteral("WizardStyle"), QStringLiteral("Classic")));
        QCOMPARE(data->value(QStringLiteral("WizardStyle")), QVariant(QStringLiteral("Classic")));

        // Changes the settings held by the store itself, as the next call to settings() shows.
        data->settings().setProxyType(Vantle::Settings::ManualProxy);
        QCOMPARE(data->settings().proxyType(), Vantle::Settings::ManualProxy);

        // Drops the variables, the configuration and the changed settings together; even the
        // built-in os is replaced by nothing afterwards.
        data->clear();
        QVERIFY(data->keys().isEmpty());
        QVERIFY(!data->contains(QStringLiteral("WizardStyle")));
        QCOMPARE(data->settings().proxyType(), Vantle::Settings::NoProxy);
        QCOMPARE(data->replaceVariables(QStringLiteral("@os@")), QString());
    }

    void readsTheConfigurationRelaxed()
    {
        // An unknown element leads to a warning, not an exception, and its text is still available
        // as a variable: @Legacy@ gives x.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Unexpected element 'Legacy'\\.$")));
        const auto data = create(document("<Legacy>x</Legacy><Title>T</Title>"));
        QVERIFY(data);
        QCOMPARE(data->value(QStringLiteral("Title")).toString(), QStringLiteral("T"));
        QCOMPARE(data->replaceVariables(QStringLiteral("@Legacy@")), QStringLiteral("x"));
    }

    void readerErrorsPropagate()
    {
        // Makes sure that no configuration is left from an earlier test, as errorOf() would then
        // read that one and not fail.
        QVERIFY(!QFile::exists(QStringLiteral(":/metadata/installer-config/config.xml")));
        QVERIFY(errorOf().startsWith(QStringLiteral(
            "Could not open settings file :/metadata/installer-config/config.xml for reading: ")));

        QString error;
        // Written out instead of using document(), which would add the Version whose absence is
        // tested.
        QVERIFY2(m_config.add("<Installer><Name>A</Name></Installer>", QStringLiteral("config.xml"),
                              QStringLiteral("/metadata/installer-config"), &error),
                 qPrintable(error));
        QCOMPARE(errorOf(),
                 QStringLiteral("Missing or empty <Version> tag in :/metadata/installer-config/config.xml."));
    }
};

// No widgets are needed, but applicationDirPath() and applicationFilePath() need an application
// object, which this main() creates.
QTEST_GUILESS_MAIN(tst_PackageManagerCoreData)
#include "tst_packagemanagercoredata.moc"
