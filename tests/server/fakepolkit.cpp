// Plays logind and polkit on a private bus for the tests, as much as the
// question for an authentication agent needs:
//   fakepolkit ADDRESS agent|none
// logind places every process in the session "c1"; polkit refuses a new
// agent for it as one that "already exists" (agent) or takes it (none). Each
// call is printed; "ready" once both names are taken. Ends with its input.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>

#include <cstdio>

#include <unistd.h>

namespace {

class FakeObjects : public QDBusVirtualObject
{
public:
    FakeObjects(QDBusConnection bus, bool agent)
        : m_bus(bus)
        , m_agent(agent)
    {
    }

    QString introspect(const QString &) const override { return QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        const QString member = message.member();
        std::printf("%s\n", qPrintable(member));
        std::fflush(stdout);
        if (member == QLatin1String("GetSessionByPID")) {
            m_bus.send(message.createReply(
                QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/c1")))));
        } else if (member == QLatin1String("Get")) {
            m_bus.send(message.createReply(QVariant::fromValue(QDBusVariant(QStringLiteral("c1")))));
        } else if (member == QLatin1String("RegisterAuthenticationAgent") && m_agent) {
            m_bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.PolicyKit1.Error.Failed"),
                QStringLiteral("An authentication agent already exists for the given subject")));
        } else {
            m_bus.send(message.createReply());
        }
        return true;
    }

private:
    QDBusConnection m_bus;
    bool m_agent;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        return 2;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(arguments.at(1), QStringLiteral("fake"));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "fakepolkit: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    FakeObjects objects(bus, arguments.at(2) == QLatin1String("agent"));
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop"), &objects, QDBusConnection::SubPath)
        || !bus.registerService(QStringLiteral("org.freedesktop.login1"))
        || !bus.registerService(QStringLiteral("org.freedesktop.PolicyKit1"))) {
        std::fprintf(stderr, "fakepolkit: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0) {
            app.quit();
        }
    });
    return app.exec();
}
