#pragma once

#include "archive/sevenzip_com.h"

#include <QByteArray>
#include <QStringList>
#include <QVector>

namespace Lib7z {

class SevenZipPlugin;

// One archive format the system accepts, as the plug-in describes it.
struct ArchiveFormat
{
    QString name;
    Abi::GUID classId{};
    QStringList extensions;    // lower case, without dot
    QStringList addExtensions; // parallel to extensions; "*" = none
    QByteArray signature;      // empty when the format has none
    quint32 signatureOffset = 0;
    quint32 flags = 0;
    Abi::IsArcFunc isArc = nullptr;
};

// The registry of archive formats: the plug-in's handlers restricted to the formats the system registers
// (7z, lzma, lzma86, xz and Split). The plug-in knows many more; a component's plain file must never be
// taken for an archive of one of them. Immutable after construction, so shared across threads.
class FormatRegistry
{
public:
    // Reads the handler table of plugin (not owned; must outlive the registry). Throws
    // SevenZipException "Could not load codecs" when a registered format is missing.
    explicit FormatRegistry(const SevenZipPlugin &plugin);

    // The process-wide registry over SevenZipPlugin::instance(), built by the first archive call: a run that
    // touches no archive never loads the plug-in. Throws SevenZipException; a registry that could not be
    // built is remembered like a plug-in that could not be loaded.
    static const FormatRegistry &instance();

    static QStringList registeredNames();

    const SevenZipPlugin &plugin() const { return *m_plugin; }
    const QVector<ArchiveFormat> &formats() const { return m_formats; }
    // -1 when absent; names compare case-insensitively.
    int indexOf(const QString &name) const;

    // A new handler of the format at index, or a null pointer.
    Abi::ComPtr<Abi::IInArchive> createHandler(int index) const;
    // A new writing handler of the format at index, or a null pointer when the format cannot write.
    Abi::ComPtr<Abi::IOutArchive> createOutHandler(int index) const;

private:
    const SevenZipPlugin *m_plugin;
    QVector<ArchiveFormat> m_formats;
};

} // namespace Lib7z
