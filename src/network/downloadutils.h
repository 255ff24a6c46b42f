#pragma once

// The two file-utility helpers the downloaders need, kept apart until the
// foundation's file utilities provide them.

#include <QString>
#include <QUrl>

namespace Vantle {

// "%1 %2": the size in the largest unit ("bytes", "KiB" up to "YiB") in which
// it is at least 1, with precision decimals. One blank, and none in the unit.
QString humanReadableSize(const qint64 &size, int precision = 2);

// "resource" URLs give the Qt resource path (resource:/a/b gives :/a/b);
// "file" or no scheme the local file; anything else the URL as text.
QString pathFromUrl(const QUrl &url);

} // namespace Vantle
