#pragma once

#include <QHash>

// Registry that maps an identifier to a function creating a new product.
// The caller owns every product it creates; the factory owns none.
template <typename Base, typename Identifier = QString, typename Argument = QString>
class XoGenericFactory
{
public:
    using Creator = Base *(*)();
    using ArgumentCreator = Base *(*)(const Argument &);

    virtual ~XoGenericFactory() = default;

    // Registering an identifier again replaces its earlier creator.
    template <typename T>
    void registerType(const Identifier &id)
    {
        m_creators.insert(id, &XoGenericFactory::create<T>);
    }

    template <typename T>
    void registerTypeWithArgument(const Identifier &id)
    {
        m_argumentCreators.insert(id, &XoGenericFactory::createWithArgument<T>);
    }

    // Null when nothing is registered under id.
    Base *createInstance(const Identifier &id) const
    {
        const Creator creator = m_creators.value(id, nullptr);
        return creator ? creator() : nullptr;
    }

    Base *createInstance(const Identifier &id, const Argument &argument) const
    {
        const ArgumentCreator creator = m_argumentCreators.value(id, nullptr);
        return creator ? creator(argument) : nullptr;
    }

    bool containsProduct(const Identifier &id) const { return m_creators.contains(id); }
    QList<Identifier> products() const { return m_creators.keys(); }

    template <typename T>
    static Base *create()
    {
        return new T();
    }

    template <typename T>
    static Base *createWithArgument(const Argument &argument)
    {
        return new T(argument);
    }

protected:
    XoGenericFactory() = default;

private:
    QHash<Identifier, Creator> m_creators;
    QHash<Identifier, ArgumentCreator> m_argumentCreators;
};
