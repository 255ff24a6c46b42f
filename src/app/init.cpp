#include "app/init.h"

#include "foundation/logging.h"
#include "operations/copydirectoryoperation.h"
#include "operations/createlinkoperation.h"
#include "operations/elevatedexecuteoperation.h"
#include "operations/extractarchiveoperation.h"
#include "operations/fakestopprocessforupdateoperation.h"
#include "operations/settingsoperation.h"
#include "operations/simplemovefileoperation.h"
#include "operations/updateoperationfactory.h"

namespace Vantle {

void init()
{
    XoUpdater::UpdateOperationFactory &factory = XoUpdater::UpdateOperationFactory::instance();
    factory.registerType<ExtractArchiveOperation>(QStringLiteral("Extract"));
    factory.registerType<ElevatedExecuteOperation>(QStringLiteral("Execute"));
    factory.registerType<FakeStopProcessForUpdateOperation>(QStringLiteral("FakeStopProcessForUpdate"));
    factory.registerType<CreateLinkOperation>(QStringLiteral("CreateLink"));
    factory.registerType<SimpleMoveFileOperation>(QStringLiteral("SimpleMoveFile"));
    factory.registerType<CopyDirectoryOperation>(QStringLiteral("CopyDirectory"));
    factory.registerType<SettingsOperation>(QStringLiteral("Settings"));

    qInstallMessageHandler(messageHandler);
}

} // namespace Vantle
