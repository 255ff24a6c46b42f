// The user edits files while a run is under way, and the run then fails:
// its rollback leaves every file that the user changed, or put in place of
// one the run wrote, as the user has it, byte for byte, and names it; what
// such a file had replaced stays under a name the output gives; and what the
// user did not touch is taken away, with what it had replaced back in its
// place.
//
// The component "Editor" extracts its archive into the target and Copies
// one of its files into the target and into the home; a later step waits on
// a gate, a FIFO the test holds, and then fails. While it waits, the test
// appends a line to the copy in the home, puts a file of its own in place of
// one extracted file and appends a line to another. The installer does so
// into a new folder and into one that holds the user's files at the
// product's names; the maintenance tool in an update from 1.0 to 1.1 that
// fails after its extraction.

#include "endtoendfixture.h"

#include <QtTest>

namespace {

using Package = EndToEndFixture::Package;

// The product's files: the test replaces the first, appends to the second
// and leaves the third; the fourth is what the Copies copy.
const QString replaced = QStringLiteral("share/replaced.txt");
const QString appended = QStringLiteral("share/appended.txt");
const QString untouched = QStringLiteral("share/untouched.txt");
const QString copySource = QStringLiteral("share/rc.txt");
// Where the Copy into the target puts it.
const QString targetCopy = QStringLiteral("editorrc");

const QByteArray usersLine = "the user's line\n";
const QByteArray usersOwn = "the user's own file\n";

// Editor at version: its files name it. Its script Copies the extracted
// rc.txt to the value "EditsRc" (a file in the home) and into the target;
// gated, it then replaces a text in untouched.txt, waits until a line
// comes through the FIFO "gate" in the
// folder the value "EditsWork" names, saying so first by the file
// "arrived" there, and fails.
Package editor(const QString &version, bool gated)
{
    Package package;
    package.name = QStringLiteral("Editor");
    package.version = version;
    package.isDefault = true;
    const QByteArray of = " of Editor " + version.toUtf8() + "\n";
    package.files = {{replaced, "replaced" + of},
                     {appended, "appended" + of},
                     {untouched, "untouched" + of},
                     {copySource, "rc" + of}};
    QByteArray operations = "    component.createOperations();\n"
                            "    component.addOperation(\"Copy\", \"@TargetDir@/" +
                            copySource.toUtf8() +
                            "\", installer.value(\"EditsRc\"));\n"
                            "    component.addOperation(\"Copy\", \"@TargetDir@/" +
                            copySource.toUtf8() + "\", \"@TargetDir@/" + targetCopy.toUtf8() + "\");\n";
    if (gated) {
        // A later step of the run rewrites a file the extraction made: the
        // rollback takes it as the run's all the same.
        operations += "    component.addOperation(\"Replace\", \"@TargetDir@/" + untouched.toUtf8() +
                      "\", \"untouched\", \"rewritten\");\n";
        // The deadline only ends a test that never opens the gate.
        operations += "    component.addOperation(\"Execute\", \"/usr/bin/timeout\", \"120\", \"/bin/sh\", \"-c\",\n"
                      "        'echo > \"$0/arrived\"; read line < \"$0/gate\"; exit 1', "
                      "installer.value(\"EditsWork\"));\n";
    }
    package.script = "function Component()\n{\n}\n"
                     "Component.prototype.createOperations = function()\n{\n" +
                     operations + "}\n";
    return package;
}

QByteArray contentOf(const QString &name, const QString &version)
{
    return QFileInfo(name).completeBaseName().toUtf8() + " of Editor " + version.toUtf8() + "\n";
}

// The warning lines of a run's output.
QList<QByteArray> warnings(const QByteArray &output)
{
    QList<QByteArray> found;
    for (const QByteArray &line : output.split('\n')) {
        if (line.contains("] Warning:")) {
            found.append(line);
        }
    }
    return found;
}

// Whether a warning says that the file at path stays as it is: a Copy's
// undo says it keeps it, an extraction's that it does not remove it.
bool namedAsKept(const QByteArray &output, const QString &path)
{
    const QByteArray name = QFile::encodeName(path) + ": ";
    const auto lines = warnings(output);
    return std::any_of(lines.cbegin(), lines.cend(), [&name](const QByteArray &line) {
        return line.contains("Keeping " + name) || line.contains("Not removing " + name);
    });
}

// The first name that a warning matching pattern gives as its first
// capture; empty when none does.
QString namedBy(const QByteArray &output, const QRegularExpression &pattern)
{
    for (const QByteArray &line : warnings(output)) {
        const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(line));
        if (match.hasMatch()) {
            return match.captured(1);
        }
    }
    return QString();
}

// The name under which a warning says it keeps what could not go back to
// path; empty when none says so.
QString keptInPlaceOf(const QByteArray &output, const QString &path)
{
    return namedBy(output, QRegularExpression(QStringLiteral("Keeping (.+) under this name: it could not go back to "
                                                             "%1\\.")
                                                  .arg(QRegularExpression::escape(path))));
}

// The journal a warning says is kept for a later start to put back what
// could not go back; empty when none says so.
QString keptJournal(const QByteArray &output)
{
    return namedBy(output, QRegularExpression(QStringLiteral("Keeping the journal (.+?): .+ could not go back to ")));
}

} // namespace

class tst_EditsDuringRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        m_installer = m_fixture.startWithInstaller(&error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));
    }

    void cleanup() { m_run.stop(); }

    void installationKeepsTheUsersEdits_data()
    {
        QTest::addColumn<bool>("overUsersFiles");
        QTest::newRow("into a new folder") << false;
        QTest::newRow("over the user's files") << true;
    }

    // The installer's run: into a new folder, or into one (and over a file
    // in the home) that holds the user's files at every name the product
    // writes, which the rollback puts back where the user left the run's
    // file alone.
    void installationKeepsTheUsersEdits()
    {
        QFETCH(bool, overUsersFiles);
        const QString name = QStringLiteral("install-%1").arg(overUsersFiles ? "over" : "new");
        const QString target = m_fixture.path(name + QStringLiteral("/target"));
        const QString rc = m_fixture.path(QStringLiteral("home/.editorrc-") + name);
        QString error;
        QVERIFY2(m_fixture.publish(editor(QStringLiteral("1.0"), true), &error), qPrintable(error));

        QMap<QString, QByteArray> before;
        if (overUsersFiles) {
            for (const QString &file : {replaced, appended, untouched, copySource, targetCopy}) {
                before.insert(target + QLatin1Char('/') + file, "the user's " + file.toUtf8() + " from before\n");
            }
            before.insert(rc, "the user's rc from before\n");
            for (auto it = before.cbegin(); it != before.cend(); ++it) {
                QVERIFY(ToolFixture::writeFile(it.key(), it.value()));
            }
        }
        const QMap<QString, QByteArray> targetBefore = EndToEndFixture::targetState(target);

        const QMap<QString, QByteArray> users = editWhileItWaits(
            m_installer, {QStringLiteral("TargetDir=") + target},
            EndToEndFixture::controlScript({}, {{QStringLiteral("OverwriteTargetDirectory"), QStringLiteral("Yes")}}),
            name, target, rc, QStringLiteral("1.0"));
        if (QTest::currentTestFailed()) {
            return;
        }
        checkTheRollback(target, users, before, targetBefore);
    }

    // The maintenance tool's update from 1.0 to 1.1 fails after its
    // extraction: the user's edits of 1.1's files stay, the 1.0 files they
    // replaced stay under the names the output gives, and the rest of 1.0
    // is back, record and data included.
    void updateKeepsTheUsersEdits()
    {
        const QString target = m_fixture.path(QStringLiteral("update/target"));
        const QString rc = m_fixture.path(QStringLiteral("home/.editorrc-update"));
        QString error;
        QVERIFY2(m_fixture.publish(editor(QStringLiteral("1.0"), false), &error), qPrintable(error));
        const EndToEndFixture::Outcome installed =
            m_fixture.run(m_installer, {QStringLiteral("TargetDir=") + target, QStringLiteral("EditsRc=") + rc},
                          m_fixture.script(EndToEndFixture::controlScript({})));
        QVERIFY2(installed.exitCode == 0, installed.report().constData());
        const QMap<QString, QString> versionOne{{QStringLiteral("Editor"), QStringLiteral("1.0")}};
        QCOMPARE(EndToEndFixture::recorded(target), versionOne);
        QMap<QString, QByteArray> before;
        for (const QString &file : {replaced, appended, untouched, copySource}) {
            before.insert(target + QLatin1Char('/') + file, contentOf(file, QStringLiteral("1.0")));
        }
        before.insert(rc, contentOf(copySource, QStringLiteral("1.0")));
        before.insert(target + QLatin1Char('/') + targetCopy, contentOf(copySource, QStringLiteral("1.0")));
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            QCOMPARE(ToolFixture::readFile(it.key()), it.value());
        }
        const QMap<QString, QByteArray> targetBefore = EndToEndFixture::targetState(target);
        m_settingsBefore = QSettings(target + QStringLiteral("/Tool.ini"), QSettings::IniFormat)
                               .value(QStringLiteral("Variables"))
                               .toHash();

        QVERIFY2(m_fixture.publish(editor(QStringLiteral("1.1"), true), &error), qPrintable(error));
        const QMap<QString, QByteArray> users =
            editWhileItWaits(EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")},
                             EndToEndFixture::controlScript({{QStringLiteral("IntroductionPage"), chooseUpdater}}),
                             QStringLiteral("update"), target, rc, QStringLiteral("1.1"));
        if (QTest::currentTestFailed()) {
            return;
        }
        checkTheRollback(target, users, before, targetBefore);
        QCOMPARE(EndToEndFixture::recorded(target), versionOne);
        QCOMPARE(EndToEndFixture::storedComponents(target + QStringLiteral("/Tool.dat"), &error), versionOne);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // The next start finds the user's file where the kept one goes back:
        // it names that file, the kept one, and what to do.
        const QString replacedPath = target + QLatin1Char('/') + replaced;
        const QString kept = keptInPlaceOf(m_run.outcome().both(), replacedPath);
        const EndToEndFixture::Outcome next = m_fixture.run(
            EndToEndFixture::toolExecutable(target), {QStringLiteral("--updater")},
            m_fixture.script(EndToEndFixture::controlScript(
                {{QStringLiteral("IntroductionPage"), "gui.clickButton(buttons.CancelButton);"}},
                {{QStringLiteral("cancelInstallation"), QStringLiteral("Yes")}})));
        QVERIFY2(next.both().contains((replacedPath + QStringLiteral(" stands where ") + kept).toUtf8()) &&
                     next.both().contains((QStringLiteral("move ") + replacedPath + QStringLiteral(" out of the way"))
                                              .toUtf8()),
                 next.report().constData());
        QCOMPARE(ToolFixture::readFile(replacedPath), users.value(replacedPath));
    }

private:
    // The installation's variables before the run checkTheRollback() looks at.
    QVariantHash m_settingsBefore;
    // Runs program with the arguments and the control script, which installs
    // Editor at version into target, its copy in the home at rc, and fails
    // at the gate. While the run waits there: a line appended to the copy
    // in the home, a file of the user's own put in place of one extracted
    // file, a line appended to another, each first checked to be the run's.
    // Then the run fails. The user's files by path, with what they hold.
    QMap<QString, QByteArray> editWhileItWaits(const QString &program, const QStringList &arguments,
                                               const QByteArray &script, const QString &name, const QString &target,
                                               const QString &rc, const QString &version)
    {
        const QString work = m_fixture.path(name + QStringLiteral("/work"));
        const QString arrived = work + QStringLiteral("/arrived");
        if (!QDir().mkpath(work)) {
            QTest::qFail("cannot make the gate's folder", __FILE__, __LINE__);
            return {};
        }
        PageGate gate(work + QStringLiteral("/gate"));
        QString error;
        m_run.prepare(program,
                      arguments + QStringList{QStringLiteral("EditsRc=") + rc, QStringLiteral("EditsWork=") + work},
                      script);
        if (!gate.isOpen() || !m_run.start(&error) ||
            !m_run.waitUntil([&arrived] { return QFileInfo::exists(arrived); })) {
            QTest::qFail(qPrintable(error + QString::fromUtf8(m_run.report())), __FILE__, __LINE__);
            return {};
        }

        const QString replacedPath = target + QLatin1Char('/') + replaced;
        const QString appendedPath = target + QLatin1Char('/') + appended;
        const QMap<QString, QByteArray> users{{rc, contentOf(copySource, version) + usersLine},
                                              {replacedPath, usersOwn},
                                              {appendedPath, contentOf(appended, version) + usersLine}};
        const bool theRuns = ToolFixture::readFile(rc) == contentOf(copySource, version) &&
                             ToolFixture::readFile(replacedPath) == contentOf(replaced, version) &&
                             ToolFixture::readFile(appendedPath) == contentOf(appended, version);
        const bool edited = theRuns && ToolFixture::appendTo(rc, usersLine) &&
                            ToolFixture::putInPlace(replacedPath, usersOwn) &&
                            ToolFixture::appendTo(appendedPath, usersLine);
        if (!edited || !gate.release() || !m_run.waitForEnd()) {
            QTest::qFail(m_run.report(), __FILE__, __LINE__);
            return {};
        }
        // The failed run, not a killed or a cancelled one.
        if (m_run.outcome().exitCode != 1) {
            QTest::qFail(m_run.report(), __FILE__, __LINE__);
            return {};
        }
        return users;
    }

    // After the rollback: each of the user's files as the user left it,
    // named as kept, and what stood at its name before the run (before)
    // under the name the output gives for it; the other files of the run's
    // gone, with what they had replaced back; and nothing else changed in
    // the target since targetBefore.
    void checkTheRollback(const QString &target, const QMap<QString, QByteArray> &users,
                          const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &targetBefore)
    {
        const QByteArray said = m_run.outcome().both();
        QStringList keptNames;
        for (auto it = users.cbegin(); it != users.cend(); ++it) {
            QVERIFY2(ToolFixture::readFile(it.key()) == it.value(),
                     qPrintable(it.key() + QLatin1Char('\n') + QString::fromUtf8(m_run.report())));
            QVERIFY2(namedAsKept(said, it.key()),
                     qPrintable(it.key() + QLatin1Char('\n') + QString::fromUtf8(m_run.report())));
            if (!before.contains(it.key())) {
                continue;
            }
            const QString kept = keptInPlaceOf(said, it.key());
            QVERIFY2(!kept.isEmpty() && ToolFixture::readFile(kept) == before.value(it.key()),
                     qPrintable(it.key() + QStringLiteral(" kept as ") + kept + QLatin1Char('\n') +
                                QString::fromUtf8(m_run.report())));
            keptNames.append(kept);
        }
        for (const QString &file : {untouched, copySource, targetCopy}) {
            const QString path = target + QLatin1Char('/') + file;
            QVERIFY2(ToolFixture::readFile(path) == before.value(path) &&
                         QFileInfo::exists(path) == before.contains(path),
                     qPrintable(path + QLatin1Char('\n') + QString::fromUtf8(m_run.report())));
        }

        // The user's files and the kept ones, with the folders that hold
        // them, and the journal that names the kept ones for a later start
        // apart, the target is as it was.
        const QString journal = keptJournal(said);
        QVERIFY2(keptNames.isEmpty() || QFileInfo(journal).isFile(),
                 qPrintable(journal + QLatin1Char('\n') + QString::fromUtf8(m_run.report())));
        QMap<QString, QByteArray> left = EndToEndFixture::targetState(target);
        QMap<QString, QByteArray> expected = targetBefore;
        // A maintenance run's settings gain the list of what its undos left
        // to the user, for every later run, and nothing else.
        const QString settings = target + QStringLiteral("/Tool.ini");
        if (targetBefore.contains(QStringLiteral("Tool.ini")) && left.value(QStringLiteral("Tool.ini")) !=
                                                                     expected.value(QStringLiteral("Tool.ini"))) {
            QSettings ini(settings, QSettings::IniFormat);
            QVariantHash variables = ini.value(QStringLiteral("Variables")).toHash();
            const QString named = variables.take(QStringLiteral("leftToUserByUndos")).toString();
            for (auto it = users.cbegin(); it != users.cend(); ++it) {
                if (it.key().startsWith(target + QLatin1Char('/'))) {
                    QVERIFY2(named.contains(QLatin1Char('"') + it.key() + QLatin1Char('"')),
                             qPrintable(it.key() + QStringLiteral(" not in ") + named));
                }
            }
            QVERIFY2(variables == m_settingsBefore, qPrintable(m_run.report()));
            left.remove(QStringLiteral("Tool.ini"));
            expected.remove(QStringLiteral("Tool.ini"));
        }
        for (const QString &path :
             users.keys() + keptNames + (journal.isEmpty() ? QStringList() : QStringList(journal))) {
            for (QString entry = QDir(target).relativeFilePath(path); !entry.startsWith(QLatin1String(".."));
                 entry = QFileInfo(entry).path()) {
                left.remove(entry);
                expected.remove(entry);
                if (entry == QLatin1String(".")) {
                    break;
                }
            }
        }
        QVERIFY2(left == expected, ToolFixture::differences(expected, left) + m_run.report());
    }

    static constexpr const char *chooseUpdater =
        "var mode = gui.currentPageWidget().findChild(\"UpdaterRadioButton\");\n"
        "    if (mode)\n        mode.checked = true;\n"
        "    gui.clickButton(buttons.NextButton);";

    EndToEndFixture m_fixture;
    WatchedRun m_run{m_fixture};
    QString m_installer;
};

QTEST_GUILESS_MAIN(tst_EditsDuringRun)
#include "tst_editsduringrun.moc"
