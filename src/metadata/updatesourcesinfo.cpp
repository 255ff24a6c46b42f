/*
 * Keeps an ordered list of update sources in memory and mirrors it in an XML file. refresh() does
 * the loading: it writes pending changes, empties the list, fills it from the document's elements
 * and reports the outcome through error(), errorString() and the reset signal. Adding and removing
 * change the list in memory and set the modified flag; the file is written later, by the next
 * refresh() or the destructor, if the flag is set and there is a file name.
 */
#include "metadata/updatesourcesinfo.h"

#include "server/atomicsave.h"

#include <QDomDocument>
#include <QFile>
#include <QTextStream>

#include <algorithm>

namespace XoUpdater {

// Besides the priority, parsed is left out too, so a source is still found in the list after
// takeParsed() emptied its description.
bool operator==(const UpdateSourceInfo &lhs, const UpdateSourceInfo &rhs)
{
    return lhs.name == rhs.name && lhs.title == rhs.title && lhs.description == rhs.description
           && lhs.url == rhs.url;
}

bool UpdateSourceInfoPriorityHigherThan(const UpdateSourceInfo &lhs, const UpdateSourceInfo &rhs)
{
    // Strictly greater: of two equal priorities neither goes before the other, as std::stable_sort
    // requires of its predicate.
    return lhs.priority > rhs.priority;
}

struct UpdateSourcesInfo::Private
{
    bool modified = false;
    // Starts as not yet read, so isValid() is false until refresh() has run.
    int error = NotYetReadError;
    QString fileName;
    QString errorMessage;
    QList<UpdateSourceInfo> updateSourceInfoList;

    void saveChanges();
    void addUpdateSourceFrom(const QDomElement &sourceE);
};

void UpdateSourcesInfo::Private::addUpdateSourceFrom(const QDomElement &sourceE)
{
    // An element with no children adds no entry, while one with only unknown child elements adds a
    // source with empty fields.
    if (!sourceE.hasChildNodes()) {
        return;
    }
    // The priority is not read from the file: a loaded source keeps the default -1, and the file's
    // order stands until addUpdateSourceInfo() sorts.
    UpdateSourceInfo info;
    for (QDomNode childNode = sourceE.firstChild(); !childNode.isNull(); childNode = childNode.nextSibling()) {
        const QDomElement childE = childNode.toElement();
        if (childE.isNull()) {
            // Comments and text between the elements convert to a null element.
            continue;
        }
        const QString tagName = childE.tagName();
        // A repeated tag overwrites the earlier value, and unknown tags are ignored.
        if (tagName == QLatin1String("Name")) {
            info.name = childE.text();
        } else if (tagName == QLatin1String("Title")) {
            info.title = childE.text();
        } else if (tagName == QLatin1String("Description")) {
            info.description = childE.text();
        } else if (tagName == QLatin1String("Url")) {
            info.url = QUrl(childE.text(), QUrl::TolerantMode);
        }
    }
    updateSourceInfoList.append(info);
}

static void addTextChild(QDomElement *parent, const QString &tag, const QString &text)
{
    QDomElement element = parent->ownerDocument().createElement(tag);
    element.appendChild(parent->ownerDocument().createTextNode(text));
    parent->appendChild(element);
}

void UpdateSourcesInfo::Private::saveChanges()
{
    // Without a file name the flag stays set, since nothing was written.
    if (!modified || fileName.isEmpty()) {
        return;
    }

    QDomDocument doc;
    QDomElement rootE = doc.createElement(QStringLiteral("UpdateSources"));
    doc.appendChild(rootE);

    for (const UpdateSourceInfo &info : qAsConst(updateSourceInfoList)) {
        QDomElement infoE = doc.createElement(QStringLiteral("UpdateSource"));
        rootE.appendChild(infoE);
        addTextChild(&infoE, QStringLiteral("Name"), info.name);
        addTextChild(&infoE, QStringLiteral("Title"), info.title);

        QDomElement descriptionE = doc.createElement(QStringLiteral("Description"));
        // Text that starts like markup goes into a CDATA section, which stores it without
        // escaping; text() reads both forms back alike.
        if (!info.description.isEmpty() && info.description.startsWith(QLatin1Char('<'))) {
            descriptionE.appendChild(doc.createCDATASection(info.description));
        } else {
            descriptionE.appendChild(doc.createTextNode(info.description));
        }
        infoE.appendChild(descriptionE);

        addTextChild(&infoE, QStringLiteral("Url"), info.url.toString());
    }

    // Encoded first: a text stream on the file would drop a short write
    // silently. Saved as a whole, so a failed save leaves the old list.
    QByteArray data;
    {
        // The inner scope ends the stream before data is used: its destructor flushes the buffered
        // text into the byte array.
        QTextStream stream(&data);
        doc.save(stream, 2);
    }
    QString reason;
    if (!Vantle::saveFileAtomically(fileName, data, &reason)) {
        error = CouldNotSaveChangesError;
        errorMessage = UpdateSourcesInfo::tr("Could not save changes to \"%1\": %2").arg(fileName, reason);
        return;
    }

    if (error == CouldNotSaveChangesError) {
        error = NoError;
        errorMessage.clear();
    }
    modified = false;
}

UpdateSourcesInfo::UpdateSourcesInfo(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
}

UpdateSourcesInfo::~UpdateSourcesInfo()
{
    d->saveChanges();
}

void UpdateSourcesInfo::setFileName(const QString &fileName)
{
    // The same name does not reload; call refresh() for that. An empty name on a new object equals
    // the initial one, so isValid() stays false.
    if (d->fileName == fileName) {
        return;
    }
    d->fileName = fileName;
    refresh();
}

QString UpdateSourcesInfo::fileName() const
{
    return d->fileName;
}

bool UpdateSourcesInfo::isValid() const
{
    return d->error == NoError;
}

int UpdateSourcesInfo::error() const
{
    return d->error;
}

QString UpdateSourcesInfo::errorString() const
{
    return d->errorMessage;
}

bool UpdateSourcesInfo::isModified() const
{
    return d->modified;
}

void UpdateSourcesInfo::setModified(bool modified)
{
    // Clearing the flag keeps pending changes out of the file, and the next refresh() then drops
    // them from the list as well.
    d->modified = modified;
}

int UpdateSourcesInfo::updateSourceInfoCount() const
{
    return d->updateSourceInfoList.count();
}

UpdateSourceInfo UpdateSourcesInfo::updateSourceInfo(int index) const
{
    if (index < 0 || index >= d->updateSourceInfoList.count()) {
        return UpdateSourceInfo();
    }
    return d->updateSourceInfoList.at(index);
}

UpdatesInfo UpdateSourcesInfo::takeParsed(int index)
{
    if (index < 0 || index >= d->updateSourceInfoList.count()) {
        return UpdatesInfo();
    }
    UpdateSourceInfo &info = d->updateSourceInfoList[index];
    const UpdatesInfo parsed = info.parsed;
    // Leaves an empty description behind, so a second call returns that. The modified flag is not
    // touched, as parsed is not saved.
    info.parsed = UpdatesInfo();
    return parsed;
}

void UpdateSourcesInfo::addUpdateSourceInfo(const UpdateSourceInfo &info)
{
    // A listed source keeps its old priority here; to change it, remove the source first and add
    // it again.
    if (d->updateSourceInfoList.contains(info)) {
        return;
    }
    // Appended last, then sorted: a new source of priority 5 added to 10, 5, 1 ends up behind the
    // existing 5.
    d->updateSourceInfoList.append(info);
    // Stable: sources of equal priority keep the order they were added in,
    // which decides between their equal offers.
    std::stable_sort(d->updateSourceInfoList.begin(), d->updateSourceInfoList.end(),
                     UpdateSourceInfoPriorityHigherThan);
    emit updateSourceInfoAdded(info);
    d->modified = true;
}

void UpdateSourcesInfo::removeUpdateSourceInfo(const UpdateSourceInfo &info)
{
    if (!d->updateSourceInfoList.contains(info)) {
        return;
    }
    // Matches by operator==, so the caller's copy may carry another priority than the listed
    // source.
    d->updateSourceInfoList.removeAll(info);
    emit updateSourceInfoRemoved(info);
    d->modified = true;
}

void UpdateSourcesInfo::refresh()
{
    // Must come before the clear, or the emptied list would be written over the file.
    d->saveChanges();
    d->updateSourceInfoList.clear();

    QFile file(d->fileName);
    // A missing file counts as a valid, empty list. An empty file name ends here too, so
    // refreshing a list held in memory empties it.
    if (!file.exists()) {
        d->error = NoError;
        d->errorMessage.clear();
        // As on the other exits, sent after the list and the error state are settled, so a
        // connected slot reads the final result.
        emit reset();
        return;
    }

    if (!file.open(QIODevice::ReadOnly)) {
        d->errorMessage = tr("Could not read \"%1\"").arg(d->fileName);
        d->error = CouldNotReadSourceFileError;
        emit reset();
        return;
    }

    QDomDocument doc;
    QString parseErrorMessage;
    int parseErrorLine = 0;
    int parseErrorColumn = 0;
    if (!doc.setContent(&file, false, &parseErrorMessage, &parseErrorLine, &parseErrorColumn)) {
        d->error = InvalidXmlError;
        // One arg() call with several strings replaces the markers in a single pass, so a "%1"
        // inside the file name is not expanded again.
        d->errorMessage = tr("XML Parse error in %1 at %2, %3: %4")
                              .arg(d->fileName, QString::number(parseErrorLine), QString::number(parseErrorColumn),
                                   parseErrorMessage);
        emit reset();
        return;
    }

    const QDomElement rootE = doc.documentElement();
    if (rootE.tagName() != QLatin1String("UpdateSources")) {
        d->error = InvalidContentError;
        d->errorMessage = tr("%1 contains invalid content: %2")
                              .arg(d->fileName,
                                   tr("Root element %1 unexpected, should be \"UpdateSources\"").arg(rootE.tagName()));
        emit reset();
        return;
    }

    for (QDomNode childNode = rootE.firstChild(); !childNode.isNull(); childNode = childNode.nextSibling()) {
        const QDomElement childE = childNode.toElement();
        if (!childE.isNull() && childE.tagName() == QLatin1String("UpdateSource")) {
            // Appends directly, without the duplicate check, sorting, signal and modified flag of
            // addUpdateSourceInfo().
            d->addUpdateSourceFrom(childE);
        }
    }

    d->error = NoError;
    d->errorMessage.clear();
    emit reset();
}

} // namespace XoUpdater
