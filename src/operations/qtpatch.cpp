#include "operations/qtpatch.h"

#include "foundation/utils.h"
#include "server/atomicsave.h"
#include "server/qprocesswrapper.h"

#include <QByteArrayMatcher>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace QtPatch {

namespace {

const int qmakeRunTimeout = 10000;
const int retryPause = 500;
const int qmakeRuns = 3;
const int openRetries = 60;

} // namespace

QHash<QString, QByteArray> readQmakeOutput(const QByteArray &output)
{
    QHash<QString, QByteArray> values;
    // qmake prints its paths as UTF-8, whatever the installer's locale.
    QString text = QString::fromUtf8(output);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            continue;
        }
        const QString value = line.mid(colon + 1);
        if (value == QLatin1String("**Unknown**")) {
            continue;
        }
        values.insert(line.left(colon), value.toUtf8());
    }
    return values;
}

QHash<QString, QByteArray> qmakeValues(const QString &qmakePath, QByteArray *output)
{
    QByteArray ignored;
    if (!output) {
        output = &ignored;
    }
    QHash<QString, QByteArray> values;
    int tries = 0;
    do {
        const QFileInfo qmake(qmakePath);
        if (!qmake.exists()) {
            output->append(QStringLiteral("%1 is not existing").arg(qmakePath).toUtf8());
            return values;
        }
        if (!qmake.isExecutable()) {
            output->append(QStringLiteral("%1 is not executable").arg(qmakePath).toUtf8());
            return values;
        }
        const QStringList arguments{QStringLiteral("-query")};
        Vantle::QProcessWrapper process;
        process.setProcessChannelMode(Vantle::QProcessWrapper::SeparateChannels);
        process.start(qmake.absoluteFilePath(), arguments, QIODevice::ReadOnly);
        if (process.waitForFinished(qmakeRunTimeout)) {
            const QByteArray standardOutput = process.readAllStandardOutput();
            output->append(standardOutput);
            if (process.exitStatus() == QProcess::CrashExit) {
                qWarning().noquote() << qmake.absoluteFilePath() << arguments << "crashed with exit code"
                                     << process.exitCode() << "standard output: " << standardOutput
                                     << "error output: " << process.readAllStandardError();
                return values;
            }
            values = readQmakeOutput(standardOutput);
        }
        if (values.isEmpty()) {
            Vantle::uiDetachedWait(retryPause);
            ++tries;
        }
        if (process.state() != QProcess::NotRunning) {
            qDebug() << "qmake process is still running, need to kill it.";
            process.kill();
            process.waitForFinished(qmakeRunTimeout);
        }
    } while (values.isEmpty() && tries < qmakeRuns);
    if (values.isEmpty()) {
        qDebug() << "Cannot get any query output from qmake.";
    }
    return values;
}

bool openFileForPatching(QFile *file)
{
    if (file->openMode() != QIODevice::NotOpen) {
        qDebug().noquote()
            << QStringLiteral("qpatch: error: File '%1 is open, so it cannot be opened again.").arg(file->fileName());
        return false;
    }
    int retries = 0;
    while (!file->open(QIODevice::ReadWrite) && retries < openRetries) {
        Vantle::uiDetachedWait(retryPause);
        ++retries;
    }
    return file->openMode() == QIODevice::ReadWrite;
}

bool patchBinaryFile(QIODevice *device, const QByteArray &oldValue, const QByteArray &newValue)
{
    if (device->openMode() != QIODevice::ReadWrite) {
        qDebug() << "qpatch: warning: This function needs an open device for writing.";
        return false;
    }
    if (oldValue.isEmpty()) {
        // An empty value matches everywhere and would overwrite the whole device.
        qDebug() << "qpatch: warning: There is no value to search for.";
        return false;
    }
    // Positions are written relative to the device's start, so read from there.
    if (!device->seek(0)) {
        return false;
    }
    const QByteArray content = device->readAll();
    QByteArray replacement = newValue;
    if (replacement.size() < oldValue.size()) {
        replacement.append(QByteArray(oldValue.size() - replacement.size(), '\0'));
    }
    const QByteArrayMatcher matcher(oldValue);
    bool written = true;
    int position = matcher.indexIn(content, 0);
    while (position >= 0) {
        if (!device->seek(position) || device->write(replacement) != replacement.size()) {
            written = false;
            break;
        }
        position = matcher.indexIn(content, position + replacement.size());
    }
    if (auto *file = qobject_cast<QFileDevice *>(device)) {
        written = file->flush() && written;
    }
    written = device->seek(0) && written;
    if (!written) {
        qWarning().noquote() << QStringLiteral("qpatch: error: Writing to '%1' failed: %2")
                                    .arg(qobject_cast<QFileDevice *>(device)
                                             ? qobject_cast<QFileDevice *>(device)->fileName()
                                             : QString(),
                                         device->errorString());
    }
    return written;
}

bool patchBinaryFile(const QString &path, const QByteArray &oldValue, const QByteArray &newValue)
{
    if (!QFileInfo::exists(path)) {
        qDebug() << "qpatch: warning: file" << path << "not found";
        return false;
    }
    QFile file(path);
    if (!openFileForPatching(&file)) {
        qDebug() << "qpatch: warning: file" << path << "cannot open.";
        qDebug().noquote() << file.errorString();
        return false;
    }
    const bool patched = patchBinaryFile(&file, oldValue, newValue);
    file.close();
    return patched;
}

bool patchTextFile(const QString &path, const QHash<QByteArray, QByteArray> &pairs)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote()
            << QStringLiteral("qpatch: warning: Open the file '%1' stopped: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray content = file.readAll();
    const bool read = file.error() == QFileDevice::NoError;
    file.close();
    if (!read) {
        qDebug().noquote()
            << QStringLiteral("qpatch: warning: Open the file '%1' stopped: %2").arg(path, file.errorString());
        return false;
    }
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) {
        if (!it.key().isEmpty()) {
            content.replace(it.key(), it.value());
        }
    }
    // Written beside and renamed over: a failed write keeps the old content,
    // and the file keeps its owner, group and mode.
    QString reason;
    if (!Vantle::rewriteFile(path, content, &reason)) {
        qDebug().noquote() << QStringLiteral("qpatch: error: file '%1' not writable").arg(path) << reason;
        return false;
    }
    return true;
}

} // namespace QtPatch
