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
    QMutexLocker locker(&d->mutex);
    d->stream.flush();
    const QString fileName = d->fileName;
    // Once written, the log is not appended a second time.
    d->fileName.clear();
    if (fileName.isEmpty() || !QFileInfo(QFileInfo(fileName).absolutePath()).isDir()) {
        return;
    }
    QFile output(fileName);
    if (!output.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text)) {
        return;
    }
    const QString header = QLatin1String("************************************* Invoked: ") + d->startTime +
                           QLatin1Char('\n');
    output.write(header.toLocal8Bit());
    output.write(d->buffer.data());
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
