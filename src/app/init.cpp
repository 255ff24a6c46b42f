#include "app/init.h"

#include "foundation/logging.h"

namespace Vantle {

void init()
{
    qInstallMessageHandler(messageHandler);
}

} // namespace Vantle
