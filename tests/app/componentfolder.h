#pragma once

// A component whose script makes a folder and copies one of its files into
// it ("Mkdir X", "Copy … X/copy.txt"), and what a run of the maintenance
// tool that adds, updates or removes it must leave: record and files in
// agreement, no undo reported as not done, nothing kept aside.

#include "endtoendfixture.h"

#include <QRegularExpression>

namespace ComponentFolder {

inline QString name()
{
    return QStringLiteral("sample.tools");
}

inline EndToEndFixture::Package package(const QString &version)
{
    EndToEndFixture::Package package;
    package.name = name();
    package.version = version;
    package.files = {{QStringLiteral("share/tools/tool.txt"), "tool " + version.toUtf8() + "\n"}};
    package.script = "function Component()\n{\n}\n"
                     "Component.prototype.createOperations = function()\n{\n"
                     "    component.createOperations();\n"
                     "    component.addOperation(\"Mkdir\", \"@TargetDir@/tools\");\n"
                     "    component.addOperation(\"Copy\", \"@TargetDir@/share/tools/tool.txt\", "
                     "\"@TargetDir@/tools/copy.txt\");\n"
                     "}\n";
    return package;
}

// The package manager's control script that selects the component, or
// deselects it.
inline QByteArray selection(bool select)
{
    return EndToEndFixture::selectionScript(name(), select);
}

// What is wrong with the installation in target after a run that ended with
// outcome and should have left the component at version (empty: removed),
// one fault a line; empty when nothing is.
inline QByteArray faults(const QString &target, const QString &version, const EndToEndFixture::Outcome &outcome)
{
    QStringList faults;
    if (outcome.exitCode != 0) {
        faults << QStringLiteral("exit code %1").arg(outcome.exitCode);
    }
    const QMap<QString, QString> record = EndToEndFixture::recorded(target);
    const QString copy = target + QStringLiteral("/tools/copy.txt");
    if (version.isEmpty()) {
        if (record.contains(name())) {
            faults << QStringLiteral("the record still names %1").arg(name());
        }
        for (const QString &folder : {QStringLiteral("tools"), QStringLiteral("share/tools")}) {
            if (QFileInfo::exists(target + QLatin1Char('/') + folder)) {
                faults << QStringLiteral("%1 is still there").arg(folder);
            }
        }
    } else {
        if (record.value(name()) != version) {
            faults << QStringLiteral("the record names %1 at \"%2\"").arg(name(), record.value(name()));
        }
        if (ToolFixture::readFile(copy) != "tool " + version.toUtf8() + "\n") {
            faults << QStringLiteral("%1 holds \"%2\"").arg(copy, QString::fromUtf8(ToolFixture::readFile(copy)));
        }
    }
    for (const QByteArray &line : (outcome.out + '\n' + outcome.err).split('\n')) {
        if (line.contains("Could not undo") || line.contains("Cannot remove directory") ||
            line.contains("stays in the installed components")) {
            faults << QStringLiteral("it says: %1").arg(QString::fromUtf8(line));
        }
    }
    const QStringList kept = EndToEndFixture::snapshot(target).keys().filter(
        QRegularExpression(QStringLiteral("\\.tmpUndo\\.|\\.tmpUpdate|\\.journal$")));
    if (!kept.isEmpty()) {
        faults << QStringLiteral("kept: %1").arg(kept.join(QLatin1Char(' ')));
    }
    return faults.isEmpty() ? QByteArray() : faults.join(QLatin1Char('\n')).toUtf8() + "\n" + outcome.report();
}

} // namespace ComponentFolder
