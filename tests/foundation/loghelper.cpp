// Helper of tst_log: performs its arguments in order, each "action" or
// "action=value":
//   install          installs the message handler
//   verbose          switches the verbose flag on
//   file=PATH        names the log file of the in-memory log
//   debug= info= warning= critical= fatal=TEXT   logs TEXT at that level
//   debugitem=TEXT   logs TEXT as one string item of the debug stream
//   nofunction=TEXT  logs TEXT as a warning from source.cpp:7, no function
//   logonly=TEXT     keeps TEXT in the log alone, as a critical message
//   error=TEXT       creates a Vantle::Error with TEXT
//   sleep=MS         sleeps
//   threads=N:M      N threads log M warnings each, all at once
//   fatalthread=TEXT logs TEXT at fatal level on a worker thread
//   busy=N           N threads start logging warnings without end
//   filelimit=BYTES  no file of the process may grow beyond BYTES, as on a
//                    full disk
//   loggingopen=PATH opening the file at PATH logs a warning first, as a file
//                    served by a privileged server that is lost does
//   writeout         writes the in-memory log out, as the core does when it
//                    ends

#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/utils.h"
#include "foundation/verbosewriter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <private/qabstractfileengine_p.h>
#include <private/qfsfileengine_p.h>

#include <atomic>
#include <csignal>
#include <vector>

#include <sys/resource.h>

namespace {

void logFromThreads(int threads, int lines)
{
    std::atomic<int> ready{0};
    std::vector<QThread *> workers;
    for (int t = 0; t < threads; ++t) {
        workers.push_back(QThread::create([t, lines, threads, &ready] {
            // Start together, so that the lines really compete.
            ready.fetch_add(1);
            while (ready.load() < threads) {
                QThread::yieldCurrentThread();
            }
            const QString padding(200, QLatin1Char('x'));
            for (int l = 0; l < lines; ++l) {
                qWarning("thread %d line %d %s", t, l, qPrintable(padding));
            }
        }));
    }
    for (QThread *worker : workers) {
        worker->start();
    }
    for (QThread *worker : workers) {
        worker->wait();
        delete worker;
    }
}

// Threads that log until the process ends; returns once each has logged.
void startBusyThreads(int threads)
{
    static std::atomic<int> started{0};
    for (int t = 0; t < threads; ++t) {
        QThread *worker = QThread::create([t] {
            started.fetch_add(1);
            for (int l = 0;; ++l) {
                qWarning("busy %d line %d", t, l);
            }
        });
        worker->start();
    }
    while (started.load() < threads) {
        QThread::yieldCurrentThread();
    }
    QThread::msleep(20);
}

// A file whose opening logs a warning first.
class LoggingEngine : public QFSFileEngine
{
public:
    explicit LoggingEngine(const QString &path) : QFSFileEngine(path) {}
    bool open(QIODevice::OpenMode mode) override
    {
        qWarning("opening %s", qPrintable(fileName(DefaultName)));
        return QFSFileEngine::open(mode);
    }
};

class LoggingEngineHandler : public QAbstractFileEngineHandler
{
public:
    explicit LoggingEngineHandler(const QString &path) : m_path(path) {}
    QAbstractFileEngine *create(const QString &fileName) const override
    {
        return fileName == m_path ? new LoggingEngine(fileName) : nullptr;
    }

private:
    const QString m_path;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    for (const QString &argument : arguments) {
        const int equals = argument.indexOf(QLatin1Char('='));
        const QString action = equals < 0 ? argument : argument.left(equals);
        const QString value = equals < 0 ? QString() : argument.mid(equals + 1);
        const QByteArray text = value.toLocal8Bit();
        if (action == QLatin1String("install")) {
            qInstallMessageHandler(messageHandler);
        } else if (action == QLatin1String("verbose")) {
            Vantle::setVerbose(true);
        } else if (action == QLatin1String("file")) {
            Vantle::VerboseWriter::instance()->setFileName(value);
        } else if (action == QLatin1String("debug")) {
            qDebug("%s", text.constData());
        } else if (action == QLatin1String("info")) {
            qInfo("%s", text.constData());
        } else if (action == QLatin1String("warning")) {
            qWarning("%s", text.constData());
        } else if (action == QLatin1String("critical")) {
            qCritical("%s", text.constData());
        } else if (action == QLatin1String("fatal")) {
            qFatal("%s", text.constData());
        } else if (action == QLatin1String("nofunction")) {
            messageHandler(QtWarningMsg, QMessageLogContext("source.cpp", 7, nullptr, "default"), value);
        } else if (action == QLatin1String("logonly")) {
            Vantle::logOnly(QtCriticalMsg, value);
        } else if (action == QLatin1String("debugitem")) {
            qDebug() << value;
        } else if (action == QLatin1String("error")) {
            Vantle::Error error(value);
        } else if (action == QLatin1String("sleep")) {
            QThread::msleep(value.toULong());
        } else if (action == QLatin1String("threads")) {
            logFromThreads(value.section(QLatin1Char(':'), 0, 0).toInt(), value.section(QLatin1Char(':'), 1).toInt());
        } else if (action == QLatin1String("busy")) {
            startBusyThreads(value.toInt());
        } else if (action == QLatin1String("filelimit")) {
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = rlim_t(value.toULongLong());
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                return 3;
            }
        } else if (action == QLatin1String("writeout")) {
            Vantle::VerboseWriter::instance()->writeOut();
        } else if (action == QLatin1String("loggingopen")) {
            // Lives until the process ends, past the log's writing.
            new LoggingEngineHandler(value);
        } else if (action == QLatin1String("fatalthread")) {
            QThread *worker = QThread::create([text] { qFatal("%s", text.constData()); });
            worker->start();
            worker->wait();
            return 5;
        } else {
            return 2;
        }
    }
    return 0;
}
