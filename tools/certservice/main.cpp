// The local certificate service for development and tests. Listens on
// 127.0.0.1 only, over TLS with a certificate of its own development CA.
//   lmcert-certservice --state DIR --port N

#include "CertAuthority.h"
#include "CertService.h"
#include "HttpsServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

// How long a stop may wait for connections still reading their request
// before the process ends anyway.
constexpr auto kStopGrace = std::chrono::seconds(2);

std::atomic<bool> s_served{false};

// SIGTERM and SIGINT are taken by one thread (sigwait), which stops the
// server; the worker threads never see them. The caller joins the thread
// before the server goes away (after waking it with SIGTERM itself when the
// server ended for another reason).
std::thread stopOnTermination(HttpsServer* server, const sigset_t& stopSignals) {
    return std::thread([server, stopSignals] {
        int received = 0;
        if (sigwait(&stopSignals, &received) != 0 || s_served) {
            return;
        }
        server->stop();
        const auto end = std::chrono::steady_clock::now() + kStopGrace;
        while (!s_served && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!s_served) {
            // A client still has its request half sent; it is cut off.
            std::printf("certservice: stopped\n");
            std::fflush(stdout);
            ::_exit(0);
        }
    });
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Before any thread starts, so that every thread inherits it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local certificate service (127.0.0.1 only) for development and tests."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("state"),
                      QStringLiteral("Directory of the CA and TLS files (created if missing)."),
                      QStringLiteral("DIR")});
    parser.addOption(
        {QStringLiteral("port"), QStringLiteral("TCP port on 127.0.0.1."), QStringLiteral("N")});
    parser.process(app);

    const QString stateDir = parser.value(QStringLiteral("state"));
    bool portOk = false;
    const int port = parser.value(QStringLiteral("port")).toInt(&portOk);
    if (stateDir.isEmpty() || !portOk || port < 1 || port > 65535) {
        std::fprintf(stderr, "usage: lmcert-certservice --state DIR --port N (1..65535)\n");
        return 2;
    }
    if (!QDir().mkpath(stateDir)) {
        std::fprintf(stderr, "certservice: cannot create %s\n", qPrintable(stateDir));
        return 1;
    }

    CertAuthority ca;
    QString error;
    if (!ca.loadOrCreate(QDir(stateDir).absolutePath(), &error)) {
        std::fprintf(stderr, "certservice: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("certservice: CA certificate %s\n", qPrintable(ca.caCertPath()));
    std::printf("certservice: CA key %s (owner only)\n", qPrintable(ca.caKeyPath()));
    std::printf("certservice: TLS certificate %s, key %s\n", qPrintable(ca.tlsCertPath()),
                qPrintable(ca.tlsKeyPath()));

    CertService service(ca);
    HttpsServer server(service, ca);
    if (!server.bind(port, &error)) {
        std::fprintf(stderr, "certservice: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("certservice: listening on https://127.0.0.1:%d (https://localhost:%d)\n", port,
                port);
    std::thread stopper = stopOnTermination(&server, stopSignals);
    const bool ok = server.run();
    s_served = true;
    if (!ok) {
        pthread_kill(stopper.native_handle(), SIGTERM);
    }
    stopper.join();
    std::printf("certservice: stopped\n");
    return ok ? 0 : 1;
}
