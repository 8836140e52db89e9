#pragma once

#include "engine/cert/P12Profile.h"

#include <QString>
#include <QStringList>

// The command line of lmcert, parsed and checked without touching anything:
//
//   lmcert request --mch-id ID --mch-name NAME [--dir DIR] [--profile legacy|modern] [--json] [-q]
//   lmcert csr     --mch-id ID --mch-name NAME [--out FILE]
//   lmcert import  --mch-id ID --mch-name NAME --cert FILE|- [--dir DIR]
//                  [--profile legacy|modern] [--json] [-q]
//   lmcert inspect FILE [--password PW] [--json]
//   lmcert --version | --help | help COMMAND
//
// Options take their value as the next argument or after "=" (--dir=DIR).
// "--" ends the options (for an inspected file whose name starts with "-").
// The merchant number and name are trimmed and checked as the wizard's
// merchant step checks them, with its messages.
namespace LmcertCommandLine {

enum class Command {
    None,    // nothing usable: see CommandLine::error
    Request, // online: key, CSR, service, package
    Csr,     // key and CSR only, no network
    Import,  // certificate from a file or stdin, package
    Inspect, // show a package, a PKCS#12 file or a certificate
    Help,    // --help, -h, help [COMMAND], COMMAND --help
    Version, // --version
};

struct CommandLine {
    Command command = Command::None;
    // Help: the command whose help is asked for (None: the general help).
    Command helpTopic = Command::None;

    QString mchId;   // trimmed
    QString mchName; // trimmed
    QString dir;     // empty: the default directory
    P12Profile profile = P12Profile::Legacy;
    bool json = false;
    bool quiet = false;
    QString out;  // csr: empty for stdout
    QString cert; // import: a path, or "-" for stdin
    QString file; // inspect
    QString password;
    bool hasPassword = false;

    // Non-empty when the command line is not usable (exit status 1): what is
    // wrong, one line, without the program name.
    QString error;
    // The command the error concerns (for the usage hint); None when the
    // command itself is unknown or missing.
    Command errorCommand = Command::None;
};

// args: the arguments after the program name.
CommandLine parse(const QStringList& args);

// The wizard's checks. Empty when the (trimmed) value passes, otherwise the
// wizard's message: "Cannot be empty", "Invalid format" (not 8 to 10 ASCII
// digits) for the number; "Cannot be empty", "Merchant name is too long.
// Enter a short name." (65 or more UTF-16 code units) for the name.
QString checkMerchantId(const QString& mchId);
QString checkMerchantName(const QString& mchName);

// The command's name as typed ("request", ...); empty for None, Help,
// Version.
QString commandName(Command command);

// The synopsis lines of one command, or of all for None.
QString usage(Command command);
// The full help text of one command, or the general help for None.
QString helpText(Command command);
// "lmcert <version>"
QString versionText();

} // namespace LmcertCommandLine
