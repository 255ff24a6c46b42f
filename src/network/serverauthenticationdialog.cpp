#include "network/serverauthenticationdialog.h"

#include "network/filetaskitem.h"

#include "network/filedownloader.h"

#include <QAuthenticator>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>

namespace Vantle {

class Ui_ServerAuthenticationDialog
{
public:
    QGridLayout *gridLayout = nullptr;
    QLabel *label = nullptr;
    QLabel *label_2 = nullptr;
    QLineEdit *userEdit = nullptr;
    QLabel *label_3 = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
    QLabel *label_4 = nullptr;
    QLabel *siteDescription = nullptr;
    QSpacerItem *verticalSpacer = nullptr;

    void setupUi(QDialog *dialog)
    {
        if (dialog->objectName().isEmpty()) {
            dialog->setObjectName(QStringLiteral("Vantle__ServerAuthenticationDialog"));
        }
        dialog->resize(330, 137);
        gridLayout = new QGridLayout(dialog);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        label = new QLabel(dialog);
        label->setObjectName(QStringLiteral("label"));
        label->setWordWrap(false);
        gridLayout->addWidget(label, 0, 0, 1, 2);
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
        buttonBox = new QDialogButtonBox(dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        buttonBox->setOrientation(Qt::Horizontal);
        buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
        gridLayout->addWidget(buttonBox, 5, 0, 1, 2);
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
        verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
        gridLayout->addItem(verticalSpacer, 4, 0, 1, 1);

        retranslateUi(dialog);
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        QMetaObject::connectSlotsByName(dialog);
    }

    void retranslateUi(QDialog *dialog)
    {
        dialog->setWindowTitle(ServerAuthenticationDialog::tr("Server Requires Authentication"));
        label->setText(ServerAuthenticationDialog::tr("You need to supply a username and password to access this site."));
        label_2->setText(ServerAuthenticationDialog::tr("Username:"));
        label_3->setText(ServerAuthenticationDialog::tr("Password:"));
        label_4->setText(QString());
        siteDescription->setText(ServerAuthenticationDialog::tr("%1 at %2"));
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
