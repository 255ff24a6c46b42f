#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

namespace Vantle {

// The whole INI file that Qt's settings class (QSettings::IniFormat, without
// a codec) writes for these keys, all at the top level (its section
// "General"): the same bytes, in its order and escaping, so that it reads
// them back as the same values. For a writer that must know whether the
// file was written whole, which Qt's own does not tell. Keys are plain
// words of letters and digits.
QByteArray iniFileText(const QMap<QString, QVariant> &values);

} // namespace Vantle
