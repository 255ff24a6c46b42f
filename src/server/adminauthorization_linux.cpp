#include "server/adminauthorization.h"

#include "platform/detachedprocess.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace Vantle {

namespace {

// pkexec asks through the polkit agent of the user's graphical session; with
// none it cannot ask at all. An agent is a process of this user, either one
// of the polkit agents or a desktop shell that embeds one.
bool hasPolkitAgent()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return false;
    }
    const uid_t uid = ::getuid();
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : processes) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (QFileInfo(comm).ownerId() != uid || !comm.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray name = comm.readAll().trimmed().toLower();
        if (name.contains("polkit") || name.contains("policykit") || name == "gnome-shell") {
            return true;
        }
    }
    return false;
}

} // namespace

bool AdminAuthorization::hasAdminRights()
{
    return ::geteuid() == 0;
}

bool AdminAuthorization::execute(
    QWidget *, const QString &program, const QStringList &arguments, const QByteArray &input)
{
    const auto start = [&input](const QString &elevator, const QStringList &elevatorArguments) {
        QString error;
        if (!Platform::startDetachedWithInput(elevator, elevatorArguments, QString(), input, &error)) {
            qWarning().noquote() << error;
            return false;
        }
        return true;
    };

    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (!pkexec.isEmpty() && hasPolkitAgent()) {
        return start(pkexec, QStringList(program) + arguments);
    }

    const QString sudo = QStandardPaths::findExecutable(QStringLiteral("sudo"));
    if (sudo.isEmpty()) {
        return false;
    }
    // A detached start cannot report that sudo refused; asking first whether
    // this very command line may run without a password can.
    QProcess check;
    check.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    check.setStandardOutputFile(QProcess::nullDevice());
    check.start(sudo, QStringList{QStringLiteral("-n"), QStringLiteral("-l"), QStringLiteral("--"), program} + arguments);
    if (!check.waitForFinished(30000) || check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0) {
        return false;
    }
    return start(sudo, QStringList{QStringLiteral("-n"), QStringLiteral("--"), program} + arguments);
}

} // namespace Vantle
