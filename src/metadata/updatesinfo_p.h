#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QXmlStreamReader;
QT_END_NAMESPACE

namespace XoUpdater {
namespace Internal {

// The translation for the first of the user-interface languages (each lower
// cased and widened to its shorter forms) found in the table; a null string
// when none is found. The table is keyed by lower-case language.
QString translationFor(const QHash<QString, QString> &table, const QStringList &uiLanguages);

// The text of the element the reader stands on (at its start), read up to
// the element's end, as a document tree gives it: the character data and CDATA
// of the element and all its descendants in document order, leaving out the
// stretches of character data that are white space only; empty, never null.
// Descriptions are read as streams: a tree of a large one takes many times the
// file's size.
QString elementText(QXmlStreamReader &reader);

} // namespace Internal
} // namespace XoUpdater
