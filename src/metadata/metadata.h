#pragma once

#include "foundation/repository.h"
#include "metadata/updatesinfo.h"

#include <QString>

namespace Vantle {

// One fetched repository: the local folder that holds its Updates.xml and its
// unpacked meta archives, and the repository (with the credentials used).
struct Metadata
{
    QString directory;
    Repository repository;
    // The description asks, with a Checksum element of "true", that its data
    // archives be checked; without the element nothing is checked.
    bool checksumsRequired = false;
    // The description as parsed by the job at its end, for the reader after
    // it, until MetadataJob::releaseDescriptions().
    XoUpdater::UpdatesInfo description;
};

// A repository whose metadata could not be fetched, and why: the cause
// alone, without the repository's name or address.
struct UnreadableRepository
{
    Repository repository;
    QString reason;
};

} // namespace Vantle
