#pragma once

// Lets tests compare engine results as ErrorCode: QCOMPARE(rc,
// ErrorCode::HistoryDamaged) prints both codes as numbers when it fails, and
// data tables can carry ErrorCode columns.

#include <QByteArray>
#include <QMetaType>

#include "engine/app/ErrorCode.h"

Q_DECLARE_METATYPE(ErrorCode)

// Found by QTest through argument-dependent lookup (ErrorCode lives in the
// global namespace).
inline char* toString(ErrorCode code) {
    return qstrdup(QByteArray::number(toInt(code)).constData());
}
