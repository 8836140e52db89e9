/*
 * Turns lmcert's argument list (without the program name) into a CommandLine value and builds the
 * usage and help texts. parse first handles the forms that stand alone (--help, -h, --version,
 * help COMMAND), then looks up the command and scans once for --help, so a help request wins over
 * any error in the other options. A second pass then parses and checks each option against
 * kOptions and commandTakes, and the merchant checks come last. Every error comes back from
 * failure as a CommandLine with command None and the error text. helpText builds each command's
 * text from usage and shared text blocks.
 */
#include "programs/lmcert/LmcertCommandLine.h"

#include "BuildConfig.h"
#include "engine/app/TransUtil.h"

#include <QRegExp>

namespace LmcertCommandLine {

namespace {

// Opt values double as indices into parse's seen array, which is sized int(Opt::Help) + 1, so Help
// must stay the last enumerator.
enum class Opt { MchId, MchName, Dir, Profile, Json, Quiet, Out, Cert, Password, Help };

// takesValue decides whether the next argument is consumed as this option's value, in both passes
// of parse. For example, in "--password --help" the password is the string "--help" and no help is
// shown.
struct OptionInfo {
    const char* name;
    Opt opt;
    bool takesValue;
};

// Names match exactly, with no abbreviations and no grouping of short options. "--help" and "-h"
// both map to Opt::Help, so giving both would count as the same option.
const OptionInfo kOptions[] = {
    {"--mch-id", Opt::MchId, true},
    {"--mch-name", Opt::MchName, true},
    {"--dir", Opt::Dir, true},
    {"--profile", Opt::Profile, true},
    {"--json", Opt::Json, false},
    {"-q", Opt::Quiet, false},
    {"--out", Opt::Out, true},
    {"--cert", Opt::Cert, true},
    {"--password", Opt::Password, true},
    {"--help", Opt::Help, false},
    {"-h", Opt::Help, false},
};

struct CommandInfo {
    const char* name;
    Command command;
};

// commandName scans this table in order and returns the first name whose command matches.
const CommandInfo kCommands[] = {
    {"request", Command::Request},
    {"csr", Command::Csr},
    {"import", Command::Import},
    {"inspect", Command::Inspect},
};

// Plain linear search by whole name, so "--mch-id=123" does not match here; parse splits off the
// "=value" part before calling this.
const OptionInfo* findOption(const QString& name) {
    for (const OptionInfo& info : kOptions) {
        if (name == QLatin1String(info.name)) {
            return &info;
        }
    }
    return nullptr;
}

// "help" is not in kCommands, so it yields None here; parse handles it before any lookup.
Command findCommand(const QString& name) {
    for (const CommandInfo& info : kCommands) {
        if (name == QLatin1String(info.name)) {
            return info.command;
        }
    }
    return Command::None;
}

// Every command accepts Help. Inspect takes only --password and --json, so "inspect --dir x"
// fails. None, Help and Version accept no options besides Help.
bool commandTakes(Command command, Opt opt) {
    if (opt == Opt::Help) {
        return true;
    }
    switch (command) {
    case Command::Request:
        return opt == Opt::MchId || opt == Opt::MchName || opt == Opt::Dir || opt == Opt::Profile ||
               opt == Opt::Json || opt == Opt::Quiet;
    case Command::Csr:
        return opt == Opt::MchId || opt == Opt::MchName || opt == Opt::Out;
    case Command::Import:
        return opt == Opt::MchId || opt == Opt::MchName || opt == Opt::Cert || opt == Opt::Dir ||
               opt == Opt::Profile || opt == Opt::Json || opt == Opt::Quiet;
    case Command::Inspect:
        return opt == Opt::Password || opt == Opt::Json;
    case Command::None:
    case Command::Help:
    case Command::Version:
        break;
    }
    return false;
}

// errorCommand records which command was being parsed when the error arose, while command None
// marks the line as not runnable.
CommandLine failure(Command command, const QString& error) {
    CommandLine line;
    line.command = Command::None;
    line.errorCommand = command;
    line.error = error;
    return line;
}

// Only adds single quotes around the text; quotes inside the text are not escaped.
QString quoted(const QString& text) {
    return QStringLiteral("'") + text + QStringLiteral("'");
}

} // namespace

// An empty return means the ID is valid. The length check runs before the digit check: "1234567"
// (7 characters) fails on length, and "12345678a" (9 characters) fails the exactMatch on [0-9]*,
// which requires every character to be a digit.
QString checkMerchantId(const QString& mchId) {
    if (mchId.isEmpty()) {
        return TransUtil_getText(TextKeyMchIdEmpty);
    }
    if (mchId.length() > 10 || mchId.length() < 8) {
        return TransUtil_getText(TextKeyMchIdInvalid);
    }
    QRegExp digits(QStringLiteral("[0-9]*"));
    if (!digits.exactMatch(mchId)) {
        return TransUtil_getText(TextKeyMchIdInvalid);
    }
    return QString();
}

// Length counts QString UTF-16 units: 64 passes and 65 fails. No trimming happens here, because
// parse trims the name before storing it.
QString checkMerchantName(const QString& mchName) {
    if (mchName.isEmpty()) {
        return TransUtil_getText(TextKeyMchNameEmpty);
    }
    if (mchName.length() >= 65) {
        return TransUtil_getText(TextKeyMchNameTooLong);
    }
    return QString();
}

// args[0] is the command or a global flag, not the program name. All checks stop at the first
// problem, and the result reports only that one.
CommandLine parse(const QStringList& args) {
    if (args.isEmpty()) {
        return failure(Command::None, QStringLiteral("no command given"));
    }
    const QString& first = args.first();
    if (first == QLatin1String("--help") || first == QLatin1String("-h") ||
        first == QLatin1String("--version")) {
        // The global flags stand alone, so "--version extra" is an error, not a version request.
        if (args.size() > 1) {
            return failure(Command::None,
                           QStringLiteral("unexpected argument ") + quoted(args.at(1)));
        }
        CommandLine line;
        line.command = first == QLatin1String("--version") ? Command::Version : Command::Help;
        return line;
    }
    // "help" takes at most one topic, and the topic must be in kCommands. "help help" therefore
    // fails as an unknown command.
    if (first == QLatin1String("help")) {
        if (args.size() > 2) {
            return failure(Command::None,
                           QStringLiteral("unexpected argument ") + quoted(args.at(2)));
        }
        CommandLine line;
        line.command = Command::Help;
        if (args.size() == 2) {
            line.helpTopic = findCommand(args.at(1));
            if (line.helpTopic == Command::None) {
                return failure(Command::None,
                               QStringLiteral("unknown command ") + quoted(args.at(1)));
            }
        }
        return line;
    }

    const Command command = findCommand(first);
    if (command == Command::None) {
        // An unknown first word that starts with '-' is reported as an option, so "--mch-id 1"
        // without a command says "unknown option".
        if (first.startsWith(QLatin1Char('-'))) {
            return failure(Command::None, QStringLiteral("unknown option ") + quoted(first));
        }
        return failure(Command::None, QStringLiteral("unknown command ") + quoted(first));
    }

    // "--help" anywhere among the options asks for the command's help,
    // whatever else is there.
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // Like the main pass, this pre-scan stops at "--", so "inspect -- --help" treats --help as
        // the file name.
        if (a == QLatin1String("--")) {
            break;
        }
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            CommandLine line;
            line.command = Command::Help;
            line.helpTopic = command;
            return line;
        }
        const OptionInfo* info = findOption(a);
        // Skipping the value keeps a value that happens to be "--help" from triggering help. An
        // inline "--password=--help" is one argument, finds no option and is not skipped.
        if (info != nullptr && info->takesValue) {
            ++i; // its value, whatever it looks like
        }
    }

    CommandLine line;
    line.command = command;
    // Indexed by Opt. It serves both to catch options given twice and, after the loop, to check
    // that required options are present.
    bool seen[int(Opt::Help) + 1] = {};
    QString profileName;
    bool hasFile = false;
    bool optionsEnded = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // A lone "-" counts as a plain argument, not an option. Inside --cert it arrives as a
        // value instead, because values are consumed without this test.
        const bool looksLikeOption =
            !optionsEnded && a.startsWith(QLatin1Char('-')) && a != QLatin1String("-");
        if (!optionsEnded && a == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (!looksLikeOption) {
            // Only inspect takes a plain argument, and only one. A second file, or any plain
            // argument to another command, is an error.
            if (command != Command::Inspect || hasFile) {
                return failure(command, QStringLiteral("unexpected argument ") + quoted(a));
            }
            if (a.isEmpty() || a == QLatin1String("-")) {
                return failure(command, QStringLiteral("inspect needs the name of a file"));
            }
            line.file = a;
            hasFile = true;
            continue;
        }

        QString name = a;
        QString value;
        bool inlineValue = false;
        // Inline "=value" applies only to long options. "-q=x" is looked up whole and fails as an
        // unknown option. Because a starts with "--", eq is at least 2 whenever it is found.
        if (a.startsWith(QLatin1String("--"))) {
            const int eq = a.indexOf(QLatin1Char('='));
            if (eq > 0) {
                name = a.left(eq);
                value = a.mid(eq + 1);
                inlineValue = true;
            }
        }
        const OptionInfo* info = findOption(name);
        if (info == nullptr) {
            return failure(command, QStringLiteral("unknown option ") + quoted(name));
        }
        if (!commandTakes(command, info->opt)) {
            return failure(command, QStringLiteral("option ") + name +
                                        QStringLiteral(" is not used by 'lmcert ") +
                                        commandName(command) + QStringLiteral("'"));
        }
        // Repeats are rejected even when the value is the same. Help never reaches this point,
        // because the pre-scan has already returned.
        if (seen[int(info->opt)]) {
            return failure(command,
                           QStringLiteral("option ") + name + QStringLiteral(" given twice"));
        }
        seen[int(info->opt)] = true;
        if (!info->takesValue) {
            if (inlineValue) {
                return failure(command, QStringLiteral("option ") + name +
                                            QStringLiteral(" takes no value"));
            }
        } else if (!inlineValue) {
            // The next argument is taken whatever it looks like. "--mch-id --json" sets the ID to
            // "--json", which later fails checkMerchantId.
            if (i + 1 >= args.size()) {
                return failure(command,
                               QStringLiteral("option ") + name + QStringLiteral(" needs a value"));
            }
            value = args.at(++i);
        }

        switch (info->opt) {
        case Opt::MchId:
            // The merchant ID and name are trimmed before validation, while paths and the password
            // are kept exactly as given.
            line.mchId = value.trimmed();
            break;
        case Opt::MchName:
            line.mchName = value.trimmed();
            break;
        case Opt::Dir:
            line.dir = value;
            break;
        case Opt::Profile:
            profileName = value;
            break;
        case Opt::Json:
            line.json = true;
            break;
        case Opt::Quiet:
            line.quiet = true;
            break;
        case Opt::Out:
            line.out = value;
            break;
        case Opt::Cert:
            line.cert = value;
            break;
        case Opt::Password:
            line.password = value;
            line.hasPassword = true;
            break;
        case Opt::Help:
            break; // handled above
        }
        // Paths must name something.
        if ((info->opt == Opt::Dir || info->opt == Opt::Out || info->opt == Opt::Cert) &&
            value.isEmpty()) {
            return failure(command, QStringLiteral("option ") + name +
                                        QStringLiteral(" needs a non-empty value"));
        }
    }

    // Inspect ignores the merchant checks. hasPassword distinguishes an explicitly empty password
    // ("--password=") from no password at all.
    if (command == Command::Inspect) {
        if (!hasFile) {
            return failure(command, QStringLiteral("inspect needs the name of a file"));
        }
        return line;
    }

    // Errors are reported in a fixed order: missing ID, missing name, missing --cert, bad profile,
    // then invalid ID and name. With both ID and name missing, only "missing --mch-id" appears.
    if (!seen[int(Opt::MchId)]) {
        return failure(command, QStringLiteral("missing --mch-id"));
    }
    if (!seen[int(Opt::MchName)]) {
        return failure(command, QStringLiteral("missing --mch-name"));
    }
    if (command == Command::Import && !seen[int(Opt::Cert)]) {
        return failure(command, QStringLiteral("missing --cert (a file, or - for stdin)"));
    }
    // The profile is parsed only when --profile was given. Otherwise line.profile keeps the value
    // CommandLine gives it.
    if (seen[int(Opt::Profile)] && !parseP12Profile(profileName.toStdString(), &line.profile)) {
        return failure(command, QStringLiteral("--profile: ") + quoted(profileName) +
                                    QStringLiteral(" is neither legacy nor modern"));
    }
    // The ID is validated on the trimmed value, so " 12345678 " passes as "12345678".
    const QString idProblem = checkMerchantId(line.mchId);
    if (!idProblem.isEmpty()) {
        return failure(command, QStringLiteral("--mch-id: ") + idProblem);
    }
    const QString nameProblem = checkMerchantName(line.mchName);
    if (!nameProblem.isEmpty()) {
        return failure(command, QStringLiteral("--mch-name: ") + nameProblem);
    }
    return line;
}

// Returns an empty string for None, Help and Version, which have no entry in kCommands.
QString commandName(Command command) {
    for (const CommandInfo& info : kCommands) {
        if (info.command == command) {
            return QLatin1String(info.name);
        }
    }
    return QString();
}

// For a real command this gives that command's line. For any other value it lists all four
// commands, each indented by two spaces, plus the line for the global forms; the recursion only
// ever calls itself with real commands, so it ends.
QString usage(Command command) {
    switch (command) {
    case Command::Request:
        return QStringLiteral("lmcert request --mch-id ID --mch-name NAME [--dir DIR] "
                              "[--profile legacy|modern] [--json] [-q]\n");
    case Command::Csr:
        return QStringLiteral("lmcert csr     --mch-id ID --mch-name NAME [--out FILE]\n");
    case Command::Import:
        return QStringLiteral(
            "lmcert import  --mch-id ID --mch-name NAME --cert FILE|- [--dir DIR] "
            "[--profile legacy|modern] [--json] [-q]\n");
    case Command::Inspect:
        return QStringLiteral("lmcert inspect FILE [--password PW] [--json]\n");
    case Command::None:
    case Command::Help:
    case Command::Version:
        break;
    }
    QString all;
    for (Command c : {Command::Request, Command::Csr, Command::Import, Command::Inspect}) {
        all += QStringLiteral("  ") + usage(c);
    }
    return all + QStringLiteral("  lmcert --version | --help | help COMMAND\n");
}

namespace {

// The ranges stated here match checkMerchantId (8 to 10 digits) and checkMerchantName (1 to 64
// units, since 65 fails).
const char kMerchantOptions[] =
    "  --mch-id ID      the merchant ID: 8 to 10 digits\n"
    "  --mch-name NAME  the merchant name as on the business license: 1 to 64\n"
    "                   characters\n";

// These blocks are shared by request and import, whose options are the same apart from --cert.
const char kPackageOptions[] =
    "  --dir DIR        where the package goes (default ~/cert, created with mode\n"
    "                   0700 if missing); an archive of the same name there is\n"
    "                   never replaced\n"
    "  --profile P      the PKCS#12 file's profile: legacy (the default, what the\n"
    "                   wizard writes; OpenSSL 3 opens it with -legacy) or modern\n"
    "                   (AES-256-CBC, PBKDF2 with HMAC-SHA256, HMAC-SHA256 MAC;\n"
    "                   OpenSSL 3 opens it as it is)\n"
    "  --json           print one JSON object {\"code\", \"message\", \"archive\"}\n"
    "                   on stdout instead of the archive path\n"
    "  -q               no progress messages on stderr\n";

// Used by request, import and the general help. Csr and inspect have their own one-line exit
// status, since they have no exit code 3.
const char kExitStatus[] =
    "Exit status:\n"
    "  0  success\n"
    "  1  usage or validation error (nothing written)\n"
    "  2  the operation failed; stderr says \"error <code>: <message>\"; the saved\n"
    "     key is kept\n"
    "  3  the certificate service gave no certificate (no answer in time, or an\n"
    "     answer without one); the key stays saved: finish with 'lmcert csr' and\n"
    "     'lmcert import'\n";

} // namespace

// Each command's text is made of its usage line, a description and the shared blocks. None, Help
// and Version all get the general overview, which starts with versionText.
QString helpText(Command command) {
    QString text;
    switch (command) {
    case Command::Request:
        text = QStringLiteral("Usage: ") + usage(command) +
               QStringLiteral(
                   "\n"
                   "Obtains the merchant's API client certificate from the certificate service\n"
                   "and writes the certificate package <ID>_<yyyyMMdd>_cert.zip into DIR.\n"
                   "The merchant's saved key is used if there is one (from an earlier request,\n"
                   "'lmcert csr' or the wizard); otherwise a new RSA-2048 key is made and\n"
                   "saved. The saved key is removed once the package is written.\n"
                   "On success the archive's absolute path is the last line of stdout.\n"
                   "\n"
                   "Options:\n") +
               QLatin1String(kMerchantOptions) + QLatin1String(kPackageOptions) +
               QStringLiteral("\n") + QLatin1String(kExitStatus);
        break;
    case Command::Csr:
        text = QStringLiteral("Usage: ") + usage(command) +
               QStringLiteral(
                   "\n"
                   "The first half of the manual path, without network: restores the merchant's\n"
                   "saved key or makes a new one (and saves it) and prints the certificate\n"
                   "signing request (the request string) for the merchant platform.\n"
                   "\n"
                   "Options:\n") +
               QLatin1String(kMerchantOptions) +
               QStringLiteral("  --out FILE       write the CSR into FILE instead of stdout\n"
                              "\n"
                              "Exit status: 0 success, 1 usage or validation error, 2 failure.\n");
        break;
    case Command::Import:
        text = QStringLiteral("Usage: ") + usage(command) +
               QStringLiteral(
                   "\n"
                   "The second half of the manual path: reads the certificate string that the\n"
                   "merchant platform issued for the CSR of 'lmcert csr' (or of the wizard),\n"
                   "checks it against the merchant's saved key and writes the certificate\n"
                   "package into DIR. On success the archive's absolute path is the last line\n"
                   "of stdout.\n"
                   "\n"
                   "Options:\n") +
               QLatin1String(kMerchantOptions) +
               QStringLiteral("  --cert FILE|-    the certificate (PEM) from FILE, or from stdin "
                              "for -\n") +
               QLatin1String(kPackageOptions) + QStringLiteral("\n") + QLatin1String(kExitStatus);
        break;
    case Command::Inspect:
        text = QStringLiteral("Usage: ") + usage(command) +
               QStringLiteral(
                   "\n"
                   "Shows a certificate package (.zip), a PKCS#12 file or a PEM certificate:\n"
                   "subject, issuer, serial, not-before, not-after, days left, whether the\n"
                   "private key matches the certificate, and the PKCS#12 profile (legacy or\n"
                   "modern; modern means PBES2 with PBKDF2 throughout and a SHA-2 MAC).\n"
                   "For a PEM certificate the key is looked for in the same file and in the\n"
                   "key file beside it (apiclient_key.pem for apiclient_cert.pem).\n"
                   "\n"
                   "Options:\n"
                   "  --password PW    the PKCS#12 password; without it the merchant ID from\n"
                   "                   the archive's name, or the CN of the package's\n"
                   "                   certificate, is tried\n"
                   "  --json           print one JSON object with the keys subject, issuer,\n"
                   "                   serial, not_before, not_after, days_left, key_matches,\n"
                   "                   p12_profile (and file, type, friendly_name)\n"
                   "\n"
                   "Exit status: 0 shown, 1 usage error, 2 the file cannot be read.\n");
        break;
    case Command::None:
    case Command::Help:
    case Command::Version:
        text = versionText() +
               QStringLiteral(": the Lumo Pay merchant API certificate, from the command line\n"
                              "\n"
                              "Usage:\n") +
               usage(Command::None) +
               QStringLiteral(
                   "\n"
                   "Commands:\n"
                   "  request  ask the certificate service and write the certificate package\n"
                   "  csr      print the certificate signing request (manual path, step 1)\n"
                   "  import   write the package from an issued certificate (manual path,\n"
                   "           step 2)\n"
                   "  inspect  show a package, a PKCS#12 file or a certificate\n"
                   "\n"
                   "'lmcert help COMMAND' describes one command.\n"
                   "\n") +
               QLatin1String(kExitStatus);
        break;
    }
    return text;
}

// The version comes from BuildConfig::kVersion, and the general help text begins with the same
// string.
QString versionText() {
    return QStringLiteral("lmcert ") + QLatin1String(BuildConfig::kVersion);
}

} // namespace LmcertCommandLine
