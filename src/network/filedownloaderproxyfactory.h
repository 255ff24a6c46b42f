#pragma once

#include <QNetworkProxyFactory>

namespace XoUpdater {

// A proxy factory that can copy itself. QNetworkAccessManager takes ownership
// of the factory it is given, so every manager needs a copy of its own.
class FileDownloaderProxyFactory : public QNetworkProxyFactory
{
public:
    ~FileDownloaderProxyFactory() override = default;

    // A new factory that answers like this one. The caller owns it.
    virtual FileDownloaderProxyFactory *clone() const = 0;
};

} // namespace XoUpdater
