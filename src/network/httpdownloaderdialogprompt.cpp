#include "network/httpdownloaderdialogprompt.h"

#include "foundation/messageboxhandler.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

namespace Vantle {

const char *const HttpDownloaderDialogPrompt::AuthenticationIdentifier = "HttpAuthenticationRequired";
const char *const HttpDownloaderDialogPrompt::CertificateIdentifier = "SecureConnectionFailed";

namespace {

bool canAsk(const char *identifier)
{
    return qobject_cast<QApplication *>(QCoreApplication::instance())
        && !MessageBoxHandler::instance()->isAutomatic(QString::fromLatin1(identifier));
}

// The credentials form of the HTTP downloader.
class Ui_Dialog
{
public:
    QGridLayout *gridLayout = nullptr;
    QLabel *label = nullptr;
    QLabel *label_4 = nullptr;
    QLabel *siteDescription = nullptr;
    QLabel *label_2 = nullptr;
    QLineEdit *userEdit = nullptr;
    QLabel *label_3 = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QSpacerItem *verticalSpacer = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    void setupUi(QDialog *dialog)
    {
        if (dialog->objectName().isEmpty()) {
            dialog->setObjectName(QStringLiteral("Dialog"));
        }
        dialog->resize(389, 243);
        gridLayout = new QGridLayout(dialog);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        label = new QLabel(dialog);
        label->setObjectName(QStringLiteral("label"));
        label->setWordWrap(false);
        gridLayout->addWidget(label, 0, 0, 1, 2);
        label_4 = new QLabel(dialog);
        label_4->setObjectName(QStringLiteral("label_4"));
        gridLayout->addWidget(label_4, 1, 0, 1, 1);
        siteDescription = new QLabel(dialog);
        siteDescription->setObjectName(QStringLiteral("siteDescription"));
        QFont font;
        font.setBold(true);
        font.setWeight(75);
        siteDescription->setFont(font);
        siteDescription->setWordWrap(true);
        gridLayout->addWidget(siteDescription, 1, 1, 1, 1);
        label_2 = new QLabel(dialog);
        label_2->setObjectName(QStringLiteral("label_2"));
        gridLayout->addWidget(label_2, 2, 0, 1, 1);
        userEdit = new QLineEdit(dialog);
        userEdit->setObjectName(QStringLiteral("userEdit"));
        gridLayout->addWidget(userEdit, 2, 1, 1, 1);
        label_3 = new QLabel(dialog);
        label_3->setObjectName(QStringLiteral("label_3"));
        gridLayout->addWidget(label_3, 3, 0, 1, 1);
        passwordEdit = new QLineEdit(dialog);
        passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
        passwordEdit->setEchoMode(QLineEdit::Password);
        gridLayout->addWidget(passwordEdit, 3, 1, 1, 1);
        verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
        gridLayout->addItem(verticalSpacer, 4, 0, 1, 1);
        buttonBox = new QDialogButtonBox(dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        buttonBox->setOrientation(Qt::Horizontal);
        buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
        gridLayout->addWidget(buttonBox, 5, 0, 1, 2);

        retranslateUi(dialog);
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        QMetaObject::connectSlotsByName(dialog);
    }

    void retranslateUi(QDialog *dialog)
    {
        dialog->setWindowTitle(QCoreApplication::translate("Dialog", "Http authentication required"));
        label->setText(
            QCoreApplication::translate("Dialog", "You need to supply a Username and Password to access this site."));
        label_4->setText(QString());
        siteDescription->setText(QCoreApplication::translate("Dialog", "%1 at %2"));
        label_2->setText(QCoreApplication::translate("Dialog", "Username:"));
        label_3->setText(QCoreApplication::translate("Dialog", "Password:"));
    }
};

QString tr(const char *text)
{
    return QCoreApplication::translate("XoUpdater::HttpDownloader", text);
}

} // namespace

HttpDownloaderDialogPrompt::Answer HttpDownloaderDialogPrompt::askCredentials(const QString &siteDescription,
                                                                               QString *user, QString *password)
{
    if (!canAsk(AuthenticationIdentifier)) {
        return Answer::NoAnswer;
    }
    QDialog dialog;
    Ui_Dialog ui;
    ui.setupUi(&dialog);
    dialog.adjustSize();
    ui.siteDescription->setText(siteDescription);
    ui.userEdit->setText(*user);
    ui.passwordEdit->setText(*password);
    if (dialog.exec() != QDialog::Accepted) {
        return Answer::Rejected;
    }
    *user = ui.userEdit->text();
    *password = ui.passwordEdit->text();
    return Answer::Accepted;
}

HttpDownloaderDialogPrompt::Answer HttpDownloaderDialogPrompt::askCertificate(const QUrl &url,
                                                                               const QList<QSslError> &errors)
{
    if (!canAsk(CertificateIdentifier)) {
        return Answer::NoAnswer;
    }
    QStringList texts;
    for (const QSslError &error : errors) {
        texts.append(error.errorString());
    }

    QMessageBox box(MessageBoxHandler::currentBestSuitParent());
    box.setIcon(QMessageBox::Warning);
    box.setWindowModality(Qt::WindowModal);
    box.setWindowTitle(tr("Secure Connection Failed"));
    box.setText(tr("There was an error during connection to: %1.").arg(url.toString(QUrl::RemoveUserInfo)));
    box.setInformativeText(
        QStringLiteral("<ul><li>%1</li><li>%2</li></ul>")
            .arg(tr("This could be a problem with the server's configuration, or it could be someone trying to "
                    "impersonate the server."),
                 tr("If you have connected to this server successfully in the past or trust this server, the error "
                    "may be temporary and you can try again.")));
    box.setDetailedText(texts.join(QLatin1String(", ")));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    box.button(QMessageBox::Yes)->setText(tr("Try again"));
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Yes ? Answer::Accepted : Answer::Rejected;
}

} // namespace Vantle
