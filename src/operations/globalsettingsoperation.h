#pragma once

#include "operations/updateoperation.h"

namespace Vantle {

class QSettingsWrapper;

// "GlobalConfig": writes a text value under a key of a settings store named
// by its arguments:
//   file, key, value                                (INI file at that path)
//   organisation, application, key, value           (user scope)
//   scope, organisation, application, key, value    (system scope, the
//       system's XDG config folder, for exactly "SystemScope"; user scope
//       for any other text)
// "oldvalue" keeps what the key held (invalid when it did not exist). The
// undo puts that back, or removes the key, while the key still holds the
// written value; a key changed since is left alone. All access goes through
// QSettingsWrapper, so it runs in the privileged server when the core works
// with administrator rights, except in user scope: the user's own settings
// are read and written with the user's rights alone, in the user's home
// (HOME while that is the user's folder, else the password entry's), or the
// step fails.
class GlobalSettingsOperation : public Operation
{
public:
    GlobalSettingsOperation();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Operation *clone() const override;

private:
    // The store the arguments name, owned by the caller, with key and value
    // filled; null with error 1 for a wrong argument count.
    QSettingsWrapper *setup(QString *key, QString *value, const QStringList &arguments);
    void removeCreatedFile(const QString &file);
};

} // namespace Vantle
