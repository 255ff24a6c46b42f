#pragma once

#include "app/init.h"

#include <QtGlobal>

namespace InitOperations {

// Vantle::init registers the installer's operations and also installs the
// program's message handler, which must not replace the test's (it would
// swallow what QTest::ignoreMessage expects).
inline void initKeepingTestHandler()
{
    const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(testHandler);
    Vantle::init();
    qInstallMessageHandler(testHandler);
}

} // namespace InitOperations
