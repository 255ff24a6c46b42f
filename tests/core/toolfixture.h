#pragma once

// Builds an installer bundle around a copy of a helper executable, so that a
// second process runs the installer road from real installer data:
//   DIR/Inst.app/Contents/MacOS/Inst            the helper
//   DIR/Inst.app/Contents/{Info.plist,PkgInfo}
//   DIR/Inst.app/Contents/Resources/installer.dat
// The installer data holds one meta resource, a compiled resource tree with
// the given configuration as "installer-config/config.xml", no operations and
// the installer marker.

#include "data/binarycontent.h"
#include "data/resourcecollection.h"
#include "data/resourcecollectionmanager.h"
#include "foundation/errors.h"
#include "../support/programend.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

class ToolFixture
{
public:
    // Runs the 7z command with arguments in folder; false, with its output
    // in error if one is given, when it does not succeed.
    static bool sevenZip(const QStringList &arguments, const QString &folder, QString *error = nullptr)
    {
        QProcess process;
        process.setWorkingDirectory(folder);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("7z"), arguments);
        if (!TestSupport::waitForProgram(process, 120000).succeeded()) {
            if (error) {
                *error = QStringLiteral("7z failed: ") + QString::fromLocal8Bit(process.readAll());
            }
            return false;
        }
        return true;
    }

    static QByteArray infoPlist(const QString &executable)
    {
        return "<plist>\n<dict>\n<key>CFBundleExecutable</key>\n<string>" + executable.toUtf8() +
               "</string>\n<key>Note</key>\n<string>see " + executable.toUtf8() + " here</string>\n</dict>\n</plist>\n";
    }

    static bool writeFile(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Adds text at the end of the file at path, as the user's edit does.
    static bool appendTo(const QString &path, const QByteArray &text)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(text) == text.size() && file.flush();
    }

    // A file of the user's own in path's place: a new file renamed over it,
    // as an editor that saves by a rename does.
    static bool putInPlace(const QString &path, const QByteArray &content)
    {
        const QString fresh = path + QStringLiteral(".users-new");
        return writeFile(fresh, content) &&
               std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) == 0;
    }

    // The files below folder (no folders), relative to it, sorted.
    static QStringList filesBelow(const QString &folder)
    {
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files.append(QDir(folder).relativeFilePath(it.next()));
        }
        files.sort();
        return files;
    }

    // Every entry below folder with its content's hash: the state to compare
    // byte for byte.
    static QMap<QString, QByteArray> snapshot(const QString &folder)
    {
        QMap<QString, QByteArray> entries;
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            entries.insert(QDir(folder).relativeFilePath(path),
                           it.fileInfo().isDir() ? QByteArray("<dir>")
                                                 : QCryptographicHash::hash(readFile(path),
                                                                            QCryptographicHash::Sha1));
        }
        return entries;
    }

    // The entries in which two snapshots differ, one a line, for a failure
    // message.
    static QByteArray differences(const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &after)
    {
        QByteArray text;
        QStringList keys = before.keys() + after.keys();
        keys.removeDuplicates();
        for (const QString &key : qAsConst(keys)) {
            if (before.value(key) != after.value(key)) {
                text += key.toUtf8() + ": " + before.value(key, "(none)").toHex() + " -> " +
                    after.value(key, "(none)").toHex() + "\n";
            }
        }
        return text;
    }

    // A compiled resource tree holding content as mapPath (such as
    // "installer-config/config.xml"), written to rccPath.
    static bool compileResource(const QString &rccPath, const QString &mapPath, const QByteArray &content,
                                QString *error)
    {
        const QString folder = QFileInfo(rccPath).absolutePath();
        const QFileInfo mapped(mapPath);
        if (!writeFile(folder + QStringLiteral("/resource.content"), content) ||
            !writeFile(folder + QStringLiteral("/resource.qrc"),
                       QStringLiteral("<RCC><qresource prefix=\"/%1\"><file alias=\"%2\">resource.content</file>"
                                      "</qresource></RCC>")
                           .arg(mapped.path(), mapped.fileName())
                           .toUtf8())) {
            *error = QStringLiteral("cannot write the resource sources");
            return false;
        }
        QProcess rcc;
        rcc.setWorkingDirectory(folder);
        rcc.start(QStringLiteral(VANTLE_RCC),
                  {QStringLiteral("-binary"), QStringLiteral("resource.qrc"), QStringLiteral("-o"), rccPath});
        if (!TestSupport::waitForProgram(rcc, 30000).succeeded()) {
            *error = QString::fromLocal8Bit(rcc.readAllStandardError()) + rcc.errorString();
            return false;
        }
        return true;
    }

    // The bundle DIR/Inst.app; returns its executable or an empty text.
    static QString buildInstaller(const QString &dir, const QString &helper, const QByteArray &config, QString *error)
    {
        const QString contents = dir + QStringLiteral("/Inst.app/Contents");
        const QString executable = contents + QStringLiteral("/MacOS/Inst");
        const QString rcc = dir + QStringLiteral("/meta/config.rcc");
        QDir().mkpath(contents + QStringLiteral("/MacOS"));
        QDir().mkpath(contents + QStringLiteral("/Resources"));
        QDir().mkpath(dir + QStringLiteral("/meta"));
        if (!QFile::copy(helper, executable) ||
            !QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
            !writeFile(contents + QStringLiteral("/Info.plist"), infoPlist(QStringLiteral("Inst"))) ||
            !writeFile(contents + QStringLiteral("/PkgInfo"), "APPL????")) {
            *error = QStringLiteral("cannot place the bundle's files");
            return QString();
        }
        if (!compileResource(rcc, QStringLiteral("installer-config/config.xml"), config, error)) {
            return QString();
        }

        Vantle::ResourceCollection meta(QByteArrayLiteral("QResources"));
        meta.appendResource(QSharedPointer<Vantle::Resource>(new Vantle::Resource(rcc)));
        Vantle::ResourceCollectionManager manager;
        manager.insertCollection(meta);
        QFile data(contents + QStringLiteral("/Resources/installer.dat"));
        if (!data.open(QIODevice::WriteOnly)) {
            *error = data.errorString();
            return QString();
        }
        try {
            Vantle::BinaryContent::writeBinaryContent(&data, {}, manager, Vantle::InstallerMarker,
                                                      Vantle::InstallerCookie);
        } catch (const Vantle::Error &e) {
            *error = e.message();
            return QString();
        }
        return executable;
    }

    // An empty maintenance tool data file at path, as a run that rewrites
    // the tool's data needs to find one: no resources, no operations.
    static bool writeEmptyMaintenanceData(const QString &path)
    {
        QFile data(path);
        if (!data.open(QIODevice::WriteOnly)) {
            return false;
        }
        try {
            Vantle::BinaryContent::writeBinaryContent(&data, {}, Vantle::ResourceCollectionManager(),
                                                      Vantle::UninstallerMarker, Vantle::DataFileCookie);
        } catch (const Vantle::Error &) {
            return false;
        }
        return data.flush();
    }

    struct Package
    {
        QString name;
        QString version;
        // (path in the archive, content)
        QList<QPair<QString, QByteArray>> files;
        // The "Dependencies" text, names joined by ",".
        QString dependencies = QString();
    };

    // The repository in folder holding exactly these packages, made with the
    // 7z command: each one's data archive with its ".sha1", its meta archive
    // and its entry in Updates.xml.
    static bool writeRepository(const QString &folder, const QList<Package> &packages)
    {
        QDir(folder).removeRecursively();
        QByteArray xml = "<Updates><ApplicationName>Product</ApplicationName><ApplicationVersion>1.0"
                         "</ApplicationVersion><Checksum>true</Checksum>";
        for (const Package &package : packages) {
            const QString packageFolder = folder + QLatin1Char('/') + package.name;
            const QString archive = packageFolder + QLatin1Char('/') + package.version + QStringLiteral("data.7z");
            QTemporaryDir source;
            QTemporaryDir staging;
            for (const auto &file : package.files) {
                if (!writeFile(source.filePath(file.first), file.second)) {
                    return false;
                }
            }
            if (!writeFile(staging.filePath(package.name + QStringLiteral("/package.xml")), "<Package/>") ||
                !QDir().mkpath(packageFolder) ||
                !sevenZip({QStringLiteral("a"), QStringLiteral("-bd"), archive, QStringLiteral(".")}, source.path()) ||
                !sevenZip({QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-t7z"),
                           packageFolder + QLatin1Char('/') + package.version + QStringLiteral("meta.7z"),
                           package.name},
                          staging.path()) ||
                !writeFile(archive + QStringLiteral(".sha1"),
                           QCryptographicHash::hash(readFile(archive), QCryptographicHash::Sha1).toHex())) {
                return false;
            }
            xml += "<PackageUpdate><Name>" + package.name.toUtf8() + "</Name><DisplayName>" + package.name.toUtf8()
                + "</DisplayName><Version>" + package.version.toUtf8()
                + "</Version><ReleaseDate>2024-01-01</ReleaseDate><Dependencies>" + package.dependencies.toUtf8()
                + "</Dependencies><DownloadableArchives>data.7z</DownloadableArchives></PackageUpdate>";
        }
        return writeFile(folder + QStringLiteral("/Updates.xml"), xml + "</Updates>");
    }

    // Runs program; its standard output and error come back in output.
    static int run(const QString &program, const QStringList &arguments, QString *output)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        const TestSupport::ProgramEnd end = TestSupport::waitForProgram(process, 60000, TestSupport::AtDeadline::Kill);
        if (end.kind != TestSupport::ProgramEnd::Kind::Exited) {
            *output = end.describe();
            return -1;
        }
        *output = QString::fromLocal8Bit(process.readAll());
        return process.exitCode();
    }
};
