/*
 * Builds the contents of a credentials dialog in code and exposes the widgets as plain pointers.
 * One call to setupUi creates the layout, fills it row by row through two private helpers, sets
 * the texts and connects the buttons. The caller then reads the entered values straight from the
 * edit fields. The dialog owns what is created, so the pointers must not be used after it is gone.
 */
#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>

namespace Vantle {

// The grid that both server-credentials dialogs share: a heading, the site
// in bold, the user and password fields and OK/Cancel. The texts are the
// caller's, in its own translation context.
class CredentialsForm
{
public:
    // Null until setupUi has run; this class never deletes what they point to.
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

    struct Texts
    {
        QString title;
        QString heading;
        QString user;
        QString password;
        QString site;
    };

    // Call once per dialog: a QWidget accepts only one layout, so a second grid would not be
    // installed.
    void setupUi(QDialog *dialog, const QString &objectName, const QSize &size, const Texts &texts)
    {
        // A name the dialog already carries wins over the given one.
        if (dialog->objectName().isEmpty()) {
            dialog->setObjectName(objectName);
        }
        dialog->resize(size);
        // Must exist before the first addLabel or addEdit, since both place their widget through
        // this member.
        gridLayout = new QGridLayout(dialog);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        label = addLabel(dialog, QStringLiteral("label"), 0, 0, 2);
        label->setWordWrap(false);
        label_4 = addLabel(dialog, QStringLiteral("label_4"), 1, 0, 1);
        siteDescription = addLabel(dialog, QStringLiteral("siteDescription"), 1, 1, 1);
        QFont font;
        font.setBold(true);
        font.setWeight(75);
        siteDescription->setFont(font);
        siteDescription->setWordWrap(true);
        label_2 = addLabel(dialog, QStringLiteral("label_2"), 2, 0, 1);
        // Created before the password field and the buttons, because Qt's default tab order
        // follows creation.
        userEdit = addEdit(dialog, QStringLiteral("userEdit"), 2);
        label_3 = addLabel(dialog, QStringLiteral("label_3"), 3, 0, 1);
        passwordEdit = addEdit(dialog, QStringLiteral("passwordEdit"), 3);
        passwordEdit->setEchoMode(QLineEdit::Password);
        // Row 4 takes the spare height, keeping the fields together above the buttons in row 5.
        verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
        gridLayout->addItem(verticalSpacer, 4, 0, 1, 1);
        buttonBox = new QDialogButtonBox(dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        buttonBox->setOrientation(Qt::Horizontal);
        buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
        gridLayout->addWidget(buttonBox, 5, 0, 1, 2);

        dialog->setWindowTitle(texts.title);
        label->setText(texts.heading);
        label_2->setText(texts.user);
        label_3->setText(texts.password);
        siteDescription->setText(texts.site);

        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        // Comes last because it matches slots named on_<object>_<signal> against children that
        // already exist and have their names.
        QMetaObject::connectSlotsByName(dialog);
    }

private:
    QLabel *addLabel(QDialog *dialog, const QString &name, int row, int column, int columnSpan)
    {
        auto *widget = new QLabel(dialog);
        widget->setObjectName(name);
        gridLayout->addWidget(widget, row, column, 1, columnSpan);
        return widget;
    }

    // Edits go in column 1, beside the label of the same row.
    QLineEdit *addEdit(QDialog *dialog, const QString &name, int row)
    {
        auto *widget = new QLineEdit(dialog);
        widget->setObjectName(name);
        gridLayout->addWidget(widget, row, 1, 1, 1);
        return widget;
    }
};

} // namespace Vantle
