#include "app/init.h"

#include "foundation/logging.h"
#include "operations/copydirectoryoperation.h"
#include "operations/extractarchiveoperation.h"
#include "operations/fakestopprocessforupdateoperation.h"
#include "operations/simplemovefileoperation.h"
#include "operations/updateoperationfactory.h"

namespace Vantle {

void init()
{
    XoUpdater::UpdateOperationFactory &factory = XoUpdater::UpdateOperationFactory::instance();
    factory.registerType<ExtractArchiveOperation>(QStringLiteral("Extract"));
    factory.registerType<FakeStopProcessForUpdateOperation>(QStringLiteral("FakeStopProcessForUpdate"));
    factory.registerType<SimpleMoveFileOperation>(QStringLiteral("SimpleMoveFile"));
    factory.registerType<CopyDirectoryOperation>(QStringLiteral("CopyDirectory"));

    qInstallMessageHandler(messageHandler);
}

} // namespace Vantle
