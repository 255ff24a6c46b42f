#pragma once

#include "app/sdkapp.h"

#include <QApplication>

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

    // The whole GUI road; returns the exit code. Failures of the installer
    // data throw Vantle::Error.
    int run();

private:
    // Made by run(); owned.
    std::unique_ptr<Vantle::PackageManagerCore> m_core;
};
