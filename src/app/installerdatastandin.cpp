#include "app/installerdatastandin.h"

#include "foundation/errors.h"

#include <QCoreApplication>
#include <QFile>

namespace Vantle {

void readInstallerDataStandIn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(QCoreApplication::translate("Vantle", "Cannot open file %1 for reading: %2")
                        .arg(file.fileName(), file.errorString()));
    }
    throw Error(QCoreApplication::translate("Vantle", "The installer data reader is not part of this build yet."));
}

} // namespace Vantle
