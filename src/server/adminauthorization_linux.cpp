#include "server/adminauthorization.h"

#include "platform/detachedprocess.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDebug>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace {

// A polkit subject on the bus: its kind and its details, (sa{sv}).
struct PolkitSubject
{
    QString kind;
    QVariantMap details;
};

} // namespace

Q_DECLARE_METATYPE(PolkitSubject)

namespace {

QDBusArgument &operator<<(QDBusArgument &argument, const PolkitSubject &subject)
{
    argument.beginStructure();
    argument << subject.kind << subject.details;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PolkitSubject &subject)
{
    argument.beginStructure();
    argument >> subject.kind >> subject.details;
    argument.endStructure();
    return argument;
}

// How long one question on the system bus may take (ms).
constexpr int BusTimeout = 5000;
// How long sudo's answer may take in all (ms): as long as the client waits
// for a server it started to authorize.
constexpr int CheckTimeout = 30000;
// The pause before a check that got no answer is tried again (ms).
constexpr unsigned long RetryInterval = 50;

const QString PolkitService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString PolkitAuthority = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString PolkitInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");

QDBusMessage ask(QDBusConnection &bus, const QDBusMessage &question)
{
    return bus.call(question, QDBus::Block, BusTimeout);
}

// The id of this process's login session as logind knows it; empty when it
// has none.
QString loginSession(QDBusConnection &bus)
{
    QDBusMessage question = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("GetSessionByPID"));
    question << quint32(::getpid());
    const QDBusMessage session = ask(bus, question);
    if (session.type() != QDBusMessage::ReplyMessage || session.arguments().isEmpty()) {
        return QString();
    }
    const QString path = qdbus_cast<QDBusObjectPath>(session.arguments().constFirst()).path();
    QDBusMessage property = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), path,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    property << QStringLiteral("org.freedesktop.login1.Session") << QStringLiteral("Id");
    const QDBusMessage id = ask(bus, property);
    if (id.type() != QDBusMessage::ReplyMessage || id.arguments().isEmpty()) {
        return QString();
    }
    return qdbus_cast<QDBusVariant>(id.arguments().constFirst()).variant().toString();
}

// pkexec asks through the authentication agent that polkit knows for the
// session; with none it cannot ask at all. polkit tells it by refusing a
// second agent for a session that has one, as pkexec itself finds out: the
// name of a process proves nothing, any process may take any name. A probe
// that polkit takes is at once withdrawn again.
bool hasPolkitAgent()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return false;
    }
    const QString session = loginSession(bus);
    if (session.isEmpty()) {
        return false;
    }
    qDBusRegisterMetaType<PolkitSubject>();
    const PolkitSubject subject{QStringLiteral("unix-session"), {{QStringLiteral("session-id"), session}}};
    const QString probe = QStringLiteral("/org/vantle/AuthenticationAgentProbe");
    QDBusMessage registration = QDBusMessage::createMethodCall(
        PolkitService, PolkitAuthority, PolkitInterface, QStringLiteral("RegisterAuthenticationAgent"));
    registration << QVariant::fromValue(subject) << QStringLiteral("C") << probe;
    const QDBusMessage registered = ask(bus, registration);
    if (registered.type() == QDBusMessage::ReplyMessage) {
        QDBusMessage withdrawal = QDBusMessage::createMethodCall(
            PolkitService, PolkitAuthority, PolkitInterface, QStringLiteral("UnregisterAuthenticationAgent"));
        withdrawal << QVariant::fromValue(subject) << probe;
        ask(bus, withdrawal);
        return false;
    }
    return registered.errorMessage().contains(QLatin1String("already exists"));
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

    const QString sudo = QStandardPaths::findExecutable(QStringLiteral("sudo"));
    if (sudo.isEmpty()) {
        return Refused;
    }
    // A detached start cannot report that sudo refused; asking first whether
    // this very command line may run without a password can.
    QString why;
    switch (askSudo(sudo, QStringList(program) + arguments, &why)) {
    case SudoAnswer::Allowed:
        return launch(sudo, QStringList{QStringLiteral("-n"), QStringLiteral("--"), program} + arguments);
    case SudoAnswer::Refused:
        return Refused;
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
