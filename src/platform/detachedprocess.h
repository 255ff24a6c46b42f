#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Vantle {
namespace Platform {

// Starts the program with the arguments as a detached process (not a child of
// this one, in a session of its own) whose standard input holds exactly input
// and then ends, so that a secret reaches it without any command line.
// input must fit into a pipe at once (at most 4096 bytes). An empty working
// directory keeps the current one. False, with error set, when the program
// could not be started. processFd, when not null, gets a process descriptor
// (pidfd, close-on-exec) of the started program, which becomes readable when
// it ends, or -1 when the system gives none: the caller closes it.
bool startDetachedWithInput(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                            const QByteArray &input, QString *error, int *processFd = nullptr);

} // namespace Platform
} // namespace Vantle
