#pragma once

#include <QString>

namespace Vantle {

// A run's temporary folders hold what it downloads (the repositories'
// descriptions, the meta archives and the components' archives). They live
// in the system's temporary folder, named "remoterepo-" and six random
// characters, each with a mark of the process that made it: its id and the
// moment it started (Platform::processStartMark). A run that is killed
// cannot remove them; a later start of any run of the same user does, once
// it sees that the process of the mark has ended.

// Makes a new such folder, readable by this user alone, marked with this
// process. Empty, with the reason in error, when it cannot be made.
QString makeRunTemporaryFolder(QString *error);

// Removes every such folder of this user whose process has ended, and
// answers how many went. A folder of another user, one reached through a
// link, one without a mark (being made, or made before marks existed) and
// one whose process runs on are left alone. A folder that cannot be removed
// is named in a warning. Never throws.
int removeEndedRunsTemporaryFolders();

} // namespace Vantle
