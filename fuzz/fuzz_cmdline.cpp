// The lmcert command line parser on arbitrary argument lists. The input is
// the arguments after the program name, separated by NUL bytes when it holds
// any, otherwise by line feeds; each argument is UTF-8.

#include "FuzzSupport.h"
#include "programs/lmcert/LmcertCommandLine.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

using namespace LmcertCommandLine;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QStringList args;
    if (!bytes.isEmpty()) {
        const char separator = bytes.contains('\0') ? '\0' : '\n';
        for (const QByteArray& arg : bytes.split(separator)) {
            args << QString::fromUtf8(arg);
        }
    }

    const CommandLine line = parse(args);
    if ((line.command == Command::None) != !line.error.isEmpty()) {
        FuzzSupport::fail("an error without Command::None, or None without an error");
    }
    switch (line.command) {
    case Command::None:
        break;
    case Command::Request:
    case Command::Csr:
    case Command::Import:
        if (!checkMerchantId(line.mchId).isEmpty() || !checkMerchantName(line.mchName).isEmpty() ||
            line.mchId != line.mchId.trimmed() || line.mchName != line.mchName.trimmed()) {
            FuzzSupport::fail("a merchant the checks refuse was accepted");
        }
        if (line.command == Command::Import && line.cert.isEmpty()) {
            FuzzSupport::fail("import without --cert");
        }
        break;
    case Command::Inspect:
        if (line.file.isEmpty() || line.file == QLatin1String("-")) {
            FuzzSupport::fail("inspect without a file");
        }
        break;
    case Command::Help:
    case Command::Version:
        break;
    }

    // What the program prints for the result.
    const Command topic = line.command == Command::Help ? line.helpTopic : line.errorCommand;
    if (helpText(topic).isEmpty() || usage(topic).isEmpty()) {
        FuzzSupport::fail("no help text");
    }
    (void)commandName(line.command);
    return 0;
}
