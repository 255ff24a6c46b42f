/*
 * Holds one node of the installer's component tree: its texts, its children, its script and the
 * operations that install it. Values enter through setValue(), which expands variables, keeps
 * typed copies and the selection state in step with the text table, and then refreshes the model
 * roles and emits valueChanged(). The loadDataFromPackage() overloads fill a component this way,
 * and loadComponentScript() then ties a script object to it. When operations() is first asked, the
 * script's hooks decide what gets installed, with built-in Extract, Copy and Mkdir operations as
 * the fallback. A parent owns its children, and changes to the tree's structure are reported to
 * the core's ComponentSelection.
 */
#include "components/component.h"
#include "components/component_p.h"
#include "components/componentstate.h"

#include "archive/lib7z_facade.h"
#include "components/scriptengine.h"
#include "core/componentselection.h"
#include "core/packagemanagercore.h"
#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "foundation/logging.h"
#include "foundation/messageboxhandler.h"
#include "foundation/utils.h"
#include "metadata/packagesinfo.h"
#include "metadata/update.h"
#include "metadata/updatesinfo.h"
#include "operations/licenseoperation.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "server/remoteclient.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QJsonDocument>
#include <QJsonArray>
#include <QLocale>
#include <QMetaMethod>
#include <QSequentialIterable>
#include <QSet>
#include <QTranslator>
#include <QUiLoader>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <vector>

namespace Vantle {

namespace {

// Names of the script hooks that can replace the built-in way of making operations. A hook that
// answers anything but undefined has taken over; undefined lets the C++ code go on.
const QLatin1String scriptCreateOperations("createOperations");
const QLatin1String scriptCreateOperationsForArchive("createOperationsForArchive");
const QLatin1String scriptCreateOperationsForPath("createOperationsForPath");

// Ignores case but nothing else: "True" and "TRUE" count, while "1", "yes", an empty text or "
// true" with a leading space are false.
bool isTrue(const QString &text)
{
    return text.toLower() == QLatin1String("true");
}

// Empty parts are dropped, so an empty text gives an empty list and a trailing comma adds no
// entry. Callers rely on this when they test the result with isEmpty().
QStringList splitCommaList(const QString &text)
{
    return text.split(commaRegExp(), Qt::SkipEmptyParts);
}

// The size role's text. A component often shows the size the one before it
// showed (every component that nothing of the selection installs shows
// "0 bytes"): that one's text is shared instead of a copy per component.
QString sizeText(qint64 size)
{
    thread_local qint64 lastSize = -1;
    thread_local QString lastText;
    // The null check makes the first call on each thread compute a text, even for a size equal to
    // the initial -1.
    if (size != lastSize || lastText.isNull()) {
        lastText = humanReadableSize(size, 2);
        lastSize = size;
    }
    return lastText;
}

// One loader serves all components. It is made on first use and not deleted, so no QUiLoader
// destructor runs during static destruction, when the application object may already be gone.
QUiLoader &sharedUiLoader()
{
    static QUiLoader *loader = new QUiLoader;
    return *loader;
}

// A ".sha1" file beside the file it checks belongs to that file.
bool isChecksumCompanion(const QString &path)
{
    // For "data.7z.sha1" the suffix is "sha1" and the complete base name "data.7z", so the answer
    // depends on "data.7z" lying in the same folder. A ".sha1" file without such a neighbour is
    // ordinary content and gets installed.
    const QFileInfo info(path);
    if (info.suffix() != QLatin1String("sha1")) {
        return false;
    }
    return QFileInfo::exists(info.path() + QLatin1Char('/') + info.completeBaseName());
}

// A null parameter is replaced, not dropped: the list has as many entries as the caller passed,
// and later arguments keep their positions.
QStringList keepAll(std::initializer_list<QString> parameters)
{
    QStringList list;
    for (const QString &parameter : parameters) {
        list.append(parameter.isNull() ? QString(QLatin1String("")) : parameter);
    }
    return list;
}

// Called from every Component constructor; the flag turns all calls after the first into a plain
// test. The registered names carry the namespace because Qt finds a type by the exact text of its
// name, for instance in queued connections.
void registerMetaTypes()
{
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    qRegisterMetaType<Component *>("Vantle::Component*");
    qRegisterMetaType<QList<Component *>>("QList<Vantle::Component*>");
    qRegisterMetaType<QSet<QString>>("QSet<QString>");
}

} // namespace

// Both pointers are borrowed: q is the component that owns this object, and core may be null,
// which is why the code here tests it before calling into it.
ComponentPrivate::ComponentPrivate(PackageManagerCore *core, Component *component)
    : q(component)
    , core(core)
{
}

ComponentPrivate::~ComponentPrivate()
{
    // The rare members exist only once something has asked for them through rareMembers(), so for
    // many components there is nothing to delete.
    if (!rare) {
        return;
    }
    // A widget that was already destroyed elsewhere, for example by a parent it was given to, has
    // reset its QPointer to null, and deleting null does nothing. Deleting through plain pointers
    // would free it twice.
    for (const QPointer<QWidget> &widget : qAsConst(rare->userInterfaces)) {
        delete widget.data();
    }
}

// Null without a core. Callers take that as "no script": the hooks are skipped and the built-in
// behaviour applies, except in loadComponentScript(), which throws, and in isDefault() and
// validatePage(), which answer false.
ScriptEngine *ComponentPrivate::scriptEngine() const
{
    return core ? core->componentScriptEngine() : nullptr;
}

// The form a script calls, as are the four below. Each runs the public method of the same name on
// q inside callForScript(), handing it the engine that is running at the moment rather than the
// core's component engine.
void ComponentPrivate::languageChanged()
{
    ScriptEngine::callForScript(ScriptEngine::running(), [this] { q->languageChanged(); });
}

void ComponentPrivate::beginInstallation()
{
    ScriptEngine::callForScript(ScriptEngine::running(), [this] { q->beginInstallation(); });
}

void ComponentPrivate::createOperations()
{
    ScriptEngine::callForScript(ScriptEngine::running(), [this] { q->createOperations(); });
}

void ComponentPrivate::createOperationsForArchive(const QString &archive)
{
    // The argument is captured by reference, so this relies on callForScript() running the lambda
    // before it returns. The same holds for the path form below.
    ScriptEngine::callForScript(ScriptEngine::running(), [&] { q->createOperationsForArchive(archive); });
}

void ComponentPrivate::createOperationsForPath(const QString &path)
{
    ScriptEngine::callForScript(ScriptEngine::running(), [&] { q->createOperationsForPath(path); });
}

namespace {

// What the core's tables derive from the component changed: they are made
// anew when next asked for.
void treeChanged(PackageManagerCore *core)
{
    // Callers pass their core as it is, so this also runs for a component without one. Without a
    // selection there are no tables to renew and nothing happens.
    if (ComponentSelection *selection = ComponentSelection::of(core)) {
        selection->treeChanged();
    }
}

} // namespace

Component::Component(PackageManagerCore *core)
    : d(new ComponentPrivate(core, this))
{
    // Hands over a plain pointer to data that d keeps owning, so it must not be used after the
    // destructor has reset d.
    setPrivate(d.get());
    registerMetaTypes();
}

// The order matters: leave the parent, drop the operations, delete the children, let the core
// release the wizard pages, and free the private data last because the steps before it read it.
Component::~Component()
{
    // Leaving the parent's two lists first keeps it from holding a dangling pointer, and from
    // deleting this component a second time when it is destroyed itself.
    if (d->parent) {
        treeChanged(d->core);
        d->parent->d->allChildComponents.removeAll(this);
        d->parent->d->childComponents.removeAll(this);
    }
    // Once markAsPerformedInstallation() was called, the operations outlive the component and must
    // not be deleted here. Before that they belong to it.
    if (!d->installationPerformed) {
        qDeleteAll(d->operations);
        d->operations.clear();
    }
    // A copy is needed: each child's destructor removes the child from this component's own list,
    // which would otherwise change while qDeleteAll() walks it.
    const QList<Component *> children = d->allChildComponents;
    qDeleteAll(children);
    // While the data is still reachable: the core looks the widgets up.
    if (d->core && d->rareOrNull()) {
        const QStringList names = d->rareOrNull()->userInterfaces.keys();
        for (const QString &name : names) {
            d->core->removeWizardPage(this, name);
            d->core->removeWizardPageItem(this, name);
        }
    }
    // Resetting here, rather than leaving it to member destruction, deletes the remaining widgets
    // while this object is still a Component.
    d.reset();
}

// Higher priority comes first, and equal priorities go by display name in ascending order. A
// missing or non-numeric priority counts as 0. With B at 10 and Z and A both at 5, the order is B,
// A, Z.
bool Component::SortingPriorityGreaterThan::operator()(const Component *lhs, const Component *rhs) const
{
    const int leftPriority = lhs->value(QStringLiteral("SortingPriority")).toInt();
    const int rightPriority = rhs->value(QStringLiteral("SortingPriority")).toInt();
    if (leftPriority != rightPriority) {
        return leftPriority > rightPriority;
    }
    return lhs->displayName() < rhs->displayName();
}

// Reads priority and name once per component instead of at every comparison, which matters because
// value() looks up a table each time. The lambda has to stay the same rule as operator() above; a
// change to one belongs in the other too.
void Component::SortingPriorityGreaterThan::sort(QList<Component *> &components)
{
    struct Keyed
    {
        int priority;
        QString displayName;
        Component *component;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(components.size()));
    for (Component *component : qAsConst(components)) {
        keyed.push_back(
            {component->value(QStringLiteral("SortingPriority")).toInt(), component->displayName(), component});
    }
    // The same comparisons on the same sequence: std::sort moves the
    // elements exactly as it would move the components themselves.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed &lhs, const Keyed &rhs) {
        if (lhs.priority != rhs.priority) {
            return lhs.priority > rhs.priority;
        }
        return lhs.displayName < rhs.displayName;
    });
    // Written back by index into the same list, whose size has not changed, so no component is
    // lost or doubled.
    for (int i = 0; i < components.size(); ++i) {
        components[i] = keyed[size_t(i)].component;
    }
}

// The way every value gets in. It expands the text, stops if nothing changes, updates the typed
// copy that belongs to the key, stores the text, and then tells the model and the receivers of
// valueChanged().
void Component::setValue(const QString &key, const QString &value)
{
    // Expanded before the comparison, so that the check below and the stored text both see the
    // final value. Without a core the text is kept as given.
    const QString normalized = d->core ? d->core->replaceVariables(value) : value;
    // Qt treats a null and an empty text as equal, so setting an empty value under a key not yet
    // present stops here: nothing is stored and no signal goes out. loadDataFromPackage() counts
    // on this when it sizes the table.
    if (d->vars.value(key) == normalized) {
        return;
    }
    // These branches keep the typed copies in step with the table. Writing to d->vars directly
    // would leave name(), dependencies() or the selection state with the old value. Keys that
    // shape names, versions or dependencies also make the core's tables outdated.
    if (key == QLatin1String("Name")) {
        d->name = normalized;
        treeChanged(d->core);
    } else if (key == QLatin1String("Dependencies")) {
        d->dependencies = splitCommaList(normalized);
        treeChanged(d->core);
    } else if (key == QLatin1String("AutoDependOn")) {
        d->autoDependencies = splitCommaList(normalized);
        // Kept as a flag in the selection state, so it can be tested without splitting or reading
        // the list again.
        selectionState()->hasAutoDependencies = !d->autoDependencies.isEmpty();
        treeChanged(d->core);
    } else if (key == QLatin1String("Version") || key == QLatin1String("Replaces")) {
        treeChanged(d->core);
    } else if (key == QLatin1String("CurrentState")) {
        // Only the exact text "Installed" sets the flag. Any other state, "Uninstalled" included,
        // clears it.
        selectionState()->installed = normalized == QLatin1String("Installed");
    } else if (key == QLatin1String("UncompressedSize")) {
        // A text that is no number gives 0, so a missing or malformed size adds nothing to the
        // sums.
        selectionState()->uncompressedSize = normalized.toULongLong();
    } else if (key == QLatin1String("UncompressedSizeSum")) {
        // The remembered sizes no longer vouch for what is stored. showUncompressedSize() also
        // passes through here with its own write and sets the flag again afterwards.
        selectionState()->uncompressedSizeShown = false;
    }
    // Stored before updateModelData() runs, because that reads several values, such as the
    // description and the update text, back from the table.
    d->vars.insert(key, normalized);
    // Called, not connected: a connection per component is kept for the
    // component's life, with tens of thousands of components in a tree.
    updateModelData(key, normalized);
    emit valueChanged(key, normalized);
}

QString Component::value(const QString &key, const QString &defaultValue) const
{
    // "Default" is worked out instead of read: a stored "script" runs the script's isDefault, and
    // the caller gets "true" or "false". The defaultValue argument plays no part for this key.
    if (key == QLatin1String("Default")) {
        return isDefault() ? QStringLiteral("true") : QStringLiteral("false");
    }
    return d->vars.value(key, defaultValue);
}

QHash<QString, QString> Component::variables() const
{
    // The texts as stored. Under "Default" this can hold "script", where value() would answer
    // "true" or "false".
    return d->vars.toHash();
}

QString Component::name() const
{
    // A copy of the "Name" value that setValue() maintains, which spares a table lookup.
    return d->name;
}

QString Component::displayName() const
{
    return d->vars.value(QStringLiteral("DisplayName"));
}

QString Component::localTempPath() const
{
    return d->localTempPath;
}

void Component::setLocalTempPath(const QString &localTempPath)
{
    d->localTempPath = localTempPath;
}

namespace {

// Made once: every component keeps its values under these same keys.
const QString copiedPackageKeys[] = {
    QStringLiteral("Name"), QStringLiteral("DisplayName"), QStringLiteral("Description"),
    QStringLiteral("Default"), QStringLiteral("AutoDependOn"), QStringLiteral("CompressedSize"),
    QStringLiteral("UncompressedSize"), QStringLiteral("Version"), QStringLiteral("inheritVersionFrom"),
    QStringLiteral("Dependencies"), QStringLiteral("DownloadableArchives"), QStringLiteral("Virtual"),
    QStringLiteral("SortingPriority"), QStringLiteral("Essential"), QStringLiteral("UpdateText"),
    QStringLiteral("NewComponent"), QStringLiteral("RequiresAdminRights"), QStringLiteral("Script"),
    QStringLiteral("Replaces"), QStringLiteral("ReleaseDate")};

// The elements loadDataFromPackage reads besides the copied values.
const QString scForcedInstallation = QStringLiteral("ForcedInstallation");
const QString scUserInterfaces = QStringLiteral("UserInterfaces");
const QString scTranslations = QStringLiteral("Translations");
const QString scLicenses = QStringLiteral("Licenses");

} // namespace

// The names of all elements that a component or UpdatesInfo takes from a package description, each
// once. An element that loadDataFromPackage() starts to read has to be added here as well, through
// the key table or the constants above.
QStringList Component::descriptionElements()
{
    QStringList elements(std::begin(copiedPackageKeys), std::end(copiedPackageKeys));
    elements << scForcedInstallation << scUserInterfaces << scTranslations << scLicenses;
    elements += XoUpdater::UpdatesInfo::ownPackageElements();
    elements.removeDuplicates();
    return elements;
}

// Fills the component from a repository's package description. The texts are collected first and
// stored afterwards, so that the table can be given its full size before the first insertion.
void Component::loadDataFromPackage(const XoUpdater::Update &package)
{
    const auto &keys = copiedPackageKeys;
    constexpr size_t keyCount = sizeof(copiedPackageKeys) / sizeof(copiedPackageKeys[0]);
    QString texts[keyCount];
    int stored = 0;
    for (size_t i = 0; i < keyCount; ++i) {
        texts[i] = package.data(keys[i]).toString();
        // Empty texts are not counted because setValue() does not store them on a fresh component.
        // With 12 of the 20 texts filled, room for 16 entries is reserved.
        stored += texts[i].isEmpty() ? 0 : 1;
    }
    // One block for all values: these, "ForcedInstallation" below, and what
    // the tree's build adds to every component: its "CurrentState", its
    // displayed version and the "UncompressedSizeSum" of the first size
    // update.
    d->vars.reserve(stored + 4);
    // Going through setValue() also fills the name, the dependency lists and the selection state.
    // The name has to be set by now, as the folder path further down is built from it.
    for (size_t i = 0; i < keyCount; ++i) {
        setValue(keys[i], texts[i]);
    }

    QString forced = package.data(scForcedInstallation, QStringLiteral("false")).toString().toLower();
    // The global switch overrules the package before the value is stored, so forcedInstallation()
    // answers false too. The overload for installed packages below stores the package's own answer
    // and only leaves out the lock.
    if (PackageManagerCore::noForceInstallation()) {
        forced = QStringLiteral("false");
    }
    setValue(scForcedInstallation, forced);
    if (forced == QLatin1String("true")) {
        // Checked and no longer checkable: the user sees the component as selected and cannot
        // clear it.
        setCheckable(false);
        setCheckState(Qt::Checked);
    }

    // The packages of one source share its folder: one copy of the path for
    // all of them, not one per component.
    thread_local QUrl lastSource;
    thread_local QString lastSourcePath;
    const QUrl source = package.sourceInfoUrl();
    // A package with an empty URL equals the initial lastSource. The null path is what makes the
    // first call on a thread compute its path in that case.
    if (source != lastSource || lastSourcePath.isNull()) {
        lastSource = source;
        lastSourcePath = pathFromUrl(source);
    }
    setLocalTempPath(lastSourcePath);
    // Each component's files lie in a folder of its own name below the source's folder. Forms,
    // translations and licenses are looked for there and nowhere else.
    const QString folder = QStringLiteral("%1/%2").arg(localTempPath(), name());
    const QStringList uis = splitCommaList(package.data(scUserInterfaces).toString());
    if (!uis.isEmpty()) {
        loadUserInterfaces(QDir(folder), uis);
    }
    const QStringList qms = splitCommaList(package.data(scTranslations).toString());
    if (!qms.isEmpty()) {
        loadTranslations(QDir(folder), qms);
    }
    const QHash<QString, QVariant> licenseHash = package.data(scLicenses).toHash();
    if (!licenseHash.isEmpty()) {
        // loadLicenses() puts the file name straight behind the directory text, hence the slash
        // added here. The two calls above take a QDir and need none.
        loadLicenses(folder + QLatin1Char('/'), licenseHash);
    }
}

// Fills the component from the record of an installed package. There is no source folder here, so
// no forms, translations or licenses are loaded.
void Component::loadDataFromPackage(const XoUpdater::PackageInfo &package)
{
    // One block for the fourteen values below and "UncompressedSizeSum".
    d->vars.reserve(15);
    setValue(QStringLiteral("Name"), package.name);
    setValue(QStringLiteral("DisplayName"), package.title);
    setValue(QStringLiteral("Description"), package.description);
    setValue(QStringLiteral("Version"), package.version);
    setValue(QStringLiteral("inheritVersionFrom"), package.inheritVersionFrom);
    // The same text as "Version", kept under a second key, so a later write to "Version" leaves
    // the installed version readable.
    setValue(QStringLiteral("InstalledVersion"), package.version);
    setValue(QStringLiteral("LastUpdateDate"), package.lastUpdateDate.toString(Qt::TextDate));
    setValue(QStringLiteral("InstallDate"), package.installDate.toString(Qt::TextDate));
    setValue(QStringLiteral("UncompressedSize"), QString::number(package.uncompressedSize));
    // Joined into one text because setValue() splits it again to fill d->dependencies: the entries
    // "a" and "b" become "a,b" and then two entries once more.
    setValue(QStringLiteral("Dependencies"), package.dependencies.join(QLatin1Char(',')));
    setValue(QStringLiteral("ForcedInstallation"),
             package.forcedInstallation ? QStringLiteral("true") : QStringLiteral("false"));
    // The stored value above stays what the package says; noForceInstallation() only keeps the
    // check box free.
    if (package.forcedInstallation && !PackageManagerCore::noForceInstallation()) {
        setCheckable(false);
        setCheckState(Qt::Checked);
    }
    setValue(QStringLiteral("Virtual"), package.virtualComp ? QStringLiteral("true") : QStringLiteral("false"));
    // The tree of the installed components alone keeps the order the
    // repositories gave it.
    setValue(QStringLiteral("SortingPriority"), package.sortingPriority);
    // Besides storing the text, this sets the installed flag in the selection state, which
    // isInstalled() reads.
    setValue(QStringLiteral("CurrentState"), QStringLiteral("Installed"));
}

// Virtual components are never default, whatever their "Default" value says. "script" asks the
// script anew on every call, so the answer can change during a run; any other text has to be
// "true" in some mix of case.
bool Component::isDefault() const
{
    if (isVirtual()) {
        return false;
    }
    const QString defaultValue = d->vars.value(QStringLiteral("Default"));
    if (defaultValue.compare(QLatin1String("script"), Qt::CaseInsensitive) == 0) {
        ScriptEngine *engine = d->scriptEngine();
        if (!engine) {
            return false;
        }
        // A failing script must not break the caller, which may merely be reading
        // value("Default"). The user is told, and the component counts as not default.
        try {
            return engine->callScriptMethod(d->scriptComponent, QStringLiteral("isDefault")).toBool();
        } catch (const Error &error) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), QStringLiteral("isDefaultError"),
                                        tr("Cannot resolve isDefault in %1").arg(name()), error.message(),
                                        QMessageBox::Ok, QMessageBox::NoButton);
            return false;
        }
    }
    return defaultValue.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

bool Component::isVirtual() const
{
    return isTrue(d->vars.value(QStringLiteral("Virtual"), QStringLiteral("false")));
}

bool Component::forcedInstallation() const
{
    // A missing value counts as "false", as it does for "Virtual" above.
    return isTrue(d->vars.value(QStringLiteral("ForcedInstallation"), QStringLiteral("false")));
}

QStringList Component::dependencies() const
{
    return d->dependencies;
}

QStringList Component::autoDependencies() const
{
    return d->autoDependencies;
}

// With "a" stored, adding "b" gives "a, b". Going through setValue() renews the parsed list and
// reports the tree as changed; appending to d->dependencies alone would do neither. An entry that
// is already listed is added again.
void Component::addDependency(const QString &newDependency)
{
    const QString current = d->vars.value(QStringLiteral("Dependencies"));
    setValue(QStringLiteral("Dependencies"),
             current.isEmpty() ? newDependency : current + QStringLiteral(", ") + newDependency);
}

// True when every entry is either about to be installed or installed already. With the entries "a"
// and "b", "a" selected and "b" installed, the component is pulled in; if one of them is missing,
// it is not.
bool Component::isAutoDependOn(const QSet<QString> &componentsToInstall) const
{
    const QStringList entries = autoDependencies();
    // Needed apart from speed: std::all_of() is true for an empty range, so every component
    // without such entries would be installed automatically.
    if (entries.isEmpty()) {
        return false;
    }
    // Each entry against the two sets: a walk over every name would cost
    // each component as much as there are packages.
    const QSet<QString> installed = d->core ? d->core->localInstalledPackageNames() : QSet<QString>();
    return std::all_of(entries.cbegin(), entries.cend(), [&](const QString &entry) {
        return componentsToInstall.contains(entry) || installed.contains(entry);
    });
}

// Works up from the leaves: each child updates its own display and returns its sum. For a parent
// of 10 bytes that is not selected and a child of 5 that is, the parent shows 5; if neither is
// selected, it shows the 15 they would take.
quint64 Component::updateUncompressedSize()
{
    quint64 size = 0;
    const InstallAction action = installAction();
    // KeepInstalled counts as well: the sum is what will be on disk afterwards, not just what this
    // run adds.
    if (action == Install || action == KeepInstalled) {
        size = selectionState()->uncompressedSize;
    }
    // Holding its own copy keeps the loop valid should a receiver of a child's valueChanged()
    // rearrange the children.
    const QList<Component *> children = d->allChildComponents;
    for (Component *child : children) {
        size += child->updateUncompressedSize();
    }
    // What the component and everything below it would take.
    quint64 potential = 0;
    // A list used as a stack replaces recursion here. It starts with this component, so its own
    // size is part of the potential one.
    QList<const Component *> pending{this};
    while (!pending.isEmpty()) {
        const Component *next = pending.takeLast();
        potential += next->selectionState()->uncompressedSize;
        for (const Component *child : qAsConst(next->d->allChildComponents)) {
            pending.append(child);
        }
    }
    showUncompressedSize(size, potential);
    return size;
}

// Shows the size that will be installed or, when that is 0, the potential one.
void Component::showUncompressedSize(quint64 size, quint64 potential)
{
    // Writing the same value and text again would change nothing.
    ComponentState *state = selectionState();
    const quint64 displayed = size > 0 ? size : potential;
    if (showsUncompressedSize(*state, size, displayed)) {
        return;
    }
    // The stored value is the real sum even where the role shows the potential size: with size 0
    // and potential 2048 the table gets "0" and the role the text for 2048.
    setValue(QStringLiteral("UncompressedSizeSum"), QString::number(size));
    // Set after the value, so the text for the displayed size is the last one written.
    setData(sizeText(qint64(displayed)), UncompressedSizeRole);
    state->shownUncompressedSize = size;
    state->shownDisplayedSize = displayed;
    // Has to come last: the setValue() above clears this flag when it stores a new sum.
    state->uncompressedSizeShown = true;
}

bool Component::hasVirtualStateReceivers() const
{
    // The signal is looked up in the meta-object once and kept, since it is the same for all
    // components.
    static const QMetaMethod signal = QMetaMethod::fromSignal(&Component::virtualStateChanged);
    return isSignalConnected(signal);
}

// Carries a value just stored by setValue() over to the item roles. Most keys touch one role;
// "Virtual" also moves the component within its parent.
void Component::updateModelData(const QString &key, const QString &value)
{
    if (key == QLatin1String("Virtual")) {
        setData(isTrue(value) ? PackageManagerCore::virtualComponentsFont() : QFont(), Qt::FontRole);
        // Virtual children go last: the child moves to its new place. Not
        // through appendComponent(), which refuses any child in updater mode,
        // and a mode switched after the tree was built would leave this one
        // taken out of its parent and owned by nobody.
        if (Component *parent = d->parent) {
            // The new "Virtual" text is already in the table, so insertChild() sorts the component
            // into the right group. This also reports the tree as changed.
            parent->insertChild(this);
        }
        // The models hear of it through the core, where a connection of
        // their own would be called: before the receivers connected later.
        // A blocked signal reaches no receiver.
        ComponentSelection *selection = ComponentSelection::of(d->core);
        if (selection && !signalsBlocked()) {
            selection->announceVirtualStateChange(this);
        }
        emit virtualStateChanged();
    }
    if (key == QLatin1String("RemoteDisplayVersion")) {
        showValueAsRole(RemoteDisplayVersionRole);
    }
    if (key == QLatin1String("DisplayName")) {
        showValueAsRole(Qt::DisplayRole);
    }
    if (key == QLatin1String("DisplayVersion")) {
        showValueAsRole(DisplayVersionRole);
    }
    if (key == QLatin1String("ReleaseDate")) {
        showValueAsRole(ReleaseDateRole);
    }
    if (key == QLatin1String("UncompressedSize")) {
        // Shows the stored sum, not the new size itself. The sum catches up with the new size at
        // the next updateUncompressedSize().
        setData(sizeText(d->vars.value(QStringLiteral("UncompressedSizeSum")).toLongLong()), UncompressedSizeRole);
    }
    // The tooltip is made from the description and the update text together, and it is renewed
    // after every stored value, whatever its key.
    const QString updateText = d->vars.value(QStringLiteral("UpdateText"));
    if (d->core && d->core->isUpdater() && !updateText.isEmpty()) {
        // Kept as made: the translation it holds stays the one of now.
        setData(d->vars.value(QStringLiteral("Description")) + QLatin1String("<br><br>") + tr("Update Info: ")
                    + updateText,
                Qt::ToolTipRole);
    } else {
        // Only setValue() writes the description, and it comes here.
        showDescriptionAsToolTip();
    }
}

PackageManagerCore *Component::packageManagerCore() const
{
    return d->core;
}

Component *Component::parentComponent() const
{
    return d->parent;
}

// The parent takes ownership: it deletes the child in its destructor unless removeComponent() or
// another parent takes the child first. A child that has a parent is moved, not shared.
void Component::appendComponent(Component *component)
{
    if (d->core && d->core->isUpdater()) {
        throw Error(tr("Components cannot have children in updater mode."));
    }
    if (!component || component == this) {
        qWarning() << "Refusing to append a null component or a component to itself.";
        return;
    }
    insertChild(component);
}

// Ends with the same children as one appendComponent() after another, but sorts once. With A
// visible and v1 virtual here, appending v2 and B gives the visible children A, B and the full
// list A, B, v1, v2.
void Component::appendComponents(const QList<Component *> &components)
{
    // Tested before anything is touched, so a refusal leaves both this component and the given
    // ones unchanged.
    if (d->core && d->core->isUpdater()) {
        throw Error(tr("Components cannot have children in updater mode."));
    }
    QList<Component *> added;
    QList<Component *> addedVirtual;
    QSet<Component *> seen;
    for (Component *component : components) {
        if (!component || component == this) {
            qWarning() << "Refusing to append a null component or a component to itself.";
            continue;
        }
        if (seen.contains(component)) {
            continue;
        }
        // A component listed twice is taken at its first place; a second pass would put it into
        // the lists twice.
        seen.insert(component);
        // The former parent may be this component itself. Taking the child out here, before the
        // virtual tail is read below, keeps it from appearing twice.
        if (Component *previous = component->d->parent) {
            component->d->parent = nullptr;
            previous->d->childComponents.removeAll(component);
            previous->d->allChildComponents.removeAll(component);
        }
        (component->isVirtual() ? addedVirtual : added).append(component);
        component->d->parent = this;
    }
    if (seen.isEmpty()) {
        return;
    }
    treeChanged(d->core);
    // Appended one by one, each append sorts the visible children and keeps
    // the virtual ones behind them in the order they came.
    const QList<Component *> virtualTail = d->allChildComponents.mid(d->childComponents.size());
    d->childComponents.append(added);
    // With only virtual components added, the visible ones are still in order and need no sorting.
    if (!added.isEmpty()) {
        SortingPriorityGreaterThan::sort(d->childComponents);
    }
    // The rule both lists follow: the full list starts with the visible children in their sorted
    // order, and the virtual ones follow. The mid() calls that pick out the virtual tail depend on
    // it.
    d->allChildComponents = d->childComponents + virtualTail + addedVirtual;
    // A check box shows a partial state only where there are visible children to be partly
    // selected. Virtual children alone do not count.
    setTristate(!d->childComponents.isEmpty());
}

// Moves a child in without the checks of appendComponent(). It serves new children as well as a
// present child whose "Virtual" value changed.
void Component::insertChild(Component *component)
{
    treeChanged(d->core);
    // Take it out first, so that a child appended here again is not doubled
    // (and not removed again below).
    if (Component *previous = component->d->parent) {
        component->d->parent = nullptr;
        previous->d->childComponents.removeAll(component);
        previous->d->allChildComponents.removeAll(component);
    }
    if (component->isVirtual()) {
        // Goes to the end and stays out of the visible list, so virtual children keep the order in
        // which they arrived.
        d->allChildComponents.append(component);
    } else {
        // Read before the new child joins childComponents: afterwards the size would be one too
        // high and the first virtual child would be lost.
        const QList<Component *> virtualTail = d->allChildComponents.mid(d->childComponents.size());
        d->childComponents.append(component);
        SortingPriorityGreaterThan::sort(d->childComponents);
        d->allChildComponents = d->childComponents + virtualTail;
    }
    component->d->parent = this;
    setTristate(!d->childComponents.isEmpty());
}

// Takes out a direct child and ignores anything else, deeper descendants included. The child is
// not deleted; the caller becomes responsible for it.
void Component::removeComponent(Component *component)
{
    if (!component || component->d->parent != this) {
        return;
    }
    treeChanged(d->core);
    component->d->parent = nullptr;
    d->childComponents.removeAll(component);
    d->allChildComponents.removeAll(component);
    setTristate(!d->childComponents.isEmpty());
}

namespace {

// A component's children, then each child's descendants in turn, into one
// list: a list per level would copy every component once for each of its
// ancestors. Nothing below a component of an updater.
void appendDescendants(const ComponentPrivate *d, QList<Component *> &result)
{
    if (d->core && d->core->isUpdater()) {
        return;
    }
    // All direct children go in before anything below them. For a component with children B and C,
    // where B has a child D, the result is B, C, D.
    result.append(d->allChildComponents);
    for (const Component *child : d->allChildComponents) {
        appendDescendants(child->componentPrivate(), result);
    }
}

} // namespace

QList<Component *> Component::visibleChildComponents() const
{
    // Without the virtual children, sorted by priority and display name.
    return d->childComponents;
}

QList<Component *> Component::allChildComponents() const
{
    // The visible children first, then the virtual ones. In updater mode descendantComponents() is
    // empty, but this list is returned as it is.
    return d->allChildComponents;
}

QList<Component *> Component::descendantComponents() const
{
    QList<Component *> result;
    appendDescendants(d.get(), result);
    return result;
}

// From here on the destructor leaves the operations alive, so whoever performed them can keep
// using them.
void Component::markAsPerformedInstallation()
{
    d->installationPerformed = true;
}

bool Component::isSelected() const
{
    // The namespace has to be spelled out: inside the class the plain name finds this member,
    // which takes no arguments, and hides the free function.
    return Vantle::isSelected(*selectionState());
}

bool Component::isSelectedForInstallation() const
{
    return Vantle::isSelectedForInstallation(*selectionState());
}

void Component::setInstalled()
{
    setValue(QStringLiteral("CurrentState"), QStringLiteral("Installed"));
}

bool Component::isInstalled() const
{
    // Reads the flag setValue() derives from "CurrentState". A component without any state is
    // neither installed here nor uninstalled in isUninstalled().
    return selectionState()->installed;
}

bool Component::installationRequested() const
{
    return installAction() == Install;
}

void Component::setUninstalled()
{
    // The change of text also clears the installed flag, by way of setValue().
    setValue(QStringLiteral("CurrentState"), QStringLiteral("Uninstalled"));
}

bool Component::isUninstalled() const
{
    return d->vars.value(QStringLiteral("CurrentState")) == QLatin1String("Uninstalled");
}

bool Component::uninstallationRequested() const
{
    // The rule depends on the mode, so the updater flag is passed along; without a core the
    // component counts as outside updater mode.
    return Vantle::uninstallationRequested(*selectionState(), d->core && d->core->isUpdater());
}

bool Component::isFromOnlineRepository() const
{
    return !d->repositoryUrl.isEmpty();
}

void Component::setUpdateAvailable(bool isUpdateAvailable)
{
    selectionState()->updateAvailable = isUpdateAvailable;
}

bool Component::updateRequested() const
{
    return Vantle::updateRequested(*selectionState());
}

bool Component::componentChangeRequested() const
{
    return updateRequested() || isSelectedForInstallation() || uninstallationRequested();
}

QUrl Component::repositoryUrl() const
{
    return d->repositoryUrl;
}

void Component::setRepositoryUrl(const QUrl &url)
{
    d->repositoryUrl = url;
}

QStringList Component::archives() const
{
    const QString folder = QStringLiteral("installer://%1/").arg(name());
    const QDir dir(folder);
    if (!dir.exists()) {
        return {};
    }
    QStringList result;
    const QStringList entries = dir.entryList();
    // The archives a repository offers are those of the version the run
    // installs: an older one the installer carries in the same folder
    // ("0.9data.7z" beside the downloaded "1.0data.7z") is not extracted
    // over them.
    const QStringList downloaded = isFromOnlineRepository() ? d->downloadableArchives : QStringList();
    for (const QString &entry : entries) {
        // An empty list means no restriction: a component that is not from a repository, or one
        // that names no archives, gets every entry of its folder.
        if (downloaded.isEmpty() || downloaded.contains(entry)) {
            result.append(folder + entry);
        }
    }
    return result;
}

// Makes the operations on the first request and returns the same list afterwards. With automatic
// creation switched off, it returns just what was added by hand.
QList<XoUpdater::UpdateOperation *> Component::operations()
{
    if (d->autoCreateOperations && !d->operationsCreated) {
        // Marks the operations as created itself, which keeps the next call from doing all this
        // again.
        createOperations();
        XoUpdater::UpdateOperationFactory &factory = XoUpdater::UpdateOperationFactory::instance();
        ComponentPrivate::Rare &rare = d->rareMembers();
        // The stored pointer keeps this to one per component. It is appended after the component's
        // own operations, as is the license operation below.
        if (!rare.minimumProgressOperation) {
            rare.minimumProgressOperation = factory.createInstance(QStringLiteral("MinimumProgress"));
            rare.minimumProgressOperation->setValue(QStringLiteral("component"), name());
            d->operations.append(rare.minimumProgressOperation);
        }
        // Made only for a component that has licenses. The map gives it, for each key, the file
        // name and the text read by loadLicenses().
        if (!rare.licenses.isEmpty() && !rare.licenseOperation) {
            rare.licenseOperation = factory.createInstance(QStringLiteral("License"));
            rare.licenseOperation->setValue(QStringLiteral("installer"), QVariant::fromValue(d->core));
            rare.licenseOperation->setValue(QStringLiteral("component"), name());
            QVariantMap licenses;
            for (const QPair<QString, QString> &license : qAsConst(rare.licenses)) {
                licenses.insert(license.first, license.second);
            }
            rare.licenseOperation->setValue(QStringLiteral("licenses"), licenses);
            d->operations.append(rare.licenseOperation);
        }
    }
    return d->operations;
}

// Makes an operation and gives it the core, its arguments and the component's name, but does not
// add it: until addOperation() takes it, the caller owns it. Null means the factory knows no such
// name.
XoUpdater::UpdateOperation *Component::createOperation(const QString &operationName, const QStringList &parameters)
{
    XoUpdater::UpdateOperation *operation = XoUpdater::UpdateOperationFactory::instance().createInstance(operationName);
    if (!operation) {
        const QMessageBox::StandardButton answer = MessageBoxHandler::critical(
            MessageBoxHandler::currentBestSuitParent(), QStringLiteral("OperationDoesNotExistError"), tr("Error"),
            tr("Error: Operation %1 does not exist").arg(operationName), QMessageBox::Abort | QMessageBox::Ignore,
            QMessageBox::NoButton);
        // Abort marks the whole creation as failed, which operationsCreatedSuccessfully() reports.
        // With Ignore the one operation is left out and the rest goes on.
        if (answer == QMessageBox::Abort) {
            d->operationsCreatedSuccessfully = false;
        }
        return nullptr;
    }
    if (operation->name() == QLatin1String("Delete")) {
        operation->setValue(QStringLiteral("performUndo"), false);
    }
    operation->setValue(QStringLiteral("installer"), QVariant::fromValue(d->core));
    // Placeholders are expanded here, when the operation is made. This is where the "@TargetDir@"
    // that the built-in Extract, Copy and Mkdir calls pass becomes a real folder.
    operation->setArguments(d->core ? d->core->replaceVariables(parameters) : parameters);
    operation->setValue(QStringLiteral("component"), name());
    return operation;
}

// The component now owns the operation, until markAsPerformedInstallation() is called. Operations
// run in the order they are added here, so one that needs another has to follow it.
void Component::addOperation(XoUpdater::UpdateOperation *operation)
{
    d->operations.append(operation);
    if (RemoteClient::instance().isActive()) {
        operation->setValue(QStringLiteral("admin"), true);
    }
}

// What all script forms below end in. False tells the script that no operation was added because
// the name is unknown.
bool Component::addOperationFromScript(const QString &operationName, const QStringList &parameters, bool elevated)
{
    XoUpdater::UpdateOperation *operation = createOperation(operationName, parameters);
    if (!operation) {
        return false;
    }
    addOperation(operation);
    // Asks for "admin" whether or not the remote client is active, while addOperation() does so
    // only if it is.
    if (elevated) {
        operation->setValue(QStringLiteral("admin"), true);
    }
    return true;
}

// One overload for each number of arguments from none to ten, and one that takes a list. The
// counted forms go through keepAll() so that null arguments hold their places; the list form
// passes its list on unchanged.
#define VANTLE_ADD_OPERATION_FORMS(method, elevated)                                                                 \
    bool Component::method(const QString &o) { return addOperationFromScript(o, {}, elevated); }                    \
    bool Component::method(const QString &o, const QString &p1)                                                     \
    {                                                                                                                \
        return addOperationFromScript(o, keepAll({p1}), elevated);                                                   \
    }                                                                                                                \
    bool Component::method(const QString &o, const QString &p1, const QString &p2)                                  \
    {                                                                                                                \
        return addOperationFromScript(o, keepAll({p1, p2}), elevated);                                               \
    }                                                                                                                \
    bool Component::method(const QString &o, const QString &p1, const QString &p2, const QString &p3)               \
    {                                                                                                                \
        return addOperationFromScript(o, keepAll({p1, p2, p3}), elevated);                                           \
    }                                                                                                                \
    bool Component::method(const QString &o, const QString &p1, const QString &p2, const QString &p3,               \
                           const QString &p4)                                                                        \
    {                                                                                                                \
        return addOperationFromScript(o, keepAll({p1, p2, p3, p4}), elevated);                                       \
    }                                                                                                                \
    bool Component::method(const QString &o, const QString &p1, const QString &p2, const QString &p3,               \
                           const QString &p4, const QString &p5)                                                     \
    {                                                                                                                \
        return addOperationFromScript(o, keepAll({p1, p2, p3, p4, p5}), elevated);                                   \
    }                                                                                                                \
    bool Component::method(const QString &o, const QString &p1, const QString &p2, const QString &p3,               \
                           const QString &p4, const QString &p5, const QString &p6)                                  \
    {                                                                                                                \
        return addOperationFromScript(o, keepAll({p1, p2, p3, p4, p5, p6}), elevated);                               \
    }                                                                                                                \
    bool Component::method(const QString &o, const QString &p1, const QString &p2, const QString &p3,               \
                           const QString &p4, const QString &p5, const QString &p6, const QString &p7)               \
    {                                                                                                                \
        return addOperationFromScript(o, keepAll({p1, p2, p3, p4, p5, p6, p7}), elevated);                           \
    }                                                                                                                \
    bool Component::method(const QString &o, const QString &p1, const QString &p2, const QString &p3,               \
                           const QString &p4, const QString &p5, const QString &p6, const QString &p7,               \
                           const QString &p8)                                                                        \
    {                                                                                                                \
        return addOperationFromScript(o, keepAll({p1, p2, p3, p4, p5, p6, p7, p8}), elevated);                       \
    }                                                                                                                \
    bool Component::method(const QString &o, const QString &p1, const QString &p2, const QString &p3,               \
                           const QString &p4, const QString &p5, const QString &p6, const QString &p7,               \
                           const QString &p8, const QString &p9)                                                     \
    {                                                                                                                \
        return addOperationFromScript(o, keepAll({p1, p2, p3, p4, p5, p6, p7, p8, p9}), elevated);                   \
    }                                                                                                                \
    bool Component::method(const QString &o, const QString &p1, const QString &p2, const QString &p3,               \
                           const QString &p4, const QString &p5, const QString &p6, const QString &p7,               \
                           const QString &p8, const QString &p9, const QString &p10)                                 \
    {                                                                                                                \
        return addOperationFromScript(o, keepAll({p1, p2, p3, p4, p5, p6, p7, p8, p9, p10}), elevated);              \
    }                                                                                                                \
    bool Component::method(const QString &o, const QStringList &parameters)                                         \
    {                                                                                                                \
        return addOperationFromScript(o, parameters, elevated);                                                      \
    }

// Each line defines twelve methods, which must match the declarations in the class. The second set
// differs only in marking its operations "admin".
VANTLE_ADD_OPERATION_FORMS(addOperation, false)
VANTLE_ADD_OPERATION_FORMS(addElevatedOperation, true)

#undef VANTLE_ADD_OPERATION_FORMS

bool Component::operationsCreatedSuccessfully() const
{
    return d->operationsCreatedSuccessfully;
}

bool Component::autoCreateOperations() const
{
    return d->autoCreateOperations;
}

void Component::setAutoCreateOperations(bool autoCreateOperations)
{
    // Takes effect only before the first operations() call that creates them; what was already
    // made stays in the list.
    d->autoCreateOperations = autoCreateOperations;
}

void Component::beginInstallation()
{
    if (ScriptEngine *engine = d->scriptEngine()) {
        engine->callScriptMethod(d->scriptComponent, QStringLiteral("beginInstallation"));
    }
}

// Lets the script make the operations. If its hook answers undefined, every archive of the
// component is handled by createOperationsForArchive(), which asks the script again for each one.
void Component::createOperations()
{
    ScriptEngine *engine = d->scriptEngine();
    const QJSValue result = engine ? engine->callScriptMethod(d->scriptComponent, scriptCreateOperations)
                                   : QJSValue(QJSValue::UndefinedValue);
    if (result.isUndefined()) {
        const QStringList archiveList = archives();
        for (const QString &archive : archiveList) {
            createOperationsForArchive(archive);
        }
    }
    // Set at the end, so an exception from the script or from an archive leaves it false and the
    // next operations() call starts over.
    d->operationsCreated = true;
}

// Decides in this order: checksum files are skipped, the script may take over, archives are
// extracted into the target folder, and anything else is copied by createOperationsForPath().
void Component::createOperationsForArchive(const QString &archive)
{
    if (isChecksumCompanion(archive)) {
        return;
    }
    if (ScriptEngine *engine = d->scriptEngine()) {
        const QJSValue result =
            engine->callScriptMethod(d->scriptComponent, scriptCreateOperationsForArchive, {QJSValue(archive)});
        if (!result.isUndefined()) {
            return;
        }
    }
    // A broken archive is extracted all the same: the extraction fails with the reason, where a copy would
    // install the undecodable file and report success.
    if (Lib7z::isSupportedArchive(archive) || Lib7z::isMeantAsArchive(archive)) {
        if (XoUpdater::UpdateOperation *operation =
                createOperation(QStringLiteral("Extract"), {archive, QStringLiteral("@TargetDir@")})) {
            addOperation(operation);
        }
    } else {
        createOperationsForPath(archive);
    }
}

// Installs a file with Copy and a folder with Mkdir and a call of itself for each entry. The
// script's hook is asked for every single path on the way down, so it can take over one file or a
// whole subfolder.
void Component::createOperationsForPath(const QString &path)
{
    if (isChecksumCompanion(path)) {
        return;
    }
    if (ScriptEngine *engine = d->scriptEngine()) {
        const QJSValue result =
            engine->callScriptMethod(d->scriptComponent, scriptCreateOperationsForPath, {QJSValue(path)});
        if (!result.isUndefined()) {
            return;
        }
    }
    // The target mirrors the path below the component's own folder; anything
    // else would copy unrelated local files into the installation.
    const QString prefix = QStringLiteral("installer://%1/").arg(name());
    if (!path.startsWith(prefix)) {
        qWarning() << "Ignoring a path outside the component's folder:" << path;
        return;
    }
    const QString target = QStringLiteral("@TargetDir@") + path.mid(prefix.size() - 1);
    const QFileInfo info(path);
    if (info.isFile()) {
        if (XoUpdater::UpdateOperation *operation = createOperation(QStringLiteral("Copy"), {path, target})) {
            addOperation(operation);
        }
    } else if (info.isDir()) {
        // Keeps the user interface responding while a large tree is walked. Events are handled in
        // here, so other code can run between two folders.
        QCoreApplication::processEvents();
        // Added before the folder's contents, so the directory exists when the operations for its
        // files run.
        if (XoUpdater::UpdateOperation *operation = createOperation(QStringLiteral("Mkdir"), {target})) {
            addOperation(operation);
        }
        // Hidden and system entries are asked for because a plain listing leaves them out. Without
        // NoDotAndDotDot the walk would enter "." and never end.
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            createOperationsForPath(it.next());
        }
    }
}

void Component::registerPathForUninstallation(const QString &path, bool wipe)
{
    d->rareMembers().pathsForUninstallation.append(qMakePair(path, wipe));
}

QList<QPair<QString, bool>> Component::pathsForUninstallation() const
{
    // Getters of the rare members use rareOrNull() and answer with an empty value, so merely
    // asking allocates nothing. Setters go through rareMembers(), which creates the block.
    const ComponentPrivate::Rare *rare = d->rareOrNull();
    return rare ? rare->pathsForUninstallation : QList<QPair<QString, bool>>();
}

void Component::addDownloadableArchive(const QString &path)
{
    qDebug() << "addDownloadable" << path;
    // Stored with the version in front: at version "1.0", "data.7z" becomes "1.0data.7z", the file
    // name archives() compares with. The version therefore has to be set before an archive is
    // added.
    d->downloadableArchives.append(d->vars.value(QStringLiteral("Version")) + path);
}

void Component::removeDownloadableArchive(const QString &path)
{
    // Compares with the stored form, version included: "1.0data.7z" removes what
    // addDownloadableArchive("data.7z") stored at version 1.0.
    d->downloadableArchives.removeAll(path);
}

QStringList Component::downloadableArchives() const
{
    return d->downloadableArchives;
}

void Component::addStopProcessForUpdateRequest(const QString &process)
{
    d->rareMembers().stopProcessForUpdateRequests.append(process);
}

void Component::removeStopProcessForUpdateRequest(const QString &process)
{
    // With no rare members there is nothing to remove, and the test avoids creating them for that.
    if (d->rareOrNull()) {
        d->rareMembers().stopProcessForUpdateRequests.removeAll(process);
    }
}

// Requests are not counted: asking twice lists the process twice, and a single withdrawal removes
// both entries.
void Component::setStopProcessForUpdateRequest(const QString &process, bool requested)
{
    if (requested) {
        addStopProcessForUpdateRequest(process);
    } else {
        removeStopProcessForUpdateRequest(process);
    }
}

QStringList Component::stopProcessForUpdateRequests() const
{
    const ComponentPrivate::Rare *rare = d->rareOrNull();
    return rare ? rare->stopProcessForUpdateRequests : QStringList();
}

// Loads the script the package names from the component's own folder. A component without a
// script, or without a source folder, is left as it is, and no error is raised.
void Component::loadComponentScript()
{
    const QString script = d->vars.value(QStringLiteral("Script"));
    if (localTempPath().isEmpty() || script.isEmpty()) {
        return;
    }
    loadComponentScript(QStringLiteral("%1/%2/%3").arg(localTempPath(), name(), script));
}

// Loads the file, keeps the resulting script object for all later hook calls, and then announces
// it. Unlike the hook calls, which do without an engine, this throws when there is none.
void Component::loadComponentScript(const QString &fileName)
{
    ScriptEngine *engine = d->scriptEngine();
    if (!engine) {
        throw Error(tr("Cannot load the script of component %1 without a package manager core.").arg(name()));
    }
    // The script's "component" is this object itself, handed over through a
    // global that lives only while the script loads: a lookup by name would
    // miss replaced components and names holding "-", which no reference
    // can name.
    static const QString handover = QStringLiteral("__vantleLoadingComponent");
    QJSValue global = engine->globalObject();
    global.setProperty(handover, engine->newQObject(this));
    // Removes the global again on every way out, also when loadInContext() throws. The next
    // component's script would otherwise start with a leftover of this one.
    struct Handover {
        QJSValue &global;
        ~Handover() { global.deleteProperty(handover); }
    } guard{global};
    // The script gets its own variable "component", set from the global, so it keeps its reference
    // after the global is deleted.
    d->scriptComponent = engine->loadInContext(QStringLiteral("Component"), fileName,
                                               QStringLiteral("var component = %1; component.name;").arg(handover));
    // Sent once the script object is in place, so receivers can already call its methods. The
    // retranslation that follows gives the script's texts the current language.
    emit loaded();
    languageChanged();
}

void Component::languageChanged()
{
    if (ScriptEngine *engine = d->scriptEngine()) {
        engine->callScriptMethod(d->scriptComponent, QStringLiteral("retranslateUi"));
    }
}

// Loads the forms that match the given name patterns. A file that cannot be opened or built
// throws; the widgets loaded before it are already stored and stay.
void Component::loadUserInterfaces(const QDir &directory, const QStringList &uis)
{
    // Widgets cannot exist without a QApplication. A run with just a QCoreApplication therefore
    // skips the forms instead of failing.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        return;
    }
    QDirIterator it(directory.path(), uis, QDir::Files);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(tr("Could not open the requested UI file '%1'. Error: %2")
                            .arg(file.fileName(), file.errorString()));
        }
        QUiLoader &loader = sharedUiLoader();
        loader.setTranslationEnabled(true);
        // Makes the loaded forms translate their texts again when the application's language
        // changes.
        loader.setLanguageChangeEnabled(true);
        QWidget *widget = loader.load(&file, nullptr);
        if (!widget) {
            throw Error(tr("Could not load the requested UI file '%1'. Error: %2")
                            .arg(file.fileName(), loader.errorString()));
        }
        if (ScriptEngine *engine = d->scriptEngine()) {
            engine->newQObject(widget);
        }
        // Filed under the object name set in the form, which is the name userInterface() expects.
        // The widget was loaded without a parent, so the private data deletes it unless another
        // owner has done so first.
        d->rareMembers().userInterfaces.insert(widget->objectName(), widget);
    }
}

// Installs the translation files that fit the first language of the user's locale and, if the
// settings list translations, that list as well.
void Component::loadTranslations(const QDir &directory, const QStringList &qms)
{
    const QStringList configured = d->core ? d->core->settings().translations() : QStringList();
    const QStringList uiLanguages = QLocale().uiLanguages();
    const QString language = uiLanguages.isEmpty() ? QStringLiteral("en") : uiLanguages.first();

    QDirIterator it(directory.path(), qms, QDir::Files);
    while (it.hasNext()) {
        const QString fileName = it.next();
        const QString baseName = QFileInfo(fileName).baseName();
        // The file's base name has to be the start of the language: for "de-DE" the file "de.qm"
        // fits, "fr.qm" does not.
        if (!language.startsWith(baseName, Qt::CaseInsensitive)) {
            continue;
        }
        if (!configured.isEmpty()) {
            // An empty list in the settings allows every language. Otherwise an entry such as
            // "de.qm" lets the base name "de" through.
            const bool wanted = std::any_of(configured.cbegin(), configured.cend(), [&baseName](const QString &entry) {
                return entry.startsWith(baseName, Qt::CaseInsensitive);
            });
            if (!wanted) {
                continue;
            }
        }
        // Belongs to the component, so its translations end with it: a QTranslator takes itself
        // out of the application when it is destroyed.
        auto *translator = new QTranslator(this);
        if (translator->load(fileName)) {
            QCoreApplication::installTranslator(translator);
        } else {
            delete translator;
        }
    }
}

// Reads each listed license, in the user's language where such a file exists. A refused name is
// skipped with a warning, while a file that cannot be opened throws.
void Component::loadLicenses(const QString &directory, const QHash<QString, QVariant> &licenseHash)
{
    for (auto it = licenseHash.cbegin(); it != licenseHash.cend(); ++it) {
        const QString listedName = it.value().toString();
        if (!LicenseOperation::isSafeFileName(listedName)) {
            qWarning() << "Refusing the license file" << listedName << "of component" << name()
                       << "that does not lie inside its folder.";
            continue;
        }
        // The listed file is the fallback when no translated one is found.
        QString fileName = directory + listedName;
        const QFileInfo listed(listedName);
        const QStringList languages = QLocale().uiLanguages();
        for (const QString &language : languages) {
            // The listed file serves for English, so the search stops there. With the languages
            // German, English, French, a German file is looked for and a French one is not.
            if (QLocale(language).language() == QLocale::English) {
                break;
            }
            bool found = false;
            const QStringList candidates = localeCandidates(language.toLower());
            for (const QString &candidate : candidates) {
                // The language goes between the base name and the full suffix: "license.txt" with
                // candidate "de" becomes "license_de.txt", and "gpl.v3.txt" becomes
                // "gpl_de.v3.txt".
                const QString localized = QStringLiteral("%1%2_%3.%4")
                                              .arg(directory, listed.baseName(), candidate, listed.completeSuffix());
                if (QFileInfo::exists(localized)) {
                    fileName = localized;
                    found = true;
                    break;
                }
            }
            if (found) {
                break;
            }
        }
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(tr("Could not open the requested license file '%1'. Error: %2")
                            .arg(fileName, file.errorString()));
        }
        // Kept under the listed name even if the text came from a translated file, so the name
        // does not vary with the user's language.
        d->rareMembers().licenses.insert(it.key(), qMakePair(listedName, QString::fromUtf8(file.readAll())));
    }
}

QStringList Component::userInterfaces() const
{
    const ComponentPrivate::Rare *rare = d->rareOrNull();
    return rare ? rare->userInterfaces.keys() : QStringList();
}

// Null for an unknown name and also for a widget that has been destroyed since, which the QPointer
// notices.
QWidget *Component::userInterface(const QString &name) const
{
    const ComponentPrivate::Rare *rare = d->rareOrNull();
    return rare ? rare->userInterfaces.value(name).data() : nullptr;
}

QHash<QString, QPair<QString, QString>> Component::licenses() const
{
    const ComponentPrivate::Rare *rare = d->rareOrNull();
    return rare ? rare->licenses : QHash<QString, QPair<QString, QString>>();
}

void Component::setValidatorCallbackName(const QString &name)
{
    // A null name on a component without rare members would change nothing, so none are created
    // for it. If they exist, a null name clears the callback.
    if (!name.isNull() || d->rareOrNull()) {
        d->rareMembers().validatorCallbackName = name;
    }
}

// Without a callback the page counts as valid. With one, its answer decides, and neither a missing
// engine nor a failing script lets the page pass.
bool Component::validatePage()
{
    const QString callbackName = d->rareOrNull() ? d->rareOrNull()->validatorCallbackName : QString();
    if (callbackName.isEmpty()) {
        return true;
    }
    ScriptEngine *engine = d->scriptEngine();
    if (!engine) {
        return false;
    }
    try {
        return engine->callScriptMethod(d->scriptComponent, callbackName).toBool();
    } catch (const Error &error) {
        // Called from the wizard's event handling: an exception must not
        // reach Qt's event loop.
        qCritical() << "The page validator" << callbackName << "of component" << name()
                    << "failed:" << error.message();
        return false;
    }
}

void Component::setRepositoryCredentials(const QString &username, const QString &password)
{
    // Most repositories have none: the pair of null texts every component
    // answers anyway.
    if (!username.isNull() || !password.isNull() || d->rareOrNull()) {
        d->rareMembers().repositoryCredentials = qMakePair(username, password);
    }
}

QPair<QString, QString> Component::repositoryCredentials() const
{
    // Two null texts when no credentials were set, the same pair that storing null ones would
    // give.
    const ComponentPrivate::Rare *rare = d->rareOrNull();
    return rare ? rare->repositoryCredentials : QPair<QString, QString>();
}

void Component::setChecksumRequired(bool required)
{
    d->checksumRequired = required;
}

bool Component::checksumRequired() const
{
    return d->checksumRequired;
}

// Writes the component's name and main states for the log, one per line. The pointer is used
// unchecked and must not be null.
QDebug operator<<(QDebug dbg, Component *component)
{
    const auto flag = [](bool on) { return on ? "true" : "false"; };
    dbg << "component: " << component->name() << "\n";
    dbg << "\tisSelected: \t" << flag(component->isSelected()) << "\n";
    dbg << "\tisInstalled: \t" << flag(component->isInstalled()) << "\n";
    dbg << "\tisUninstalled: \t" << flag(component->isUninstalled()) << "\n";
    dbg << "\tupdateRequested: \t" << flag(component->updateRequested()) << "\n";
    dbg << "\tinstallationRequested: \t" << flag(component->installationRequested()) << "\n";
    dbg << "\tuninstallationRequested: \t" << flag(component->uninstallationRequested()) << "\n";
    return dbg;
}

} // namespace Vantle

// The meta-object calls the script forms in ComponentPrivate, so it is built
// where that class is complete.
#include "moc_component.cpp"
