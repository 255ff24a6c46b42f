#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QTranslator;

namespace Vantle {

// Installs the user-interface translations found in folder (":/translations"
// in the product) as translators owned by the application, and returns them
// in the order they were installed. With configured names (the
// configuration's "Translations"), each name that loads is installed and no
// Qt translation is tried. Without them the UI languages are walked in order:
// the first language whose Qt translation ("qt_<language>") loads, or that is
// English, wins; its Qt translation, when there is one, and the framework's
// own translation for it ("<language>.qm"), when there is one, are installed,
// and the walk stops. A translation that does not load is left out silently.
QList<QTranslator *> installTranslations(const QStringList &configured, const QStringList &uiLanguages,
                                         const QString &folder);

} // namespace Vantle
