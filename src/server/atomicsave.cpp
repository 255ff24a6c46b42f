#include "server/atomicsave.h"

#include "foundation/errors.h"
#include "server/targetfilesystem.h"

#include <QtCore/private/qabstractfileengine_p.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/stat.h>

namespace Vantle {

namespace {

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

const QString &temporaryNameCharacters()
{
    static const QString characters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890");
    return characters;
}

// original: the file being rewritten in place, whose owner, group and mode
// the new content takes; null for a plain save.
bool saveThroughEngine(const QString &path, const QByteArray &data, QString *errorString,
    const struct stat *original = nullptr)
{
    const auto fail = [errorString](const QString &reason) {
        if (errorString) {
            *errorString = reason;
        }
        return false;
    };

    const QFileInfo target(path);
    if (target.isDir()) {
        return fail(QCoreApplication::translate("Vantle", "Cannot save %1: it is a folder.").arg(path));
    }
    // As QSaveFile: a file made read-only stays as it is.
    if (target.exists() && !target.isWritable()) {
        return fail(QCoreApplication::translate("Vantle", "Existing file %1 is not writable.").arg(path));
    }

    // Every step goes through the engine that QFile would get for the path,
    // so that a target needing administrator rights is written by the
    // privileged server like every other write. QSaveFile's temporary file
    // takes the local engine whatever the handlers say. The temporary file
    // lies beside the target: the rename never crosses file systems.
    const QString &characters = temporaryNameCharacters();
    std::unique_ptr<QAbstractFileEngine> engine;
    QString temporaryName;
    for (int attempt = 0; attempt < 100 && !engine; ++attempt) {
        QString random;
        for (int i = 0; i < 6; ++i) {
            random.append(characters.at(int(QRandomGenerator::system()->bounded(quint32(characters.size())))));
        }
        temporaryName = path + QLatin1Char('.') + random;
        std::unique_ptr<QAbstractFileEngine> candidate(QAbstractFileEngine::create(temporaryName));
        // NewOnly: never through a name that exists, a planted link included.
        if (candidate->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            engine = std::move(candidate);
        } else if (!QFileInfo(temporaryName).exists() && !QFileInfo(temporaryName).isSymLink()) {
            return fail(QCoreApplication::translate("Vantle", "Cannot create a temporary file for %1: %2")
                            .arg(path, candidate->errorString()));
        }
    }
    if (!engine) {
        return fail(QCoreApplication::translate("Vantle", "Cannot create a temporary file for %1.").arg(path));
    }

    const auto discard = [&engine](const QString &reason) {
        engine->close();
        engine->remove();
        return reason;
    };
    // The old file's permissions before any byte is written: a private file
    // never shows its new content to others.
    if (target.exists() && !engine->setPermissions(uint(target.permissions()))) {
        return fail(discard(QCoreApplication::translate("Vantle", "Cannot set the permissions of %1: %2")
                                .arg(temporaryName, engine->errorString())));
    }
    qint64 written = 0;
    while (written < data.size()) {
        const qint64 count = engine->write(data.constData() + written, data.size() - written);
        // A full disk may answer with a short count and no error.
        if (count <= 0) {
            const QString reason = engine->errorString().isEmpty()
                                       ? QCoreApplication::translate("Vantle", "the device took no more data")
                                       : engine->errorString();
            return fail(
                discard(QCoreApplication::translate("Vantle", "Cannot write %1: %2").arg(temporaryName, reason)));
        }
        written += count;
    }
    if (!engine->flush()) {
        return fail(discard(
            QCoreApplication::translate("Vantle", "Cannot write %1: %2").arg(temporaryName, engine->errorString())));
    }
    // Not every file system syncs: as QSaveFile, a refusal is no failure.
    engine->syncToDisk();
    if (!engine->close()) {
        const QString reason = engine->errorString();
        engine->remove();
        return fail(QCoreApplication::translate("Vantle", "Cannot close %1: %2")
                        .arg(temporaryName, reason.isEmpty() ? QStringLiteral("?") : reason));
    }
    if (original) {
        // The server or this process made the new file: it takes the old
        // one's owner and group, then its exact mode (a change of owner
        // clears the set-id bits, and Qt's permissions know none of them).
        QString reason;
        const QFileInfo made(temporaryName);
        const bool ownerKept = (made.ownerId() == original->st_uid && made.groupId() == original->st_gid)
            || TargetFileSystem::setOwner(temporaryName, original->st_uid, original->st_gid, &reason);
        if (!ownerKept || !TargetFileSystem::setMode(temporaryName, original->st_mode & 07777, &reason)) {
            engine->remove();
            return fail(QCoreApplication::translate("Vantle", "Cannot keep the owner and mode of %1: %2")
                            .arg(path, reason));
        }
    }
    // rename(2): the target is replaced as a whole, never copied over.
    if (!engine->renameOverwrite(path)) {
        const QString reason = engine->errorString();
        engine->remove();
        return fail(QCoreApplication::translate("Vantle", "Cannot replace %1: %2").arg(path, reason));
    }
    return true;
}

} // namespace

bool saveFileAtomically(const QString &path, const QByteArray &data, QString *errorString)
{
    try {
        return saveThroughEngine(path, data, errorString);
    } catch (const Error &error) {
        // A privileged server that stopped answering; the temporary file, if
        // any, is left to it.
        if (errorString) {
            *errorString = error.message();
        }
        return false;
    }
}

bool rewriteFile(const QString &path, const QByteArray &data, QString *errorString)
{
    const auto fail = [errorString](const QString &reason) {
        if (errorString) {
            *errorString = reason;
        }
        return false;
    };
    // A link stays a link: the file it leads to is the one rewritten.
    const QFileInfo info(path);
    const QString real = info.isSymLink() ? info.canonicalFilePath() : path;
    if (real.isEmpty()) {
        return fail(QCoreApplication::translate("Vantle", "Cannot rewrite %1: the link leads to no file.").arg(path));
    }
    struct stat status;
    if (::stat(QFile::encodeName(real).constData(), &status) != 0) {
        return fail(QCoreApplication::translate("Vantle", "Cannot rewrite %1: %2").arg(path, errnoText()));
    }
    if (!S_ISREG(status.st_mode)) {
        return fail(QCoreApplication::translate("Vantle", "Cannot rewrite %1: it is no file.").arg(path));
    }
    try {
        return saveThroughEngine(real, data, errorString, &status);
    } catch (const Error &error) {
        return fail(error.message());
    }
}

} // namespace Vantle
