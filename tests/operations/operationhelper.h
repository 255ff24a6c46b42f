#pragma once

// Runs operations in a second process through operation_helper (see
// operation_helper.cpp), optionally as the unprivileged test user.

#include "../server/testsupport.h"
#include "../support/programend.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace OperationHelper {

struct Step
{
    QString name;
    bool ok = false;
    int error = 0;
    QString text;
};

struct Result
{
    bool finished = false;
    QList<Step> steps;
    bool hasOverride = false;
    QString environmentValue;
    QString xml;
    QByteArray errorOutput;
};

// "--as UID:GID" for the test user; empty when it cannot be made (not root).
inline QStringList asTestUser(uid_t *uid = nullptr, gid_t *gid = nullptr)
{
    uid_t u = 0;
    gid_t g = 0;
    if (!TestSupport::ensureTestUser(&u, &g)) {
        return QStringList();
    }
    if (uid) {
        *uid = u;
    }
    if (gid) {
        *gid = g;
    }
    return {QStringLiteral("--as"), QStringLiteral("%1:%2").arg(u).arg(g)};
}

// Lets every user pass through path (a QTemporaryDir is private to root).
inline bool openForTraversal(const QString &path)
{
    return ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

inline bool chownTo(const QString &path, uid_t uid, gid_t gid)
{
    return ::chown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

// A temporary folder that the test user may pass, holding a home folder of
// the user's own, and the environment for a helper run with that home and
// without the XDG data and config variables, so that the system folders
// come first.
struct UserHome
{
    // False when the test user cannot be made (not root).
    bool available()
    {
        as = asTestUser(&uid, &gid);
        return !as.isEmpty();
    }

    bool prepare()
    {
        environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"XDG_DATA_DIRS", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_CONFIG_HOME"}) {
            environment.remove(QString::fromLatin1(name));
        }
        environment.insert(QStringLiteral("HOME"), home());
        return temp.isValid() && openForTraversal(temp.path()) && userFolder(QStringLiteral("home"));
    }

    QString home() const { return temp.filePath(QStringLiteral("home")); }

    // A folder below the temporary one that belongs to the user.
    bool userFolder(const QString &name) const
    {
        const QString path = temp.filePath(name);
        return QDir().mkpath(path) && chownTo(path, uid, gid);
    }

    QTemporaryDir temp;
    QStringList as;
    uid_t uid = 0;
    gid_t gid = 0;
    QProcessEnvironment environment;
};

// What a helper run printed, read into its steps.
inline Result parse(bool finished, const QByteArray &standardOutput, const QByteArray &errorOutput)
{
    Result result;
    result.finished = finished;
    result.errorOutput = errorOutput;
    const QString output = QLatin1Char('\n') + QString::fromUtf8(standardOutput);
    const int xmlStart = output.indexOf(QLatin1String("\nxml\n"));
    const QStringList lines = output.left(xmlStart).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.first() == QLatin1String("env")) {
            result.hasOverride = parts.value(1) == QLatin1String("1");
            result.environmentValue = parts.mid(2).join(QLatin1Char(' '));
            continue;
        }
        Step step;
        step.name = parts.value(0);
        step.ok = parts.value(1) == QLatin1String("1");
        step.error = parts.value(2).toInt();
        step.text = parts.mid(3).join(QLatin1Char(' '));
        result.steps.append(step);
    }
    if (xmlStart >= 0) {
        result.xml = output.mid(xmlStart + 5);
    }
    return result;
}

inline Result run(const QStringList &arguments,
                  const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromLocal8Bit(OPERATION_HELPER), arguments);
    const bool finished = TestSupport::waitForProgram(process, 60000).succeeded();
    const QByteArray errorOutput = process.readAllStandardError();
    return parse(finished, process.readAllStandardOutput(), errorOutput);
}

} // namespace OperationHelper
