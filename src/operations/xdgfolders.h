#pragma once

#include <QStringList>

namespace XoUpdater {
class UpdateOperation;
}

namespace Vantle {

// Choosing the folder that desktop files go into.
namespace XdgFolders {

// The paths of the environment variable split at ":", empty parts dropped.
QStringList fromEnvironment(const char *variable);

// The system's data folders: XDG_DATA_DIRS, or where it is unset or empty
// the default it stands for, /usr/local/share and /usr/share.
QStringList dataDirectories();

// The first candidate folder that exists or can be created and in which the
// file fileName can be opened for writing (where it is not there yet, a
// file can be made: the probe leaves no name behind, not even for a moment);
// the last candidate when none passes. The chosen folder is
// created when missing, with maker's values keeping what was made (see
// XoUpdater::makeFoldersFor()) when maker is given. Empty candidates are
// skipped.
QString firstWritable(const QStringList &candidates, const QString &fileName,
                      XoUpdater::UpdateOperation *maker = nullptr);

} // namespace XdgFolders

} // namespace Vantle
