#pragma once

#include <QDate>
#include <QObject>
#include <QStringList>
#include <QVector>

#include <memory>

namespace XoUpdater {

// One installed component as the installed-components record keeps it.
struct PackageInfo
{
    QString name;
    QString pixmap;
    QString title;
    QString description;
    QString version;
    QString inheritVersionFrom;
    QStringList dependencies;
    QDate lastUpdateDate;
    QDate installDate;
    bool forcedInstallation = false;
    bool virtualComp = false;
    quint64 uncompressedSize = 0;
    // The package's "SortingPriority" as its description gave it: the order
    // of the installed components when no repository can be read.
    QString sortingPriority;
};

// The installed-components record (root element "Packages"): read when its
// file name is set, changed in memory, and written back by writeToDisk() only
// when modified. Reading never throws; error() and errorString() tell the
// result. Writing goes through a new file beside it, so a failed write keeps
// the old record whole and the changes pending. Nothing writes it but writeToDisk():
// changes still pending when it is destroyed are dropped, since a run that
// failed may have put another file back under its name. Main thread only.
class PackagesInfo : public QObject
{
    Q_OBJECT

public:
    enum Error {
        NoError = 0,
        NotYetReadError = 1,
        CouldNotReadPackageFileError = 2,
        InvalidXmlError = 3,
        InvalidContentError = 4
    };

    explicit PackagesInfo(QObject *parent = nullptr);
    ~PackagesInfo() override;

    void setFileName(const QString &fileName);
    QString fileName() const;

    // With a file name set, a missing file (code 1) counts as valid.
    bool isValid() const;
    int error() const;
    QString errorString() const;

    void setApplicationName(const QString &name);
    QString applicationName() const;
    void setApplicationVersion(const QString &version);
    QString applicationVersion() const;

    // Changes whenever the list of packages does: read, changed in memory
    // or replaced.
    quint64 revision() const;
    int packageInfoCount() const;
    // A default record for an index out of range.
    PackageInfo packageInfo(int index) const;
    QVector<PackageInfo> packageInfos() const;
    int findPackageInfo(const QString &name) const;

    bool installPackage(const QString &name, const QString &version, const QString &title = QString(),
                        const QString &description = QString(), const QStringList &dependencies = QStringList(),
                        bool forcedInstallation = false, bool virtualComp = false, quint64 uncompressedSize = 0,
                        const QString &inheritVersionFrom = QString(), const QString &sortingPriority = QString());
    bool updatePackage(const QString &name, const QString &version, const QDate &date);
    bool removePackage(const QString &name);
    void clearPackageInfoList();
    // Replaces the list with infos as they are, dates included: a record
    // taken with packageInfos() comes back unchanged.
    void setPackageInfos(const QVector<PackageInfo> &infos);

    // Writes the record when it is modified and there is something to keep:
    // an empty list never creates a new file. A failed write keeps the old
    // file and the modified flag, so a later call tries again; it is logged
    // as a warning and answered with false and the reason in errorString
    // (null allowed). Nothing to write is success.
    bool writeToDisk(QString *errorString = nullptr);
    // The name that writeToDisk() of an earlier build wrote the record
    // under before it renamed it into place, cleared first: a run still
    // names it in its journal, which a start of such a build may carry
    // out. writeToDisk() now passes through the first free name of
    // "<file>.new[.N]", made exclusively and named in the run's journal
    // before it is made: an entry of the user's at such a name stays.
    static QString temporaryFileName(const QString &fileName);

public slots:
    void refresh();

signals:
    void reset();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace XoUpdater
