#include "foundation/logging.h"

namespace Vantle {

const QLoggingCategory &lcComponentChecker()
{
    static const QLoggingCategory category("vtl.componentChecker");
    return category;
}

const QLoggingCategory &lcResources()
{
    static const QLoggingCategory category("vtl.resources");
    return category;
}

const QLoggingCategory &lcTranslations()
{
    static const QLoggingCategory category("vtl.translations");
    return category;
}

QStringList loggingCategories()
{
    static const QStringList names = {QStringLiteral("vtl.componentChecker"), QStringLiteral("vtl.resources"),
                                      QStringLiteral("vtl.translations")};
    return names;
}

QRegExp commaRegExp()
{
    static const QRegExp separator(QStringLiteral("\\b(,|, )\\b"));
    return separator;
}

} // namespace Vantle
