/*
 * Runs the certificate service program as a child process with its own state directory and port,
 * and treats it as up once the CA file exists in that directory and a TCP connection to the port
 * succeeds. start() calls stop() first, so one object drives at most one process, and the
 * destructor stops it too.
 */
#include "CertServiceProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

CertServiceProcess::~CertServiceProcess() {
    stop();
}

QString CertServiceProcess::program() {
    return QStringLiteral(LMCERT_CERTSERVICE_PROGRAM);
}

// Port 0 asks the system for any free port; the server closes it on return, so the number is only
// known free as of this call. Returns 0 when listening fails.
int CertServiceProcess::freePort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    return server.serverPort();
}

bool CertServiceProcess::start(const QString& stateDir, int port) {
    stop();
    m_stateDir = stateDir;
    m_port = port > 0 ? port : freePort();
    // Merging the channels puts the service's stderr into the same buffer that output() prints in
    // the start-up warning.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program(), {QStringLiteral("--state"), stateDir, QStringLiteral("--port"),
                                QString::number(m_port)});
    QElapsedTimer clock;
    clock.start();
    // Polls every 100 ms and gives up early once the process has exited. A free port alone is not
    // enough: the CA file must exist before a connection counts.
    while (clock.elapsed() < 20000 && m_process.state() != QProcess::NotRunning) {
        if (QFile::exists(caFile())) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_port));
            if (probe.waitForConnected(500)) {
                probe.abort();
                return true;
            }
        }
        QTest::qWait(100);
    }
    qWarning("certificate service did not start: %s", output().constData());
    stop();
    return false;
}

void CertServiceProcess::stop() {
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    m_process.terminate();
    // Each wait is capped at 5 s, so stop() returns within about 10 s even when the process never
    // ends.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// Gives only what has arrived since the last read (stdout and stderr merged); reading consumes it.
QByteArray CertServiceProcess::output() {
    return m_process.readAll();
}
