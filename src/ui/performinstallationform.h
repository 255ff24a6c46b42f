#pragma once

#include <QObject>
#include <QString>

QT_BEGIN_NAMESPACE
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;
QT_END_NAMESPACE

class LazyPlainTextEdit;

namespace Vantle {

// The widgets of the page that runs an installation, driven by the progress
// coordinator: a progress bar and the current step refreshed on a 30 ms timer
// rather than per progress signal, the download status, and a details log
// that can be shown and hidden. Main thread only.
class PerformInstallationForm : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PerformInstallationForm)

public:
    explicit PerformInstallationForm(QObject *parent = nullptr);
    ~PerformInstallationForm() override;

    // Builds the widgets as children of widget, under the object names that
    // scripts look for. Call once.
    void setupUi(QWidget *widget);

    // Shows or hides the details button.
    void setDetailsWidgetVisible(bool visible);
    bool isShowingDetails() const;
    // Details hidden, button enabled and labelled to show them; emits nothing.
    void enableDetails();
    // Start or stop the refresh timer, then refresh once.
    void startUpdateProgress();
    void stopUpdateProgress();
    void setDetailsButtonEnabled(bool enabled);
    void scrollDetailsToTheEnd();

public Q_SLOTS:
    void appendProgressDetails(const QString &details);
    void updateProgress();
    void toggleDetails();
    void clearDetailsBrowser();
    void onDownloadStatusChanged(const QString &status);

Q_SIGNALS:
    void showDetailsChanged();

private:
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_progressLabel = nullptr;
    QLabel *m_downloadStatus = nullptr;
    QPushButton *m_detailsButton = nullptr;
    LazyPlainTextEdit *m_detailsBrowser = nullptr;
    QTimer *m_updateTimer = nullptr;
};

} // namespace Vantle
