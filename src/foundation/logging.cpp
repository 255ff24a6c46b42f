#include "foundation/logging.h"

#include "foundation/utils.h"
#include "foundation/verbosewriter.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QSet>

#include <cstdio>
#include <cstdlib>

namespace Vantle {

const QLoggingCategory &lcComponentChecker()
{
    static const QLoggingCategory category("vtl.componentChecker");
    return category;
}

const QLoggingCategory &lcResources()
{
    static const QLoggingCategory category("vtl.resources");
    return category;
}

const QLoggingCategory &lcTranslations()
{
    static const QLoggingCategory category("vtl.translations");
    return category;
}

QStringList loggingCategories()
{
    static const QStringList names = {QStringLiteral("vtl.componentChecker"), QStringLiteral("vtl.resources"),
                                      QStringLiteral("vtl.translations")};
    return names;
}

QRegExp commaRegExp()
{
    static const QRegExp separator(QStringLiteral("\\b(,|, )\\b"));
    return separator;
}

} // namespace Vantle

namespace Vantle {

QString loggingFilterRules(bool verbose, bool rulesGiven, const QString &rules)
{
    if (!verbose) {
        return QStringLiteral("vtl.* = false");
    }
    if (!rulesGiven) {
        return QString();
    }
    return rules.split(QLatin1Char(','), Qt::SkipEmptyParts).join(QLatin1Char('\n'));
}

} // namespace Vantle

namespace {

// Undoes what Qt's debug stream adds: a blank after every item and double
// quotes around a single string item.
QString trimAndPrepend(QtMsgType type, const QString &message)
{
    QString text = message;
    if (text.endsWith(QLatin1Char(' '))) {
        text.chop(1);
    }
    if (text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'))) {
        text = text.mid(1, text.size() - 2);
    }
    switch (type) {
    case QtWarningMsg:
        return QLatin1String("Warning: ") + text;
    case QtCriticalMsg:
        return QLatin1String("Critical: ") + text;
    case QtFatalMsg:
        return QLatin1String("Fatal: ") + text;
    case QtDebugMsg:
    case QtInfoMsg:
        break;
    }
    return text;
}

// One lock keeps lines from several threads whole and in the same order in
// the in-memory log and on standard output. Constant-initialised, so it works
// for messages logged while statics are being built or torn down.
QBasicMutex g_handlerMutex;
QElapsedTimer g_clock;
bool g_clockStarted = false;
// Guarded by g_handlerMutex.
bool g_linesOnStandardError = false;

// The handler's work; terminal: whether the line may reach standard output
// at all.
void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message, bool terminal)
{
    if (message.contains(QLatin1String("This plugin does not support propagateSizeHints"))) {
        return;
    }

    QMutexLocker locker(&g_handlerMutex);
    // The message that starts the clock is its zero: read back at once, the
    // clock could already show a millisecond on a busy machine.
    qint64 stamp = 0;
    if (g_clockStarted) {
        stamp = g_clock.elapsed();
    } else {
        g_clock.start();
        g_clockStarted = true;
    }
    const QString line = QLatin1Char('[') + QString::number(stamp) + QLatin1String("] ") +
                         trimAndPrepend(type, message);
    Vantle::VerboseWriter *writer = Vantle::VerboseWriter::instance();
    if (writer) {
        // Where the message comes from is for whoever debugs a build of
        // their own with the log: the build that users get names no file,
        // line or function of its sources, in the log as on the terminal.
        if (Vantle::logsSourceLocations() && type != QtDebugMsg && context.file) {
            writer->appendLine(line + QStringLiteral(" (%1:%2, %3)")
                                          .arg(QString::fromUtf8(context.file), QString::number(context.line),
                                               QString::fromUtf8(context.function)));
        } else {
            writer->appendLine(line);
        }
    }
    const bool problem = type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
    if (terminal && (type != QtDebugMsg || Vantle::isVerbose())) {
        // Warnings and errors go where a person or a script that started the
        // program looks for them, apart from the run's progress.
        FILE *out = g_linesOnStandardError || problem ? stderr : stdout;
        const QByteArray bytes = line.toLocal8Bit();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
        std::fputc('\n', out);
        std::fflush(out);
    }

    if (type == QtFatalMsg) {
        // Fatal texts (such as Qt's own when no display can be opened) reach
        // standard error also where lines do not go to the terminal.
        if (!terminal) {
            const QByteArray bytes = trimAndPrepend(type, message).toLocal8Bit();
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
            std::fputc('\n', stderr);
        }
        // The lock stays taken: threads still logging wait here until the
        // process is gone. Running the static destructors (std::exit) would
        // tear down the log under their feet, so the log is written out now
        // and the process ends at once, on whichever thread.
        if (writer) {
            writer->writeOut();
        }
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }
}

// Messages that reach the terminal another way. Not under "vtl.": the
// default rules must not switch it off.
const char LogOnlyCategory[] = "vantle.logonly";

const QLoggingCategory &lcLogOnly()
{
    static const QLoggingCategory category(LogOnlyCategory);
    return category;
}

} // namespace

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, LogOnlyCategory) == 0) {
        // Its source would always be logOnly() itself.
        handleMessage(type, QMessageLogContext(), message, false);
        return;
    }
    handleMessage(type, context, message, true);
}

namespace Vantle {

bool logsSourceLocations()
{
    // Only a build whose own messages carry their source locations (a debug
    // build: see src/CMakeLists.txt) writes them into the log.
#ifdef QT_MESSAGELOGCONTEXT
    return true;
#else
    return false;
#endif
}

void logOnly(QtMsgType type, const QString &message)
{
    // Through Qt's message functions, like every other message: whoever
    // listens to them hears this one too.
    switch (type) {
    case QtDebugMsg:
        qCDebug(lcLogOnly).noquote() << message;
        break;
    case QtInfoMsg:
        qCInfo(lcLogOnly).noquote() << message;
        break;
    case QtWarningMsg:
        qCWarning(lcLogOnly).noquote() << message;
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        qCCritical(lcLogOnly).noquote() << message;
        break;
    }
}

void reportReason(const QString &reason)
{
    static QBasicMutex mutex;
    static QSet<QString> said;
    {
        QMutexLocker locker(&mutex);
        if (reason.isEmpty() || said.contains(reason)) {
            return;
        }
        said.insert(reason);
    }
    logOnly(QtCriticalMsg, reason);
    const QByteArray bytes = reason.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void setLogLinesOnStandardError(bool on)
{
    QMutexLocker locker(&g_handlerMutex);
    g_linesOnStandardError = on;
}

} // namespace Vantle
