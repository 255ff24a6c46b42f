#pragma once

// The side of a benchmark that runs as a fixture installer or maintenance tool (tests/core/toolfixture.h):
// every component the repositories offer installed or updated through the core, as a process of its own.

#include "app/init.h"
#include "components/component.h"
#include "core/packagemanagercore.h"
#include "foundation/errors.h"

#include "installerroad.h"

#include <QCoreApplication>

#include <cstdio>

namespace BenchRun {

// Fetches the metadata, checks every component offered, expected of them, and runs the installer or, with
// update, the updater; false with the reason printed.
inline bool selectAllAndRun(Vantle::PackageManagerCore *core, int expected, bool update)
{
    core->autoRejectMessageBoxes();
    if (!core->fetchRemotePackagesTree()) {
        std::fprintf(stderr, "the metadata fetch failed: %s\n", qPrintable(core->error()));
        return false;
    }
    const QList<Vantle::Component *> components = core->components(Vantle::PackageManagerCore::All);
    if (components.size() != expected) {
        std::fprintf(stderr, "%d components found\n", int(components.size()));
        return false;
    }
    for (Vantle::Component *component : components) {
        component->setCheckState(Qt::Checked);
    }
    if (!(update ? core->runPackageUpdater() : core->runInstaller())) {
        std::fprintf(stderr, "the run failed: %s\n", qPrintable(core->error()));
        return false;
    }
    return true;
}

// One installation, as the installer runs it from its bundle, into the target that follows "--install" in
// argv; the exit code.
inline int installOnce(int argc, char *argv[], int expected)
{
    SDKApp<QCoreApplication> app(argc, argv);
    const QString target = app.arguments().value(2);
    Vantle::init();
    try {
        Vantle::ResourceCollectionManager manager;
        std::unique_ptr<Vantle::PackageManagerCore> core = InstallerRoad::installerCore(app, &manager);
        core->setValue(QStringLiteral("TargetDir"), target);
        return selectAllAndRun(core.get(), expected, false) ? 0 : 1;
    } catch (const Vantle::Error &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
}

} // namespace BenchRun
