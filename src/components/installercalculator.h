#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

namespace Vantle {

class Component;
class PackageManagerCore;

// Orders the components marked for installation so that every dependency
// comes before the components that need it, pulls in the due dependencies
// and the components whose automatic dependencies the selection satisfies,
// and records why each component is queued. One calculator serves one
// resolution: a second appendComponentsToInstall() builds on the first.
// Does not own the components. Main thread only.
class InstallerCalculator
{
    Q_DECLARE_TR_FUNCTIONS(InstallerCalculator)
    Q_DISABLE_COPY(InstallerCalculator)

public:
    enum InstallReasonType {
        Automatic = 0,
        Dependent = 1,
        Resolved = 2,
        Selected = 3
    };

    // allComponents is where dependency names are looked up and over which
    // the automatic-dependency pass runs, in its order.
    explicit InstallerCalculator(const QList<Component *> &allComponents);
    ~InstallerCalculator();

    // False at the first dependency that names no component, the first
    // dependency cycle, or a given component queued already; what was queued
    // before stays in the result and the message is in the error text.
    bool appendComponentsToInstall(const QList<Component *> &components);

    QList<Component *> orderedComponentsToInstall() const;
    QString componentsToInstallError() const;
    // The translated heading of the component's reason.
    QString installReason(const Component *component) const;
    // Selected for a component without recorded reason.
    InstallReasonType installReasonType(const Component *component) const;
    QString installReasonReferencedComponent(const Component *component) const;

private:
    // The installed packages' names as the automatic-dependency passes of
    // one appendComponentsToInstall() call see them; read once per call.
    struct InstalledNames
    {
        bool read = false;
        PackageManagerCore *core = nullptr;
        QSet<QString> names;
    };

    bool appendComponentsToInstall(const QList<Component *> &components, InstalledNames &installed);
    bool appendComponentToInstall(Component *component);
    void realAppendToInstallComponents(Component *component);
    void insertInstallReason(const Component *component, InstallReasonType type,
                             const QString &referencedComponent = QString());
    QString recursionError(const Component *component) const;
    // componentByName over allComponents, through the name index.
    Component *findComponent(const QString &reference) const;
    bool autoDependenciesSatisfied(const Component *component, const QSet<QString> &installedNames) const;
    void addError(const QString &message);

    QList<Component *> m_allComponents;
    // (component, dependency) for every dependency descended into from a
    // component: one set for all, not one set per component.
    QSet<QPair<Component *, Component *>> m_visitedDependencies;
    QSet<QString> m_toInstallNames;
    QString m_error;
    QList<Component *> m_orderedComponentsToInstall;
    QHash<QString, QPair<InstallReasonType, QString>> m_installReasons;
    // allComponents by name; the components of one name come out of a
    // look-up in allComponents order. A look-up walks only that name.
    QMultiHash<QString, Component *> m_componentsByName;
};

} // namespace Vantle
