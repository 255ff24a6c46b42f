#include "foundation/verbosewriter.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTextCodec>
#include <QTextStream>

#include <atomic>

namespace Vantle {

namespace {
// Constant-initialised and trivially destructible, so it can still be read
// while other statics are being destroyed at exit.
std::atomic<bool> g_writerDestroyed{false};
} // namespace

class VerboseWriter::Private
{
public:
    QMutex mutex;
    QBuffer buffer;
    QTextStream stream;
    QString fileName;
    QString startTime;
};

VerboseWriter::VerboseWriter()
    : d(new Private)
{
    d->buffer.open(QIODevice::ReadWrite);
    d->stream.setDevice(&d->buffer);
    d->stream.setCodec(QTextCodec::codecForLocale());
    d->startTime = QDateTime::currentDateTime().toString(Qt::TextDate);
}

VerboseWriter::~VerboseWriter()
{
    g_writerDestroyed.store(true);
    writeOut();
}

void VerboseWriter::writeOut()
{
    QString fileName;
    QByteArray lines;
    {
        QMutexLocker locker(&d->mutex);
        d->stream.flush();
        fileName = d->fileName;
        // Once written, the log is not appended a second time.
        d->fileName.clear();
        lines = d->buffer.data();
    }
    // Written without the lock: the write may log lines of its own (a file
    // served by a privileged server that was lost says so), which would
    // otherwise wait for it for ever.
    if (fileName.isEmpty() || !QFileInfo(QFileInfo(fileName).absolutePath()).isDir()) {
        return;
    }
    QFile output(fileName);
    const QFileInfo before(fileName);
    const bool existed = before.exists();
    const qint64 oldSize = existed ? before.size() : 0;
    if (!output.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text)) {
        return;
    }
    const QByteArray header =
        (QLatin1String("************************************* Invoked: ") + d->startTime + QLatin1Char('\n'))
            .toLocal8Bit();
    const bool written = output.write(header) == header.size() && output.write(lines) == lines.size() &&
        output.flush();
    output.close();
    if (!written || output.error() != QFileDevice::NoError) {
        // A full disk would leave an empty log, or one cut off in a line:
        // the log stays as it was before, or is not there. By name: the
        // closed file keeps the error that would refuse both.
        if (existed) {
            QFile::resize(fileName, oldSize);
        } else {
            QFile::remove(fileName);
        }
    }
}

VerboseWriter *VerboseWriter::instance()
{
    if (g_writerDestroyed.load()) {
        return nullptr;
    }
    static VerboseWriter writer;
    return &writer;
}

void VerboseWriter::appendLine(const QString &line)
{
    QMutexLocker locker(&d->mutex);
    d->stream << line << QLatin1Char('\n');
    d->stream.flush();
}

void VerboseWriter::setFileName(const QString &path)
{
    QMutexLocker locker(&d->mutex);
    d->fileName = path;
}

} // namespace Vantle
