#pragma once

// Hand-built component trees held by a real core, described in a compact
// form: "A deps=B,C auto=X version=1.0 installed update" (any order after the
// name; "installed" components are also written into the core's record of
// installed packages, which makes the core a package manager).

#include "components/component.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "metadata/packagesinfo.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class ComponentFixture
{
public:
    enum Mode { Installer, PackageManager, Updater };

    explicit ComponentFixture(Mode mode = Installer)
        : m_mode(mode)
        , core(std::make_unique<Vantle::PackageManagerCore>())
    {
        core->setValue(QStringLiteral("TargetDir"), m_dir.path());
    }

    // Builds every spec; a dotted name goes below the component of its
    // longest dotted prefix. Writes the installed record first, so that the
    // core reads it with the first look-up.
    bool build(const QStringList &specs)
    {
        QStringList installed;
        for (const QString &spec : specs) {
            const QStringList words = spec.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.contains(QStringLiteral("installed"))) {
                installed.append(words.first());
            }
        }
        if (m_mode == PackageManager || m_mode == Updater || !installed.isEmpty()) {
            if (!writeRecord(installed)) {
                return false;
            }
            // The core named its record when it was made, before the
            // fixture chose the target directory.
            core->d_func()->updaterApplication.packagesInfo()->setFileName(
                QDir(m_dir.path()).filePath(QStringLiteral("components.xml")));
            if (m_mode == Updater) {
                core->setUpdater();
            } else {
                core->setPackageManager();
            }
        }
        for (const QString &spec : specs) {
            add(spec);
        }
        return true;
    }

    // Owned by the core (or by its parent component).
    Vantle::Component *add(const QString &spec)
    {
        const QStringList words = spec.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        auto *component = new Vantle::Component(core.get());
        component->setValue(QStringLiteral("Name"), words.first());
        component->setValue(QStringLiteral("DisplayName"), words.first());
        bool update = false;
        for (const QString &word : words.mid(1)) {
            const int equals = word.indexOf(QLatin1Char('='));
            const QString key = word.left(equals);
            const QString value = equals < 0 ? QString() : word.mid(equals + 1);
            if (key == QLatin1String("deps")) {
                component->setValue(QStringLiteral("Dependencies"), value);
            } else if (key == QLatin1String("auto")) {
                component->setValue(QStringLiteral("AutoDependOn"), value);
            } else if (key == QLatin1String("version")) {
                component->setValue(QStringLiteral("Version"), value);
            } else if (key == QLatin1String("installed")) {
                component->setInstalled();
            } else if (key == QLatin1String("update")) {
                update = true;
            } else if (key == QLatin1String("checked")) {
                component->setCheckState(Qt::Checked);
            } else if (key == QLatin1String("virtual")) {
                component->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
            } else if (key == QLatin1String("uncheckable")) {
                component->setCheckable(false);
            } else if (key == QLatin1String("disabled")) {
                component->setEnabled(false);
            } else {
                // Any other key=value is stored as a value of that name.
                component->setValue(key, value);
            }
        }
        if (update) {
            component->setUpdateAvailable(true);
            component->setCheckState(Qt::Checked);
        }

        const QString name = component->name();
        Vantle::Component *parent = nullptr;
        for (int dot = name.lastIndexOf(QLatin1Char('.')); dot > 0 && !parent;
             dot = name.lastIndexOf(QLatin1Char('.'), dot - 1)) {
            parent = m_byName.value(name.left(dot));
        }
        if (m_mode == Updater) {
            // The updater's list is flat.
            core->d_func()->updaterComponents.append(component);
        } else if (parent) {
            parent->appendComponent(component);
        } else {
            core->appendRootComponent(component);
        }
        m_byName.insert(name, component);
        return component;
    }

    Vantle::Component *operator[](const QString &name) const { return m_byName.value(name); }

    QList<Vantle::Component *> list(const QStringList &names) const
    {
        QList<Vantle::Component *> result;
        for (const QString &name : names) {
            result.append(m_byName.value(name));
        }
        return result;
    }

    template<typename Container>
    static QStringList names(const Container &components)
    {
        QStringList result;
        for (const Vantle::Component *component : components) {
            result.append(component ? component->name() : QStringLiteral("(null)"));
        }
        return result;
    }

    template<typename Container>
    static QStringList sortedNames(const Container &components)
    {
        QStringList result = names(components);
        result.sort();
        return result;
    }

private:
    bool writeRecord(const QStringList &installed)
    {
        QByteArray xml = "<Packages><ApplicationName>Fixture</ApplicationName>"
                         "<ApplicationVersion>1.0</ApplicationVersion>";
        for (const QString &name : installed) {
            xml += "<Package><Name>" + name.toUtf8() + "</Name><Version>1.0</Version></Package>";
        }
        xml += "</Packages>";
        QFile file(QDir(m_dir.path()).filePath(QStringLiteral("components.xml")));
        return file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size() && file.flush();
    }

    QTemporaryDir m_dir;
    Mode m_mode;

public:
    std::unique_ptr<Vantle::PackageManagerCore> core;

private:
    QHash<QString, Vantle::Component *> m_byName;
};
