#pragma once

#include <QLoggingCategory>
#include <QRegExp>
#include <QStringList>
#include <QtGlobal>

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

// The logging filter rules of a run: "vtl.* = false" turns the categories
// off; in verbose mode there are no rules (everything on) unless rules were
// given on the command line, whose comma-separated parts (empty parts
// dropped) then apply one per line. Without verbose mode given rules are
// ignored.
QString loggingFilterRules(bool verbose, bool rulesGiven, const QString &rules);

} // namespace Vantle

// The process's message handler, installed by Vantle::init. Each message
// becomes one line "[ms] [level word] text" with the milliseconds since the
// first message; the line is kept in the in-memory log (Vantle::VerboseWriter),
// where, in a build that logs source locations, a message other than debug
// that names its source also gets " (file:line, function)", and, unless it is
// a debug message outside verbose mode, printed without that suffix: a
// warning, critical or fatal message on standard error, the others on
// standard output. A fatal message ends the process with exit code 1 after
// its line is kept and printed. Safe to call from several threads at once:
// lines stay whole.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

namespace Vantle {

// Whether this build's log names where each message comes from: a debug
// build, made for its developer, does; the build that users get never names
// a file, line or function of its sources.
bool logsSourceLocations();

// Logs message at that level (a fatal one as critical) in a category of its
// own, whose lines the handler keeps in the in-memory log but does not print:
// for a text that reaches the terminal another way.
void logOnly(QtMsgType type, const QString &message);

// Puts reason on standard error, where whoever started a run that nobody
// watches looks for why it ended, and in the log at critical level. A text
// said once is not said again. Safe from any thread.
void reportReason(const QString &reason);

// Whether the handler prints its lines on standard error instead of standard
// output: for a road whose standard output carries its result alone (the
// update check).
void setLogLinesOnStandardError(bool on);

} // namespace Vantle
