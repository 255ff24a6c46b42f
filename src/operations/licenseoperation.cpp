#include "operations/licenseoperation.h"

#include "core/packagemanagercore.h"
#include "foundation/fileutils.h"
#include "operations/operationpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Vantle {

LicenseOperation::LicenseOperation()
{
    setName(QStringLiteral("License"));
}

void LicenseOperation::backup() {}

bool LicenseOperation::isSafeFileName(const QString &fileName)
{
    return XoUpdater::isPlainFileName(fileName);
}

bool LicenseOperation::performOperation()
{
    const QVariantMap licenses = value(QStringLiteral("licenses")).toMap();
    if (licenses.isEmpty()) {
        setError(OperationError, tr("No license files found to copy."));
        return false;
    }
    const PackageManagerCore *core = value(QStringLiteral("installer")).value<PackageManagerCore *>();
    if (!core) {
        setError(OperationError, tr("Needed installer object in %1 operation is empty.").arg(name()));
        return false;
    }
    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        if (!isSafeFileName(it.key())) {
            setError(OperationError, tr("Invalid license file name: %1.").arg(it.key()));
            return false;
        }
    }

    const QString targetDir = core->value(QStringLiteral("TargetDir"));
    const QString folder = QStringLiteral("%1/%2").arg(targetDir, QStringLiteral("Licenses"));
    QDir().mkpath(folder);
    setArguments(QStringList(folder));

    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        const QString path = folder + QDir::separator() + it.key();
        QString reason;
        // The folder may be a link placed there earlier; never write through
        // it to somewhere outside the installation.
        if (!XoUpdater::isRealParentInside(path, targetDir)) {
            setError(OperationError, tr("Can not write license file: %1.").arg(path));
            return false;
        }
        if (!saveFileAtomically(path, it.value().toString().toUtf8(), &reason)) {
            setError(OperationError, tr("Can not write license file: %1.").arg(path) + QLatin1Char(' ') + reason);
            return false;
        }
    }
    return true;
}

bool LicenseOperation::undoOperation()
{
    const QVariantMap licenses = value(QStringLiteral("licenses")).toMap();
    if (licenses.isEmpty()) {
        setError(OperationError, tr("No license files found to delete."));
        return false;
    }
    // A perform that stopped before it knew the folder wrote nothing.
    if (arguments().isEmpty() || arguments().first().isEmpty()) {
        return true;
    }
    const QString folder = arguments().first();
    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        if (!isSafeFileName(it.key())) {
            continue;
        }
        const QString path = folder + QDir::separator() + it.key();
        if (XoUpdater::isRealParentInside(path, folder)) {
            QFile::remove(path);
        }
    }
    QDir().rmdir(folder);
    return true;
}

bool LicenseOperation::testOperation()
{
    return true;
}

Operation *LicenseOperation::clone() const
{
    return new LicenseOperation();
}

} // namespace Vantle
