#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

namespace TestSupport {

// How a program that a test started ended, or that it has not (yet).
struct ProgramEnd
{
    enum class Kind {
        Exited,
        Crashed,
        // Still running at the deadline (and killed, with AtDeadline::Kill).
        Running,
        // Could not be started.
        NotStarted,
    };

    Kind kind = Kind::NotStarted;
    // Exited: the exit code; Crashed: the signal that ended it.
    int exitCode = -1;
    // What went wrong, for Running and NotStarted.
    QString reason;

    bool ended() const { return kind == Kind::Exited || kind == Kind::Crashed; }
    bool exitedWith(int code) const { return kind == Kind::Exited && exitCode == code; }
    bool succeeded() const { return exitedWith(0); }

    QString describe() const
    {
        switch (kind) {
        case Kind::Exited:
            return QStringLiteral("exited with code %1").arg(exitCode);
        case Kind::Crashed:
            return QStringLiteral("crashed (signal %1)").arg(exitCode);
        case Kind::Running:
        case Kind::NotStarted:
            break;
        }
        return reason;
    }
};

enum class AtDeadline {
    LeaveRunning,
    // Kill a program that is still running then, and wait for that.
    Kill,
};

// The end of a program that the test started (start() was called): waits up to msecs for it and
// tells how it ended, also when it had ended before the call.
// QProcess::waitForFinished() answers false for a program that has already
// ended (as it does after any event loop that saw its end: QTRY_*,
// QSignalSpy::wait(), QTest::qWait...), just as for one that is still
// running: never take that false for "did not finish".
inline ProgramEnd waitForProgram(QProcess &process, int msecs, AtDeadline atDeadline = AtDeadline::LeaveRunning)
{
    ProgramEnd end;
    const QDeadlineTimer deadline(msecs);
    if (process.state() == QProcess::Starting && !process.waitForStarted(int(deadline.remainingTime()))
        && process.state() == QProcess::Starting) {
        end.kind = ProgramEnd::Kind::Running;
        end.reason = QStringLiteral("not started after %1 ms").arg(msecs);
    } else if (process.state() == QProcess::Running && !process.waitForFinished(int(deadline.remainingTime()))
        && process.state() == QProcess::Running) {
        end.kind = ProgramEnd::Kind::Running;
        end.reason = QStringLiteral("still running after %1 ms").arg(msecs);
    }
    if (end.kind == ProgramEnd::Kind::Running) {
        if (atDeadline == AtDeadline::Kill) {
            process.kill();
            // A killed process ends at once unless it hangs in the kernel.
            end.reason += process.waitForFinished(30000) ? QStringLiteral("; killed")
                                                         : QStringLiteral("; killed, and still not ended 30 s later");
        }
        return end;
    }
    if (process.error() == QProcess::FailedToStart) {
        end.reason = QStringLiteral("did not start: %1").arg(process.errorString());
        return end;
    }
    end.kind = process.exitStatus() == QProcess::NormalExit ? ProgramEnd::Kind::Exited : ProgramEnd::Kind::Crashed;
    end.exitCode = process.exitCode();
    return end;
}

} // namespace TestSupport
