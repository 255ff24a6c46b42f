// The question whether polkit knows an authentication agent for this
// process's session, on the system bus. Built as a module of its own that
// the executable carries and loads only when an elevation asks (see
// AdminAuthorization): QtDBus and its libraries are then loaded by the
// elevated road alone, not at every start.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QString>
#include <QVariantMap>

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

} // namespace

// 1 when polkit knows an agent for the session, 0 otherwise.
extern "C" __attribute__((visibility("default"))) int vantlePolkitAgentKnown()
{
    return hasPolkitAgent() ? 1 : 0;
}
