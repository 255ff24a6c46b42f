#pragma once

#include <QMessageBox>
#include <QString>

namespace Vantle {

// The critical message box of the remote client, answered without showing it
// (with the default button) when the process has no QApplication. Shows and
// logs exactly the texts it is given.
QMessageBox::StandardButton showCriticalBox(const QString &identifier, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton);

} // namespace Vantle
