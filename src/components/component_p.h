#pragma once

#include "components/component.h"
#include "components/componentvalues.h"

#include <QHash>
#include <QJSValue>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Vantle {

class ScriptEngine;

class ComponentPrivate
{
public:
    ComponentPrivate(PackageManagerCore *core, Component *component);
    // Deletes the widgets that still exist.
    ~ComponentPrivate();

    ScriptEngine *scriptEngine() const;

    // The component's members for the script that runs now (see
    // ScriptEngine::callForScript()); the meta-object publishes these.
    void languageChanged();
    void beginInstallation();
    void createOperations();
    void createOperationsForArchive(const QString &archive);
    void createOperationsForPath(const QString &path);

    Component *const q;
    PackageManagerCore *const core;
    // The lists, and the installed state and the size (in the component's
    // ComponentState), are kept in step with vars by Component::setValue(),
    // the only writer of vars: the core's tables neither split texts nor look
    // values up.
    Component *parent = nullptr;
    QString name;
    QStringList dependencies;
    QStringList autoDependencies;
    QList<Component *> childComponents;
    QList<Component *> allChildComponents;
    bool installationPerformed = false;
    bool operationsCreated = false;
    bool autoCreateOperations = true;
    bool operationsCreatedSuccessfully = true;
    bool checksumRequired = false;
    QList<XoUpdater::UpdateOperation *> operations;
    QUrl repositoryUrl;
    QString localTempPath;
    QJSValue scriptComponent;
    ComponentValues vars;
    QStringList downloadableArchives;

    // What few components ever hold, made on first use: one pointer in every
    // component of a large tree instead of a row of empty members.
    struct Rare
    {
        XoUpdater::UpdateOperation *licenseOperation = nullptr;
        XoUpdater::UpdateOperation *minimumProgressOperation = nullptr;
        QStringList stopProcessForUpdateRequests;
        QHash<QString, QPointer<QWidget>> userInterfaces;
        QHash<QString, QPair<QString, QString>> licenses;
        QList<QPair<QString, bool>> pathsForUninstallation;
        QPair<QString, QString> repositoryCredentials;
        QString validatorCallbackName;
    };
    // Null while the component holds none of them.
    const Rare *rareOrNull() const { return rare.get(); }
    Rare &rareMembers()
    {
        if (!rare) {
            rare.reset(new Rare);
        }
        return *rare;
    }

private:
    std::unique_ptr<Rare> rare;
};

} // namespace Vantle
