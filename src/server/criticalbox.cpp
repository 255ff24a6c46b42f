/*
 * Shows a modal critical message box and returns the button chosen, after logging its texts, which
 * happens even when no box can be shown.
 */
#include "server/criticalbox.h"

#include <QApplication>
#include <QDebug>

namespace Vantle {

QMessageBox::StandardButton showCriticalBox(const QString &identifier, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    qDebug().noquote() << QStringLiteral("created critical message box %1: '%2', %3").arg(identifier, title, text);

    auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!application) {
        return defaultButton;
    }
    // A modal dialog already open comes first as parent, so that the box lies above it instead of
    // behind it.
    QWidget *parent = QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                        : QApplication::activeWindow();
    QMessageBox box(QMessageBox::Critical, title, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    box.setWindowModality(Qt::WindowModal);
    const int result = box.exec();
    // -1 is no button value, so it is answered as Cancel, even if buttons does not contain Cancel.
    return result == -1 ? QMessageBox::Cancel : QMessageBox::StandardButton(result);
}

} // namespace Vantle
