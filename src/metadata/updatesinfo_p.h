#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace XoUpdater {
namespace Internal {

// The translation for the first of the user-interface languages (each lower
// cased and widened to its shorter forms) found in the table; a null string
// when none is found. The table is keyed by lower-case language.
QString translationFor(const QHash<QString, QString> &table, const QStringList &uiLanguages);

} // namespace Internal
} // namespace XoUpdater
