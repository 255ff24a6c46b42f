#pragma once

#include "app/sdkapp.h"

#include <QCoreApplication>

// The application object of the headless update check.
class UpdateChecker : public SDKApp<QCoreApplication>
{
    Q_OBJECT

public:
    // Calls Vantle::init().
    UpdateChecker(int &argc, char **argv);

    // Prints the available updates and returns 0; every failure throws
    // Vantle::Error. useSystemProxy: the system's proxy for this check, as
    // "--proxy" gives it to an installation.
    int check(bool useSystemProxy);
};
