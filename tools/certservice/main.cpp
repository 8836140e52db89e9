// The local certificate service for development and tests. Listens on
// 127.0.0.1 only, over TLS with a certificate of its own development CA.
//   lmcert-certservice --state DIR --port N

#include "CertAuthority.h"
#include "CertService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int s_signalPipe[2] = {-1, -1};

void onTerminate(int) {
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const ssize_t n = ::write(s_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so the service shuts down cleanly.
void quitOnTermination(QCoreApplication* app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_signalPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [app] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(s_signalPipe[0], &byte, 1);
        app->quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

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
    if (!service.listen(QHostAddress::LocalHost, static_cast<quint16>(port))) {
        std::fprintf(stderr, "certservice: cannot listen on 127.0.0.1:%d: %s\n", port,
                     qPrintable(service.errorString()));
        return 1;
    }
    std::printf("certservice: listening on https://127.0.0.1:%d (https://localhost:%d)\n", port,
                port);
    quitOnTermination(&app);
    const int rc = app.exec();
    std::printf("certservice: stopped\n");
    return rc;
}
