#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdio>

// The built lmcert, run the way a script runs it: no shell, its own HOME,
// stdin from a byte string, stdout and stderr captured apart. Header-only.
struct LmcertRun {
    int exitCode = -1; // -1: did not start, timed out or crashed
    QByteArray out;
    QByteArray err;
    qint64 elapsedMs = 0;

    static QString program() { return QStringLiteral(LMCERT_BINARY); }

    // Runs lmcert args with HOME = home (and the working directory cwd, if
    // given, and the further variables "NAME=value" of extraEnv); waits at
    // most timeoutMs.
    static LmcertRun run(const QString& home, const QStringList& args,
                         const QByteArray& input = QByteArray(), const QString& cwd = QString(),
                         const QStringList& extraEnv = QStringList(), int timeoutMs = 60000) {
        LmcertRun r;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        for (const QString& variable : extraEnv) {
            const int eq = variable.indexOf(QLatin1Char('='));
            env.insert(variable.left(eq), variable.mid(eq + 1));
        }
        p.setProcessEnvironment(env);
        if (!cwd.isEmpty()) {
            p.setWorkingDirectory(cwd);
        }
        QElapsedTimer timer;
        timer.start();
        p.start(program(), args);
        if (!p.waitForStarted(10000)) {
            r.err = "could not start lmcert";
            return r;
        }
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            r.err = "lmcert timed out";
            return r;
        }
        r.elapsedMs = timer.elapsed();
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        if (r.err.contains("Sanitizer")) {
            // A failure message is cut short by the test framework; a
            // sanitizer report is only useful whole, so it goes out as it is.
            std::fprintf(stderr, "lmcert %s:\n%s\n",
                         args.join(QLatin1Char(' ')).toLocal8Bit().constData(), r.err.constData());
        }
        return r;
    }

    // The last line of stdout, without its line break.
    QString lastLine() const {
        QList<QByteArray> lines = out.trimmed().split('\n');
        return lines.isEmpty() ? QString() : QString::fromUtf8(lines.last());
    }

    // For QVERIFY2: what lmcert said.
    QByteArray describe() const {
        return "exit " + QByteArray::number(exitCode) + "\nstdout:\n" + out + "\nstderr:\n" + err;
    }
};
