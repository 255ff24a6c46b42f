// Feeds arbitrary bytes to the installer data reader. Every input must either read
// or fail with Vantle::Error; anything else (a crash, a sanitizer report, an escaping
// exception, an allocation beyond libFuzzer's limit) is a finding.
#include "binarycontentprobe.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdio>
#include <cstdint>

namespace {

// Every rejected input logs the error it creates; that would drown the fuzzer's own output.
void dropDebugMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg) {
        fprintf(stderr, "%s\n", qPrintable(message));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(dropDebugMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("installer.dat"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            qFatal("Cannot write the fuzz input: %s", qPrintable(file.errorString()));
        }
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    probeBinaryContent(path);
    return 0;
}
