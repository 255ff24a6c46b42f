#pragma once

#include <QStringList>

namespace XoUpdater {

// The registry of downloaders by URL scheme. For now it answers only which
// schemes have a downloader; the downloaders themselves join it later.
class FileDownloaderFactory
{
public:
    // The schemes in registration order: "file", "ftp", "http", "resource",
    // then "https" only when TLS is available. Computed once per process.
    static QStringList supportedSchemes();

    // Whether supportedSchemes() holds scheme, compared without letter case.
    static bool isSupportedScheme(const QString &scheme);

private:
    FileDownloaderFactory() = delete;
};

} // namespace XoUpdater
