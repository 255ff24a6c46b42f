#pragma once

#include "../network/testserver.h"
#include "../support/programend.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Repositories served by tests/network/testserver.py on 127.0.0.1: an
// Updates.xml per repository and a meta archive made with 7z per package.
class RepositoryFixture
{
public:
    bool start(QString *error)
    {
        return m_root.isValid() && m_server.start(QStringLiteral("../network/testserver.py"),
                                                  {QStringLiteral("--root"), m_root.path()}, error);
    }

    QString url(const QString &repository) const
    {
        return QStringLiteral("http://127.0.0.1:%1/tree/%2").arg(m_server.port()).arg(repository);
    }

    // A URL on which nothing answers.
    static QString deadUrl() { return QStringLiteral("http://127.0.0.1:1/nothing"); }

    // Adds a package to repository and rewrites its Updates.xml; extra is XML
    // inside the PackageUpdate element. files are put into the meta archive
    // below the package's folder.
    bool addPackage(const QString &repository, const QString &name, const QString &version,
                    const QByteArray &extra = QByteArray(), const QHash<QString, QByteArray> &files = {})
    {
        QHash<QString, QByteArray> content;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            content.insert(name + QLatin1Char('/') + it.key(), it.value());
        }
        content.insert(name + QStringLiteral("/package.xml"), "<Package>" + name.toUtf8() + "</Package>");
        const QByteArray sha1 =
            pack(content, m_root.filePath(QStringLiteral("%1/%2/%3meta.7z").arg(repository, name, version)), name);
        if (sha1.isEmpty()) {
            return false;
        }
        m_packages[repository] += "<PackageUpdate><Name>" + name.toUtf8() + "</Name><DisplayName>" + name.toUtf8() +
                                  "</DisplayName><Version>" + version.toUtf8() +
                                  "</Version><ReleaseDate>2026-01-01</ReleaseDate><SHA1>" + sha1 + "</SHA1>" + extra +
                                  "</PackageUpdate>";
        return write(m_root.filePath(repository + QStringLiteral("/Updates.xml")),
                     "<Updates><ApplicationName>My App</ApplicationName><ApplicationVersion>1.0"
                     "</ApplicationVersion>" +
                         m_packages.value(repository) + "</Updates>");
    }

    // Like addPackage, with a data archive VERSIONdata.7z made with 7z from
    // files (path below the installation target, content) and its ".sha1"
    // companion; the package's entry names the archive after extra.
    bool addPackageWithData(const QString &repository, const QString &name, const QString &version,
                            const QHash<QString, QByteArray> &files, const QByteArray &extra = QByteArray())
    {
        const QString archive = m_root.filePath(QStringLiteral("%1/%2/%3data.7z").arg(repository, name, version));
        const QByteArray sha1 = pack(files, archive, QStringLiteral("."));
        return !sha1.isEmpty() && write(archive + QStringLiteral(".sha1"), sha1) &&
               addPackage(repository, name, version, extra + "<DownloadableArchives>data.7z</DownloadableArchives>");
    }

    // Replaces a served file, relative to the served root ("repo/Updates.xml").
    bool replaceFile(const QString &relative, const QByteArray &data) { return write(m_root.filePath(relative), data); }

    // The repository's Updates.xml names no package until the next addPackage.
    void forgetPackages(const QString &repository) { m_packages.remove(repository); }

    // The requests the server saw since the last call. A request of our own
    // goes last: the server logs each request before it answers, so once
    // ours is in the log, every earlier one is too.
    void newRequests(QStringList *requests)
    {
        const QString marker = QStringLiteral("/data/marker-%1").arg(++m_markers);
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy::NoProxy);
        QNetworkReply *reply = manager.get(
            QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.port()).arg(marker))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        delete reply;
        QTRY_VERIFY(m_server.log().join(QLatin1Char('\n')).contains(marker));
        const QStringList lines = m_server.log();
        for (int i = m_seen; i < lines.size(); ++i) {
            if (lines.at(i).startsWith(QLatin1String("REQUEST")) && !lines.at(i).contains(QLatin1String("/marker-"))) {
                requests->append(lines.at(i));
            }
        }
        m_seen = lines.size();
    }

private:
    // Writes files (relative path, content) into a staging folder and packs
    // its entry into a new archive with 7z, replacing one that is there;
    // returns the archive's SHA-1 in hex, empty when anything fails.
    static QByteArray pack(const QHash<QString, QByteArray> &files, const QString &archive, const QString &entry)
    {
        QTemporaryDir staging;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (!write(staging.filePath(it.key()), it.value())) {
                return QByteArray();
            }
        }
        QDir().mkpath(QFileInfo(archive).absolutePath());
        QFile::remove(archive);
        QProcess process;
        process.setWorkingDirectory(staging.path());
        process.start(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-t7z"), archive, entry});
        if (!TestSupport::waitForProgram(process, 30000).succeeded()) {
            return QByteArray();
        }
        QFile file(archive);
        if (!file.open(QIODevice::ReadOnly)) {
            return QByteArray();
        }
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
    }

    static bool write(const QString &path, const QByteArray &data)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush();
    }

    QTemporaryDir m_root;
    TestServer m_server;
    QHash<QString, QByteArray> m_packages;
    int m_markers = 0;
    int m_seen = 0;
};
