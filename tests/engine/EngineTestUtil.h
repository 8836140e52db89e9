#pragma once

// Helpers shared by the engine tests: a private HOME, the openssl command
// line tool as an independent oracle, and reading the log.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/engine/ErrorCodeTest.h"
#include "tests/support/ToolRun.h"

#include <string>

namespace EngineTestUtil {

using ProcessResult = ToolRun;

// Runs `openssl <args>` with input on stdin; waits at most 60 s.
inline ProcessResult openssl(const QStringList& args, const QByteArray& input = QByteArray()) {
    return ToolRun::run(QStringLiteral("openssl"), args, input);
}

// Points HOME at the temporary directory; call first in initTestCase.
inline void useHome(const QTemporaryDir& home) {
    QVERIFY(home.isValid());
    qputenv("HOME", QFile::encodeName(home.path()));
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return f.readAll();
}

inline bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return f.write(data) == data.size();
}

// $HOME/quenta/LmCertUtil/log/LmCertUtil.log
inline QString logPath() {
    return QDir::homePath() + QStringLiteral("/quenta/LmCertUtil/log/LmCertUtil.log");
}

inline QByteArray readLog() {
    return readFile(logPath());
}

} // namespace EngineTestUtil
