#pragma once

#include <QString>

namespace Vantle {

// The system's text for an error number, such as "Permission denied".
// Takes the number as a value, so callers save errno before anything else can
// change it. Safe on any thread: std::strerror may share one buffer between
// threads, this does not.
QString osErrorText(int error);

} // namespace Vantle
