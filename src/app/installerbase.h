#pragma once

#include "app/sdkapp.h"

#include <QApplication>
#include <QStringList>

#include <memory>

namespace Vantle {
class PackageManagerCore;
}

// The application object of the GUI road: the installer and the maintenance
// tool.
class InstallerBase : public SDKApp<QApplication>
{
    Q_OBJECT

public:
    // Calls Vantle::init().
    InstallerBase(int &argc, char **argv);
    // Deletes the core before the Qt application goes.
    ~InstallerBase() override;

    // The whole GUI road: refuses a second instance, reads the installer
    // data, builds the core, applies the command line to it and runs the
    // wizard of the core's role. Returns the exit code: 0 success, 3
    // cancelled, 1 anything else or a second instance. Failures of the
    // installer data and of the options throw Vantle::Error.
    int run();

    // Logs every entry of the Qt resource tree, but Qt's own, in the
    // category "vtl.resources".
    void dumpResourceTree() const;

    // The comma-separated repository URLs of an option's value, empty parts
    // dropped; each is logged (without its password).
    QStringList repositories(const QString &value) const;

private:
    // Made by run(); owned.
    std::unique_ptr<Vantle::PackageManagerCore> m_core;
};
