#pragma once

#include "foundation/xogenericfactory.h"
#include "operations/updateoperation.h"

namespace XoUpdater {

// The process's registry of operation names. Its construction registers the
// updater library's operations; Vantle::init adds the installer's. Names are
// case-sensitive, an unknown one creates null, and registering a name again
// replaces its class. Registration happens on the main thread before any
// creation; afterwards the factory is only read, without a lock.
class UpdateOperationFactory : public XoGenericFactory<UpdateOperation, QString, QString>
{
    Q_DISABLE_COPY(UpdateOperationFactory)

public:
    static UpdateOperationFactory &instance();

private:
    UpdateOperationFactory();
};

} // namespace XoUpdater
