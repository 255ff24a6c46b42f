#pragma once

// The random roads of tests/operations/randomroad.h through the real
// executable: every component of a plan is a package of a repository on
// 127.0.0.1 (its data archive made by 7z, its plan's steps the operations
// its script adds), the installer made by the project's maker installs some
// of them, the maintenance tool left in the target adds and removes them
// (package manager), updates one when the plan publishes its next version
// (updater) and takes the product away at the end (uninstaller), each run
// unattended under a control script, with the user's edits between runs.
// The world, the user's edits and the checks are the road's own; what a
// user reads are the warnings of the runs.
//
//   DIR/target    the installation (TargetDir, RemoveTargetDir=false)
//   DIR/home      HOME of every run, the user's entries laid in it
//   DIR/tmp       TMPDIR of every run
//   DIR/src       the files the steps copy from
//
// A run that the plan has fail after a step gets an "Execute" of /bin/false
// after that step (its script asks the run's value "RoadFailAt"), whose box
// is answered Cancel: the run rolls back.

#include "endtoendfixture.h"
#include "randomroad.h"

#include <QRandomGenerator>

#include <algorithm>

namespace RandomRoads {

// What the runs of every road share: the fixture (its server and
// repository) and the installer made once for all.
struct ExeWorld
{
    EndToEndFixture *fixture = nullptr;
    QString installer;

    // The fixture started and the installer made; false with the reason.
    bool start(EndToEndFixture *started, QString *error)
    {
        fixture = started;
        if (!fixture->start(error)) {
            return false;
        }
        installer = fixture->makeRepositoryInstaller(QStringLiteral("installer"), error);
        return !installer.isEmpty();
    }
};

class ExeRoad : public Road
{
public:
    ExeRoad(Plan plan, ExeWorld *world) : Road(std::move(plan)), m_world(world) {}

    // How many runs of each kind the roads of this process made, and how
    // many of them failed: what a set of seeds went through.
    static QMap<QString, int> &tally()
    {
        static QMap<QString, int> runs;
        return runs;
    }

protected:
    bool prepare() override
    {
        if (!Road::prepare() || !QDir().mkpath(path(QStringLiteral("tmp")))) {
            return false;
        }
        // The repository holds this plan's components at their first
        // version, and nothing of another road's.
        QString error;
        for (int c = 0; c < maxComponents; ++c) {
            m_world->fixture->unpublish(packageName(c), &error);
        }
        for (int c = 0; c < m_plan.components.size(); ++c) {
            if (!publish(c, 0)) {
                return false;
            }
        }
        return true;
    }

    void perform(const QList<int> &components, QRandomGenerator &random) override
    {
        int steps = 0;
        for (int c : components) {
            steps += m_plan.components.value(c).value(m_next.value(c)).size();
        }
        const int failAt = random.bounded(4) == 0 && steps > 0 ? int(random.bounded(quint32(steps))) : -1;
        QString fail;
        int at = failAt;
        for (int c : components) {
            const int size = m_plan.components.value(c).value(m_next.value(c)).size();
            if (at >= 0 && at < size) {
                fail = QStringLiteral("%1:%2").arg(c).arg(at);
                break;
            }
            at -= size;
        }
        if (!fail.isEmpty()) {
            m_log.append(QStringLiteral("the run fails after the step %1").arg(fail));
        }
        QByteArray selection;
        for (int c : components) {
            selection += "gui.currentPageWidget().selectComponent(\"" + packageName(c).toUtf8() + "\");\n    ";
        }
        const QByteArray script = EndToEndFixture::controlScript(
            {{QStringLiteral("ComponentSelectionPage"), selection + "gui.clickButton(buttons.NextButton);"}},
            cancelOnError());
        QMap<int, int> expected = m_version;
        for (int c : components) {
            expected.insert(c, m_next.value(c));
        }
        if (!QFileInfo::exists(tool())) {
            runAndFollow(m_world->installer,
                         {QStringLiteral("TargetDir=") + path(QStringLiteral("target")),
                          QStringLiteral("RemoveTargetDir=false"), QStringLiteral("RoadFailAt=") + fail},
                         script, expected);
            return;
        }
        runAndFollow(tool(), {QStringLiteral("--manage-packages"), QStringLiteral("RoadFailAt=") + fail}, script,
                     expected);
    }

    void remove(int component) override
    {
        if (!QFileInfo::exists(tool())) {
            return;
        }
        QMap<int, int> expected = m_version;
        expected.remove(component);
        runAndFollow(tool(), {QStringLiteral("--manage-packages")},
                     EndToEndFixture::controlScript(
                         {{QStringLiteral("ComponentSelectionPage"),
                           "gui.currentPageWidget().deselectComponent(\"" + packageName(component).toUtf8()
                               + "\");\n    gui.clickButton(buttons.NextButton);"}},
                         cancelOnError()),
                     expected);
    }

    void update(int component, QRandomGenerator &random) override
    {
        if (!QFileInfo::exists(tool())) {
            return;
        }
        m_next[component] = 1;
        if (!publish(component, 1)) {
            m_failures.append(QStringLiteral("cannot publish k%1 version 2").arg(component));
            return;
        }
        const int steps = m_plan.components.value(component).value(1).size();
        const int failAt = random.bounded(4) == 0 && steps > 0 ? int(random.bounded(quint32(steps))) : -1;
        QString fail;
        if (failAt >= 0) {
            fail = QStringLiteral("%1:%2").arg(component).arg(failAt);
            m_log.append(QStringLiteral("the run fails after the step %1").arg(fail));
        }
        // The updater takes every component whose next version is published.
        QMap<int, int> expected = m_version;
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            it.value() = qMax(it.value(), m_next.value(it.key()));
        }
        runAndFollow(tool(), {QStringLiteral("--updater"), QStringLiteral("RoadFailAt=") + fail},
                     EndToEndFixture::controlScript({}, cancelOnError()), expected);
    }

    void uninstall() override
    {
        if (!QFileInfo::exists(tool())) {
            return;
        }
        runAndFollow(tool(), {},
                     EndToEndFixture::controlScript(
                         {{QStringLiteral("IntroductionPage"),
                           "gui.findChild(gui.currentPageWidget(), \"UninstallerRadioButton\").checked = true;\n"
                           "    gui.clickButton(buttons.NextButton);"}},
                         cancelOnError()),
                     {});
        if (QFileInfo::exists(tool())) {
            m_failures.append(QStringLiteral("the uninstallation leaves the maintenance tool"));
        }
    }

    bool isToolsOwn(const QString &entry) const override
    {
        const QString target = path(QStringLiteral("target")) + QLatin1Char('/');
        if (!entry.startsWith(target)) {
            return false;
        }
        const QString name = entry.mid(target.size());
        return name.startsWith(QLatin1String("Tool.")) || name == QLatin1String("components.xml")
            || name == QLatin1String("network.xml") || name == QLatin1String("InstallationLog.txt");
    }

private:
    static QString packageName(int component) { return QStringLiteral("K%1").arg(component); }

    static QList<QPair<QString, QString>> cancelOnError()
    {
        return {{QStringLiteral("installationErrorWithRetry"), QStringLiteral("Cancel")},
                {QStringLiteral("installationError"), QStringLiteral("Ok")}};
    }

    QString tool() const { return EndToEndFixture::toolExecutable(path(QStringLiteral("target"))); }

    static QByteArray jsString(const QString &text)
    {
        QByteArray quoted = "\"";
        for (const QChar c : text) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
                quoted += '\\';
                quoted += char(c.unicode());
            } else if (c == QLatin1Char('\n')) {
                quoted += "\\n";
            } else {
                quoted += QString(c).toUtf8();
            }
        }
        return quoted + '"';
    }

    // Component c at version (0 or 1) in the repository: a file of its own
    // in its folder of the target, and a script that adds the version's
    // steps.
    bool publish(int c, int version)
    {
        EndToEndFixture::Package package;
        package.name = packageName(c);
        package.version = QStringLiteral("%1.0").arg(version + 1);
        package.files = {{QStringLiteral("k%1/readme.txt").arg(c),
                          QStringLiteral("k%1 version %2\n").arg(c).arg(version + 1).toUtf8()}};
        QByteArray script = "function Component()\n{\n}\n"
                            "Component.prototype.createOperations = function()\n{\n"
                            "    component.createOperations();\n"
                            "    var fail = installer.value(\"RoadFailAt\");\n";
        const QList<Step> steps = m_plan.components.value(c).value(version);
        for (int i = 0; i < steps.size(); ++i) {
            // The installer makes a licence's step of the package's licence
            // (after the script's: the run that fails "after" it fails
            // before it, which the road cannot tell apart).
            if (steps.at(i).name == QLatin1String("License")) {
                package.license = Detail::licence(c).toUtf8();
            } else {
                script += "    component.addOperation(" + jsString(steps.at(i).name);
                for (const QString &argument : OperationCase::expand(steps.at(i).arguments, m_dir)) {
                    script += ", " + jsString(argument);
                }
                script += ");\n";
            }
            script += "    if (fail == \"" + QByteArray::number(c) + ':' + QByteArray::number(i)
                      + "\")\n        component.addOperation(\"Execute\", \"/bin/false\");\n";
        }
        package.script = script + "}\n";
        QString error;
        if (!m_world->fixture->publish(package, &error)) {
            m_failures.append(QStringLiteral("cannot publish %1: %2").arg(package.name, error));
            return false;
        }
        return true;
    }

    // The lines of a run as it wrote them: its progress goes to standard
    // output, its warnings to standard error, each line stamped with the
    // milliseconds since the run's start; a line without a stamp goes with
    // the one before it.
    static QList<QByteArray> inOrder(const EndToEndFixture::Outcome &outcome)
    {
        static const QRegularExpression stamp(QStringLiteral("^\\[(\\d+)\\] "));
        QList<std::pair<qint64, QByteArray>> lines;
        for (const QByteArray *stream : {&outcome.out, &outcome.err}) {
            qint64 last = 0;
            for (const QByteArray &line : stream->split('\n')) {
                const QRegularExpressionMatch stamped = stamp.match(QString::fromUtf8(line));
                if (stamped.hasMatch()) {
                    last = stamped.captured(1).toLongLong();
                }
                lines.append({last, line});
            }
        }
        std::stable_sort(lines.begin(), lines.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        QList<QByteArray> ordered;
        for (const auto &line : lines) {
            ordered.append(line.second);
        }
        return ordered;
    }

    // Runs program with HOME and TMPDIR of the road, takes its warnings
    // into the lines, and follows what the record now says is installed:
    // done (component and version index) when the run succeeds, what stood
    // before when it fails.
    void runAndFollow(const QString &program, QStringList arguments, const QByteArray &script,
                      const QMap<int, int> &done)
    {
        arguments.removeAll(QStringLiteral("RoadFailAt="));
        const bool failsAsPlanned = !arguments.filter(QStringLiteral("RoadFailAt=")).isEmpty();
        const QMap<int, int> before = m_version;
        const EndToEndFixture::Outcome outcome =
            m_world->fixture->runWith(program, arguments, m_world->fixture->script(script),
                                      {{QStringLiteral("HOME"), path(QStringLiteral("home"))},
                                       {QStringLiteral("TMPDIR"), path(QStringLiteral("tmp"))},
                                       {QStringLiteral("XDG_DATA_DIRS"), path(QStringLiteral("home/share"))}});
        const QString run = QFileInfo(program).fileName() + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
        const QString kind = program == m_world->installer ? QStringLiteral("installation")
            : arguments.contains(QStringLiteral("--updater"))  ? QStringLiteral("update")
            : arguments.contains(QStringLiteral("--manage-packages"))
            ? (done.size() > before.size() ? QStringLiteral("addition") : QStringLiteral("removal"))
            : QStringLiteral("uninstallation");
        ++tally()[kind];
        if (outcome.exitCode != 0) {
            ++tally()[QStringLiteral("failed ") + kind];
        }
        // A verbose run's lines carry no mark of an information: the one
        // that names paths a user reads is known by its words.
        static const QRegularExpression information(
            QStringLiteral("^\\[\\d+\\] (Keeping .* until the step is undone\\.)$"));
        for (const QByteArray &line : inOrder(outcome)) {
            const QRegularExpressionMatch informs = information.match(QString::fromUtf8(line));
            if (informs.hasMatch()) {
                m_lines.append(informs.captured(1));
            }
            for (const QByteArray &kind : {QByteArray("] Warning: "), QByteArray("] Critical: ")}) {
                const int at = line.indexOf(kind);
                if (at < 0) {
                    continue;
                }
                // Why a step failed names what it could not reach: the
                // reader's, not a place where something is.
                const QString said = QString::fromUtf8(line.mid(at + kind.size()));
                if (said.startsWith(QLatin1String("QStandardPaths: "))) {
                    continue;
                }
                if (said.startsWith(QLatin1String("Failed: "))) {
                    m_log.append(said);
                } else {
                    m_lines.append(said);
                }
            }
            if (line.contains("Could not undo") || line.contains("stays in the installed components")) {
                m_failures.append(QStringLiteral("%1 says: %2").arg(run, QString::fromUtf8(line)));
            }
        }
        if (outcome.exitCode == -1) {
            m_failures.append(QStringLiteral("%1 did not end: %2").arg(run, QString::fromUtf8(outcome.err.left(2000))));
        }
        const QByteArray complaint = outcome.complaint();
        if (!complaint.isEmpty()) {
            m_failures.append(QStringLiteral("%1 finds the installation %2").arg(run, QString::fromUtf8(complaint)));
        }
        if (outcome.exitCode != 0) {
            m_log.append(QStringLiteral("%1 ends with %2").arg(run).arg(outcome.exitCode));
        }
        // What stands now, as the record says.
        QMap<int, int> recorded;
        const QMap<QString, QString> record = QFileInfo::exists(path(QStringLiteral("target/components.xml")))
            ? EndToEndFixture::recorded(path(QStringLiteral("target")))
            : QMap<QString, QString>();
        for (auto it = record.cbegin(); it != record.cend(); ++it) {
            recorded.insert(it.key().mid(1).toInt(), it.value() == QLatin1String("2.0") ? 1 : 0);
        }
        if (failsAsPlanned && outcome.exitCode == 0) {
            m_failures.append(QStringLiteral("%1 reports success, though a step of it failed").arg(run));
        }
        if (recorded != (outcome.exitCode == 0 ? done : before)) {
            QStringList names;
            for (auto it = recorded.cbegin(); it != recorded.cend(); ++it) {
                names.append(QStringLiteral("k%1 %2.0").arg(it.key()).arg(it.value() + 1));
            }
            m_failures.append(QStringLiteral("after %1 (exit code %2) the record names [%3]")
                                  .arg(run)
                                  .arg(outcome.exitCode)
                                  .arg(names.join(QLatin1String(", "))));
        }
        m_version = recorded;
        m_order = recorded.keys();
    }

    ExeWorld *m_world;
};

inline QStringList runExePlan(const Plan &plan, ExeWorld *world, QString *description = nullptr)
{
    ExeRoad road(plan, world);
    const QStringList faults = road.run();
    if (description) {
        *description = road.describe();
    }
    return faults;
}

} // namespace RandomRoads
