#pragma once

#include <QString>

#include <memory>

namespace Vantle {

// The in-memory log of the process. Every line the message handler makes is
// kept here; when the process ends, the whole log is appended, under a header
// with the writer's start time, to the file named by setFileName() if its
// folder exists. Failures to write that file are not reported.
class VerboseWriter
{
public:
    // The process-wide writer, created on first call (thread-safe); null once
    // it has been destroyed at process exit.
    static VerboseWriter *instance();

    // Thread-safe.
    void appendLine(const QString &line);
    // An empty path writes no file.
    void setFileName(const QString &path);
    // Appends the log to its file now, as the end of the process would, and
    // writes nothing more later: for a process that ends without running its
    // destructors. Thread-safe.
    void writeOut();

    ~VerboseWriter();
    VerboseWriter(const VerboseWriter &) = delete;
    VerboseWriter &operator=(const VerboseWriter &) = delete;

private:
    VerboseWriter();

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Vantle
