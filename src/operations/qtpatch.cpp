/*
 * Reads the install properties out of a qmake and swaps byte strings in files, which together let
 * a Qt tree move to another folder. qmakeValues() runs the program and hands its output to
 * readQmakeOutput(). A file to patch is first opened by openFileForPatching(); the QFile form of
 * patchBinaryFile() then reads, closes and replaces it through the journal, and the path form
 * chains these two steps. The device form writes in place instead. Both binary ways share
 * replaceKeepingSize(), while patchTextFile() lets the content grow or shrink.
 */
#include "operations/qtpatch.h"

#include "foundation/utils.h"
#include "operations/keptasidejournal.h"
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
// Counts the pauses, not the attempts: a file that stays locked is tried 61 times, once before the
// first pause and once after each.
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
        // For "QT_INSTALL_PREFIX:C:/Qt" the first colon is at 17, so the name is the 17 characters
        // before it and the value is "C:/Qt".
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
        // A run that timed out skips this block: values stays empty, nothing is appended, and the
        // process is killed further down.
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
        // Comes after the pause, so a late run gets another 500 ms to end on its own. The process
        // object is gone after this pass, so the kill is waited for here.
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
    // QFile refuses to open an open file, so without this check the loop would wait out all its
    // pauses, and a file already in ReadWrite mode would then be reported as opened here.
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

namespace {

// Overwrites every occurrence of oldValue in content with newValue, padded
// with NUL bytes to oldValue's length when shorter; the search goes on past
// each replacement. The number of occurrences replaced.
int replaceKeepingSize(QByteArray *content, const QByteArray &oldValue, const QByteArray &newValue)
{
    QByteArray replacement = newValue;
    // For "qt_prfxpath=/old/qt" (19 bytes) and "qt_prfxpath=/qt" (15 bytes), 4 NUL bytes are
    // added. A reader that takes the field as a C string stops at the first of them.
    if (replacement.size() < oldValue.size()) {
        replacement.append(QByteArray(oldValue.size() - replacement.size(), '\0'));
    }
    const QByteArrayMatcher matcher(oldValue);
    int replaced = 0;
    // Going on behind the written bytes keeps a newValue that contains oldValue from being found
    // again in its own text.
    for (int position = matcher.indexIn(*content, 0); position >= 0;
         position = matcher.indexIn(*content, position + replacement.size())) {
        // Past the end it lengthens the content, as a write there would.
        content->replace(position, replacement.size(), replacement);
        ++replaced;
    }
    return replaced;
}

} // namespace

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
    QByteArray content = device->readAll();
    bool written = true;
    if (replaceKeepingSize(&content, oldValue, newValue) > 0) {
        // The content is never shorter than what was read, so writing it from position 0 covers
        // all old bytes and no truncation is needed.
        written = device->seek(0) && device->write(content) == content.size();
        if (auto *file = qobject_cast<QFileDevice *>(device)) {
            // write() may only fill the file's buffer, so a full disk can show up first in
            // flush(). It stands before the && so that it runs even after a failed write.
            written = file->flush() && written;
        }
    }
    // seek() comes first so that the device goes back to 0 after a failure as well.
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

bool patchBinaryFile(QFile *file, const QHash<QByteArray, QByteArray> &pairs, QString *error)
{
    const QString path = file->fileName();
    if (file->size() > maximumBinaryFileSize) {
        file->close();
        *error = QStringLiteral("it is larger than %1 bytes, too large to patch in memory").arg(maximumBinaryFileSize);
        return false;
    }
    QByteArray content = file->readAll();
    // readAll() has no failure result of its own, so the error state is asked, and before close(),
    // which resets it.
    const bool read = file->error() == QFileDevice::NoError;
    *error = file->errorString();
    file->close();
    if (!read) {
        return false;
    }
    int replaced = 0;
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) {
        if (it.key().isEmpty()) {
            qDebug() << "qpatch: warning: There is no value to search for.";
            qDebug().noquote() << QStringLiteral("qpatch: warning: file '%1' could not patched").arg(path);
            continue;
        }
        replaced += replaceKeepingSize(&content, it.key(), it.value());
    }
    // errorString() gives a text even when nothing failed, so it is dropped before the rewrite may
    // set a real reason.
    error->clear();
    // Written whole beside and renamed over, named in the run's journal at
    // each step: a kill or a failed write leaves the file as it was or
    // patched whole, and the recovery knows the new file as the run's.
    return replaced == 0 || Vantle::KeptAsideJournal::rewrite(path, content, error);
}

bool patchBinaryFile(const QString &path, const QByteArray &oldValue, const QByteArray &newValue)
{
    // Opening for reading and writing creates a missing file, so its absence has to be noticed
    // before.
    if (!QFileInfo::exists(path)) {
        qDebug() << "qpatch: warning: file" << path << "not found";
        return false;
    }
    // The form for pairs only logs an empty key and can still give true, so this form refuses it
    // itself.
    if (oldValue.isEmpty()) {
        qDebug() << "qpatch: warning: There is no value to search for.";
        return false;
    }
    QFile file(path);
    if (!openFileForPatching(&file)) {
        qDebug() << "qpatch: warning: file" << path << "cannot open.";
        qDebug().noquote() << file.errorString();
        return false;
    }
    QString reason;
    if (!patchBinaryFile(&file, {{oldValue, newValue}}, &reason)) {
        qWarning().noquote() << QStringLiteral("qpatch: error: Writing to '%1' failed: %2").arg(path, reason);
        return false;
    }
    return true;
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
    // Nothing is padded here, so the text may get longer or shorter. An empty key is passed over
    // because it would match at every position.
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) {
        if (!it.key().isEmpty()) {
            content.replace(it.key(), it.value());
        }
    }
    // Written beside and renamed over, named in the run's journal: a failed
    // write or a kill keeps the old content, and the file keeps its owner,
    // group and mode.
    QString reason;
    // Called even when no pair matched; the file is then replaced by one with equal content.
    if (!Vantle::KeptAsideJournal::rewrite(path, content, &reason)) {
        qDebug().noquote() << QStringLiteral("qpatch: error: file '%1' not writable").arg(path) << reason;
        return false;
    }
    return true;
}

} // namespace QtPatch
