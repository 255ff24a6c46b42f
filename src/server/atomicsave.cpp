#include "server/atomicsave.h"

#include "foundation/errors.h"
#include "foundation/entryidentity.h"
#include "server/remoteclient.h"
#include "server/remotefileengine.h"
#include "server/targetfilesystem.h"

#include <QtCore/private/qabstractfileengine_p.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>

#include <memory>
#include <optional>

namespace Vantle {

namespace {

const QString &temporaryNameCharacters()
{
    static const QString characters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890");
    return characters;
}

// Whether anything, a link included, stands at name, as the engine the
// path gets sees it.
bool isTaken(const QString &name)
{
    std::unique_ptr<QAbstractFileEngine> there(QAbstractFileEngine::create(name));
    const QAbstractFileEngine::FileFlags flags =
        there->fileFlags(QAbstractFileEngine::ExistsFlag | QAbstractFileEngine::LinkType);
    return flags.testFlag(QAbstractFileEngine::ExistsFlag) || flags.testFlag(QAbstractFileEngine::LinkType);
}

// keepOwnerAndMode: the file at path is rewritten in place, and the new
// content takes its owner, group and mode; otherwise a plain save. With a
// fixed temporary name, whatever has that name goes first (the leftover of
// a write that was interrupted); with beforeWrite, the first free name of
// "<path>.new", "<path>.new.1", ..., each handed to beforeWrite before it
// is made and made exclusively, so that an entry that takes a name
// meanwhile is left alone and the next name is tried; otherwise a free
// random name beside path.
bool saveThroughEngine(const QString &path, const QByteArray &data, QString *errorString, bool keepOwnerAndMode,
                       const QString &fixedTemporary = QString(), const BeforeRename &beforeRename = BeforeRename(),
                       const BeforeWrite &beforeWrite = BeforeWrite())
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
    if (!fixedTemporary.isEmpty()) {
        temporaryName = fixedTemporary;
        std::unique_ptr<QAbstractFileEngine> leftover(QAbstractFileEngine::create(temporaryName));
        const QAbstractFileEngine::FileFlags there =
            leftover->fileFlags(QAbstractFileEngine::ExistsFlag | QAbstractFileEngine::LinkType);
        // A link is removed, never followed.
        if ((there & (QAbstractFileEngine::ExistsFlag | QAbstractFileEngine::LinkType)) && !leftover->remove()) {
            return fail(QCoreApplication::translate("Vantle", "Cannot remove %1: %2")
                            .arg(temporaryName, leftover->errorString()));
        }
        std::unique_ptr<QAbstractFileEngine> candidate(QAbstractFileEngine::create(temporaryName));
        if (!candidate->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            return fail(QCoreApplication::translate("Vantle", "Cannot create a temporary file for %1: %2")
                            .arg(path, candidate->errorString()));
        }
        engine = std::move(candidate);
    }
    if (beforeWrite) {
        const auto make = [&engine, &path](const QString &name, QString *reason) {
            std::unique_ptr<QAbstractFileEngine> candidate(QAbstractFileEngine::create(name));
            if (!candidate->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
                *reason = QCoreApplication::translate("Vantle", "Cannot create a temporary file for %1: %2")
                              .arg(path, candidate->errorString());
                return false;
            }
            engine = std::move(candidate);
            return true;
        };
        QString reason;
        temporaryName = makeFreePassingName(path, beforeWrite, make, &reason);
        if (temporaryName.isEmpty()) {
            return fail(reason);
        }
    }
    for (int attempt = 0; !beforeWrite && attempt < 100 && !engine; ++attempt) {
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
    // Before any byte is written: a private file never shows its new content
    // to others. A rewrite stays private until it takes the old file's owner
    // and mode; a save takes the old file's permissions at once.
    const uint permissions = keepOwnerAndMode ? uint(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                                              : uint(target.permissions());
    if ((keepOwnerAndMode || target.exists()) && !engine->setPermissions(permissions)) {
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
    auto *remote = dynamic_cast<RemoteFileEngine *>(engine.get());
    if (beforeRename) {
        // Whole and flushed: neither the owner and mode nor the rename that
        // follow change what it is.
        QString reason;
        const EntryIdentity written =
            remote ? remote->openFileIdentity(&reason) : EntryIdentity::ofDescriptor(engine->handle(), &reason);
        if (!written.isValid()) {
            return fail(discard(QCoreApplication::translate("Vantle", "Cannot look at %1: %2")
                                    .arg(temporaryName, reason.isEmpty() ? QStringLiteral("?") : reason)));
        }
        if (!beforeRename(written, &reason)) {
            return fail(discard(reason));
        }
    }
    // The file takes the target's place while it is still open, where it is
    // open: owner, mode and the rename all go by its descriptor and its
    // folder, so that a name swapped meanwhile never gets them. The side that
    // wrote it removes the name on a failure, while it still holds the file.
    QString reason;
    bool replaced = false;
    if (remote) {
        replaced = remote->replaceTarget(path, keepOwnerAndMode, &reason);
    } else {
        replaced = TargetFileSystem::Local::replaceWithOpenFile(engine->handle(), temporaryName, path,
            keepOwnerAndMode ? TargetFileSystem::Local::Replacement::KeepingOwnerAndMode
                             : TargetFileSystem::Local::Replacement::Plain,
            &reason);
    }
    if (!replaced) {
        engine->close();
        return fail(QCoreApplication::translate("Vantle", "Cannot replace %1: %2").arg(path, reason));
    }
    if (!engine->close()) {
        const QString reason = engine->errorString();
        return fail(QCoreApplication::translate("Vantle", "Cannot close %1: %2")
                        .arg(temporaryName, reason.isEmpty() ? QStringLiteral("?") : reason));
    }
    return true;
}

} // namespace

QString makeFreePassingName(const QString &path, const BeforeWrite &beforeWrite, const MakeExclusively &make,
                            QString *errorString)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name =
            path + QLatin1String(".new") + (attempt == 0 ? QString() : QLatin1Char('.') + QString::number(attempt));
        // Another's entry at the name, the user's own draft included, is
        // never the write's to clear: it stays, and the next name is taken.
        if (isTaken(name)) {
            continue;
        }
        QString reason;
        if (beforeWrite && !beforeWrite(path, name, &reason)) {
            if (errorString) {
                *errorString = reason;
            }
            return QString();
        }
        if (make(name, &reason)) {
            return name;
        }
        if (!isTaken(name)) {
            if (errorString) {
                *errorString = reason;
            }
            return QString();
        }
    }
    if (errorString) {
        *errorString = QCoreApplication::translate("Vantle", "Cannot create a temporary file for %1.").arg(path);
    }
    return QString();
}

bool saveFileAtomically(const QString &path, const QByteArray &data, QString *errorString)
{
    try {
        return saveThroughEngine(path, data, errorString, false);
    } catch (const Error &error) {
        // A privileged server that stopped answering; the temporary file, if
        // any, is left to it.
        if (errorString) {
            *errorString = error.message();
        }
        return false;
    }
}

bool saveFileThrough(const QString &path, const QString &temporary, const QByteArray &data, QString *errorString)
{
    return saveFileThrough(path, temporary, data, BeforeRename(), errorString);
}

bool saveFileThrough(const QString &path, const QString &temporary, const QByteArray &data,
                     const BeforeRename &beforeRename, QString *errorString)
{
    if (QFileInfo(temporary).absolutePath() != QFileInfo(path).absolutePath()) {
        if (errorString) {
            *errorString = QCoreApplication::translate("Vantle", "Cannot save %1 through %2: it is not beside it.")
                               .arg(path, temporary);
        }
        return false;
    }
    try {
        return saveThroughEngine(path, data, errorString, false, temporary, beforeRename);
    } catch (const Error &error) {
        if (errorString) {
            *errorString = error.message();
        }
        return false;
    }
}

bool saveFileThroughFreeName(const QString &path, const QByteArray &data, const BeforeWrite &beforeWrite,
                             const BeforeRename &beforeRename, QString *errorString)
{
    const BeforeWrite naming = [&beforeWrite](const QString &file, const QString &passing, QString *why) {
        return !beforeWrite || beforeWrite(file, passing, why);
    };
    try {
        return saveThroughEngine(path, data, errorString, false, QString(), beforeRename, naming);
    } catch (const Error &error) {
        if (errorString) {
            *errorString = error.message();
        }
        return false;
    }
}

bool rewriteFile(const QString &path, const QByteArray &data, QString *errorString)
{
    return rewriteFile(path, data, BeforeWrite(), BeforeRename(), errorString);
}

bool rewriteFile(const QString &path, const QByteArray &data, const BeforeWrite &beforeWrite,
                 const BeforeRename &beforeRename, QString *errorString)
{
    const auto fail = [errorString](const QString &reason) {
        if (errorString) {
            *errorString = reason;
        }
        return false;
    };
    // Who rewrites is decided on the name as the step gave it: where a link
    // there leads decides nothing, the user's own process follows it.
    std::optional<RemoteClient::AsUser> asUser;
    if (!RemoteClient::instance().servesPath(path)) {
        asUser.emplace();
    }
    // A link stays a link: the file it leads to is the one rewritten.
    const QFileInfo info(path);
    const QString real = info.isSymLink() ? info.canonicalFilePath() : path;
    if (real.isEmpty()) {
        return fail(QCoreApplication::translate("Vantle", "Cannot rewrite %1: the link leads to no file.").arg(path));
    }
    // Through the engine: the server's view of the file while it serves.
    if (!QFileInfo(real).isFile()) {
        return fail(QCoreApplication::translate("Vantle", "Cannot rewrite %1: it is no file.").arg(path));
    }
    // Through the first free name of a known form, named by the caller
    // before it is made: a process killed in the middle leaves no file
    // under a random name beside the user's, which nothing would ever
    // remove, and the user's own file of that form stays.
    // The caller's journal lies where the run writes it (in a folder of
    // root's, through the server): its records leave the user's process,
    // and the file open for the rewrite keeps the engine it has.
    const auto callerOnItsOwn = [&asUser](const auto &call) {
        const bool wasAsUser = asUser.has_value();
        asUser.reset();
        const bool ok = call();
        if (wasAsUser) {
            asUser.emplace();
        }
        return ok;
    };
    // Named with each name tried: a rewrite whose caller names nothing still
    // goes through a free name of that form.
    const BeforeWrite naming = [&](const QString &file, const QString &passing, QString *why) {
        return !beforeWrite || callerOnItsOwn([&] { return beforeWrite(file, passing, why); });
    };
    BeforeRename named;
    if (beforeRename) {
        named = [&](const EntryIdentity &written, QString *why) {
            return callerOnItsOwn([&] { return beforeRename(written, why); });
        };
    }
    try {
        return saveThroughEngine(real, data, errorString, true, QString(), named, naming);
    } catch (const Error &error) {
        return fail(error.message());
    }
}

} // namespace Vantle
