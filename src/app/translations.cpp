/*
 * Loads translators from a folder and installs them on the running application, either by
 * configured name or for one UI language. Both ways pass each load result to keepIfLoaded(), which
 * installs or deletes the translator. The application object must exist first, as it becomes their
 * parent.
 */
#include "app/translations.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace Vantle {

namespace {

// The translator, installed, or nothing when it did not load.
QTranslator *keepIfLoaded(QTranslator *translator, bool loaded, QList<QTranslator *> *installed)
{
    if (!loaded) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    installed->append(translator);
    return translator;
}

} // namespace

QList<QTranslator *> installTranslations(const QStringList &configured, const QStringList &uiLanguages,
                                         const QString &folder)
{
    QList<QTranslator *> installed;
    QCoreApplication *application = QCoreApplication::instance();

    if (!configured.isEmpty()) {
        // Qt searches the translator installed last first, so a later name overrides an earlier
        // one.
        for (const QString &name : configured) {
            auto *translator = new QTranslator(application);
            keepIfLoaded(translator, translator->load(name, folder), &installed);
        }
        return installed;
    }

    for (const QString &language : uiLanguages) {
        const QLocale locale(language);
        auto *qtTranslator = new QTranslator(application);
        const bool qtLoaded = qtTranslator->load(locale, QStringLiteral("qt"), QStringLiteral("_"), folder);
        // English ends the walk even without a Qt file: with "en", "de", German is not tried.
        if (!qtLoaded && locale.language() != QLocale::English) {
            delete qtTranslator;
            continue;
        }
        keepIfLoaded(qtTranslator, qtLoaded, &installed);
        // Installed after Qt's translation, so its texts are found first.
        auto *translator = new QTranslator(application);
        keepIfLoaded(translator, translator->load(locale, QString(), QString(), folder), &installed);
        break;
    }
    return installed;
}

} // namespace Vantle
