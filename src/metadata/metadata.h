#pragma once

#include "foundation/repository.h"

#include <QString>

namespace Vantle {

// One fetched repository: the local folder that holds its Updates.xml and its
// unpacked meta archives, and the repository (with the credentials used).
struct Metadata
{
    QString directory;
    Repository repository;
};

} // namespace Vantle
