/*
 * Shows a form for the user name and password of one proxy, prefilled with what the proxy object
 * already holds. The constructor runs setupUi() first, because the setters and the information
 * text need the widgets to exist. The two line edits are the only store for the entries: getters
 * and setters go straight to them. Nothing is written back to the proxy, so the caller has to
 * fetch the values after the dialog closes.
 */
#include "network/proxycredentialsdialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QVBoxLayout>

namespace Vantle {

// Keeps plain pointers and deletes none of them: the widgets and layouts belong to the dialog
// through Qt's parent mechanism.
class Ui_ProxyCredentialsDialog
{
public:
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *infotext = nullptr;
    QFormLayout *formLayout = nullptr;
    QLabel *usernameLabel = nullptr;
    QLineEdit *usernameLineEdit = nullptr;
    QLabel *passwordLabel = nullptr;
    QLineEdit *passwordLineEdit = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    void setupUi(QDialog *dialog)
    {
        // A name given to the dialog beforehand is respected.
        if (dialog->objectName().isEmpty()) {
            dialog->setObjectName(QStringLiteral("Vantle__ProxyCredentialsDialog"));
        }
        dialog->resize(262, 114);
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        infotext = new QLabel(dialog);
        infotext->setObjectName(QStringLiteral("infotext"));
        verticalLayout->addWidget(infotext);

        // Created without a parent; addLayout() below hands it over to verticalLayout.
        formLayout = new QFormLayout();
        formLayout->setObjectName(QStringLiteral("formLayout"));
        usernameLabel = new QLabel(dialog);
        usernameLabel->setObjectName(QStringLiteral("usernameLabel"));
        formLayout->setWidget(0, QFormLayout::LabelRole, usernameLabel);
        usernameLineEdit = new QLineEdit(dialog);
        usernameLineEdit->setObjectName(QStringLiteral("usernameLineEdit"));
        formLayout->setWidget(0, QFormLayout::FieldRole, usernameLineEdit);
        passwordLabel = new QLabel(dialog);
        passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
        formLayout->setWidget(1, QFormLayout::LabelRole, passwordLabel);
        passwordLineEdit = new QLineEdit(dialog);
        passwordLineEdit->setObjectName(QStringLiteral("passwordLineEdit"));
        // Masks the display only: text() still returns the characters as typed.
        passwordLineEdit->setEchoMode(QLineEdit::Password);
        formLayout->setWidget(1, QFormLayout::FieldRole, passwordLineEdit);
        verticalLayout->addLayout(formLayout);

        buttonBox = new QDialogButtonBox(dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        buttonBox->setOrientation(Qt::Horizontal);
        buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
        verticalLayout->addWidget(buttonBox);

        // Dereferences the labels and line edits, so it can run only once they have been created.
        retranslateUi(dialog);
        // The button box merely emits signals. These two connections are what close the dialog
        // with Accepted or Rejected.
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        // Connects slots named after child objects, so it depends on the object names set above
        // and must follow the creation of the children.
        QMetaObject::connectSlotsByName(dialog);
    }

    // Resets the information text to its template with %1. Calling it again after construction
    // would therefore lose the proxy's address until the text is filled in once more.
    void retranslateUi(QDialog *dialog)
    {
        Q_UNUSED(dialog)
        infotext->setText(ProxyCredentialsDialog::tr("The proxy %1 requires a username and password."));
        usernameLabel->setText(ProxyCredentialsDialog::tr("Username:"));
        usernameLineEdit->setPlaceholderText(ProxyCredentialsDialog::tr("Username"));
        passwordLabel->setText(ProxyCredentialsDialog::tr("Password:"));
        passwordLineEdit->setPlaceholderText(ProxyCredentialsDialog::tr("Password"));
    }
};

ProxyCredentialsDialog::ProxyCredentialsDialog(const QNetworkProxy &proxy, QWidget *parent)
    : QDialog(parent), m_ui(new Ui_ProxyCredentialsDialog)
{
    m_ui->setupUi(this);
    setWindowTitle(tr("Proxy Credentials"));
    // Clears this one flag and keeps the others. setWindowFlags() hides a visible window, so it is
    // called before the dialog is first shown.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setUserName(proxy.user());
    setPassword(proxy.password());
    // A host "proxy" with port 8080 gives "proxy:8080".
    const QString shown = QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port());
    // Fills the %1 left by retranslateUi(). This works once, as no place marker remains
    // afterwards.
    m_ui->infotext->setText(m_ui->infotext->text().arg(shown));
}

ProxyCredentialsDialog::~ProxyCredentialsDialog() = default;

// Returns the text unchanged, without trimming, and does so after a cancelled dialog too, so the
// caller must check the dialog's result first.
QString ProxyCredentialsDialog::userName() const
{
    return m_ui->usernameLineEdit->text();
}

void ProxyCredentialsDialog::setUserName(const QString &userName)
{
    m_ui->usernameLineEdit->setText(userName);
}

QString ProxyCredentialsDialog::password() const
{
    return m_ui->passwordLineEdit->text();
}

// Replaces whatever has been typed so far. An empty string leaves the field showing its
// placeholder.
void ProxyCredentialsDialog::setPassword(const QString &password)
{
    m_ui->passwordLineEdit->setText(password);
}

} // namespace Vantle
