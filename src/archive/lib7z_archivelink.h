#pragma once

#include "archive/sevenzip_com.h"

#include <QString>
#include <QVector>

namespace Lib7z {

class FormatRegistry;

// One opened archive level: its handler, its format and the name it is known by (the archive's file
// path for the outermost level, the inner name below a Split level).
struct Arc
{
    Abi::ComPtr<Abi::IInArchive> archive;
    int formatIndex = -1;
    QString path;

    // The item's path as the archive stores it. Formats that store no name (xz, lzma) get the archive's
    // name without its last extension, as 7-Zip names them.
    Abi::HRESULT itemPath(Abi::UInt32 index, QString *result) const;
    Abi::HRESULT isItemFolder(Abi::UInt32 index, bool *folder) const;

    const FormatRegistry *registry = nullptr;
};

// Why no registered format opened the data, as 7-Zip tells it.
enum class OpenFailure {
    None,
    NotArchive,        // no registered format recognises the data
    Encrypted,         // the headers are encrypted; no password is given
    UnsupportedMethod, // the headers use a method or feature the plug-in lacks
    HeadersError,      // the data is of a format but its headers are damaged
    UnexpectedEnd,     // the data ends early: truncated, or a volume is missing
};

// An open archive with format detection among the registered formats, opened over our stream. A Split
// archive adds the inner archive as a second level; arcs().last() holds the content.
// Not thread-safe: one thread at a time.
class ArchiveLink
{
public:
    ArchiveLink();
    ~ArchiveLink();
    ArchiveLink(const ArchiveLink &) = delete;
    ArchiveLink &operator=(const ArchiveLink &) = delete;

    // filePath names the archive (extension order, xz item names, Split volumes beside it); it may be
    // empty. Does not take ownership of stream; it adds references of its own. S_OK when a level opened,
    // S_FALSE when no registered format accepts the data, another code when reading failed.
    Abi::HRESULT open(const FormatRegistry &registry, Abi::IInStream *stream, const QString &filePath);
    void close();

    const QVector<Arc> &arcs() const { return m_arcs; }
    // Why the last open() gave S_FALSE; only meaningful then.
    OpenFailure failure() const { return m_failure; }

private:
    Abi::HRESULT openLevel(const FormatRegistry &registry, Abi::IInStream *stream, const QString &name,
                           bool allowSplit);

    QVector<Arc> m_arcs;
    QVector<Abi::ComPtr<Abi::IInStream>> m_streams;
    void noteFailure(Abi::IInArchive *handler, bool passwordAsked, bool signatureMatched);

    QString m_firstVolume;
    OpenFailure m_failure = OpenFailure::None;
};

} // namespace Lib7z
