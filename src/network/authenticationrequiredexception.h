#pragma once

#include "network/filetaskitem.h"
#include "network/taskexception.h"

#include <QNetworkProxy>

namespace Vantle {

// A failure the user can cure with credentials: for the proxy it carries, or
// for the server of its task item (whose Authenticator role holds the server's
// request, realm included).
class AuthenticationRequiredException : public TaskException
{
public:
    enum class Type { Proxy = 0, Server = 1 };

    AuthenticationRequiredException(Type type, const QString &message) : TaskException(message), m_type(type) {}
    ~AuthenticationRequiredException() override = default;

    Type type() const { return m_type; }

    QNetworkProxy proxy() const { return m_proxy; }
    void setProxy(const QNetworkProxy &proxy) { m_proxy = proxy; }

    FileTaskItem taskItem() const { return m_taskItem; }
    void setTaskItem(const FileTaskItem &item) { m_taskItem = item; }

    void raise() const override { throw *this; }
    AuthenticationRequiredException *clone() const override { return new AuthenticationRequiredException(*this); }

private:
    Type m_type;
    QNetworkProxy m_proxy;
    FileTaskItem m_taskItem;
};

} // namespace Vantle
