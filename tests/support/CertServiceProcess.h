#pragma once

#include <QProcess>
#include <QString>

// A private instance of the local certificate service, started by a test
// (own state directory, free port on 127.0.0.1), stopped when destroyed.
// Its CA is not the fixture's, so the program under test does not trust it.
class CertServiceProcess {
public:
    CertServiceProcess() = default;
    ~CertServiceProcess();
    CertServiceProcess(const CertServiceProcess&) = delete;
    CertServiceProcess& operator=(const CertServiceProcess&) = delete;

    // Starts the service with stateDir on a free port (or `port` if given)
    // and waits (up to 20 s) until its CA file exists and the port accepts
    // connections. False (with a warning and the service's output) if not.
    bool start(const QString& stateDir, int port = 0);
    // Stops it (SIGTERM, then kill) and waits.
    void stop();

    int port() const { return m_port; }
    QString stateDir() const { return m_stateDir; }
    QString caFile() const { return m_stateDir + QStringLiteral("/ca.pem"); }
    QByteArray output();

    // A TCP port on 127.0.0.1 that is free right now.
    static int freePort();
    // The service program of this build.
    static QString program();

private:
    QProcess m_process;
    QString m_stateDir;
    int m_port = 0;
};
