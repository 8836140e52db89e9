/*
 * Decodes form-urlencoded text into a name-to-value map, refusing bad escapes and repeated names.
 * parse splits the text at each '&', splits every pair at its first '=', and passes both halves
 * through percentDecode, which turns '+' into a space and each "%XY" into one byte.
 */
#include "HttpForm.h"

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace

bool HttpForm::percentDecode(const QByteArray& in, QByteArray* out) {
    QByteArray result;
    result.reserve(in.size());
    for (int i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c == '+') {
            result.append(' ');
        } else if (c == '%') {
            // Fewer than two characters after '%' fail: in "a%4" (size 3) the '%' is at 1, and 3
            // >= 3.
            if (i + 2 >= in.size()) {
                return false;
            }
            const int hi = hexValue(in.at(i + 1));
            const int lo = hexValue(in.at(i + 2));
            if (hi < 0 || lo < 0) {
                return false;
            }
            // "%41" gives 4 * 16 + 1 = 65.
            result.append(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            result.append(c);
        }
    }
    *out = result;
    return true;
}

bool HttpForm::parse(const QByteArray& text, QMap<QByteArray, QByteArray>* fields, QString* error) {
    fields->clear();
    if (text.isEmpty()) {
        return true;
    }
    for (const QByteArray& pair : text.split('&')) {
        // Empty pairs, as in "a=1&&b=2" or after a trailing '&', are skipped.
        if (pair.isEmpty()) {
            continue;
        }
        // Only the first '=' splits, so "a=b=c" gives value "b=c"; a pair without '=' gets an
        // empty value.
        const int eq = pair.indexOf('=');
        QByteArray name;
        QByteArray value;
        if (!percentDecode(eq < 0 ? pair : pair.left(eq), &name) ||
            !percentDecode(eq < 0 ? QByteArray() : pair.mid(eq + 1), &value)) {
            *error = QStringLiteral("bad percent-encoding");
            return false;
        }
        // Names are compared after decoding, so "a" and "%61" count as a repeat.
        if (fields->contains(name)) {
            *error = QStringLiteral("repeated field: %1").arg(QString::fromUtf8(name));
            return false;
        }
        fields->insert(name, value);
    }
    return true;
}
