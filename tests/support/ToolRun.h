#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// A command-line tool run by a test (no shell): its exit code and what it
// printed. Header-only, so the engine tests can use it without linking the
// network test support.
struct ToolRun {
    int exitCode = -1; // -1: did not start, timed out or crashed
    QByteArray out;
    QByteArray err;

    // Runs program with args, input on stdin, and waits at most timeoutMs.
    static ToolRun run(const QString& program, const QStringList& args,
                       const QByteArray& input = QByteArray(), int timeoutMs = 60000) {
        ToolRun r;
        QProcess p;
        p.start(program, args);
        if (!p.waitForStarted(10000)) {
            r.err = "could not start " + program.toUtf8();
            return r;
        }
        if (!input.isEmpty()) {
            p.write(input);
        }
        p.closeWriteChannel();
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            r.err = program.toUtf8() + " timed out";
            return r;
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }
};
