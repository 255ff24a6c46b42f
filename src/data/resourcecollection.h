#pragma once

#include "data/resource.h"

#include <QByteArray>
#include <QList>
#include <QSharedPointer>

namespace Vantle {

// A named list of resources, such as the archives of one component. A value type:
// copies share the resource objects.
class ResourceCollection
{
public:
    // Named by a fresh UUID in braces, so that an unnamed collection never matches a stored one.
    ResourceCollection();
    explicit ResourceCollection(const QByteArray &name);

    QByteArray name() const;
    void setName(const QByteArray &name);

    QList<QSharedPointer<Resource>> resources() const;

    // The shared pointers alone own a resource: these clear its QObject parent.
    void appendResource(const QSharedPointer<Resource> &resource);
    void appendResources(const QList<QSharedPointer<Resource>> &resources);

    // The first resource with exactly this name (case-sensitive), else null.
    QSharedPointer<Resource> resourceByName(const QByteArray &name) const;

private:
    QByteArray m_name;
    QList<QSharedPointer<Resource>> m_resources;
};

} // namespace Vantle
