#pragma once

// What the helper programs of the core tests (installhelper, toolhelper,
// corehelper) have in common. Each reads its arguments in order as actions:
// first as its own, then, for the names it does not know, as one of these
// shared ones, so that a test can rely on one meaning whichever helper it
// starts:
//   set=KEY=VALUE   setValue (VALUE may hold "=")
//   repository=URL  adds an enabled default repository
//   fetch           fetchRemotePackagesTree(); ends with 4 and prints
//                   "fetch failed: " and the error when it fails
//   select=NAME     checks the component; ends with 2 when there is none
//   autoaccept      answers every message box automatically
// An action that neither knows ends the helper with 2.

#include "components/component.h"
#include "core/packagemanagercore.h"
#include "foundation/repository.h"
#include "foundation/settings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdio>

namespace HelperActions {

// The result of run() for an action it does not know.
constexpr int NotShared = -1;

// Runs argument if it is one of the shared actions: 0 when it went well,
// the helper's exit code when the helper must end, NotShared otherwise.
inline int run(Vantle::PackageManagerCore *core, const QString &argument)
{
    const QString value = argument.section(QLatin1Char('='), 1);
    if (argument.startsWith(QLatin1String("set="))) {
        core->setValue(value.section(QLatin1Char('='), 0, 0), value.section(QLatin1Char('='), 1));
    } else if (argument.startsWith(QLatin1String("repository="))) {
        QSet<Vantle::Repository> repositories = core->settings().defaultRepositories();
        repositories.insert(Vantle::Repository(QUrl(value), true));
        core->settings().setDefaultRepositories(repositories);
    } else if (argument == QLatin1String("fetch")) {
        if (!core->fetchRemotePackagesTree()) {
            std::fprintf(stdout, "fetch failed: %s\n", qPrintable(core->error()));
            return 4;
        }
    } else if (argument.startsWith(QLatin1String("select="))) {
        Vantle::Component *component = core->componentByName(value);
        if (!component) {
            std::fprintf(stderr, "no component %s\n", qPrintable(value));
            return 2;
        }
        component->setCheckState(Qt::Checked);
    } else if (argument == QLatin1String("autoaccept")) {
        core->autoAcceptMessageBoxes();
    } else {
        return NotShared;
    }
    return 0;
}

// Runs the actions in order: each one through own, the helper's own
// actions, which returns 0 when it went well, the exit code to end with, or
// NotShared for a name it does not know; such a name goes to run(). Returns
// 0 when every action went well, else the helper's exit code.
template <typename Own> int runActions(Vantle::PackageManagerCore *core, const QStringList &arguments, Own own)
{
    for (const QString &argument : arguments) {
        int code = own(argument);
        if (code == NotShared) {
            code = run(core, argument);
        }
        if (code == NotShared) {
            std::fprintf(stderr, "unknown action %s\n", qPrintable(argument));
            return 2;
        }
        if (code != 0) {
            return code;
        }
    }
    return 0;
}

// Writes object as JSON to path (a dump=PATH action): 0, or the exit code
// 3 when the file cannot be written.
inline int dump(const QString &path, const QJsonObject &object)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(object).toJson()) <= 0 || !file.flush()) {
        std::fprintf(stderr, "cannot dump\n");
        return 3;
    }
    return 0;
}

} // namespace HelperActions
