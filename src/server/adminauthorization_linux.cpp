#include "server/adminauthorization.h"

#include "platform/detachedprocess.h"
#include "platform/oserror.h"
#include "server/rootsown.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// How long sudo's answer may take in all (ms): as long as the client waits
// for a server it started to authorize.
constexpr int CheckTimeout = 30000;
// The pause before a check that got no answer is tried again (ms).
constexpr unsigned long RetryInterval = 50;

// pkexec asks through the authentication agent that polkit knows for the
// session; with none it cannot ask at all. The question goes to polkit on
// the system bus, through QtDBus, which with its libraries (libdbus,
// libsystemd and theirs) only this question needs: it lives in a module
// that the executable carries as a resource and loads from memory when the
// question comes, so that no start of the installer loads them.
bool hasPolkitAgent()
{
    using Probe = int (*)();
    static Probe probe = [] () -> Probe {
        QFile module(QStringLiteral(":/vantle/polkitagentprobe.so"));
        if (!module.open(QIODevice::ReadOnly)) {
            qWarning().noquote() << QStringLiteral("Cannot ask polkit for an authentication agent: %1")
                                        .arg(module.errorString());
            return nullptr;
        }
        const QByteArray bytes = module.readAll();
        const int fd = int(::memfd_create("vantle-polkit-agent-probe", MFD_CLOEXEC));
        if (fd < 0) {
            qWarning().noquote() << QStringLiteral("Cannot ask polkit for an authentication agent: %1")
                                        .arg(Vantle::osErrorText(errno));
            return nullptr;
        }
        qint64 written = 0;
        while (written < bytes.size()) {
            const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            written += count;
        }
        void *handle = written == bytes.size()
            ? ::dlopen(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), RTLD_NOW | RTLD_LOCAL)
            : nullptr;
        const QString failure = handle ? QString() : QString::fromLocal8Bit(::dlerror());
        ::close(fd);
        if (!handle) {
            qWarning().noquote() << QStringLiteral("Cannot ask polkit for an authentication agent: %1").arg(failure);
            return nullptr;
        }
        // Never unloaded: QtDBus keeps a thread and registered types.
        return reinterpret_cast<Probe>(::dlsym(handle, "vantlePolkitAgentKnown"));
    }();
    return probe && probe() == 1;
}

enum class SudoAnswer { Allowed, Refused, NoAnswer };

// Asks sudo whether this user may run exactly this command line without a
// password, within the authorization wait. A check that another process of
// the user ends (sudo runs with the user's real user id, so any of them may
// signal it), or that does not end, is no answer and is asked again.
SudoAnswer askSudo(const QString &sudo, const QStringList &commandLine, QString *reason)
{
    QElapsedTimer waited;
    waited.start();
    bool told = false;
    for (;;) {
        QProcess check;
        check.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        check.setStandardOutputFile(QProcess::nullDevice());
        check.start(sudo, QStringList{QStringLiteral("-n"), QStringLiteral("-l"), QStringLiteral("--")} + commandLine);
        const int left = int(qMax<qint64>(1, CheckTimeout - waited.elapsed()));
        if (check.waitForFinished(left) && check.exitStatus() == QProcess::NormalExit) {
            return check.exitCode() == 0 ? SudoAnswer::Allowed : SudoAnswer::Refused;
        }
        if (check.state() != QProcess::NotRunning) {
            check.kill();
            check.waitForFinished(5000);
            *reason = QCoreApplication::translate("Vantle::AdminAuthorization",
                "The check whether sudo may start the privileged server did not end.");
        } else if (check.error() == QProcess::FailedToStart) {
            *reason = QCoreApplication::translate("Vantle::AdminAuthorization",
                "The check whether sudo may start the privileged server could not start: %1")
                          .arg(check.errorString());
        } else {
            *reason = QCoreApplication::translate("Vantle::AdminAuthorization",
                "The check whether sudo may start the privileged server was ended by a signal.");
        }
        if (!told) {
            qWarning().noquote() << *reason
                                 << QCoreApplication::translate("Vantle::AdminAuthorization", "Asking sudo again.");
            told = true;
        }
        if (waited.elapsed() >= CheckTimeout) {
            *reason += QLatin1Char(' ')
                + QCoreApplication::translate("Vantle::AdminAuthorization", "No answer came within %1 ms.")
                      .arg(CheckTimeout);
            return SudoAnswer::NoAnswer;
        }
        QThread::msleep(RetryInterval);
    }
}

} // namespace

namespace Vantle {

bool AdminAuthorization::hasAdminRights()
{
    return ::geteuid() == 0;
}

AdminAuthorization::Outcome AdminAuthorization::start(const QString &program, const QStringList &arguments,
                                                      const QByteArray &input, QString *reason, int *processFd)
{
    // Whatever an authentication prompt or a sudo rule names, root runs the
    // file found at the path when it starts: a file that another user may
    // change or replace meanwhile would run that user's program as root.
    if (!RootsOwn::isRootsOwnFile(program)) {
        const QString why = QCoreApplication::translate("Vantle::AdminAuthorization",
            "Root does not run %1: users other than root may change it, or the folders that hold it.")
                                .arg(program);
        qWarning().noquote() << why;
        if (reason) {
            *reason = why;
        }
        return Refused;
    }
    const auto launch = [&input, processFd](const QString &elevator, const QStringList &elevatorArguments) {
        QString error;
        if (!Platform::startDetachedWithInput(elevator, elevatorArguments, QString(), input, &error, processFd)) {
            qWarning().noquote() << error;
            return Refused;
        }
        return Started;
    };

    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (!pkexec.isEmpty() && hasPolkitAgent()) {
        return launch(pkexec, QStringList(program) + arguments);
    }

    const auto refused = [reason](const QString &why) {
        if (reason) {
            *reason = why;
        }
        return Refused;
    };
    const QString noAgent = pkexec.isEmpty()
        ? QCoreApplication::translate("Vantle::AdminAuthorization", "pkexec is not installed")
        : QCoreApplication::translate("Vantle::AdminAuthorization",
              "polkit knows no authentication agent for this session to ask for a password");
    const QString sudo = QStandardPaths::findExecutable(QStringLiteral("sudo"));
    if (sudo.isEmpty()) {
        return refused(QCoreApplication::translate("Vantle::AdminAuthorization", "%1, and sudo is not installed.")
                           .arg(noAgent));
    }
    // A detached start cannot report that sudo refused; asking first whether
    // this very command line may run without a password can.
    QString why;
    switch (askSudo(sudo, QStringList(program) + arguments, &why)) {
    case SudoAnswer::Allowed:
        return launch(sudo, QStringList{QStringLiteral("-n"), QStringLiteral("--"), program} + arguments);
    case SudoAnswer::Refused:
        return refused(QCoreApplication::translate("Vantle::AdminAuthorization",
            "%1, and no sudo rule lets this user run %2 --startserver without a password (a rule must name "
            "this very file).")
                           .arg(noAgent, program));
    case SudoAnswer::NoAnswer:
        break;
    }
    if (reason) {
        *reason = why;
    }
    return Interrupted;
}

bool AdminAuthorization::execute(
    QWidget *, const QString &program, const QStringList &arguments, const QByteArray &input)
{
    return start(program, arguments, input) == Started;
}

} // namespace Vantle
