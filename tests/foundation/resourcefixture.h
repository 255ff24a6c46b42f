/*
 * Turns byte arrays into a registered Qt resource: add() writes them to a temporary folder, lists
 * them in a qrc file, has rcc compile that and registers the result. An instance holds one
 * registration at a time, so a second add() replaces the first. On failure add() returns false and
 * sets the error text.
 */
#pragma once

#include "../support/programend.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>

// Puts files into Qt's resource system at run time: compiles them with rcc
// into a binary resource and registers that under mapRoot. Unregisters on
// destruction, so each test sees only its own resources.
class ResourceFixture
{
public:
    ResourceFixture() = default;
    ResourceFixture(const ResourceFixture &) = delete;
    ResourceFixture &operator=(const ResourceFixture &) = delete;
    ~ResourceFixture() { release(); }

    // The file content becomes ":" + mapRoot + "/" + alias.
    bool add(const QByteArray &content, const QString &alias, const QString &mapRoot, QString *error)
    {
        return add(QMap<QString, QByteArray>{{alias, content}}, mapRoot, error);
    }

    // Each content becomes ":" + mapRoot + "/" + its alias (which may hold
    // folders).
    bool add(const QMap<QString, QByteArray> &files, const QString &mapRoot, QString *error)
    {
        // The file names below are the same on each call, so the old registration has to go before
        // rcc rewrites its file.
        release();
        if (!m_dir.isValid()) {
            *error = m_dir.errorString();
            return false;
        }
        QString entries;
        int index = 0;
        for (auto it = files.cbegin(); it != files.cend(); ++it, ++index) {
            // Numbered names keep the folder flat whatever the alias holds: "a/x.txt" and "b.txt"
            // are written as content0 and content1.
            const QString name = QStringLiteral("content%1").arg(index);
            QFile source(m_dir.filePath(name));
            if (!source.open(QIODevice::WriteOnly) || source.write(it.value()) != it.value().size()) {
                *error = source.errorString();
                return false;
            }
            entries += QStringLiteral("<file alias=\"%1\">%2</file>").arg(it.key(), name);
        }
        QFile qrc(m_dir.filePath(QStringLiteral("fixture.qrc")));
        if (!qrc.open(QIODevice::WriteOnly)) {
            *error = qrc.errorString();
            return false;
        }
        qrc.write(QStringLiteral("<RCC><qresource prefix=\"/\">%1</qresource></RCC>").arg(entries).toUtf8());
        // Flushes the list to disk before rcc, another process, reads it.
        qrc.close();

        m_rccFile = m_dir.filePath(QStringLiteral("fixture.rcc"));
        QProcess rcc;
        rcc.setWorkingDirectory(m_dir.path());
        rcc.start(QStringLiteral(VANTLE_RCC),
                  {QStringLiteral("-binary"), qrc.fileName(), QStringLiteral("-o"), m_rccFile});
        if (!TestSupport::waitForProgram(rcc, 30000).succeeded()) {
            *error = QString::fromLocal8Bit(rcc.readAllStandardError()) + rcc.errorString();
            return false;
        }
        if (!QResource::registerResource(m_rccFile, mapRoot)) {
            *error = QStringLiteral("cannot register %1").arg(m_rccFile);
            return false;
        }
        // Set only once registration has succeeded, so after a failed add() release() finds
        // nothing to undo.
        m_mapRoot = mapRoot;
        return true;
    }

    void release()
    {
        if (!m_mapRoot.isEmpty()) {
            QResource::unregisterResource(m_rccFile, m_mapRoot);
            m_mapRoot.clear();
        }
    }

private:
    // Removed with its files only after the destructor's release(), as members are destroyed after
    // the destructor body.
    QTemporaryDir m_dir;
    QString m_rccFile;
    QString m_mapRoot;
};
