// A Qt plug-in that both programs of the start-up benchmark load in the same way (QT_QPA_GENERIC_PLUGINS): it
// closes a wizard as soon as the wizard's current page is shown, through the wizard's reject(), as a user's
// Cancel on the first page would. So the end of "first page shown" is seen the same way on both sides, without
// code in either program that knows it is measured, and without a control script that only one side would run.
#include <QApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QPointer>
#include <QTimer>
#include <QWizard>
#include <QWizardPage>

namespace {

class FirstPageCloser : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_closing || event->type() != QEvent::Show) {
            return false;
        }
        auto *page = qobject_cast<QWizardPage *>(watched);
        QWizard *wizard = nullptr;
        for (QObject *up = page ? page->parent() : nullptr; up && !wizard; up = up->parent()) {
            wizard = qobject_cast<QWizard *>(up);
        }
        if (wizard && wizard->currentPage() == page && wizard->isVisible()) {
            m_closing = true;
            // After the show has been handled, as a click would come.
            QTimer::singleShot(0, wizard, &QWizard::reject);
        }
        return false;
    }

private:
    bool m_closing = false;
};

} // namespace

class FirstPageCloserPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "firstpagecloser.json")

public:
    QObject *create(const QString &, const QString &) override
    {
        auto *closer = new FirstPageCloser;
        qApp->installEventFilter(closer);
        return closer;
    }
};

#include "firstpagecloser.moc"
