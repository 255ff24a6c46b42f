/*
 * Offers helpers for waiting, process start, locale fallback, the verbose flag, hashing and
 * placeholder substitution. Both substitution functions share one scanner and differ only in the
 * delimiter and the place where values are looked up. Hashing by path opens the file and hands it
 * to the device overload. The verbose flag is the only state kept here between calls.
 */
#include "foundation/utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <atomic>
#include <functional>

namespace Vantle {

namespace {

// Relaxed access is enough: the flag stands alone and publishes no other data between threads.
std::atomic<bool> g_verbose{false};

// Copies plain text and swaps each delimited name for what the callback returns. With '@' and X
// mapped to 1, "a@X@b" has its delimiters at 1 and 3, scanning resumes at 4, and the result is
// "a1b".
QString replaceDelimited(const QString &text, QChar delimiter, const std::function<QString(const QString &)> &value)
{
    QString result;
    result.reserve(text.size());
    int position = 0;
    while (true) {
        const int open = text.indexOf(delimiter, position);
        if (open < 0) {
            result += text.midRef(position);
            break;
        }
        result += text.midRef(position, open - position);
        const int close = text.indexOf(delimiter, open + 1);
        if (close < 0) {
            // An opening delimiter without a partner is kept as plain text, with everything after
            // it.
            result += text.midRef(open);
            break;
        }
        result += value(text.mid(open + 1, close - open - 1));
        // Scanning goes on in the source text, so delimiters inside an inserted value are not
        // expanded.
        position = close + 1;
    }
    return result;
}

} // namespace

void uiDetachedWait(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // Events are processed at least once, even when ms is 0. The short sleep keeps the loop from
    // spinning, so the wait can run somewhat past ms.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
        QThread::msleep(10);
    } while (timer.elapsed() < ms);
}

bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                   qint64 *pid)
{
    return QProcess::startDetached(program, arguments, workingDirectory, pid);
}

QStringList localeCandidates(const QString &locale)
{
    QStringList candidates{locale};
    QString name = locale;
    int separator = name.lastIndexOf(QLatin1Char('-'));
    // "zh-Hans-CN" yields itself, "zh-Hans" and "zh". Stopping at 0 as well as -1 keeps a leading
    // hyphen from producing an empty candidate.
    while (separator > 0) {
        name.truncate(separator);
        candidates.append(name);
        separator = name.lastIndexOf(QLatin1Char('-'));
    }
    return candidates;
}

void setVerbose(bool verbose)
{
    g_verbose.store(verbose, std::memory_order_relaxed);
}

bool isVerbose()
{
    return g_verbose.load(std::memory_order_relaxed);
}

std::ostream &operator<<(std::ostream &os, const QString &text)
{
    // constData() stops the output at the first zero byte.
    return os << text.toLocal8Bit().constData();
}

QByteArray calculateHash(QIODevice *device, QCryptographicHash::Algorithm algorithm)
{
    // One buffer per call: callers hash on several threads at once.
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    QCryptographicHash hash(algorithm);
    while (true) {
        const qint64 read = device->read(buffer.data(), buffer.size());
        if (read <= 0) {
            break;
        }
        hash.addData(buffer.constData(), int(read));
    }
    return hash.result();
}

QByteArray calculateHash(const QString &path, QCryptographicHash::Algorithm algorithm)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Differs from the hash of an empty file, which is a digest of full length.
        return QByteArray();
    }
    return calculateHash(&file, algorithm);
}

QString replaceVariables(const QHash<QString, QString> &variables, const QString &text)
{
    // A name missing from the hash yields an empty string, so its placeholder vanishes from the
    // text.
    return replaceDelimited(text, QLatin1Char('@'), [&variables](const QString &name) { return variables.value(name); });
}

QString replaceWindowsEnvironmentVariables(const QString &text)
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    return replaceDelimited(text, QLatin1Char('%'),
                            [&environment](const QString &name) { return environment.value(name); });
}

} // namespace Vantle
