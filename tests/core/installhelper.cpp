// Helper of the installation tests, copied into a fixture installer bundle:
// builds the installer core from the bundle's data as the application road
// does, adds components, and runs the installation. Arguments, in order:
//   set=, repository=, fetch, select=, autoaccept   as helperactions.h says
//   autoreject           rejects every message box automatically
//   answer=IDENTIFIER=BUTTON   automatic answer (a QMessageBox::StandardButton value)
//   interruptondownload  interrupts once the first download status arrives
//   interruptatpercent=N interrupts once the progress reaches N percent
//   install              runInstaller()
//   run                  run()
//   dump=PATH            status, error, progress, label and the boxes shown, as JSON
// Prints "result: true|false" after a run.

#include "app/init.h"
#include "app/sdkapp.h"
#include "core/progresscoordinator.h"
#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "foundation/utils.h"

#include "helperactions.h"
#include "installerroad.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

using Vantle::PackageManagerCore;

namespace {

QStringList boxes;
QtMessageHandler previousHandler = nullptr;

void recordBoxes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const int at = message.indexOf(QLatin1String(" message box "));
    if (at >= 0) {
        boxes.append(message.mid(at + 13).section(QLatin1Char(':'), 0, 0));
    }
    previousHandler(type, context, message);
}

} // namespace

int main(int argc, char *argv[])
{
    // The installer's own kind of application: without widgets every box
    // would take its default button and ignore the automatic answers.
    SDKApp<QApplication> app(argc, argv);
    Vantle::init();
    Vantle::setVerbose(true);
    previousHandler = qInstallMessageHandler(recordBoxes);

    int result = 0;
    try {
        Vantle::ResourceCollectionManager manager;
        std::unique_ptr<PackageManagerCore> core = InstallerRoad::installerCore(app, &manager);
        Vantle::ProgressCoordinator *coordinator = Vantle::ProgressCoordinator::instance();
        const int code = HelperActions::runActions(core.get(), app.arguments().mid(1), [&](const QString &argument) {
            const QString value = argument.section(QLatin1Char('='), 1);
            if (argument == QLatin1String("autoreject")) {
                core->autoRejectMessageBoxes();
            } else if (argument.startsWith(QLatin1String("answer="))) {
                core->setMessageBoxAutomaticAnswer(value.section(QLatin1Char('='), 0, 0),
                                                   value.section(QLatin1Char('='), 1).toInt());
            } else if (argument == QLatin1String("interruptondownload")) {
                QObject::connect(coordinator, &Vantle::ProgressCoordinator::downloadStatusChanged, core.get(),
                                 &PackageManagerCore::interrupt, Qt::QueuedConnection);
            } else if (argument.startsWith(QLatin1String("interruptatpercent="))) {
                auto *timer = new QTimer(core.get());
                const int percent = value.toInt();
                QObject::connect(timer, &QTimer::timeout, core.get(), [&core, coordinator, timer, percent] {
                    if (coordinator->progressInPercentage() >= percent
                        && core->status() == PackageManagerCore::Running) {
                        timer->stop();
                        core->interrupt();
                    }
                });
                timer->start(2);
            } else if (argument == QLatin1String("install") || argument == QLatin1String("run")) {
                const bool ok = argument == QLatin1String("install") ? core->runInstaller() : core->run();
                std::fprintf(stdout, "result: %s\n", ok ? "true" : "false");
            } else if (argument.startsWith(QLatin1String("dump="))) {
                const QJsonObject object{{QStringLiteral("status"), core->status()},
                                         {QStringLiteral("error"), core->error()},
                                         {QStringLiteral("percent"), coordinator->progressInPercentage()},
                                         {QStringLiteral("label"), coordinator->labelText()},
                                         {QStringLiteral("boxes"), QJsonArray::fromStringList(boxes)}};
                return HelperActions::dump(value, object);
            } else {
                return HelperActions::NotShared;
            }
            return 0;
        });
        if (code != 0) {
            return code;
        }
    } catch (const Vantle::Error &error) {
        std::fprintf(stdout, "error: %s\n", qPrintable(error.message()));
        result = 1;
    }
    std::fflush(stdout);
    return result;
}
