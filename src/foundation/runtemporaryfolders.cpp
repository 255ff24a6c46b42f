#include "foundation/runtemporaryfolders.h"

#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "platform/processes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vantle {

namespace {

const QString prefix = QStringLiteral("remoterepo-");
const char markName[] = ".vantle-run";
// A mark is a process id, a start mark of some 50 bytes and the process id
// namespace the two mean something in.
constexpr int markLimit = 512;

// The mark in the folder open at folderFd: the process id, its start mark
// and its namespace. False when there is none that this user wrote.
bool readMark(int folderFd, int *id, QByteArray *start, QByteArray *space)
{
    const int fd = ::openat(folderFd, markName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info = {};
    char buffer[markLimit];
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        got = ::read(fd, buffer, sizeof(buffer));
    }
    ::close(fd);
    if (got <= 0 || got == ssize_t(sizeof(buffer))) {
        return false;
    }
    const QList<QByteArray> lines = QByteArray(buffer, int(got)).split('\n');
    bool numeric = false;
    *id = lines.value(0).toInt(&numeric);
    *start = lines.value(1);
    *space = lines.value(2);
    return numeric && *id > 0 && !start->isEmpty() && !space->isEmpty();
}

} // namespace

QString makeRunTemporaryFolder(QString *error)
{
    const QByteArray start = Platform::processStartMark(int(QCoreApplication::applicationPid()));
    const QByteArray space = Platform::processIdNamespace();
    QTemporaryDir folder(QDir::tempPath() + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    if (!folder.isValid()) {
        *error = folder.errorString();
        return QString();
    }
    // Whole or not at all: a start that reads a half-written mark could
    // take a running process for an ended one.
    QSaveFile mark(folder.filePath(QLatin1String(markName)));
    const QByteArray text = QByteArray::number(QCoreApplication::applicationPid()) + '\n' + start + '\n' + space + '\n';
    const bool identified = !start.isEmpty() && !space.isEmpty();
    if (!identified || !mark.open(QIODevice::WriteOnly) || mark.write(text) != text.size() || !mark.commit()) {
        *error = !identified ? QCoreApplication::translate("Vantle", "This process cannot be told apart.")
                             : mark.errorString();
        return QString();
    }
    folder.setAutoRemove(false);
    return folder.path();
}

int removeEndedRunsTemporaryFolders()
{
    const QString base = QDir::tempPath();
    const QStringList names = QDir(base).entryList({prefix + QLatin1Char('*')},
                                                   QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    const int self = int(QCoreApplication::applicationPid());
    const QByteArray ownSpace = Platform::processIdNamespace();
    int removed = 0;
    for (const QString &name : names) {
        const QString path = base + QLatin1Char('/') + name;
        const int folderFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folderFd < 0) {
            continue;
        }
        struct stat info = {};
        int id = 0;
        QByteArray start;
        QByteArray space;
        const bool ours = ::fstat(folderFd, &info) == 0 && info.st_uid == ::geteuid();
        const bool marked = ours && readMark(folderFd, &id, &start, &space);
        ::close(folderFd);
        // The process id alone could be another program's by now: only the
        // same start mark is the same process. A run in another process id
        // namespace (a sandbox, a container sharing this folder) cannot be
        // looked at from here: its id means another process, or none.
        if (!marked || space != ownSpace || id == self || Platform::processStartMark(id) == start) {
            continue;
        }
        try {
            removeDirectory(path);
            ++removed;
        } catch (const Error &error) {
            qWarning().noquote() << QCoreApplication::translate("Vantle",
                                                                "Could not remove the temporary folder %1 of an "
                                                                "ended run: %2")
                                        .arg(path, error.message());
        }
    }
    if (removed > 0) {
        qDebug().noquote() << "Removed the temporary folders of" << removed << "ended runs.";
    }
    return removed;
}

} // namespace Vantle
