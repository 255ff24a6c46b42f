#pragma once

#include "archive/sevenzip_abi.h"

#include <QString>
#include <QStringList>

#include <QVector>

class QFileDevice;

namespace Vantle {
struct EntryIdentity;
}

namespace Lib7z {

class ExtractCallbackImpl;

// Hooks of an extraction; derive to back up, record, report progress or stop.
//
// Thread: the archive library calls the hooks from the extracting thread and from its own worker threads
// (never two hooks of one item at once, but setCompleted may run beside the others). A hook must not
// touch objects with thread affinity; a QObject callback reports through queued signals and keeps its
// state atomic.
class ExtractCallback
{
public:
    ExtractCallback();
    virtual ~ExtractCallback();
    ExtractCallback(const ExtractCallback &) = delete;
    ExtractCallback &operator=(const ExtractCallback &) = delete;

    // The object the archive library talks to; owned by this callback (one reference).
    ExtractCallbackImpl *impl() const { return m_impl; }

    // Extract into a device instead of a directory: every item's data goes to it. Does not take ownership
    // of device; while it exists it takes precedence over the directory.
    void setTarget(QFileDevice *device);
    void setTarget(const QString &directory);

protected:
    friend class ExtractCallbackImpl;

    // Asked once before the extraction into a folder makes anything, with the absolute, clean path of
    // every entry it may make: each item's, the folders on the way to it below the target, and the
    // target with the folders above it. Some may exist already. False stops the extraction.
    virtual bool prepareForItems(const QStringList &paths);
    // Asked once for each item that is not a folder, before anything is written to filePath
    // (absolute). False stops the extraction.
    virtual bool prepareForFile(const QString &filePath);
    // Each entry the extraction makes, as soon as it is there: a folder (for an item, or on the way to one)
    // or a link, looked at by its path (fd -1); or a file written without a name, told with fd open on it
    // once it is whole and has its times, before it gets its name. False stops the extraction; the file
    // then gets no name.
    virtual bool entryMade(const QString &path, int fd);
    // A link is made under a passing name beside its own, free when asked, and renamed to path by a rename
    // that replaces nothing. passingNamed() is asked before the link is made at passing (again with the
    // next name when another entry took that one first), entryRenaming() with the link as made there
    // (made), before the rename; entryMade() follows once the link has its name. False from either stops
    // the extraction: the link then gets no name.
    virtual bool passingNamed(const QString &path, const QString &passing);
    virtual bool entryRenaming(const QString &path, const QString &passing, const Vantle::EntryIdentity &made);
    // Files another process made at paths (the privileged server), each told with its identity as made
    // (made, one per path) as soon as the answer comes: the files of a batch whole, before the next batch
    // goes, where the server did not name them itself (journalOfMadeFiles()); a larger file written through
    // the server's file engine once it is whole with its times, before the next item, and, where the server
    // did not name it, as soon as it is made, empty. False stops the extraction.
    virtual bool filesMade(const QStringList &paths, const QVector<Vantle::EntryIdentity> &made);
    // The journal the privileged server names each file of a batch in as made, itself, before the file has
    // its name (see TargetFileSystem::createFiles); filesMade() is then not asked for the batch. Empty (as
    // here): the server names nothing, and filesMade() is asked once the batch is made.
    virtual QString journalOfMadeFiles() const;
    // Each folder created for the target or an item's parents (outermost first), then the item itself; a
    // folder item that existed already is not reported.
    virtual void setCurrentFile(const QString &path);
    // Progress in unpacked bytes, once the total is known. A non-zero result stops the extraction with
    // that code (E_ABORT to cancel).
    virtual Abi::HRESULT setCompleted(quint64 completed, quint64 total);

    // Whether an entry, a dangling link included, stands at filePath: within prepareForFile() for its
    // path, what the extraction found when it looked just before asking; a new look otherwise.
    bool entryPresent(const QString &filePath) const;

private:
    ExtractCallbackImpl *m_impl;
};

} // namespace Lib7z
