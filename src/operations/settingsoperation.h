#pragma once

#include "foundation/entryidentity.h"
#include "operations/updateoperation.h"

#include <QSettings>

namespace Vantle {

class QSettingsWrapper;

// "Settings": edits one key of an INI file, with the arguments "path=",
// "method=" ("set", "remove", "add_array_value" or "remove_array_value"),
// "key=" and, for every method but "remove", "value=", in any order. Perform
// creates the file's missing folders (recorded as "createddir") and fails,
// writing nothing, when the file cannot be read whole as settings or cannot
// be written. The undo takes back a "set" (the value it replaced comes back,
// or the key goes) or an "add_array_value", and when the file then holds no
// key deletes it with the folders perform created, when the product made it
// (this step, or another Settings step installed in the run, one read from
// the data file among them: "madefile"; an undo that leaves the product's
// file to the run's other steps on it leaves them the folders made for it
// too); it puts back what a "remove" or "remove_array_value" took where the
// key was not set since.
class SettingsOperation : public Operation
{
public:
    SettingsOperation();

    // False, with error InvalidArgumentsError, when a required argument is
    // missing or empty or the method is unknown.
    bool checkArguments();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

private:
    bool undoRemoval();
    void removeCreatedFolder(const QString &path);
};

// Qt's settings class writes a settings file under the lock "<file>.lock"
// beside it (QLockFile): it makes that name and removes it again, and an
// entry that has it already it waits on and, once that is older than the
// lock's stale time, removes. The text that refuses a write of file while
// such an entry is there (the user's own file, or another program's lock),
// naming it and what to do; empty when the name is free. A write refused
// so changes nothing.
QString settingsLockInTheWay(const QString &file);

// Whether Qt's settings class reads file whole, asked afresh (settings
// answers where this process cannot read it): a rewrite of a file it does
// not read whole drops what it did not understand.
QSettings::Status settingsReadStatus(const QString &file, const QSettingsWrapper &settings);

// One write of a settings file through Qt's settings class (Settings,
// GlobalConfig), named in the journal at each of its steps: a kill at any
// moment leaves nothing that a start cannot tell as the run's.
class SettingsFileWrite
{
public:
    // Before the write: names the lock the write takes beside the file (its
    // own passing entry) and, where nothing is at path, makes the file
    // there, empty and exclusively, named as made the moment it exists.
    // False, with the reason, when it cannot be named or made: nothing may
    // then be written.
    bool prepare(const QString &path, QString *error);
    // After a write that reached the file: names it as the write left it
    // (the write renames a file of its own over it).
    void written();
    // After a write that did not happen: the file prepare() made goes while
    // it is still that very file.
    void failed();

private:
    QString m_file;
    EntryIdentity m_before;
    EntryIdentity m_made;
};

} // namespace Vantle
