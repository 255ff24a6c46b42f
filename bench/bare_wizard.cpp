// The baseline of the start-up benchmark: a bare six-page QWizard, the least
// any Qt wizard costs to start. It closes as soon as its first page is shown,
// as the sample installer does under the benchmark's control script.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWizard>
#include <QWizardPage>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWizard wizard;
    for (int i = 1; i <= 6; ++i) {
        auto *page = new QWizardPage;
        page->setTitle(QStringLiteral("Page %1").arg(i));
        auto *layout = new QVBoxLayout(page);
        layout->addWidget(new QLabel(QStringLiteral("The content of page %1.").arg(i)));
        wizard.addPage(page);
    }
    QObject::connect(&wizard, &QWizard::currentIdChanged, &wizard, [&wizard](int id) {
        if (id == wizard.startId()) {
            QTimer::singleShot(0, &wizard, &QWizard::reject);
        }
    });
    wizard.show();
    return app.exec();
}
