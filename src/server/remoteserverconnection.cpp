#include "server/remoteserverconnection.h"

#include "foundation/fileutils.h"
#include "foundation/permissionsettings.h"
#include "foundation/utils.h"
#include "foundation/entryidentity.h"
#include "server/localsocketaccess.h"
#include "server/packetreading.h"
#include "server/qprocesssignalreceiver.h"
#include "server/rootsown.h"
#include "server/servedprocesses.h"
#include "server/targetfilesystem.h"
#include "platform/oserror.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QProcess>
#include <QtCore/private/qfsfileengine_p.h>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QVariantList>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>

#include <linux/magic.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vantle {

namespace {

// How long the accepting thread waits for a new connection thread (ms).
constexpr int StartTimeout = 10000;
// The time a reply may take to leave while the client reads nothing (ms).
constexpr int WriteTimeout = 30000;
constexpr int PollInterval = 250;
// A command name may be as long as a packet; the log gets its beginning.
constexpr int MaxLoggedCommandLength = 100;

// Compares the keys in a time that depends only on the offered key, so the
// answer's timing tells nothing about how much of it was right.
bool keysMatch(const QString &offered, const QString &expected)
{
    const QByteArray a = offered.toUtf8();
    const QByteArray b = expected.toUtf8();
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (int i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a.at(i) ^ (i < b.size() ? b.at(i) : 0));
    }
    return difference == 0;
}

// A served program leads a session, and so a process group, of its own:
// what it starts can be ended with it, and it never stops on a terminal the
// server may hold.
class ServedProcess : public QProcess
{
protected:
    void setupChildProcess() override
    {
        ::setsid();
    }
};

// The served file engine opens only regular files, looked at before they are
// opened: a FIFO or a device would hold the connection's thread until someone
// else acts (and a device may act on being opened), and a request of the
// client must end. Nor does it open what lies in the kernel's view of
// processes and devices (procfs, sysfs), where writing a file changes the
// system rather than a file. What is missing may be made.
class ServedFileEngine : public QFSFileEngine
{
public:
    bool open(QIODevice::OpenMode openMode) override
    {
        struct stat status;
        struct statfs fileSystem;
        const QString name = fileName(DefaultName);
        const QByteArray path = QFile::encodeName(name);
        if (::stat(path.constData(), &status) == 0
            && (!S_ISREG(status.st_mode)
                || (::statfs(path.constData(), &fileSystem) == 0
                    && (fileSystem.f_type == PROC_SUPER_MAGIC || fileSystem.f_type == SYSFS_MAGIC)))) {
            setError(QFile::OpenError,
                QCoreApplication::translate("Vantle::RemoteServer", "%1 is no regular file.").arg(name));
            return false;
        }
        return QFSFileEngine::open(openMode);
    }
};

// Whether the client closed its end of the connection, whatever it sent
// before.
bool peerHungUp(QIODevice *device)
{
    const auto *socket = qobject_cast<QLocalSocket *>(device);
    if (!socket) {
        return false;
    }
    struct pollfd watched = {int(socket->socketDescriptor()), POLLRDHUP, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// The socket may be closed right after a reply, so the peer must still get it.
// A client that reads nothing must not hold the thread, least of all while the
// server shuts down: the wait ends when nothing leaves for WriteTimeout or
// when the thread is asked to stop.
bool flushSocket(QLocalSocket *socket, const QThread *thread)
{
    socket->flush();
    QElapsedTimer stalled;
    stalled.start();
    while (socket->bytesToWrite() > 0) {
        if (thread->isInterruptionRequested() || stalled.elapsed() > WriteTimeout
            || socket->state() != QLocalSocket::ConnectedState) {
            return false;
        }
        if (socket->waitForBytesWritten(PollInterval)) {
            stalled.restart();
        }
    }
    return true;
}

} // namespace

RemoteServerConnection::RemoteServerConnection(qintptr socketDescriptor, const QString &key, QObject *parent)
    : QThread(parent)
    , m_socketDescriptor(socketDescriptor)
    , m_key(key)
    , m_marker(ServedProcesses::newMarker())
{
    setObjectName(QStringLiteral("RemoteServerConnection(%1)").arg(socketDescriptor));
    struct ucred credentials;
    socklen_t size = sizeof(credentials);
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
        && size == sizeof(credentials)) {
        m_peerPid = credentials.pid;
    }
}

bool RemoteServerConnection::isWaiting() const
{
    return m_state.load() == Waiting;
}

qint64 RemoteServerConnection::peerProcessId() const
{
    return m_peerPid;
}

void RemoteServerConnection::displace()
{
    // Only while it still waits: one that authorized meanwhile stays. The
    // loop ends at its next look, without serving anything more.
    int waiting = Waiting;
    if (m_state.compare_exchange_strong(waiting, Displaced)) {
        requestInterruption();
    }
}

RemoteServerConnection::~RemoteServerConnection()
{
    destroyProcess();
    delete m_fileEngine;
}

void RemoteServerConnection::destroyProcess()
{
    if (m_receiver) {
        m_receiver->clearSignals();
    }
    // A program that still runs when it is given up (its client went away,
    // or the server ends) takes along whatever it started, in its session or
    // not; what a program that ended left running goes when the client does.
    const pid_t pid = m_process ? pid_t(m_process->processId()) : 0;
    if (pid > 0 && m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(0)) {
        ServedProcesses::endProgram(pid);
    }
    // Deleted at once: the thread runs no event loop that would serve a later
    // deletion. A process that still runs is killed.
    delete m_process;
    m_process = nullptr;
    m_receiver = nullptr;
    if (pid > 0) {
        ServedProcesses::unregisterProgram(pid);
    }
}

void RemoteServerConnection::startProcess(const QString &program, const QStringList &arguments,
    QIODevice::OpenMode mode)
{
    // Everything the program starts inherits the mark, also what leaves its
    // session, so that it can be found when the client goes.
    QProcessEnvironment environment = m_process->processEnvironment();
    if (environment.isEmpty()) {
        environment = QProcessEnvironment::systemEnvironment();
    }
    m_process->setProcessEnvironment(markedEnvironment(environment));
    const ServedProcesses::Starting starting;
    m_process->start(program, arguments, mode);
    if (m_process->processId() > 0) {
        ServedProcesses::registerProgram(pid_t(m_process->processId()));
    }
}

QProcessEnvironment RemoteServerConnection::markedEnvironment(QProcessEnvironment environment) const
{
    environment.insert(QString::fromLatin1(ServedProcesses::MarkerVariable), QString::fromLatin1(m_marker));
    return environment;
}

bool RemoteServerConnection::waitInSteps(QIODevice *device, int msecs, const std::function<bool(int)> &wait)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const qint64 left =
            msecs < 0 ? PollInterval : qBound(qint64(0), msecs - waited.elapsed(), qint64(PollInterval));
        if (wait(int(left))) {
            return true;
        }
        if (m_process->state() == QProcess::NotRunning || (msecs >= 0 && waited.elapsed() >= msecs)
            || isInterruptionRequested() || peerHungUp(device)) {
            return false;
        }
    }
}

void RemoteServerConnection::waitUntilRunning()
{
    m_running.tryAcquire(1, StartTimeout);
}

void RemoteServerConnection::run()
{
    ServedProcesses::openConnection(m_marker);
    m_running.release();
    QLocalSocket socket;
    socket.setSocketDescriptor(m_socketDescriptor, QLocalSocket::ConnectedState, QIODevice::ReadWrite);
    if (!peerUserId(m_socketDescriptor, &m_peerUid, &m_peerGid)) {
        m_peerUid = uid_t(-1);
        m_peerGid = gid_t(-1);
    }

    bool authorized = false;
    PermissionSettings *settings = nullptr;
    QElapsedTimer age;
    age.start();

    while (socket.state() == QLocalSocket::ConnectedState && !isInterruptionRequested()) {
        if (m_state.load() == Waiting && age.elapsed() > Protocol::AuthorizationTimeout) {
            qDebug() << "No authorization in time on" << objectName();
            break;
        }
        qint32 length = 0;
        if (peekPacketLength(&socket, &length)
            && (length <= 0
                || length > (authorized ? Protocol::MaxPacketLength : Protocol::MaxUnauthorizedPacketLength))) {
            qDebug() << "Refused a packet of length" << length << "on" << objectName();
            break;
        }

        QByteArray commandBytes;
        QByteArray data;
        if (!receivePacket(&socket, &commandBytes, &data)) {
            socket.waitForReadyRead(PollInterval);
            // A served process reads its output and reports its end through
            // events of this thread, which has no event loop of its own.
            if (m_process) {
                QCoreApplication::processEvents();
            }
            continue;
        }

        const QString command = QString::fromLatin1(commandBytes);
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QDataStream stream(&buffer);
        stream.setVersion(Protocol::DataStreamVersion);

        bool handled = true;
        // Every data block is read in here. A serialised value names its own
        // element counts, and a forged one (in a packet or a settings file)
        // must end this connection, not the server; the client's getter
        // learns of it as a broken connection.
        try {
            if (authorized && command == QLatin1String(Protocol::Shutdown)) {
                authorized = false;
                sendData(&socket, true);
                flushSocket(&socket, this);
                socket.close();
                emit shutdownRequested();
                break;
            }

            if (command == QLatin1String(Protocol::Authorize)) {
                QString key;
                readChecked(stream, key);
                authorized = keysMatch(key, m_key);
                int waiting = Waiting;
                if (authorized && m_state.compare_exchange_strong(waiting, Authorized)) {
                    emit this->authorized();
                }
                // Displaced for room: the client tries again on a new one.
                if (m_state.load() == Displaced) {
                    break;
                }
                sendData(&socket, authorized);
                if (!flushSocket(&socket, this) || !authorized) {
                    break;
                }
                continue;
            }

            if (!authorized) {
                qDebug() << "Unknown command:" << command.left(MaxLoggedCommandLength);
                break;
            }

            if (command.isEmpty()) {
                continue;
            }

            if (command == QLatin1String(Protocol::Create)) {
                // The client waits for no reply. A type without a served object
                // of its own is ignored.
                QString type;
                readChecked(stream, type);
                if (type == QLatin1String(Protocol::QSettings)) {
                    QVariant application, organization, scope, format, fileName;
                    for (QVariant *value : {&application, &organization, &scope, &format, &fileName}) {
                        readChecked(stream, *value);
                    }
                    delete settings;
                    settings = nullptr;
                    const auto settingsFormat = static_cast<QSettings::Format>(format.toInt());
                    if (!fileName.toString().isEmpty()) {
                        settings = new PermissionSettings(fileName.toString(), settingsFormat);
                    } else {
                        settings = new PermissionSettings(settingsFormat, static_cast<QSettings::Scope>(scope.toInt()),
                            organization.toString(), application.toString());
                    }
                } else if (type == QLatin1String(Protocol::QProcess)) {
                    destroyProcess();
                    m_process = new ServedProcess;
                    m_receiver = new QProcessSignalReceiver(m_process);
                } else if (type == QLatin1String(Protocol::QAbstractFileEngine)) {
                    delete m_fileEngine;
                    m_fileEngine = new ServedFileEngine;
                }
                continue;
            }

            if (command == QLatin1String(Protocol::Destroy)) {
                QString type;
                readChecked(stream, type);
                if (type == QLatin1String(Protocol::QSettings)) {
                    delete settings;
                    settings = nullptr;
                } else if (type == QLatin1String(Protocol::QProcess)) {
                    destroyProcess();
                } else if (type == QLatin1String(Protocol::QAbstractFileEngine)) {
                    delete m_fileEngine;
                    m_fileEngine = nullptr;
                }
                break;
            }

            if (command == QLatin1String(Protocol::GetQProcessSignals)) {
                // Without a served process no signal was recorded.
                sendData(&socket, m_receiver ? m_receiver->takeSignals() : QVariantList());
            } else if (command.startsWith(QLatin1String(Protocol::QProcess))) {
                handled = handleQProcess(&socket, command, stream);
            } else if (command.startsWith(QLatin1String(Protocol::QSettings))) {
                handled = handleQSettings(&socket, command, stream, settings);
            } else if (command.startsWith(QLatin1String(Protocol::QAbstractFileEngine))) {
                handled = handleQFSFileEngine(&socket, command, stream);
            } else if (command.startsWith(QLatin1String(Protocol::FileSystem) + QLatin1String("::"))) {
                handled = handleFileSystem(&socket, command, stream);
            } else {
                handled = false;
            }
        } catch (const std::exception &error) {
            qWarning() << "Ending" << objectName() << "after" << command.left(MaxLoggedCommandLength) << ":"
                       << error.what();
            break;
        }
        if (!handled) {
            // A getter waits for an answer without time-out, so every unknown
            // command gets one that says so.
            qDebug() << "Unknown command:" << command.left(MaxLoggedCommandLength);
            QByteArray name;
            QDataStream nameStream(&name, QIODevice::WriteOnly);
            nameStream.setVersion(Protocol::DataStreamVersion);
            nameStream << command;
            sendPacket(&socket, QByteArray(Protocol::UnknownCommand), name);
        }
        if (!flushSocket(&socket, this)) {
            break;
        }
    }
    int waiting = Waiting;
    m_state.compare_exchange_strong(waiting, Ended);
    // Written out as it goes, as on "Destroy".
    delete settings;
    destroyProcess();
    // The client is gone: so is all its programs started, whether they left
    // their session, outlived the program or dropped the marker; what no
    // other client owns goes with it.
    ServedProcesses::closeConnection(m_marker);
    delete m_fileEngine;
    m_fileEngine = nullptr;
    socket.abort();
}

namespace {

// A value missing from a short data block reads as its zero value. A count
// that does not fit the block throws MalformedPacket.
template <typename T>
T take(QDataStream &stream)
{
    T value{};
    readChecked(stream, value);
    return value;
}

// An enumerator read from a packet; a value outside [first, last] reads as
// fallback. Qt indexes arrays with some of them (a read channel of -1 made
// readAll() read before its buffers), so nothing unchecked reaches it.
template <typename E>
E takeEnum(QDataStream &stream, E first, E last, E fallback)
{
    const qint32 value = take<qint32>(stream);
    return value < qint32(first) || value > qint32(last) ? fallback : static_cast<E>(value);
}

// Only the open-mode flags that exist; "Text" is the client's business.
QIODevice::OpenMode takeOpenMode(QDataStream &stream)
{
    const auto known = QIODevice::ReadWrite | QIODevice::Append | QIODevice::Truncate | QIODevice::Unbuffered
                       | QIODevice::NewOnly | QIODevice::ExistingOnly;
    return QIODevice::OpenMode(take<qint32>(stream)) & known;
}

} // namespace

bool RemoteServerConnection::handleQProcess(QIODevice *device, const QString &command, QDataStream &stream)
{
    using namespace Protocol;
    const auto is = [&command](const char *name) { return command == QLatin1String(name); };

    // Needs no served process.
    if (is(QProcessStartDetached)) {
        const QString program = take<QString>(stream);
        const QStringList arguments = take<QStringList>(stream);
        const QString workingDirectory = take<QString>(stream);
        qint64 pid = -1;
        // Marked as this connection's like every program it starts: it ends
        // when the connection does.
        ::QProcess detached;
        detached.setProgram(program);
        detached.setArguments(arguments);
        detached.setWorkingDirectory(workingDirectory);
        detached.setProcessEnvironment(markedEnvironment(::QProcessEnvironment::systemEnvironment()));
        bool started = false;
        {
            const ServedProcesses::Starting starting;
            started = detached.startDetached(&pid);
        }
        sendData(device, qMakePair(started, started ? pid : qint64(-1)));
        return true;
    }
    if (!m_process) {
        return false;
    }
    ::QProcess *process = m_process;

    if (is(QProcessStart3Arg)) {
        const QString program = take<QString>(stream);
        const QStringList arguments = take<QStringList>(stream);
        const auto mode = takeOpenMode(stream);
        startProcess(program, arguments, mode);
    } else if (is(QProcessStart2Arg)) {
        const QString commandLine = take<QString>(stream);
        const auto mode = takeOpenMode(stream);
        QStringList arguments = ::QProcess::splitCommand(commandLine);
        const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
        startProcess(program, arguments, mode);
    } else if (is(QProcessWaitForStarted)) {
        sendData(device, waitInSteps(device, take<qint32>(stream), [process](int step) {
            return process->waitForStarted(step);
        }));
    } else if (is(QProcessWaitForFinished)) {
        sendData(device, waitInSteps(device, take<qint32>(stream), [process](int step) {
            return process->waitForFinished(step);
        }));
    } else if (is(QProcessState)) {
        sendData(device, qint32(process->state()));
    } else if (is(QProcessExitCode)) {
        sendData(device, qint32(process->exitCode()));
    } else if (is(QProcessExitStatus)) {
        sendData(device, qint32(process->exitStatus()));
    } else if (is(QProcessErrorString)) {
        sendData(device, process->errorString());
    } else if (is(QProcessReadAll)) {
        sendData(device, process->readAll());
    } else if (is(QProcessReadAllStandardOutput)) {
        sendData(device, process->readAllStandardOutput());
    } else if (is(QProcessReadAllStandardError)) {
        sendData(device, process->readAllStandardError());
    } else if (is(QProcessWrite)) {
        sendData(device, process->write(take<QByteArray>(stream)));
    } else if (is(QProcessCloseWriteChannel)) {
        process->closeWriteChannel();
    } else if (is(QProcessTerminate)) {
        process->terminate();
    } else if (is(QProcessKill)) {
        process->kill();
    } else if (is(QProcessReadChannel)) {
        sendData(device, qint32(process->readChannel()));
    } else if (is(QProcessSetReadChannel)) {
        process->setReadChannel(takeEnum(stream, ::QProcess::StandardOutput, ::QProcess::StandardError,
            process->readChannel()));
    } else if (is(QProcessProcessChannelMode)) {
        sendData(device, qint32(process->processChannelMode()));
    } else if (is(QProcessSetProcessChannelMode)) {
        process->setProcessChannelMode(takeEnum(stream, ::QProcess::SeparateChannels,
            ::QProcess::ForwardedErrorChannel, process->processChannelMode()));
    } else if (is(QProcessWorkingDirectory)) {
        sendData(device, process->workingDirectory());
    } else if (is(QProcessSetWorkingDirectory)) {
        process->setWorkingDirectory(take<QString>(stream));
    } else if (is(QProcessEnvironment)) {
        sendData(device, process->environment());
    } else if (is(QProcessSetEnvironment)) {
        process->setEnvironment(take<QStringList>(stream));
    } else if (is(QProcessSetEnvironmentOverrides)) {
        ::QProcessEnvironment environment = ::QProcessEnvironment::systemEnvironment();
        const QStringList overrides = take<QStringList>(stream);
        for (const QString &entry : overrides) {
            const int separator = entry.indexOf(QLatin1Char('='));
            if (separator > 0) {
                environment.insert(entry.left(separator), entry.mid(separator + 1));
            }
        }
        process->setProcessEnvironment(environment);
    } else {
        qDebug() << "Unknown QProcess command:" << command.left(MaxLoggedCommandLength);
        return false;
    }
    return true;
}

bool RemoteServerConnection::handleQSettings(
    QIODevice *device, const QString &command, QDataStream &stream, PermissionSettings *settings)
{
    using namespace Protocol;
    if (!settings) {
        return false;
    }
    const auto is = [&command](const char *name) { return command == QLatin1String(name); };

    if (is(QSettingsAllKeys)) {
        sendData(device, settings->allKeys());
    } else if (is(QSettingsApplicationName)) {
        sendData(device, settings->applicationName());
    } else if (is(QSettingsOrganizationName)) {
        sendData(device, settings->organizationName());
    } else if (is(QSettingsFileName)) {
        sendData(device, settings->fileName());
    } else if (is(QSettingsBeginGroup)) {
        settings->beginGroup(take<QString>(stream));
    } else if (is(QSettingsEndGroup)) {
        settings->endGroup();
    } else if (is(QSettingsGroup)) {
        sendData(device, settings->group());
    } else if (is(QSettingsBeginReadArray)) {
        sendData(device, qint32(settings->beginReadArray(take<QString>(stream))));
    } else if (is(QSettingsBeginWriteArray)) {
        const QString prefix = take<QString>(stream);
        settings->beginWriteArray(prefix, take<qint32>(stream));
    } else if (is(QSettingsSetArrayIndex)) {
        settings->setArrayIndex(take<qint32>(stream));
    } else if (is(QSettingsEndArray)) {
        settings->endArray();
    } else if (is(QSettingsChildGroups)) {
        sendData(device, settings->childGroups());
    } else if (is(QSettingsChildKeys)) {
        sendData(device, settings->childKeys());
    } else if (is(QSettingsClear)) {
        settings->clear();
    } else if (is(QSettingsContains)) {
        sendData(device, settings->contains(take<QString>(stream)));
    } else if (is(QSettingsRemove)) {
        settings->remove(take<QString>(stream));
    } else if (is(QSettingsSetValue)) {
        const QString key = take<QString>(stream);
        settings->setValue(key, take<QVariant>(stream));
    } else if (is(QSettingsValue)) {
        const QString key = take<QString>(stream);
        sendData(device, settings->value(key, take<QVariant>(stream)));
    } else if (is(QSettingsSync)) {
        settings->sync();
    } else if (is(QSettingsStatus)) {
        sendData(device, qint32(settings->status()));
    } else if (is(QSettingsIsWritable)) {
        sendData(device, settings->isWritable());
    } else if (is(QSettingsFallbacksEnabled)) {
        sendData(device, settings->fallbacksEnabled());
    } else if (is(QSettingsSetFallbacksEnabled)) {
        settings->setFallbacksEnabled(take<bool>(stream));
    } else {
        qDebug() << "Unknown QSettings command:" << command.left(MaxLoggedCommandLength);
        return false;
    }
    return true;
}

bool RemoteServerConnection::handleQFSFileEngine(QIODevice *device, const QString &command, QDataStream &stream)
{
    using namespace Protocol;
    if (!m_fileEngine) {
        return false;
    }
    QFSFileEngine *engine = m_fileEngine;
    const auto is = [&command](const char *name) { return command == QLatin1String(name); };

    if (is(QAbstractFileEngineAtEnd)) {
        sendData(device, engine->atEnd());
    } else if (is(QAbstractFileEngineCaseSensitive)) {
        sendData(device, engine->caseSensitive());
    } else if (is(QAbstractFileEngineClose)) {
        sendData(device, engine->close());
    } else if (is(QAbstractFileEngineCopy)) {
        sendData(device, engine->copy(take<QString>(stream)));
    } else if (is(QAbstractFileEngineEntryList)) {
        const auto filters = QDir::Filters(take<qint32>(stream));
        sendData(device, engine->entryList(filters, take<QStringList>(stream)));
    } else if (is(QAbstractFileEngineError)) {
        sendData(device, qint32(engine->error()));
    } else if (is(QAbstractFileEngineErrorString)) {
        sendData(device, engine->errorString());
    } else if (is(QAbstractFileEngineFileFlags)) {
        const auto requested = ::QAbstractFileEngine::FileFlags(take<qint32>(stream));
        sendData(device, qint32(engine->fileFlags(requested)));
    } else if (is(QAbstractFileEngineFileName)) {
        sendData(device, engine->fileName(takeEnum(stream, ::QAbstractFileEngine::DefaultName,
            ::QAbstractFileEngine::BundleName, ::QAbstractFileEngine::DefaultName)));
    } else if (is(QAbstractFileEngineFlush)) {
        sendData(device, engine->flush());
    } else if (is(QAbstractFileEngineHandle)) {
        sendData(device, qint32(engine->handle()));
    } else if (is(QAbstractFileEngineIsRelativePath)) {
        sendData(device, engine->isRelativePath());
    } else if (is(QAbstractFileEngineIsSequential)) {
        sendData(device, engine->isSequential());
    } else if (is(QAbstractFileEngineLink)) {
        sendData(device, engine->link(take<QString>(stream)));
    } else if (is(QAbstractFileEngineMkdir)) {
        const QString name = take<QString>(stream);
        sendData(device, engine->mkdir(name, take<bool>(stream)));
    } else if (is(QAbstractFileEngineOpen)) {
        sendData(device, engine->open(takeOpenMode(stream)));
    } else if (is(QAbstractFileEngineOwner)) {
        sendData(device, engine->owner(takeEnum(stream, ::QAbstractFileEngine::OwnerUser,
            ::QAbstractFileEngine::OwnerGroup, ::QAbstractFileEngine::OwnerUser)));
    } else if (is(QAbstractFileEngineOwnerId)) {
        sendData(device, quint32(engine->ownerId(takeEnum(stream, ::QAbstractFileEngine::OwnerUser,
            ::QAbstractFileEngine::OwnerGroup, ::QAbstractFileEngine::OwnerUser))));
    } else if (is(QAbstractFileEnginePos)) {
        sendData(device, engine->pos());
    } else if (is(QAbstractFileEngineRead) || is(QAbstractFileEngineReadLine)) {
        // The client asks again for more: one request never makes the server
        // hold more than MaxReadLength bytes.
        const qint64 requested = qBound(qint64(0), take<qint64>(stream), MaxReadLength);
        QByteArray buffer(int(requested), '\0');
        const qint64 count = is(QAbstractFileEngineRead) ? engine->read(buffer.data(), requested)
                                                         : engine->readLine(buffer.data(), requested);
        buffer.truncate(int(qMax(qint64(0), count)));
        sendData(device, qMakePair(count, buffer));
    } else if (is(QAbstractFileEngineRemove)) {
        sendData(device, engine->remove());
    } else if (is(QAbstractFileEngineRename)) {
        sendData(device, engine->rename(take<QString>(stream)));
    } else if (is(QAbstractFileEngineRenameOverwrite)) {
        sendData(device, engine->renameOverwrite(take<QString>(stream)));
    } else if (is(QAbstractFileEngineRmdir)) {
        const QString name = take<QString>(stream);
        sendData(device, engine->rmdir(name, take<bool>(stream)));
    } else if (is(QAbstractFileEngineSeek)) {
        sendData(device, engine->seek(take<qint64>(stream)));
    } else if (is(QAbstractFileEngineSetFileName)) {
        engine->setFileName(take<QString>(stream));
    } else if (is(QAbstractFileEngineSetPermissions)) {
        sendData(device, engine->setPermissions(take<quint32>(stream)));
    } else if (is(QAbstractFileEngineSetSize)) {
        sendData(device, engine->setSize(take<qint64>(stream)));
    } else if (is(QAbstractFileEngineSize)) {
        sendData(device, engine->size());
    } else if (is(QAbstractFileEngineSyncToDisk)) {
        sendData(device, engine->syncToDisk());
    } else if (is(QAbstractFileEngineWrite)) {
        const QByteArray bytes = take<QByteArray>(stream);
        sendData(device, engine->write(bytes.constData(), bytes.size()));
    } else if (is(QAbstractFileEngineFileTime)) {
        sendData(device, engine->fileTime(takeEnum(stream, ::QAbstractFileEngine::AccessTime,
            ::QAbstractFileEngine::ModificationTime, ::QAbstractFileEngine::ModificationTime)));
    } else if (is(QAbstractFileEngineMakePrivate)) {
        // Without the client's user the file would stay root's: refused.
        const QString name = engine->fileName(::QAbstractFileEngine::DefaultName);
        sendData(device, m_peerUid != uid_t(-1) && makePrivateFile(engine->handle(), name, m_peerUid, m_peerGid));
    } else if (is(QAbstractFileEngineSetOpenFileMode)) {
        // Only the two modes a settings file of root's has.
        const quint32 mode = take<quint32>(stream);
        const QString name = engine->fileName(::QAbstractFileEngine::DefaultName);
        sendData(device, (mode == 0644 || mode == 0600) && setOwnFileMode(engine->handle(), name, mode_t(mode)));
    } else if (is(QAbstractFileEngineReplaceTarget)) {
        // On the server's own descriptor: the file keeps being the one it wrote.
        const QString target = take<QString>(stream);
        const auto replacement = take<bool>(stream) ? TargetFileSystem::Local::Replacement::KeepingOwnerAndMode
                                                    : TargetFileSystem::Local::Replacement::Plain;
        QString reason;
        const bool ok = TargetFileSystem::Local::replaceWithOpenFile(engine->handle(),
            engine->fileName(::QAbstractFileEngine::DefaultName), target, replacement, &reason);
        sendData(device, qMakePair(ok, reason));
    } else if (is(QAbstractFileEngineOpenFileIdentity)) {
        QString reason;
        const EntryIdentity identity = EntryIdentity::ofDescriptor(engine->handle(), &reason);
        sendData(device, qMakePair(identity, reason));
    } else if (is(QAbstractFileEngineSupportsExtension) || is(QAbstractFileEngineExtension)) {
        // Never sent by the client; nothing to answer.
    } else {
        qDebug() << "Unknown QAbstractFileEngine command:" << command.left(MaxLoggedCommandLength);
        return false;
    }
    return true;
}

void RemoteServerConnection::createFiles(QIODevice *device, const QByteArray &block)
{
    QVector<TargetFileSystem::NewFile> files;
    auto stage = TargetFileSystem::NewFileStage::Open;
    QString reason;
    int made = 0;
    QVector<EntryIdentity> identities;
    QString journal;
    if (!TargetFileSystem::readNewFiles(block, &files, &journal)) {
        reason = osErrorText(EINVAL);
    } else if (!journal.isEmpty() && !RootsOwn::isRootsOwnFolder(QFileInfo(journal).absolutePath())) {
        // The journal's records decide what a later start removes: root
        // appends them only where no other user can change the way.
        reason = QCoreApplication::translate("Vantle::RemoteServer",
            "The privileged server does not write in %1: a user other than root may change that folder.")
                     .arg(QFileInfo(journal).absolutePath());
    } else {
        // Root writes only where no other user can change the way: up to the
        // first file whose folder is not root's own.
        int allowed = 0;
        QString checked;
        for (; allowed < files.size(); ++allowed) {
            const QString &folder = files.at(allowed).folder;
            if (folder != checked && !RootsOwn::isRootsOwnFolder(folder)) {
                break;
            }
            checked = folder;
        }
        made = TargetFileSystem::Local::createFiles(files.mid(0, allowed), &stage, &reason, &identities, journal);
        if (made == allowed && allowed < files.size()) {
            stage = TargetFileSystem::NewFileStage::Open;
            reason = QCoreApplication::translate("Vantle::RemoteServer",
                "The privileged server does not write in %1: a user other than root may change that folder.")
                         .arg(files.at(allowed).folder);
        }
    }
    sendData(device, qMakePair(qMakePair(qint32(made), qint32(stage)), qMakePair(reason, identities)));
}

bool RemoteServerConnection::handleFileSystem(QIODevice *device, const QString &command, QDataStream &stream)
{
    using namespace Protocol;
    namespace Local = TargetFileSystem::Local;
    const auto is = [&command](const char *name) { return command == QLatin1String(name); };
    if (is(FileSystemCreateFiles)) {
        createFiles(device, take<QByteArray>(stream));
        return true;
    }
    const QString path = take<QString>(stream);
    QString reason;
    bool ok = false;
    if (is(FileSystemRenameNoReplace)) {
        ok = Local::renameNoReplace(path, take<QString>(stream), &reason);
    } else if (is(FileSystemRenameReplacing)) {
        ok = Local::renameReplacing(path, take<QString>(stream), &reason);
    } else if (is(FileSystemCreateLink)) {
        ok = Local::createLink(take<QByteArray>(stream), path, &reason);
    } else if (is(FileSystemMakeFolder)) {
        ok = Local::makeFolder(path, take<quint32>(stream), &reason);
    } else if (is(FileSystemRemoveFolder)) {
        ok = Local::removeFolder(path, &reason);
    } else if (is(FileSystemRemoveEntry)) {
        ok = Local::removeEntry(path, &reason);
    } else if (is(FileSystemSetTimes)) {
        const QList<qint64> values = take<QList<qint64>>(stream);
        const bool followLinks = take<bool>(stream);
        if (values.size() != 4) {
            reason = osErrorText(EINVAL);
        } else {
            const struct timespec times[2] = {{time_t(values.at(0)), long(values.at(1))},
                {time_t(values.at(2)), long(values.at(3))}};
            ok = Local::setTimes(path, times, followLinks, &reason);
        }
    } else if (is(FileSystemSetMode)) {
        ok = Local::setMode(path, take<quint32>(stream), &reason);
    } else if (is(FileSystemReserveBeside)) {
        const QString name = Local::reserveBeside(path, &reason);
        ok = !name.isEmpty();
        if (ok) {
            reason = name;
        }
    } else if (is(FileSystemMakeBackupAs)) {
        const QString backup = take<QString>(stream);
        const auto links = takeEnum(stream, TargetFileSystem::LinkCopy::AsLink, TargetFileSystem::LinkCopy::Content,
            TargetFileSystem::LinkCopy::AsLink);
        ok = Local::makeBackupAs(path, backup, links, &reason);
    } else if (is(FileSystemIdentify)) {
        const EntryIdentity identity = Local::identify(path);
        ok = identity.isValid();
        reason = ok ? identity.toText() : QString();
    } else if (is(FileSystemWriteBackInto)) {
        const QString backup = take<QString>(stream);
        // The identity's text, or the "device:inode" of a client of an
        // earlier build.
        const auto edited = EntryIdentity::fromTextOrNumbers(take<QString>(stream));
        ok = Local::writeBackInto(backup, path, edited, &reason);
    } else if (is(FileSystemCopyKeepingTimes)) {
        const QString to = take<QString>(stream);
        const auto links = takeEnum(stream, TargetFileSystem::LinkCopy::AsLink, TargetFileSystem::LinkCopy::Content,
            TargetFileSystem::LinkCopy::AsLink);
        ok = Local::copyKeepingTimes(path, to, links, &reason);
    } else if (is(FileSystemCopyAsBackup)) {
        const QString to = take<QString>(stream);
        const auto links = takeEnum(stream, TargetFileSystem::LinkCopy::AsLink, TargetFileSystem::LinkCopy::Content,
            TargetFileSystem::LinkCopy::AsLink);
        ok = Local::copyAsBackup(path, to, links, &reason);
    } else if (is(FileSystemCreateFile)) {
        const QByteArray data = take<QByteArray>(stream);
        const QList<quint32> attributes = take<QList<quint32>>(stream);
        if (attributes.size() != 3) {
            reason = osErrorText(EINVAL);
        } else {
            ok = Local::createFile(path, data, attributes.at(0), attributes.at(1), attributes.at(2), &reason);
        }
    } else if (is(FileSystemAppendToFile)) {
        const QByteArray data = take<QByteArray>(stream);
        ok = Local::appendToFile(path, data, take<bool>(stream), &reason);
    } else if (is(FileSystemAppendWithoutSync)) {
        ok = Local::appendWithoutSync(path, take<QByteArray>(stream), &reason);
    } else if (is(FileSystemSyncToDisk)) {
        ok = Local::syncToDisk(path, &reason);
    } else {
        qDebug() << "Unknown FileSystem command:" << command.left(MaxLoggedCommandLength);
        return false;
    }
    sendData(device, qMakePair(ok, reason));
    return true;
}

} // namespace Vantle
