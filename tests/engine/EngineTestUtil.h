#pragma once

// Helpers shared by the engine tests: a private HOME, the openssl command
// line tool as an independent oracle, and reading the log.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <string>

namespace EngineTestUtil {

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs `openssl <args>` with input on stdin; waits at most 60 s.
inline ProcessResult openssl(const QStringList& args, const QByteArray& input = QByteArray()) {
    ProcessResult r;
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForStarted(10000)) {
        r.err = "openssl did not start";
        return r;
    }
    if (!input.isEmpty()) {
        p.write(input);
    }
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        r.err = "openssl timed out";
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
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
