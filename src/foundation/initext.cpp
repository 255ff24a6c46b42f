/*
 * Builds the whole text of an INI file in memory, one line per map entry in the order of the map's
 * keys. Each value takes two steps: it first becomes Qt's textual form, with an @ marker where
 * plain text cannot carry it, and that text is then escaped and appended to the growing result.
 * Lists go through the same two steps element by element, so a comma inside an element stays apart
 * from the separators.
 */
#include "foundation/initext.h"

#include <QDataStream>

namespace Vantle {

namespace {

// The text of a value as Qt's settings class writes it into an INI file,
// in its escaping (QSettings reads it back as the same value).
QString iniValueString(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // Latin-1 maps each byte to the character of the same value, so no byte is lost before the
        // escaping step.
        return QLatin1String("@ByteArray(") + QLatin1String(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
    case QMetaType::QString: {
        QString text = value.toString();
        if (text.contains(QChar::Null)) {
            text = QLatin1String("@String(") + text + QLatin1Char(')');
        } else if (text.startsWith(QLatin1Char('@'))) {
            // A leading @ marks a typed value, so a literal one is doubled: "@home" becomes
            // "@@home".
            text.prepend(QLatin1Char('@'));
        }
        return text;
    }
    default: {
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            // The serialised bytes depend on the stream version, so it is fixed here and must
            // match the reader's.
            stream.setVersion(QDataStream::Qt_4_0);
            stream << value;
        }
        return QLatin1String("@Variant(") + QLatin1String(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
    }
}

void appendIniEscaped(const QString &text, QByteArray *result)
{
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    // Where this value begins in the shared buffer: quotes must go around it, not around the key
    // before it.
    const int start = result->size();
    for (const QChar character : text) {
        const ushort ch = character.unicode();
        if (ch == ';' || ch == ',' || ch == '=') {
            needsQuotes = true;
        }
        // After a numeric escape a hexadecimal digit would join its number.
        if (escapeNextIfDigit && ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))) {
            *result += "\\x" + QByteArray::number(ch, 16);
            // The flag stays set, so a whole run of hexadecimal digits is escaped: U+00E9 followed
            // by "a1" gives \xe9\x61\x31.
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            *result += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            *result += "\\a";
            break;
        case '\b':
            *result += "\\b";
            break;
        case '\f':
            *result += "\\f";
            break;
        case '\n':
            *result += "\\n";
            break;
        case '\r':
            *result += "\\r";
            break;
        case '\t':
            *result += "\\t";
            break;
        case '\v':
            *result += "\\v";
            break;
        case '"':
        case '\\':
            *result += '\\';
            *result += char(ch);
            break;
        default:
            if (ch <= 0x1F || ch >= 0x7F) {
                *result += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else {
                *result += char(ch);
            }
        }
    }
    // Unquoted, a comma would split the value and blanks at its ends would be lost on reading.
    if (needsQuotes ||
        (start < result->size() && (result->at(start) == ' ' || result->at(result->size() - 1) == ' '))) {
        result->insert(start, '"');
        *result += '"';
    }
}

} // namespace

QByteArray iniFileText(const QMap<QString, QVariant> &values)
{
    QByteArray text = "[General]\n";
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        text += it.key().toLatin1() + '=';
        const QVariant &value = it.value();
        // A QVariantList with exactly one element takes the other branch and is serialised whole;
        // written as a lone element it would read back as a plain value.
        if (value.userType() == QMetaType::QStringList ||
            (value.userType() == QMetaType::QVariantList && value.toList().size() != 1)) {
            const QVariantList list = value.toList();
            if (list.isEmpty()) {
                text += "@Invalid()";
            }
            for (int i = 0; i < list.size(); ++i) {
                if (i != 0) {
                    text += ", ";
                }
                appendIniEscaped(iniValueString(list.at(i)), &text);
            }
        } else {
            appendIniEscaped(iniValueString(value), &text);
        }
        text += '\n';
    }
    return text;
}

} // namespace Vantle
