/*
 * Carries what the steps of an installation have in common: a name, arguments, named values, the
 * last error and the entries an undo moved aside, all in one Data object. toXml() and toXmlText()
 * write the arguments and values, and fromXml() reads them back, after which identities count as
 * taken by another process. undo() runs undoOperation() and records the outcome, which
 * dropBackup() reads later. Between beginKeepingRemoved() and endKeepingRemoved(), with the
 * journal open, removeForUndo() moves unprotected entries aside; then dropKeptRemoved() makes the
 * removal final or putBackKeptRemoved() reverses it.
 */
#include "operations/updateoperation.h"

#include "metadata/application.h"
#include "foundation/entryidentity.h"
#include "foundation/errors.h"
#include "operations/keptasidejournal.h"
#include "operations/mkdiroperation.h"
#include "operations/operationpaths.h"
#include "platform/oserror.h"
#include "server/targetfilesystem.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>
#include <QVector>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace XoUpdater {

namespace {

// Stored operations must stay readable by every later build, so the stream
// version is pinned to the one the format was defined with, not Qt's current
// default.
constexpr QDataStream::Version storedStreamVersion = QDataStream::Qt_5_6;

// Lists have to go through the data stream in both directions. QVariant would turn a plain text
// into a QStringList of one item, so without this test fromXml() would take the Base64 text itself
// for the list's content.
bool isListType(const QString &typeName)
{
    return typeName == QLatin1String("QVariantList") || typeName == QLatin1String("QStringList");
}

// The stream holds the QVariant with its own type, so reading it back does not need the type name
// stored beside it. Base64 keeps the bytes within characters that need no escaping in XML.
QString dataStreamText(const QVariant &value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(storedStreamVersion);
    stream << value;
    return QString::fromLatin1(bytes.toBase64());
}

// Reverses dataStreamText(); both must use the same stream version, or the bytes are laid out
// differently.
QVariant readDataStreamText(const QString &text)
{
    const QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    QDataStream stream(bytes);
    stream.setVersion(storedStreamVersion);
    QVariant value;
    stream >> value;
    return value;
}

// The escaping the document printer applies, so that both stored forms read
// back alike: in text "<", "&", the ">" of "]]>" and a carriage return (which
// a reader would otherwise turn into a line feed); in attribute values also
// the quote and the white-space a reader would normalise.
void appendEscaped(QString *out, const QString &text, bool attribute)
{
    const QChar *data = text.constData();
    const int size = text.size();
    // start marks the first character not yet written. For the text x&y the loop stops at i = 1,
    // appends the run "x" and the replacement and sets start to 2; the append after the loop then
    // writes the tail "y".
    int start = 0;
    for (int i = 0; i < size; ++i) {
        QLatin1String replacement;
        switch (data[i].unicode()) {
        case '<':
            replacement = QLatin1String("&lt;");
            break;
        case '&':
            replacement = QLatin1String("&amp;");
            break;
        case '>':
            // Only a ">" that closes "]]>" is replaced: in "a>b" it stays as it is, in "]]>" it is
            // escaped at i = 2. The test i >= 2 keeps the look back inside the text.
            if (i >= 2 && data[i - 1] == QLatin1Char(']') && data[i - 2] == QLatin1Char(']')) {
                replacement = QLatin1String("&gt;");
            }
            break;
        case '\r':
            replacement = QLatin1String("&#xd;");
            break;
        case '"':
            if (attribute) {
                replacement = QLatin1String("&quot;");
            }
            break;
        case '\n':
            if (attribute) {
                replacement = QLatin1String("&#xa;");
            }
            break;
        case '\t':
            if (attribute) {
                replacement = QLatin1String("&#x9;");
            }
            break;
        default:
            break;
        }
        // An empty replacement means the character stays in the current run, to be copied with it
        // later.
        if (replacement.size() > 0) {
            out->append(data + start, i - start);
            out->append(replacement);
            start = i + 1;
        }
    }
    out->append(data + start, size - start);
}

} // namespace

struct UpdateOperation::Data
{
    QString name;
    QStringList arguments;
    QString errorString;
    int error = NoError;
    QVariantMap values;
    // Names in the temporary folder that still have to be deleted; the destructor hands them to
    // Application.
    QStringList delayedDeletionFiles;
    // Names of values that storedValues() passes over. The list itself is not stored, so it has to
    // be filled again after fromXml().
    QStringList unstoredValues;
    // Outcome of the last undo, as recordUndoOutcome() set it; while true, dropBackup() keeps a
    // backup that still exists.
    bool undoFailed = false;
    // Kept entries that could not go back (keepForPutBack()).
    QStringList keptForPutBack;
    // See beginKeepingRemoved(): whether the undo keeps what it removes, and
    // what it kept, each (place, kept name) with the entry as it was kept.
    bool keepingRemoved = false;
    struct KeptRemoved
    {
        QString original;
        QString kept;
        // Taken at the kept name after the move, so that a later look at that name compares like
        // with like.
        Vantle::EntryIdentity identity;
        // A made folder kept with what the run kept in it (see
        // keepMadeFolderAside()): those entries, each relative to it.
        QVector<QPair<QString, Vantle::EntryIdentity>> entries;
    };
    // In the order the undo removed the entries; putBackKeptRemoved() relies on it and walks it
    // backwards.
    QVector<KeptRemoved> keptRemoved;
    // Read back from the stored form (fromXml()): its identities were taken
    // by another process, all but those set here since.
    bool readBack = false;
    // Names whose identities this process wrote through setIdentityValue() or
    // setIdentityListValue(). A plain setValue() does not enter a name here, so after fromXml()
    // such an identity would still be judged in its stored form.
    QSet<QString> identitiesSetHere;

    // The stored values in key order: name, type name and text.
    struct StoredValue
    {
        QString name;
        QString type;
        QString text;
    };
    QVector<StoredValue> storedValues() const;
};

// Gives both writers the same values in the same order, since a QMap iterates by key. An int 42
// becomes type "int" with text "42"; a QVariantMap, which has no conversion to QString, becomes
// Base64 of its data stream.
QVector<UpdateOperation::Data::StoredValue> UpdateOperation::Data::storedValues() const
{
    QVector<StoredValue> stored;
    stored.reserve(values.size());
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (unstoredValues.contains(it.key())) {
            continue;
        }
        const QVariant &value = it.value();
        const QString typeName = QString::fromLatin1(value.typeName());
        const bool plain = !isListType(typeName) && value.canConvert<QString>();
        stored.append({it.key(), typeName, plain ? value.toString() : dataStreamText(value)});
    }
    return stored;
}

UpdateOperation::UpdateOperation()
    : d(std::make_unique<Data>())
{
}

// The deferred files are handed over only now, so the operation has to be destroyed while the
// Application instance still exists for them to reach it.
UpdateOperation::~UpdateOperation()
{
    if (Application *application = Application::instance()) {
        application->addFilesForDelayedDeletion(d->delayedDeletionFiles);
    }
}

void UpdateOperation::dropRollbackData()
{
}

void UpdateOperation::settleStoredValues()
{
}

bool UpdateOperation::prepareReversibleUndo()
{
    return false;
}

QString UpdateOperation::name() const
{
    return d->name;
}

void UpdateOperation::setName(const QString &name)
{
    d->name = name;
}

QStringList UpdateOperation::arguments() const
{
    return d->arguments;
}

void UpdateOperation::setArguments(const QStringList &arguments)
{
    d->arguments = arguments;
}

// Empties the arguments alone; values, error and kept entries stay.
void UpdateOperation::clear()
{
    d->arguments.clear();
}

// Finds the first argument that starts with "key=" and returns the rest. With the arguments "a=1",
// "b=2", "a=3" and the key "a", first is 0, the match at i = 2 only causes the warning, and mid(2)
// gives "1". An argument "a=" gives an empty text, not defaultValue, and "a=x=y" gives "x=y".
QString UpdateOperation::argumentKeyValue(const QString &key, const QString &defaultValue) const
{
    const QString prefix = key + QLatin1Char('=');
    int first = -1;
    for (int i = 0; i < d->arguments.size(); ++i) {
        if (!d->arguments.at(i).startsWith(prefix)) {
            continue;
        }
        if (first < 0) {
            first = i;
            continue;
        }
        qWarning().noquote() << QString::fromLatin1("There are multiple keys in the arguments calling '%1'. Only the "
                                                    "first found '%2' is used: '%3'")
                                    .arg(d->name, key, d->arguments.join(QLatin1String("; ")));
        break;
    }
    if (first < 0) {
        return defaultValue;
    }
    return d->arguments.at(first).mid(prefix.size());
}

QString UpdateOperation::operationCommand() const
{
    return QString::fromLatin1("%1 %2").arg(d->name, d->arguments.join(QLatin1Char(' ')));
}

bool UpdateOperation::hasValue(const QString &name) const
{
    return d->values.contains(name);
}

QVariant UpdateOperation::value(const QString &name) const
{
    return d->values.value(name);
}

void UpdateOperation::setValue(const QString &name, const QVariant &value)
{
    d->values.insert(name, value);
}

void UpdateOperation::clearValue(const QString &name)
{
    d->values.remove(name);
}

QVariantMap UpdateOperation::values() const
{
    return d->values;
}

// Use this rather than setValue() for an identity: it also notes that this process took it, which
// is what lets identityValue() return it without the stored-form mark.
void UpdateOperation::setIdentityValue(const QString &name, const Vantle::EntryIdentity &identity)
{
    setValue(name, identity.toText());
    d->identitiesSetHere.insert(name);
}

Vantle::EntryIdentity UpdateOperation::identityValue(const QString &name) const
{
    Vantle::EntryIdentity identity = Vantle::EntryIdentity::fromText(value(name).toString());
    // Taken by the process that stored it: a copy or a restore of the
    // installation keeps what judge() then looks at, not its device and
    // inode.
    identity.storedForm = identitiesReadBack(name);
    return identity;
}

// True for a name only after fromXml() and until this process writes an identity under that name
// again.
bool UpdateOperation::identitiesReadBack(const QString &name) const
{
    return d->readBack && !d->identitiesSetHere.contains(name);
}

// Keeps the identities as one string list in the given order. Whether they count as read back is
// decided for the whole list by its name, so a list has to be replaced as a whole, never mixed
// from old and new entries.
void UpdateOperation::setIdentityListValue(const QString &name, const QVector<Vantle::EntryIdentity> &identities)
{
    QStringList texts;
    texts.reserve(identities.size());
    for (const Vantle::EntryIdentity &identity : identities) {
        texts.append(identity.toText());
    }
    setValue(name, texts);
    d->identitiesSetHere.insert(name);
}

QVector<Vantle::EntryIdentity> UpdateOperation::identityListValue(const QString &name) const
{
    const QStringList texts = value(name).toStringList();
    const bool storedForm = identitiesReadBack(name);
    QVector<Vantle::EntryIdentity> identities;
    identities.reserve(texts.size());
    for (const QString &text : texts) {
        identities.append(Vantle::EntryIdentity::fromText(text));
        identities.last().storedForm = storedForm;
    }
    return identities;
}

int UpdateOperation::error() const
{
    return d->error;
}

QString UpdateOperation::errorString() const
{
    return d->errorString;
}

// A null errorString changes the code and leaves the earlier text in place; an empty but non-null
// one replaces the text. setErrorString() makes no such distinction.
void UpdateOperation::setError(int error, const QString &errorString)
{
    d->error = error;
    if (!errorString.isNull()) {
        d->errorString = errorString;
    }
}

void UpdateOperation::setErrorString(const QString &errorString)
{
    d->errorString = errorString;
}

// Sets InvalidArgumentsError and returns false unless the count matches exactly. With two
// arguments where three are due, the short text reads "2 arguments given, 3 expected".
bool UpdateOperation::checkArgumentCount(int count, ArgumentText text)
{
    const int given = arguments().size();
    if (given == count) {
        return true;
    }
    if (text == ArgumentText::Short) {
        setError(InvalidArgumentsError, tr("Invalid arguments: %1 arguments given, %2 expected.").arg(given).arg(count));
    } else {
        // The arg() calls fill the lowest marker left each time: %0 the name, %1 the given count,
        // and the last call %2 and %3 together, where %3 becomes empty.
        setError(InvalidArgumentsError, tr("Invalid arguments in %0: %1 arguments given, %2 expected%3.")
                                            .arg(name())
                                            .arg(given)
                                            .arg(tr("exactly %1").arg(count), QString()));
    }
    return false;
}

// Tries to delete the file, and if that fails moves it into the temporary folder and registers it
// there for later. True means nothing is left at fileName, whether it was deleted, moved or never
// there. errorString may be null and is written only on failure.
bool UpdateOperation::deleteFileNowOrLater(const QString &fileName, QString *errorString)
{
    if (fileName.isEmpty()) {
        return true;
    }
    // Has to come before the first attempt to remove, since nothing after it looks at protection
    // again.
    if (isProtectedPath(fileName)) {
        if (errorString) {
            *errorString = tr("Refusing to remove %1.").arg(fileName);
        }
        return false;
    }
    QFile file(fileName);
    if (file.remove()) {
        return true;
    }
    const QFileInfo info(fileName);
    if (!Vantle::TargetFileSystem::isServed(fileName)) {
        // This process works here: it can tell nothing there from a place
        // it may not look into, which is no success.
        struct stat status;
        // lstat() does not follow a link, so a link whose target is gone still counts as an entry
        // to remove.
        if (::lstat(QFile::encodeName(fileName).constData(), &status) != 0) {
            // errno is copied first because the calls that build the message may change it. ENOENT
            // and ENOTDIR both mean that no entry can stand at the name: for "a/b", ENOTDIR says
            // that "a" is no folder.
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR) {
                return true;
            }
            if (errorString) {
                *errorString = tr("Cannot remove %1: %2").arg(fileName, Vantle::osErrorText(error));
            }
            return false;
        }
    } else if (!info.exists() && !info.isSymLink()) {
        // exists() follows links and is false for one whose target is missing; the isSymLink()
        // test keeps such a link from being taken for an entry that is gone.
        return true;
    } else {
        // The privileged server's file: this process could not move it
        // either, so the server's reason (or that it cannot be reached) is
        // the answer.
        if (errorString) {
            *errorString = tr("Cannot remove %1: %2").arg(fileName, file.errorString());
        }
        return false;
    }

    // Qt answers an empty path for a temporary folder that does not exist,
    // which would put the file into the current folder instead.
    const QString tempFolder = QDir::tempPath();
    if (tempFolder.isEmpty() || !QFileInfo(tempFolder).isDir()) {
        if (errorString) {
            *errorString = tr("Renaming %1 into %2 failed with %3.")
                               .arg(fileName, tempFolder + QLatin1Char('/') + info.fileName(),
                                    tr("The temporary folder does not exist."));
        }
        return false;
    }
    // QTemporaryFile only reserves a free name; the rename is what moves it.
    QTemporaryFile reserved(QDir(tempFolder).absoluteFilePath(info.fileName()));
    if (!reserved.open()) {
        if (errorString) {
            *errorString = tr("Renaming %1 into %2 failed with %3.")
                               .arg(fileName, reserved.fileTemplate(), reserved.errorString());
        }
        return false;
    }
    // The reservation stays until the rename replaces it, so that nothing can take the name meanwhile; and
    // only a rename moves the file: a copy would open the new name for writing.
    const QString newName = reserved.fileName();
    // From here on the name is to hold the moved file. With automatic removal left on, the
    // destructor of reserved would delete that file when this method returns.
    reserved.setAutoRemove(false);
    reserved.close();

    QString reason;
    if (!renameEntry(fileName, newName, &reason)) {
        // Automatic removal is off by now, so the empty placeholder has to be deleted here when
        // the rename did not replace it.
        QFile::remove(newName);
        if (errorString) {
            *errorString = tr("Renaming %1 into %2 failed with %3.").arg(fileName, newName, reason);
        }
        return false;
    }
    registerForDelayedDeletion(QStringList(newName));
    return true;
}

void UpdateOperation::registerForDelayedDeletion(const QStringList &files)
{
    d->delayedDeletionFiles.append(files);
}

QStringList UpdateOperation::filesForDelayedDeletion() const
{
    return d->delayedDeletionFiles;
}

// Writes the arguments element even when there are no arguments, but the values element only when
// something is to be stored. The operation's name is not written, so whoever reads the document
// back has to know it from elsewhere.
QDomDocument UpdateOperation::toXml() const
{
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("operation"));
    document.appendChild(root);

    QDomElement arguments = document.createElement(QStringLiteral("arguments"));
    for (const QString &argument : qAsConst(d->arguments)) {
        QDomElement element = document.createElement(QStringLiteral("argument"));
        element.appendChild(document.createTextNode(argument));
        arguments.appendChild(element);
    }
    root.appendChild(arguments);

    const QVector<Data::StoredValue> stored = d->storedValues();
    if (stored.isEmpty()) {
        return document;
    }
    QDomElement values = document.createElement(QStringLiteral("values"));
    for (const Data::StoredValue &value : stored) {
        QDomElement element = document.createElement(QStringLiteral("value"));
        element.setAttribute(QStringLiteral("name"), value.name);
        element.setAttribute(QStringLiteral("type"), value.type);
        element.appendChild(document.createTextNode(value.text));
        values.appendChild(element);
    }
    root.appendChild(values);
    return document;
}

// Writes the same elements as toXml() straight into a string, without building a document. A
// change to an element, an attribute or the order in one of the two has to be made in the other
// and in fromXml().
QString UpdateOperation::toXmlText() const
{
    const QVector<Data::StoredValue> stored = d->storedValues();
    // An estimate that saves reallocations; escaping can exceed it and the string then grows. The
    // 24 per argument is exactly its indent, two tags and line feed (12 + 12). The same parts of a
    // value take 34 characters, so 40 leaves 6 spare.
    int size = 64;
    for (const QString &argument : qAsConst(d->arguments)) {
        size += argument.size() + 24;
    }
    for (const Data::StoredValue &value : stored) {
        size += value.name.size() + value.type.size() + value.text.size() + 40;
    }
    QString out;
    out.reserve(size);
    out.append(QLatin1String("<operation>\n"));
    if (d->arguments.isEmpty()) {
        out.append(QLatin1String(" <arguments/>\n"));
    } else {
        out.append(QLatin1String(" <arguments>\n"));
        for (const QString &argument : qAsConst(d->arguments)) {
            out.append(QLatin1String("  <argument>"));
            appendEscaped(&out, argument, false);
            out.append(QLatin1String("</argument>\n"));
        }
        out.append(QLatin1String(" </arguments>\n"));
    }
    if (!stored.isEmpty()) {
        out.append(QLatin1String(" <values>\n"));
        for (const Data::StoredValue &value : stored) {
            out.append(QLatin1String("  <value name=\""));
            appendEscaped(&out, value.name, true);
            out.append(QLatin1String("\" type=\""));
            appendEscaped(&out, value.type, true);
            out.append(QLatin1String("\">"));
            appendEscaped(&out, value.text, false);
            out.append(QLatin1String("</value>\n"));
        }
        out.append(QLatin1String(" </values>\n"));
    }
    out.append(QLatin1String("</operation>\n"));
    return out;
}

// Applies to the name, not to the present content: a value set under it later is left out too.
// hasValue() and value() still find it in this process.
void UpdateOperation::leaveOutOfXml(const QString &name)
{
    if (!d->unstoredValues.contains(name)) {
        d->unstoredValues.append(name);
    }
}

// On success backup holds the name the entry was moved to. On failure it is cleared, which
// dropBackup() takes as nothing to drop, and the error is set. backup must not be null.
bool UpdateOperation::moveAsideForUndo(const QString &path, QString *backup)
{
    QString reason;
    if (Vantle::KeptAsideJournal::moveAside(path, backup, &reason)) {
        return true;
    }
    backup->clear();
    setError(OperationError, tr("Could not backup file %1: %2").arg(path, reason));
    return false;
}

void UpdateOperation::beginKeepingRemoved()
{
    d->keepingRemoved = true;
}

// Only stops further keeping; what was already moved aside stays listed until dropKeptRemoved() or
// putBackKeptRemoved() deals with it.
void UpdateOperation::endKeepingRemoved()
{
    d->keepingRemoved = false;
}

// Both conditions are needed, since entries are moved aside through the journal; without an open
// one, removeForUndo() deletes directly.
bool UpdateOperation::keepsRemoved() const
{
    return d->keepingRemoved && Vantle::KeptAsideJournal::isOpen();
}

// Moves the entry aside while removals are kept, otherwise removes a folder through
// removeDirectory() and anything else through deleteFileNowOrLater(). An entry that is already
// gone counts as success. reason must not be null, as the folder branch writes to it.
bool UpdateOperation::removeForUndo(const QString &path, QString *reason)
{
    const QFileInfo info(path);
    // A link to a folder is handled as a single entry, so the folder it points to is not touched.
    const bool folder = info.isDir() && !info.isSymLink();
    if (!entryExists(path)) {
        return true;
    }
    if (keepsRemoved() && !isProtectedPath(path)) {
        QString kept;
        if (!Vantle::KeptAsideJournal::moveAside(path, &kept, reason)) {
            return false;
        }
        d->keptRemoved.append({path, kept, Vantle::EntryIdentity::of(kept), {}});
        return true;
    }
    if (folder) {
        QString text;
        if (!removeDirectory(path, &text, false)) {
            *reason = tr("Cannot remove directory %1: %2").arg(path, text);
            return false;
        }
        return true;
    }
    return deleteFileNowOrLater(path, reason);
}

// Moves a folder aside together with the entries the run kept in it. False either means that the
// case does not apply (nothing is being kept, a protected path, no real folder, no kept entries
// below) or that the move failed; only the move is given reason to explain itself.
bool UpdateOperation::keepMadeFolderAside(const QString &folder, QString *reason)
{
    const QFileInfo info(folder);
    if (!keepsRemoved() || isProtectedPath(folder) || !info.isDir() || info.isSymLink()) {
        return false;
    }
    // Collected before the move, while the folder is still at its own name. The names are
    // relative, so they hold at the kept name as well: "lib/x" in "/opt/a" is later found as
    // "lib/x" below the kept folder.
    const QVector<QPair<QString, Vantle::EntryIdentity>> entries = keptUntilEndBelow(folder);
    if (entries.isEmpty()) {
        return false;
    }
    QString kept;
    if (!Vantle::KeptAsideJournal::moveAside(folder, &kept, reason)) {
        return false;
    }
    d->keptRemoved.append({folder, kept, Vantle::EntryIdentity::of(kept), entries});
    return true;
}

// Moves the records rather than copying them, so that only one operation drops or puts back each
// entry. They are added at the end and are therefore put back before this operation's own.
void UpdateOperation::takeKeptRemovedOf(UpdateOperation *other)
{
    d->keptRemoved += other->d->keptRemoved;
    other->d->keptRemoved.clear();
}

// Makes the undo's removals final. Each entry is deleted only if it is not waiting to be put back,
// its name is that of a backup beside the original, and it is still the entry that was moved
// there; otherwise it stays.
void UpdateOperation::dropKeptRemoved()
{
    const QVector<Data::KeptRemoved> kept = d->keptRemoved;
    // Emptied before the work starts, so a second call, or putBackKeptRemoved() after this one,
    // finds nothing to do.
    d->keptRemoved.clear();
    for (const Data::KeptRemoved &entry : kept) {
        QString why;
        if (isKeptForPutBack(entry.kept) || !isBackupBeside(entry.kept, entry.original)) {
            continue;
        }
        if (!Vantle::isStillOurs(entry.identity, entry.kept, &why)) {
            if (!why.isEmpty()) {
                qWarning().noquote() << QStringLiteral("Not removing %1: %2").arg(entry.kept, why);
            }
            continue;
        }
        const QFileInfo info(entry.kept);
        QString reason;
        // Of a made folder kept with the run's kept entries, those go, each
        // while it is the entry kept, then the folder once empty.
        for (const auto &held : entry.entries) {
            // An entry that fails its check or cannot be removed only causes a warning, and the
            // loop goes on with the next.
            const QString path = QDir(entry.kept).filePath(held.first);
            if (!Vantle::isStillOurs(held.second, path, &why)) {
                if (!why.isEmpty()) {
                    qWarning().noquote() << QStringLiteral("Not removing %1: %2").arg(path, why);
                }
            } else if (const QFileInfo heldInfo(path); heldInfo.isDir() && !heldInfo.isSymLink()
                                                           ? !removeDirectory(path, &reason, true)
                                                           : !Vantle::TargetFileSystem::removeEntry(path, &reason)) {
                // A folder among them was kept whole in its turn, with
                // what the run kept in it alone.
                qWarning().noquote() << QStringLiteral("Could not remove %1: %2").arg(path, reason);
            }
        }
        // What is left of a folder the undo kept is empty folders alone.
        const bool removed = info.isDir() && !info.isSymLink() ? removeDirectory(entry.kept, &reason, false)
                                                               : Vantle::TargetFileSystem::removeEntry(entry.kept, &reason);
        if (!removed) {
            qWarning().noquote() << QStringLiteral("Could not remove %1: %2").arg(entry.kept, reason);
        }
    }
}

// Returns the kept entries to their places, last removed first. If the undo removed "a/f" and then
// the folder "a", the folder comes back first and "f" finds its parent again.
void UpdateOperation::putBackKeptRemoved()
{
    const QVector<Data::KeptRemoved> kept = d->keptRemoved;
    d->keptRemoved.clear();
    for (auto it = kept.crbegin(); it != kept.crend(); ++it) {
        QString why;
        // A kept name that is empty or holds another entry by now is skipped, so that nothing
        // foreign is moved to the original place.
        if (!entryExists(it->kept) || !Vantle::isStillOurs(it->identity, it->kept, &why)) {
            continue;
        }
        QString reason;
        // What stands at the original place by now is never overwritten: the rename itself refuses
        // an entry that appears after the check. The kept entry then stays and is noted for a
        // later put-back.
        if (entryExists(it->original) || !Vantle::TargetFileSystem::renameNoReplace(it->kept, it->original, &reason)) {
            keepForPutBack(it->kept, it->original);
        }
    }
}

// Runs undoOperation() and turns a thrown Vantle::Error or std::exception into a failed undo with
// its message. A failure always leaves an error code and a text, filled in here if the step gave
// none.
bool UpdateOperation::undo()
{
    bool undone = false;
    try {
        undone = undoOperation();
    } catch (const Vantle::Error &error) {
        setError(OperationError, error.message());
    } catch (const std::exception &error) {
        setError(OperationError, QString::fromLocal8Bit(error.what()));
    }
    if (!undone) {
        if (d->error == NoError) {
            d->error = OperationError;
        }
        if (d->errorString.isEmpty()) {
            d->errorString = tr("Unknown error");
        }
    }
    return recordUndoOutcome(undone);
}

bool UpdateOperation::undoFailed() const
{
    return d->undoFailed;
}

// Returns its argument so that a caller can end with it. A later undo that succeeds clears the
// mark of an earlier failure.
bool UpdateOperation::recordUndoOutcome(bool undone)
{
    d->undoFailed = !undone;
    return undone;
}

// Call it after the undo, because the recorded outcome decides: after a failed undo a backup that
// still exists may be the only copy of the original, so it stays with a warning. Names that are
// not a backup beside original are left alone.
void UpdateOperation::dropBackup(const QString &backup, const QString &original)
{
    if (backup.isEmpty() || !isBackupBeside(backup, original)) {
        return;
    }
    if (d->undoFailed && entryExists(backup)) {
        warnKeptCopy(backup, original);
        return;
    }
    deleteFileNowOrLater(backup);
}

// Notes kept once in this operation, which stops dropKeptRemoved() from deleting it, and asks the
// journal to remember it beyond this run. If the journal cannot, the entry still stays and only
// the warning tells of it.
void UpdateOperation::keepForPutBack(const QString &kept, const QString &original)
{
    if (!d->keptForPutBack.contains(kept)) {
        d->keptForPutBack.append(kept);
    }
    QString reason;
    if (!Vantle::KeptAsideJournal::keepUntilPutBack(original, kept, &reason)) {
        qWarning().noquote() << QStringLiteral("%1 stays, but no start will put it back in place of %2: %3")
                                    .arg(kept, original, reason);
    }
}

// Existence is checked each time, so an entry that has gone back or vanished since no longer
// counts, though its name remains in the list.
bool UpdateOperation::isKeptForPutBack(const QString &kept) const
{
    return d->keptForPutBack.contains(kept) && entryExists(kept);
}

void UpdateOperation::warnKeptCopy(const QString &backup, const QString &original)
{
    qWarning().noquote()
        << QStringLiteral("Keeping %1: the undo could not put it back in place of %2.").arg(backup, original);
}

// A text that does not parse leaves the operation as it was, since nothing is assigned before the
// document has been read.
bool UpdateOperation::fromXml(const QString &xml)
{
    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(xml, false, &message, &line, &column)) {
        qWarning().noquote() << "Error parsing xml error=" << message << "line=" << line << "column=" << column;
        return false;
    }
    return fromXml(document);
}

// Replaces arguments and values with those of the document; missing elements give empty ones.
// Name, error and undo outcome are not touched.
bool UpdateOperation::fromXml(const QDomDocument &document)
{
    const QDomElement root = document.documentElement();

    QStringList arguments;
    const QDomElement argumentsElement = root.firstChildElement(QStringLiteral("arguments"));
    for (QDomNode node = argumentsElement.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement element = node.toElement();
        // Child nodes that are not elements, such as comments, and elements of other names are
        // passed over.
        if (!element.isNull() && element.tagName() == QLatin1String("argument")) {
            arguments.append(element.text());
        }
    }
    d->arguments = arguments;

    d->values.clear();
    // Goes together with clearing identitiesSetHere: whatever this process recorded before is
    // replaced, so every identity read now counts as stored by another process.
    d->readBack = true;
    d->identitiesSetHere.clear();
    const QDomElement valuesElement = root.firstChildElement(QStringLiteral("values"));
    for (QDomNode node = valuesElement.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement element = node.toElement();
        if (element.isNull() || element.tagName() != QLatin1String("value")) {
            continue;
        }
        const QString name = element.attribute(QStringLiteral("name"));
        const QString typeName = element.attribute(QStringLiteral("type"));
        const QString text = element.text();
        const QVariant::Type type = QVariant::nameToType(typeName.toLatin1().constData());

        QVariant value;
        bool converted = false;
        // Mirrors the choice storedValues() made. Type "int" with text "42" converts to the number
        // 42; "QVariantMap" has no conversion from text, so convert() fails and the text is
        // decoded as a data stream.
        if (!isListType(typeName)) {
            value = QVariant(text);
            converted = value.convert(int(type));
        }
        if (!converted) {
            value = readDataStreamText(text);
        }
        // Should a name occur twice, the later element wins.
        d->values.insert(name, value);
    }
    return true;
}

} // namespace XoUpdater
