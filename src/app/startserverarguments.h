#pragma once

#include <QString>

namespace Vantle {

// The values of the option "startserver", split at commas with empty parts
// dropped. "DEBUG[,socketname[,key]]" (any letter case) fills a missing
// socket name and key with the debug defaults.
// "PRODUCTION,socketname,pid,starttime[,descriptor]" names the one process the
// server serves, by its id and its start time (clock ticks after the boot);
// the key comes from the server's standard input or, with a descriptor, from
// that descriptor of the named process, taken once the process is verified.
// A key is never given on a production command line, which every local user
// can read. Any other form is not valid.
struct StartServerArguments
{
    QString mode;
    QString socketName;
    QString key;
    int protocolMode = 0; // Vantle::Protocol::Mode
    qint64 clientPid = 0;
    QString clientStartTime;
    // The client's descriptor that holds the key; -1: standard input.
    int keyDescriptor = -1;
    bool valid = false;
};

StartServerArguments parseStartServerArguments(const QString &value);

} // namespace Vantle
