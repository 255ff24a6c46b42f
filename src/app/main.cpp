#include "server/protocol.h"
#include "server/serverroad.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

// The value of "--startserver VALUE" or "--startserver=VALUE"; null when absent.
QString startServerValue(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--startserver")) {
            return i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString(QLatin1String(""));
        }
        if (argument.startsWith(QLatin1String("--startserver="))) {
            return argument.mid(int(qstrlen("--startserver=")));
        }
    }
    return QString();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setSetuidAllowed(true);

    const QString value = startServerValue(argc, argv);
    if (!value.isNull()) {
        const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
        const QString mode = parts.value(0);
        QString socketName = parts.value(1);
        QString key = parts.value(2);
        bool valid = false;
        int protocolMode = Vantle::Protocol::Debug;
        if (mode.compare(QLatin1String(Vantle::Protocol::ModeDebug), Qt::CaseInsensitive) == 0) {
            socketName = parts.value(1, QLatin1String(Vantle::Protocol::DefaultSocket));
            key = parts.value(2, Vantle::Protocol::debugServerKey());
            valid = true;
        } else if (mode.compare(QLatin1String(Vantle::Protocol::ModeProduction), Qt::CaseInsensitive) == 0) {
            protocolMode = Vantle::Protocol::Production;
            valid = !socketName.isEmpty() && !key.isEmpty();
        }
        if (!valid) {
            std::fputs("Wrong argument(s) for option --startserver.\n", stderr);
            return 1;
        }
        QCoreApplication app(argc, argv);
        return Vantle::runServerRoad(app, socketName, key, protocolMode);
    }

    QCoreApplication app(argc, argv);
    return 0;
}
