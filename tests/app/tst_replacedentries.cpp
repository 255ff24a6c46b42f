// A component's steps replace files the user already has (Copy, Move,
// SimpleMoveFile and CopyDirectory with "forceOverwrite" onto them) and
// delete one (Delete). Each such file is kept
// beside its place under its kept name for as long as the component stays,
// and the installation's output names that place. The uninstallation, or the
// package manager's removal of the component, puts every one back byte for
// byte; where the user changed the product's file in between, the user's
// file stays and the kept one stays under its kept name, and the output
// names both.

#include "endtoendfixture.h"

#include <QtTest>

namespace {

using Package = EndToEndFixture::Package;

// The user's files, in a folder of theirs outside the target, that the
// steps replace or delete.
const QStringList usersNames{QStringLiteral("copied.txt"), QStringLiteral("moved.txt"), QStringLiteral("simple.txt"),
                             QStringLiteral("deleted.txt"), QStringLiteral("tree/dircopied.txt")};
// The user's files that a step's own file takes the place of.
const QStringList replacedNames{QStringLiteral("copied.txt"), QStringLiteral("moved.txt"), QStringLiteral("simple.txt"),
                                QStringLiteral("tree/dircopied.txt")};
const QString keptSuffix = QStringLiteral(".before-edit");
const QByteArray usersLine = "the user's line\n";

// Replacer: its files go from the target onto the user's files named by the
// installer value "MineDir".
Package replacer()
{
    Package package = Package::of(QStringLiteral("Replacer"),
                                  {{QStringLiteral("share/copy.txt"), "copy of Replacer\n"},
                                   {QStringLiteral("share/move.txt"), "move of Replacer\n"},
                                   {QStringLiteral("share/simple.txt"), "simple of Replacer\n"},
                                   {QStringLiteral("share/tree/dircopied.txt"), "dircopied of Replacer\n"}});
    package.script = "function Component()\n{\n}\n"
                     "Component.prototype.createOperations = function()\n{\n"
                     "    component.createOperations();\n"
                     "    var mine = installer.value(\"MineDir\");\n"
                     "    component.addOperation(\"Copy\", \"@TargetDir@/share/copy.txt\", mine + \"/copied.txt\");\n"
                     "    component.addOperation(\"Move\", \"@TargetDir@/share/move.txt\", mine + \"/moved.txt\");\n"
                     "    component.addOperation(\"SimpleMoveFile\", \"@TargetDir@/share/simple.txt\",\n"
                     "        mine + \"/simple.txt\");\n"
                     "    component.addOperation(\"Delete\", mine + \"/deleted.txt\");\n"
                     "    component.addOperation(\"CopyDirectory\", \"@TargetDir@/share/tree\", mine + \"/\",\n"
                     "        \"forceOverwrite\");\n"
                     "}\n";
    return package;
}

// Whether a warning line of the output holds all of the texts.
bool warns(const QByteArray &output, const QList<QByteArray> &texts)
{
    for (const QByteArray &line : output.split('\n')) {
        if (!line.contains("] Warning:")) {
            continue;
        }
        if (std::all_of(texts.cbegin(), texts.cend(),
                        [&line](const QByteArray &text) { return line.contains(text); })) {
            return true;
        }
    }
    return false;
}

// Whether the output says that an undo failed or kept a component.
bool saysAFailure(const QByteArray &output)
{
    return output.contains("Could not undo") || output.contains("stays in the installed components") ||
           output.contains("Could not remove") || output.contains("Could not put") ||
           output.contains("Could not restore");
}

} // namespace

class tst_ReplacedEntries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        m_installer = m_fixture.startWithInstaller(&error, {replacer(), EndToEndFixture::basePackage()});
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));
    }

    void removalPutsBackWhatTheStepsReplaced_data()
    {
        QTest::addColumn<bool>("wholeProduct");
        QTest::addColumn<bool>("usersChange");
        QTest::newRow("uninstallation") << true << false;
        QTest::newRow("package manager's removal") << false << false;
        QTest::newRow("uninstallation, the user's change between") << true << true;
        QTest::newRow("package manager's removal, the user's change between") << false << true;
    }

    // The user's files in their own folder, replaced and deleted by the
    // installation: kept, named, and, once the component goes, back as they
    // were. The user's change of the product's file (a line added to it, a
    // new file at the deleted one's name) keeps that file, and the kept one
    // beside it, both named; the component leaves the record all the same.
    void removalPutsBackWhatTheStepsReplaced()
    {
        QFETCH(bool, wholeProduct);
        QFETCH(bool, usersChange);
        QString mine;
        QString target;
        QMap<QString, QByteArray> users;
        const EndToEndFixture::Outcome installed = installOverTheUsersFiles(&mine, &target, &users);
        QVERIFY2(installed.exitCode == 0, installed.report().constData());
        QCOMPARE(EndToEndFixture::recorded(target).keys(),
                 (QStringList{QStringLiteral("Base"), QStringLiteral("Replacer")}));
        QCOMPARE(ToolFixture::readFile(mine + QStringLiteral("/copied.txt")), QByteArray("copy of Replacer\n"));
        QCOMPARE(ToolFixture::readFile(mine + QStringLiteral("/moved.txt")), QByteArray("move of Replacer\n"));
        QCOMPARE(ToolFixture::readFile(mine + QStringLiteral("/simple.txt")), QByteArray("simple of Replacer\n"));
        QCOMPARE(ToolFixture::readFile(mine + QStringLiteral("/tree/dircopied.txt")),
                 QByteArray("dircopied of Replacer\n"));
        QVERIFY(!QFileInfo::exists(mine + QStringLiteral("/deleted.txt")));
        for (const QString &file : usersNames) {
            const QString path = mine + QLatin1Char('/') + file;
            // Kept under its kept name, which the output gives.
            QCOMPARE(ToolFixture::readFile(path + keptSuffix), "the user's " + file.toUtf8() + '\n');
            QVERIFY2(installed.both().contains("Keeping " + QFile::encodeName(path) + " as " +
                                               QFile::encodeName(path + keptSuffix)),
                     qPrintable(path + QLatin1Char('\n') + installed.report()));
        }

        if (usersChange) {
            for (const QString &file : replacedNames) {
                QVERIFY(ToolFixture::appendTo(mine + QLatin1Char('/') + file, usersLine));
            }
            QVERIFY(ToolFixture::writeFile(mine + QStringLiteral("/deleted.txt"), "the user's new file\n"));
        }
        const QMap<QString, QByteArray> changed = EndToEndFixture::snapshot(mine);

        const EndToEndFixture::Outcome removed =
            wholeProduct ? m_fixture.run(EndToEndFixture::toolExecutable(target), {}, uninstallScript())
                         : m_fixture.run(EndToEndFixture::toolExecutable(target), {QStringLiteral("--manage-packages")},
                                         removeReplacerScript());
        QVERIFY2(removed.exitCode == 0, removed.report().constData());
        QVERIFY2(!saysAFailure(removed.both()), removed.report().constData());
        const QMap<QString, QString> left =
            wholeProduct ? QMap<QString, QString>()
                         : QMap<QString, QString>{{QStringLiteral("Base"), QStringLiteral("1.0")}};
        QCOMPARE(EndToEndFixture::recorded(target), left);
        // Nothing of Replacer is left in the target: the product's files the
        // steps moved went back there and went with its extraction.
        const QStringList below = ToolFixture::filesBelow(target);
        QVERIFY2(
            wholeProduct
                ? below.isEmpty()
                : below.filter(QStringLiteral("Replacer")).isEmpty() &&
                      below.filter(QRegularExpression(QStringLiteral("^share/(copy|move|simple|tree/dircopied)\\.txt")))
                          .isEmpty(),
            qPrintable(below.join(QLatin1Char(' ')) + QLatin1Char('\n') + removed.report()));

        const QMap<QString, QByteArray> after = EndToEndFixture::snapshot(mine);
        if (!usersChange) {
            QVERIFY2(after == users, ToolFixture::differences(users, after) + removed.report());
            return;
        }
        // Each of the user's files as the user left it, and each kept one
        // beside it as it was before the installation, both named.
        QVERIFY2(after == changed, ToolFixture::differences(changed, after) + removed.report());
        for (const QString &file : usersNames) {
            const QByteArray path = QFile::encodeName(mine + QLatin1Char('/') + file);
            const QByteArray kept = path + QFile::encodeName(keptSuffix);
            QVERIFY2(warns(removed.both(), {kept + " under this name: it could not go back to " + path}),
                     qPrintable(file + QLatin1Char('\n') + removed.report()));
            QVERIFY2(warns(removed.both(), {path + ": "}), qPrintable(file + QLatin1Char('\n') + removed.report()));
        }
    }

    void updateKeepsWhatTheStepsReplaced_data()
    {
        QTest::addColumn<bool>("updateFails");
        QTest::newRow("the update succeeds") << false;
        QTest::newRow("the update fails after the new version's steps") << true;
    }

    // An update of Replacer undoes its steps, which put the user's files
    // back, and performs the new version's, which keep them aside again; one
    // that fails after them undoes those and performs the installed
    // version's steps again. Either way the user's files are still kept
    // after it, under the same names, and the uninstallation puts them back
    // byte for byte.
    void updateKeepsWhatTheStepsReplaced()
    {
        QFETCH(bool, updateFails);
        QString mine;
        QString target;
        QMap<QString, QByteArray> users;
        const EndToEndFixture::Outcome installed = installOverTheUsersFiles(&mine, &target, &users);
        QVERIFY2(installed.exitCode == 0, installed.report().constData());

        Package newer = replacer();
        newer.version = QStringLiteral("2.0");
        for (auto &file : newer.files) {
            file.second.replace("of Replacer", "of Replacer 2.0");
        }
        if (updateFails) {
            newer.script.replace("\"/deleted.txt\");\n",
                                 "\"/deleted.txt\");\n    component.addOperation(\"Execute\", \"/bin/false\");\n");
            QVERIFY(newer.script.contains("/bin/false"));
        }
        const QString version = updateFails ? QStringLiteral("1.0") : QStringLiteral("2.0");
        const QByteArray of = updateFails ? "of Replacer\n" : "of Replacer 2.0\n";
        QString error;
        QVERIFY2(m_fixture.publish(newer, &error), qPrintable(error));
        const EndToEndFixture::Outcome updated =
            m_fixture.run(EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")},
                          m_fixture.script(EndToEndFixture::controlScript({})));
        QVERIFY2(m_fixture.publish(replacer(), &error), qPrintable(error));
        QVERIFY2(updateFails ? updated.exitCode != 0 : updated.exitCode == 0, updated.report().constData());
        QVERIFY2(!saysAFailure(updated.both()), updated.report().constData());
        QCOMPARE(EndToEndFixture::recorded(target).value(QStringLiteral("Replacer")), version);
        QCOMPARE(ToolFixture::readFile(mine + QStringLiteral("/copied.txt")), "copy " + of);
        QCOMPARE(ToolFixture::readFile(mine + QStringLiteral("/moved.txt")), "move " + of);
        QCOMPARE(ToolFixture::readFile(mine + QStringLiteral("/simple.txt")), "simple " + of);
        QCOMPARE(ToolFixture::readFile(mine + QStringLiteral("/tree/dircopied.txt")), "dircopied " + of);
        QVERIFY(!QFileInfo::exists(mine + QStringLiteral("/deleted.txt")));
        QStringList kept;
        for (const QString &file : usersNames) {
            kept.append(file);
            kept.append(file + keptSuffix);
            QCOMPARE(ToolFixture::readFile(mine + QLatin1Char('/') + file + keptSuffix),
                     "the user's " + file.toUtf8() + '\n');
        }
        kept.removeAll(QStringLiteral("deleted.txt"));
        kept.sort();
        QCOMPARE(ToolFixture::filesBelow(mine), kept);

        const EndToEndFixture::Outcome removed =
            m_fixture.run(EndToEndFixture::toolExecutable(target), {}, uninstallScript());
        QVERIFY2(removed.exitCode == 0, removed.report().constData());
        QVERIFY2(!saysAFailure(removed.both()), removed.report().constData());
        const QMap<QString, QByteArray> after = EndToEndFixture::snapshot(mine);
        QVERIFY2(after == users, ToolFixture::differences(users, after) + updated.report() + removed.report());
    }

    void uninstallationKilledAfterAPutBack_data()
    {
        QTest::addColumn<QString>("file");
        for (const QString &file : usersNames) {
            QTest::newRow(qPrintable(file)) << file;
        }
    }

    // The uninstallation is killed right after it put one of the user's
    // files back from its kept name. The next start finds the installation
    // whole (every step's file where the installation left it, the user's
    // under its kept name), and the uninstallation after it puts every one
    // back byte for byte.
    void uninstallationKilledAfterAPutBack()
    {
        QFETCH(QString, file);
        QString mine;
        QString target;
        QMap<QString, QByteArray> users;
        const EndToEndFixture::Outcome installed = installOverTheUsersFiles(&mine, &target, &users);
        QVERIFY2(installed.exitCode == 0, installed.report().constData());
        const QMap<QString, QByteArray> installedMine = EndToEndFixture::snapshot(mine);
        QMap<QString, QByteArray> installedTarget = EndToEndFixture::targetState(target);
        installedTarget.remove(QStringLiteral("Tool.dat"));

        const QString tool = EndToEndFixture::toolExecutable(target);
        const EndToEndFixture::Outcome killed =
            m_fixture.runWith(tool, {}, uninstallScript(),
                              {{QStringLiteral("LD_PRELOAD"), QString::fromLocal8Bit(KILL_AFTER_RENAME)},
                               {QStringLiteral("KILL_AFTER_RENAME_TO"), QStringLiteral("*/mine/") + file}});
        QVERIFY2(killed.exitCode == -1 && !killed.err.startsWith("did not finish"), killed.report().constData());
        QCOMPARE(ToolFixture::readFile(mine + QLatin1Char('/') + file), "the user's " + file.toUtf8() + '\n');

        const EndToEndFixture::Outcome next =
            m_fixture.run(tool, {QStringLiteral("--updater")},
                          m_fixture.script(EndToEndFixture::controlScript(
                              {{QStringLiteral("IntroductionPage"), "gui.clickButton(buttons.CancelButton);"}},
                              {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}})));
        QVERIFY2(next.exitCode != -1 && next.complaint().isEmpty(), next.report().constData());
        QCOMPARE(EndToEndFixture::recorded(target).keys(),
                 (QStringList{QStringLiteral("Base"), QStringLiteral("Replacer")}));
        const QMap<QString, QByteArray> nowMine = EndToEndFixture::snapshot(mine);
        QVERIFY2(nowMine == installedMine,
                 ToolFixture::differences(installedMine, nowMine) + killed.report() + next.report());
        QMap<QString, QByteArray> nowTarget = EndToEndFixture::targetState(target);
        nowTarget.remove(QStringLiteral("Tool.dat"));
        QVERIFY2(nowTarget == installedTarget,
                 ToolFixture::differences(installedTarget, nowTarget) + killed.report() + next.report());

        const EndToEndFixture::Outcome removed = m_fixture.run(tool, {}, uninstallScript());
        QVERIFY2(removed.exitCode == 0, removed.report().constData());
        QVERIFY2(!saysAFailure(removed.both()), removed.report().constData());
        const QMap<QString, QByteArray> after = EndToEndFixture::snapshot(mine);
        QVERIFY2(after == users, ToolFixture::differences(users, after) + removed.report());
    }

private:
    // A case of its own: the user's files (usersNames, each saying whose it
    // is) in DIR/caseN/mine, and the installation into DIR/caseN/target,
    // which the uninstallation keeps, whose steps replace and delete them.
    // mine, target and the user's files as they were go to the arguments;
    // the installation's outcome, or a failed one that says which file could
    // not be written.
    EndToEndFixture::Outcome installOverTheUsersFiles(QString *mine, QString *target, QMap<QString, QByteArray> *users)
    {
        const QString name = QStringLiteral("case%1").arg(++m_case);
        *mine = m_fixture.path(name + QStringLiteral("/mine"));
        *target = m_fixture.path(name + QStringLiteral("/target"));
        for (const QString &file : usersNames) {
            const QString path = *mine + QLatin1Char('/') + file;
            if (!ToolFixture::writeFile(path, "the user's " + file.toUtf8() + '\n')) {
                EndToEndFixture::Outcome failed;
                failed.err = "cannot write " + QFile::encodeName(path);
                return failed;
            }
        }
        *users = EndToEndFixture::snapshot(*mine);
        return m_fixture.run(m_installer,
                             {QStringLiteral("TargetDir=") + *target, QStringLiteral("MineDir=") + *mine,
                              QStringLiteral("RemoveTargetDir=false")},
                             m_fixture.script(EndToEndFixture::controlScript({})));
    }

    QString uninstallScript() { return m_fixture.script(EndToEndFixture::uninstallationScript()); }

    QString removeReplacerScript()
    {
        return m_fixture.script(EndToEndFixture::selectionScript(QStringLiteral("Replacer"), false));
    }

    EndToEndFixture m_fixture;
    QString m_installer;
    int m_case = 0;
};

QTEST_GUILESS_MAIN(tst_ReplacedEntries)
#include "tst_replacedentries.moc"
