/*
 * Wraps a widget in a wizard page whose state lives in the widget's dynamic properties, not in the
 * page. The setters and the scripts write those properties; Qt then sends the widget a change
 * event, and the page's event filter carries the new values over to the wizard. Script access to
 * the widget's three properties goes through the page's properties of the same names.
 */
#include "ui/dynamicinstallerpage.h"

#include "components/scriptengine.h"
#include "core/packagemanagercore.h"

#include <QDebug>
#include <QEvent>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QVariant>
#include <QWizard>

namespace Vantle {

namespace {

// These names serve both as the widget's dynamic properties and in the script text below, so they
// must match the page's Q_PROPERTY names.
const char *const completeProperty = "complete";
const char *const finalProperty = "final";
const char *const commitProperty = "commit";

} // namespace

DynamicInstallerPage::DynamicInstallerPage(QWidget *widget, PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_widget(widget)
{
    // Must be set before the page is published: the script text below refers to the page as
    // "Dynamic" plus the widget's name.
    setObjectName(QLatin1String("Dynamic") + widget->objectName());
    setPixmap(QWizard::WatermarkPixmap, QPixmap());

    setColoredSubTitle(QLatin1String(" "));
    setColoredTitle(widget->windowTitle());

    // Defaults are written before the filter is installed, so they cause no signals during
    // construction. They replace values the widget already had under these names.
    m_widget->setProperty(completeProperty, true);
    m_widget->setProperty(finalProperty, false);
    m_widget->setProperty(commitProperty, false);
    m_widget->installEventFilter(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_widget);
    // Takes the spare height, so the widget stays at the top.
    layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));

    addPageAndProperties(core->controlScriptEngine());
    addPageAndProperties(core->componentScriptEngine());
}

DynamicInstallerPage::~DynamicInstallerPage() = default;

QWidget *DynamicInstallerPage::widget() const
{
    return m_widget;
}

// Replaces QWizardPage's own test, so mandatory fields play no part in whether Next is enabled.
bool DynamicInstallerPage::isComplete() const
{
    return m_widget->property(completeProperty).toBool();
}

void DynamicInstallerPage::setComplete(bool complete)
{
    // Nothing is emitted here: the write triggers the event on which eventFilter() emits
    // completeChanged(). setFinal() and setCommit() rely on the same path.
    if (complete != isComplete()) {
        m_widget->setProperty(completeProperty, complete);
    }
}

bool DynamicInstallerPage::isFinal() const
{
    return m_widget->property(finalProperty).toBool();
}

void DynamicInstallerPage::setFinal(bool final)
{
    if (final != isFinal()) {
        m_widget->setProperty(finalProperty, final);
    }
}

bool DynamicInstallerPage::isCommit() const
{
    return m_widget->property(commitProperty).toBool();
}

void DynamicInstallerPage::setCommit(bool commit)
{
    if (commit != isCommit()) {
        m_widget->setProperty(commitProperty, commit);
    }
}

void DynamicInstallerPage::addPageAndProperties(ScriptEngine *engine)
{
    // Both globals must exist before the scripts below run, since those name the widget and, when
    // used, the page.
    engine->addToGlobalObject(this);
    engine->addToGlobalObject(m_widget);

    // The name comes from a repository's user-interface file and is pasted
    // into a program: only plain identifiers may get there.
    const QString name = m_widget->objectName();
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*$"));
    if (!identifier.match(name).hasMatch()) {
        qWarning() << "Widget name" << name << "is no script identifier; its page properties are not published.";
        return;
    }
    for (const char *property : {finalProperty, commitProperty, completeProperty}) {
        // For a widget "Extra", setting Extra.final = true in a script runs DynamicExtra.final =
        // true, which calls setFinal() and so changes the widget's dynamic property.
        engine->evaluate(QStringLiteral("Object.defineProperty(%1, \"%2\", {get : function() { return Dynamic%1.%2; },"
                                        "set: function(val) { Dynamic%1.%2 = val; }});")
                             .arg(name, QLatin1String(property)));
    }
}

bool DynamicInstallerPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_widget) {
        // Comes for any dynamic property, without checking which one changed; the comparisons
        // below keep the wizard's final and commit flags from being set again needlessly.
        if (event->type() == QEvent::DynamicPropertyChange) {
            emit completeChanged();
            if (isFinal() != isFinalPage()) {
                setFinalPage(isFinal());
            }
            if (isCommit() != isCommitPage()) {
                setCommitPage(isCommit());
            }
        } else if (event->type() == QEvent::WindowTitleChange) {
            setColoredTitle(m_widget->windowTitle());
        }
    }
    return PackageManagerPage::eventFilter(watched, event);
}

} // namespace Vantle
