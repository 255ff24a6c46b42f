/*
 * Shows a login form for a server and hands back the two texts as typed. The form class only
 * supplies the titles and labels to the shared CredentialsForm. The constructor sets up the form
 * before it fills the fields, and the getters read the edits directly, whether or not the dialog
 * was accepted.
 */
#include "network/serverauthenticationdialog.h"

#include "network/filetaskitem.h"

#include "network/filedownloader.h"

#include "network/credentialsform_p.h"

#include <QAuthenticator>

namespace Vantle {

class Ui_ServerAuthenticationDialog : public CredentialsForm
{
public:
    void setupUi(QDialog *dialog)
    {
        // The texts are translated in the dialog class's context, not the form's.
        CredentialsForm::setupUi(
            dialog, QStringLiteral("Vantle__ServerAuthenticationDialog"), QSize(330, 137),
            {ServerAuthenticationDialog::tr("Server Requires Authentication"),
             ServerAuthenticationDialog::tr("You need to supply a username and password to access this site."),
             ServerAuthenticationDialog::tr("Username:"), ServerAuthenticationDialog::tr("Password:"),
             ServerAuthenticationDialog::tr("%1 at %2")});
    }
};

ServerAuthenticationDialog::ServerAuthenticationDialog(const QString &siteDescription, const FileTaskItem &item)
    : m_ui(new Ui_ServerAuthenticationDialog)
{
    m_ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_ui->siteDescription->setText(siteDescription);
    const QAuthenticator authenticator = item.value(TaskRole::Authenticator).value<QAuthenticator>();
    m_ui->userEdit->setText(authenticator.user());
    m_ui->passwordEdit->setText(authenticator.password());
}

// Defaulted here, where the form class is complete, because the unique_ptr has to delete it.
ServerAuthenticationDialog::~ServerAuthenticationDialog() = default;

QString ServerAuthenticationDialog::user() const
{
    return m_ui->userEdit->text();
}

QString ServerAuthenticationDialog::password() const
{
    return m_ui->passwordEdit->text();
}

} // namespace Vantle
