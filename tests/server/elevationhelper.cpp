// Runs as the unprivileged test user:
//   hasadminrights             prints 1 or 0
//   execute PROGRAM ARGS...    prints the result of AdminAuthorization::execute
//   client SOCKET              with the key in VANTLE_HELPER_KEY (environments are
//                              private, command lines are not): activates a production client that starts this
//                              program as root, prints what it finds (also how
//                              many command lines of running processes hold the
//                              key), shuts it down
//   files SOCKET FOLDER        with the key in VANTLE_HELPER_KEY: as a debug client of
//                              a server started by hand, makes, reads, lists,
//                              renames and removes a file in FOLDER, writes
//                              FOLDER/settings.ini and runs "id -u", printing
//                              what it finds
//   mkpath SOCKET PATH         with the key in VANTLE_HELPER_KEY: as a debug client of
//                              a server started by hand, makes the folder PATH with
//                              the folders above it (QDir::mkpath), printing whether
//                              that worked
//   save SOCKET FOLDER         with the key in VANTLE_HELPER_KEY: as a debug client of
//                              a server started by hand, saves FOLDER/components.xml
//                              (replacing it) and FOLDER/new.xml atomically,
//                              printing the outcomes
//   step SOCKET ARGUMENTS...   with the key in VANTLE_HELPER_KEY: as a debug client of
//                              a server started by hand, performs an "Execute" with
//                              the arguments on a worker thread, as the installer
//                              does, printing the outcome
//   scriptelevation SOCKET     with no way to start a server: asks for the rights
//                              from a script, printing what it gets
//   fallbackbox SOCKET WIDTH   with the key in VANTLE_HELPER_KEY and no way to start
//                              a server: asks for the rights from a window WIDTH
//                              pixels wide and prints what the box offering the
//                              command shows and copies, then answers Abort
//   hold SOCKET                with the key in VANTLE_HELPER_KEY (empty: the client
//                              makes its own): activates a production client
//                              that starts this program as root, prints
//                              "active=", "pid=" and "socket=", and shuts it
//                              down when a line arrives on standard input
//   intruder SOCKET            waits for a line on standard input, then, as a
//                              debug client with the key in VANTLE_HELPER_KEY,
//                              runs "id -u" through the server and prints
//                              "uid=" with what it printed ("uid=refused" when
//                              the server dropped the connection)
//   thief PID SOCKET           reads the memory of process PID, prints
//                              "candidates=" with the number of keys it finds
//                              there, and runs "id -u" with each as intruder
//                              does
//   --startserver PRODUCTION,SOCKET,PID,START[,FD]   the server road, as the
//                                         executable has it

#include "app/startserverarguments.h"
#include "components/scriptengine.h"
#include "core/packagemanagercore.h"
#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "foundation/messageboxhandler.h"
#include "operations/elevatedexecuteoperation.h"
#include "server/adminauthorization.h"
#include "server/atomicsave.h"
#include "server/protocol.h"
#include "server/qprocesswrapper.h"
#include "server/qsettingswrapper.h"
#include "server/remotefileengine.h"
#include "server/remoteclient.h"
#include "server/serverroad.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLocalSocket>
#include <QMessageBox>
#include <QTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QThread>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <cstdio>
#include <memory>

#include <sys/socket.h>

using namespace Vantle;

namespace {

// One line for a text that may hold line breaks.
QByteArray oneLine(const QString &text)
{
    return text.toUtf8().replace('\\', "\\\\").replace('\n', "\\n");
}

// What the box that offers the command shows: its texts, whether the user
// can select them, how wide it is beside its window, and what its copy and
// a copy of the command alone give. Then Abort.
void reportBox(QMessageBox *box, const QWidget *window)
{
    const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    std::printf("box-text=%s\n", oneLine(label ? label->text() : box->text()).constData());
    std::printf("box-details=%s\n", oneLine(box->detailedText()).constData());
    auto *field = box->findChild<QTextEdit *>(QStringLiteral("CommandField"));
    if (field && field->isVisible()) {
        std::printf("field-text=%s\n", oneLine(field->toPlainText()).constData());
        const bool selectable = field->textInteractionFlags().testFlag(Qt::TextSelectableByMouse)
            && field->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard);
        std::printf("field-selectable=%d\n", selectable ? 1 : 0);
        // Wrapped: more lines shown than the command has, all of them in
        // sight without scrolling.
        const QTextDocument *document = field->document();
        int lines = 0;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            lines += block.layout() ? block.layout()->lineCount() : 0;
        }
        std::printf("field-lines=%d\n", lines);
        std::printf("field-scrolls=%d\n", field->verticalScrollBar()->maximum() > 0 ? 1 : 0);
        field->selectAll();
        field->copy();
        std::printf("field-copy=%s\n", oneLine(QGuiApplication::clipboard()->text()).constData());
    } else {
        std::printf("label-selectable=%d\n",
            label && label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse) ? 1 : 0);
    }
    std::printf("box-width=%d\nwindow-width=%d\n", box->frameGeometry().width(), window->frameGeometry().width());
    QGuiApplication::clipboard()->clear();
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QCoreApplication::sendEvent(box, &copy);
    std::printf("box-copy=%s\n", oneLine(QGuiApplication::clipboard()->text()).constData());
    std::fflush(stdout);
    box->button(QMessageBox::Abort)->click();
}

// Runs "id -u" through the server at socket with the key, as a debug client
// does, and prints what it printed: without the server's answer the wrapper
// runs it in this process.
void runIdThroughServer(const QString &socket, const QString &key)
{
    RemoteClient &client = RemoteClient::instance();
    client.init(socket, key, Protocol::Debug, Protocol::SuperUser);
    client.setActive(true);
    try {
        QProcessWrapper process;
        process.start(QStringLiteral("id"), {QStringLiteral("-u")});
        process.waitForFinished(10000);
        std::printf("uid=%s\n", process.readAllStandardOutput().trimmed().constData());
    } catch (const Error &) {
        std::printf("uid=refused\n");
    }
    std::fflush(stdout);
    client.setActive(false);
    client.shutdown();
}

// The keys in braced UUID form, in UTF-16 as a QString holds them, in the
// writable memory of the process.
QStringList keysInMemory(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QFile memory(QStringLiteral("/proc/%1/mem").arg(pid));
    QStringList keys;
    if (!maps.open(QIODevice::ReadOnly) || !memory.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        std::printf("unreadable=%s\n", qPrintable(memory.errorString()));
        return keys;
    }
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2 || !fields.at(1).startsWith("rw")) {
            continue;
        }
        const QList<QByteArray> range = fields.at(0).split('-');
        bool ok = false;
        const quint64 from = range.value(0).toULongLong(&ok, 16);
        const quint64 to = range.value(1).toULongLong(nullptr, 16);
        if (!ok || to <= from || to - from > quint64(512) * 1024 * 1024 || !memory.seek(qint64(from))) {
            continue;
        }
        const QByteArray bytes = memory.read(qint64(to - from));
        const int units = bytes.size() / 2;
        const auto *text = reinterpret_cast<const char16_t *>(bytes.constData());
        for (int i = 0; i + 38 <= units; ++i) {
            if (text[i] != u'{' || text[i + 37] != u'}') {
                continue;
            }
            QString key;
            bool uuid = true;
            for (int j = 0; j < 38 && uuid; ++j) {
                const char16_t unit = text[i + j];
                const bool dash = j == 9 || j == 14 || j == 19 || j == 24;
                uuid = j == 0 || j == 37 || (dash ? unit == u'-' : ((unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f')));
                key.append(QChar(unit));
            }
            if (uuid && !keys.contains(key)) {
                keys.append(key);
            }
        }
    }
    return keys;
}

} // namespace

int main(int argc, char *argv[])
{
    // As the executable does: one test runs this with only the real user id changed.
    QCoreApplication::setSetuidAllowed(true);
    const bool withWindows = argc > 1 && qstrcmp(argv[1], "fallbackbox") == 0;
    const std::unique_ptr<QCoreApplication> application(
        withWindows ? new QApplication(argc, argv) : new QCoreApplication(argc, argv));
    QCoreApplication &app = *application;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const QString command = arguments.value(0);

    if (command == QLatin1String("--startserver")) {
        const StartServerArguments server = parseStartServerArguments(arguments.value(1));
        if (!server.valid || server.protocolMode != Protocol::Production) {
            return 2;
        }
        return runServerRoad(app, server.socketName, server.key, server.protocolMode, server.clientPid,
            server.clientStartTime, server.keyDescriptor);
    }
    if (command == QLatin1String("hasadminrights")) {
        std::printf("%d\n", AdminAuthorization::hasAdminRights() ? 1 : 0);
        return 0;
    }
    if (command == QLatin1String("execute") && arguments.size() >= 2) {
        const bool started = AdminAuthorization::execute(nullptr, arguments.at(1), arguments.mid(2));
        std::printf("execute=%d\n", started ? 1 : 0);
        return 0;
    }
    if (command == QLatin1String("files") && arguments.size() == 3) {
        RemoteClient &client = RemoteClient::instance();
        client.init(arguments.at(1), qEnvironmentVariable("VANTLE_HELPER_KEY"), Protocol::Debug, Protocol::SuperUser);
        client.setActive(true);
        const RemoteFileEngineHandler handler;
        const QDir folder(arguments.at(2));
        QFile made(folder.filePath(QStringLiteral("made")));
        std::printf("written=%d\n", made.open(QIODevice::WriteOnly) && made.write("0123456789") == 10 ? 1 : 0);
        made.close();
        char buffer[100];
        const qint64 count = made.open(QIODevice::ReadOnly) ? made.read(buffer, sizeof(buffer)) : -1;
        std::printf("read=%s\n", count > 0 ? QByteArray(buffer, int(count)).constData() : "");
        made.close();
        std::printf("list=%s\n", qPrintable(folder.entryList(QDir::Files).join(QLatin1Char(','))));
        std::printf("renamed=%d\n", made.rename(folder.filePath(QStringLiteral("renamed"))) ? 1 : 0);
        std::printf("list=%s\n", qPrintable(folder.entryList(QDir::Files).join(QLatin1Char(','))));
        std::printf("removed=%d\n", QFile::remove(folder.filePath(QStringLiteral("renamed"))) ? 1 : 0);
        {
            QSettingsWrapper settings(folder.filePath(QStringLiteral("settings.ini")), QSettingsWrapper::IniFormat);
            settings.setValue(QStringLiteral("Section/key"), QStringLiteral("served"));
            settings.sync();
            std::printf("settings=%d\n", settings.status() == QSettings::NoError ? 1 : 0);
        }
        QProcessWrapper process;
        process.start(QStringLiteral("id"), {QStringLiteral("-u")});
        process.waitForFinished(10000);
        std::printf("uid=%s\n", process.readAllStandardOutput().trimmed().constData());
        std::fflush(stdout);
        client.setActive(false);
        client.shutdown();
        return 0;
    }
    if (command == QLatin1String("mkpath") && arguments.size() == 3) {
        RemoteClient &client = RemoteClient::instance();
        client.init(arguments.at(1), qEnvironmentVariable("VANTLE_HELPER_KEY"), Protocol::Debug, Protocol::SuperUser);
        client.setActive(true);
        const RemoteFileEngineHandler handler;
        std::printf("active=%d\n", client.isActive() ? 1 : 0);
        std::printf("made=%d\n", QDir().mkpath(arguments.at(2)) ? 1 : 0);
        std::fflush(stdout);
        client.setActive(false);
        client.shutdown();
        return 0;
    }
    if (command == QLatin1String("save") && arguments.size() == 3) {
        RemoteClient &client = RemoteClient::instance();
        client.init(arguments.at(1), qEnvironmentVariable("VANTLE_HELPER_KEY"), Protocol::Debug, Protocol::SuperUser);
        client.setActive(true);
        const RemoteFileEngineHandler handler;
        const QDir folder(arguments.at(2));
        for (const QString &name : {QStringLiteral("components.xml"), QStringLiteral("new.xml")}) {
            QString reason;
            const bool saved = saveFileAtomically(folder.filePath(name), name.toUtf8() + " saved", &reason);
            std::printf("%s=%d%s\n", qPrintable(name), saved ? 1 : 0, qPrintable(reason));
        }
        std::fflush(stdout);
        client.setActive(false);
        client.shutdown();
        return 0;
    }
    if (command == QLatin1String("step") && arguments.size() >= 3) {
        RemoteClient &client = RemoteClient::instance();
        client.init(arguments.at(1), qEnvironmentVariable("VANTLE_HELPER_KEY"), Protocol::Debug, Protocol::SuperUser);
        client.setActive(true);
        ElevatedExecuteOperation operation;
        operation.setArguments(arguments.mid(2));
        bool performed = false;
        QString error;
        const std::unique_ptr<QThread> worker(QThread::create([&] {
            // As the installer's run does: a server gone away throws from the wrapper.
            try {
                performed = operation.performOperation();
                error = operation.errorString();
            } catch (const Error &thrown) {
                error = thrown.message();
            }
        }));
        worker->start();
        worker->wait();
        std::printf("performed=%d %s\n", performed ? 1 : 0, qPrintable(error));
        std::fflush(stdout);
        client.setActive(false);
        client.shutdown();
        return 0;
    }
    if (command == QLatin1String("scriptelevation") && arguments.size() == 2) {
        RemoteClient &client = RemoteClient::instance();
        client.init(arguments.at(1), qEnvironmentVariable("VANTLE_HELPER_KEY"), Protocol::Production,
            Protocol::SuperUser);
        // The fallback box would wait for a server started by hand.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Reject);
        PackageManagerCore core;
        const QJSValue result = core.controlScriptEngine()->evaluate(QStringLiteral(
            "try { installer.gainAdminRights() ? 'gained' : 'refused'; }"
            "catch (e) { (e instanceof Error ? 'caught Error: ' : 'caught: ') + e.message; }"));
        std::printf("script=%s\n", qPrintable(result.toString()));
        std::fflush(stdout);
        client.shutdown();
        std::printf("ended\n");
        return 0;
    }
    if (command == QLatin1String("fallbackbox") && arguments.size() == 3) {
        QWidget window;
        window.resize(arguments.at(2).toInt(), 300);
        window.show();
        window.activateWindow();
        // The box takes the active window as its parent, as it does the wizard's.
        const QDeadlineTimer deadline(20000);
        while (QApplication::activeWindow() != &window && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        std::printf("window-active=%d\n", QApplication::activeWindow() == &window ? 1 : 0);
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box && box->isVisible()) {
                look.stop();
                reportBox(box, &window);
            }
        });
        look.start(20);
        RemoteClient &client = RemoteClient::instance();
        client.init(arguments.at(1), qEnvironmentVariable("VANTLE_HELPER_KEY"), Protocol::Production,
            Protocol::SuperUser);
        client.setActive(true);
        std::printf("active=%d\n", client.isActive() ? 1 : 0);
        std::fflush(stdout);
        client.shutdown();
        return 0;
    }
    if (command == QLatin1String("hold") && arguments.size() == 2) {
        RemoteClient &client = RemoteClient::instance();
        client.init(arguments.at(1), qEnvironmentVariable("VANTLE_HELPER_KEY"), Protocol::Production,
            Protocol::SuperUser);
        client.setActive(true);
        std::printf("pid=%lld\nsocket=%s\nactive=%d\n", QCoreApplication::applicationPid(),
            qPrintable(client.socketName()), client.isActive() ? 1 : 0);
        std::fflush(stdout);
        char line[64];
        if (!std::fgets(line, sizeof(line), stdin)) {
            std::printf("no line\n");
        }
        client.setActive(false);
        client.shutdown();
        std::printf("shutdown\n");
        return 0;
    }
    if (command == QLatin1String("intruder") && arguments.size() == 2) {
        char line[64];
        if (!std::fgets(line, sizeof(line), stdin)) {
            return 1;
        }
        runIdThroughServer(arguments.at(1), qEnvironmentVariable("VANTLE_HELPER_KEY"));
        return 0;
    }
    if (command == QLatin1String("thief") && arguments.size() == 3) {
        const QStringList keys = keysInMemory(arguments.at(1).toLongLong());
        std::printf("candidates=%d\n", int(keys.size()));
        std::fflush(stdout);
        for (const QString &key : keys) {
            runIdThroughServer(arguments.at(2), key);
        }
        return 0;
    }
    if (command == QLatin1String("client") && arguments.size() == 2) {
        const QString key = qEnvironmentVariable("VANTLE_HELPER_KEY");
        RemoteClient &client = RemoteClient::instance();
        client.init(arguments.at(1), key, Protocol::Production, Protocol::SuperUser);
        client.setActive(true);
        std::printf("active=%d\n", client.isActive() ? 1 : 0);
        if (client.isActive()) {
            QLocalSocket socket;
            socket.connectToServer(client.socketName());
            struct ucred credentials = {};
            socklen_t size = sizeof(credentials);
            if (socket.waitForConnected(5000)
                && ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) {
                std::printf("server-uid=%u\nserver-pid=%d\n", uint(credentials.uid), int(credentials.pid));
            }
            int holders = 0;
            const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString &pid : processes) {
                QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
                if (commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().contains(key.toUtf8())) {
                    ++holders;
                }
            }
            std::printf("key-on-command-lines=%d\n", holders);
        }
        std::fflush(stdout);
        client.setActive(false);
        client.shutdown();
        std::printf("shutdown\n");
        return 0;
    }
    return 2;
}
