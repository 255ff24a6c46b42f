#include "operations/textfileedit.h"

#include "operations/keptasidejournal.h"

#include <QFile>
#include <QTextCodec>

namespace Vantle {

namespace TextFileEdit {

bool read(const QString &path, QString *text, QString *reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (reason) {
            *reason = file.errorString();
        }
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (reason) {
            *reason = file.errorString();
        }
        return false;
    }
    // The locale may not be UTF-8 where the installer runs (a plain "C"
    // locale under sudo); the files it edits are.
    QTextCodec *codec = QTextCodec::codecForUtfText(bytes, QTextCodec::codecForName("UTF-8"));
    // The byte-order mark is consumed here and not written back.
    *text = codec->toUnicode(bytes);
    return true;
}

bool write(const QString &path, const QString &text)
{
    return KeptAsideJournal::rewrite(path, text.toUtf8(), nullptr);
}

} // namespace TextFileEdit

} // namespace Vantle
