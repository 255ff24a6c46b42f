#include "core/packagemanagercore_p.h"
#include "core/progresscoordinator.h"
#include "data/binarycontent.h"
#include "data/fileio.h"
#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "foundation/messageboxhandler.h"
#include "foundation/selfrestarter.h"
#include "metadata/packagesinfo.h"
#include "operations/copyoperation.h"
#include "operations/keptasidejournal.h"
#include "operations/updateoperation.h"
#include "server/adminauthorization.h"
#include "server/atomicsave.h"
#include "server/remoteclient.h"
#include "server/targetfilesystem.h"
#include "platform/oserror.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QScopeGuard>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QTextStream>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vantle {

namespace {

const QString replacementKey = QStringLiteral("DefaultResourceReplacement");

const QFileDevice::Permissions executableMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                QFileDevice::ReadOther | QFileDevice::ExeOther;
const QFileDevice::Permissions dataMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

QString tr(const char *text)
{
    return PackageManagerCorePrivate::tr(text);
}

const QString configResource = QStringLiteral("/metadata/installer-config/config.xml");

// Whether the configuration text holds a password: a password element with
// text, or a URL with one in it.
bool holdsCredentials(QIODevice *config)
{
    QXmlStreamReader reader(config);
    while (reader.readNextStartElement() || !reader.atEnd()) {
        if (!reader.isStartElement()) {
            continue;
        }
        const QString name = reader.name().toString();
        if (name.endsWith(QLatin1String("Password"), Qt::CaseInsensitive)
            || name.compare(QLatin1String("Url"), Qt::CaseInsensitive) == 0) {
            const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            if (name.endsWith(QLatin1String("Password"), Qt::CaseInsensitive) ? !text.isEmpty()
                                                                                : !QUrl(text).password().isEmpty()) {
                return true;
            }
        }
    }
    return false;
}

// Whether the meta resources going into the tool's data carry repository
// credentials in their copy of the configuration: that of the running
// program, or that of the replacement resource which takes its place. The
// tool reads the credentials from its own settings files, which only their
// owner may read; the data must then be kept to the owner as well. A
// replacement that cannot be looked into is taken to hold them.
bool dataHoldsCredentials(const QString &replacement)
{
    if (replacement.isEmpty()) {
        QFile config(QLatin1Char(':') + configResource);
        return config.open(QIODevice::ReadOnly) && holdsCredentials(&config);
    }
    const QString root = QStringLiteral("/vantle-credential-check");
    if (!QResource::registerResource(replacement, root)) {
        return true;
    }
    bool result = true;
    {
        QFile config(QLatin1Char(':') + root + configResource);
        if (config.open(QIODevice::ReadOnly)) {
            result = holdsCredentials(&config);
        }
    }
    QResource::unregisterResource(replacement, root);
    return result;
}

// The configuration's text without its passwords: an element whose name ends
// in "Password" keeps no text, a URL no password. Empty when the text cannot
// be read as XML.
QByteArray configWithoutPasswords(const QByteArray &config)
{
    QByteArray result;
    QXmlStreamReader reader(config);
    QXmlStreamWriter writer(&result);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError()) {
            return QByteArray();
        }
        if (reader.isStartDocument()) {
            // A declaration only where there was one; UTF-8 whatever it
            // said: the text is written so.
            const QString version = reader.documentVersion().toString();
            if (reader.isStandaloneDocument()) {
                writer.writeStartDocument(version, true);
            } else if (!version.isEmpty()) {
                writer.writeStartDocument(version);
            }
            continue;
        }
        if (!reader.isStartElement()) {
            writer.writeCurrentToken(reader);
            continue;
        }
        const QString name = reader.qualifiedName().toString();
        const bool password = name.endsWith(QLatin1String("Password"), Qt::CaseInsensitive);
        const bool url = name.compare(QLatin1String("Url"), Qt::CaseInsensitive) == 0;
        if (!password && !url) {
            writer.writeCurrentToken(reader);
            continue;
        }
        const QXmlStreamAttributes attributes = reader.attributes();
        const QString text = reader.readElementText(QXmlStreamReader::IncludeChildElements);
        if (reader.hasError()) {
            return QByteArray();
        }
        writer.writeStartElement(name);
        writer.writeAttributes(attributes);
        if (url) {
            QUrl parsed(text.trimmed());
            if (parsed.password().isEmpty()) {
                writer.writeCharacters(text);
            } else {
                parsed.setPassword(QString());
                writer.writeCharacters(parsed.toString());
            }
        }
        writer.writeEndElement();
    }
    return result;
}

// The compiled resource tree without the passwords of its configuration
// "installer-config/config.xml": the configuration's data is cleared where
// it was, and the text without passwords added behind the other data, not
// compressed; nothing else moves but the names and the tree, which follow
// the data. Empty when the tree is not one that can be changed so.
QByteArray resourceTreeWithoutPasswords(const QByteArray &tree)
{
    const auto u16 = [&tree](qint64 at, bool *ok) -> quint32 {
        if (at < 0 || at + 2 > tree.size()) {
            *ok = false;
            return 0;
        }
        return qFromBigEndian<quint16>(tree.constData() + at);
    };
    const auto u32 = [&tree](qint64 at, bool *ok) -> quint32 {
        if (at < 0 || at + 4 > tree.size()) {
            *ok = false;
            return 0;
        }
        return qFromBigEndian<quint32>(tree.constData() + at);
    };
    bool ok = tree.startsWith("qres");
    const quint32 version = u32(4, &ok);
    const qint64 treeOffset = u32(8, &ok);
    const qint64 dataOffset = u32(12, &ok);
    const qint64 namesOffset = u32(16, &ok);
    if (!ok || version < 1 || version > 3) {
        return QByteArray();
    }
    const qint64 nodeSize = version >= 2 ? 22 : 14;
    enum : quint32 { Compressed = 0x01, Directory = 0x02, CompressedZstd = 0x04 };
    const auto nameOf = [&](qint64 node) {
        const qint64 at = namesOffset + u32(treeOffset + node * nodeSize, &ok);
        const quint32 length = u16(at, &ok);
        if (!ok || at + 6 + qint64(length) * 2 > tree.size()) {
            ok = false;
            return QString();
        }
        QString name(int(length), Qt::Uninitialized);
        for (quint32 i = 0; i < length; ++i) {
            name[int(i)] = QChar(ushort(qFromBigEndian<quint16>(tree.constData() + at + 6 + i * 2)));
        }
        return name;
    };
    // The child of folder node named name, or -1.
    const auto child = [&](qint64 folder, const QString &name) -> qint64 {
        const qint64 at = treeOffset + folder * nodeSize;
        if (!(u16(at + 4, &ok) & Directory)) {
            return -1;
        }
        const quint32 count = u32(at + 6, &ok);
        const quint32 first = u32(at + 10, &ok);
        for (quint32 i = 0; ok && i < count && i < 65536; ++i) {
            if (nameOf(first + i) == name) {
                return first + i;
            }
        }
        return -1;
    };
    // Below the tree's root, or below its "metadata" (a replacement made so).
    qint64 node = child(0, QStringLiteral("installer-config"));
    if (node < 0 && ok) {
        node = child(0, QStringLiteral("metadata"));
        node = node < 0 ? -1 : child(node, QStringLiteral("installer-config"));
    }
    node = node < 0 ? -1 : child(node, QStringLiteral("config.xml"));
    const qint64 at = treeOffset + node * nodeSize;
    const quint32 flags = node < 0 ? 0 : u16(at + 4, &ok);
    if (!ok || node < 0 || (flags & (Directory | CompressedZstd))) {
        return QByteArray();
    }
    const qint64 blob = dataOffset + u32(at + 10, &ok);
    const qint64 size = u32(blob, &ok);
    if (!ok || blob + 4 + size > tree.size()) {
        return QByteArray();
    }
    const QByteArray stored = tree.mid(int(blob + 4), int(size));
    const QByteArray config = (flags & Compressed) ? qUncompress(stored) : stored;
    const QByteArray stripped = configWithoutPasswords(config);
    if (stripped.isEmpty()) {
        return QByteArray();
    }
    // The data ends where the next part begins, or with the tree.
    qint64 dataEnd = tree.size();
    for (const qint64 part : {treeOffset, namesOffset}) {
        if (part > dataOffset) {
            dataEnd = qMin(dataEnd, part);
        }
    }
    if (blob + 4 + size > dataEnd) {
        return QByteArray();
    }
    QByteArray result = tree;
    std::memset(result.data() + blob + 4, 0, size_t(size));
    QByteArray added(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(stripped.size()), added.data());
    added += stripped;
    result.insert(int(dataEnd), added);
    const auto put32 = [&result](qint64 where, quint32 value) { qToBigEndian<quint32>(value, result.data() + where); };
    const auto moved = [&](qint64 offset) { return offset >= dataEnd ? offset + added.size() : offset; };
    put32(8, quint32(moved(treeOffset)));
    put32(16, quint32(moved(namesOffset)));
    const qint64 newNode = moved(treeOffset) + node * nodeSize;
    qToBigEndian<quint16>(quint16(flags & ~Compressed), result.data() + newNode + 4);
    put32(newNode + 10, quint32(dataEnd - dataOffset));
    return result;
}

// Whether the configuration in the compiled resource tree holds a password;
// true as well for a tree that cannot be looked into.
bool treeHoldsCredentials(const QByteArray &tree)
{
    const QString root = QStringLiteral("/vantle-credential-tree");
    const auto *data = reinterpret_cast<const uchar *>(tree.constData());
    if (!QResource::registerResource(data, root)) {
        return true;
    }
    bool result = false;
    for (const QString &path : {QStringLiteral("/installer-config/config.xml"), configResource}) {
        QFile config(QLatin1Char(':') + root + path);
        if (config.open(QIODevice::ReadOnly) && holdsCredentials(&config)) {
            result = true;
        }
    }
    QResource::unregisterResource(data, root);
    return result;
}

// The installer data in the bundle of the executable at path: its folder's
// sibling "Resources" holds "installer.dat".
QString ownInstallerData(const QString &executable)
{
    QDir resources(QFileInfo(executable).absolutePath());
    resources.cdUp();
    resources.cd(QStringLiteral("Resources"));
    return resources.absoluteFilePath(QStringLiteral("installer.dat"));
}

// Refuses a folder that is not really below the target directory: a link on
// the way would carry the tool's files, and the later renames, elsewhere.
void checkBelowTarget(const QString &folder, const QString &targetDir)
{
    const QString realTarget = QFileInfo(targetDir).canonicalFilePath();
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    if (realTarget.isEmpty() || realFolder.isEmpty() ||
        (realFolder != realTarget && !realFolder.startsWith(realTarget + QLatin1Char('/')))) {
        throw Error(tr("Refusing to write the maintenance tool into %1: it is not inside the target directory %2.")
                        .arg(folder, targetDir));
    }
}

// The file open in file, as it is now: by its descriptor where this process
// holds one, else (the privileged server writes it) by its name.
EntryIdentity identityOfOpen(QFile *file)
{
    if (file->handle() >= 0) {
        return EntryIdentity::ofDescriptor(file->handle());
    }
    // A served file's writes go out without waiting for their answers, and
    // its flush does not wait for them either; the server answers in the
    // order it is asked, so once it has told the size every write before
    // has landed, and the file looked at by its name is the one they left.
    file->size();
    return EntryIdentity::of(file->fileName());
}

// A fresh file for writing that takes path's place once it is whole: the
// first free name "<path>.new[.N]" beside it, named in the run's journal
// (when one is open) before it is made and made exclusively, so that an
// entry of that name (the user's own, a link planted there) is neither
// removed nor written through, and a start after a kill removes the file
// the run made. Its name goes into made (when not null) before it is made:
// a create whose answer was lost with the privileged server may have made
// it all the same. Answers the name.
QString createPassing(QFile *file, const QString &path, QStringList *made)
{
    const auto beforeWrite = [made](const QString &, const QString &passing, QString *why) {
        if (!KeptAsideJournal::recordCreated({passing}, why, true)) {
            return false;
        }
        if (made) {
            made->append(passing);
        }
        return true;
    };
    const auto make = [file, made](const QString &name, QString *reason) {
        file->setFileName(name);
        if (!TargetFileSystem::isServed(name)) {
            // Named as made before it has its name: a start after a kill
            // tells the very file the run made from the user's entry put at
            // that name since, at every moment.
            EntryIdentity identity;
            QString why;
            if (!KeptAsideJournal::createPassingFile(name, &identity, &why)) {
                // Nothing the run made is at the name.
                if (made) {
                    made->removeAll(name);
                }
                *reason = tr("Cannot open file %1 for writing: %2").arg(name, why);
                return false;
            }
            // Opened again by its name, without truncating it (which would
            // change its time): only the very file made is written.
            if (file->open(QIODevice::ReadWrite | QIODevice::ExistingOnly) && identityOfOpen(file) == identity) {
                return true;
            }
            *reason = tr("Cannot open file %1 for writing: %2")
                          .arg(name, file->isOpen() ? tr("another entry took its name") : file->errorString());
            file->close();
            // The run's own file goes; another entry at its name stays.
            if (judge(identity, EntryIdentity::of(name)) != Ownership::Ours || TargetFileSystem::removeEntry(name)) {
                if (made) {
                    made->removeAll(name);
                }
            }
            return false;
        }
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Named as made the moment the server answers that it is.
            if (KeptAsideJournal::recordMaking({name}, {identityOfOpen(file)}, {}, reason)) {
                return true;
            }
            file->close();
            file->remove();
            return false;
        }
        // Not made: what is there, if anything, is another's. Unless the
        // server was lost with its answer: the file may be the one it made.
        if (made && !RemoteClient::instance().serverLost()) {
            made->removeAll(name);
        }
        *reason = tr("Cannot open file %1 for writing: %2").arg(name, file->errorString());
        return false;
    };
    QString reason;
    const QString name = makeFreePassingName(path, beforeWrite, make, &reason);
    if (name.isEmpty()) {
        throw Error(reason);
    }
    return name;
}

// Flushes and closes, so that a full disk shows here and not as a short file.
// The file is a passing one of the run's (createPassing()): named in the
// journal again as its last write left it, before the close, so that a kill
// at any moment after leaves a file that a start takes for the run's while
// it is that very file, unchanged.
void finish(QFile *file, QFileDevice::Permissions permissions)
{
    errno = 0;
    const bool flushed = file->flush();
    const QString reason = flushed ? QString() : writeFailureReason(file, errno);
    QString unnamed;
    const bool named = !flushed ||
        KeptAsideJournal::recordMaking({file->fileName()}, {identityOfOpen(file)}, {}, &unnamed);
    file->close();
    if (!flushed || file->error() != QFileDevice::NoError) {
        throw Error(tr("Could not write %1: %2").arg(file->fileName(), flushed ? file->errorString() : reason));
    }
    if (!named) {
        throw Error(unnamed);
    }
    if (!file->setPermissions(permissions)) {
        qDebug() << "Failed to write permissions for" << file->fileName();
    }
}

// One rename(2) of a file already on the disk over the old name: the old
// file stays whole until the new one takes its place, and the new name is
// on the disk after it.
void placeOver(const QString &from, const QString &to, const char *message)
{
    QString reason;
    if (!TargetFileSystem::renameReplacing(from, to, &reason)) {
        throw Error(tr(message).arg(to, reason));
    }
    if (!TargetFileSystem::syncToDisk(QFileInfo(to).absolutePath(), &reason)) {
        qWarning().noquote() << tr("Cannot sync the folder of %1: %2").arg(to, reason);
    }
}

// As placeOver(), the new file handed to the disk first: a power cut never
// leaves the name with a file not yet written.
void renameOver(const QString &from, const QString &to, const char *message)
{
    QString reason;
    if (!TargetFileSystem::syncToDisk(from, &reason)) {
        throw Error(tr(message).arg(to, reason));
    }
    placeOver(from, to, message);
}

// Scripts and the command line name these files, and they are deleted after
// use, maybe with rights the user lacks: they are opened and removed by this
// process alone (never through the privileged server), and only when they are
// regular files, so a link never makes the writer read or delete something else.
bool openOwnRegularFile(const QString &path, QFile *file)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        !file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool removeOwnFile(const QString &path, QString *reason)
{
    if (::unlink(QFile::encodeName(path).constData()) == 0) {
        return true;
    }
    *reason = osErrorText(errno);
    return false;
}

bool isRegularFile(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// The device and inode of the file at path itself; an inode of 0 when there
// is none. Read by this process, which may look into root's folders too.
QPair<dev_t, ino_t> fileIdentity(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return qMakePair(dev_t(0), ino_t(0));
    }
    return qMakePair(info.st_dev, info.st_ino);
}

bool entryExists(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// A rename the journal's commit names, of a file on the disk since then,
// after the data file took its place: one that fails is left to the next
// start, which the journal makes finish it, so the run is not failed for it.
void finishOwedRename(const QString &from, const QString &to)
{
    try {
        placeOver(from, to, "Could not write %1: %2");
    } catch (const Error &error) {
        qWarning().noquote() << tr("%1 The next start of the maintenance tool puts it in place.")
                                    .arg(error.message());
    }
}

// Hands everything written to the file system that holds path to the disk
// (syncfs(2)): the files a run extracted on its worker threads as well as its
// own. Any descriptor on that file system will do, so where path cannot be
// opened (a folder only the privileged server may read) the nearest folder
// above it on the same file system is taken, and sync(2) where there is none.
bool syncFileSystemOf(const QString &path, QString *reason)
{
    struct stat target;
    if (::stat(QFile::encodeName(path).constData(), &target) != 0) {
        *reason = osErrorText(errno);
        return false;
    }
    QString folder = QFileInfo(path).absoluteFilePath();
    for (;;) {
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat info;
        if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_dev == target.st_dev) {
            const bool synced = ::syncfs(fd) == 0;
            const int error = errno;
            ::close(fd);
            if (!synced) {
                *reason = osErrorText(error);
            }
            return synced;
        }
        if (fd >= 0) {
            ::close(fd);
        }
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder || (fd >= 0 && info.st_dev != target.st_dev)) {
            break;
        }
        folder = parent;
    }
    ::sync();
    return true;
}

// The components' dependencies as the installed-components record holds them;
// the installation run keeps that record current after every component.
PackageManagerCorePrivate::ComponentDependencies recordedDependencies(XoUpdater::PackagesInfo *packages)
{
    PackageManagerCorePrivate::ComponentDependencies dependencies;
    const QVector<XoUpdater::PackageInfo> records = packages->packageInfos();
    for (const XoUpdater::PackageInfo &record : records) {
        dependencies.append(qMakePair(record.name, record.dependencies));
    }
    return dependencies;
}

} // namespace

QString PackageManagerCorePrivate::writeMaintenanceToolBinary(QFile *input, qint64 size, bool writeStub,
                                                             QStringList *made)
{
    const QString toolPath = maintenanceToolName();
    qDebug() << "Writing maintenance tool:" << toolPath;
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(tr("Writing maintenance tool."));

    const QString folder = QFileInfo(toolPath).absolutePath();
    if (writeStub && !folder.endsWith(QLatin1String("Contents/MacOS"))) {
        throw Error(tr("Maintenance tool is not a bundle"));
    }
    checkBelowTarget(folder, targetDir());

    if (!input->seek(0)) {
        throw Error(tr("Failed to seek in file %1: %2").arg(input->fileName(), input->errorString()));
    }
    QFile executable;
    const QString target = createPassing(&executable, toolPath, made);
    try {
        appendData(&executable, input, size);
        finish(&executable, executableMode);
    } catch (const Error &) {
        executable.close();
        executable.remove();
        throw;
    }

    if (writeStub) {
        QDir resources(folder);
        resources.cdUp();
        resources.cd(QStringLiteral("Resources"));
        const QString stubPath = resources.absoluteFilePath(QStringLiteral("installer.dat"));
        QFile stub;
        createPassing(&stub, stubPath, made);
        try {
            appendInt64(&stub, 0);
            appendInt64(&stub, 0);
            appendInt64(&stub, 0);
            appendInt64(&stub, 4 * sizeof(qint64));
            appendInt64(&stub, Vantle::UninstallerMarker);
            appendInt64(&stub, qint64(InstallerCookie));
            finish(&stub, dataMode);
            renameOver(stub.fileName(), stubPath, "Could not write maintenance tool data to %1: %2");
        } catch (const Error &) {
            stub.close();
            stub.remove();
            // Without its stub the executable is of no use: nothing of this
            // write stays.
            executable.remove();
            throw;
        }
    }
    qDebug() << "Wrote permissions for maintenance tool.";
    return target;
}

void PackageManagerCorePrivate::writeMaintenanceToolBinaryData(QFileDevice *output, QFile *input,
                                                               const QList<XoUpdater::UpdateOperation *> &operations,
                                                               const BinaryLayout &layout, bool *passwordsLeft)
{
    const qint64 blockStart = output->pos();
    QVector<Range<qint64>> toCopy = layout.metaSegments;
    QVector<Range<qint64>> written;
    // Copies size bytes of source; a resource tree whose configuration holds
    // a password, when asked, without it.
    const auto appendSegment = [output, passwordsLeft](QFileDevice *source, qint64 size) {
        if (!passwordsLeft) {
            appendData(output, source, size);
            return;
        }
        const QByteArray tree = source->read(size);
        if (tree.size() != size) {
            throw Error(tr("Copy failed. Error: %1").arg(source->errorString()));
        }
        QByteArray kept = tree;
        if (treeHoldsCredentials(tree)) {
            const QByteArray stripped = resourceTreeWithoutPasswords(tree);
            if (!stripped.isEmpty() && !treeHoldsCredentials(stripped)) {
                kept = stripped;
            } else {
                *passwordsLeft = true;
            }
        }
        if (output->write(kept) != kept.size()) {
            throw Error(tr("Copy failed. Error: %1").arg(output->errorString()));
        }
    };

    const QString replacement = core->value(replacementKey);
    if (!replacement.isEmpty()) {
        QFile file;
        if (toCopy.isEmpty() || !openOwnRegularFile(replacement, &file)) {
            qWarning().noquote() << tr("Could not replace default resource with '%1'.").arg(replacement);
        } else {
            const qint64 start = output->pos();
            appendSegment(&file, file.size());
            written.append(Range<qint64>::fromStartAndEnd(start, output->pos()));
            toCopy.removeFirst();
            file.close();
            QString reason;
            if (!removeOwnFile(replacement, &reason)) {
                qWarning().noquote() << tr("Could not remove %1: %2").arg(replacement, reason);
            }
            core->setValue(replacementKey, QString());
        }
    }

    for (const Range<qint64> &segment : qAsConst(toCopy)) {
        if (!input->seek(segment.start())) {
            throw Error(tr("Failed to seek in file %1: %2").arg(input->fileName(), input->errorString()));
        }
        const qint64 start = output->pos();
        appendSegment(input, segment.length());
        written.append(Range<qint64>::fromStartAndEnd(start, output->pos()));
    }

    const qint64 operationsStart = output->pos();
    appendInt64(output, operations.count());
    for (XoUpdater::UpdateOperation *operation : operations) {
        operation->clearValue(QStringLiteral("installer"));
        operation->settleStoredValues();
        appendString(output, operation->name());
        appendString(output, operation->toXmlText());
        QCoreApplication::processEvents();
    }
    appendInt64(output, operations.count());
    const qint64 operationsEnd = output->pos();

    appendInt64(output, 0);
    const qint64 indexStart = output->pos();
    appendInt64(output, 0);
    appendInt64(output, 0);
    const qint64 indexEnd = output->pos();

    appendInt64Range(output, Range<qint64>::fromStartAndEnd(indexStart - blockStart, indexEnd - blockStart));
    for (const Range<qint64> &segment : qAsConst(written)) {
        appendInt64Range(output, segment.moved(-blockStart));
    }
    appendInt64Range(output, Range<qint64>::fromStartAndEnd(operationsStart - blockStart, operationsEnd - blockStart));
    appendInt64(output, written.count());
    // The size counts itself, the marker and the cookie the caller appends.
    appendInt64(output, output->pos() - blockStart + 24);
    appendInt64(output, Vantle::UninstallerMarker);
}

// The files of one write of the maintenance tool, and what the write made of
// them so far.
struct PackageManagerCorePrivate::ToolFiles
{
    QString target;
    // The executable, and the folder that holds it.
    QString toolPath;
    QString toolFolder;
    // The bundle's stub "installer.dat", beside the executable's folder.
    QString stub;
    QString dataFile;
    // The INI file, network.xml and the secrets file.
    QStringList settingsPaths;
    // The replacement executable a script gave, when it is a regular file.
    QString replacement;
    // Where the replacement is kept aside from the commit on, when it lies
    // below the target: the run's success takes it away, a start after a
    // kill too.
    QString replacementAside;
    // The device and inode of the replacement the tool was written from.
    QPair<dev_t, ino_t> replacementIdentity{0, 0};
    // Another file stands at the replacement's name: it is left alone.
    bool replacementChanged = false;
    // Where the data file's meta resources are copied from.
    QFile input;
    BinaryLayout layout;
    // The executable to write when no replacement is: empty when the one in
    // place stays.
    QString ownExecutable;
    bool newTool = false;
    bool replacementUsed = false;
    // The passing names the new executable and data file are written under.
    QString newExecutable;
    QString newDataFile;
    // The settings files written under their new names, with their final ones.
    QVector<QPair<QString, QString>> newSettings;
    // What this write made that is not in place yet, oldest first: the undo
    // of every step before the files take their places removes it again.
    QStringList unfinished;
};

void PackageManagerCorePrivate::writeMaintenanceTool(QList<XoUpdater::UpdateOperation *> operations, ToolWrite how)
{
    Q_ASSERT_X(isMainThread(), "writeMaintenanceTool", "called from a thread other than the main thread");
    // Without one, the commit would name nothing and a kill would leave the
    // record and data file apart.
    Q_ASSERT_X(how.through != ToolWrite::Journal || KeptAsideJournal::isOpen(), "writeMaintenanceTool",
               "a write through the journal with no journal open");
    ToolFiles files;
    files.target = targetDir();
    files.toolPath = maintenanceToolName();
    files.toolFolder = QFileInfo(files.toolPath).path();
    files.stub = QDir::cleanPath(files.toolFolder + QLatin1String("/../Resources/installer.dat"));
    files.dataFile = dataFilePath();
    for (const QString &name : maintenanceSettingsFileNames()) {
        files.settingsPaths.append(files.target + QLatin1Char('/') + name);
    }

    bool gainedAdminRights = false;
    if (!canWriteIn(files.target)) {
        // Rights the run holds already stay for the rest of it.
        gainedAdminRights = !AdminAuthorization::hasAdminRights() && !RemoteClient::instance().isActive();
        core->gainAdminRights();
    }
    const auto dropGainedRights = qScopeGuard([&gainedAdminRights, this] {
        if (gainedAdminRights) {
            core->dropAdminRights();
        }
    });

    // Undone with the run's operations, by its rollback.
    makeToolFolder(files, &operations);
    try {
        // Undone: each removes what it made, named in files.unfinished.
        nameNewStub(&files, how);
        readDataSource(&files);
        writeNewExecutable(&files, how);
        writeNewDataFile(&files, &operations);
        writeNewSettingsFiles(&files, how);
        // Past its first rename nothing is undone: the new tool is in place,
        // and what is owed of it is the journal's to finish.
        putNewFilesInPlace(&files, how);
    } catch (const Error &error) {
        files.input.close();
        regainServerToClean();
        // Before the commit: the run goes back, the replacement with it.
        putReplacementBack(&files);
        // Nothing but this writer reads the new files; the old tool stays whole.
        for (auto it = files.unfinished.crbegin(); it != files.unfinished.crend(); ++it) {
            QString reason;
            if (entryExists(*it) && !TargetFileSystem::removeEntry(*it, &reason)) {
                qWarning().noquote() << tr("Could not remove %1: %2").arg(*it, reason);
            }
        }
        setStatus(PackageManagerCore::Failure, error.message());
        needToWriteMaintenanceTool = false;
        throw Error(error.message());
    }
    dropReplacement(files);

    storedOperations.append(performedOperations);
    performedOperations.clear();
    needToWriteMaintenanceTool = false;
}

void PackageManagerCorePrivate::makeToolFolder(const ToolFiles &files, QList<XoUpdater::UpdateOperation *> *operations)
{
    if (!QDir(files.toolFolder).exists()) {
        XoUpdater::UpdateOperation *mkdir = createOwnedOperation(QStringLiteral("Mkdir"));
        mkdir->setArguments({files.toolFolder});
        performOperationThreaded(mkdir, Backup);
        const bool made = performOperationThreaded(mkdir, Perform);
        takeOwnedOperation(mkdir);
        // Recorded like the run's own operations, so that the stored list owns
        // it after the write and the uninstallation undoes it.
        performedOperations.append(mkdir);
        operations->append(mkdir);
        if (!made) {
            throw Error(mkdir->errorString());
        }
    }

    const QString sourceFolder = QCoreApplication::applicationDirPath();
    if (isInstaller() && isInBundle(sourceFolder)) {
        // Undone like the run's own operations: by its rollback when the tool
        // cannot be finished, by the uninstallation later.
        writeBundle(sourceFolder, files.toolFolder, files.toolPath, operations);
    }
}

void PackageManagerCorePrivate::nameNewStub(ToolFiles *files, ToolWrite how)
{
    // A tool in a bundle has a stub, written in place; one this write makes
    // goes again with the rest when the tool cannot be finished.
    if (files->toolFolder.endsWith(QLatin1String("Contents/MacOS"))) {
        if (!entryExists(files->stub)) {
            files->unfinished.append(files->stub);
            // Named as none too: a run killed before the tool is finished
            // leaves the next start no stub of a tool that is not there.
            QString reason;
            if (how.through == ToolWrite::Journal && !KeptAsideJournal::keepFile(files->stub, &reason)) {
                throw Error(reason);
            }
        }
    }
}

void PackageManagerCorePrivate::readDataSource(ToolFiles *files)
{
    const QString replacement = core->replaceVariables(installerBaseBinary);
    if (!replacement.isEmpty() && isRegularFile(replacement)) {
        qDebug() << "Got a replacement installer base binary:" << replacement;
        files->replacement = replacement;
    } else if (!replacement.isEmpty() && entryExists(replacement)) {
        qWarning().noquote() << tr("The replacement maintenance tool '%1' is not a regular file; the running "
                                   "executable is used.")
                                    .arg(replacement);
    } else if (!replacement.isEmpty()) {
        qWarning().noquote()
            << tr("The current maintenance tool could not be updated. '%1' does not exist. Please fix the "
                  "'setInstallerBaseBinary(<temp_installer_base_binary_path>)' call in your script.")
                   .arg(replacement);
    }

    // A maintenance tool copies its meta resources from its data file; an
    // installer, or a tool whose data file cannot be read, from the data of
    // an executable, which is then the tool's new executable too.
    bool haveLayout = false;
    if (isInstaller()) {
        if (QFileInfo::exists(files->dataFile)) {
            qWarning().noquote() << tr("Found binary data file '%1' but deliberately not used. Running as "
                                       "installer requires to read the resources from the application binary.")
                                        .arg(files->dataFile);
        }
    } else {
        try {
            files->input.setFileName(files->dataFile);
            openForRead(&files->input);
            files->layout = BinaryContent::binaryLayout(&files->input, DataFileCookie);
            haveLayout = true;
        } catch (const Error &error) {
            qDebug() << "Falling back to the bundle's own data:" << error.message();
            files->input.close();
        }
    }
    if (!haveLayout) {
        const QString executable = isInstaller() ? QCoreApplication::applicationFilePath() : files->toolPath;
        files->input.setFileName(ownInstallerData(executable));
        openForRead(&files->input);
        files->layout = BinaryContent::binaryLayout(&files->input, InstallerCookie);
        files->ownExecutable = executable;
    }
}

void PackageManagerCorePrivate::writeNewExecutable(ToolFiles *files, ToolWrite how)
{
    QString source = files->ownExecutable;
    if (how.executable == ToolWrite::AsAsked && !files->replacement.isEmpty()) {
        source = files->replacement;
    }
    if (source.isEmpty()) {
        return;
    }
    QFile file;
    if (source == files->replacement) {
        // Opened by this process alone: a script named it.
        errno = 0;
        if (!openOwnRegularFile(source, &file)) {
            throw Error(tr("Cannot open file %1 for reading: %2").arg(source, osErrorText(errno)));
        }
        struct stat read;
        if (::fstat(file.handle(), &read) == 0) {
            files->replacementIdentity = qMakePair(read.st_dev, read.st_ino);
        }
    } else {
        file.setFileName(source);
        openForRead(&file);
    }
    // A replacement that cannot be written fails the write like the data
    // file: the run goes back to the tool in place and keeps the replacement
    // for a later run.
    files->newExecutable = writeMaintenanceToolBinary(&file, file.size(), true, &files->unfinished);
    files->newTool = true;
    files->replacementUsed = source == files->replacement;
    if (files->replacementUsed) {
        qDebug() << "Wrote the binary with the new replacement.";
    }
}

void PackageManagerCorePrivate::writeNewDataFile(ToolFiles *files, QList<XoUpdater::UpdateOperation *> *operations)
{
    *operations = sortOperationsBasedOnComponentDependencies(
        *operations, recordedDependencies(updaterApplication.packagesInfo()));
    core->setValue(QStringLiteral("installedOperationAreSorted"), QStringLiteral("true"));

    // The data goes only into its own file: the executable is a plain
    // program without data of its own behind it, so there is nothing to
    // append to, and a failed write fails the run.
    // Owner only from before the first byte when the data carries a password.
    // An installation of root's serves every user: its data goes without the
    // passwords, which its secrets file keeps for root alone, and is read by
    // all, as its settings are.
    const bool secret = dataHoldsCredentials(core->value(replacementKey));
    const bool shared = secret && isSharedInstallation(targetDir());
    bool passwordsLeft = false;
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    checkBelowTarget(files->target, files->target);
    QFile newData;
    const QString newDataFile = createPassing(&newData, files->dataFile, &files->unfinished);
    files->newDataFile = newDataFile;
    if (secret && !newData.setPermissions(ownerOnly)) {
        throw Error(tr("Could not restrict the permissions of %1: %2").arg(newDataFile, newData.errorString()));
    }
    writeMaintenanceToolBinaryData(&newData, &files->input, *operations, files->layout,
        shared ? &passwordsLeft : nullptr);
    appendInt64(&newData, qint64(DataFileCookie));
    if (shared && passwordsLeft) {
        qWarning().noquote() << tr("The configuration in %1 holds repository passwords that cannot be taken out of "
                                   "it: only its owner may read it, and the maintenance tool works for no other user.")
                                    .arg(files->dataFile);
    } else if (shared) {
        qDebug().noquote() << "The repository passwords of the configuration are kept out of" << files->dataFile
                           << "which every user reads; the secrets file keeps them for root alone.";
    }
    finish(&newData, secret && (!shared || passwordsLeft) ? ownerOnly : dataMode);
    files->input.close();
}

void PackageManagerCorePrivate::writeNewSettingsFiles(ToolFiles *files, ToolWrite how)
{
    if (how.settings == ToolWrite::KeepSettings) {
        return;
    }
    if (how.through == ToolWrite::Alone) {
        // In place at once, each replaced whole; those this write makes go
        // with the rest when it fails.
        for (const QString &path : qAsConst(files->settingsPaths)) {
            if (!entryExists(path)) {
                files->unfinished.append(path);
            }
        }
        writeMaintenanceConfigFiles(ConfigFilesWrite::InPlace);
        return;
    }
    // Made by this write only: they go with the rest when it fails, the
    // first of them too.
    files->newSettings = writeMaintenanceConfigFiles(ConfigFilesWrite::Beside, &files->unfinished);
}

void PackageManagerCorePrivate::putNewFilesInPlace(ToolFiles *files, ToolWrite how)
{
    const QString newDataFile = files->newDataFile;
    // Renamed after the data file: the settings files, then the tool.
    QVector<QPair<QString, QString>> renamedAfter = files->newSettings;
    if (files->newTool) {
        renamedAfter.append(qMakePair(files->newExecutable, files->toolPath));
    }
    QString reason;
    for (const auto &file : qAsConst(renamedAfter)) {
        if (!TargetFileSystem::syncToDisk(file.first, &reason)) {
            throw Error(tr("Could not write %1: %2").arg(file.first, reason));
        }
    }
    if (!TargetFileSystem::syncToDisk(newDataFile, &reason)) {
        throw Error(tr("Could not write %1: %2").arg(newDataFile, reason));
    }

    if (how.through == ToolWrite::Journal) {
        keepReplacementAside(files);
        // Every file the run made below the target (the components' files
        // included) is on the disk before the commit makes the run a success
        // and the kept-aside copies of what they replace can go.
        if (!syncFileSystemOf(files->target, &reason)) {
            throw Error(tr("Could not write the files below %1 to the disk: %2").arg(files->target, reason));
        }
        // Every file of the new state is finished before the commit, which
        // names those renamed after the data file: a start after a kill puts
        // them in place once the data file has taken its.
        if (!KeptAsideJournal::commit(newDataFile, files->dataFile, renamedAfter, &reason) ||
            !updaterApplication.packagesInfo()->writeToDisk(&reason)) {
            throw Error(reason);
        }
        // Once the file the commit names has the data file's name, the run
        // has succeeded, whatever the rename answered: a privileged server
        // lost right after the rename answers nothing. Such a run is never
        // undone; it goes on to its end, with a new server where it can.
        const QPair<dev_t, ino_t> committed = fileIdentity(newDataFile);
        try {
            placeOver(newDataFile, files->dataFile, "Could not write maintenance tool binary data to %1: %2");
        } catch (const Error &error) {
            if (committed.second == 0 || fileIdentity(files->dataFile) != committed) {
                throw;
            }
            qWarning().noquote() << tr("%1 The data file took its place all the same: the run is finished.")
                                        .arg(error.message());
        }
        // Also where the rename was seen done while its answer was lost: a
        // new server finishes what the run still does as root.
        regainServerToFinish();
        // The run has succeeded: what is still owed is the journal's to
        // finish, now or at the next start, not the writer's to undo.
        files->unfinished.clear();
    } else {
        if (!entryExists(files->dataFile)) {
            // Made by this write: it goes again when a later rename fails.
            files->unfinished.append(files->dataFile);
        }
        renameOver(newDataFile, files->dataFile, "Could not write maintenance tool binary data to %1: %2");
        files->unfinished.removeAll(newDataFile);
    }

    // Written in place already when the write goes alone.
    for (const auto &file : qAsConst(files->newSettings)) {
        finishOwedRename(file.first, file.second);
    }
    XoSelfRestarter::setRestartOnQuit(false);

    if (files->newTool) {
        const bool restart =
            files->replacementUsed && isUpdater() && !statusCanceledOrFailed() && needsHardRestart;
        if (how.through == ToolWrite::Journal) {
            finishOwedRename(files->newExecutable, files->toolPath);
        } else {
            renameOver(files->newExecutable, files->toolPath, "Could not write maintenance tool to %1: %2");
        }
        files->unfinished.clear();
        XoSelfRestarter::setRestartOnQuit(restart);
        qDebug() << "Maintenance tool restart:" << (restart ? "true." : "false.");
    }
    files->unfinished.clear();
}

namespace {

// Starts a new privileged server in place of one the client found lost,
// saying why (what the run still does as root) and what follows when none
// can be started.
void startLostServerAgain(bool refused, const char *why, const char *otherwise)
{
    if (refused || !RemoteClient::instance().setAsideLostServer()) {
        return;
    }
    qWarning().noquote() << why;
    if (!RemoteClient::instance().startServer()) {
        qWarning().noquote() << otherwise;
    }
}

} // namespace

void PackageManagerCorePrivate::regainServerToFinish()
{
    startLostServerAgain(adminRightsRefused,
                         "The privileged server was lost after the run's data file took its place; starting it "
                         "again to finish the run.",
                         "The privileged server could not be started again: the next start of the maintenance "
                         "tool finishes the run.");
}

void PackageManagerCorePrivate::regainServerToClean()
{
    startLostServerAgain(adminRightsRefused,
                         "The privileged server was lost while the maintenance tool was written; starting it "
                         "again to remove what the write left.",
                         "The privileged server could not be started again: what the write left stays.");
}

void PackageManagerCorePrivate::keepReplacementAside(ToolFiles *files)
{
    if (!files->replacementUsed) {
        return;
    }
    // Only a replacement that lies really below the target: one elsewhere is
    // the script's own, removed by this process alone once the run is done.
    const QFileInfo info(files->replacement);
    const QString realFolder = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString realTarget = QFileInfo(files->target).canonicalFilePath();
    if (realFolder.isEmpty() || realTarget.isEmpty() ||
        !(realFolder + QLatin1Char('/')).startsWith(realTarget + QLatin1Char('/'))) {
        return;
    }
    QString reason;
    const QString path = realFolder + QLatin1Char('/') + info.fileName();
    // Only the file the tool was written from: another one at its name is
    // not the run's to take away.
    if (files->replacementIdentity.second == 0 || fileIdentity(path) != files->replacementIdentity) {
        qWarning().noquote() << tr("%1 is not the file the maintenance tool was written from; it stays.").arg(path);
        files->replacementChanged = true;
        return;
    }
    if (!KeptAsideJournal::moveAside(path, &files->replacementAside, &reason)) {
        files->replacementAside.clear();
        throw Error(tr("Could not move %1 aside: %2").arg(path, reason));
    }
    files->replacement = path;
}

void PackageManagerCorePrivate::putReplacementBack(ToolFiles *files)
{
    if (files->replacementAside.isEmpty()) {
        return;
    }
    QString reason;
    if (!TargetFileSystem::renameNoReplace(files->replacementAside, files->replacement, &reason)) {
        qWarning().noquote()
            << tr("Could not put %1 back to %2: %3").arg(files->replacementAside, files->replacement, reason);
        if (!KeptAsideJournal::keepUntilPutBack(files->replacement, files->replacementAside, &reason)) {
            qWarning().noquote() << reason;
        }
    }
    files->replacementAside.clear();
}

void PackageManagerCorePrivate::dropReplacement(const ToolFiles &files)
{
    // Kept until the tool it made is in place, for a run that tries again.
    if (!files.replacementUsed) {
        return;
    }
    QString reason;
    if (files.replacementChanged) {
        // Named in a warning already.
    } else if (!files.replacementAside.isEmpty()) {
        // Below the target, maybe through the privileged server; a run
        // killed before this leaves it to the next start.
        if (TargetFileSystem::removeEntry(files.replacementAside, &reason)) {
            qDebug().noquote() << QStringLiteral(
                                      "Removed installer base binary '%1' after updating the maintenance tool.")
                                      .arg(files.replacement);
        } else {
            qWarning().noquote() << tr("Could not remove %1: %2").arg(files.replacementAside, reason);
        }
    } else if (removeOwnFile(files.replacement, &reason)) {
        qDebug().noquote()
            << QStringLiteral("Removed installer base binary '%1' after updating the maintenance tool.")
                   .arg(files.replacement);
    } else {
        qDebug().noquote() << QStringLiteral("Could not remove installer base binary '%1' after updating "
                                             "the maintenance tool: %2")
                                  .arg(files.replacement, reason);
    }
    installerBaseBinary.clear();
}

void PackageManagerCorePrivate::writeBundle(const QString &sourceFolder, const QString &toolFolder,
    const QString &toolPath, QList<XoUpdater::UpdateOperation *> *operations)
{
    const QString source = sourceFolder + QLatin1String("/../");
    const QString target = toolFolder + QLatin1String("/../");
    const auto run = [this, operations](const QString &type, const QStringList &arguments, bool backup) {
        XoUpdater::UpdateOperation *operation = createOwnedOperation(type);
        if (!operation) {
            qWarning().noquote() << QStringLiteral("No operation %1 to assemble the maintenance tool.").arg(type);
            return;
        }
        operation->setArguments(arguments);
        if (backup) {
            performOperationThreaded(operation, Backup);
        }
        if (!performOperationThreaded(operation, Perform)) {
            qWarning().noquote()
                << QStringLiteral("Could not assemble the maintenance tool: %1").arg(operation->errorString());
            return;
        }
        // Recorded at once: a later step that throws leaves it to the rollback.
        performedOperations.append(takeOwnedOperation(operation));
        operations->append(operation);
    };
    // Only what the running bundle has: a missing optional part is no failure.
    const auto copyIfPresent = [&run](const QString &type, const QString &from, const QString &to, bool backup) {
        if (QFileInfo::exists(from)) {
            run(type, {from, to}, backup);
        }
    };

    run(QStringLiteral("Copy"), {source + QLatin1String("PkgInfo"), target + QLatin1String("PkgInfo")}, true);
    const QString sourcePlist = source + QLatin1String("Info.plist");
    const QString targetPlist = target + QLatin1String("Info.plist");
    run(QStringLiteral("Copy"), {sourcePlist, targetPlist}, true);
    auto *plistCopy = dynamic_cast<XoUpdater::CopyOperation *>(operations->isEmpty() ? nullptr : operations->last());
    {
        QFile in(sourcePlist);
        openForRead(&in);
        const QString executableName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        const QString from = QLatin1String("<string>") + executableName + QLatin1String("</string>");
        const QString to = QLatin1String("<string>") + QFileInfo(toolPath).baseName() + QLatin1String("</string>");
        QByteArray rewritten;
        QTextStream reader(&in);
        QTextStream writer(&rewritten);
        while (!reader.atEnd()) {
            writer << reader.readLine().replace(from, to) << QLatin1Char('\n');
        }
        writer.flush();
        QString reason;
        // Its passing name is the run's too: a run killed while it writes
        // leaves the next start a file to remove, not one named nowhere.
        QString passingName;
        const auto beforeWrite = [&passingName](const QString &, const QString &passing, QString *why) {
            passingName = passing;
            return KeptAsideJournal::recordCreated({passing}, why, true);
        };
        XoUpdater::CopyOperation *copy =
            plistCopy && plistCopy->destinationPath() == targetPlist ? plistCopy : nullptr;
        EntryIdentity rewrite;
        // The rewrite is another entry than the one the Copy named. Named
        // before its rename, as the side that wrote it knows it: a start
        // after a kill, and the copy's undo, take whichever of the two
        // stands there as the run's.
        const auto beforeRename = [&](const EntryIdentity &written, QString *why) {
            if (!KeptAsideJournal::recordReplacing(targetPlist, passingName, written, why)) {
                return false;
            }
            rewrite = written;
            if (copy) {
                copy->expectRewrite(written);
            }
            return true;
        };
        if (!saveFileThroughFreeName(targetPlist, rewritten, beforeWrite, beforeRename, &reason)) {
            throw Error(tr("Cannot open file %1 for writing: %2").arg(targetPlist, reason));
        }
        if (copy) {
            copy->takeDestinationAsWritten(rewrite);
        }
    }

    const QString menuNib = QLatin1String("Resources/qt_menu.nib");
    if (QFileInfo::exists(source + menuNib)) {
        run(QStringLiteral("Mkdir"), {target + menuNib}, true);
        copyIfPresent(QStringLiteral("CopyDirectory"), source + menuNib, target + menuNib, false);
    }
    run(QStringLiteral("Mkdir"), {toolFolder + QLatin1String("/../Resources")}, true);
    const QString icon = QLatin1String("Resources/") + QFileInfo(QCoreApplication::applicationFilePath()).baseName() +
                         QLatin1String(".icns");
    copyIfPresent(QStringLiteral("Copy"), source + icon, target + icon, true);
    copyIfPresent(QStringLiteral("CopyDirectory"), source + QLatin1String("Frameworks"),
                  target + QLatin1String("Frameworks"), false);
    copyIfPresent(QStringLiteral("CopyDirectory"), source + QLatin1String("plugins"), target + QLatin1String("plugins"),
                  false);
}

quint64 PackageManagerCore::maintenanceToolDiskSpace() const
{
    // The settings files, the record and the log: a few KiB each for a
    // product of hundreds of components.
    constexpr quint64 settingsRecordAndLog = 256 * 1024;
    quint64 size = settingsRecordAndLog;
    const auto fileSize = [](const QString &path) { return quint64(std::max<qint64>(QFileInfo(path).size(), 0)); };
    const QString replacement = replaceVariables(d->installerBaseBinary);
    if (!replacement.isEmpty() && isRegularFile(replacement)) {
        size += fileSize(replacement);
    }
    if (!isInstaller()) {
        return size + fileSize(d->dataFilePath());
    }
    const QString executable = QCoreApplication::applicationFilePath();
    if (replacement.isEmpty()) {
        size += fileSize(executable);
    }
    // The tool's data holds the installer's meta resources and the
    // operations, not the components' archives.
    QFile data(ownInstallerData(executable));
    try {
        openForRead(&data);
        const BinaryLayout layout = BinaryContent::binaryLayout(&data, InstallerCookie);
        size += quint64(layout.metaSpan.length() + layout.operationsRange.length());
    } catch (const Error &error) {
        qDebug().noquote() << "The size of the installer's data is not known:" << error.message();
    }
    return size;
}

void PackageManagerCore::writeMaintenanceTool()
{
    if (!d->needToWriteMaintenanceTool) {
        return;
    }
    try {
        d->writeMaintenanceTool(d->storedOperations + d->performedOperations);

        bool gainedAdminRights = false;
        if (!PackageManagerCorePrivate::canWriteIn(d->targetDir())) {
            // Rights the run holds already stay for the rest of it.
            gainedAdminRights = !AdminAuthorization::hasAdminRights() && !RemoteClient::instance().isActive();
            gainAdminRights();
        }
        const auto dropGainedRights = qScopeGuard([gainedAdminRights] {
            if (gainedAdminRights) {
                RemoteClient::instance().setActive(false);
            }
        });
        QString reason;
        if (!d->updaterApplication.packagesInfo()->writeToDisk(&reason)) {
            throw Error(reason);
        }
        d->needToWriteMaintenanceTool = false;
    } catch (const Error &error) {
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), QStringLiteral("WriteError"),
                                    tr("Error writing Maintenance Tool"), error.message(), QMessageBox::Ok,
                                    QMessageBox::Ok);
    }
}

} // namespace Vantle
