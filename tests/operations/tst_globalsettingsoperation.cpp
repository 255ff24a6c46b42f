/*
 * Runs the GlobalConfig operation against real settings files and reads them back to check what a
 * perform wrote and what an undo left. The data functions supply argument lists, globalConfig()
 * turns a list into an operation, and stored() reads one key back through a QSettings of its own.
 * initTestCase() has to come first, as Qt Test ensures, because it points both settings scopes
 * into m_sandbox, which the rows of stores() share. Tests that name a file by path use a temporary
 * folder of their own. systemScopeWithoutRights() works in another process, which that redirection
 * does not reach.
 */
#include "initoperations.h"
#include "operationcase.h"
#include "operationhelper.h"
#include "settingslockcase.h"

#include <QSettings>

namespace {

// An empty list is for an operation that gets its arguments from fromXml() afterwards.
std::unique_ptr<XoUpdater::UpdateOperation> globalConfig(const QStringList &arguments)
{
    std::unique_ptr<XoUpdater::UpdateOperation> operation(OperationCase::create(QStringLiteral("GlobalConfig")));
    operation->setArguments(arguments);
    return operation;
}

// The key's value in the INI file at path, or "<none>".
QString stored(const QString &path, const QString &key)
{
    QSettings settings(path, QSettings::IniFormat);
    // contains() keeps a missing key apart from one stored with an empty value, which comes back
    // as "".
    return settings.contains(key) ? settings.value(key).toString() : QStringLiteral("<none>");
}

} // namespace

class tst_GlobalSettingsOperation : public QObject
{
    Q_OBJECT

private:
    // Shared by the rows of stores(), so each scoped row has an organisation of its own (Org3 to
    // Org6). A reused one could leave a file that the check of the other scope then trips over.
    QTemporaryDir m_sandbox;

    QString userFile(const QString &organisation, const QString &application) const
    {
        return m_sandbox.filePath(QStringLiteral("user/%1/%2.conf").arg(organisation, application));
    }
    QString systemFile(const QString &organisation, const QString &application) const
    {
        // The .conf ending is what QSettings gives its native format on Unix; its INI format would
        // end in .ini.
        return m_sandbox.filePath(QStringLiteral("system/%1/%2.conf").arg(organisation, application));
    }

private slots:
    void initTestCase()
    {
        InitOperations::initKeepingTestHandler();
        // A failure in initTestCase() makes Qt Test skip the test functions, so none of them
        // writes to the real settings paths.
        QVERIFY(m_sandbox.isValid());
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
            // setPath() only affects QSettings objects made later, so this has to come before the
            // first operation opens its store.
            QSettings::setPath(format, QSettings::UserScope, m_sandbox.filePath(QStringLiteral("user")));
            QSettings::setPath(format, QSettings::SystemScope, m_sandbox.filePath(QStringLiteral("system")));
        }
    }

    // Where the forms of the arguments write, and that a fresh key is gone
    // again after the undo, in this process and from the stored form.
    void stores_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("key");

        // "%F" stands for an INI file whose folder exists only once the test function runs;
        // stores() fills it in for the argument and for the expected file.
        QTest::newRow("file") << QStringList{"%F", "group/key", "value"} << "%F"
                              << "group/key";
        QTest::newRow("user scope") << QStringList{"Org3", "App", "key", "value"} << "user/Org3/App.conf"
                                    << "key";
        QTest::newRow("system scope") << QStringList{"SystemScope", "Org4", "App", "key", "value"}
                                      << "system/Org4/App.conf"
                                      << "key";
        // Five arguments make the first one the scope whatever it says, and only the exact
        // spelling "SystemScope" selects the system one.
        QTest::newRow("other case is user scope") << QStringList{"systemscope", "Org5", "App", "key", "value"}
                                                  << "user/Org5/App.conf"
                                                  << "key";
        QTest::newRow("any other text is user scope") << QStringList{"", "Org6", "App", "key", "value"}
                                                      << "user/Org6/App.conf"
                                                      << "key";
    }

    void stores()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, file);
        QFETCH(QString, key);

        QTemporaryDir temp;
        const QString iniFile = temp.filePath(QStringLiteral("settings.ini"));
        arguments.replaceInStrings(QStringLiteral("%F"), iniFile);
        // A scoped row's file is relative to the sandbox: "user/Org3/App.conf" is looked up below
        // m_sandbox.
        const QString path = file == QLatin1String("%F") ? iniFile : m_sandbox.filePath(file);

        // The second pass relies on the first one's undo: were the key still there, "oldvalue"
        // would not be null.
        for (const bool storedUndo : {false, true}) {
            auto operation = globalConfig(arguments);
            operation->backup();
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            QCOMPARE(stored(path, key), QStringLiteral("value"));
            // Present but null means that the perform ran and found no earlier value, so the undo
            // has to remove the key, not restore it.
            QVERIFY(operation->hasValue(QStringLiteral("oldvalue")));
            QVERIFY(operation->value(QStringLiteral("oldvalue")).isNull());
            if (storedUndo) {
                const QString xml = operation->toXml().toString();
                // The assignment destroys the operation that performed, so its XML is taken
                // before. The new one starts without arguments and can undo only with what
                // fromXml() gives it.
                operation = globalConfig({});
                QVERIFY(operation->fromXml(xml));
            }
            QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
            QCOMPARE(stored(path, key), QStringLiteral("<none>"));
        }
        // The other scope was never touched.
        const bool system = path.contains(QLatin1String("/system/"));
        // For example, system/Org4/App.conf becomes user/Org4/App.conf. The path of the "file" row
        // has no scope folder to replace, so it stays equal to path, which the check below allows
        // for.
        const QString other = QString(path).replace(system ? QStringLiteral("/system/") : QStringLiteral("/user/"),
                                                    system ? QStringLiteral("/user/") : QStringLiteral("/system/"));
        QVERIFY(!QFileInfo::exists(other) || other == path);
    }

    void undo_data()
    {
        // An empty "before" means that the key does not exist at the start, and an empty "between"
        // that nobody changes it before the undo.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("between");
        QTest::addColumn<QString>("afterUndo");

        QTest::newRow("earlier value restored") << "old"
                                                << ""
                                                << "old";
        QTest::newRow("new key removed with its sub-keys") << ""
                                                           << ""
                                                           << "<none>";
        // The value found, "user's", is not the "new" that the operation wrote, so the undo must
        // neither restore "old" nor remove the key.
        QTest::newRow("changed since is left alone") << "old"
                                                     << "user's"
                                                     << "user's";
        QTest::newRow("new key changed since is left alone") << ""
                                                             << "user's"
                                                             << "user's";
    }

    void undo()
    {
        QFETCH(QString, before);
        QFETCH(QString, between);
        QFETCH(QString, afterUndo);

        QTemporaryDir temp;
        const QString path = temp.filePath(QStringLiteral("s.ini"));
        {
            // The block ends the life of this QSettings, whose destructor writes the file out
            // before the operation opens it.
            QSettings settings(path, QSettings::IniFormat);
            if (!before.isEmpty()) {
                settings.setValue(QStringLiteral("k"), before);
            }
            settings.setValue(QStringLiteral("other"), QStringLiteral("kept"));
        }
        // backup() is not called here, so the perform itself has to record the earlier value that
        // the undo restores.
        auto operation = globalConfig({path, QStringLiteral("k"), QStringLiteral("new")});
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(stored(path, QStringLiteral("k")), QStringLiteral("new"));
        if (before.isEmpty()) {
            QSettings settings(path, QSettings::IniFormat);
            // QSettings lets "k" be a value and a group at once. A sub-key added after the perform
            // shows whether the undo clears the whole group or just the value.
            settings.setValue(QStringLiteral("k/sub"), QStringLiteral("below"));
        }
        if (!between.isEmpty()) {
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("k"), between);
        }
        // The undo reports success even in the rows where it leaves a changed value alone.
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QCOMPARE(stored(path, QStringLiteral("k")), afterUndo);
        QCOMPARE(stored(path, QStringLiteral("other")), QStringLiteral("kept"));
        if (afterUndo == QLatin1String("<none>")) {
            QCOMPARE(stored(path, QStringLiteral("k/sub")), QStringLiteral("<none>"));
        }
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<QString>("errorText");

        // Two and six lie just outside the accepted three to five. "%D" stands for the test's
        // temporary folder.
        QTest::newRow("two") << QStringList{"%D/s.ini", "k"} << 1
                             << "Invalid arguments in GlobalConfig: 2 arguments given, 3, 4 or 5 expected.";
        QTest::newRow("six") << QStringList{"SystemScope", "Org", "App", "k", "v", "x"} << 1
                             << "Invalid arguments in GlobalConfig: 6 arguments given, 3, 4 or 5 expected.";
        // The parent of s.ini is a regular file, so the store cannot be created even by root, whom
        // permission bits would not stop.
        QTest::newRow("store under a file") << QStringList{"%D/file/s.ini", "k", "v"} << 128
                                            << "Settings are not writable";
    }

    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, errorCode);
        QFETCH(QString, errorText);

        QTemporaryDir temp;
        QVERIFY(OperationCase::writeFile(temp.filePath(QStringLiteral("file")), "not a folder"));
        auto operation = globalConfig(OperationCase::expand(arguments, temp.path()));
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), errorCode);
        QCOMPARE(operation->errorString(), errorText);
        QVERIFY(!operation->hasValue(QStringLiteral("oldvalue")));
        // Only the file made above may be there: a failed perform leaves no settings file and no
        // helper file behind.
        QCOMPARE(OperationCase::tree(temp.path()), QStringList{"file=not a folder"});
        // The row with six arguments names this store, so a wrong count has to be refused before
        // anything is written.
        QVERIFY(!QFileInfo::exists(systemFile(QStringLiteral("Org"), QStringLiteral("App"))));
    }

    void usersFileAtTheLockNameStays_data()
    {
        SettingsLockCase::addRows();
    }

    // See SettingsLockCase.
    void usersFileAtTheLockNameStays()
    {
        // The function makes an operation for the path it is given and hands it over backed up but
        // not yet performed.
        SettingsLockCase::run([](const QString &path) {
            auto operation = globalConfig({path, QStringLiteral("k"), QStringLiteral("v")});
            operation->backup();
            return operation;
        });
    }

    void fileNotReadWholeStays_data()
    {
        QTest::addColumn<bool>("inTheUndo");
        QTest::newRow("perform") << false;
        QTest::newRow("undo") << true;
    }

    // A settings file with a line the settings do not read (the user's
    // own, added after the perform) is not rewritten, which would drop the
    // line: the perform fails and the undo leaves the file, naming it, and
    // the component can still be removed.
    void fileNotReadWholeStays()
    {
        QFETCH(bool, inTheUndo);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString path = temp.filePath(QStringLiteral("s.ini"));
        QVERIFY(OperationCase::writeFile(path, "[road]\nmine=1\n"));
        auto operation = globalConfig({path, QStringLiteral("road/k"), QStringLiteral("v")});
        // The perform needs the file while it can still be read whole, so it comes before the
        // stray line is added.
        if (inTheUndo) {
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        }
        // The line has no "=", which QSettings reports as a format error. In the undo row the
        // content already holds the performed key, so the final comparison expects that key to
        // stay too.
        QByteArray content = OperationCase::readFile(path) + "the user's own line\n";
        QVERIFY(OperationCase::writeFile(path, content));
        if (inTheUndo) {
            // Has to be announced before the undo; Qt Test also fails the test if the warning
            // never comes.
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("Could not update the settings file %1: format error.").arg(path)));
            QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        } else {
            QVERIFY(!operation->performOperation());
            QCOMPARE(operation->errorString(),
                     QStringLiteral("Could not read the settings file %1: format error. It is left as it is.").arg(path));
        }
        QCOMPARE(OperationCase::readFile(path), content);
    }

    // The real system scope, as a user without the rights to write it.
    void systemScopeWithoutRights()
    {
        OperationHelper::UserHome user;
        if (!user.available()) {
            QSKIP("Needs root to make an unprivileged user.");
        }
        QVERIFY(user.prepare());
        // The process id keeps the name apart from settings that the real system scope may already
        // hold.
        const QString organisation = QStringLiteral("VantleTest%1").arg(QCoreApplication::applicationPid());

        const OperationHelper::Result result = OperationHelper::run(
            user.as + QStringList{QStringLiteral("GlobalConfig"), QStringLiteral("backup,perform"),
                                  QStringLiteral("SystemScope"), organisation, QStringLiteral("App"),
                                  QStringLiteral("k"), QStringLiteral("v")},
            user.environment);
        QVERIFY2(result.finished, result.errorOutput.constData());
        // Checked first, since at(1) below needs both steps: index 0 is the backup, index 1 the
        // perform.
        QCOMPARE(result.steps.size(), 2);
        QVERIFY(!result.steps.at(1).ok);
        QCOMPARE(result.steps.at(1).error, 128);
        QCOMPARE(result.steps.at(1).text, QStringLiteral("Settings are not writable"));
        QVERIFY(!result.xml.contains(QLatin1String("oldvalue")));
        // An empty home shows that the refused write did not end up in the user scope instead.
        QCOMPARE(OperationCase::tree(user.home()), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_GlobalSettingsOperation)

#include "tst_globalsettingsoperation.moc"
