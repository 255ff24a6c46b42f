#pragma once

#include "core/packagemanagercore.h"
#include "foundation/settings.h"

#include <QFile>
#include <QString>

#include <memory>

// A core whose configuration is a config.xml written to path with the given
// extra elements after Name, Version and Title (all "Product"), read the way
// an installer reads it, relative paths against folder.
inline std::unique_ptr<Vantle::PackageManagerCore> configuredCore(const QString &path, const QString &folder,
                                                                  const QString &elements = QString())
{
    QFile file(path);
    const QByteArray xml = QStringLiteral("<?xml version=\"1.0\"?><Installer><Name>Product</Name>"
                                          "<Version>1.0</Version><Title>Product</Title>%1</Installer>")
                               .arg(elements)
                               .toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size()) {
        qFatal("cannot write %s", qPrintable(path));
    }
    file.close();
    auto core = std::make_unique<Vantle::PackageManagerCore>();
    core->settings() = Vantle::Settings::fromFileAndPrefix(path, folder, Vantle::Settings::RelaxedParseMode);
    return core;
}
