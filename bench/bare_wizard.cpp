// The baseline of the start-up benchmark: a bare six-page QWizard, the least
// any Qt wizard costs to start. The benchmark closes it when its first page is
// shown, through the plug-in it loads into the installer in the same way.
#include <QApplication>
#include <QLabel>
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
    wizard.show();
    return app.exec();
}
