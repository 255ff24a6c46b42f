#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QString>

class QIODevice;

namespace Vantle {

// Vocabulary of the local-socket protocol between the user-interface process
// and the privileged server. Both ends are the same executable.
namespace Protocol {

enum Mode {
    Debug = 0,
    Production = 1
};

enum StartAs {
    User = 0,
    SuperUser = 1
};

inline constexpr char ModeDebug[] = "DEBUG";
inline constexpr char ModeProduction[] = "PRODUCTION";

inline constexpr char DefaultSocket[] = "vtl_srv";

// The default of the debug-mode key. Use debugServerKey(): the environment
// variable DebugServerKeyVariable replaces this value when it is set.
inline constexpr char DebugServerKey[] = "VantleDebugServerKeyVtl";
static_assert(sizeof(DebugServerKey) == 24, "the debug key is 23 letters");
inline constexpr char DebugServerKeyVariable[] = "VANTLE_DEBUG_SERVER_KEY";

// The key of a debug-mode server or client when none is given, and the
// initial key of client and server objects.
QString debugServerKey();

inline constexpr char Authorize[] = "Authorize";
inline constexpr char Create[] = "Create";
inline constexpr char Destroy[] = "Destroy";
inline constexpr char GetQProcessSignals[] = "GetQProcessSignals";
inline constexpr char Shutdown[] = "Shutdown";
inline constexpr char Reply[] = "Reply";
// The answer to a command the server does not know; its data block holds that
// command's name (QString), so that a waiting getter learns it gets no value.
inline constexpr char UnknownCommand[] = "UnknownCommand";

inline constexpr char QProcess[] = "QProcess";
inline constexpr char QSettings[] = "QSettings";
inline constexpr char QAbstractFileEngine[] = "QAbstractFileEngine";

// Object commands: the served object's type, "::" and the method.
inline constexpr char QProcessStart3Arg[] = "QProcess::start3";
inline constexpr char QProcessStart2Arg[] = "QProcess::start2";
inline constexpr char QProcessWaitForStarted[] = "QProcess::waitForStarted";
inline constexpr char QProcessWaitForFinished[] = "QProcess::waitForFinished";
inline constexpr char QProcessState[] = "QProcess::state";
inline constexpr char QProcessExitCode[] = "QProcess::exitCode";
inline constexpr char QProcessExitStatus[] = "QProcess::exitStatus";
inline constexpr char QProcessErrorString[] = "QProcess::errorString";
inline constexpr char QProcessReadAll[] = "QProcess::readAll";
inline constexpr char QProcessReadAllStandardOutput[] = "QProcess::readAllStandardOutput";
inline constexpr char QProcessReadAllStandardError[] = "QProcess::readAllStandardError";
inline constexpr char QProcessWrite[] = "QProcess::write";
inline constexpr char QProcessCloseWriteChannel[] = "QProcess::closeWriteChannel";
inline constexpr char QProcessTerminate[] = "QProcess::terminate";
inline constexpr char QProcessKill[] = "QProcess::kill";
inline constexpr char QProcessReadChannel[] = "QProcess::readChannel";
inline constexpr char QProcessSetReadChannel[] = "QProcess::setReadChannel";
inline constexpr char QProcessProcessChannelMode[] = "QProcess::processChannelMode";
inline constexpr char QProcessSetProcessChannelMode[] = "QProcess::setProcessChannelMode";
inline constexpr char QProcessWorkingDirectory[] = "QProcess::workingDirectory";
inline constexpr char QProcessSetWorkingDirectory[] = "QProcess::setWorkingDirectory";
inline constexpr char QProcessEnvironment[] = "QProcess::environment";
inline constexpr char QProcessSetEnvironment[] = "QProcess::setEnvironment";
inline constexpr char QProcessStartDetached[] = "QProcess::startDetached";
// Not a QProcess method: NAME=VALUE pairs put over the server's own
// environment, which the program then starts with; nothing of the client's
// environment reaches it.
inline constexpr char QProcessSetEnvironmentOverrides[] = "QProcess::setEnvironmentOverrides";
// Names of the records of a served process's signals.
inline constexpr char QProcessSignalBytesWritten[] = "QProcess::bytesWritten";
inline constexpr char QProcessSignalAboutToClose[] = "QProcess::aboutToClose";
inline constexpr char QProcessSignalReadChannelFinished[] = "QProcess::readChannelFinished";
inline constexpr char QProcessSignalError[] = "QProcess::error";
inline constexpr char QProcessSignalReadyReadStandardOutput[] = "QProcess::readyReadStandardOutput";
inline constexpr char QProcessSignalReadyReadStandardError[] = "QProcess::readyReadStandardError";
inline constexpr char QProcessSignalFinished[] = "QProcess::finished";
inline constexpr char QProcessSignalReadyRead[] = "QProcess::readyRead";
inline constexpr char QProcessSignalStarted[] = "QProcess::started";
inline constexpr char QProcessSignalStateChanged[] = "QProcess::stateChanged";
inline constexpr char QSettingsAllKeys[] = "QSettings::allKeys";
inline constexpr char QSettingsApplicationName[] = "QSettings::applicationName";
inline constexpr char QSettingsOrganizationName[] = "QSettings::organizationName";
inline constexpr char QSettingsFileName[] = "QSettings::fileName";
inline constexpr char QSettingsBeginGroup[] = "QSettings::beginGroup";
inline constexpr char QSettingsEndGroup[] = "QSettings::endGroup";
inline constexpr char QSettingsGroup[] = "QSettings::group";
inline constexpr char QSettingsBeginReadArray[] = "QSettings::beginReadArray";
inline constexpr char QSettingsBeginWriteArray[] = "QSettings::beginWriteArray";
inline constexpr char QSettingsSetArrayIndex[] = "QSettings::setArrayIndex";
inline constexpr char QSettingsEndArray[] = "QSettings::endArray";
inline constexpr char QSettingsChildGroups[] = "QSettings::childGroups";
inline constexpr char QSettingsChildKeys[] = "QSettings::childKeys";
inline constexpr char QSettingsClear[] = "QSettings::clear";
inline constexpr char QSettingsContains[] = "QSettings::contains";
inline constexpr char QSettingsRemove[] = "QSettings::remove";
inline constexpr char QSettingsSetValue[] = "QSettings::setValue";
inline constexpr char QSettingsValue[] = "QSettings::value";
inline constexpr char QSettingsSync[] = "QSettings::sync";
inline constexpr char QSettingsStatus[] = "QSettings::status";
inline constexpr char QSettingsIsWritable[] = "QSettings::isWritable";
inline constexpr char QSettingsFallbacksEnabled[] = "QSettings::fallbacksEnabled";
inline constexpr char QSettingsSetFallbacksEnabled[] = "QSettings::setFallbacksEnabled";
inline constexpr char QAbstractFileEngineAtEnd[] = "QAbstractFileEngine::atEnd";
inline constexpr char QAbstractFileEngineCaseSensitive[] = "QAbstractFileEngine::caseSensitive";
inline constexpr char QAbstractFileEngineClose[] = "QAbstractFileEngine::close";
inline constexpr char QAbstractFileEngineCopy[] = "QAbstractFileEngine::copy";
inline constexpr char QAbstractFileEngineEntryList[] = "QAbstractFileEngine::entryList";
inline constexpr char QAbstractFileEngineError[] = "QAbstractFileEngine::error";
inline constexpr char QAbstractFileEngineErrorString[] = "QAbstractFileEngine::errorString";
inline constexpr char QAbstractFileEngineFileFlags[] = "QAbstractFileEngine::fileFlags";
inline constexpr char QAbstractFileEngineFileName[] = "QAbstractFileEngine::fileName";
inline constexpr char QAbstractFileEngineFlush[] = "QAbstractFileEngine::flush";
inline constexpr char QAbstractFileEngineHandle[] = "QAbstractFileEngine::handle";
inline constexpr char QAbstractFileEngineIsRelativePath[] = "QAbstractFileEngine::isRelativePath";
inline constexpr char QAbstractFileEngineIsSequential[] = "QAbstractFileEngine::isSequential";
inline constexpr char QAbstractFileEngineLink[] = "QAbstractFileEngine::link";
inline constexpr char QAbstractFileEngineMkdir[] = "QAbstractFileEngine::mkdir";
inline constexpr char QAbstractFileEngineOpen[] = "QAbstractFileEngine::open";
inline constexpr char QAbstractFileEngineOwner[] = "QAbstractFileEngine::owner";
inline constexpr char QAbstractFileEngineOwnerId[] = "QAbstractFileEngine::ownerId";
inline constexpr char QAbstractFileEnginePos[] = "QAbstractFileEngine::pos";
inline constexpr char QAbstractFileEngineRead[] = "QAbstractFileEngine::read";
inline constexpr char QAbstractFileEngineReadLine[] = "QAbstractFileEngine::readLine";
inline constexpr char QAbstractFileEngineRemove[] = "QAbstractFileEngine::remove";
inline constexpr char QAbstractFileEngineRename[] = "QAbstractFileEngine::rename";
inline constexpr char QAbstractFileEngineRenameOverwrite[] = "QAbstractFileEngine::renameOverwrite";
inline constexpr char QAbstractFileEngineRmdir[] = "QAbstractFileEngine::rmdir";
inline constexpr char QAbstractFileEngineSeek[] = "QAbstractFileEngine::seek";
inline constexpr char QAbstractFileEngineSetFileName[] = "QAbstractFileEngine::setFileName";
inline constexpr char QAbstractFileEngineSetPermissions[] = "QAbstractFileEngine::setPermissions";
inline constexpr char QAbstractFileEngineSetSize[] = "QAbstractFileEngine::setSize";
inline constexpr char QAbstractFileEngineSize[] = "QAbstractFileEngine::size";
inline constexpr char QAbstractFileEngineSyncToDisk[] = "QAbstractFileEngine::syncToDisk";
inline constexpr char QAbstractFileEngineWrite[] = "QAbstractFileEngine::write";
inline constexpr char QAbstractFileEngineFileTime[] = "QAbstractFileEngine::fileTime";
inline constexpr char QAbstractFileEngineSupportsExtension[] = "QAbstractFileEngine::supportsExtension";
inline constexpr char QAbstractFileEngineExtension[] = "QAbstractFileEngine::extension";
// Not a QAbstractFileEngine method: makes the served engine's open file the
// connected client's own, readable and writable by its owner only (files that
// hold the client's secrets, written with the server's rights).
inline constexpr char QAbstractFileEngineMakePrivate[] = "QAbstractFileEngine::makePrivate";
// Not a QAbstractFileEngine method: gives the served engine's open file,
// which stays the server's (root's), the permission bits sent: 0644 for a
// file every user reads, 0600 for one that holds root's secrets.
inline constexpr char QAbstractFileEngineSetOpenFileMode[] = "QAbstractFileEngine::setOpenFileMode";
// Not a QAbstractFileEngine method: puts the served engine's open file, which
// it wrote under a name beside the target, in the target's place (target
// path, whether it takes the target's owner, group and mode); answers a
// QPair<bool, QString> as the FileSystem calls do. See
// TargetFileSystem::Local::replaceWithOpenFile.
inline constexpr char QAbstractFileEngineReplaceTarget[] = "QAbstractFileEngine::replaceTarget";
// Not a QAbstractFileEngine method: what the served engine's open file is
// (its device, inode, size and modification time, see EntryIdentity), taken
// on its descriptor; answers a QPair<EntryIdentity, QString>, the reason
// when it cannot be told.
inline constexpr char QAbstractFileEngineOpenFileIdentity[] = "QAbstractFileEngine::openFileIdentity";

// Calls on paths below a target that no file engine offers; no served object
// holds them. Each answers a QPair<bool, QString>: whether it worked, and the
// system's reason when not (the reserved name for "reserveBeside"). The first
// argument is always the path the call works on.
inline constexpr char FileSystem[] = "FileSystem";
inline constexpr char FileSystemRenameNoReplace[] = "FileSystem::renameNoReplace";
inline constexpr char FileSystemRenameReplacing[] = "FileSystem::renameReplacing";
inline constexpr char FileSystemCreateLink[] = "FileSystem::createLink";
inline constexpr char FileSystemMakeFolder[] = "FileSystem::makeFolder";
inline constexpr char FileSystemRemoveFolder[] = "FileSystem::removeFolder";
inline constexpr char FileSystemRemoveEntry[] = "FileSystem::removeEntry";
inline constexpr char FileSystemSetTimes[] = "FileSystem::setTimes";
inline constexpr char FileSystemSetMode[] = "FileSystem::setMode";
inline constexpr char FileSystemReserveBeside[] = "FileSystem::reserveBeside";
inline constexpr char FileSystemCopyKeepingTimes[] = "FileSystem::copyKeepingTimes";
inline constexpr char FileSystemAppendToFile[] = "FileSystem::appendToFile";
inline constexpr char FileSystemSyncToDisk[] = "FileSystem::syncToDisk";
// The path and the data, appended without a sync of its own.
inline constexpr char FileSystemAppendWithoutSync[] = "FileSystem::appendWithoutSync";
inline constexpr char FileSystemCopyAsBackup[] = "FileSystem::copyAsBackup";
// The path, the data and the list of mode, owner and group (quint32 each).
inline constexpr char FileSystemCreateFile[] = "FileSystem::createFile";
// Not a path: the files of TargetFileSystem::createFiles, as one data
// block (see TargetFileSystem::writeNewFiles); answers how many were made,
// the stage of the one that failed, its reason and the identity of each
// file made.
inline constexpr char FileSystemCreateFiles[] = "FileSystem::createFiles";
// The path, the backup's name and how links are copied.
inline constexpr char FileSystemMakeBackupAs[] = "FileSystem::makeBackupAs";
// The path; answers the identity of the file there as text.
inline constexpr char FileSystemIdentify[] = "FileSystem::identify";
// The file, the backup and the identity of the file edited, as text.
inline constexpr char FileSystemWriteBackInto[] = "FileSystem::writeBackInto";

// The most bytes the server reads for one read or readLine request, and the
// most a client sends in one write request; more takes several requests.
inline constexpr qint64 MaxReadLength = 1024 * 1024;

// Data blocks are written as Qt 5.6 wrote them, whatever Qt runs the peer.
inline constexpr int DataStreamVersion = QDataStream::Qt_5_6;

// The longest packet a connection accepts before it is authorized: an
// "Authorize" carries only a key, so anything longer is refused unread.
inline constexpr qint32 MaxUnauthorizedPacketLength = 4096;
// The longest packet an authorized connection accepts; a longer announced
// length ends the connection instead of making the server buffer it.
inline constexpr qint32 MaxPacketLength = 64 * 1024 * 1024;

// A connection that has not authorized within this time (ms) is closed.
inline constexpr int AuthorizationTimeout = 10000;
// Connections that may wait for authorization at the same time; further ones
// are closed as they are accepted.
inline constexpr int MaxUnauthorizedConnections = 32;

// The longest key a production server reads from its standard input, in bytes.
inline constexpr int MaxKeyLength = 1024;

} // namespace Protocol

// Writes one packet: a native-order 32-bit length, the command bytes, a NUL
// byte and the data block. Does not flush. A device that refuses a write ends
// the attempt; the packet is then incomplete and the peer never reads it.
void sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data);

// Takes one whole packet off the device. False while no whole packet is
// buffered; the device's bytes and the outputs are then untouched. A packet
// that announces a negative length is never whole.
bool receivePacket(QIODevice *device, QByteArray *command, QByteArray *data);

// The length that the next packet on the device announces, without consuming
// anything. False while fewer than 4 bytes are buffered.
bool peekPacketLength(QIODevice *device, qint32 *length);

} // namespace Vantle
