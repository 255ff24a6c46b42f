// The selection against its plain reference form (selectionreference.h): two
// cores get the same generated tree, one driven through the real component
// model and core, the other through the reference model and selection, and
// every step of a random sequence of clicks, bulk changes, virtual-state and
// script changes is followed by a comparison of everything either side shows:
// check states, install actions, size sums, the install order, its error and
// reasons, the removals, and the model's items, flags, state sets and signals.
//
// Each row is one seed; a failure names it. VANTLE_ORACLE_SEEDS=first:count
// runs other seeds, VANTLE_ORACLE_STEPS a longer or shorter sequence.

#include "components/component.h"
#include "components/component_p.h"
#include "components/componentmodel.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "metadata/packagesinfo.h"

#include "selectionreference.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

using Vantle::Component;
using Vantle::ComponentModel;
using Vantle::ComponentModelHelper;
using Vantle::PackageManagerCore;

namespace {

// Picks the run that both cores are set up for. Installer has no installed record; the other two
// write one in World::build. Updater also changes what generate makes: flat names and updater
// lists instead of a tree of dotted names.
enum class Mode { Installer, PackageManager, Updater };

// Where a component is listed.
enum class Place { Tree, Replacement, UpdaterRoot, UpdaterDependency, UpdaterDependencyAndReplacement };

// One component as plain data, drawn before any core exists. Oracle hands the same list to both
// worlds, so a difference seen later cannot come from different input.
struct Spec
{
    // Need not be unique: generate repeats a name now and then. For Place::Tree the dots in it
    // decide the parent, as World::build looks for the longest prefix that names a component
    // already made.
    QString name;
    QString version = QStringLiteral("1.0");
    QStringList dependencies;
    QStringList autoDependencies;
    QString replaces;
    qint64 size = 0;
    // Outside Installer mode this also puts the name into the installed record, there with version
    // 1.0 whatever the version above says.
    bool installed = false;
    bool update = false;
    bool checked = false;
    bool isVirtual = false;
    // Built as not checkable and checked. generate never sets it together with disabled.
    bool forced = false;
    bool disabled = false;
    Place place = Place::Tree;
};

// Three draws in eight add a version requirement, so u0003 becomes u0003->=1.0, u0003-<2.0 or
// u0003-1.0; the other five give the bare name. The call takes exactly one number from random
// whatever the outcome.
QString referenceTo(const Spec &spec, QRandomGenerator &random)
{
    switch (random.bounded(8)) {
    case 0:
        return spec.name + QStringLiteral("->=1.0");
    case 1:
        return spec.name + QStringLiteral("-<2.0");
    case 2:
        return spec.name + QStringLiteral("-") + spec.version;
    default:
        return spec.name;
    }
}

// A tree of about count components for mode. With faults, some dependencies
// name nothing or point forward (which may close a cycle).
QVector<Spec> generate(Mode mode, int count, bool faults, QRandomGenerator &random)
{
    // Everything is drawn from the one generator in a fixed order, so a seed stands for one tree
    // per mode and faults setting. An added, dropped or moved draw changes what follows it, and a
    // seed noted from an earlier failure then names another tree.
    QVector<Spec> specs;
    // Names that may still get children: those with fewer than two dots. That limits the tree to
    // three levels, as in g0000, g0000.c0003 and g0000.c0003.c0007, the last of which is not
    // entered here.
    QStringList parents;
    const bool maintenance = mode != Mode::Installer;
    for (int i = 0; i < count; ++i) {
        Spec spec;
        if (mode == Mode::Updater) {
            spec.name = QStringLiteral("u%1").arg(i, 4, 10, QLatin1Char('0'));
            // Of ten values, 0 to 2 make an update, 3 to 8 a dependency, and 9 a component that
            // stands in both the dependency and the replacement list.
            const int kind = int(random.bounded(10));
            spec.place = kind < 3 ? Place::UpdaterRoot
                : kind < 9        ? Place::UpdaterDependency
                                  : Place::UpdaterDependencyAndReplacement;
            // Overrides the place drawn above, so it has to come before installed, update and
            // checked, which are worked out from the final place.
            if (random.bounded(30) == 0) {
                spec.place = Place::Replacement;
            }
            // Anything but an update root counts as installed without a draw, since the left side
            // already decides it. An update root is installed two times in three, else it is new.
            spec.installed = spec.place != Place::UpdaterRoot || random.bounded(3) != 0;
            // Gives the calculation plain dependencies that still have to be installed, about one
            // in four of them.
            if (spec.place == Place::UpdaterDependency && random.bounded(4) == 0) {
                spec.installed = false;
            }
            spec.update = spec.place == Place::UpdaterRoot;
            // An installed dependency of an update may have an update of its
            // own: the calculation must not take it for a plain dependency.
            if (spec.place != Place::UpdaterRoot && spec.installed && random.bounded(6) == 0) {
                spec.update = true;
            }
            // A dependency that is neither installed nor an update thus starts unchecked, and
            // getting it installed is left to the resolution.
            spec.checked = spec.update || spec.installed;
        } else {
            // Roots, children and grandchildren by dotted names.
            const int depth = parents.isEmpty() ? 0 : int(random.bounded(3));
            // One third of the draws are roots outright and one in twelve of the others joins
            // them, so about 39 percent of the names have no dot.
            if (depth == 0 || random.bounded(12) == 0) {
                spec.name = QStringLiteral("g%1").arg(i, 4, 10, QLatin1Char('0'));
            } else {
                const QString parent = parents.at(int(random.bounded(parents.size())));
                spec.name = QStringLiteral("%1.c%2").arg(parent).arg(i, 4, 10, QLatin1Char('0'));
            }
            // Entered before the name may still change below. A child made later can therefore
            // carry a prefix that no component has; World::build then goes on to a shorter prefix
            // or makes it a root.
            if (spec.name.count(QLatin1Char('.')) < 2) {
                parents.append(spec.name);
            }
            // A replacement gets a flat name, as it is listed beside the tree and not placed by
            // its dots.
            if (random.bounded(25) == 0) {
                spec.place = Place::Replacement;
                spec.name = QStringLiteral("r%1").arg(i, 4, 10, QLatin1Char('0'));
            }
            // Installer mode stops at maintenance and takes no draw here, so the same seed yields
            // different trees for installer and package manager.
            spec.installed = maintenance && random.bounded(2) == 0;
            spec.update = spec.installed && random.bounded(8) == 0;
            // One in five installed components starts unchecked, which gives the removal
            // calculation work from the first step. Of the new ones, one in four starts checked.
            spec.checked = spec.installed ? random.bounded(5) != 0 : random.bounded(4) == 0;
            spec.isVirtual = random.bounded(20) == 0;
            spec.disabled = random.bounded(40) == 0;
            // Excluded for a disabled component, so that a component is never both.
            spec.forced = !spec.disabled && random.bounded(35) == 0;
        }
        // Same names now and then: the first of a name counts for look-ups.
        if (!specs.isEmpty() && random.bounded(60) == 0) {
            // A random earlier component lends its name.
            const Spec &other = specs.at(int(random.bounded(specs.size())));
            // In the tree modes a dotted name is not repeated, so a repeated name has no dot and
            // its owner, if it goes into the tree, becomes a root.
            if (mode == Mode::Updater || !other.name.contains(QLatin1Char('.'))) {
                spec.name = other.name;
                spec.version = QStringLiteral("2.0");
            }
        }
        // May also replace the 2.0 just given to a repeated name, so two components can share a
        // name with versions as close as 1.0 and 1.1, or even with the same one.
        if (random.bounded(5) == 0) {
            spec.version = QStringLiteral("1.%1").arg(random.bounded(3));
        }
        // The upper bound is exclusive: sizes run from 1 to 999. None is zero, so a component
        // missing from a size sum or counted twice changes that sum.
        spec.size = qint64(random.bounded(1, 1000));
        // The first component has no earlier one to name and stays without dependencies, automatic
        // dependencies and a replaced name.
        if (!specs.isEmpty()) {
            const int dependencyCount = int(random.bounded(4));
            // The current spec is not in specs yet, so these up to three references are drawn from
            // earlier positions. Forward references have to be added on purpose, as done below
            // with faults. The same component may be drawn twice, with different version
            // requirements.
            for (int d = 0; d < dependencyCount; ++d) {
                spec.dependencies.append(referenceTo(specs.at(int(random.bounded(specs.size()))), random));
            }
            if (faults && random.bounded(60) == 0) {
                spec.dependencies.append(QStringLiteral("missing%1").arg(i));
            }
            // The number lies one to five past i: with i = 7 and a draw of 2 the name is u0010 or
            // g0010. In a tree mode that name exists only if component 10 turns out a root that
            // keeps its name; otherwise, or past the end of the tree, the reference names nothing.
            if (faults && random.bounded(40) == 0) {
                // A component made later: named before it exists.
                spec.dependencies.append(mode == Mode::Updater
                                             ? QStringLiteral("u%1").arg(i + 1 + int(random.bounded(5)), 4, 10,
                                                                         QLatin1Char('0'))
                                             : QStringLiteral("g%1").arg(i + 1 + int(random.bounded(5)), 4, 10,
                                                                         QLatin1Char('0')));
            }
            // Replacements with automatic dependencies often: the removal's
            // sweep treats both.
            if (random.bounded(spec.place == Place::Replacement ? 2 : 10) == 0) {
                const int autoCount = 1 + int(random.bounded(2));
                for (int a = 0; a < autoCount; ++a) {
                    spec.autoDependencies.append(specs.at(int(random.bounded(specs.size()))).name);
                }
                // Put in front of the names, so that it stands first in the joined AutoDependOn
                // value. Both spellings are drawn, so a side that tells upper from lower case
                // differently from the other shows up.
                if (random.bounded(15) == 0) {
                    spec.autoDependencies.prepend(random.bounded(2) ? QStringLiteral("script")
                                                                    : QStringLiteral("Script"));
                }
            }
            if (random.bounded(20) == 0) {
                spec.replaces = specs.at(int(random.bounded(specs.size()))).name;
                // Often what something depends on automatically: whether
                // that dependant stays then turns on the replacement.
                QStringList automatic;
                // Collects the names the earlier components depend on automatically. Repeats are
                // kept, so a name wanted by several of them is drawn more often.
                for (const Spec &other : qAsConst(specs)) {
                    automatic += other.autoDependencies;
                }
                // These two words were prepended as keywords and not drawn as component names, so
                // they are no use as a name to replace.
                automatic.removeAll(QStringLiteral("script"));
                automatic.removeAll(QStringLiteral("Script"));
                if (!automatic.isEmpty() && random.bounded(2) == 0) {
                    spec.replaces = automatic.at(int(random.bounded(automatic.size())));
                }
            }
        }
        specs.append(spec);
    }
    return specs;
}

// One core holding the tree, as a real run or as the reference sees it.
struct World
{
    // Declared before core and so destroyed after it: the directory with the installed record
    // stays until the core is gone.
    QTemporaryDir dir;
    std::unique_ptr<PackageManagerCore> core;
    // The components in the order of their specs, so an index here is also the index into Oracle's
    // spec list. Components added by a step go to the end in both worlds, which keeps equal
    // indexes standing for the same component.
    QVector<Component *> made;
    // The way back from a pointer to its index in made. Pointers of the two worlds are never
    // equal, so comparisons and messages go through these numbers.
    QHash<const Component *, int> number;

    // Gives -1 for a null pointer or a component of the other world, so two look-ups that both
    // find nothing compare as equal.
    int numberOf(const Component *component) const { return number.value(component, -1); }

    // Keeps the order of the container, for results whose order is itself compared, such as the
    // install order.
    template<typename Container>
    QList<int> numbers(const Container &components) const
    {
        QList<int> result;
        for (const Component *component : components) {
            result.append(numberOf(component));
        }
        return result;
    }

    // For sets and other results without a promised order. The iteration order of a QSet of
    // pointers depends on the addresses, which differ between the worlds.
    template<typename Container>
    QList<int> sortedNumbers(const Container &components) const
    {
        QList<int> result = numbers(components);
        std::sort(result.begin(), result.end());
        return result;
    }

    // Sets the core up in the order a run needs: target directory, installed record, mode, then
    // the components in spec order, parents before their children. Returns false if the record
    // cannot be written; the core then exists but holds no components.
    bool build(Mode mode, const QVector<Spec> &specs)
    {
        core = std::make_unique<PackageManagerCore>();
        // The fresh temporary directory belongs to this world alone, so the two cores do not share
        // an installed record.
        core->setValue(QStringLiteral("TargetDir"), dir.path());
        if (mode != Mode::Installer) {
            // The record lists the installed names with version 1.0 throughout, also where the
            // spec has a later version. The generated names consist of letters, digits and dots
            // and need no escaping.
            QByteArray xml = "<Packages><ApplicationName>Oracle</ApplicationName>"
                             "<ApplicationVersion>1.0</ApplicationVersion>";
            for (const Spec &spec : specs) {
                if (spec.installed) {
                    xml += "<Package><Name>" + spec.name.toUtf8() + "</Name><Version>1.0</Version></Package>";
                }
            }
            xml += "</Packages>";
            QFile file(QDir(dir.path()).filePath(QStringLiteral("components.xml")));
            // The file stays open until the end of this block, so without the flush a reader could
            // find it empty or cut short. A short write counts as a failure, too.
            if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size() || !file.flush()) {
                return false;
            }
            core->d_func()->updaterApplication.packagesInfo()->setFileName(file.fileName());
            if (mode == Mode::Updater) {
                core->setUpdater();
            } else {
                core->setPackageManager();
            }
        }
        // Holds what has been made so far, for finding parents. A parent has to come earlier in
        // specs than its children, which generate sees to by drawing parents from names already
        // made.
        QHash<QString, Component *> byName;
        for (const Spec &spec : specs) {
            auto *component = new Component(core.get());
            component->setValue(QStringLiteral("Name"), spec.name);
            component->setValue(QStringLiteral("DisplayName"), spec.name);
            component->setValue(QStringLiteral("Version"), spec.version);
            // Joined with a comma and a blank. changeStep joins dependencies the same way, and
            // automatic ones with a bare comma, so a value set later has the form of one set here.
            component->setValue(QStringLiteral("Dependencies"), spec.dependencies.join(QStringLiteral(", ")));
            component->setValue(QStringLiteral("AutoDependOn"), spec.autoDependencies.join(QLatin1Char(',')));
            component->setValue(QStringLiteral("UncompressedSize"), QString::number(spec.size));
            if (!spec.replaces.isEmpty()) {
                component->setValue(QStringLiteral("Replaces"), spec.replaces);
            }
            if (spec.isVirtual) {
                component->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
            }
            if (spec.installed) {
                component->setInstalled();
            } else {
                component->setUninstalled();
            }
            // An unchecked spec leaves the state a new component starts with; nothing is set for
            // it.
            if (spec.checked) {
                component->setCheckState(Qt::Checked);
            }
            // Checks the component whatever spec.checked says, since a component nobody can click
            // has to be checked from the start to count as forced.
            if (spec.forced) {
                component->setCheckable(false);
                component->setCheckState(Qt::Checked);
            }
            if (spec.disabled) {
                component->setEnabled(false);
            }
            if (spec.update) {
                component->setUpdateAvailable(true);
            }
            Vantle::PackageManagerCorePrivate *d = core->d_func();
            switch (spec.place) {
            case Place::Tree: {
                Component *parent = nullptr;
                const QString name = spec.name;
                // Walks from the longest prefix to the shortest. For g0001.c0004.c0009 the first
                // dot tried is at 11, giving g0001.c0004; if no component has that name, the dot
                // at 5 gives g0001. If that is missing as well, lastIndexOf returns -1, the loop
                // ends and the component becomes a root.
                for (int dot = name.lastIndexOf(QLatin1Char('.')); dot > 0 && !parent;
                     dot = name.lastIndexOf(QLatin1Char('.'), dot - 1)) {
                    parent = byName.value(name.left(dot));
                }
                if (parent) {
                    parent->appendComponent(component);
                } else {
                    core->appendRootComponent(component);
                }
                break;
            }
            case Place::Replacement:
                (mode == Mode::Updater ? d->updaterDependencyReplacements : d->rootDependencyReplacements)
                    .append(component);
                break;
            case Place::UpdaterRoot:
                d->updaterComponents.append(component);
                break;
            case Place::UpdaterDependency:
                d->updaterComponentsDeps.append(component);
                break;
            // The same object goes into both lists, so the calculation meets it in two roles while
            // it has a single number here.
            case Place::UpdaterDependencyAndReplacement:
                d->updaterComponentsDeps.append(component);
                d->updaterDependencyReplacements.append(component);
                break;
            }
            // Insert replaces an earlier entry, so after a repeated name later children go below
            // the newer component.
            byName.insert(spec.name, component);
            // Has to precede the append: the size before it is the index the component is about to
            // get.
            number.insert(component, made.size());
            made.append(component);
        }
        return true;
    }
};

QString describe(const QList<int> &numbers)
{
    QStringList texts;
    for (int number : numbers) {
        texts.append(QString::number(number));
    }
    return QLatin1Char('[') + texts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Tells an invalid value from a real one in a message; as a number, both a missing check state and
// Qt::Unchecked would read 0.
QString describe(const QVariant &value)
{
    return value.isValid() ? value.toString() : QStringLiteral("(none)");
}

// Swallows the calculators' warnings of failed resolutions: with two sides
// resolving at every step they would bury everything else.
QtMessageHandler previousHandler = nullptr;

// Drops a message only if it is a warning and begins with one of the two texts; the rest goes to
// the handler that was in place before, which initTestCase stores. If the wording of the warnings
// changes, they appear again and no comparison is affected.
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg
        && (message.startsWith(QLatin1String("Cannot find missing dependency"))
            || message.startsWith(QLatin1String("Recursion detected")))) {
        return;
    }
    previousHandler(type, context, message);
}

// Runs one random sequence on both worlds. Random values are drawn before an action starts and
// never inside it, so one draw serves both sides. The number of choices often comes from the real
// side; that works because a run ends at the first difference, and up to then both sides have the
// same items and components.
class Oracle
{
public:
    // Only draws the tree; cores and models come with run. An object serves for one run, as
    // World::build adds to the lists it finds and replaces the core.
    Oracle(Mode mode, quint32 seed, int count, bool faults)
        : m_mode(mode)
        , m_random(seed)
    {
        m_specs = generate(mode, count, faults, m_random);
    }

    // Empty when both sides agreed at every step; else what differed first.
    QString run(int steps)
    {
        // The setting is static and so shared by both worlds and by the rows that follow. It is
        // put to a known value here and again at the end, since a step may have switched it on.
        PackageManagerCore::setVirtualComponentsVisible(false);
        if (!m_real.build(m_mode, m_specs) || !m_reference.build(m_mode, m_specs)) {
            return QStringLiteral("cannot write the installed record");
        }
        // Needs the finished reference world: its core is null until build has run.
        m_selection = std::make_unique<SelectionReference::Selection>(m_reference.core.get());
        for (const Component *component : qAsConst(m_reference.made)) {
            // The reference is told outright which components are updates. The real core gets the
            // same facts through setUpdateAvailable and its updater lists.
            if (m_specs.at(m_reference.numberOf(component)).update
                || m_specs.at(m_reference.numberOf(component)).place == Place::UpdaterRoot) {
                m_selection->updates.insert(component);
            }
        }
        m_model = m_mode == Mode::Updater ? m_real.core->updaterComponentModel()
                                          : m_real.core->defaultComponentModel();
        m_referenceModel = new SelectionReference::ComponentModel(6, m_reference.core.get(), m_selection.get());

        // The first filling is compared like any other step, so a wrong starting state is reported
        // as fill and not blamed on the first random step. Both models have to exist by now, as
        // step attaches its signal spies to them.
        QString difference = step(QStringLiteral("fill"), [this] {
            m_model->setRootComponents(m_real.core->components(PackageManagerCore::RootComponents));
            m_referenceModel->setRootComponents(m_reference.core->components(PackageManagerCore::RootComponents));
        });
        // Stops at the first difference: from then on the sides have different states, and further
        // differences would tell nothing new.
        for (int i = 0; difference.isEmpty() && i < steps; ++i) {
            difference = randomStep(i);
        }
        PackageManagerCore::setVirtualComponentsVisible(false);
        return difference;
    }

private:
    QString randomStep(int i)
    {
        // Out of 100: 50 clicks, 7 each for all checked, all unchecked and default checked, 4
        // virtual changes, 3 visibility changes, 10 value or tree changes, 7 script checks, 2
        // restores and 3 recalculations. The limits below are cumulative, so changing one shifts
        // the share of its neighbour.
        const int kind = int(m_random.bounded(100));
        if (kind < 50) {
            const QList<QVector<int>> paths = rowPaths(*m_model, QModelIndex());
            if (paths.isEmpty()) {
                // Still goes through step, so the comparison is made even where there is no item
                // to act on.
                return step(QStringLiteral("nothing to click"), [] {});
            }
            // A path of rows fits both models, while a QModelIndex belongs to the one that made
            // it. Each side turns the path into its own index with at.
            const QVector<int> path = paths.at(int(m_random.bounded(paths.size())));
            // Partially checked is included although a user's click would not normally ask for it:
            // setData accepts a caller's value, and both sides have to answer it alike.
            static const Qt::CheckState states[] = {Qt::Checked, Qt::Unchecked, Qt::PartiallyChecked};
            const Qt::CheckState state = states[m_random.bounded(3)];
            // The state appears as Qt's number: 0 unchecked, 1 partially checked, 2 checked. So
            // click 0/2 to 2 checks the third child of the first root.
            return step(QStringLiteral("%1: click %2 to %3").arg(i).arg(pathText(path)).arg(int(state)), [&] {
                const bool real = m_model->setData(at(*m_model, path), int(state), Qt::CheckStateRole);
                const bool reference =
                    m_referenceModel->setData(at(*m_referenceModel, path), int(state), Qt::CheckStateRole);
                if (real != reference) {
                    // Kept in a member because an action returns nothing. step looks at it before
                    // any other comparison.
                    m_stepDifference = QStringLiteral("setData answered %1, the reference %2").arg(real).arg(reference);
                }
            });
        }
        if (kind < 57) {
            return step(QStringLiteral("%1: all checked").arg(i), [this] {
                m_model->setCheckedState(ComponentModel::AllChecked);
                m_referenceModel->setCheckedState(SelectionReference::ComponentModel::AllChecked);
            });
        }
        if (kind < 64) {
            return step(QStringLiteral("%1: all unchecked").arg(i), [this] {
                m_model->setCheckedState(ComponentModel::AllUnchecked);
                m_referenceModel->setCheckedState(SelectionReference::ComponentModel::AllUnchecked);
            });
        }
        if (kind < 71) {
            return step(QStringLiteral("%1: default checked").arg(i), [this] {
                m_model->setCheckedState(ComponentModel::DefaultChecked);
                m_referenceModel->setCheckedState(SelectionReference::ComponentModel::DefaultChecked);
            });
        }
        // Drawn for every kind from 71 up, though just the change and script steps use it. Moving
        // it into those branches would alter the sequence that a seed stands for.
        const int number = int(m_random.bounded(m_real.made.size()));
        if (kind < 75) {
            // A component the model lists or was given as a root: the model
            // watches those alone, and a hidden one that turns visible
            // without a reset is shown by neither side.
            QList<Component *> watched = m_real.core->components(PackageManagerCore::RootComponents);
            // Roots shown by the model come in a second time through their rows, so they are drawn
            // more often than deeper items.
            const QList<QVector<int>> paths = rowPaths(*m_model, QModelIndex());
            for (const QVector<int> &path : paths) {
                watched.append(m_model->componentFromIndex(at(*m_model, path)));
            }
            if (watched.isEmpty()) {
                return step(QStringLiteral("nothing to make virtual"), [] {});
            }
            // Drawn from the real side's pointers and turned into a number at once, with which the
            // action finds the counterpart in the reference world.
            const int toggled = m_real.numberOf(watched.at(int(m_random.bounded(watched.size()))));
            const bool makeVirtual = !m_real.made.at(toggled)->isVirtual();
            return step(QStringLiteral("%1: %2 virtual %3").arg(i).arg(toggled).arg(makeVirtual), [&] {
                const QString value = makeVirtual ? QStringLiteral("true") : QStringLiteral("false");
                m_real.made.at(toggled)->setValue(QStringLiteral("Virtual"), value);
                m_reference.made.at(toggled)->setValue(QStringLiteral("Virtual"), value);
            });
        }
        if (kind < 78) {
            const bool visible = !PackageManagerCore::virtualComponentsVisible();
            return step(QStringLiteral("%1: virtual components visible %2").arg(i).arg(visible), [&] {
                // One call reaches both worlds because the setting is static. Both models are then
                // filled again, since which components they list depends on it.
                PackageManagerCore::setVirtualComponentsVisible(visible);
                m_model->setRootComponents(m_real.core->components(PackageManagerCore::RootComponents));
                m_referenceModel->setRootComponents(
                    m_reference.core->components(PackageManagerCore::RootComponents));
            });
        }
        if (kind < 88) {
            return changeStep(i, number);
        }
        if (kind < 95) {
            // The state is set on the component itself and not through a model, and any component
            // may be hit, also one the model does not list. Partial checks are left out here.
            static const Qt::CheckState states[] = {Qt::Checked, Qt::Unchecked};
            const Qt::CheckState state = states[m_random.bounded(2)];
            return step(QStringLiteral("%1: script checks %2 as %3 and calculates").arg(i).arg(number).arg(int(state)),
                        [&] {
                            m_real.made.at(number)->setCheckState(state);
                            m_reference.made.at(number)->setCheckState(state);
                            // Both sides run the two calculations in the same order, install
                            // before uninstall. The answers of the first are compared at once; the
                            // lists, reasons and error they leave behind are read by
                            // compareComponents.
                            const bool real = m_real.core->calculateComponentsToInstall();
                            const bool reference = m_selection->calculateComponentsToInstall();
                            m_real.core->calculateComponentsToUninstall();
                            m_selection->calculateComponentsToUninstall();
                            if (real != reference) {
                                m_stepDifference = QStringLiteral("calculateComponentsToInstall answered %1, the "
                                                                  "reference %2")
                                                       .arg(real)
                                                       .arg(reference);
                            }
                        });
        }
        if (kind < 97) {
            return step(QStringLiteral("%1: check states restored").arg(i), [this] {
                m_real.core->restoreCheckState();
                m_selection->restoreCheckState();
            });
        }
        return step(QStringLiteral("%1: recalculation").arg(i), [this] {
            m_real.core->componentsToInstallNeedsRecalculation();
            m_selection->recalculate();
        });
    }

    // A value the selection reads, or the tree, changed without a model
    // reset, as a component script or the core changes them: the models and
    // the core keep what they show and refuse until the next check change.
    QString changeStep(int i, int number)
    {
        // The same component in either world. What to set is read from the real one alone and then
        // given to both as the same string.
        Component *real = m_real.made.at(number);
        Component *reference = m_reference.made.at(number);
        const bool tree = m_mode != Mode::Updater;
        // The two tree changes, 5 and 6, are left out for the updater, whose components stand in
        // flat lists instead of a tree.
        const int what = int(m_random.bounded(tree ? 7 : 5));
        if (what < 5) {
            QString key;
            QString value;
            switch (what) {
            case 0: {
                static const char *const versions[] = {"1.0", "1.1", "2.0"};
                key = QStringLiteral("Version");
                value = QLatin1String(versions[m_random.bounded(3)]);
                break;
            }
            // Case 1 replaces the whole list by up to three new references, where none at all
            // clears it. Case 2 keeps the present list and adds one. Since randomReference may
            // name any component, even this one or a later one, cycles can arise here in rows
            // without faults as well.
            case 1:
            case 2: {
                key = QStringLiteral("Dependencies");
                QStringList references;
                if (what == 2) {
                    // addDependency(): one more at the end.
                    references = real->dependencies();
                    references.append(randomReference());
                } else {
                    const int count = int(m_random.bounded(4));
                    for (int d = 0; d < count; ++d) {
                        references.append(randomReference());
                    }
                }
                value = references.join(QStringLiteral(", "));
                break;
            }
            case 3:
                key = QStringLiteral("Replaces");
                // One time in three the component stops replacing anything; otherwise it replaces
                // a random name, possibly its own.
                value = m_random.bounded(3) == 0 ? QString() : randomName();
                break;
            default: {
                key = QStringLiteral("AutoDependOn");
                QStringList names;
                const int count = int(m_random.bounded(3));
                for (int a = 0; a < count; ++a) {
                    names.append(randomName());
                }
                value = names.join(QLatin1Char(','));
                break;
            }
            }
            return step(QStringLiteral("%1: %2 of %3 set to '%4'").arg(i).arg(key).arg(number).arg(value), [&] {
                real->setValue(key, value);
                reference->setValue(key, value);
            });
        }

        // The tree's components, roots with their descendants.
        const QList<Component *> listed =
            m_real.core->components(PackageManagerCore::RootComponents | PackageManagerCore::Descendants);
        if (what == 5) {
            // A child moves below another component of the tree: taken out
            // of its parent and appended to the new one.
            QList<Component *> children;
            // Roots are passed over: the action below reaches the old parent through
            // parentComponent, which is null for them.
            for (Component *component : listed) {
                if (component->parentComponent()) {
                    children.append(component);
                }
            }
            if (children.isEmpty()) {
                return step(QStringLiteral("%1: nothing to move").arg(i), [] {});
            }
            Component *child = children.at(int(m_random.bounded(children.size())));
            // Neither the child itself nor anything below it may become its parent, as the tree
            // would then contain a loop. The present parent is not excluded; the child then just
            // moves to the end of its siblings.
            const QList<Component *> below = child->descendantComponents();
            QList<Component *> parents;
            for (Component *component : listed) {
                if (component != child && !below.contains(component)) {
                    parents.append(component);
                }
            }
            // Numbers instead of pointers, because the action has to find the same two components
            // in each world.
            const int moved = m_real.numberOf(child);
            const int parent = m_real.numberOf(parents.at(int(m_random.bounded(parents.size()))));
            return step(QStringLiteral("%1: %2 moved below %3").arg(i).arg(moved).arg(parent), [&] {
                for (World *world : {&m_real, &m_reference}) {
                    Component *component = world->made.at(moved);
                    // Taken out before it is appended, so the component is never listed below two
                    // parents at once.
                    component->parentComponent()->removeComponent(component);
                    world->made.at(parent)->appendComponent(component);
                }
            });
        }

        // A new child, checked or not, with dependencies of its own.
        const int parent = m_real.numberOf(listed.at(int(m_random.bounded(listed.size()))));
        // Numbered by the count of components, which grows with each addition: in a tree of 300
        // the first is n0300 and the next n0301. The prefix n is not used by generate, so the name
        // is new.
        const QString name = QStringLiteral("n%1").arg(m_real.made.size(), 4, 10, QLatin1Char('0'));
        const QString dependencies = m_random.bounded(2) ? randomReference() : QString();
        const bool checked = m_random.bounded(2) == 0;
        return step(QStringLiteral("%1: %2 added below %3 with '%4'%5")
                        .arg(i)
                        .arg(name)
                        .arg(parent)
                        .arg(dependencies)
                        .arg(checked ? QStringLiteral(", checked") : QString()),
                    [&] {
                        // Both worlds get their own object with equal values. They have made the
                        // same number of components so far, so the new one receives the same
                        // number in both.
                        for (World *world : {&m_real, &m_reference}) {
                            auto *component = new Component(world->core.get());
                            component->setValue(QStringLiteral("Name"), name);
                            component->setValue(QStringLiteral("DisplayName"), name);
                            component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
                            component->setValue(QStringLiteral("Dependencies"), dependencies);
                            component->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("7"));
                            component->setUninstalled();
                            // Checked before it has a parent, so the tree receives a component
                            // that already has its state instead of seeing it change.
                            if (checked) {
                                component->setCheckState(Qt::Checked);
                            }
                            world->made.at(parent)->appendComponent(component);
                            // From here on the new component is compared like the others and can
                            // be drawn by later steps.
                            world->number.insert(component, world->made.size());
                            world->made.append(component);
                        }
                    });
    }

    // Draws from everything made, including replacements and components added by steps, not just
    // from what the models list. A repeated name may be picked through any of its owners.
    QString randomName()
    {
        return m_real.made.at(int(m_random.bounded(m_real.made.size())))->name();
    }

    // A reference to a random component, by name alone or with a version
    // requirement.
    QString randomReference()
    {
        // Filled with the two fields referenceTo reads. They come from the component as it is now,
        // since a step may have changed its version after the tree was built.
        Spec spec;
        const Component *component = m_real.made.at(int(m_random.bounded(m_real.made.size())));
        spec.name = component->name();
        spec.version = component->value(QStringLiteral("Version"));
        return referenceTo(spec, m_random);
    }

    // Runs action on both sides and compares what follows.
    QString step(const QString &name, const std::function<void()> &action)
    {
        // Created anew for each step and before the action, so they hold the signals of this step
        // alone. checkStateChanged has two overloads, one for an item and one for the state of the
        // whole model, and each needs a spy of its own.
        QSignalSpy realIndexes(m_model, QOverload<const QModelIndex &>::of(&ComponentModel::checkStateChanged));
        QSignalSpy realStates(m_model, QOverload<ComponentModel::ModelState>::of(&ComponentModel::checkStateChanged));
        QSignalSpy referenceIndexes(
            m_referenceModel,
            QOverload<const QModelIndex &>::of(&SelectionReference::ComponentModel::checkStateChanged));
        QSignalSpy referenceStates(
            m_referenceModel, QOverload<SelectionReference::ComponentModel::ModelState>::of(
                                  &SelectionReference::ComponentModel::checkStateChanged));
        // Clears what an earlier action may have left, as most actions never write it.
        m_stepDifference.clear();
        action();
        QString difference = m_stepDifference;
        // The signals are compared before components and models are read, so nothing those reads
        // might emit gets into the comparison. Each later comparison runs only if the ones before
        // found nothing, which keeps the message to the first difference.
        if (difference.isEmpty()) {
            difference = compareSignals(realIndexes, realStates, referenceIndexes, referenceStates);
        }
        if (difference.isEmpty()) {
            difference = compareComponents();
        }
        if (difference.isEmpty()) {
            difference = compareModels();
        }
        return difference.isEmpty() ? QString() : name + QStringLiteral(": ") + difference;
    }

    // Compares the signals as sequences: the same items announced in another order, or one of them
    // twice, count as a difference. Indexes of the two models cannot be compared directly and are
    // turned into component numbers first.
    QString compareSignals(const QSignalSpy &realIndexes, const QSignalSpy &realStates,
                           const QSignalSpy &referenceIndexes, const QSignalSpy &referenceStates) const
    {
        QList<int> real;
        for (const QList<QVariant> &arguments : realIndexes) {
            real.append(m_real.numberOf(m_model->componentFromIndex(arguments.at(0).toModelIndex())));
        }
        QList<int> reference;
        for (const QList<QVariant> &arguments : referenceIndexes) {
            reference.append(
                m_reference.numberOf(m_referenceModel->componentFromIndex(arguments.at(0).toModelIndex())));
        }
        if (real != reference) {
            return QStringLiteral("items announced: %1, reference %2").arg(describe(real), describe(reference));
        }
        QList<int> realValues;
        for (const QList<QVariant> &arguments : realStates) {
            // The two models have separate ModelState types, so their values are compared as
            // integers. This needs the enumerators of both to keep the same numbers; compareModels
            // relies on that as well.
            realValues.append(int(arguments.at(0).value<ComponentModel::ModelState>()));
        }
        QList<int> referenceValues;
        for (const QList<QVariant> &arguments : referenceStates) {
            referenceValues.append(int(arguments.at(0).value<SelectionReference::ComponentModel::ModelState>()));
        }
        if (realValues != referenceValues) {
            return QStringLiteral("model states announced: %1, reference %2")
                .arg(describe(realValues), describe(referenceValues));
        }
        return QString();
    }

    // Goes through the components one by one, whether or not a model lists them, then compares the
    // results for the whole core: install order, error and removals.
    QString compareComponents() const
    {
        for (int number = 0; number < m_real.made.size(); ++number) {
            Component *real = m_real.made.at(number);
            Component *reference = m_reference.made.at(number);
            if (real->checkState() != reference->checkState()) {
                return QStringLiteral("check state of %1 (%2): %3, reference %4")
                    .arg(number)
                    .arg(real->name())
                    .arg(int(real->checkState()))
                    .arg(int(reference->checkState()));
            }
            if (real->installAction() != reference->installAction()) {
                return QStringLiteral("install action of %1 (%2): %3, reference %4")
                    .arg(number)
                    .arg(real->name())
                    .arg(int(real->installAction()))
                    .arg(int(reference->installAction()));
            }
            const auto sum = m_selection->sizeSums.constFind(reference);
            // A component without a sum in the reference has to show an empty value, not 0. A sum
            // that is present and zero reads as 0, so the two cases stay apart.
            const QString expected = sum == m_selection->sizeSums.cend() ? QString() : QString::number(*sum);
            const QString shown = real->value(QStringLiteral("UncompressedSizeSum"));
            if (shown != expected) {
                return QStringLiteral("size sum of %1 (%2): %3, reference %4")
                    .arg(number)
                    .arg(real->name(), shown, expected);
            }
            const QString realReason = m_real.core->installReason(real);
            const QString referenceReason = m_selection->installReason(reference);
            if (realReason != referenceReason) {
                return QStringLiteral("install reason of %1 (%2): %3, reference %4")
                    .arg(number)
                    .arg(real->name(), realReason, referenceReason);
            }
        }
        // Order matters here, so the numbers are not sorted; the removals below are, as only their
        // membership is compared.
        const QList<int> order = m_real.numbers(m_real.core->orderedComponentsToInstall());
        const QList<int> referenceOrder = m_reference.numbers(m_selection->orderedComponentsToInstall());
        if (order != referenceOrder) {
            return QStringLiteral("install order %1, reference %2").arg(describe(order), describe(referenceOrder));
        }
        // Compared as full text, so the wording and the components named in the error have to
        // agree, and not just the fact that the resolution failed.
        if (m_real.core->componentsToInstallError() != m_selection->componentsToInstallError()) {
            return QStringLiteral("error '%1', reference '%2'")
                .arg(m_real.core->componentsToInstallError(), m_selection->componentsToInstallError());
        }
        const QList<int> removed = m_real.sortedNumbers(m_real.core->componentsToUninstall());
        const QList<int> referenceRemoved = m_reference.sortedNumbers(m_selection->componentsToUninstall());
        if (removed != referenceRemoved) {
            return QStringLiteral("removals %1, reference %2").arg(describe(removed), describe(referenceRemoved));
        }
        return QString();
    }

    QString compareModels() const
    {
        if (int(m_model->checkedState()) != int(m_referenceModel->checkedState())) {
            return QStringLiteral("model state %1, reference %2")
                .arg(int(m_model->checkedState()))
                .arg(int(m_referenceModel->checkedState()));
        }
        // Returns an empty text for equal sets, as the compare functions do, so its results can be
        // chained with theirs.
        const auto compareSets = [this](const QString &what, const QSet<Component *> &real,
                                         const QSet<Component *> &reference) {
            const QList<int> realNumbers = m_real.sortedNumbers(real);
            const QList<int> referenceNumbers = m_reference.sortedNumbers(reference);
            return realNumbers == referenceNumbers ? QString()
                                                   : QStringLiteral("%1 %2, reference %3")
                                                         .arg(what, describe(realNumbers), describe(referenceNumbers));
        };
        QString difference = compareSets(QStringLiteral("checked"), m_model->checked(), m_referenceModel->checked());
        if (difference.isEmpty()) {
            difference = compareSets(QStringLiteral("partially checked"), m_model->partially(),
                                     m_referenceModel->partially());
        }
        if (difference.isEmpty()) {
            difference =
                compareSets(QStringLiteral("unchecked"), m_model->unchecked(), m_referenceModel->unchecked());
        }
        if (difference.isEmpty()) {
            difference = compareSets(QStringLiteral("uncheckable"), m_model->uncheckable(),
                                     m_referenceModel->uncheckable());
        }
        if (difference.isEmpty()) {
            // The invalid index stands for the invisible root in both models, so this covers the
            // items from the top level down.
            difference = compareItems(QModelIndex(), QModelIndex());
        }
        // Looks up the names of all components, also of those not in the model: both sides then
        // have to find nothing, which reads as -1. For a repeated name, both have to settle on the
        // same component.
        for (int number = 0; difference.isEmpty() && number < m_real.made.size(); ++number) {
            const QString name = m_real.made.at(number)->name();
            const int real = m_real.numberOf(m_model->componentFromIndex(m_model->indexFromComponentName(name)));
            const int reference = m_reference.numberOf(
                m_referenceModel->componentFromIndex(m_referenceModel->indexFromComponentName(name)));
            if (real != reference) {
                difference = QStringLiteral("item named %1: %2, reference %3").arg(name).arg(real).arg(reference);
            }
        }
        return difference;
    }

    // Compares two items' children row by row and goes below a child before moving to the next
    // row. Row counts are compared first, so that index is asked only for rows that exist in both
    // models. Returns the first difference as text.
    QString compareItems(const QModelIndex &real, const QModelIndex &reference) const
    {
        const int rows = m_model->rowCount(real);
        if (rows != m_referenceModel->rowCount(reference)) {
            return QStringLiteral("rows below %1: %2, reference %3")
                .arg(m_real.numberOf(m_model->componentFromIndex(real)))
                .arg(rows)
                .arg(m_referenceModel->rowCount(reference));
        }
        for (int row = 0; row < rows; ++row) {
            const QModelIndex realItem = m_model->index(row, 0, real);
            const QModelIndex referenceItem = m_referenceModel->index(row, 0, reference);
            const int number = m_real.numberOf(m_model->componentFromIndex(realItem));
            if (number != m_reference.numberOf(m_referenceModel->componentFromIndex(referenceItem))) {
                return QStringLiteral("row %1 below %2 holds %3, reference %4")
                    .arg(row)
                    .arg(m_real.numberOf(m_model->componentFromIndex(real)))
                    .arg(number)
                    .arg(m_reference.numberOf(m_referenceModel->componentFromIndex(referenceItem)));
            }
            const QVariant state = m_model->data(realItem, Qt::CheckStateRole);
            const QVariant referenceState = m_referenceModel->data(referenceItem, Qt::CheckStateRole);
            // Validity is compared as well, since toInt gives 0 for an invalid value and 0 is also
            // Qt::Unchecked. An item that shows no check box would otherwise pass for an unchecked
            // one.
            if (state.isValid() != referenceState.isValid() || state.toInt() != referenceState.toInt()) {
                return QStringLiteral("shown check state of %1: %2, reference %3")
                    .arg(number)
                    .arg(describe(state), describe(referenceState));
            }
            if (m_model->flags(realItem) != m_referenceModel->flags(referenceItem)) {
                return QStringLiteral("flags of %1: %2, reference %3")
                    .arg(number)
                    .arg(int(m_model->flags(realItem)))
                    .arg(int(m_referenceModel->flags(referenceItem)));
            }
            // Asks the model for the parent instead of using the index passed in, so that parent()
            // is tested, too, and not just the way down through index().
            const int parent = m_real.numberOf(m_model->componentFromIndex(m_model->parent(realItem)));
            const int referenceParent = m_reference.numberOf(
                m_referenceModel->componentFromIndex(m_referenceModel->parent(referenceItem)));
            if (parent != referenceParent) {
                return QStringLiteral("parent of %1: %2, reference %3").arg(number).arg(parent).arg(referenceParent);
            }
            const QString below = compareItems(realItem, referenceItem);
            if (!below.isEmpty()) {
                return below;
            }
        }
        return QString();
    }

    // Lists an item ahead of those below it. Two roots, the first with one child, give {0}, {0, 0}
    // and {1}. Hence an item at any depth is as likely to be clicked as another.
    static QList<QVector<int>> rowPaths(const QAbstractItemModel &model, const QModelIndex &parent)
    {
        QList<QVector<int>> paths;
        for (int row = 0; row < model.rowCount(parent); ++row) {
            paths.append({row});
            const QList<QVector<int>> below = rowPaths(model, model.index(row, 0, parent));
            for (const QVector<int> &path : below) {
                paths.append(QVector<int>{row} + path);
            }
        }
        return paths;
    }

    // Follows the rows down from the top level, in column 0. An empty path gives the invalid
    // index. The path has to exist in the model, which for the reference follows from the
    // comparison after the step before.
    static QModelIndex at(const QAbstractItemModel &model, const QVector<int> &path)
    {
        QModelIndex index;
        for (int row : path) {
            index = model.index(row, 0, index);
        }
        return index;
    }

    static QString pathText(const QVector<int> &path)
    {
        QStringList rows;
        for (int row : path) {
            rows.append(QString::number(row));
        }
        return rows.join(QLatin1Char('/'));
    }

    Mode m_mode;
    // The source of the tree and of the steps alike: the sequence goes on where generate stopped,
    // so a change to generate also changes the steps of a seed.
    QRandomGenerator m_random;
    QVector<Spec> m_specs;
    // Before the worlds: their cores' models call it until they go.
    std::unique_ptr<SelectionReference::Selection> m_selection;
    World m_real;
    World m_reference;
    // Null until run has built the worlds; step and the compare functions use both models without
    // a check.
    ComponentModel *m_model = nullptr;
    SelectionReference::ComponentModel *m_referenceModel = nullptr;
    // Filled by an action whose two sides gave different answers, cleared by step before the next
    // action.
    QString m_stepDifference;
};

} // namespace

// Lets Mode be used as a column of test data and fetched from it. It stands outside the unnamed
// namespace because the macro specializes a Qt template.
Q_DECLARE_METATYPE(Mode)

class tst_SelectionOracle : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the rows. The handler it replaces is kept, for quietHandler to pass
    // messages on to and for cleanupTestCase to put back.
    void initTestCase() { previousHandler = qInstallMessageHandler(quietHandler); }
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

    void oracle_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<bool>("faults");

        quint32 first = 1;
        quint32 count = 6;
        // Without the variable the split yields a single empty part, and the defaults stay. 10:2
        // runs seeds 10 and 11. A part that is not a number counts as 0, so a wrong count leaves
        // no rows.
        const QStringList seeds = qEnvironmentVariable("VANTLE_ORACLE_SEEDS").split(QLatin1Char(':'));
        if (seeds.size() == 2) {
            first = seeds.at(0).toUInt();
            count = seeds.at(1).toUInt();
        }
        const QPair<const char *, Mode> modes[] = {{"installer", Mode::Installer},
                                                   {"package manager", Mode::PackageManager},
                                                   {"updater", Mode::Updater}};
        for (const auto &mode : modes) {
            // The same seeds run in all three modes. The defaults give 18 rows, six of them with
            // faults: seeds 3 and 6 in each mode.
            for (quint32 seed = first; seed < first + count; ++seed) {
                // Every third tree has faulty dependencies: its resolution
                // fails more often than not.
                const bool faults = seed % 3 == 0;
                // Names the row, for instance updater, seed 3, faults. The seed in it is what
                // VANTLE_ORACLE_SEEDS takes to run that tree again.
                QTest::addRow("%s, seed %u%s", mode.first, seed, faults ? ", faults" : "")
                    << mode.second << seed << faults;
            }
        }
    }

    void oracle()
    {
        QFETCH(Mode, mode);
        QFETCH(quint32, seed);
        QFETCH(bool, faults);
        bool ok = false;
        // Unset or not a number leaves ok false and gives 40 steps. A value of 0 is taken as it
        // is, and then just the first filling is compared.
        int steps = qEnvironmentVariableIntValue("VANTLE_ORACLE_STEPS", &ok);
        if (!ok) {
            steps = 40;
        }
        // The size of the tree is part of what a seed stands for: another count gives other trees
        // and steps.
        Oracle oracle(mode, seed, 300, faults);
        const QString difference = oracle.run(steps);
        // The difference begins with the name of its step, so a message reads like: seed 3, step
        // 12: click 0/2 to 2, followed by what differed. With fill in place of a number, the sides
        // differed before the first random step.
        QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("seed %1, step %2").arg(seed).arg(difference)));
    }
};

QTEST_MAIN(tst_SelectionOracle)

#include "tst_selectionoracle.moc"
