#pragma once

#include <QString>

QT_BEGIN_NAMESPACE
class QCoreApplication;
QT_END_NAMESPACE

// The privileged server road with valid "startserver" values: runs the server
// on socketName with key in protocolMode (Vantle::Protocol::Mode) until it
// goes away, and returns the event loop's result.
int runServerRoad(QCoreApplication &app, const QString &socketName, const QString &key, int protocolMode);
