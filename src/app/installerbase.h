#pragma once

#include "app/sdkapp.h"

#include <QApplication>

// The application object of the GUI road: the installer and the maintenance
// tool.
class InstallerBase : public SDKApp<QApplication>
{
    Q_OBJECT

public:
    // Calls Vantle::init().
    InstallerBase(int &argc, char **argv);
    ~InstallerBase() override;

    // The whole GUI road; returns the exit code. Failures of the installer
    // data throw Vantle::Error.
    int run();
};
