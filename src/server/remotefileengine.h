#pragma once

#include "foundation/entryidentity.h"
#include "server/remoteobject.h"

#include <QtCore/private/qabstractfileengine_p.h>
#include <QtCore/private/qfsfileengine_p.h>

#include <QVector>

namespace Vantle {

// Gives Qt a RemoteFileEngine for plain paths while the remote client serves
// the thread, so that QFile, QDir and QFileInfo work with the privileged
// server's rights in root's own folders (see RemoteClient::servesPath) and
// with this process's everywhere else. URLs ("installer://..."), resource
// paths (":...") and the empty path keep their own engines. Constructing it
// registers it with Qt.
class RemoteFileEngineHandler : public QAbstractFileEngineHandler
{
public:
    RemoteFileEngineHandler() = default;
    ~RemoteFileEngineHandler() override = default;

    // Null when the path keeps Qt's own engine or the server is not reached.
    QAbstractFileEngine *create(const QString &fileName) const override;
};

// A file engine whose operations run on a QFSFileEngine served in the
// privileged server while its path lies in root's own folders (and, for
// one that works at a second path too, that path does as well), or on a
// local one otherwise. A folder made or removed by name goes to the server
// when that folder lies in root's own folders, whatever the engine's own path
// (QDir().mkpath() works so). Used from the thread that made it only. Work
// for the server never falls back to this process: while the server cannot be
// reached, or when it stops answering, the operation fails with a reason that
// names the privileged server.
class RemoteFileEngine : public RemoteObject, public QAbstractFileEngine
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteFileEngine)

public:
    RemoteFileEngine();
    ~RemoteFileEngine() override;

    bool open(QIODevice::OpenMode openMode) override;
    bool close() override;
    bool flush() override;
    bool syncToDisk() override;
    qint64 size() const override;
    qint64 pos() const override;
    bool seek(qint64 offset) override;
    bool isSequential() const override;
    bool remove() override;
    bool copy(const QString &newName) override;
    bool rename(const QString &newName) override;
    bool renameOverwrite(const QString &newName) override;
    bool link(const QString &newName) override;
    bool mkdir(const QString &dirName, bool createParentDirectories) const override;
    bool rmdir(const QString &dirName, bool recurseParentDirectories) const override;
    bool setSize(qint64 size) override;
    bool caseSensitive() const override;
    bool isRelativePath() const override;
    QStringList entryList(QDir::Filters filters, const QStringList &filterNames) const override;
    FileFlags fileFlags(FileFlags type = FileInfoAll) const override;
    bool setPermissions(uint permissions) override;
    QString fileName(FileName file = DefaultName) const override;
    uint ownerId(FileOwner owner) const override;
    QString owner(FileOwner owner) const override;
    QDateTime fileTime(FileTime time) const override;
    void setFileName(const QString &file) override;
    // -1 while connected: the server's descriptor names nothing here.
    int handle() const override;
    Iterator *beginEntryList(QDir::Filters filters, const QStringList &filterNames) override;
    Iterator *endEntryList() override;
    // Larger requests are served in several exchanges.
    qint64 read(char *data, qint64 maxlen) override;
    qint64 readLine(char *data, qint64 maxlen) override;
    qint64 write(const char *data, qint64 len) override;
    bool extension(Extension extension, const ExtensionOption *option = nullptr,
        ExtensionReturn *output = nullptr) override;
    bool supportsExtension(Extension extension) const override;

    // Makes the open file readable and writable by its owner only and, when
    // the server serves it, gives it to this process's user, so that a file
    // written with the server's rights (one that holds secrets) is this
    // user's own and nobody else's. Refuses a file that the engine's name
    // reaches through a link or that has other names. False on failure.
    bool makePrivate();

    // Gives the open file the permission bits mode (0644 or 0600) and leaves
    // it the owner that wrote it: the server's, root, while the client is
    // active. Refuses a file reached through a link or that has other names.
    bool setOpenFileMode(mode_t mode);

    // Puts the open file, which this engine wrote under a name beside target,
    // in target's place, where the file is open: in the server while it
    // serves the engine. keepOwnerAndMode: the file first takes target's
    // owner, group and mode. See TargetFileSystem::Local::replaceWithOpenFile;
    // the engine must still be closed afterwards. False with the reason in
    // reason otherwise.
    bool replaceTarget(const QString &target, bool keepOwnerAndMode, QString *reason);

    // What the open file is now (see EntryIdentity), taken on its descriptor
    // where it is open: in the server while it serves the engine, so that a
    // file in a folder this process may not look into is known all the
    // same. Invalid, with the reason in reason, when it cannot be told.
    EntryIdentity openFileIdentity(QString *reason);

    bool atEnd() const;
    QFile::FileError error() const;
    QString errorString() const;

    // Whether the engine's own path lies in root's own folders.
    bool servesOwnPath() const;

private:
    // Who does a call: the server, this process, or nobody, for work in
    // root's own folders while the server cannot be reached. Such work
    // fails with a reason that names the server; what only looks at a path
    // is then answered by this process, with its user's rights.
    enum class Side { Server, Local, Unreachable };
    Side sideFor(bool rootsOwn) const;
    Side side() const;
    bool connected() const;
    // For making or removing the folder.
    Side sideForFolder(const QString &folder) const;
    // For a call that also works at otherPath: the server only while
    // otherPath lies in root's own folders too; otherwise this process does
    // it, with its user's rights.
    Side sideForOther(const QString &otherPath) const;
    // Set the engine's error for work the server was to do; both false.
    bool unreachable() const;
    bool lost(const Error &error) const;
    // Take over the local engine's error after a failed operation, so that
    // QFile reports why.
    bool localChecked(bool ok) const;
    // Takes over the served engine's error after a failed operation, so that
    // QFile reports why.
    bool checked(bool ok);
    // A change: made by the server where it serves the path and by this
    // process otherwise; failed, with a reason naming the server, while the
    // server cannot be reached. failure is the failing result (false, or a
    // count of -1); a local failure takes over the local engine's reason.
    template <typename R, typename Remote, typename Local>
    R change(Side side, R failure, Remote remote, Local local) const;
    // A look at the path: the server's answer where it serves the path,
    // this process's otherwise.
    template <typename Remote, typename Local>
    auto look(Remote remote, Local local) const -> decltype(local());
    // The served engine's answer to the command name.
    template <typename R, typename A1 = Dummy *, typename A2 = Dummy *>
    R ask(const char *name, const A1 &arg1 = nullptr, const A2 &arg2 = nullptr) const;
    // A request to the served engine, sent once the answers to the writes
    // before it are in.
    template <typename R, typename A1, typename A2, typename A3>
    R request(const QString &name, const A1 &arg1, const A2 &arg2, const A3 &arg3) const;
    qint64 readChunks(const char *command, char *data, qint64 maxlen);
    qint64 writeChunks(const char *data, qint64 len);
    // Takes the answer to the oldest write still unanswered; a write that
    // fell short fails the file (see m_writeFailed) with the server's reason.
    void settleOldestWrite() const;
    // Takes the answers to all writes still unanswered.
    void settleWrites() const;
    // False, the reason set, once a write the server answered late fell short.
    bool writesWentThrough() const;

    // Connects, where it is not yet, and hands the server the engine's
    // name, once: an engine that only answers questions about its name (a
    // QFileInfo asked whether a path is relative, or for its absolute form)
    // never costs the server a connection. False when that failed.
    bool reachServer();

    QFSFileEngine m_fsFileEngine;
    QString m_fileName;
    bool m_servesOwnPath = false;
    bool m_namedOnServer = false;
    // Writes to the server go out without waiting for each answer, so that
    // the server writes while this process makes the next data: the sizes of
    // those whose answer is still to come, oldest first, and their sum. A
    // write that fell short fails every later write, flush, sync and close
    // of the file, until it is opened again.
    mutable QVector<qint64> m_unansweredWrites;
    mutable qint64 m_unansweredBytes = 0;
    mutable bool m_writeFailed = false;
    // Whether the server's reason for that was taken over.
    mutable bool m_writeReasonTaken = false;
};

// The entries of a remote directory listing, fetched at once.
class RemoteFileEngineIterator : public QAbstractFileEngineIterator
{
public:
    RemoteFileEngineIterator(QDir::Filters filters, const QStringList &nameFilters, const QStringList &entries);

    bool hasNext() const override;
    QString next() override;
    QString currentFileName() const override;

private:
    int m_index = -1;
    QStringList m_entries;
};

} // namespace Vantle
