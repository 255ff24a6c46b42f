#include "server/remotefileengine.h"

#include "foundation/fileutils.h"
#include "server/remoteclient.h"
#include "server/rootsown.h"
#include "server/targetfilesystem.h"

#include <QDateTime>
#include <QDebug>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>

#include <cstring>
#include <utility>

namespace Vantle {

namespace {

QString command(const char *name)
{
    return QString::fromLatin1(name);
}

// Set while this thread builds a remote engine: connecting touches files,
// which must then take Qt's own engine instead of building another one.
thread_local bool t_building = false;

// The most bytes of writes that wait for their answer: a file the server
// cannot write stops that soon.
constexpr qint64 UnansweredWriteBytes = 8 * Protocol::MaxReadLength;

// Authorized connections that engines of this thread let go of: the next
// engine takes one over instead of making and authorizing its own, which
// for many small files costs more than their work. Closed while the thread
// still runs Qt, as the thread's connection for the FileSystem calls is.
struct IdleConnections
{
    ~IdleConnections()
    {
        // The thread's Qt data is gone by now: the process drops them.
        sockets.clear();
    }
    void clear()
    {
        qDeleteAll(sockets);
        sockets.clear();
    }
    QVector<QLocalSocket *> sockets;
    QString server;
    bool closedWithThread = false;
};

thread_local IdleConnections t_idle;

// The most connections a thread keeps idle.
constexpr int MaxIdleConnections = 4;

// An idle connection to the server the client works with, or null.
QLocalSocket *takeIdleConnection()
{
    if (t_idle.server != RemoteClient::instance().socketName()) {
        t_idle.clear();
        return nullptr;
    }
    while (!t_idle.sockets.isEmpty()) {
        QLocalSocket *socket = t_idle.sockets.takeLast();
        if (socket->state() == QLocalSocket::ConnectedState && socket->bytesAvailable() == 0) {
            return socket;
        }
        delete socket;
    }
    return nullptr;
}

void keepIdleConnection(QLocalSocket *socket)
{
    const QString server = RemoteClient::instance().socketName();
    if (t_idle.server != server) {
        t_idle.clear();
        t_idle.server = server;
    }
    QThread *thread = QThread::currentThread();
    const QCoreApplication *application = QCoreApplication::instance();
    if (!t_idle.closedWithThread && (!application || thread != application->thread())) {
        // Emitted in the finishing thread itself.
        QObject::connect(thread, &QThread::finished, thread, [] { t_idle.clear(); }, Qt::DirectConnection);
        t_idle.closedWithThread = true;
    }
    if (t_idle.sockets.size() >= MaxIdleConnections) {
        // Its end ends the served engine on it.
        delete socket;
        return;
    }
    t_idle.sockets.append(socket);
}

} // namespace

QAbstractFileEngine *RemoteFileEngineHandler::create(const QString &fileName) const
{
    if (t_building || fileName.isEmpty() || fileName.startsWith(QLatin1Char(':'))
        || !RemoteClient::instance().servesThisThread()) {
        return nullptr;
    }
    static const QRegularExpression url(QStringLiteral("\\A[a-z0-9]*://.*\\z"),
        QRegularExpression::DotMatchesEverythingOption);
    if (url.match(fileName).hasMatch()) {
        return nullptr;
    }

    t_building = true;
    auto engine = std::make_unique<RemoteFileEngine>();
    try {
        engine->setFileName(fileName);
    } catch (const Error &error) {
        // Called from QFile's and QDir's constructors, which must not throw:
        // the path then takes Qt's own engine, and a write that needs the
        // server fails there with the system's reason.
        qWarning().noquote() << "No served file engine for" << fileName << ":" << error.message();
        t_building = false;
        return nullptr;
    }
    t_building = false;
    // A path in root's own folders keeps this engine also when the server
    // cannot be reached: its changes then fail, naming the server, instead
    // of being tried with this user's rights by Qt's own engine.
    return engine.release();
}

RemoteFileEngine::RemoteFileEngine()
    : RemoteObject(QString::fromLatin1(Protocol::QAbstractFileEngine))
{
}

RemoteFileEngine::~RemoteFileEngine()
{
    // A connection in good order serves the next engine of this thread; the
    // served engine on it goes with that one's "Create".
    if (!m_namedOnServer || !isConnectedToServer()) {
        return;
    }
    try {
        settleWrites();
    } catch (...) {
        return;
    }
    if (QLocalSocket *socket = releaseConnection()) {
        keepIdleConnection(socket);
    }
}

bool RemoteFileEngine::servesOwnPath() const
{
    return m_servesOwnPath;
}

RemoteFileEngine::Side RemoteFileEngine::sideFor(bool rootsOwn) const
{
    // Not elevated (any more), or a thread that works as the user: this
    // process does the work, as it would without a server.
    if (!rootsOwn || !RemoteClient::instance().servesThisThread()) {
        return isConnectedToServer() && m_namedOnServer && rootsOwn ? Side::Server : Side::Local;
    }
    return const_cast<RemoteFileEngine *>(this)->reachServer() ? Side::Server : Side::Unreachable;
}

bool RemoteFileEngine::reachServer()
{
    if (m_namedOnServer && isConnectedToServer()) {
        return true;
    }
    // Connecting touches files, which take Qt's own engine meanwhile.
    const bool building = std::exchange(t_building, true);
    const auto restore = qScopeGuard([building] { t_building = building; });
    if (!connectToServer(QVariantList(), takeIdleConnection())) {
        return false;
    }
    try {
        // The server works on exactly the name that was judged.
        callRemoteMethod(command(Protocol::QAbstractFileEngineSetFileName), m_fileName);
    } catch (const Error &error) {
        lost(error);
        return false;
    }
    m_namedOnServer = true;
    return true;
}

RemoteFileEngine::Side RemoteFileEngine::side() const
{
    return sideFor(m_servesOwnPath);
}

bool RemoteFileEngine::connected() const
{
    return side() == Side::Server;
}

RemoteFileEngine::Side RemoteFileEngine::sideForOther(const QString &otherPath) const
{
    const Side own = side();
    // Work at a second path that is not root's own is this process's, as
    // a call on that path alone would be.
    return own == Side::Server && !RootsOwn::isRootsOwnPlace(otherPath) ? Side::Local : own;
}

RemoteFileEngine::Side RemoteFileEngine::sideForFolder(const QString &folder) const
{
    return sideFor(RootsOwn::isRootsOwnPlace(folder));
}

bool RemoteFileEngine::unreachable() const
{
    const_cast<RemoteFileEngine *>(this)->setError(QFile::UnspecifiedError, RemoteObject::unreachableText());
    return false;
}

bool RemoteFileEngine::lost(const Error &error) const
{
    qWarning().noquote() << error.message();
    const_cast<RemoteFileEngine *>(this)->setError(QFile::UnspecifiedError, error.message());
    return false;
}

bool RemoteFileEngine::localChecked(bool ok) const
{
    // QFile reports the error of the engine it holds, this one: the local
    // engine's reason must reach it, never an empty one.
    if (!ok) {
        const_cast<RemoteFileEngine *>(this)->setError(m_fsFileEngine.error(), m_fsFileEngine.errorString());
    }
    return ok;
}

bool RemoteFileEngine::checked(bool ok)
{
    if (!ok) {
        const auto code = static_cast<QFile::FileError>(
            request<qint32>(command(Protocol::QAbstractFileEngineError), dummy, dummy, dummy));
        setError(code, request<QString>(command(Protocol::QAbstractFileEngineErrorString), dummy, dummy, dummy));
    }
    return ok;
}

template <typename R, typename Remote, typename Local>
R RemoteFileEngine::change(Side side, R failure, Remote remote, Local local) const
{
    switch (side) {
    case Side::Server:
        try {
            return remote();
        } catch (const Error &error) {
            lost(error);
            return failure;
        }
    case Side::Unreachable:
        unreachable();
        return failure;
    case Side::Local:
        break;
    }
    const R result = local();
    localChecked(result != failure);
    return result;
}

template <typename Remote, typename Local>
auto RemoteFileEngine::look(Remote remote, Local local) const -> decltype(local())
{
    // Also while the server cannot be reached: what is only looked at, this
    // user may look at.
    if (side() == Side::Server) {
        try {
            return remote();
        } catch (const Error &error) {
            lost(error);
        }
    }
    return local();
}

template <typename R, typename A1, typename A2, typename A3>
R RemoteFileEngine::request(const QString &name, const A1 &arg1, const A2 &arg2, const A3 &arg3) const
{
    // Answers come in the order of the requests.
    settleWrites();
    return callRemoteMethod<R>(name, arg1, arg2, arg3);
}

void RemoteFileEngine::settleOldestWrite() const
{
    const qint64 sent = m_unansweredWrites.takeFirst();
    m_unansweredBytes -= sent;
    if (readReply<qint64>(command(Protocol::QAbstractFileEngineWrite)) != sent) {
        m_writeFailed = true;
    }
}

void RemoteFileEngine::settleWrites() const
{
    while (!m_unansweredWrites.isEmpty()) {
        settleOldestWrite();
    }
    if (m_writeFailed && !m_writeReasonTaken) {
        // Asked once all answers are in, which come first.
        m_writeReasonTaken = true;
        const_cast<RemoteFileEngine *>(this)->checked(false);
    }
}

bool RemoteFileEngine::writesWentThrough() const
{
    settleWrites();
    return !m_writeFailed;
}

template <typename R, typename A1, typename A2>
R RemoteFileEngine::ask(const char *name, const A1 &arg1, const A2 &arg2) const
{
    return request<R>(command(name), arg1, arg2, dummy);
}

bool RemoteFileEngine::open(QIODevice::OpenMode openMode)
{
    return change(side(), false,
        [&] {
            settleWrites();
            m_writeFailed = false;
            m_writeReasonTaken = false;
            return checked(ask<bool>(Protocol::QAbstractFileEngineOpen, qint32(openMode)));
        },
        [&] { return m_fsFileEngine.open(openMode); });
}

bool RemoteFileEngine::close()
{
    return change(side(), false,
        [&] {
            const bool written = writesWentThrough();
            return ask<bool>(Protocol::QAbstractFileEngineClose) && written;
        },
        [&] { return m_fsFileEngine.close(); });
}

bool RemoteFileEngine::flush()
{
    return change(side(), false,
        [&] {
            // A buffered QFile flushes before each large write: waiting here
            // would take every write's answer before the next goes out. The
            // served engine writes through its descriptor and keeps nothing
            // to flush, so while writes are under way the file is open and
            // its flush can only report them: one known to have fallen short
            // fails it, the others fail the next write, flush or the close.
            if (!m_unansweredWrites.isEmpty()) {
                return !m_writeFailed;
            }
            return writesWentThrough() && checked(ask<bool>(Protocol::QAbstractFileEngineFlush));
        },
        [&] { return m_fsFileEngine.flush(); });
}

bool RemoteFileEngine::syncToDisk()
{
    return change(side(), false,
        [&] { return writesWentThrough() && checked(ask<bool>(Protocol::QAbstractFileEngineSyncToDisk)); },
        [&] { return m_fsFileEngine.syncToDisk(); });
}

qint64 RemoteFileEngine::size() const
{
    return look([&] { return ask<qint64>(Protocol::QAbstractFileEngineSize); },
        [&] { return m_fsFileEngine.size(); });
}

qint64 RemoteFileEngine::pos() const
{
    return look([&] { return ask<qint64>(Protocol::QAbstractFileEnginePos); },
        [&] { return m_fsFileEngine.pos(); });
}

bool RemoteFileEngine::seek(qint64 offset)
{
    return change(side(), false, [&] { return checked(ask<bool>(Protocol::QAbstractFileEngineSeek, offset)); },
        [&] { return m_fsFileEngine.seek(offset); });
}

bool RemoteFileEngine::isSequential() const
{
    return look([&] { return ask<bool>(Protocol::QAbstractFileEngineIsSequential); },
        [&] { return m_fsFileEngine.isSequential(); });
}

bool RemoteFileEngine::remove()
{
    return change(side(), false, [&] { return checked(ask<bool>(Protocol::QAbstractFileEngineRemove)); },
        [&] { return m_fsFileEngine.remove(); });
}

bool RemoteFileEngine::copy(const QString &newName)
{
    return change(sideForOther(newName), false,
        [&] { return checked(ask<bool>(Protocol::QAbstractFileEngineCopy, newName)); },
        [&] { return m_fsFileEngine.copy(newName); });
}

bool RemoteFileEngine::rename(const QString &newName)
{
    return change(sideForOther(newName), false,
        [&] { return checked(ask<bool>(Protocol::QAbstractFileEngineRename, newName)); },
        [&] { return m_fsFileEngine.rename(newName); });
}

bool RemoteFileEngine::renameOverwrite(const QString &newName)
{
    return change(sideForOther(newName), false,
        [&] { return checked(ask<bool>(Protocol::QAbstractFileEngineRenameOverwrite, newName)); },
        [&] { return m_fsFileEngine.renameOverwrite(newName); });
}

bool RemoteFileEngine::link(const QString &newName)
{
    return change(sideForOther(newName), false,
        [&] { return checked(ask<bool>(Protocol::QAbstractFileEngineLink, newName)); },
        [&] { return m_fsFileEngine.link(newName); });
}

bool RemoteFileEngine::mkdir(const QString &dirName, bool createParentDirectories) const
{
    return change(sideForFolder(dirName), false,
        [&] { return ask<bool>(Protocol::QAbstractFileEngineMkdir, dirName, createParentDirectories); },
        [&] { return m_fsFileEngine.mkdir(dirName, createParentDirectories); });
}

bool RemoteFileEngine::rmdir(const QString &dirName, bool recurseParentDirectories) const
{
    return change(sideForFolder(dirName), false,
        [&] { return ask<bool>(Protocol::QAbstractFileEngineRmdir, dirName, recurseParentDirectories); },
        [&] { return m_fsFileEngine.rmdir(dirName, recurseParentDirectories); });
}

bool RemoteFileEngine::setSize(qint64 size)
{
    return change(side(), false, [&] { return checked(ask<bool>(Protocol::QAbstractFileEngineSetSize, size)); },
        [&] { return m_fsFileEngine.setSize(size); });
}

bool RemoteFileEngine::caseSensitive() const
{
    return look([&] { return ask<bool>(Protocol::QAbstractFileEngineCaseSensitive); },
        [&] { return m_fsFileEngine.caseSensitive(); });
}

bool RemoteFileEngine::isRelativePath() const
{
    // Told by the name alone.
    return m_fsFileEngine.isRelativePath();
}

QStringList RemoteFileEngine::entryList(QDir::Filters filters, const QStringList &filterNames) const
{
    return look([&] { return ask<QStringList>(Protocol::QAbstractFileEngineEntryList, qint32(filters), filterNames); },
        [&] { return m_fsFileEngine.entryList(filters, filterNames); });
}

QAbstractFileEngine::FileFlags RemoteFileEngine::fileFlags(FileFlags type) const
{
    return look([&] { return FileFlags(ask<qint32>(Protocol::QAbstractFileEngineFileFlags, qint32(type))); },
        [&] { return m_fsFileEngine.fileFlags(type); });
}

bool RemoteFileEngine::setPermissions(uint permissions)
{
    return change(side(), false,
        [&] { return checked(ask<bool>(Protocol::QAbstractFileEngineSetPermissions, quint32(permissions))); },
        [&] { return m_fsFileEngine.setPermissions(permissions); });
}

QString RemoteFileEngine::fileName(FileName file) const
{
    // The forms of an absolute name that come from the name alone need no
    // look at the disk; the canonical name and a link's target do.
    switch (file) {
    case DefaultName:
    case BaseName:
    case PathName:
        return m_fsFileEngine.fileName(file);
    case AbsoluteName:
    case AbsolutePathName:
        if (!m_fsFileEngine.isRelativePath()) {
            return m_fsFileEngine.fileName(file);
        }
        break;
    default:
        break;
    }
    return look([&] { return ask<QString>(Protocol::QAbstractFileEngineFileName, qint32(file)); },
        [&] { return m_fsFileEngine.fileName(file); });
}

uint RemoteFileEngine::ownerId(FileOwner owner) const
{
    return look([&] { return uint(ask<quint32>(Protocol::QAbstractFileEngineOwnerId, qint32(owner))); },
        [&] { return m_fsFileEngine.ownerId(owner); });
}

QString RemoteFileEngine::owner(FileOwner owner) const
{
    return look([&] { return ask<QString>(Protocol::QAbstractFileEngineOwner, qint32(owner)); },
        [&] { return m_fsFileEngine.owner(owner); });
}

QDateTime RemoteFileEngine::fileTime(FileTime time) const
{
    return look([&] { return ask<QDateTime>(Protocol::QAbstractFileEngineFileTime, qint32(time)); },
        [&] { return m_fsFileEngine.fileTime(time); });
}

void RemoteFileEngine::setFileName(const QString &file)
{
    m_servesOwnPath = RootsOwn::isRootsOwnPlace(file);
    m_fileName = file;
    // Named on the server with its first call there (reachServer()).
    m_namedOnServer = false;
    m_fsFileEngine.setFileName(file);
}

int RemoteFileEngine::handle() const
{
    // The server's descriptor names nothing here.
    return side() == Side::Local ? m_fsFileEngine.handle() : -1;
}

QAbstractFileEngine::Iterator *RemoteFileEngine::beginEntryList(QDir::Filters filters, const QStringList &filterNames)
{
    if (side() == Side::Server) {
        QStringList entries = entryList(filters, filterNames);
        entries.removeAll(QString());
        return new RemoteFileEngineIterator(filters, filterNames, entries);
    }
    return m_fsFileEngine.beginEntryList(filters, filterNames);
}

QAbstractFileEngine::Iterator *RemoteFileEngine::endEntryList()
{
    if (side() == Side::Server) {
        return nullptr;
    }
    return m_fsFileEngine.endEntryList();
}

qint64 RemoteFileEngine::readChunks(const char *name, char *data, qint64 maxlen)
{
    const bool line = std::strcmp(name, Protocol::QAbstractFileEngineReadLine) == 0;
    qint64 total = 0;
    while (total < maxlen) {
        const qint64 requested = qMin(maxlen - total, Protocol::MaxReadLength);
        const auto reply = request<QPair<qint64, QByteArray>>(command(name), requested, dummy, dummy);
        const qint64 count = qMin(reply.first, qint64(reply.second.size()));
        if (count <= 0) {
            // After some bytes, those are the answer; before, the end (0) or
            // the error (-1).
            if (total > 0) {
                return total;
            }
            if (reply.first < 0) {
                checked(false);
            }
            return reply.first < 0 ? reply.first : 0;
        }
        std::memcpy(data + total, reply.second.constData(), size_t(count));
        total += count;
        if (count < requested || (line && data[total - 1] == '\n')) {
            break;
        }
    }
    return total;
}

qint64 RemoteFileEngine::read(char *data, qint64 maxlen)
{
    return change(side(), qint64(-1), [&] { return readChunks(Protocol::QAbstractFileEngineRead, data, maxlen); },
        [&] { return m_fsFileEngine.read(data, maxlen); });
}

qint64 RemoteFileEngine::readLine(char *data, qint64 maxlen)
{
    return change(side(), qint64(-1),
        [&] { return readChunks(Protocol::QAbstractFileEngineReadLine, data, maxlen); },
        [&] { return m_fsFileEngine.readLine(data, maxlen); });
}

qint64 RemoteFileEngine::writeChunks(const char *data, qint64 len)
{
    // A packet larger than the server takes would end the connection. The
    // answers are taken later (settleWrites()): a write that fell short fails
    // the file's next write, flush, sync or close, whose failure the writer
    // sees as it would see a full disk at the flush of a buffered file.
    qint64 total = 0;
    while (total < len && !m_writeFailed) {
        const qint64 chunk = qMin(len - total, Protocol::MaxReadLength);
        while (!m_unansweredWrites.isEmpty() && m_unansweredBytes + chunk > UnansweredWriteBytes) {
            settleOldestWrite();
        }
        if (m_writeFailed) {
            break;
        }
        callRemoteMethod(command(Protocol::QAbstractFileEngineWrite), QByteArray::fromRawData(data + total, int(chunk)));
        m_unansweredWrites.append(chunk);
        m_unansweredBytes += chunk;
        total += chunk;
    }
    if (m_writeFailed) {
        settleWrites();
        return -1;
    }
    return total;
}

qint64 RemoteFileEngine::write(const char *data, qint64 len)
{
    return change(side(), qint64(-1), [&] { return writeChunks(data, len); },
        [&] { return m_fsFileEngine.write(data, len); });
}

bool RemoteFileEngine::makePrivate()
{
    switch (side()) {
    case Side::Server:
        try {
            return request<bool>(command(Protocol::QAbstractFileEngineMakePrivate), dummy, dummy, dummy);
        } catch (const Error &error) {
            return lost(error);
        }
    case Side::Unreachable:
        return unreachable();
    case Side::Local:
        break;
    }
    return makePrivateFile(m_fsFileEngine.handle(), m_fsFileEngine.fileName(QAbstractFileEngine::DefaultName));
}

bool RemoteFileEngine::setOpenFileMode(mode_t mode)
{
    switch (side()) {
    case Side::Server:
        try {
            return request<bool>(command(Protocol::QAbstractFileEngineSetOpenFileMode), quint32(mode), dummy,
                                          dummy);
        } catch (const Error &error) {
            return lost(error);
        }
    case Side::Unreachable:
        return unreachable();
    case Side::Local:
        break;
    }
    return setOwnFileMode(m_fsFileEngine.handle(), m_fsFileEngine.fileName(QAbstractFileEngine::DefaultName), mode);
}

bool RemoteFileEngine::replaceTarget(const QString &target, bool keepOwnerAndMode, QString *reason)
{
    switch (side()) {
    case Side::Server:
        try {
            // A file whose writes fell short never takes the target's place.
            if (!writesWentThrough()) {
                break;
            }
            const auto answer = request<QPair<bool, QString>>(
                command(Protocol::QAbstractFileEngineReplaceTarget), target, keepOwnerAndMode, dummy);
            if (!answer.first && reason) {
                *reason = answer.second;
            }
            return answer.first;
        } catch (const Error &error) {
            lost(error);
        }
        break;
    case Side::Unreachable:
        unreachable();
        break;
    case Side::Local:
        return TargetFileSystem::Local::replaceWithOpenFile(m_fsFileEngine.handle(),
            m_fsFileEngine.fileName(QAbstractFileEngine::DefaultName), target,
            keepOwnerAndMode ? TargetFileSystem::Local::Replacement::KeepingOwnerAndMode
                             : TargetFileSystem::Local::Replacement::Plain,
            reason);
    }
    if (reason) {
        *reason = QAbstractFileEngine::errorString();
    }
    return false;
}

EntryIdentity RemoteFileEngine::openFileIdentity(QString *reason)
{
    switch (side()) {
    case Side::Server:
        try {
            const auto answer = request<QPair<EntryIdentity, QString>>(
                command(Protocol::QAbstractFileEngineOpenFileIdentity), dummy, dummy, dummy);
            if (!answer.first.isValid() && reason) {
                *reason = answer.second;
            }
            return answer.first;
        } catch (const Error &error) {
            lost(error);
        }
        break;
    case Side::Unreachable:
        unreachable();
        break;
    case Side::Local:
        return EntryIdentity::ofDescriptor(m_fsFileEngine.handle(), reason);
    }
    if (reason) {
        *reason = QAbstractFileEngine::errorString();
    }
    return EntryIdentity();
}

bool RemoteFileEngine::extension(Extension extension, const ExtensionOption *option, ExtensionReturn *output)
{
    if (side() != Side::Local) {
        return false;
    }
    return m_fsFileEngine.extension(extension, option, output);
}

bool RemoteFileEngine::supportsExtension(Extension extension) const
{
    if (side() != Side::Local) {
        return false;
    }
    return m_fsFileEngine.supportsExtension(extension);
}

bool RemoteFileEngine::atEnd() const
{
    return look([&] { return ask<bool>(Protocol::QAbstractFileEngineAtEnd); }, [&] { return m_fsFileEngine.atEnd(); });
}

QFile::FileError RemoteFileEngine::error() const
{
    switch (side()) {
    case Side::Server:
        try {
            return static_cast<QFile::FileError>(
                request<qint32>(command(Protocol::QAbstractFileEngineError), dummy, dummy, dummy));
        } catch (const Error &error) {
            lost(error);
        }
        return QAbstractFileEngine::error();
    case Side::Unreachable:
        return QAbstractFileEngine::error();
    case Side::Local:
        break;
    }
    return m_fsFileEngine.error();
}

QString RemoteFileEngine::errorString() const
{
    switch (side()) {
    case Side::Server:
        try {
            return request<QString>(command(Protocol::QAbstractFileEngineErrorString), dummy, dummy, dummy);
        } catch (const Error &error) {
            lost(error);
        }
        return QAbstractFileEngine::errorString();
    case Side::Unreachable:
        return QAbstractFileEngine::errorString();
    case Side::Local:
        break;
    }
    return m_fsFileEngine.errorString();
}

RemoteFileEngineIterator::RemoteFileEngineIterator(
    QDir::Filters filters, const QStringList &nameFilters, const QStringList &entries)
    : QAbstractFileEngineIterator(filters, nameFilters)
    , m_entries(entries)
{
}

bool RemoteFileEngineIterator::hasNext() const
{
    return m_index < m_entries.size() - 1;
}

QString RemoteFileEngineIterator::next()
{
    if (!hasNext()) {
        return QString();
    }
    ++m_index;
    return currentFilePath();
}

QString RemoteFileEngineIterator::currentFileName() const
{
    return m_entries.value(m_index);
}

} // namespace Vantle
