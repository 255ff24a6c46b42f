/*
 * Builds the widgets of a running installation and keeps them up to date. setupUi() creates them,
 * so it has to run before the other methods, which use the widget pointers unchecked. While the
 * timer runs, updateProgress() pulls the percentage and the step text from the progress
 * coordinator; the download status is pushed here by a signal instead. The details log is filled
 * and cleared through slots, and the button folds it away and tells listeners about it.
 */
#include "ui/performinstallationform.h"

#include "core/progresscoordinator.h"
#include "ui/lazyplaintextedit.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace Vantle {

namespace {

// In milliseconds, so about 33 refreshes a second.
constexpr int UpdateInterval = 30;

// One for the process: the coordinator is one too, and a label is laid out
// again only when its text really changed.
QString &lastShownLabelText()
{
    // Created on the first call and returned by reference, so that updateProgress() can both
    // compare with it and overwrite it.
    static QString text;
    return text;
}

// Measures with the label's own font and cuts the text at the right to the width the label has at
// the time of the call. A text of 260 pixels in a label of 200 loses its end to an ellipsis.
void setElidedText(QLabel *label, const QString &text)
{
    const QFontMetrics metrics(label->font());
    label->setText(metrics.elidedText(text, Qt::ElideRight, label->width()));
}

} // namespace

PerformInstallationForm::PerformInstallationForm(QObject *parent) : QObject(parent) {}

// Frees no widget: setupUi() gave them the page's widget as their parent, and that one deletes
// them.
PerformInstallationForm::~PerformInstallationForm() = default;

void PerformInstallationForm::setupUi(QWidget *widget)
{
    auto *baseLayout = new QVBoxLayout(widget);
    baseLayout->setObjectName(QStringLiteral("BaseLayout"));

    auto *topLayout = new QVBoxLayout();
    topLayout->setObjectName(QStringLiteral("TopLayout"));

    m_progressBar = new QProgressBar(widget);
    m_progressBar->setRange(0, 100);
    m_progressBar->setObjectName(QStringLiteral("ProgressBar"));
    topLayout->addWidget(m_progressBar);

    m_progressLabel = new QLabel(widget);
    m_progressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    m_progressLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    topLayout->addWidget(m_progressLabel);

    m_downloadStatus = new QLabel(widget);
    m_downloadStatus->setObjectName(QStringLiteral("DownloadStatus"));
    m_downloadStatus->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    topLayout->addWidget(m_downloadStatus);
    connect(ProgressCoordinator::instance(), &ProgressCoordinator::downloadStatusChanged, this,
            &PerformInstallationForm::onDownloadStatusChanged);

    m_detailsButton = new QPushButton(tr("&Show Details"), widget);
    m_detailsButton->setObjectName(QStringLiteral("DetailsButton"));
    m_detailsButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(m_detailsButton, &QAbstractButton::clicked, this, &PerformInstallationForm::toggleDetails);
    topLayout->addWidget(m_detailsButton);

    auto *bottomLayout = new QVBoxLayout();
    bottomLayout->setObjectName(QStringLiteral("BottomLayout"));
    bottomLayout->addStretch();

    m_detailsBrowser = new LazyPlainTextEdit(widget);
    m_detailsBrowser->setReadOnly(true);
    m_detailsBrowser->setWordWrapMode(QTextOption::NoWrap);
    m_detailsBrowser->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_detailsBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_detailsBrowser->setObjectName(QStringLiteral("DetailsBrowser"));
    bottomLayout->addWidget(m_detailsBrowser);
    // Item 0 is the stretch and item 1 the log. With 10 against 0 a visible log takes the free
    // height; while it is hidden the stretch takes it and holds the widgets above at the top.
    bottomLayout->setStretch(1, 10);

    baseLayout->addLayout(topLayout);
    baseLayout->addLayout(bottomLayout);

    m_updateTimer = new QTimer(widget);
    connect(m_updateTimer, &QTimer::timeout, this, &PerformInstallationForm::updateProgress);
    m_updateTimer->setInterval(UpdateInterval);
}

void PerformInstallationForm::updateProgress()
{
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    // Comes before the early return below, so the bar moves even while the step text stays the
    // same.
    m_progressBar->setValue(coordinator->progressInPercentage());

    const QString labelText = coordinator->labelText();
    if (labelText == lastShownLabelText()) {
        return;
    }
    // Keeps the full text, not the shortened one on the label; else a cut text would differ from
    // the coordinator's on each tick.
    lastShownLabelText() = labelText;
    setElidedText(m_progressLabel, labelText);
}

void PerformInstallationForm::onDownloadStatusChanged(const QString &status)
{
    setElidedText(m_downloadStatus, status);
}

void PerformInstallationForm::appendProgressDetails(const QString &details)
{
    m_detailsBrowser->append(details);
}

void PerformInstallationForm::clearDetailsBrowser()
{
    m_detailsBrowser->clear();
}

void PerformInstallationForm::toggleDetails()
{
    // isHidden() tells the log's own state. isVisible() would also be false whenever the page
    // around it is not on screen.
    const bool show = m_detailsBrowser->isHidden();
    m_detailsBrowser->setVisible(show);
    m_detailsButton->setText(show ? tr("&Hide Details") : tr("&Show Details"));
    // Sent after the switch, because the page's slot asks isShowingDetails() for the new state.
    emit showDetailsChanged();
}

bool PerformInstallationForm::isShowingDetails() const
{
    return !m_detailsBrowser->isHidden();
}

void PerformInstallationForm::enableDetails()
{
    m_detailsButton->setEnabled(true);
    m_detailsButton->setText(tr("&Show Details"));
    // Set directly rather than through toggleDetails(), which would open a log that is already
    // hidden.
    m_detailsBrowser->setVisible(false);
}

void PerformInstallationForm::startUpdateProgress()
{
    m_updateTimer->start();
    // At once, so that the page does not wait for the first tick.
    updateProgress();
}

void PerformInstallationForm::stopUpdateProgress()
{
    m_updateTimer->stop();
    // Picks up what changed between the last tick and the stop.
    updateProgress();
}

void PerformInstallationForm::setDetailsButtonEnabled(bool enabled)
{
    m_detailsButton->setEnabled(enabled);
}

void PerformInstallationForm::setDetailsWidgetVisible(bool visible)
{
    m_detailsButton->setVisible(visible);
}

void PerformInstallationForm::scrollDetailsToTheEnd()
{
    m_detailsBrowser->updateCursor(LazyPlainTextEdit::MoveToEnd);
}

} // namespace Vantle
