#pragma once

#include <QDialog>

#include <memory>

QT_BEGIN_NAMESPACE
class QNetworkProxy;
QT_END_NAMESPACE

namespace Vantle {

class Ui_ProxyCredentialsDialog;

// Asks for the user name and password that a proxy demands. Only collects
// the two texts; the caller decides what to do with them.
class ProxyCredentialsDialog : public QDialog
{
    Q_OBJECT

public:
    // Opens with the proxy's own user and password filled in.
    explicit ProxyCredentialsDialog(const QNetworkProxy &proxy, QWidget *parent = nullptr);
    ~ProxyCredentialsDialog() override;

    QString userName() const;
    void setUserName(const QString &userName);
    QString password() const;
    void setPassword(const QString &password);

private:
    std::unique_ptr<Ui_ProxyCredentialsDialog> m_ui;
};

} // namespace Vantle
