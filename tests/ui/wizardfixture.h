#pragma once

#include "components/scriptengine.h"
#include "core/packagemanagercore.h"
#include "ui/packagemanagergui.h"
#include "ui/packagemanagerpage.h"

#include "../foundation/resourcefixture.h"

#include <QAbstractButton>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <memory>

// A wizard with a page under every id of the installer's page set: the pages
// under test where given, plain pages elsewhere, so that every nextId() has a
// page to go to. Pages are published to both script engines as the real
// wizards publish theirs.
class PageWizard : public Vantle::PackageManagerGui
{
public:
    PageWizard(Vantle::PackageManagerCore *core, const QHash<int, Vantle::PackageManagerPage *> &pages)
        : PackageManagerGui(core)
    {
        const int ids[] = {
            Vantle::PackageManagerCore::Introduction,        Vantle::PackageManagerCore::TargetDirectory,
            Vantle::PackageManagerCore::ComponentSelection,  Vantle::PackageManagerCore::LicenseCheck,
            Vantle::PackageManagerCore::StartMenuSelection,  Vantle::PackageManagerCore::ReadyForInstallation,
            Vantle::PackageManagerCore::InstallationFinished};
        for (int id : ids) {
            Vantle::PackageManagerPage *page = pages.value(id);
            if (!page) {
                page = new Vantle::PackageManagerPage(core);
                page->setObjectName(QStringLiteral("Page%1").arg(id, 0, 16));
            }
            setPage(id, page);
            core->controlScriptEngine()->addToGlobalObject(page);
            core->componentScriptEngine()->addToGlobalObject(page);
        }
    }
    ~PageWizard() override = default;

    bool nextEnabled() const { return button(QWizard::NextButton)->isEnabled(); }
};

// Installer cores over a configuration of the test's choice, with a target
// folder of their own; maintenance cores read the installed-components record
// written there.
class CoreFixture
{
public:
    QTemporaryDir target;

    // extra is XML appended inside <Installer>; TargetDir is the target folder
    // unless withTargetDir is false.
    bool useConfig(const QByteArray &extra, QString *error, bool withTargetDir = true)
    {
        QByteArray config = "<Installer><Name>My App</Name><Version>1.0</Version><Title>My App</Title>";
        if (withTargetDir) {
            config += "<TargetDir>" + target.path().toUtf8() + "</TargetDir>";
        }
        config += extra + "</Installer>";
        return m_config.add(config, QStringLiteral("config.xml"), QStringLiteral("/metadata/installer-config"), error);
    }

    // An installed-components record naming these packages at version 1.0;
    // extra holds more XML inside a package's element, by name.
    bool writeRecord(const QStringList &packages, const QHash<QString, QByteArray> &extra = {})
    {
        QByteArray xml = "<Packages><ApplicationName>My App</ApplicationName>"
                         "<ApplicationVersion>1.0</ApplicationVersion>";
        for (const QString &name : packages) {
            xml += "<Package><Name>" + name.toUtf8() + "</Name><Title>" + name.toUtf8() +
                   "</Title><Version>1.0</Version>" + extra.value(name) + "</Package>";
        }
        xml += "</Packages>";
        QFile file(target.filePath(QStringLiteral("components.xml")));
        return file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size() && file.flush();
    }

    std::unique_ptr<Vantle::PackageManagerCore> create(qint64 marker = Vantle::PackageManagerCore::InstallerMarker)
    {
        return std::make_unique<Vantle::PackageManagerCore>(marker, QList<Vantle::OperationBlob>(), QString(),
                                                            QString(), Vantle::Protocol::Debug);
    }

private:
    ResourceFixture m_config;
};
