#include "app/startserverarguments.h"

#include "server/protocol.h"

#include <QStringList>

namespace Vantle {

StartServerArguments parseStartServerArguments(const QString &value)
{
    const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    StartServerArguments arguments;
    arguments.mode = parts.value(0);
    if (arguments.mode.compare(QLatin1String(Protocol::ModeDebug), Qt::CaseInsensitive) == 0) {
        arguments.socketName = parts.value(1, QLatin1String(Protocol::DefaultSocket));
        arguments.key = parts.value(2, Protocol::debugServerKey());
        arguments.valid = true;
    } else {
        arguments.socketName = parts.value(1);
        arguments.key = parts.value(2);
        arguments.valid = false;
    }
    const bool production = arguments.mode.compare(QLatin1String(Protocol::ModeProduction), Qt::CaseInsensitive) == 0;
    if (production) {
        arguments.valid = !arguments.socketName.isEmpty();
    }
    arguments.protocolMode = production ? Protocol::Production : Protocol::Debug;
    return arguments;
}

} // namespace Vantle
