// Runs the steps of one operation in a process of its own, optionally as
// another user, so that tests can watch an operation in a later process
// (undo from its stored XML) or without root's rights:
//
//   operation_helper [--as UID:GID] [--server SOCKET] [--xml FILE] [--env NAME] NAME STEPS [ARGUMENT...]
//
// --server makes the steps work through the privileged server of a debug
// socket, as an installer that gained administrator rights does; its key
// comes in the environment variable VANTLE_HELPER_KEY.
// STEPS is a comma list of backup, perform and undo, and of pause, which
// prints "pause 1 0" and waits for a line on the standard input. --xml loads the stored
// form (arguments and values) before the steps; --env prints what this
// process holds for the variable afterwards. Prints one line per step,
// "<step> <0|1> <error code> <error text>", then "env <0|1> <value>" for
// --env, then "xml" and the operation's stored form.
#include "app/init.h"
#include "foundation/environment.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "server/remoteclient.h"
#include "server/remotefileengine.h"

#include "../server/becomeuser.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    QString xmlFile;
    QString variable;
    QString server;
    while (!arguments.isEmpty() && arguments.first().startsWith(QLatin1String("--"))) {
        const QString option = arguments.takeFirst();
        const QString value = arguments.isEmpty() ? QString() : arguments.takeFirst();
        if (option == QLatin1String("--as")) {
            if (!becomeUser(value)) {
                return 2;
            }
        } else if (option == QLatin1String("--server")) {
            server = value;
        } else if (option == QLatin1String("--xml")) {
            xmlFile = value;
        } else if (option == QLatin1String("--env")) {
            variable = value;
        } else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(option));
            return 2;
        }
    }
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: operation_helper [--as UID:GID] [--server SOCKET] [--xml FILE] [--env NAME] NAME STEPS [ARG...]\n");
        return 2;
    }

    Vantle::init();
    qInstallMessageHandler(nullptr);
    // As the core's: files that Qt opens reach the server too.
    std::unique_ptr<Vantle::RemoteFileEngineHandler> handler;
    if (!server.isEmpty()) {
        handler = std::make_unique<Vantle::RemoteFileEngineHandler>();
        Vantle::RemoteClient &client = Vantle::RemoteClient::instance();
        client.init(server, qEnvironmentVariable("VANTLE_HELPER_KEY"), Vantle::Protocol::Debug,
            Vantle::Protocol::SuperUser);
        client.setActive(true);
        if (!client.isActive()) {
            std::fprintf(stderr, "cannot reach the server at %s\n", qPrintable(server));
            return 2;
        }
    }

    std::unique_ptr<XoUpdater::UpdateOperation> operation(
        XoUpdater::UpdateOperationFactory::instance().createInstance(arguments.takeFirst()));
    if (!operation) {
        std::fprintf(stderr, "no such operation\n");
        return 2;
    }
    const QStringList steps = arguments.takeFirst().split(QLatin1Char(','));
    if (!xmlFile.isEmpty()) {
        QFile file(xmlFile);
        if (!file.open(QIODevice::ReadOnly) || !operation->fromXml(QString::fromUtf8(file.readAll()))) {
            std::fprintf(stderr, "cannot load %s\n", qPrintable(xmlFile));
            return 2;
        }
    } else {
        operation->setArguments(arguments);
    }

    QTextStream out(stdout);
    for (const QString &step : steps) {
        bool ok = true;
        if (step == QLatin1String("backup")) {
            operation->backup();
        } else if (step == QLatin1String("perform")) {
            ok = operation->performOperation();
        } else if (step == QLatin1String("undo")) {
            ok = operation->undoOperation();
        } else if (step == QLatin1String("pause")) {
            // The test looks at the folder meanwhile and answers with a line.
            out << "pause 1 0 \n";
            out.flush();
            char line[16];
            if (!std::fgets(line, sizeof line, stdin)) {
                return 2;
            }
            continue;
        } else {
            std::fprintf(stderr, "unknown step %s\n", qPrintable(step));
            return 2;
        }
        out << step << ' ' << int(ok) << ' ' << operation->error() << ' ' << operation->errorString() << '\n';
    }
    if (!variable.isEmpty()) {
        const XoUpdater::Environment &environment = XoUpdater::Environment::instance();
        out << "env " << int(environment.hasTemporaryValue(variable)) << ' ' << environment.value(variable) << '\n';
    }
    out << "xml\n" << operation->toXml().toString(1);
    out.flush();
    if (!server.isEmpty()) {
        operation.reset();
        Vantle::RemoteClient::instance().setActive(false);
        Vantle::RemoteClient::instance().shutdown();
    }
    return 0;
}
