#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QSet>
#include <QVariant>

#include <memory>

namespace Vantle {

class Component;
class ComponentModelPrivate;
class PackageManagerCore;

// The item model behind the component selection page: one row per shown
// component, a fixed number of columns. Keeps tristate parents consistent
// with their children, remembers the check states of the last reset so that
// "default" can be restored, sums the tree up in a model state, and
// announces every check change item by item and as a new model state. The
// item data lives in each component's ComponentModelHelper. Does not own the
// components. Main thread only.
class ComponentModel : public QAbstractItemModel
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentModel)

public:
    enum ModelStateFlag {
        AllChecked = 0x01,
        AllUnchecked = 0x02,
        DefaultChecked = 0x04,
        PartiallyChecked = 0x08
    };
    Q_DECLARE_FLAGS(ModelState, ModelStateFlag)

    // The core becomes the QObject parent; columns is fixed for the model's
    // life.
    ComponentModel(int columns, PackageManagerCore *core);
    ~ComponentModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Qt::CheckStateRole (column 0 only): the item and everything below it
    // take the state; Qt::PartiallyChecked toggles. Any other role stores
    // the value in the component.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Null for an invalid index.
    Component *componentFromIndex(const QModelIndex &index) const;
    // Column 0; invalid for a component that is not shown.
    QModelIndex indexFromComponentName(const QString &name) const;

    QSet<Component *> checked() const;
    QSet<Component *> partially() const;
    QSet<Component *> unchecked() const;
    // The components found not user-checkable at the last reset.
    QSet<Component *> uncheckable() const;

    PackageManagerCore *core() const;
    ModelState checkedState() const;

public Q_SLOTS:
    // Replaces the whole content (a model reset); the check states found
    // then become the default ones.
    void setRootComponents(QList<Vantle::Component *> rootComponents);
    // DefaultChecked restores the states of the last reset, AllChecked and
    // AllUnchecked check or uncheck everything that can be; other values do
    // nothing. No signal when nothing changes.
    void setCheckedState(Vantle::ComponentModel::ModelStateFlag state);

Q_SIGNALS:
    void checkStateChanged(const QModelIndex &index);
    void checkStateChanged(Vantle::ComponentModel::ModelState state);

private Q_SLOTS:
    void slotModelReset();
    void onVirtualStateChanged();

private:
    friend class ComponentModelPrivate;
    std::unique_ptr<ComponentModelPrivate> d;
};

} // namespace Vantle

Q_DECLARE_OPERATORS_FOR_FLAGS(Vantle::ComponentModel::ModelState)
Q_DECLARE_METATYPE(Vantle::ComponentModel::ModelStateFlag)
Q_DECLARE_METATYPE(Vantle::ComponentModel::ModelState)
