/*
 * Stores an Error's message and writes it to the debug log.
 */
#include "foundation/errors.h"

#include <QDebug>

namespace Vantle {

Error::Error(const QString &message)
    : m_message(message)
{
    qDebug() << "create Error-Exception:" << message;
}

Error::~Error() = default;

} // namespace Vantle
