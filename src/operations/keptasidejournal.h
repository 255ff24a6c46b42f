#pragma once

#include <QString>

namespace Vantle {

// The files a maintenance run keeps aside (an undone version's files in a
// hidden ".tmpUndo.*" folder, a replaced file as "*.tmpUpdate") exist only in
// that process's memory: killed, it would leave them hidden and unnamed. The
// journal names each one in a small file beside the maintenance tool's data
// before it is moved, so that the next start puts them back, or removes them
// when the run they belong to had succeeded.
//
// One journal per process; every function is thread-safe (the extraction
// moves files on its worker threads).
class KeptAsideJournal
{
public:
    // Starts a journal at path for this run, replacing an earlier one. False,
    // with the reason, when it cannot be written: the run must then change
    // nothing.
    static bool begin(const QString &path, QString *error);
    // Records that original is about to be renamed to keptAside; with an
    // empty original, that keptAside is a folder just made to hold kept
    // entries (it goes when empty). True when
    // no journal is open or the record is written; false, with the reason,
    // when it cannot be: the move must not happen.
    static bool record(const QString &original, const QString &keptAside, QString *error);
    // What is kept aside is no longer needed: the run's new state is stored.
    static void markSucceeded();
    // The run has ended and put back or removed what it kept: the journal
    // goes.
    static void end();

    // Renames the entry at path (a link as the link itself) to the first free
    // name "<path>.tmpUpdate[.N]" beside it, named in the journal first. Only
    // ever a rename: whatever takes the name meanwhile is neither replaced nor
    // written through, and nothing is copied.
    static bool moveAside(const QString &path, QString *keptAside, QString *error);

    // At start: a journal at path that a run left which no longer runs is
    // carried out and removed. Without the success mark, every kept entry
    // goes back to its place (the folders on its way made again), newest
    // first; with it, the kept entries are removed. An entry that cannot be
    // put back stays where it is and is named in a warning.
    static void recover(const QString &path);

    // Where the journal of the maintenance tool whose data file is dataFile
    // lies: beside it.
    static QString pathBeside(const QString &dataFile) { return dataFile + QLatin1String(".journal"); }
};

} // namespace Vantle
