#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QHash>
#include <QString>
#include <QStringList>

#include <ostream>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Vantle {

// Waits at least ms milliseconds while the event loop keeps running, so the
// user interface stays responsive. Processes events at least once.
void uiDetachedWait(int ms);

// Starts program detached; pid receives its process id when not null.
bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                   qint64 *pid = nullptr);

// The fallback chain of a locale name for finding translations: "de-DE-x"
// gives "de-DE-x", "de-DE", "de". Only "-" separates.
QStringList localeCandidates(const QString &locale);

// The process-wide verbose flag, false at start. Set it before the threads
// that read it start.
void setVerbose(bool verbose);
bool isVerbose();

// Writes text in the local 8-bit encoding, up to its first zero byte.
std::ostream &operator<<(std::ostream &os, const QString &text);

// Reads device from its current position to its end and returns the hash of
// what it read. All calls share one read buffer: never call this from two
// threads at once.
QByteArray calculateHash(QIODevice *device, QCryptographicHash::Algorithm algorithm);

// The hash of a whole file; empty when the file cannot be opened.
QByteArray calculateHash(const QString &path, QCryptographicHash::Algorithm algorithm);

// Replaces every name written between two "@" by its value in variables
// (nothing for an unknown name). A "@" without a closing partner and what
// follows it stay as they are. There is no escape.
QString replaceVariables(const QHash<QString, QString> &variables, const QString &text);

// The same with "%" as the delimiter and the values of the system environment.
QString replaceWindowsEnvironmentVariables(const QString &text);

} // namespace Vantle
