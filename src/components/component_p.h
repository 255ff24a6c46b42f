#pragma once

#include "components/component.h"

#include <QHash>
#include <QJSValue>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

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
    Component *parent = nullptr;
    QList<XoUpdater::UpdateOperation *> operations;
    XoUpdater::UpdateOperation *licenseOperation = nullptr;
    XoUpdater::UpdateOperation *minimumProgressOperation = nullptr;
    bool installationPerformed = false;
    bool operationsCreated = false;
    bool autoCreateOperations = true;
    bool operationsCreatedSuccessfully = true;
    bool updateAvailable = false;
    QString name;
    QUrl repositoryUrl;
    QString localTempPath;
    QJSValue scriptComponent;
    QHash<QString, QString> vars;
    QList<Component *> childComponents;
    QList<Component *> allChildComponents;
    QStringList downloadableArchives;
    QStringList stopProcessForUpdateRequests;
    QHash<QString, QPointer<QWidget>> userInterfaces;
    QHash<QString, QPair<QString, QString>> licenses;
    QList<QPair<QString, bool>> pathsForUninstallation;
    QPair<QString, QString> repositoryCredentials;
    bool checksumRequired = false;
};

} // namespace Vantle
