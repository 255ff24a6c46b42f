#pragma once

// Shared by the tests of the sample and of the guide's examples: running the
// maker, the bundles it makes and their maintenance tools, with or without
// the build in sight, and reading what they leave.

#include "../support/programend.h"

#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace SampleSupport {

struct Result
{
    int exitCode = -1;
    // Standard output, then standard error.
    QString output;
    QString errors;
};

// How long a run under a control script may take: it ends by itself in
// seconds, and one that waits for a click nobody gives fails the test.
constexpr int scriptedRunWait = 120000;

inline Result run(const QString &program, const QStringList &arguments, int timeout = 300000)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Result result;
    // A guard against a hang only: a run that does not end fails the test.
    const TestSupport::ProgramEnd end = TestSupport::waitForProgram(process, timeout, TestSupport::AtDeadline::Kill);
    if (end.kind != TestSupport::ProgramEnd::Kind::Exited) {
        result.output = end.describe() + QLatin1Char('\n');
    } else {
        result.exitCode = process.exitCode();
    }
    result.errors = QString::fromLocal8Bit(process.readAllStandardError());
    result.output += QString::fromLocal8Bit(process.readAllStandardOutput()) + result.errors;
    return result;
}

inline Result makeSample(const QString &product, const QString &bundle, const QString &repository = QString(),
                  const QStringList &options = QStringList())
{
    QStringList arguments = options + QStringList{product, QStringLiteral(VANTLE_EXECUTABLE), bundle};
    if (!repository.isEmpty()) {
        arguments.append(repository);
    }
    return run(QStringLiteral(VANTLE_MAKESAMPLE), arguments);
}

// The folders a shipped bundle must not need: the sources and the build.
inline QStringList buildFolders()
{
    QStringList folders{QFileInfo(QStringLiteral(VANTLE_SOURCE_ROOT)).canonicalFilePath(),
                        QFileInfo(QStringLiteral(VANTLE_BUILD_ROOT)).canonicalFilePath()};
    // A folder inside another is hidden first: once the outer one is covered,
    // the inner one is gone from sight.
    std::sort(folders.begin(), folders.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return folders;
}

inline bool isBelowAny(const QString &path, const QStringList &folders)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    return std::any_of(folders.cbegin(), folders.cend(), [&real](const QString &folder) {
        return real == folder || real.startsWith(folder + QLatin1Char('/'));
    });
}

// Runs program in a mount namespace of its own (root may make one), with an
// empty file system mounted over each of the build folders: the program
// sees neither the sources nor anything built. It runs in a process
// namespace of its own too, whose first process stays the shell: a run that
// has to be stopped ends with everything it started, also what runs as
// another user.
inline Result runWithoutTheBuild(const QString &program, const QStringList &arguments, int timeout = scriptedRunWait)
{
    const QString hide = QStringLiteral(
        "while [ \"$1\" != -- ]; do mount -t tmpfs -o mode=0755 hidden \"$1\" || exit 97; shift; done; "
        "shift; \"$@\"; exit $?");
    return run(QStringLiteral("unshare"),
               QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                           QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--kill-child"),
                           QStringLiteral("--mount-proc"), QStringLiteral("sh"), QStringLiteral("-c"), hide,
                           QStringLiteral("sh")}
                   + buildFolders() + QStringList{QStringLiteral("--"), program} + arguments,
               timeout);
}

// Name and version of every component in an installation's record, sorted.
inline QStringList recorded(const QString &target)
{
    QDomDocument record;
    QFile file(target + QStringLiteral("/components.xml"));
    if (!file.open(QIODevice::ReadOnly) || !record.setContent(&file)) {
        return {QStringLiteral("<no record>")};
    }
    QStringList entries;
    for (QDomElement package = record.documentElement().firstChildElement(QStringLiteral("Package"));
         !package.isNull(); package = package.nextSiblingElement(QStringLiteral("Package"))) {
        entries.append(package.firstChildElement(QStringLiteral("Name")).text() + QLatin1Char(' ')
                       + package.firstChildElement(QStringLiteral("Version")).text());
    }
    entries.sort();
    return entries;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

// Every file below folder (relative path to content), links as their target.
inline QMap<QString, QByteArray> filesBelow(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

inline bool copyFolder(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    if (!QDir().mkpath(to)) {
        return false;
    }
    while (it.hasNext()) {
        const QString path = it.next();
        const QString copy = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        if (it.fileInfo().isDir() ? !QDir().mkpath(copy) : !QFile::copy(path, copy)) {
            return false;
        }
    }
    return true;
}

} // namespace SampleSupport
