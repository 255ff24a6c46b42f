#pragma once

#include <QString>

namespace Vantle {

// The values of the option "startserver": "mode,socketname,key", split at
// commas with empty parts dropped. DEBUG (any letter case) fills a missing
// socket name and key with the debug defaults; PRODUCTION needs the socket
// name, and without a key the server reads it from its standard input; any
// other mode is not valid.
struct StartServerArguments
{
    QString mode;
    QString socketName;
    QString key;
    int protocolMode = 0; // Vantle::Protocol::Mode
    bool valid = false;
};

StartServerArguments parseStartServerArguments(const QString &value);

} // namespace Vantle
