#include "ui/finishedpage.h"

#include "core/packagemanagercore.h"
#include "foundation/elidedwords.h"
#include "ui/packagemanagergui.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

namespace Vantle {

namespace {

// A button's text as it reads on the screen: without its mnemonic markers.
QString shownText(const QString &buttonText)
{
    QString text;
    for (int i = 0; i < buttonText.size(); ++i) {
        if (buttonText.at(i) == QLatin1Char('&') && i + 1 < buttonText.size()) {
            ++i;
        }
        text.append(buttonText.at(i));
    }
    return text;
}

} // namespace

FinishedPage::FinishedPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_msgLabel(new QLabel(this))
    , m_reasonLabel(new QLabel(this))
    , m_logLabel(new QLabel(this))
    , m_runItCheckBox(new QCheckBox(this))
{
    setObjectName(QStringLiteral("FinishedPage"));
    setColoredTitle(tr("Completing the %1 Wizard").arg(productName()));

    m_msgLabel->setWordWrap(true);
    m_msgLabel->setObjectName(QStringLiteral("MessageLabel"));
    m_msgLabel->setText(tr("Click %1 to exit the %2 Wizard.").arg(tr("Finish"), productName()));

    // The texts of a run that failed: its reason and where its log goes.
    // Plain text: the reason may quote a server or a file.
    for (QLabel *label : {m_reasonLabel, m_logLabel}) {
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->hide();
    }
    m_reasonLabel->setObjectName(QStringLiteral("FailureReasonLabel"));
    m_logLabel->setObjectName(QStringLiteral("InstallationLogLabel"));

    m_runItCheckBox->setObjectName(QStringLiteral("RunItCheckBox"));
    m_runItCheckBox->setChecked(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_msgLabel);
    layout->addWidget(m_reasonLabel);
    layout->addWidget(m_logLabel);
    layout->addWidget(m_runItCheckBox);

    setCommitPage(true);
}

FinishedPage::~FinishedPage() = default;

void FinishedPage::entering()
{
    if (m_commitButton) {
        disconnect(m_commitButton.data(), &QAbstractButton::clicked, this, &FinishedPage::handleFinishClicked);
        m_commitButton = nullptr;
    }

    PackageManagerCore *core = packageManagerCore();
    auto *gui = qobject_cast<PackageManagerGui *>(wizard());
    if (core->isUpdater() || core->isPackageManager()) {
        if (gui) {
            gui->setOption(QWizard::NoCancelButton, false);
            if (QAbstractButton *cancel = gui->button(QWizard::CancelButton)) {
                m_commitButton = cancel;
                cancel->setEnabled(true);
                cancel->setVisible(true);
                connect(cancel, &QAbstractButton::clicked, gui, &PackageManagerGui::finishButtonClicked,
                        Qt::UniqueConnection);
                connect(cancel, &QAbstractButton::clicked, core, &PackageManagerCore::finishButtonClicked,
                        Qt::UniqueConnection);
                // Finishing here closes the wizard; it must not count as a cancelled run.
                disconnect(gui, &QDialog::rejected, core, &PackageManagerCore::setCanceled);
                connect(gui->button(QWizard::CommitButton), &QAbstractButton::clicked, this,
                        &FinishedPage::cleanupChangedConnects, Qt::UniqueConnection);
            }
            setButtonText(QWizard::CommitButton, tr("Restart"));
            setButtonText(QWizard::CancelButton, gui->defaultButtonText(QWizard::FinishButton));
        }
    } else if (gui) {
        // The run is over: closing the wizard now changes nothing of how it
        // ended, as in the maintenance tool. The wizard connects it again on
        // the next page it enters.
        disconnect(gui, &QDialog::rejected, core, &PackageManagerCore::setCanceled);
        if (core->isInstaller()) {
            m_commitButton = gui->button(QWizard::FinishButton);
            if (auto *push = qobject_cast<QPushButton *>(m_commitButton.data())) {
                push->setDefault(true);
            }
        }
        gui->setOption(QWizard::NoCancelButton, true);
        if (QAbstractButton *cancel = gui->button(QWizard::CancelButton)) {
            cancel->setVisible(false);
        }
    }

    if (gui) {
        gui->updateButtonLayout();
    }

    if (m_commitButton) {
        disconnect(m_commitButton.data(), &QAbstractButton::clicked, this, &FinishedPage::handleFinishClicked);
        connect(m_commitButton.data(), &QAbstractButton::clicked, this, &FinishedPage::handleFinishClicked);
    }

    // The button that finishes is named as the style labels it ("Finish",
    // "Done"); in the maintenance tool it is Cancel carrying that text, and
    // Return presses it rather than Restart.
    if (gui) {
        m_msgLabel->setText(tr("Click %1 to exit the %2 Wizard.")
                                .arg(shownText(gui->defaultButtonText(QWizard::FinishButton)), productName()));
        if (core->isUpdater() || core->isPackageManager()) {
            gui->setReturnButton(QWizard::CancelButton);
            m_returnButtonTaken = true;
        }
    }

    m_reasonLabel->hide();
    m_logLabel->hide();
    if (core->status() == PackageManagerCore::Canceled) {
        setColoredTitle(tr("The %1 Wizard was canceled.").arg(productName()));
        m_runItCheckBox->hide();
        m_runItCheckBox->setChecked(false);
        // A run given up after a failure (a download answered with Cancel)
        // keeps its reason.
        if (!core->error().trimmed().isEmpty()) {
            showFailure();
        }
        return;
    }
    if (core->status() != PackageManagerCore::Success) {
        setColoredTitle(tr("The %1 Wizard failed.").arg(productName()));
        m_runItCheckBox->hide();
        m_runItCheckBox->setChecked(false);
        showFailure();
        return;
    }

    // A maintenance tool that starts over may come here after a failure.
    setColoredTitle(tr("Completing the %1 Wizard").arg(productName()));
    const QString finishedText = core->value(QStringLiteral("FinishedText"));
    if (!finishedText.isEmpty()) {
        m_msgLabel->setText(finishedText);
    }
    if (!core->isUninstaller() && !core->value(QStringLiteral("RunProgram")).isEmpty()) {
        m_runItCheckBox->show();
        QString description = core->value(QStringLiteral("RunProgramDescription"), tr("Run %1 now."));
        if (description.contains(QLatin1String("%1"))) {
            description = description.arg(productName());
        }
        m_runItCheckBox->setText(description);
        return;
    }
    m_runItCheckBox->hide();
    m_runItCheckBox->setChecked(false);
}

void FinishedPage::showFailure()
{
    // The box that said why is gone by now; the page keeps the reason. A
    // long path must not widen the wizard: it is shortened in the middle.
    const int width = (wizard() ? wizard()->width() : this->width()) - 2 * layout()->contentsMargins().left() - 40;
    PackageManagerCore *core = packageManagerCore();
    const QString reason = core->error().trimmed();
    m_reasonLabel->setText(elideLongWords(reason, m_reasonLabel->fontMetrics(), width));
    m_reasonLabel->setToolTip(reason);
    m_reasonLabel->setVisible(!reason.isEmpty());

    const QString log = core->installationLogPath();
    if (!log.isEmpty() && QFileInfo(log).dir().exists()) {
        const QString path = QDir::toNativeSeparators(log);
        m_logLabel->setText(elideLongWords(tr("The installation log is written to %1 when the wizard closes.")
                                               .arg(path),
                                           m_logLabel->fontMetrics(), width));
        m_logLabel->setToolTip(path);
        m_logLabel->show();
    }
}

void FinishedPage::leaving()
{
    auto *gui = qobject_cast<PackageManagerGui *>(wizard());
    if (!gui) {
        return;
    }
    if (m_returnButtonTaken) {
        m_returnButtonTaken = false;
        gui->restoreReturnButton();
    }
    gui->setOption(QWizard::NoCancelButton, true);
    if (QAbstractButton *cancel = gui->button(QWizard::CancelButton)) {
        cancel->setVisible(false);
    }
    gui->updateButtonLayout();
    setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::CommitButton));
    setButtonText(QWizard::CancelButton, gui->defaultButtonText(QWizard::CancelButton));
}

void FinishedPage::handleFinishClicked()
{
    PackageManagerCore *core = packageManagerCore();
    const QString program = core->replaceVariables(core->value(QStringLiteral("RunProgram")));
    const QStringList arguments = core->replaceVariables(core->values(QStringLiteral("RunProgramArguments")));
    if (!m_runItCheckBox->isChecked() || program.isEmpty()) {
        return;
    }
    qDebug() << "starting" << program << arguments;
    QProcess::startDetached(program, arguments);
}

void FinishedPage::cleanupChangedConnects()
{
    // Runs after the wizard moved on, when leaving() has hidden Cancel again.
    auto *gui = qobject_cast<PackageManagerGui *>(wizard());
    if (!gui) {
        return;
    }
    PackageManagerCore *core = packageManagerCore();
    if (QAbstractButton *cancel = gui->button(QWizard::CancelButton)) {
        disconnect(cancel, &QAbstractButton::clicked, gui, &PackageManagerGui::finishButtonClicked);
        disconnect(cancel, &QAbstractButton::clicked, core, &PackageManagerCore::finishButtonClicked);
        connect(gui, &QDialog::rejected, core, &PackageManagerCore::setCanceled, Qt::UniqueConnection);
        disconnect(gui->button(QWizard::CommitButton), &QAbstractButton::clicked, this,
                   &FinishedPage::cleanupChangedConnects);
    }
}

} // namespace Vantle
