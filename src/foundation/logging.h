#pragma once

#include <QLoggingCategory>
#include <QRegExp>
#include <QStringList>

namespace Vantle {

// Categories that are off unless verbose mode or the logging rules enable them.
const QLoggingCategory &lcComponentChecker();
const QLoggingCategory &lcResources();
const QLoggingCategory &lcTranslations();

// The names of the categories above, in that order.
QStringList loggingCategories();

// The separator of comma-separated values: a comma, or a comma and one blank,
// standing between two word characters.
QRegExp commaRegExp();

} // namespace Vantle
