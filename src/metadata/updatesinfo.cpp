/*
 * Reads an Updates.xml in one forward pass into a list of package records, and offers the result
 * through UpdatesInfo. setFileName() starts the work: parseFile() opens the file and judges its
 * form, parseStream() walks the children of the root element, and parsePackageUpdateElement()
 * builds and checks one record. All of them write to one UpdatesInfoData, whose error field
 * decides isValid(). A fault in the form of the document takes precedence over a fault in its
 * content, and the text helpers rely on the reader standing on a start tag when they are called.
 */
#include "metadata/updatesinfo.h"
#include "metadata/updatesinfo_p.h"

#include "foundation/utils.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>

namespace XoUpdater {

namespace Internal {

// Tries the languages in the user's order, and for each one its candidates in turn; the first hit
// wins. The table's keys have to be in lower case. A null text means that there is no translation,
// while an empty one that was found is returned as such.
QString translationFor(const QHash<QString, QString> &table, const QStringList &uiLanguages)
{
    for (const QString &language : uiLanguages) {
        const QStringList candidates = Vantle::localeCandidates(language.toLower());
        for (const QString &candidate : candidates) {
            const auto it = table.constFind(candidate);
            if (it != table.constEnd()) {
                return it.value();
            }
        }
    }
    return QString();
}

// Expects the reader on a start tag and leaves it on the matching end tag. Text inside nested
// elements is included: a Description of "a <b>b</b> c" gives "a b c".
QString elementText(QXmlStreamReader &reader)
{
    QString text;
    // Character data between two pieces of markup: a tree drops it when it is
    // white space only.
    QString run;
    // Decides about a run as a whole, because the reader may deliver one text in several pieces.
    // Testing each piece would lose a blank that arrives alone in the middle of a sentence.
    const auto endRun = [&text, &run] {
        if (!run.trimmed().isEmpty()) {
            text += run;
        }
        run.clear();
    };
    // The depth starts at 1 for the element the reader stands on and reaches 0 at its own end tag.
    for (int depth = 1; depth > 0 && !reader.atEnd();) {
        switch (reader.readNext()) {
        case QXmlStreamReader::Characters:
            if (reader.isCDATA()) {
                // Kept as it is, white space or not.
                endRun();
                text += reader.text();
            } else {
                run += reader.text();
            }
            break;
        case QXmlStreamReader::StartElement:
            endRun();
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            endRun();
            --depth;
            break;
        // The partial text is of no use: the reader's error stays set, and parseFile() discards
        // the document for it.
        case QXmlStreamReader::Invalid:
            return text;
        default:
            endRun();
            break;
        }
    }
    // An element without text gives an empty text that is not null, so that translationFor() can
    // keep null for "not found".
    if (text.isNull()) {
        return QLatin1String("");
    }
    // Kept per package for the whole run: no room to spare.
    if (text.capacity() > text.size()) {
        text.squeeze();
    }
    return text;
}

} // namespace Internal

class UpdatesInfoData : public QSharedData
{
    Q_DECLARE_TR_FUNCTIONS(XoUpdater::UpdatesInfoData)

public:
    enum Error {
        NoError = 0,
        NotYetReadError = 1,
        CouldNotReadUpdateInfoFileError = 2,
        InvalidXmlError = 3,
        InvalidContentError = 4
    };

    // Not NoError, so an object that was never given a file is invalid.
    int error = NotYetReadError;
    QString errorMessage;
    QString updateXmlFile;
    QString applicationName;
    QString applicationVersion;
    QList<UpdateInfo> updateInfoList;
    // The user-interface languages the descriptions are chosen for: asked
    // once per document, not once per package.
    QStringList uiLanguages;
    // One copy of each element name for all records of the document: every
    // package carries the same dozen keys.
    QSet<QString> keys;

    // Short values repeat from package to package (versions, dates, flags,
    // sizes) and within one (a name as display name): one copy each, while
    // the document is read.
    QSet<QString> values;

    // Returns a text equal to the one given, but sharing the buffer of its first occurrence.
    // Longer texts are returned as they are and not remembered, since they rarely repeat and would
    // only fill the set.
    QString value(const QString &text)
    {
        if (text.isEmpty() || text.size() > 32) {
            return text;
        }
        const auto it = values.constFind(text);
        if (it != values.cend()) {
            return *it;
        }
        values.insert(text);
        return text;
    }

    QString key(const QString &name)
    {
        const auto it = keys.constFind(name);
        if (it != keys.cend()) {
            return *it;
        }
        keys.insert(name);
        return name;
    }

    void parseFile(const QString &updateXmlFile);
    void parseStream(QXmlStreamReader &reader);
    bool parsePackageUpdateElement(QXmlStreamReader &reader);
    void setInvalidContentError(const QString &detail);
};

// Overwrites an earlier error, so its callers leave the parsing right after it.
void UpdatesInfoData::setInvalidContentError(const QString &detail)
{
    error = InvalidContentError;
    errorMessage = tr("Updates.xml contains invalid content: %1").arg(detail);
}

// Leaves the object valid only if the file can be opened, is not too large, is well-formed and has
// the expected content. Each failure sets its own error and message.
void UpdatesInfoData::parseFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        error = CouldNotReadUpdateInfoFileError;
        errorMessage = tr("Could not read \"%1\"").arg(fileName);
        return;
    }
    // A description is a list of packages; one this large is a hostile or
    // broken server, and the document tree would take many times its size.
    if (file.size() > UpdatesInfo::MaximumFileSize) {
        error = CouldNotReadUpdateInfoFileError;
        errorMessage = tr("Could not read \"%1\": it is larger than %2 MiB.")
                           .arg(fileName)
                           .arg(UpdatesInfo::MaximumFileSize / (1024 * 1024));
        return;
    }

    QXmlStreamReader reader(&file);
    // Element and attribute names as written, "xml:lang" included.
    reader.setNamespaceProcessing(false);
    parseStream(reader);
    // Checked last, so it replaces a content error found on the way. After a mere content error
    // the packages read before it stay in the list, and isValid() is what tells that they must not
    // be used.
    if (reader.hasError()) {
        // A document that is not well-formed says nothing, also not before its fault.
        applicationName.clear();
        applicationVersion.clear();
        updateInfoList.clear();
        error = InvalidXmlError;
        errorMessage = tr("Parse error in %1 at %2, %3: %4")
                           .arg(fileName, QString::number(reader.lineNumber()), QString::number(reader.columnNumber()),
                                reader.errorString());
    }
}

// Fills the fields from the document and sets NoError at the very end. Faults in the form are not
// reported here; they stay in the reader for parseFile().
void UpdatesInfoData::parseStream(QXmlStreamReader &reader)
{
    uiLanguages = QLocale().uiLanguages();
    keys.clear();
    // Only while the document is read.
    struct ValuesCleaner
    {
        QSet<QString> &values;
        // Runs on each return below. The texts themselves live on in the records that share them.
        ~ValuesCleaner() { values = QSet<QString>(); }
    } valuesCleaner{values};
    // The first fault in the content is the one reported; the rest of the
    // document is still read, as it must be well-formed all through.
    const auto readToEnd = [&reader] {
        // atEnd() is also true after an error, so a broken document ends the loop too.
        while (!reader.atEnd()) {
            reader.readNext();
        }
    };
    // The condition does the work: it skips the XML declaration, comments and a document type
    // until the root element.
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) {
    }
    // No element at all, as in an empty file. The reader has an error by then, which parseFile()
    // reports.
    if (!reader.isStartElement()) {
        readToEnd();
        return;
    }
    if (reader.qualifiedName() != QLatin1String("Updates")) {
        setInvalidContentError(
            tr("Root element %1 unexpected, should be \"Updates\".").arg(reader.qualifiedName().toString()));
        readToEnd();
        return;
    }

    // Moves from one child of the root to the next and ends at the root's end tag or at an error.
    // Every branch has to consume its element up to the end tag; otherwise the next call would
    // descend into that element and take its children for children of the root.
    while (reader.readNextStartElement()) {
        // Refers to the reader's own buffer and is valid only until the reader moves, so it must
        // not be used after a branch has read on.
        const QStringRef tagName = reader.qualifiedName();
        if (tagName == QLatin1String("ApplicationName")) {
            applicationName = Internal::elementText(reader);
        } else if (tagName == QLatin1String("ApplicationVersion")) {
            applicationVersion = Internal::elementText(reader);
        } else if (tagName == QLatin1String("PackageUpdate")) {
            if (!parsePackageUpdateElement(reader)) {
                readToEnd();
                return;
            }
        } else {
            reader.skipCurrentElement();
        }
    }
    // Reads what follows the root's end tag as well: a second root element, for example, makes the
    // document malformed.
    readToEnd();
    if (reader.hasError()) {
        return;
    }

    // An element that is present but empty is treated like a missing one.
    if (applicationName.isEmpty()) {
        setInvalidContentError(tr("ApplicationName element is missing."));
        return;
    }
    if (applicationVersion.isEmpty()) {
        setInvalidContentError(tr("ApplicationVersion element is missing."));
        return;
    }

    // The one place where the object becomes valid.
    error = NoError;
    errorMessage.clear();
}

// Names and versions become file and folder names and parts of URLs (meta
// archive URLs, local repositories), so a repository must not be able to
// point them elsewhere, also not through percent-encoding.
static QStringList readings(const QString &text)
{
    // The text as written and the text decoded once, because the same name may be used as a folder
    // name and as part of a URL. "a%2Fb" has no separator as written, but its second reading is
    // "a/b".
    return {text, QUrl::fromPercentEncoding(text.toUtf8())};
}

static bool hasSeparator(const QString &text)
{
    // The backslash counts on every platform, since Windows takes it as a separator.
    return text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\'));
}

// A name is a folder of its own: no separator, no "..", and never empty or ".".
bool UpdatesInfo::isSafeName(const QString &text)
{
    // Both readings have to pass: "org.foo" does, "a..b" fails as written, and "%2E%2E" fails
    // because it decodes to "..".
    for (const QString &reading : readings(text)) {
        if (hasSeparator(reading) || reading.contains(QLatin1String("..")) || reading.isEmpty()
            || reading == QLatin1String(".")) {
            return false;
        }
    }
    return true;
}

// A version is only a part of a file name: "1..2" is harmless, a separator or
// a whole "." or ".." is not.
bool UpdatesInfo::isSafeVersion(const QString &text)
{
    // Unlike a name, a version may be empty.
    for (const QString &reading : readings(text)) {
        if (hasSeparator(reading) || reading == QLatin1String(".") || reading == QLatin1String("..")) {
            return false;
        }
    }
    return true;
}

namespace {

// Shared by the parser's branches and ownPackageElements(), so that both use the same spelling.
const QString scUpdateFile = QStringLiteral("UpdateFile");
const QString scReleaseNotes = QStringLiteral("ReleaseNotes");

} // namespace

QStringList UpdatesInfo::ownPackageElements()
{
    return {scUpdateFile, scReleaseNotes, QStringLiteral("SHA1")};
}

// Expects the reader on the PackageUpdate start tag. Returns true with the reader on its end tag
// and one record appended; false means a content error that has been set or an error in the
// reader. When an element occurs twice in a package, the later value replaces the earlier one.
bool UpdatesInfoData::parsePackageUpdateElement(QXmlStreamReader &reader)
{
    UpdateInfo info;
    QHash<QString, QString> descriptionByLanguage;

    while (reader.readNextStartElement()) {
        const QString tagName = reader.qualifiedName().toString();
        if (tagName == scReleaseNotes) {
            // Stored as a QUrl, not as text, so readers of the record get a value of another type
            // here.
            info.data.insert(key(tagName), QUrl(Internal::elementText(reader), QUrl::TolerantMode));
        } else if (tagName == QLatin1String("Licenses")) {
            QVariantMap licenses;
            while (reader.readNextStartElement()) {
                if (reader.qualifiedName() == QLatin1String("License")) {
                    const QXmlStreamAttributes attributes = reader.attributes();
                    licenses.insert(attributes.value(QLatin1String("name")).toString(),
                                    attributes.value(QLatin1String("file")).toString());
                }
                // Done for a License as well: its attributes are all that is used, and the inner
                // loop needs the reader on the end tag.
                reader.skipCurrentElement();
            }
            // A package without licenses gets no key at all, instead of an empty map.
            if (!licenses.isEmpty()) {
                info.data.insert(QStringLiteral("Licenses"), licenses);
            }
        } else if (tagName == QLatin1String("Version")) {
            // Read before the text, because elementText() moves the reader off the start tag and
            // its attributes. The key is present for each Version element, with an empty text when
            // the attribute is missing.
            info.data.insert(QStringLiteral("inheritVersionFrom"),
                             value(reader.attributes().value(QLatin1String("inheritVersionFrom")).toString()));
            info.data.insert(key(tagName), value(Internal::elementText(reader)));
        } else if (tagName == QLatin1String("Description")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            const bool hasLanguage = attributes.hasAttribute(QLatin1String("xml:lang"));
            // In lower case to match the lookup in translationFor(). A Description without a
            // language counts as English in the table.
            const QString language =
                hasLanguage ? attributes.value(QLatin1String("xml:lang")).toString().toLower() : QStringLiteral("en");
            const QString text = Internal::elementText(reader);
            // The text without a language is also the fallback. With a plain "A" and a "de" text
            // "B", the record ends up with "B" if "de" is the first match for the user's
            // languages, and with "A" if nothing matches. If all texts have a language and none
            // matches, the record has no Description.
            if (!hasLanguage) {
                info.data.insert(QStringLiteral("Description"), text);
            }
            descriptionByLanguage.insert(language, text);
        } else if (tagName == scUpdateFile) {
            const QXmlStreamAttributes attributes = reader.attributes();
            // Only the two sizes are taken from this element; they stay texts, and a missing
            // attribute gives an empty one.
            info.data.insert(QStringLiteral("CompressedSize"),
                             value(attributes.value(QLatin1String("CompressedSize")).toString()));
            info.data.insert(QStringLiteral("UncompressedSize"),
                             value(attributes.value(QLatin1String("UncompressedSize")).toString()));
            reader.skipCurrentElement();
        } else {
            // Any other element becomes a text under its own name, so new elements reach the
            // record without a change here.
            info.data.insert(key(tagName), value(Internal::elementText(reader)));
        }
    }
    // The loop above also ends at a fault in the form, with a record that may be cut off. Checking
    // it for missing elements would then blame the wrong thing.
    if (reader.hasError()) {
        return false;
    }

    const QString translation = Internal::translationFor(descriptionByLanguage, uiLanguages);
    // Tests for null and not for empty: a translation that is present but empty still replaces the
    // fallback.
    if (!translation.isNull()) {
        info.data.insert(QStringLiteral("Description"), translation);
    }

    // These three checks ask only whether the element is present. An empty Name is refused further
    // down, while an empty ReleaseDate is accepted.
    if (!info.data.contains(QStringLiteral("Name"))) {
        setInvalidContentError(tr("PackageUpdate element without Name"));
        return false;
    }
    if (!info.data.contains(QStringLiteral("Version"))) {
        setInvalidContentError(tr("PackageUpdate element without Version"));
        return false;
    }
    if (!info.data.contains(QStringLiteral("ReleaseDate"))) {
        setInvalidContentError(tr("PackageUpdate element without ReleaseDate"));
        return false;
    }

    const QString name = info.data.value(QStringLiteral("Name")).toString();
    if (!UpdatesInfo::isSafeName(name)) {
        setInvalidContentError(
            tr("PackageUpdate element with Name \"%1\": a name must not contain \"/\", \"\\\" or \"..\"").arg(name));
        return false;
    }
    const QString version = info.data.value(QStringLiteral("Version")).toString();
    if (!UpdatesInfo::isSafeVersion(version)) {
        setInvalidContentError(tr("PackageUpdate element %1 with Version \"%2\": a version must not contain \"/\", "
                                  "\"\\\" or \"..\"")
                                   .arg(name, version));
        return false;
    }

    // Appended after all checks, so the list never holds a record that failed one.
    updateInfoList.append(info);
    return true;
}

UpdatesInfo::UpdatesInfo()
    : d(new UpdatesInfoData)
{
}

// Defaulted here, where UpdatesInfoData is a complete type.
UpdatesInfo::UpdatesInfo(const UpdatesInfo &other) = default;
UpdatesInfo &UpdatesInfo::operator=(const UpdatesInfo &other) = default;
UpdatesInfo::~UpdatesInfo() = default;

void UpdatesInfo::setFileName(const QString &fileName)
{
    // The same name is not read again, even if the file has changed or the first attempt failed.
    // An empty name given to a new object does nothing either, and the object stays unread.
    if (d->updateXmlFile == fileName) {
        return;
    }
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->updateInfoList.clear();
    // Kept even when reading fails, so a file name that is not empty says that a read was tried,
    // not that it succeeded.
    d->updateXmlFile = fileName;
    d->parseFile(fileName);
}

QString UpdatesInfo::fileName() const
{
    return d->updateXmlFile;
}

bool UpdatesInfo::isValid() const
{
    return d->error == UpdatesInfoData::NoError;
}

QString UpdatesInfo::errorString() const
{
    return d->errorMessage;
}

QString UpdatesInfo::applicationName() const
{
    return d->applicationName;
}

QString UpdatesInfo::applicationVersion() const
{
    return d->applicationVersion;
}

int UpdatesInfo::updateInfoCount() const
{
    return d->updateInfoList.count();
}

UpdateInfo UpdatesInfo::updateInfo(int index) const
{
    // An index out of range gives an empty record instead of an assertion.
    if (index < 0 || index >= d->updateInfoList.count()) {
        return UpdateInfo();
    }
    return d->updateInfoList.at(index);
}

QList<UpdateInfo> UpdatesInfo::updatesInfo() const
{
    // The returned list shares its data with this object and stays usable after the object is
    // gone.
    return d->updateInfoList;
}

} // namespace XoUpdater
