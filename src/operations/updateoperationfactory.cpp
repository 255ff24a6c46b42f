/*
 * Fills the process's operation registry: the first call of instance() runs the constructor, which
 * ties each name below to its class.
 */
#include "operations/updateoperationfactory.h"

#include "operations/appendfileoperation.h"
#include "operations/copyoperation.h"
#include "operations/deleteoperation.h"
#include "operations/mkdiroperation.h"
#include "operations/moveoperation.h"
#include "operations/prependfileoperation.h"
#include "operations/rmdiroperation.h"

namespace XoUpdater {

UpdateOperationFactory &UpdateOperationFactory::instance()
{
    // A function-local static is built once, on first use, even when several threads arrive
    // together.
    static UpdateOperationFactory factory;
    return factory;
}

UpdateOperationFactory::UpdateOperationFactory()
{
    // Stored operations are recreated by these names, so a changed name no longer finds its class
    // for data stored earlier.
    registerType<CopyOperation>(QStringLiteral("Copy"));
    registerType<MoveOperation>(QStringLiteral("Move"));
    registerType<DeleteOperation>(QStringLiteral("Delete"));
    registerType<MkdirOperation>(QStringLiteral("Mkdir"));
    registerType<RmdirOperation>(QStringLiteral("Rmdir"));
    registerType<AppendFileOperation>(QStringLiteral("AppendFile"));
    registerType<PrependFileOperation>(QStringLiteral("PrependFile"));
}

} // namespace XoUpdater
