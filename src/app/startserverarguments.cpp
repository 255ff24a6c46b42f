/*
 * Splits the option's text and fills a StartServerArguments by its mode. Debug returns early with
 * defaults for missing parts, an unknown mode returns its parts with valid still false, and
 * production goes on to check its numbers.
 */
#include "app/startserverarguments.h"

#include "server/protocol.h"

#include <QRegularExpression>
#include <QStringList>

namespace Vantle {

namespace {

bool isNumber(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,20}$"));
    return digits.match(text).hasMatch();
}

} // namespace

StartServerArguments parseStartServerArguments(const QString &value)
{
    // Dropping empty parts moves later ones up: "DEBUG,,abc" makes abc the socket name, not the
    // key.
    const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    StartServerArguments arguments;
    arguments.mode = parts.value(0);
    if (arguments.mode.compare(QLatin1String(Protocol::ModeDebug), Qt::CaseInsensitive) == 0) {
        arguments.socketName = parts.value(1, QLatin1String(Protocol::DefaultSocket));
        arguments.key = parts.value(2, Protocol::debugServerKey());
        arguments.protocolMode = Protocol::Debug;
        arguments.valid = true;
        return arguments;
    }
    arguments.socketName = parts.value(1);
    if (arguments.mode.compare(QLatin1String(Protocol::ModeProduction), Qt::CaseInsensitive) != 0) {
        arguments.key = parts.value(2);
        return arguments;
    }
    arguments.protocolMode = Protocol::Production;
    const QString pid = parts.value(2);
    const QString start = parts.value(3);
    const QString descriptor = parts.value(4);
    // Twenty digits can overflow qint64; toLongLong() then gives 0, which the test for a positive
    // id refuses.
    arguments.clientPid = isNumber(pid) ? pid.toLongLong() : 0;
    arguments.clientStartTime = isNumber(start) ? start : QString();
    bool descriptorOk = false;
    const int fd = descriptor.toInt(&descriptorOk);
    // isNumber() refuses a sign, which toInt() would accept; descriptorOk refuses digits too large
    // for an int.
    arguments.keyDescriptor = isNumber(descriptor) && descriptorOk ? fd : -1;
    // A fifth part that is no usable descriptor makes the whole value invalid instead of falling
    // back to standard input.
    arguments.valid = !arguments.socketName.isEmpty() && arguments.clientPid > 0
        && !arguments.clientStartTime.isEmpty() && (parts.size() == 4 || (parts.size() == 5 && arguments.keyDescriptor >= 0));
    return arguments;
}

} // namespace Vantle
