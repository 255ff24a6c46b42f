/*
 * Tries to open the installer data first, so a path that cannot be opened reports that error, not
 * the fixed one.
 */
#include "app/installerdatastandin.h"

#include "data/fileio.h"
#include "foundation/errors.h"

#include <QCoreApplication>
#include <QFile>

namespace Vantle {

void readInstallerDataStandIn(const QString &path)
{
    QFile file(path);
    openForRead(&file);
    throw Error(QCoreApplication::translate("Vantle", "The installer data reader is not part of this build yet."));
}

} // namespace Vantle
