#pragma once

// An online repository for the benchmarks: Updates.xml, each package's meta archive (its package.xml) and
// data archive with its ".sha1", served over http on 127.0.0.1 by bench/benchserver.py (keep-alive, Nagle
// off); and the installer bundle around the benchmark's own executable whose only repository it is.

#include "archive/lib7z_facade.h"

#include "benchtree.h"
#include "toolfixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtConcurrent>

#include <atomic>
#include <cstdio>

namespace BenchRepository {

struct Package
{
    QString name;
    // A 7z archive to publish as the package's data, or empty for a package without data.
    QString dataArchive;
    bool isDefault = false;
    // "1.0" when empty.
    QString version;
};

inline QByteArray sha1Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        return QByteArray();
    }
    return hash.result().toHex();
}

// The package's meta archive: NAME/package.xml, made in process (tens of thousands of 7z runs would take
// longer than the benchmark).
inline bool writeMetaArchive(const QString &folder, const QString &name, const QString &archive)
{
    const QString source = folder + QLatin1Char('/') + name;
    if (!QDir().mkpath(source) || !ToolFixture::writeFile(source + QStringLiteral("/package.xml"), "<Package/>\n")) {
        return false;
    }
    QFile file(archive);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    try {
        Lib7z::createArchive(&file, {source});
    } catch (const Lib7z::SevenZipException &) {
        return false;
    }
    file.close();
    QDir(source).removeRecursively();
    return file.error() == QFileDevice::NoError;
}

// Writes the repository into root: every package in its version, with its meta archive and, when it has
// data, "VERSIONdata.7z" and its ".sha1". Says how far it got on standard output.
inline bool writeRepository(const QString &root, const QVector<Package> &packages)
{
    const auto versionOf = [](const Package &package) {
        return package.version.isEmpty() ? QStringLiteral("1.0") : package.version;
    };
    const QString scratch = root + QStringLiteral("/.scratch");
    std::atomic<int> done{0};
    std::atomic<bool> ok{true};
    QVector<QByteArray> metaSums(packages.size());
    QVector<int> indices(packages.size());
    std::iota(indices.begin(), indices.end(), 0);
    QtConcurrent::blockingMap(indices, [&](int index) {
        const Package &package = packages.at(index);
        const QString version = versionOf(package);
        const QString folder = root + QLatin1Char('/') + package.name;
        const QString meta = QStringLiteral("%1/%2meta.7z").arg(folder, version);
        if (!QDir().mkpath(folder) || !writeMetaArchive(scratch + QLatin1Char('/') + QString::number(index),
                                                        package.name, meta)) {
            ok = false;
            return;
        }
        metaSums[index] = sha1Of(meta);
        if (!package.dataArchive.isEmpty()) {
            const QString data = QStringLiteral("%1/%2data.7z").arg(folder, version);
            if (!QFile::copy(package.dataArchive, data)
                || !ToolFixture::writeFile(data + QStringLiteral(".sha1"),
                                           sha1Of(data) + "  " + version.toUtf8() + "data.7z\n")) {
                ok = false;
                return;
            }
        }
        const int count = ++done;
        if (count % 10000 == 0) {
            std::printf("  %d packages written\n", count);
            std::fflush(stdout);
        }
    });
    QDir(scratch).removeRecursively();
    if (!ok) {
        return false;
    }
    QByteArray xml = "<?xml version=\"1.0\"?>\n<Updates>\n <ApplicationName>Bench</ApplicationName>\n"
                     " <ApplicationVersion>1.0</ApplicationVersion>\n <Checksum>true</Checksum>\n";
    for (int i = 0; i < packages.size(); ++i) {
        const Package &package = packages.at(i);
        const QByteArray name = package.name.toUtf8();
        qint64 size = 0;
        if (!package.dataArchive.isEmpty()) {
            size = QFileInfo(package.dataArchive).size();
        }
        xml += " <PackageUpdate>\n  <Name>" + name + "</Name>\n  <DisplayName>" + name
            + "</DisplayName>\n  <Description>The " + name + " part of the benchmark.</Description>\n"
              "  <Version>" + versionOf(package).toUtf8() + "</Version>\n  <ReleaseDate>2026-12-01</ReleaseDate>\n  <Default>"
            + (package.isDefault ? "true" : "false") + "</Default>\n  <UpdateFile CompressedSize=\""
            + QByteArray::number(size) + "\" UncompressedSize=\"" + QByteArray::number(size) + "\"/>\n";
        if (!package.dataArchive.isEmpty()) {
            xml += "  <DownloadableArchives>data.7z</DownloadableArchives>\n";
        }
        xml += "  <SHA1>" + metaSums.at(i) + "</SHA1>\n </PackageUpdate>\n";
    }
    xml += "</Updates>\n";
    return ToolFixture::writeFile(root + QStringLiteral("/Updates.xml"), xml);
}

// Starts bench/benchserver.py on root; its port, or 0 when it did not start.
inline quint16 startServer(QProcess *server, const QString &root)
{
    server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server->start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(VANTLE_BENCH_SOURCE "/benchserver.py"), QStringLiteral("--root"), root});
    if (!server->waitForStarted() || !server->waitForReadyRead(30000)) {
        return 0;
    }
    const QByteArray line = server->readLine().trimmed();
    return line.startsWith("PORT ") ? quint16(line.mid(5).toUInt()) : 0;
}

// The installer bundle around this benchmark's executable whose only repository is url; its executable,
// or an empty text with the reason.
inline QString buildInstaller(const QString &folder, const QString &url, QString *error)
{
    return ToolFixture::buildInstaller(
        folder, QCoreApplication::applicationFilePath(),
        "<?xml version=\"1.0\"?>\n<Installer><Name>Bench</Name><Version>1.0</Version>"
        "<MaintenanceToolName>Tool</MaintenanceToolName><RemoteRepositories><Repository><Url>"
            + url.toUtf8() + "</Url><Enabled>1</Enabled></Repository></RemoteRepositories></Installer>\n",
        error);
}

} // namespace BenchRepository
