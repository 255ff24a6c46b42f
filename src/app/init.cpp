/*
 * Binds operation names to the classes that implement them, in the process-wide operation factory,
 * and then routes Qt's log output through the program's own message handler. InstallerBase calls
 * it from its constructor, so both are in place before run() reads installer data or creates the
 * core.
 */
#include "app/init.h"

#include "foundation/logging.h"
#include "operations/consumeoutputoperation.h"
#include "operations/copydirectoryoperation.h"
#include "operations/createdesktopentryoperation.h"
#include "operations/createlinkoperation.h"
#include "operations/createshortcutoperation.h"
#include "operations/elevatedexecuteoperation.h"
#include "operations/environmentvariableoperation.h"
#include "operations/extractarchiveoperation.h"
#include "operations/fakestopprocessforupdateoperation.h"
#include "operations/globalsettingsoperation.h"
#include "operations/installiconsoperation.h"
#include "operations/licenseoperation.h"
#include "operations/linereplaceoperation.h"
#include "operations/macreplaceinstallnamesoperation.h"
#include "operations/minimumprogressoperation.h"
#include "operations/qtpatchoperation.h"
#include "operations/registerfiletypeoperation.h"
#include "operations/replaceoperation.h"
#include "operations/selfrestartoperation.h"
#include "operations/settingsoperation.h"
#include "operations/simplemovefileoperation.h"
#include "operations/updateoperationfactory.h"

namespace Vantle {

void init()
{
    // Held by reference, so the registrations land in the shared instance and outlast this
    // function.
    XoUpdater::UpdateOperationFactory &factory = XoUpdater::UpdateOperationFactory::instance();
    // The string is the name an operation is registered under, and it is independent of the class
    // name: "Extract" stands for ExtractArchiveOperation and "Execute" for
    // ElevatedExecuteOperation. Renaming a class leaves its name intact, whereas editing a string
    // changes what the operation is registered as. No name occurs twice in this table; keep it so
    // when adding an entry.
    factory.registerType<CreateShortcutOperation>(QStringLiteral("CreateShortcut"));
    factory.registerType<CreateDesktopEntryOperation>(QStringLiteral("CreateDesktopEntry"));
    factory.registerType<ExtractArchiveOperation>(QStringLiteral("Extract"));
    factory.registerType<GlobalSettingsOperation>(QStringLiteral("GlobalConfig"));
    factory.registerType<EnvironmentVariableOperation>(QStringLiteral("EnvironmentVariable"));
    factory.registerType<RegisterFileTypeOperation>(QStringLiteral("RegisterFileType"));
    factory.registerType<SelfRestartOperation>(QStringLiteral("SelfRestart"));
    factory.registerType<InstallIconsOperation>(QStringLiteral("InstallIcons"));
    factory.registerType<ElevatedExecuteOperation>(QStringLiteral("Execute"));
    factory.registerType<FakeStopProcessForUpdateOperation>(QStringLiteral("FakeStopProcessForUpdate"));
    factory.registerType<CreateLinkOperation>(QStringLiteral("CreateLink"));
    factory.registerType<SimpleMoveFileOperation>(QStringLiteral("SimpleMoveFile"));
    factory.registerType<CopyDirectoryOperation>(QStringLiteral("CopyDirectory"));
    factory.registerType<ReplaceOperation>(QStringLiteral("Replace"));
    factory.registerType<LineReplaceOperation>(QStringLiteral("LineReplace"));
    factory.registerType<MinimumProgressOperation>(QStringLiteral("MinimumProgress"));
    factory.registerType<LicenseOperation>(QStringLiteral("License"));
    factory.registerType<ConsumeOutputOperation>(QStringLiteral("ConsumeOutput"));
    factory.registerType<SettingsOperation>(QStringLiteral("Settings"));
    factory.registerType<QtPatchOperation>(QStringLiteral("QtPatch"));
    // Registered without a platform condition, like the other entries, so the table holds the same
    // names on every platform.
    factory.registerType<MacReplaceInstallNamesOperation>(QStringLiteral("ReplaceInstallNames"));

    // The handler applies to the whole process and replaces the one before it, whose returned
    // pointer is dropped here. Messages logged earlier, such as while the application object is
    // being constructed, still go to the previous handler.
    qInstallMessageHandler(messageHandler);
}

} // namespace Vantle
