/*
 * Checks how an installer configuration file is read into a Settings object, and how that object
 * stores, copies and updates its values. The file cases write a small XML document into a shared
 * temporary folder, parse it with a fixed prefix and compare getter results, raw stored values or
 * the text of the thrown error. Many tables run each row in strict and in relaxed mode, which
 * differ in how they react to unexpected elements and attributes. The later cases work on Settings
 * objects in memory: copies, proxies, and the default, user and temporary repository sets.
 */
#include "foundation/errors.h"
#include "foundation/settings.h"

#include "resourcefixture.h"

#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using Vantle::Repository;
using Vantle::Settings;

using Getter = std::function<QVariant(const Settings &)>;
using RepositoryList = QList<Repository>;
using RepositorySet = QSet<Repository>;

// One entry for the update hash: the action is the key, and the two repositories form the pair
// stored under it. Only a replace needs the second one, as the new repository; the remove and add
// rows leave it default-constructed.
struct Request
{
    QString action;
    Repository first;
    Repository second;
};
using RequestList = QList<Request>;

// QtTest keeps table cells as meta types, so these declarations must stand before the first
// addColumn or QFETCH that uses the type. The QList and QSet aliases need none of their own,
// because Qt derives them from the element type.
Q_DECLARE_METATYPE(Getter)
Q_DECLARE_METATYPE(Settings::ParseMode)
Q_DECLARE_METATYPE(Request)
Q_DECLARE_METATYPE(Settings::RepositoryUpdateResult)

namespace Vantle {
// Lets QCOMPARE print a repository when a comparison fails. It has to stay in the namespace of
// Repository, where argument-dependent lookup finds it. The result is allocated with new[], and
// the caller must release it with delete[]. It prints the user, password and display name as well
// as the URL, since several rows use repositories that share a URL and differ only in the rest.
char *toString(const Repository &repository)
{
    return QTest::toString(QStringLiteral("Repository(%1, default %2, enabled %3, user %4, password %5, name %6)")
                               .arg(repository.url().toString())
                               .arg(repository.isDefault())
                               .arg(repository.isEnabled())
                               .arg(repository.username(), repository.password(), repository.displayname()));
}
} // namespace Vantle

namespace QTest {
// Prints a whole repository set for a failed QCOMPARE, by joining the texts of its elements. This
// is a specialization of the QTest template, so it has to be declared in that namespace and before
// the first comparison of two sets.
template <>
char *toString(const RepositorySet &set)
{
    QStringList items;
    for (const Repository &repository : set) {
        // The text belongs to this loop: it is copied into a QString first and then freed with
        // delete[], matching its allocation.
        char *text = Vantle::toString(repository);
        items.append(QString::fromUtf8(text));
        delete[] text;
    }
    // A QSet has no fixed iteration order. Sorting makes equal sets print equally, so the expected
    // and the actual text of a failure can be compared by eye.
    items.sort();
    return QTest::toString(items.join(QStringLiteral("; ")));
}
} // namespace QTest

namespace {

// Base folder for relative image paths, so "wm.png" is expected back as "/data/config/wm.png". The
// tests don't create this folder; it only serves as text put in front of a name.
const QString prefix = QStringLiteral("/data/config");

// Builds a repository in one expression for the expected values of the tables. The defaults
// describe what a file entry with nothing but a Url yields: a default repository, enabled, with no
// user, password or display name.
Repository repository(const QString &url, bool isDefault = true, bool enabled = true, const QString &user = QString(),
                      const QString &password = QString(), const QString &name = QString())
{
    Repository result(QUrl(url), isDefault);
    result.setEnabled(enabled);
    result.setUsername(user);
    result.setPassword(password);
    result.setDisplayName(name);
    return result;
}

QByteArray document(const QByteArray &body)
{
    return "<?xml version=\"1.0\"?><Installer><Name>App</Name><Version>1.0</Version>" + body + "</Installer>";
}

} // namespace

class tst_Settings : public QObject
{
    Q_OBJECT

private:
    // Shared by the test functions and removed together with the test object, so files written by
    // one row stay on disk while later rows run.
    QTemporaryDir m_dir;
    // Raised before each write, which gives config1.xml, config2.xml and so on; no row can pick up
    // the content of another.
    int m_fileCount = 0;

    // Returns the path of a new file holding exactly the given bytes. The QFile is closed when the
    // function returns, so the content is flushed before a caller opens the path.
    QString writeFile(const QByteArray &content)
    {
        const QString path = m_dir.filePath(QStringLiteral("config%1.xml").arg(++m_fileCount));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            // QVERIFY can't be used here because it returns without a value. Aborting also
            // prevents a half-written file from showing up later as a misleading parse error.
            qFatal("cannot write %s", qPrintable(path));
        }
        return path;
    }

    // Both modes for every row of a table whose rows behave alike in both.
    static void addBothModes(const char *name, const std::function<void(QTestData &)> &fill)
    {
        // The mode is streamed before fill() adds the remaining cells, so a table using this
        // helper must declare "mode" as its first column. The prefix in the row name keeps the two
        // rows apart: "minimal" becomes "strict: minimal" and "relaxed: minimal".
        fill(QTest::newRow(qPrintable(QStringLiteral("strict: %1").arg(QLatin1String(name))))
             << Settings::StrictParseMode);
        fill(QTest::newRow(qPrintable(QStringLiteral("relaxed: %1").arg(QLatin1String(name))))
             << Settings::RelaxedParseMode);
    }

    // Turns the outcome of a parse into a text that QCOMPARE can check. A parse that succeeds
    // gives "(no error)", so a missing exception fails with a readable difference. Only
    // Vantle::Error is caught; another exception type would leave the test function.
    QString errorOf(const QString &path, Settings::ParseMode mode)
    {
        try {
            Settings::fromFileAndPrefix(path, prefix, mode);
        } catch (const Vantle::Error &error) {
            return error.message();
        }
        return QStringLiteral("(no error)");
    }

private slots:
    // A Settings object that never saw a file must still answer its getters. Null is checked
    // rather than empty, because a null string tells "not set" apart from "set to nothing". Two
    // flags default to true, allowSpaceInPath and repositorySettingsPageVisible; the three others
    // checked here default to false.
    void newConfigurationAnswersDefaults()
    {
        const Settings settings;
        for (const QString &text :
             {settings.applicationName(), settings.version(), settings.title(), settings.publisher(), settings.url(),
              settings.targetDir(), settings.adminTargetDir(), settings.startMenuDir(), settings.maintenanceToolName(),
              settings.maintenanceToolIniFile(), settings.configurationFileName(), settings.removeTargetDir(),
              settings.runProgram(), settings.runProgramDescription(), settings.controlScript(),
              settings.wizardStyle(), settings.titleColor(), settings.logo(), settings.watermark(), settings.banner(),
              settings.background(), settings.installerApplicationIcon(), settings.installerWindowIcon()}) {
            QVERIFY(text.isNull());
        }
        QVERIFY(settings.allowSpaceInPath());
        QVERIFY(settings.repositorySettingsPageVisible());
        QVERIFY(!settings.allowNonAsciiCharacters());
        QVERIFY(!settings.dependsOnLocalInstallerBinary());
        QVERIFY(!settings.createLocalRepository());
        QCOMPARE(settings.wizardDefaultWidth(), 0);
        QCOMPARE(settings.wizardDefaultHeight(), 0);
        QCOMPARE(settings.proxyType(), Settings::NoProxy);
        QCOMPARE(settings.ftpProxy(), QNetworkProxy());
        QVERIFY(settings.translations().isEmpty());
        QVERIFY(settings.runProgramArguments().isEmpty());
        QVERIFY(!settings.hasReplacementRepos());
        QVERIFY(settings.repositories().isEmpty());
        // The registered type name must be the fully qualified one, since Qt matches meta types by
        // that text when they are looked up by name.
        QCOMPARE(QMetaType::typeName(qMetaTypeId<Settings>()), "Vantle::Settings");
    }

    void minimalFileGetsDefaults_data()
    {
        QTest::addColumn<Settings::ParseMode>("mode");
        // The mode is the only cell of this table, so there is nothing left for the callback to
        // add.
        addBothModes("minimal", [](QTestData &) {});
    }

    void minimalFileGetsDefaults()
    {
        QFETCH(Settings::ParseMode, mode);
        const Settings settings = Settings::fromFileAndPrefix(writeFile(document("")), prefix, mode);

        // These are the raw stored values, before a getter works on them. The application icon is
        // stored without a suffix while the window icon already has one. RemoveTargetDir is the
        // text "true", whereas the last three entries are real booleans.
        const QVariantMap expected = {
            {QStringLiteral("Prefix"), prefix},
            {QStringLiteral("Name"), QStringLiteral("App")},
            {QStringLiteral("Version"), QStringLiteral("1.0")},
            {QStringLiteral("InstallerApplicationIcon"), QStringLiteral(":/installer")},
            {QStringLiteral("InstallerWindowIcon"), QStringLiteral(":/installer.icns")},
            {QStringLiteral("RemoveTargetDir"), QStringLiteral("true")},
            {QStringLiteral("MaintenanceToolName"), QStringLiteral("maintenancetool")},
            {QStringLiteral("TargetConfigurationFile"), QStringLiteral("components.xml")},
            {QStringLiteral("MaintenanceToolIniFile"), QStringLiteral("maintenancetool.ini")},
            {QStringLiteral("DependsOnLocalInstallerBinary"), false},
            {QStringLiteral("RepositorySettingsPageVisible"), true},
            {QStringLiteral("CreateLocalRepository"), false},
        };
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            // Equality alone doesn't settle the type, because QVariant may convert while
            // comparing, so that the text "true" could pass for the boolean true.
            QCOMPARE(settings.value(it.key()), it.value());
            // The booleans are stored as booleans, not as texts.
            QCOMPARE(settings.value(it.key()).userType(), it.value().userType());
        }
        // Optional elements that are absent from the file get no stored entry at all.
        // AllowSpaceInPath is one of them: its getter answers true although the key is missing, so
        // that default comes from the getter and not from the parse.
        for (const QString &absent : {QStringLiteral("Title"), QStringLiteral("TargetDir"), QStringLiteral("Logo"),
                                      QStringLiteral("AllowSpaceInPath"), QStringLiteral("Repositories")}) {
            QVERIFY2(!settings.containsValue(absent), qPrintable(absent));
        }
        // The getter completes the stored ":/installer" with the icon suffix. The window icon is
        // stored with its suffix and must not get a second one. The suffix .icns belongs to the
        // macOS icon format.
        QCOMPARE(settings.installerApplicationIcon(), QStringLiteral(":/installer.icns"));
        QCOMPARE(settings.installerWindowIcon(), QStringLiteral(":/installer.icns"));
        QCOMPARE(settings.systemIconSuffix(), QStringLiteral(".icns"));
    }

    void elementsReachTheirGetters_data()
    {
        QTest::addColumn<Settings::ParseMode>("mode");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Getter>("getter");
        QTest::addColumn<QVariant>("expected");

        // Holds a row without its mode. Each row is listed once and then added for both modes by
        // the loop at the end.
        struct Row
        {
            const char *name;
            QByteArray body;
            Getter getter;
            QVariant expected;
        };
        // Wraps a pointer to a text getter in the common Getter type, so that one test function
        // can call getters of different return types. The pointer is captured by value because the
        // wrapper outlives this call inside the table.
        const auto text = [](QString (Settings::*getter)() const) {
            return Getter([getter](const Settings &s) { return QVariant((s.*getter)()); });
        };
        // Same wrapping for boolean getters. A separate lambda is needed because the return type
        // is part of the member pointer's type.
        const auto flag = [](bool (Settings::*getter)() const) {
            return Getter([getter](const Settings &s) { return QVariant((s.*getter)()); });
        };
        const auto number = [](int (Settings::*getter)() const) {
            return Getter([getter](const Settings &s) { return QVariant((s.*getter)()); });
        };
        // Makes a QString variant, so that the expected type equals what a wrapped text getter
        // returns. The result is not null even for "", which is why the rows for an absent or
        // empty Logo use QVariant(QString()) instead.
        const auto string = [](const char *value) { return QVariant(QString::fromUtf8(value)); };

        // Flags are false for an empty text, "0" or "false" in any case, and true for other texts,
        // so "no" and "off" count as true. A number that doesn't parse completely, such as
        // "800px", gives 0. An empty tool name or configuration file name falls back to its
        // default, and the INI name follows the tool name: "tool" gives "tool.ini". Image paths
        // get the prefix unless they are absolute or start with ":/". Only the application icon
        // gains a suffix: "app" becomes "/data/config/app.icns", "win" stays "/data/config/win".
        const QList<Row> rows = {
            {"Name", "", text(&Settings::applicationName), string("App")},
            {"Version", "", text(&Settings::version), string("1.0")},
            {"Title", "<Title>My &amp; Title</Title>", text(&Settings::title), string("My & Title")},
            {"Title untrimmed", "<Title> T </Title>", text(&Settings::title), string(" T ")},
            {"Title child skipped", "<Title>a<b>x</b>c</Title>", text(&Settings::title), string("ac")},
            {"Publisher", "<Publisher>Pub</Publisher>", text(&Settings::publisher), string("Pub")},
            {"ProductUrl", "<ProductUrl>http://x.org</ProductUrl>", text(&Settings::url), string("http://x.org")},
            {"TargetDir", "<TargetDir>@HomeDir@/App</TargetDir>", text(&Settings::targetDir),
             string("@HomeDir@/App")},
            {"AdminTargetDir", "<AdminTargetDir>/opt/App</AdminTargetDir>", text(&Settings::adminTargetDir),
             string("/opt/App")},
            {"StartMenuDir", "<StartMenuDir>Menu</StartMenuDir>", text(&Settings::startMenuDir), string("Menu")},
            {"MaintenanceToolName", "<MaintenanceToolName>tool</MaintenanceToolName>",
             text(&Settings::maintenanceToolName), string("tool")},
            {"MaintenanceToolName empty", "<MaintenanceToolName></MaintenanceToolName>",
             text(&Settings::maintenanceToolName), string("maintenancetool")},
            {"MaintenanceToolIniFile from name", "<MaintenanceToolName>tool</MaintenanceToolName>",
             text(&Settings::maintenanceToolIniFile), string("tool.ini")},
            {"MaintenanceToolIniFile", "<MaintenanceToolIniFile>my.ini</MaintenanceToolIniFile>",
             text(&Settings::maintenanceToolIniFile), string("my.ini")},
            {"TargetConfigurationFile", "<TargetConfigurationFile>record.xml</TargetConfigurationFile>",
             text(&Settings::configurationFileName), string("record.xml")},
            {"TargetConfigurationFile empty", "<TargetConfigurationFile/>", text(&Settings::configurationFileName),
             string("components.xml")},
            {"RemoveTargetDir stays text", "<RemoveTargetDir>false</RemoveTargetDir>",
             text(&Settings::removeTargetDir), string("false")},
            {"RunProgram", "<RunProgram>@TargetDir@/app</RunProgram>", text(&Settings::runProgram),
             string("@TargetDir@/app")},
            {"RunProgramDescription", "<RunProgramDescription>Run it</RunProgramDescription>",
             text(&Settings::runProgramDescription), string("Run it")},
            {"ControlScript", "<ControlScript>control.qs</ControlScript>", text(&Settings::controlScript),
             string("control.qs")},
            {"WizardStyle", "<WizardStyle>Modern</WizardStyle>", text(&Settings::wizardStyle), string("Modern")},
            {"TitleColor", "<TitleColor>#ff0000</TitleColor>", text(&Settings::titleColor), string("#ff0000")},
            {"WizardDefaultWidth", "<WizardDefaultWidth>800</WizardDefaultWidth>",
             number(&Settings::wizardDefaultWidth), 800},
            {"WizardDefaultWidth not a number", "<WizardDefaultWidth>800px</WizardDefaultWidth>",
             number(&Settings::wizardDefaultWidth), 0},
            {"WizardDefaultHeight", "<WizardDefaultHeight>600</WizardDefaultHeight>",
             number(&Settings::wizardDefaultHeight), 600},
            {"WizardDefaultHeight absent", "", number(&Settings::wizardDefaultHeight), 0},
            {"AllowSpaceInPath absent", "", flag(&Settings::allowSpaceInPath), true},
            {"AllowSpaceInPath empty", "<AllowSpaceInPath></AllowSpaceInPath>", flag(&Settings::allowSpaceInPath),
             false},
            {"AllowSpaceInPath 0", "<AllowSpaceInPath>0</AllowSpaceInPath>", flag(&Settings::allowSpaceInPath),
             false},
            {"AllowSpaceInPath FALSE", "<AllowSpaceInPath>FALSE</AllowSpaceInPath>",
             flag(&Settings::allowSpaceInPath), false},
            {"AllowSpaceInPath no", "<AllowSpaceInPath>no</AllowSpaceInPath>", flag(&Settings::allowSpaceInPath),
             true},
            {"AllowSpaceInPath off", "<AllowSpaceInPath>off</AllowSpaceInPath>", flag(&Settings::allowSpaceInPath),
             true},
            {"AllowNonAsciiCharacters absent", "", flag(&Settings::allowNonAsciiCharacters), false},
            {"AllowNonAsciiCharacters true", "<AllowNonAsciiCharacters>true</AllowNonAsciiCharacters>",
             flag(&Settings::allowNonAsciiCharacters), true},
            {"DependsOnLocalInstallerBinary yes", "<DependsOnLocalInstallerBinary>yes</DependsOnLocalInstallerBinary>",
             flag(&Settings::dependsOnLocalInstallerBinary), true},
            {"DependsOnLocalInstallerBinary false",
             "<DependsOnLocalInstallerBinary>False</DependsOnLocalInstallerBinary>",
             flag(&Settings::dependsOnLocalInstallerBinary), false},
            {"CreateLocalRepository 1", "<CreateLocalRepository>1</CreateLocalRepository>",
             flag(&Settings::createLocalRepository), true},
            {"CreateLocalRepository empty", "<CreateLocalRepository/>", flag(&Settings::createLocalRepository),
             false},
            {"RepositorySettingsPageVisible false", "<RepositorySettingsPageVisible>false</RepositorySettingsPageVisible>",
             flag(&Settings::repositorySettingsPageVisible), false},
            {"RepositorySettingsPageVisible 1", "<RepositorySettingsPageVisible>1</RepositorySettingsPageVisible>",
             flag(&Settings::repositorySettingsPageVisible), true},
            {"Logo relative", "<Logo>images/logo.png</Logo>", text(&Settings::logo),
             string("/data/config/images/logo.png")},
            {"Logo absolute", "<Logo>/opt/logo.png</Logo>", text(&Settings::logo), string("/opt/logo.png")},
            {"Logo resource", "<Logo>:/logo.png</Logo>", text(&Settings::logo), string(":/logo.png")},
            {"Logo absent", "", text(&Settings::logo), QVariant(QString())},
            {"Logo empty", "<Logo/>", text(&Settings::logo), QVariant(QString())},
            {"Watermark", "<Watermark>wm.png</Watermark>", text(&Settings::watermark), string("/data/config/wm.png")},
            {"Banner", "<Banner>b.png</Banner>", text(&Settings::banner), string("/data/config/b.png")},
            {"Background", "<Background>/bg.png</Background>", text(&Settings::background), string("/bg.png")},
            {"InstallerApplicationIcon", "<InstallerApplicationIcon>app</InstallerApplicationIcon>",
             text(&Settings::installerApplicationIcon), string("/data/config/app.icns")},
            {"InstallerWindowIcon", "<InstallerWindowIcon>win</InstallerWindowIcon>",
             text(&Settings::installerWindowIcon), string("/data/config/win")},
        };
        for (const Row &row : rows) {
            // The lambda may hold the row by reference because addBothModes() calls it before
            // returning. The cells must follow the column order declared above, after the mode.
            addBothModes(row.name, [&row](QTestData &data) { data << row.body << row.getter << row.expected; });
        }
    }

    void elementsReachTheirGetters()
    {
        QFETCH(Settings::ParseMode, mode);
        QFETCH(QByteArray, body);
        QFETCH(Getter, getter);
        QFETCH(QVariant, expected);

        // The document always contains Name and Version, so rows with an empty body still parse
        // and show what a getter answers for an absent element.
        const Settings settings = Settings::fromFileAndPrefix(writeFile(document(body)), prefix, mode);
        const QVariant actual = getter(settings);
        QCOMPARE(actual, expected);
        // QString treats a null and an empty string as equal, so QCOMPARE can't tell them apart.
        // This extra check makes the Logo rows demand a null result for both the absent and the
        // empty element.
        if (expected.userType() == QMetaType::QString) {
            QCOMPARE(actual.toString().isNull(), expected.toString().isNull());
        }
    }

    // Each row states both lists, so an element that fills one of them is also shown to leave the
    // other empty.
    void listElements_data()
    {
        QTest::addColumn<Settings::ParseMode>("mode");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("translations");
        QTest::addColumn<QStringList>("arguments");

        const auto add = [](const char *name, const QByteArray &body, const QStringList &translations,
                            const QStringList &arguments) {
            // Capturing by reference is enough: the lambda is used only during this call, while
            // the parameters are still alive.
            addBothModes(name, [&](QTestData &data) { data << body << translations << arguments; });
        };
        // Text from Translation children is lower-cased, so "DE_de" is expected as "de_de".
        add("translation children are lower-cased",
            "<Translations><Translation>DE_de</Translation><Translation>Fr_fr</Translation></Translations>",
            {QStringLiteral("de_de"), QStringLiteral("fr_fr")}, {});
        // Text written directly into Translations is split at blanks and taken as it stands, so
        // the same "DE_de" keeps its capitals here.
        add("translation text keeps its case", "<Translations>DE_de Fr_fr</Translations>",
            {QStringLiteral("DE_de"), QStringLiteral("Fr_fr")}, {});
        add("empty translations", "<Translations/>", {}, {});
        // Loose text is split at blanks, while an Argument child stays one argument even with a
        // blank inside. Both kinds keep their document order: "-a -b", then "x y", then "-c" gives
        // four arguments.
        add("arguments mixed", "<RunProgramArguments>-a -b<Argument>x y</Argument>-c</RunProgramArguments>", {},
            {QStringLiteral("-a"), QStringLiteral("-b"), QStringLiteral("x y"), QStringLiteral("-c")});
        // Line breaks, indentation and comments between the children must not produce empty
        // arguments.
        add("arguments with comment and blanks",
            "<RunProgramArguments>\n  <!-- c -->\n  <Argument>--x</Argument>\n</RunProgramArguments>", {},
            {QStringLiteral("--x")});
    }

    void listElements()
    {
        QFETCH(Settings::ParseMode, mode);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, translations);
        QFETCH(QStringList, arguments);

        const Settings settings = Settings::fromFileAndPrefix(writeFile(document(body)), prefix, mode);
        // Both getters are checked for every row, including the list that the row's element
        // doesn't touch.
        QCOMPARE(settings.translations(), translations);
        QCOMPARE(settings.runProgramArguments(), arguments);
    }

    void remoteRepositories_data()
    {
        QTest::addColumn<Settings::ParseMode>("mode");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<RepositorySet>("expected");

        const auto add = [](const char *name, const QByteArray &body, const RepositorySet &expected) {
            addBothModes(name, [&](QTestData &data) { data << body << expected; });
        };
        // The only row that fills every optional child of a Repository next to its Url. The entry
        // is expected to be enabled although it has no Enabled element.
        add("all children",
            "<RemoteRepositories><Repository><Url>http://h/r</Url><Username>u</Username><Password>p</Password>"
            "<DisplayName>Repo</DisplayName></Repository></RemoteRepositories>",
            {repository(QStringLiteral("http://h/r"), true, true, QStringLiteral("u"), QStringLiteral("p"),
                        QStringLiteral("Repo"))});
        // Enabled is expected to behave as a number and not as a word: "true" is no number and
        // therefore counts as 0, which disables the repository.
        add("Enabled true disables",
            "<RemoteRepositories><Repository><Url>http://h/r</Url><Enabled>true</Enabled></Repository>"
            "</RemoteRepositories>",
            {repository(QStringLiteral("http://h/r"), true, false)});
        // The numeric side of the same rule: 0 disables, and a value other than 0 enables, shown
        // with 1 and 2.
        add("Enabled 0 disables, 1 and 2 enable",
            "<RemoteRepositories><Repository><Url>http://h/0</Url><Enabled>0</Enabled></Repository>"
            "<Repository><Url>http://h/1</Url><Enabled>1</Enabled></Repository>"
            "<Repository><Url>http://h/2</Url><Enabled>2</Enabled></Repository></RemoteRepositories>",
            {repository(QStringLiteral("http://h/0"), true, false), repository(QStringLiteral("http://h/1")),
             repository(QStringLiteral("http://h/2"))});
        // A repeated child inside one Repository is no error, unlike a repeated Title; the second
        // Url simply replaces the first.
        add("later child wins",
            "<RemoteRepositories><Repository><Url>http://h/a</Url><Url>http://h/b</Url></Repository>"
            "</RemoteRepositories>",
            {repository(QStringLiteral("http://h/b"))});
        // The getter returns a set, so two entries with the same content appear once.
        add("equal repositories collapse",
            "<RemoteRepositories><Repository><Url>http://h/a</Url></Repository>"
            "<Repository><Url>http://h/a</Url></Repository></RemoteRepositories>",
            {repository(QStringLiteral("http://h/a"))});
        // RemoteRepositories is exempt from the rule that an element may be defined only once. A
        // second one adds to the first, even with another element between them.
        add("two RemoteRepositories elements add both",
            "<RemoteRepositories><Repository><Url>http://h/a</Url></Repository></RemoteRepositories>"
            "<Title>t</Title>"
            "<RemoteRepositories><Repository><Url>http://h/b</Url></Repository></RemoteRepositories>",
            {repository(QStringLiteral("http://h/a")), repository(QStringLiteral("http://h/b"))});
        // Attributes on Repository and Url are accepted in strict mode too, whereas the same on
        // Title or Translation is an error there.
        add("attributes of Repository and Url pass",
            "<RemoteRepositories><Repository x=\"1\"><Url y=\"2\">http://h/a</Url></Repository></RemoteRepositories>",
            {repository(QStringLiteral("http://h/a"))});
    }

    void remoteRepositories()
    {
        QFETCH(Settings::ParseMode, mode);
        QFETCH(QByteArray, body);
        QFETCH(RepositorySet, expected);

        const Settings settings = Settings::fromFileAndPrefix(writeFile(document(body)), prefix, mode);
        // Repositories from a file go into the default set only. With no user and no temporary
        // ones, the combined set must equal the default set.
        QCOMPARE(settings.defaultRepositories(), expected);
        QCOMPARE(settings.repositories(), expected);
        QVERIFY(settings.userRepositories().isEmpty());
    }

    // Each row pairs a document with the complete error text, position included. The column is the
    // number of characters read on the line when the error is raised, so it counts to the end of
    // the offending tag.
    void errors_data()
    {
        QTest::addColumn<Settings::ParseMode>("mode");
        QTest::addColumn<QByteArray>("content");
        // "%path" stands for the path passed to the reader.
        QTest::addColumn<QString>("message");

        // For errors that the relaxed mode doesn't forgive: broken XML, a wrong root, repeated
        // elements, children inside plain text and missing mandatory elements.
        const auto both = [](const char *name, const QByteArray &content, const char *message) {
            addBothModes(name, [&](QTestData &data) { data << content << QString::fromUtf8(message); });
        };
        // For errors that only the strict mode raises. The relaxed counterparts, with warnings
        // instead, are in relaxedModeSkipsOnlyTheUnexpected_data().
        const auto strict = [](const char *name, const QByteArray &content, const char *message) {
            QTest::newRow(name) << Settings::StrictParseMode << content << QString::fromUtf8(message);
        };

        // The document is 25 characters long and stops before the root is closed, so the error is
        // placed at its very end.
        both("not well formed", "<Installer><Name>x</Name>",
             "Error in %path, line 1, column 25: Premature end of document.");
        both("empty file", "", "Error in %path, line 1, column 0: Premature end of document.");
        both("root Setup", "<Setup><Name>x</Name></Setup>",
             "Error in %path, line 1, column 7: Unexpected element 'Setup' as root element.");
        // 70 characters before the body, 16 for the first Title element and 7 for the second
        // opening tag make column 93. The error is raised at the opening tag, before the text is
        // read.
        both("element twice", document("<Title>a</Title><Title>b</Title>"),
             "Error in %path, line 1, column 93: Element 'Title' has been defined before.");
        // The prefix passed by the caller is stored under the key "Prefix", so an element of that
        // name collides with it even when it appears only once in the file.
        both("Prefix is defined before", document("<Prefix>p</Prefix>"),
             "Error in %path, line 1, column 78: Element 'Prefix' has been defined before.");
        // The list elements follow the same once-only rule, even when they are empty and left no
        // entries behind.
        both("Translations twice", document("<Translations/><Translations/>"),
             "Error in %path, line 1, column 100: Element 'Translations' has been defined before.");
        both("RunProgramArguments twice", document("<RunProgramArguments/><RunProgramArguments/>"),
             "Error in %path, line 1, column 114: Element 'RunProgramArguments' has been defined before.");
        // Url, Translation and Argument accept text only, and a child element there is fatal in
        // both modes. Title is more lenient: it skips a child and keeps the text around it.
        both("child inside Url",
             document("<RemoteRepositories><Repository><Url>a<b/></Url></Repository></RemoteRepositories>"),
             "Error in %path, line 1, column 112: Expected character data.");
        both("child inside Translation",
             document("<Translations><Translation>a<b/></Translation></Translations>"),
             "Error in %path, line 1, column 102: Expected character data.");
        both("child inside Argument",
             document("<RunProgramArguments><Argument><b/></Argument></RunProgramArguments>"),
             "Error in %path, line 1, column 105: Expected character data.");
        // The input ends inside a list. The entries read so far must not be returned as if the
        // list were complete.
        both("document ends inside Translations",
             "<Installer><Name>A</Name><Version>1</Version><Translations><Translation>de</Translation>",
             "Error in %path, line 1, column 88: Premature end of document.");
        both("document ends inside RunProgramArguments",
             "<Installer><Name>A</Name><Version>1</Version><RunProgramArguments>-a",
             "Error in %path, line 1, column 68: Premature end of document.");
        // This check concerns the document as a whole, so its message names the file but no line
        // or column. An empty element counts as missing.
        both("Name missing", "<Installer><Version>1</Version></Installer>", "Missing or empty <Name> tag in %path.");
        both("Name empty", "<Installer><Name/><Version>1</Version></Installer>",
             "Missing or empty <Name> tag in %path.");
        both("Version missing", "<Installer><Name>A</Name></Installer>", "Missing or empty <Version> tag in %path.");
        both("Version empty", "<Installer><Name>A</Name><Version></Version></Installer>",
             "Missing or empty <Version> tag in %path.");

        // The opening tag <Foo> ends at 70 + 5 = 75.
        strict("unexpected element", document("<Foo>x</Foo>"),
               "Error in %path, line 1, column 75: Unexpected element 'Foo'.");
        // The relaxed mode accepts this element with a warning and takes the tool name from it;
        // the strict mode treats it like an unknown one.
        strict("UninstallerName is unexpected", document("<UninstallerName>tool</UninstallerName>"),
               "Error in %path, line 1, column 87: Unexpected element 'UninstallerName'.");
        // The element is wrong in two ways, but only one error can be thrown. The attribute is the
        // one reported, at 70 + 11 = 81, the end of the opening tag.
        strict("unexpected element with attribute: the attribute message wins", document("<Foo a=\"1\">x</Foo>"),
               "Error in %path, line 1, column 81: Unexpected attribute for element 'Foo'.");
        strict("attribute on a known element", document("<Title a=\"1\">x</Title>"),
               "Error in %path, line 1, column 83: Unexpected attribute for element 'Title'.");
        // Containers check their own children too, so a stray element is found at each level and
        // not just directly below the root.
        strict("unexpected child of RemoteRepositories", document("<RemoteRepositories><Repo/></RemoteRepositories>"),
               "Error in %path, line 1, column 97: Unexpected element 'Repo'.");
        strict("unexpected child of Repository",
               document("<RemoteRepositories><Repository><User>u</User></Repository></RemoteRepositories>"),
               "Error in %path, line 1, column 108: Unexpected element 'User'.");
        // The attribute message also takes precedence one level down, inside a Repository.
        strict("attribute on an unexpected child of Repository",
               document("<RemoteRepositories><Repository><User a=\"1\">u</User></Repository></RemoteRepositories>"),
               "Error in %path, line 1, column 114: Unexpected attribute for element 'User'.");
        strict("unexpected child of Translations", document("<Translations><Lang>de</Lang></Translations>"),
               "Error in %path, line 1, column 90: Unexpected element 'Lang'.");
        strict("unexpected child of RunProgramArguments",
               document("<RunProgramArguments><Arg>-a</Arg></RunProgramArguments>"),
               "Error in %path, line 1, column 96: Unexpected element 'Arg'.");
        strict("attribute on Translation",
               document("<Translations><Translation a=\"1\">de</Translation></Translations>"),
               "Error in %path, line 1, column 103: Unexpected attribute for element 'Translation'.");
    }

    void errors()
    {
        QFETCH(Settings::ParseMode, mode);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);

        const QString path = writeFile(content);
        // The path is only known once the file has been written, so the placeholder is filled in
        // here.
        QCOMPARE(errorOf(path, mode), QString(message).replace(QLatin1String("%path"), path));
    }

    void unreadableFile_data()
    {
        QTest::addColumn<Settings::ParseMode>("mode");
        addBothModes("missing", [](QTestData &) {});
    }

    void unreadableFile()
    {
        QFETCH(Settings::ParseMode, mode);
        // writeFile() only creates names of the form config1.xml, so this one can't exist in the
        // folder.
        const QString missing = m_dir.filePath(QStringLiteral("missing.xml"));
        QCOMPARE(errorOf(missing, mode),
                 QStringLiteral("Could not open settings file %1 for reading: No such file or directory").arg(missing));
        // A folder where the file should be: the path under a regular file cannot be opened either.
        const QString underFile = writeFile(document("")) + QStringLiteral("/config.xml");
        // Only the start is compared, because the reason given by the system for a path below a
        // regular file is left open.
        QVERIFY(errorOf(underFile, mode).startsWith(
            QStringLiteral("Could not open settings file %1 for reading: ").arg(underFile)));
    }

    // The relaxed mode warns and skips only what it did not expect; the
    // settings after it are still read.
    void relaxedModeSkipsOnlyTheUnexpected_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QVariantMap>("expected");
        QTest::addColumn<RepositorySet>("repositories");

        // Builds an anchored pattern for one warning. Path, line and column stay open, and the
        // message is escaped so that its dots and quotes match literally. The exact positions are
        // covered by errors_data().
        const auto warning = [](const char *message) {
            return QStringLiteral("^Ignoring following settings reader error in .*, line \\d+, column \\d+: %1$")
                .arg(QRegularExpression::escape(QLatin1String(message)));
        };

        // The unexpected element still has an effect. Its text is kept under its own key and
        // becomes the tool name, and the INI name is then derived from it as "tool.ini".
        QTest::newRow("UninstallerName names the tool")
            << document("<UninstallerName>tool</UninstallerName>")
            << QStringList{warning("Unexpected element 'UninstallerName'.")}
            << QVariantMap{{QStringLiteral("MaintenanceToolName"), QStringLiteral("tool")},
                           {QStringLiteral("MaintenanceToolIniFile"), QStringLiteral("tool.ini")},
                           {QStringLiteral("UninstallerName"), QStringLiteral("tool")}}
            << RepositorySet();
        // Here only the INI name is taken over. The tool name keeps its default, which shows that
        // the INI name isn't derived again afterwards.
        QTest::newRow("UninstallerIniFile names the INI file")
            << document("<UninstallerIniFile>old.ini</UninstallerIniFile>")
            << QStringList{warning("Unexpected element 'UninstallerIniFile'.")}
            << QVariantMap{{QStringLiteral("MaintenanceToolName"), QStringLiteral("maintenancetool")},
                           {QStringLiteral("MaintenanceToolIniFile"), QStringLiteral("old.ini")}}
            << RepositorySet();
        // Only the attribute is ignored. The element that carries it is still read, and so is the
        // one after it.
        QTest::newRow("attribute on a known element")
            << document("<Title lang=\"de\">T</Title><Publisher>P</Publisher>")
            << QStringList{warning("Unexpected attribute for element 'Title'.")}
            << QVariantMap{{QStringLiteral("Title"), QStringLiteral("T")},
                           {QStringLiteral("Publisher"), QStringLiteral("P")}}
            << RepositorySet();
        // The stray child is skipped with its nested element, so neither "x" nor "y" becomes a
        // translation. Version stands after the list on purpose: if the reader lost its place
        // while skipping, it would be reported as missing.
        QTest::newRow("stray child in Translations")
            << QByteArray("<Installer><Name>A</Name><Translations><Translation>de</Translation><Lang>x<i>y</i></Lang>"
                          "<Translation>fr</Translation></Translations><Version>2</Version></Installer>")
            << QStringList{warning("Unexpected element 'Lang'.")}
            << QVariantMap{{QStringLiteral("Version"), QStringLiteral("2")},
                           {QStringLiteral("Translations"), QStringList{QStringLiteral("de"), QStringLiteral("fr")}}}
            << RepositorySet();
        // The attribute is dropped but the text is used, including the usual lower-casing from
        // "DE" to "de".
        QTest::newRow("attribute on Translation")
            << QByteArray("<Installer><Name>A</Name><Translations><Translation a=\"1\">DE</Translation>"
                          "<Translation>fr</Translation></Translations><Version>2</Version></Installer>")
            << QStringList{warning("Unexpected attribute for element 'Translation'.")}
            << QVariantMap{{QStringLiteral("Version"), QStringLiteral("2")},
                           {QStringLiteral("Translations"), QStringList{QStringLiteral("de"), QStringLiteral("fr")}}}
            << RepositorySet();
        // Loose text on both sides of the skipped child is kept, so "-a" and "-b" remain while
        // "-x" disappears with its element.
        QTest::newRow("stray child in RunProgramArguments")
            << document("<RunProgramArguments>-a<Arg>-x</Arg>-b</RunProgramArguments><Title>T</Title>")
            << QStringList{warning("Unexpected element 'Arg'.")}
            << QVariantMap{{QStringLiteral("Title"), QStringLiteral("T")},
                           {QStringLiteral("RunProgramArguments"),
                            QStringList{QStringLiteral("-a"), QStringLiteral("-b")}}}
            << RepositorySet();
        QTest::newRow("stray children in repositories")
            << document("<RemoteRepositories><Mirror a=\"1\"><Url>http://h/m</Url></Mirror>"
                        "<Repository><Url>http://h/a</Url><Note><Url>http://h/n</Url></Note>"
                        "<DisplayName>A</DisplayName></Repository>"
                        "<Repository><Url>http://h/b</Url></Repository></RemoteRepositories><Title>T</Title>")
            << QStringList{warning("Unexpected element 'Mirror'."), warning("Unexpected attribute for element 'Mirror'."),
                           warning("Unexpected element 'Note'.")}
            << QVariantMap{{QStringLiteral("Title"), QStringLiteral("T")}}
            << RepositorySet{repository(QStringLiteral("http://h/a"), true, true, QString(), QString(),
                                        QStringLiteral("A")),
                             repository(QStringLiteral("http://h/b"))};
    }

    void relaxedModeSkipsOnlyTheUnexpected()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, warnings);
        QFETCH(QVariantMap, expected);
        QFETCH(RepositorySet, repositories);

        for (const QString &pattern : warnings) {
            // Must be registered before the parse that emits the warning. QtTest fails the test if
            // an announced message doesn't arrive, so this also proves that the warning was given.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(pattern));
        }
        const Settings settings = Settings::fromFileAndPrefix(writeFile(content), prefix, Settings::RelaxedParseMode);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            // Only the listed keys are compared; defaults that a row doesn't mention are not
            // checked.
            QCOMPARE(settings.value(it.key()), it.value());
        }
        QCOMPARE(settings.defaultRepositories(), repositories);
    }

    // A resource named :/overrideconfig.xml takes precedence over the path passed in. The passed
    // file doesn't exist, so a successful parse can only have read the resource. The steps build
    // on each other: each add() puts new content in place of the previous one, and the release at
    // the end brings the passed path back into use.
    void overrideConfigReplacesThePath()
    {
        ResourceFixture fixture;
        QString error;
        QVERIFY2(fixture.add(document("<Title>Override</Title>"), QStringLiteral("overrideconfig.xml"),
                             QStringLiteral("/"), &error),
                 qPrintable(error));
        const QString missing = m_dir.filePath(QStringLiteral("never-read.xml"));
        QCOMPARE(Settings::fromFileAndPrefix(missing, prefix, Settings::StrictParseMode).title(),
                 QStringLiteral("Override"));

        QVERIFY2(fixture.add("<Installer><Name>A</Name></Installer>", QStringLiteral("overrideconfig.xml"),
                             QStringLiteral("/"), &error),
                 qPrintable(error));
        // The check for mandatory elements names the file that was really read, so the resource
        // path appears in the message.
        QCOMPARE(errorOf(missing, Settings::StrictParseMode),
                 QStringLiteral("Missing or empty <Version> tag in :/overrideconfig.xml."));

        QVERIFY2(fixture.add("<Setup/>", QStringLiteral("overrideconfig.xml"), QStringLiteral("/"), &error),
                 qPrintable(error));
        // An error raised while reading names the path passed by the caller, although the content
        // came from the resource. Column 8 is the length of "<Setup/>".
        QCOMPARE(errorOf(missing, Settings::RelaxedParseMode),
                 QStringLiteral("Error in %1, line 1, column 8: Unexpected element 'Setup' as root element.")
                     .arg(missing));

        // The resource must not outlive this test, because other parses would then read it instead
        // of their own file. The failure to open the missing file shows that it is gone.
        fixture.release();
        QVERIFY(errorOf(missing, Settings::RelaxedParseMode).startsWith(QLatin1String("Could not open")));
    }

    // Changes a copy in several ways and checks that the original keeps its values. The copy is
    // made by assignment to an existing object, so this path is covered and not only the copy
    // constructor.
    void copiesAreIndependent()
    {
        Settings original;
        original.setTranslations({QStringLiteral("de_de"), QStringLiteral("fr_fr")});
        Settings copy;
        copy = original;
        copy.setProxyType(Settings::ManualProxy);
        copy.setTranslations({});
        copy.setRepositorySettingsPageVisible(false);
        copy.addDefaultRepositories({repository(QStringLiteral("http://h/a"))});
        // The second argument marks the temporary repositories as a replacement for the others.
        // That mark must stay with the copy, which is why the original is asked for it below.
        copy.setTemporaryRepositories({repository(QStringLiteral("http://h/t"))}, true);

        QCOMPARE(original.proxyType(), Settings::NoProxy);
        QCOMPARE(original.translations(), (QStringList{QStringLiteral("de_de"), QStringLiteral("fr_fr")}));
        QVERIFY(original.repositorySettingsPageVisible());
        QVERIFY(original.defaultRepositories().isEmpty());
        QVERIFY(!original.hasReplacementRepos());

        QCOMPARE(copy.proxyType(), Settings::ManualProxy);
        QCOMPARE(copy.translations(), QStringList());
        QVERIFY(!copy.repositorySettingsPageVisible());
        // The setter has to store a real boolean, the same type that parsing a file leaves under
        // this key.
        QCOMPARE(copy.value(QStringLiteral("RepositorySettingsPageVisible")).userType(), int(QMetaType::Bool));
    }

    void proxies()
    {
        Settings settings;
        const QNetworkProxy ftp(QNetworkProxy::FtpCachingProxy, QStringLiteral("ftp.proxy"), 2121);
        const QNetworkProxy http(QNetworkProxy::HttpProxy, QStringLiteral("web.proxy"), 3128, QStringLiteral("u"));
        settings.setFtpProxy(ftp);
        settings.setHttpProxy(http);
        settings.setProxyType(Settings::SystemProxy);
        QCOMPARE(settings.ftpProxy(), ftp);
        QCOMPARE(settings.httpProxy(), http);
        QCOMPARE(settings.proxyType(), Settings::SystemProxy);
        // The type is stored as a plain number, and SystemProxy is 1. Reordering the enumerators
        // would change what is stored.
        QCOMPARE(settings.value(QStringLiteral("ProxyType")), QVariant(1));
    }

    // Follows one object through the rules for combining the three sets. Normally repositories()
    // is the union of default, user and temporary repositories; in replacement mode it is the
    // temporary set alone. The steps depend on the state left by the previous ones.
    void repositorySets()
    {
        const Repository def = repository(QStringLiteral("http://h/default"));
        const Repository user = repository(QStringLiteral("http://h/user"), false);
        const Repository temp = repository(QStringLiteral("http://h/temp"), false);
        const Repository other = repository(QStringLiteral("http://h/other"), false);

        Settings settings;
        settings.setDefaultRepositories({def});
        settings.setUserRepositories({user});
        settings.addTemporaryRepositories({temp}, false);
        QCOMPARE(settings.repositories(), (RepositorySet{def, user, temp}));

        // Setting discards the earlier temporary repository, and the flag hides the default and
        // user sets without deleting them.
        settings.setTemporaryRepositories({other}, true);
        QVERIFY(settings.hasReplacementRepos());
        QCOMPARE(settings.repositories(), RepositorySet{other});

        // Adding keeps the temporary repository already there, but the flag passed with the latest
        // call wins. Replacement mode ends and the hidden sets become visible again, giving four
        // repositories.
        settings.addTemporaryRepositories({temp}, false);
        QVERIFY(!settings.hasReplacementRepos());
        QCOMPARE(settings.temporaryRepositories(), (RepositorySet{other, temp}));
        QCOMPARE(settings.repositories(), (RepositorySet{def, user, temp, other}));

        // An empty replacement still replaces, so the combined set is empty while the default and
        // user sets keep their content.
        settings.setTemporaryRepositories({}, true);
        QVERIFY(settings.repositories().isEmpty());
        QCOMPARE(settings.defaultRepositories(), RepositorySet{def});
        QCOMPARE(settings.userRepositories(), RepositorySet{user});
    }

    // Covers the raw storage, where one key can hold several values, in contrast to the getters
    // that return sets.
    void multiValuedKeys()
    {
        const Repository a = repository(QStringLiteral("http://h/a"));
        const Repository b = repository(QStringLiteral("http://h/b"));
        Settings settings;
        settings.addDefaultRepositories({a});
        settings.addDefaultRepositories({b});
        settings.addDefaultRepositories({a});
        // A single lookup on a key with several values gives the value added last. The stored
        // sequence a, b, a reads the same in both directions, so the checks on the list hold
        // whether it runs from the newest or from the oldest.
        QCOMPARE(settings.value(QStringLiteral("Repositories")).value<Repository>(), a);
        const QVariantList values = settings.values(QStringLiteral("Repositories"));
        QCOMPARE(values.size(), 3);
        QCOMPARE(values.at(1).value<Repository>(), b);
        // The raw list keeps the duplicate, and the set drops it: three stored values become two
        // repositories.
        QCOMPARE(settings.defaultRepositories(), (RepositorySet{a, b}));

        // Setting removes the earlier values of the key first, so one value remains instead of
        // four.
        settings.setDefaultRepositories({b});
        QCOMPARE(settings.values(QStringLiteral("Repositories")).size(), 1);
        QCOMPARE(settings.values(QStringLiteral("Missing"), {1, 2}), (QVariantList{1, 2}));
        QCOMPARE(settings.value(QStringLiteral("Missing"), 7), QVariant(7));
        // Asking for values or setting default repositories must not create an entry for the user
        // set.
        QVERIFY(!settings.containsValue(QStringLiteral("UserRepositories")));
    }

    void repositoryUpdates_data()
    {
        QTest::addColumn<QString>("set");
        QTest::addColumn<RepositoryList>("stored");
        QTest::addColumn<RequestList>("requests");
        QTest::addColumn<Settings::RepositoryUpdateResult>("result");
        QTest::addColumn<RepositorySet>("expected");

        // The repositories are built so that a match by URL can be told from a match by content.
        // This one has every field filled, so a lost field would show up.
        const Repository a = repository(QStringLiteral("http://h/a"), true, true, QStringLiteral("ua"),
                                        QStringLiteral("pa"), QStringLiteral("A"));
        const Repository b = repository(QStringLiteral("http://h/b"));
        // Shares only its URL with the first repository. If a request with it affects the stored
        // one, the match was made by URL alone.
        const Repository aOtherCredentials = repository(QStringLiteral("http://h/a"), false, false,
                                                        QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("Z"));
        const Repository c = repository(QStringLiteral("http://h/c"), false, false, QStringLiteral("uc"),
                                        QStringLiteral("pc"), QStringLiteral("C"));
        const Repository bReplacement = repository(QStringLiteral("http://h/b"), false, false, QStringLiteral("ub"),
                                                   QStringLiteral("pb"), QStringLiteral("B2"));
        // Another entry with an already used URL but a different user, for the rows in which two
        // stored repositories share a URL.
        const Repository aSecond = repository(QStringLiteral("http://h/a"), true, true, QStringLiteral("second"));
        const Repository none;

        struct Row
        {
            const char *name;
            RepositoryList stored;
            RequestList requests;
            Settings::RepositoryUpdateResult result;
            RepositorySet expected;
        };
        // Requests run as replace, remove, add, whatever their order in the list. With a stored,
        // "replace a by c" gives c and "remove c" then leaves nothing. With a and b stored,
        // "remove a" comes first, so the added repository with the same URL is accepted; the other
        // way round it would be refused as already stored. Replacing a by bReplacement leaves one
        // entry, because the stored b has the same URL. An effective change also reduces entries
        // sharing a URL to the first one added, while an update without effect leaves both.
        const QList<Row> rows = {
            {"no requests", {a, b}, {}, Settings::RepositoriesUnchanged, {a, b}},
            {"remove unknown URL", {a}, {{QStringLiteral("remove"), c, none}}, Settings::RepositoriesUnchanged, {a}},
            {"remove matches by URL only", {a, b}, {{QStringLiteral("remove"), aOtherCredentials, none}},
             Settings::RepositoriesChanged, {b}},
            {"replace stores the replacement whole", {a, b}, {{QStringLiteral("replace"), aOtherCredentials, c}},
             Settings::RepositoriesChanged, {c, b}},
            {"replace onto another stored URL", {a, b}, {{QStringLiteral("replace"), a, bReplacement}},
             Settings::RepositoriesChanged, {bReplacement}},
            {"replace unknown URL", {a}, {{QStringLiteral("replace"), c, b}}, Settings::RepositoriesUnchanged, {a}},
            {"add stored URL keeps the stored one", {a}, {{QStringLiteral("add"), aOtherCredentials, none}},
             Settings::RepositoriesUnchanged, {a}},
            {"add new URL", {a}, {{QStringLiteral("add"), c, none}}, Settings::RepositoriesChanged, {a, c}},
            {"remove runs before add",
             {a, b},
             {{QStringLiteral("add"), aOtherCredentials, none}, {QStringLiteral("remove"), a, none}},
             Settings::RepositoriesChanged,
             {aOtherCredentials, b}},
            {"replace runs before remove",
             {a},
             {{QStringLiteral("remove"), c, none}, {QStringLiteral("replace"), a, c}},
             Settings::RepositoriesChanged,
             {}},
            {"several pairs of one action",
             {a, b},
             {{QStringLiteral("remove"), a, none}, {QStringLiteral("remove"), b, none}},
             Settings::RepositoriesChanged,
             {}},
            {"other actions are ignored", {a}, {{QStringLiteral("update"), a, c}}, Settings::RepositoriesUnchanged,
             {a}},
            {"a change reduces a shared URL to the first added",
             {a, aSecond, b},
             {{QStringLiteral("add"), c, none}},
             Settings::RepositoriesChanged,
             {a, b, c}},
            {"no change keeps a shared URL twice",
             {a, aSecond},
             {{QStringLiteral("add"), a, none}},
             Settings::RepositoriesUnchanged,
             {a, aSecond}},
        };
        for (const Row &row : rows) {
            // The default and user sets follow the same rules, so each row is run once for each of
            // them.
            for (const QString &set : {QStringLiteral("default"), QStringLiteral("user")}) {
                QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(set, QLatin1String(row.name))))
                    << set << row.stored << row.requests << row.result << row.expected;
            }
        }
    }

    void repositoryUpdates()
    {
        QFETCH(QString, set);
        QFETCH(RepositoryList, stored);
        QFETCH(RequestList, requests);
        QFETCH(Settings::RepositoryUpdateResult, result);
        QFETCH(RepositorySet, expected);

        const bool isDefault = set == QLatin1String("default");
        // Goes into the set that is not updated, to show that an update leaves the other one
        // alone.
        const Repository untouched = repository(QStringLiteral("http://h/untouched"));
        Settings settings;
        // The repositories are added one by one to fix their order. A single call would pass them
        // as a set, which has none, and "the first added" would then be undefined.
        for (const Repository &repository : stored) {
            if (isDefault) {
                settings.addDefaultRepositories({repository});
            } else {
                settings.addUserRepositories({repository});
            }
        }
        if (isDefault) {
            settings.addUserRepositories({untouched});
        } else {
            settings.addDefaultRepositories({untouched});
        }

        // A multi hash is needed because one action may carry several pairs, as in the row that
        // removes two repositories.
        QMultiHash<QString, QPair<Repository, Repository>> hash;
        for (const Request &request : requests) {
            hash.insert(request.action, qMakePair(request.first, request.second));
        }
        // The update works on the object in place, so the earlier state has to be copied before
        // the call.
        const Settings before = settings;
        const Settings::RepositoryUpdateResult actual =
            isDefault ? settings.updateDefaultRepositories(hash) : settings.updateUserRepositories(hash);
        QCOMPARE(actual, result);
        QCOMPARE(isDefault ? settings.defaultRepositories() : settings.userRepositories(), expected);
        QCOMPARE(isDefault ? settings.userRepositories() : settings.defaultRepositories(), RepositorySet{untouched});
        if (result == Settings::RepositoriesUnchanged) {
            const QString key = isDefault ? QStringLiteral("Repositories") : QStringLiteral("UserRepositories");
            // Stricter than the set comparison above: the raw lists must agree in order and
            // duplicates too, so an update that reports no change must not have rewritten the
            // stored values.
            QCOMPARE(settings.values(key), before.values(key));
        }
    }
};

QTEST_GUILESS_MAIN(tst_Settings)
#include "tst_settings.moc"
