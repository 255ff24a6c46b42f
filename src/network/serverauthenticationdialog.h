#pragma once

#include <QDialog>

#include <memory>

namespace Vantle {

class FileTaskItem;
class Ui_ServerAuthenticationDialog;

// Asks for the user name and password that a repository's server demands.
// Only collects the two texts; the caller decides what to do with them.
class ServerAuthenticationDialog : public QDialog
{
    Q_OBJECT

public:
    // siteDescription reads "<realm> at <host>"; the fields open with the
    // credentials in item's Authenticator role, empty without one.
    ServerAuthenticationDialog(const QString &siteDescription, const FileTaskItem &item);
    ~ServerAuthenticationDialog() override;

    QString user() const;
    QString password() const;

private:
    std::unique_ptr<Ui_ServerAuthenticationDialog> m_ui;
};

} // namespace Vantle
