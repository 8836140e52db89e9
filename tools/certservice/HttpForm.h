#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// application/x-www-form-urlencoded bodies and query strings.
class HttpForm {
public:
    // Splits at "&" and "=", percent-decodes names and values ("+" is a
    // space). False with a message for a bad escape or a repeated name.
    static bool parse(const QByteArray& text, QMap<QByteArray, QByteArray>* fields, QString* error);
    // Strict percent-decoding: "%" must be followed by two hex digits.
    static bool percentDecode(const QByteArray& in, QByteArray* out);
};
