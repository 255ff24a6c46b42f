/*
 * Ties the server to one client process and answers later questions about that process.
 * ClientProcess::open() gets a pidfd first, then compares the start time, executable and user
 * found under /proc, and keeps the descriptor only if they all hold. The other methods work from
 * that state: isRunning() polls the descriptor, takeDescriptor() copies a descriptor through it,
 * and isPeerOf() compares a socket's peer with the stored process and user ids. Until open()
 * succeeds, they answer false or -1.
 */
#include "server/clientprocess.h"

#include "platform/oserror.h"
#include "platform/processes.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Vantle {

namespace {

QString text(const char *sourceText)
{
    return QCoreApplication::translate("Vantle::RemoteServer", sourceText);
}

// The effective user id of the process, from its status file.
bool effectiveUserId(qint64 pid, uid_t *uid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray data = status.readAll();
    // The leading newline ties the match to the start of a line, so "Uid:" inside another field is
    // passed over.
    const int at = data.indexOf("\nUid:");
    if (at < 0) {
        return false;
    }
    // The line lists the real, effective, saved and file system ids, hence index 1:
    // "Uid:\t1000\t0\t0\t0" becomes "1000 0 0 0" and gives 0. A missing field yields an empty
    // value, which toUInt() refuses.
    const QList<QByteArray> ids = data.mid(at + 5, data.indexOf('\n', at + 1) - at - 5).simplified().split(' ');
    bool ok = false;
    const uint value = ids.value(1).toUInt(&ok);
    if (!ok) {
        return false;
    }
    *uid = uid_t(value);
    return true;
}

// stat() follows the /proc exe links, so device and inode of the executables themselves are
// compared, not their paths. A failed stat() counts as different.
bool sameFile(const char *first, const QByteArray &second)
{
    struct stat a;
    struct stat b;
    return ::stat(first, &a) == 0 && ::stat(second.constData(), &b) == 0 && a.st_dev == b.st_dev
        && a.st_ino == b.st_ino;
}

} // namespace

ClientProcess::~ClientProcess()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

bool ClientProcess::open(qint64 pid, const QString &startTime, QString *error)
{
    // Larger values would be cut by the casts to pid_t and int below and could name another
    // process.
    if (pid <= 0 || pid > qint64(INT_MAX)) {
        *error = text("%1 is no process id.").arg(pid);
        return false;
    }
    const int descriptor = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (descriptor < 0) {
        *error = text("The process %1 that the server is started for does not run: %2")
                     .arg(pid)
                     .arg(osErrorText(errno));
        return false;
    }
    m_descriptor = descriptor;
    m_pid = pid;
    // Looked at through the id, and valid only when the process behind the
    // descriptor still runs afterwards: until it ends, no other process can
    // have its id.
    const QByteArray started = Platform::processStartTime(int(pid));
    uid_t uid = uid_t(-1);
    const bool haveUser = effectiveUserId(pid, &uid);
    const bool ownExecutable = sameFile("/proc/self/exe", QFile::encodeName(QStringLiteral("/proc/%1/exe").arg(pid)));
    QString refusal;
    // Asked first: once the process has ended, the other checks fail too and would give a
    // misleading reason.
    if (!isRunning() || started.isEmpty()) {
        refusal = text("The process %1 that the server is started for has ended.").arg(pid);
    } else if (QString::fromLatin1(started) != startTime) {
        refusal = text("The process %1 is not the one the server is started for: it started at %2, not at %3.")
                      .arg(pid)
                      .arg(QString::fromLatin1(started), startTime);
    } else if (!ownExecutable) {
        refusal = text("The process %1 that the server is started for does not run the server's program.").arg(pid);
    } else if (!haveUser) {
        refusal = text("Cannot tell the user of the process %1.").arg(pid);
    }
    if (!refusal.isEmpty()) {
        *error = refusal;
        ::close(m_descriptor);
        // Back to the unopened state, so that the destructor does not close the number a second
        // time.
        m_descriptor = -1;
        m_pid = 0;
        return false;
    }
    m_uid = uid;
    return true;
}

bool ClientProcess::isRunning() const
{
    if (m_descriptor < 0) {
        return false;
    }
    // With a timeout of 0 the poll never blocks. A result of 0 means the process has not ended; an
    // error other than EINTR counts as ended.
    struct pollfd wait = {m_descriptor, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&wait, 1, 0);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready == 0;
    }
}

int ClientProcess::takeDescriptor(int fd, QString *error) const
{
    // Without an open process no call is made and errno says nothing, so the message below uses
    // ESRCH.
    const int copy = m_descriptor < 0 ? -1 : int(::syscall(SYS_pidfd_getfd, m_descriptor, fd, 0));
    if (copy < 0) {
        *error = text("Cannot take the descriptor %1 of the process %2: %3")
                     .arg(fd)
                     .arg(m_pid)
                     .arg(osErrorText(m_descriptor < 0 ? ESRCH : errno));
        return -1;
    }
    // pidfd_getfd gives the copy close-on-exec already.
    return copy;
}

bool ClientProcess::isPeerOf(int socketDescriptor) const
{
    struct ucred credentials;
    socklen_t size = sizeof(credentials);
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
        || size != sizeof(credentials)) {
        return false;
    }
    return qint64(credentials.pid) == m_pid && credentials.uid == m_uid && isRunning();
}

} // namespace Vantle
