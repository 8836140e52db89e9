// The command line of lmcert: what parses to which command and options, and
// what is refused with which message, without running anything.

#include "BuildConfig.h"
#include "programs/lmcert/LmcertCommandLine.h"

#include <QtTest>

using LmcertCommandLine::Command;
using LmcertCommandLine::CommandLine;

// Registers Command with Qt's meta-type system so that the data tables below can declare Command
// columns and QFETCH can read them back; without it the addColumn<Command> calls do not compile.
Q_DECLARE_METATYPE(Command)

class TestCliCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Command lines that are refused, with the reason the user is told.
    void refused_data() {
        // Each row gives the arguments after the program name, the exact message the user sees,
        // and the command the parser had already recognised when it refused; Command::None there
        // means the fault came before any command word was accepted.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::addColumn<Command>("errorCommand");
        // A complete, valid pair of merchant options. Rows append it so that the only fault left
        // on the line is the one the row names.
        const QStringList ok{"--mch-id", "12345678", "--mch-name", "Shop"};
        // An empty argument list is refused; it does not fall back to help.
        QTest::newRow("nothing") << QStringList() << "no command given" << Command::None;
        QTest::newRow("unknown command")
            << QStringList{"fetch"} << "unknown command 'fetch'" << Command::None;
        QTest::newRow("unknown global option")
            << QStringList{"--verbose"} << "unknown option '--verbose'" << Command::None;
        // --version must stand alone, so anything after it is reported as a stray argument.
        QTest::newRow("--version with more") << QStringList{"--version", "request"}
                                             << "unexpected argument 'request'" << Command::None;
        QTest::newRow("help of an unknown command")
            << QStringList{"help", "fetch"} << "unknown command 'fetch'" << Command::None;
        QTest::newRow("help with two topics") << QStringList{"help", "csr", "import"}
                                              << "unexpected argument 'import'" << Command::None;
        // Once the command word has been read, the refusal is tied to it through errorCommand,
        // while line.command itself stays None, as refused() checks.
        QTest::newRow("no merchant ID") << QStringList{"request", "--mch-name", "Shop"}
                                        << "missing --mch-id" << Command::Request;
        QTest::newRow("no merchant name")
            << QStringList{"csr", "--mch-id", "12345678"} << "missing --mch-name" << Command::Csr;
        // Values are trimmed before the emptiness check. That is why the next row, with only
        // spaces, gets the same "Cannot be empty" message as a truly empty value.
        QTest::newRow("empty merchant ID")
            << QStringList{"request", "--mch-id", "", "--mch-name", "Shop"}
            << "--mch-id: Cannot be empty" << Command::Request;
        QTest::newRow("blank merchant ID")
            << QStringList{"request", "--mch-id", "   ", "--mch-name", "Shop"}
            << "--mch-id: Cannot be empty" << Command::Request;
        // The ID length is bounded on both sides: 7 and 11 digits are refused here, and accepted()
        // shows that 8 and 10 digits pass.
        QTest::newRow("7 digits") << QStringList{"request", "--mch-id", "1234567", "--mch-name",
                                                 "Shop"}
                                  << "--mch-id: Invalid format" << Command::Request;
        QTest::newRow("11 digits")
            << QStringList{"csr", "--mch-id", "12345678901", "--mch-name", "Shop"}
            << "--mch-id: Invalid format" << Command::Csr;
        QTest::newRow("a letter") << QStringList{"csr", "--mch-id", "1234567a", "--mch-name",
                                                 "Shop"}
                                  << "--mch-id: Invalid format" << Command::Csr;
        // A leading minus is refused, so the ID is checked character by character rather than read
        // as a signed number.
        QTest::newRow("a sign") << QStringList{"csr", "--mch-id", "-12345678", "--mch-name", "Shop"}
                                << "--mch-id: Invalid format" << Command::Csr;
        // Full-width digits are refused, so only ASCII 0 to 9 count as digits, not just any
        // Unicode digit.
        QTest::newRow("full-width digits")
            << QStringList{"csr", "--mch-id", QString::fromUtf8("１２３４５６７８"), "--mch-name",
                           "Shop"}
            << "--mch-id: Invalid format" << Command::Csr;
        QTest::newRow("empty name") << QStringList{"csr", "--mch-id", "12345678", "--mch-name", ""}
                                    << "--mch-name: Cannot be empty" << Command::Csr;
        QTest::newRow("blank name")
            << QStringList{"csr", "--mch-id", "12345678", "--mch-name", " \t "}
            << "--mch-name: Cannot be empty" << Command::Csr;
        // 65 characters is one over the limit; accepted() passes exactly 64.
        QTest::newRow("65 characters")
            << QStringList{"csr", "--mch-id", "12345678", "--mch-name", QString(65, 'n')}
            << "--mch-name: Merchant name is too long. Enter a short name." << Command::Csr;
        // Each of these characters is a single QChar but takes three bytes in UTF-8. Since 64 of
        // them (192 UTF-8 bytes) are accepted in accepted(), the limit counts characters, not
        // encoded bytes.
        QTest::newRow("65 Chinese characters")
            << QStringList{"csr", "--mch-id", "12345678", "--mch-name", QString(65, QChar(0x5546))}
            << "--mch-name: Merchant name is too long. Enter a short name." << Command::Csr;
        // --profile accepts only legacy or modern, and the message quotes the rejected value.
        QTest::newRow("unknown profile")
            << QStringList{"request", "--profile", "strong"} + ok
            << "--profile: 'strong' is neither legacy nor modern" << Command::Request;
        QTest::newRow("unknown option") << QStringList{"request", "--force"} + ok
                                        << "unknown option '--force'" << Command::Request;
        // Options are checked per command. --dir belongs to request and import but not to csr, so
        // it is reported as "not used by" csr rather than as unknown.
        QTest::newRow("option of another command")
            << QStringList{"csr", "--dir", "/tmp"} + ok
            << "option --dir is not used by 'lmcert csr'" << Command::Csr;
        // -q, like --dir, appears only in the request and import synopses.
        QTest::newRow("-q for csr") << QStringList{"csr", "-q"} + ok
                                    << "option -q is not used by 'lmcert csr'" << Command::Csr;
        // --mch-id comes first with 87654321 and again inside ok. Repeating an option is an error,
        // so neither value silently wins.
        QTest::newRow("twice") << QStringList{"request", "--mch-id", "87654321"} + ok
                               << "option --mch-id given twice" << Command::Request;
        // A value option at the very end has nothing left to take.
        QTest::newRow("value missing at the end")
            << QStringList{"csr", "--mch-id", "12345678", "--mch-name"}
            << "option --mch-name needs a value" << Command::Csr;
        // The same holds for --dir when it comes last, after otherwise valid merchant options.
        QTest::newRow("value missing") << QStringList{"request"} + ok + QStringList{"--dir"}
                                       << "option --dir needs a value" << Command::Request;
        // "--dir=" with nothing after the equals sign gets its own message. It is told apart from
        // a value that is missing altogether.
        QTest::newRow("empty directory")
            << QStringList{"request", "--dir="} + ok << "option --dir needs a non-empty value"
            << Command::Request;
        // A switch such as --json refuses the "=" form instead of reading the value as a boolean.
        QTest::newRow("value for a switch") << QStringList{"request", "--json=yes"} + ok
                                            << "option --json takes no value" << Command::Request;
        QTest::newRow("stray argument") << QStringList{"request", "extra"} + ok
                                        << "unexpected argument 'extra'" << Command::Request;
        // import cannot run without --cert; the message tells the user that "-" means standard
        // input.
        QTest::newRow("import without certificate")
            << QStringList{"import"} + ok << "missing --cert (a file, or - for stdin)"
            << Command::Import;
        // inspect takes its file as a positional argument, so options alone do not satisfy it.
        QTest::newRow("inspect without file")
            << QStringList{"inspect", "--json"} << "inspect needs the name of a file"
            << Command::Inspect;
        // A lone "-" is not a file for inspect, unlike --cert for import, which takes "-" for
        // standard input.
        QTest::newRow("inspect of stdin") << QStringList{"inspect", "-"}
                                          << "inspect needs the name of a file" << Command::Inspect;
        // inspect takes exactly one positional file, so the second is a stray argument.
        QTest::newRow("inspect of two files") << QStringList{"inspect", "a.zip", "b.zip"}
                                              << "unexpected argument 'b.zip'" << Command::Inspect;
        // Merchant options belong only to request, csr and import.
        QTest::newRow("merchant options for inspect")
            << QStringList{"inspect", "a.zip", "--mch-id", "12345678"}
            << "option --mch-id is not used by 'lmcert inspect'" << Command::Inspect;
    }
    // A refused line always comes back with command None, so callers can test command alone; the
    // message and errorCommand must also match exactly.
    void refused() {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        QFETCH(Command, errorCommand);
        const CommandLine line = LmcertCommandLine::parse(args);
        QCOMPARE(line.command, Command::None);
        QCOMPARE(line.error, error);
        QCOMPARE(line.errorCommand, errorCommand);
    }

    // What the accepted command lines carry.
    void accepted() {
        // Values carry surrounding blanks to show trimming, and the last two switches set the json
        // and quiet flags.
        CommandLine line = LmcertCommandLine::parse({"request", "--mch-id", " 1234567890 ",
                                                     "--mch-name", "  Shop & Co  ", "--dir", "out",
                                                     "--profile", "modern", "--json", "-q"});
        QVERIFY2(line.error.isEmpty(), qPrintable(line.error));
        QCOMPARE(line.command, Command::Request);
        // Trimmed as the wizard's fields are.
        QCOMPARE(line.mchId, QString("1234567890"));
        QCOMPARE(line.mchName, QString("Shop & Co"));
        QCOMPARE(line.dir, QString("out"));
        // "--profile modern" maps to P12Profile::Modern.
        QCOMPARE(line.profile, P12Profile::Modern);
        QVERIFY(line.json);
        QVERIFY(line.quiet);

        // "=" form; options in any order; the default profile.
        line = LmcertCommandLine::parse(
            {"import", "--cert=-", "--mch-name=Shop", "--mch-id=12345678"});
        // This line uses the "=" form, including "--cert=-", with the merchant options after
        // --cert, and still parses.
        QVERIFY2(line.error.isEmpty(), qPrintable(line.error));
        QCOMPARE(line.command, Command::Import);
        QCOMPARE(line.cert, QString("-"));
        // Without --profile the profile is Legacy.
        QCOMPARE(line.profile, P12Profile::Legacy);
        QVERIFY(!line.json);
        // dir stays empty when --dir is absent, and json stays false without --json.
        QVERIFY(line.dir.isEmpty());

        // A value is taken as it is, even when it looks like an option.
        line = LmcertCommandLine::parse(
            {"csr", "--mch-id", "12345678", "--mch-name", "-q", "--out", "--json"});
        // An option that needs a value takes the next argument whatever it looks like: "-q"
        // becomes the name and "--json" becomes the --out file.
        QVERIFY2(line.error.isEmpty(), qPrintable(line.error));
        QCOMPARE(line.mchName, QString("-q"));
        QCOMPARE(line.out, QString("--json"));

        // The limits of the wizard's checks.
        for (const QString& id : {QString("12345678"), QString("1234567890")}) {
            // Both ID lengths named in the loop, 8 and 10 digits, pass.
            line = LmcertCommandLine::parse({"csr", "--mch-id", id, "--mch-name", "S"});
            QVERIFY2(line.error.isEmpty(), qPrintable(line.error));
        }
        // 64 characters pass for both ASCII and wider characters and arrive unchanged, since there
        // is nothing to trim.
        for (const QString& name : {QString(64, 'n'), QString(64, QChar(0x5546))}) {
            line = LmcertCommandLine::parse({"csr", "--mch-id", "12345678", "--mch-name", name});
            QVERIFY2(line.error.isEmpty(), qPrintable(line.error));
            QCOMPARE(line.mchName, name);
        }

        // inspect: the file, also after "--".
        line = LmcertCommandLine::parse({"inspect", "--password", "pw", "--", "-odd.p12"});
        // "--" ends option parsing, so "-odd.p12" is taken as the file rather than as an unknown
        // option.
        QVERIFY2(line.error.isEmpty(), qPrintable(line.error));
        QCOMPARE(line.command, Command::Inspect);
        QCOMPARE(line.file, QString("-odd.p12"));
        // hasPassword records whether --password appeared at all, apart from its text; the next
        // parse shows it false when the option is absent.
        QVERIFY(line.hasPassword);
        QCOMPARE(line.password, QString("pw"));
        line = LmcertCommandLine::parse({"inspect", "a.zip"});
        QVERIFY(!line.hasPassword);
    }

    // command is Help or Version. topic is the command whose help was asked for, or None for the
    // general help.
    void helpAndVersion_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Command>("command");
        QTest::addColumn<Command>("topic");
        QTest::newRow("--version") << QStringList{"--version"} << Command::Version << Command::None;
        QTest::newRow("--help") << QStringList{"--help"} << Command::Help << Command::None;
        QTest::newRow("-h") << QStringList{"-h"} << Command::Help << Command::None;
        QTest::newRow("help") << QStringList{"help"} << Command::Help << Command::None;
        QTest::newRow("help request")
            << QStringList{"help", "request"} << Command::Help << Command::Request;
        QTest::newRow("help inspect")
            << QStringList{"help", "inspect"} << Command::Help << Command::Inspect;
        // --help wins over whatever else is wrong.
        QTest::newRow("import --help")
            << QStringList{"import", "--bogus", "--help"} << Command::Help << Command::Import;
        // -h after a command word asks for that command's help, so the topic is Csr.
        QTest::newRow("csr -h") << QStringList{"csr", "-h"} << Command::Help << Command::Csr;
    }
    // Only command and helpTopic are compared, not error. The "import --bogus --help" row relies
    // on help winning even though "--bogus" would otherwise be refused.
    void helpAndVersion() {
        QFETCH(QStringList, args);
        QFETCH(Command, command);
        QFETCH(Command, topic);
        const CommandLine line = LmcertCommandLine::parse(args);
        QCOMPARE(line.command, command);
        QCOMPARE(line.helpTopic, topic);
    }

    void texts() {
        // The same "lmcert " prefix plus build version is what tst_cli_linkage expects on standard
        // output for --version, there followed by a newline.
        QCOMPARE(LmcertCommandLine::versionText(), QString("lmcert ") + BuildConfig::kVersion);
        // helpText(None) is the general help. It must hold every synopsis verbatim, checked as a
        // substring, and the list of exit statuses.
        const QString all = LmcertCommandLine::helpText(Command::None);
        for (const char* synopsis :
             {"lmcert request --mch-id ID --mch-name NAME [--dir DIR] [--profile legacy|modern] "
              "[--json] [-q]",
              "lmcert csr     --mch-id ID --mch-name NAME [--out FILE]",
              "lmcert import  --mch-id ID --mch-name NAME --cert FILE|- [--dir DIR] [--profile "
              "legacy|modern] [--json] [-q]",
              "lmcert inspect FILE [--password PW] [--json]",
              "lmcert --version | --help | help COMMAND"}) {
            QVERIFY2(all.contains(QLatin1String(synopsis)), synopsis);
        }
        // Exit statuses are listed with a two-space indent, two spaces before the text, and values
        // 0 to 3.
        for (const char* status : {"  0  success", "  1  usage", "  2  the operation failed",
                                   "  3  the certificate service gave no certificate"}) {
            QVERIFY2(all.contains(QLatin1String(status)), status);
        }
        // Each command's own help must begin with "Usage: " followed exactly by usage(c), so the
        // two texts cannot drift apart.
        for (Command c : {Command::Request, Command::Csr, Command::Import, Command::Inspect}) {
            QVERIFY(LmcertCommandLine::helpText(c).startsWith(QStringLiteral("Usage: ") +
                                                              LmcertCommandLine::usage(c)));
        }
        // Every help line fits a terminal of 80 columns, apart from the synopsis.
        for (Command c :
             {Command::None, Command::Request, Command::Csr, Command::Import, Command::Inspect}) {
            for (const QString& l : LmcertCommandLine::helpText(c).split('\n')) {
                // A line longer than 80 columns is allowed only if it contains "lmcert ", which is
                // how the synopsis lines are recognised.
                QVERIFY2(l.size() <= 80 || l.contains(QLatin1String("lmcert ")), qPrintable(l));
            }
        }
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCliCommandLine)
#include "tst_cli_commandline.moc"
