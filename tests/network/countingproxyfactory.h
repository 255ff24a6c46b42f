#pragma once

#include "network/filedownloaderproxyfactory.h"

// Counts live copies so that a test sees clones and deletions.
class CountingProxyFactory : public XoUpdater::FileDownloaderProxyFactory
{
public:
    explicit CountingProxyFactory(int *alive)
        : m_alive(alive)
    {
        ++*m_alive;
    }
    ~CountingProxyFactory() override { --*m_alive; }
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override { return {}; }
    FileDownloaderProxyFactory *clone() const override { return new CountingProxyFactory(m_alive); }

private:
    int *m_alive;
};
