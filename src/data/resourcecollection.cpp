/*
 * Keeps shared resources in the order they were appended and finds them by a linear search over
 * their current names, so renaming a resource takes effect at once.
 */
#include "data/resourcecollection.h"

#include <QUuid>

namespace Vantle {

ResourceCollection::ResourceCollection()
    : m_name(QUuid::createUuid().toByteArray())
{
}

ResourceCollection::ResourceCollection(const QByteArray &name)
    : m_name(name)
{
}

QByteArray ResourceCollection::name() const
{
    return m_name;
}

void ResourceCollection::setName(const QByteArray &name)
{
    m_name = name;
}

QList<QSharedPointer<Resource>> ResourceCollection::resources() const
{
    return m_resources;
}

void ResourceCollection::appendResource(const QSharedPointer<Resource> &resource)
{
    // A QObject parent would delete the resource while shared pointers still hold it.
    resource->setParent(nullptr);
    m_resources.append(resource);
}

void ResourceCollection::appendResources(const QList<QSharedPointer<Resource>> &resources)
{
    for (const QSharedPointer<Resource> &resource : resources) {
        appendResource(resource);
    }
}

QSharedPointer<Resource> ResourceCollection::resourceByName(const QByteArray &name) const
{
    // Appending does not check for duplicate names; a later resource of the same name is reachable
    // only through resources().
    for (const QSharedPointer<Resource> &resource : m_resources) {
        if (resource->name() == name) {
            return resource;
        }
    }
    return QSharedPointer<Resource>();
}

} // namespace Vantle
