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

    enum Outcome {
        // The program was handed to the elevating program.
        Started,
        // Nothing may start it as root: no elevating program, sudo says
        // this user may not run exactly this command without a password, or
        // the program is a file that users other than root may change.
        Refused,
        // No answer came: the check whether sudo allows the command was
        // ended by a signal (as any process of this user may end it) or did
        // not end, again and again, within the authorization wait. That is
        // no refusal.
        Interrupted
    };

    // Starts the program with the arguments as root, without waiting for it,
    // when it is a file only root may change (RootsOwn::isRootsOwnFile):
    // through pkexec when polkit knows an authentication agent for this
    // process's session, otherwise through "sudo -n" when sudo lets this user
    // run exactly this command without a password. No shell sees the
    // arguments. The program reads input (at most 4096 bytes) on its standard
    // input, which then ends: a secret for it goes there, never into the
    // arguments, which every local user can read. reason, when not null,
    // says why the start was refused or interrupted. processFd, when not null, gets a
    // process descriptor of the elevating program, which ends with the
    // program it runs, or -1 (see Platform::startDetachedWithInput).
    static Outcome start(const QString &program, const QStringList &arguments, const QByteArray &input,
                         QString *reason = nullptr, int *processFd = nullptr);

    // As start(); true when the program was started. The parent is not used:
    // the authentication dialog, if any, belongs to the system.
    static bool execute(QWidget *parent, const QString &program, const QStringList &arguments,
        const QByteArray &input = QByteArray());
};

} // namespace Vantle
