// lmcert: the certificate tool for the command line, on the same engine and
// flow as the wizard (history store, service protocol, package, log).

#include "engine/app/Log.h"
#include "engine/cert/OptManager.h"
#include "flow/CertRequestFlow.h"
#include "flow/net/TlsSetup.h"
#include "programs/lmcert/LmcertCommandLine.h"
#include "programs/lmcert/LmcertCommands.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextCodec>

#include <cstdio>

namespace {

// The toolkit's messages stay out of stderr, which belongs to the program's
// own messages (scripts read it). The transport's debug output would even
// carry request bodies there. Only fatal messages remain.
void toolkitMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "lmcert: %s\n", message.toLocal8Bit().constData());
    }
}

void print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char* argv[]) {
    qInstallMessageHandler(toolkitMessages);
    QCoreApplication app(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF8"));

    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    using LmcertCommandLine::Command;
    const LmcertCommandLine::CommandLine line = LmcertCommandLine::parse(args);
    switch (line.command) {
    case Command::None: {
        const QString name = LmcertCommandLine::commandName(line.errorCommand);
        print(stderr, QStringLiteral("lmcert: ") + line.error + QStringLiteral("\nUsage: ") +
                          (line.errorCommand == Command::None
                               ? QStringLiteral("\n") + LmcertCommandLine::usage(Command::None)
                               : LmcertCommandLine::usage(line.errorCommand)) +
                          QStringLiteral("Try 'lmcert help") +
                          (name.isEmpty() ? QString() : QStringLiteral(" ") + name) +
                          QStringLiteral("' for more.\n"));
        return LmcertCommands::ExitUsage;
    }
    case Command::Help:
        print(stdout, LmcertCommandLine::helpText(line.helpTopic));
        return LmcertCommands::ExitSuccess;
    case Command::Version:
        print(stdout, LmcertCommandLine::versionText() + QStringLiteral("\n"));
        return LmcertCommands::ExitSuccess;
    case Command::Request:
    case Command::Csr:
    case Command::Import:
    case Command::Inspect:
        break;
    }

    if (line.command == Command::Request &&
        !OptManager::isOptFileExist(line.mchId.toUtf8().toStdString(),
                                    line.mchName.toUtf8().toStdString())) {
        // A new key is needed: it is made on a worker thread while the rest
        // of the start-up (log, CAs, directory) goes on here.
        CertRequestFlow::makeKeyAhead();
    }
    Log::getInstance()->init("LmCertUtil.log");
    // The service's CAs must be in place before the first request.
    TlsSetup::installExtraCa();
    return LmcertCommands::run(line);
}
