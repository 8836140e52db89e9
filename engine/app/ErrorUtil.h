#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include "engine/app/ErrorCode.h"

// Error catalogue: turns an error code into the message shown to the user.
class ErrorUtil : public QObject {
    Q_OBJECT
public:
    explicit ErrorUtil(QObject* parent = nullptr);

    // The whole catalogue (filled on first use).
    static QMap<int, QString> getErrorMap();
    // The message for a code, or the code as a decimal number if it has none.
    static QString errorMsgByErrorCode(int code);
    static QString errorMsgByErrorCode(ErrorCode code);
};
