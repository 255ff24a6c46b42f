#include "app/init.h"

#include "foundation/logging.h"
#include "operations/copydirectoryoperation.h"
#include "operations/extractarchiveoperation.h"
#include "operations/simplemovefileoperation.h"
#include "operations/createshortcutoperation.h"
#include "operations/createdesktopentryoperation.h"
#include "operations/environmentvariableoperation.h"
#include "operations/registerfiletypeoperation.h"
#include "operations/installiconsoperation.h"
#include "operations/replaceoperation.h"
#include "operations/linereplaceoperation.h"
#include "operations/consumeoutputoperation.h"
#include "operations/updateoperationfactory.h"

namespace Vantle {

void init()
{
    XoUpdater::UpdateOperationFactory &factory = XoUpdater::UpdateOperationFactory::instance();
    factory.registerType<SimpleMoveFileOperation>(QStringLiteral("SimpleMoveFile"));
    factory.registerType<CopyDirectoryOperation>(QStringLiteral("CopyDirectory"));
    factory.registerType<ExtractArchiveOperation>(QStringLiteral("Extract"));
    factory.registerType<CreateShortcutOperation>(QStringLiteral("CreateShortcut"));
    factory.registerType<CreateDesktopEntryOperation>(QStringLiteral("CreateDesktopEntry"));
    factory.registerType<EnvironmentVariableOperation>(QStringLiteral("EnvironmentVariable"));
    factory.registerType<RegisterFileTypeOperation>(QStringLiteral("RegisterFileType"));
    factory.registerType<InstallIconsOperation>(QStringLiteral("InstallIcons"));
    factory.registerType<ReplaceOperation>(QStringLiteral("Replace"));
    factory.registerType<LineReplaceOperation>(QStringLiteral("LineReplace"));
    factory.registerType<ConsumeOutputOperation>(QStringLiteral("ConsumeOutput"));

    qInstallMessageHandler(messageHandler);
}

} // namespace Vantle
