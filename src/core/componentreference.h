#pragma once

#include <QPair>
#include <QString>

namespace Vantle {

class Component;

// A component reference is a name, optionally followed by "-" and a version
// requirement ("A->=1.0"); split at the first "-". Without "-" the
// requirement is empty.
QPair<QString, QString> splitComponentReference(const QString &reference);

// Whether component has that name (exactly) and, when a requirement is
// given, a "Version" that satisfies it.
bool componentMatchesReference(const Component *component, const QString &name, const QString &requirement);

} // namespace Vantle
