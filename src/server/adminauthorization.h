#pragma once

#include <QByteArray>
#include <QStringList>

class QWidget;

namespace Vantle {

// Administrator rights of the process, and the start of a program with them.
class AdminAuthorization
{
public:
    // True when the process's effective user id is root.
    static bool hasAdminRights();

    // Starts the program with the arguments as root, without waiting for it:
    // through pkexec when it and a polkit agent of the session are there,
    // otherwise through "sudo -n" when sudo lets this user run exactly this
    // command without a password. No shell sees the arguments. False when
    // neither can start it. The parent is not used: the authentication
    // dialog, if any, belongs to the system. The program reads input (at most
    // 4096 bytes) on its standard input, which then ends: a secret for it
    // goes there, never into the arguments, which every local user can read.
    static bool execute(QWidget *parent, const QString &program, const QStringList &arguments,
        const QByteArray &input = QByteArray());
};

} // namespace Vantle
