/*
 * Puts the downloader's two questions to a person as modal dialogs and maps the way each one
 * closes to an Answer. Both methods first ask canAsk() about their own identifier and return
 * NoAnswer before building a widget when it says no. askCredentials() uses the caller's strings in
 * both directions: they prefill the form and are overwritten only on acceptance. askCertificate()
 * returns just the verdict, so acting on it is left to the caller.
 */
#include "network/httpdownloaderdialogprompt.h"

#include "foundation/messageboxhandler.h"

#include "network/credentialsform_p.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace Vantle {

// Both identifiers must stay within Latin-1, because canAsk() converts them with fromLatin1().
const char *const HttpDownloaderDialogPrompt::AuthenticationIdentifier = "HttpAuthenticationRequired";
const char *const HttpDownloaderDialogPrompt::CertificateIdentifier = "SecureConnectionFailed";

namespace {

// Has to run before a dialog is constructed: Qt ends the process when a widget is created without
// a QApplication.
bool canAsk(const char *identifier)
{
    return !MessageBoxHandler::instance()->isAutomatic(QString::fromLatin1(identifier));
}

// The credentials form of the HTTP downloader.
class Ui_Dialog : public CredentialsForm
{
public:
    void setupUi(QDialog *dialog)
    {
        CredentialsForm::setupUi(
            dialog, QStringLiteral("Dialog"), QSize(389, 243),
            {QCoreApplication::translate("Dialog", "Http authentication required"),
             QCoreApplication::translate("Dialog", "You need to supply a Username and Password to access this site."),
             QCoreApplication::translate("Dialog", "Username:"), QCoreApplication::translate("Dialog", "Password:"),
             QCoreApplication::translate("Dialog", "%1 at %2")});
    }
};

// Looks texts up under the downloader's context, not this class's, so a translation filed under
// another context is not found and the English text is shown.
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
    // Escape and closing the window count as a rejection too, and leave *user and *password as
    // they came in.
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
    // A user name or password embedded in the URL is kept off the screen.
    box.setText(tr("There was an error during connection to: %1.").arg(url.toString(QUrl::RemoveUserInfo)));
    // The two-argument arg() replaces both places in one pass, so a percent sign in the first
    // translated text cannot be mistaken for a place marker.
    box.setInformativeText(
        QStringLiteral("<ul><li>%1</li><li>%2</li></ul>")
            .arg(tr("This could be a problem with the server's configuration, or it could be someone trying to "
                    "impersonate the server."),
                 tr("If you have connected to this server successfully in the past or trust this server, the error "
                    "may be temporary and you can try again.")));
    box.setDetailedText(texts.join(QLatin1String(", ")));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    // button() returns null for a button not yet added, so this must follow setStandardButtons().
    // Only the label changes: exec() still reports Yes.
    box.button(QMessageBox::Yes)->setText(tr("Try again"));
    // Pressing Enter without choosing refuses the certificate.
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Yes ? Answer::Accepted : Answer::Rejected;
}

} // namespace Vantle
