// lmcert end to end, run as a script runs it (its own process, a private
// HOME) against the local certificate service over TLS, with the real zip,
// unzip and openssl as oracles: the online request in both PKCS#12 profiles,
// the time-out and the manual path, a certificate for another key, refused
// input, import from a file and from stdin, inspect, and one history shared
// with the wizard's engine path.

#include "CertServiceClient.h"
#include "LmcertRun.h"
#include "OpensslCli.h"
#include "TestProcess.h"
#include "ToolRun.h"
#include "engine/app/Log.h"
#include "engine/cert/CertManager.h"
#include "engine/cert/OptManager.h"
#include "flow/CertPackageExport.h"
#include "flow/CertRequestFlow.h"
#include "flow/net/TlsSetup.h"

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

// Today's local date as eight digits, year then month then day, which is the middle part of the
// package name that lmcert writes.
QString today() {
    return QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
}

// The expected package file name joins the merchant number, the date and a fixed suffix with
// underscores. For example, merchant 54540001 gives 54540001_<date>_cert.zip.
QString archiveName(const QString& spNo) {
    return spNo + QStringLiteral("_") + today() + QStringLiteral("_cert.zip");
}

// Returns the permission bits of a path, masked with 07777 so that the file-type bits drop out and
// the result compares directly with octal 0600 or 0700. A failed stat gives -1, which equals no
// mode, so a missing path fails any mode comparison.
int modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return -1;
    }
    return int(st.st_mode & 07777);
}

// Returns the whole file, or an empty array when it cannot be opened. A missing file therefore
// shows up as a failed comparison or search, not as a separate error.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the file opens and every byte is written. For a QFile, WriteOnly truncates any
// earlier content, so rewriting a path leaves no tail from a longer old file.
bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// unzip -p streams one member to stdout, so nothing is extracted to disk. The exit code is not
// checked; an absent member is caught by the callers' content comparisons.
QByteArray unzipMember(const QString& archive, const QString& member) {
    return ToolRun::run("unzip", {"-p", archive, member}).out;
}

// unzip -Z1 prints one member name per line. Sorting makes the comparison with a fixed
// alphabetical list independent of the order in which lmcert added the members.
QStringList unzipEntries(const QString& archive) {
    const ToolRun r = ToolRun::run("unzip", {"-Z1", archive});
    QStringList entries = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    entries.sort();
    return entries;
}

// Every entry of a directory, hidden ones too.
QStringList entriesOf(const QString& dir) {
    // NoDotAndDotDot drops . and .., while Hidden and System also count leftover dot files. A
    // directory that does not exist also yields an empty list, so an empty result means empty or
    // absent.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

// The CSR that the last certificate request carried.
QByteArray postedCsr(CertServiceClient& service) {
    // The last POST body is parsed as a form query. FullyDecoded undoes the percent-encoding so
    // that the PEM comes back as it was sent; with no csr field the result is empty.
    const QUrlQuery form(QString::fromUtf8(service.lastPostBody()));
    return form.queryItemValue("csr", QUrl::FullyDecoded).toUtf8();
}

// "key: value" lines of lmcert inspect.
QMap<QString, QString> fields(const QByteArray& text) {
    QMap<QString, QString> map;
    for (const QByteArray& line : text.split('\n')) {
        // Only the first ": " splits the line, so a value that itself contains ": " stays whole.
        const int colon = line.indexOf(": ");
        // A line with no ": ", or one that starts with it (index 0), is skipped, as are the empty
        // pieces left by trailing newlines.
        if (colon > 0) {
            // If a key repeats, the later line overwrites the earlier one in the map.
            map.insert(QString::fromUtf8(line.left(colon)), QString::fromUtf8(line.mid(colon + 2)));
        }
    }
    return map;
}

// openssl's value after "name=".
QString opensslValue(const QByteArray& certPem, const QStringList& options) {
    // certText runs openssl with the given options, for example -subject printing "subject=OU =
    // ..., CN = ...". The value is everything after the first '='. With no '=', indexOf gives -1
    // and mid(0) returns the whole output.
    const QByteArray out = OpensslCli::certText(certPem, options).trimmed();
    return QString::fromUtf8(out.mid(out.indexOf('=') + 1));
}

} // namespace

// Each slot starts with newHome(), so lmcert and the in-process engine work in a fresh private
// HOME. m_service is the single link to the local certificate service; the slots arm its faults,
// let it issue certificates, and read back what it received.
class TestCli : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Every slot runs the lmcert binary, so without an executable there is no point in going
        // on.
        QVERIFY(QFileInfo(LmcertRun::program()).isExecutable());
        // HOME points at a temporary directory before the log and the TLS setup are initialised in
        // this process.
        newHome();
        Log::getInstance()->init("LmCertUtil.log");
        // Done once, before any slot or the in-process engine talks to the service over TLS.
        TlsSetup::installExtraCa();
    }

    void init() {
        // This runs before every slot and every data row. The later checks that reports() or
        // certRequests() hold a given count, or none, rely on this reset.
        QVERIFY(m_service.reset());
        // The in-process session (the wizard's engine path) starts empty.
        TestProcess::clearSession();
    }

    // The online path: the package lands in a directory that did not exist,
    // holds the four files, and its PKCS#12 file has the profile asked for.
    void online_data() {
        // The legacy row passes no --profile, so it checks that legacy is the default.
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("spNo");
        QTest::newRow("legacy (default)") << "legacy"
                                          << "54540001";
        QTest::newRow("modern") << "modern"
                                << "54540002";
    }
    void online() {
        QFETCH(QString, profile);
        QFETCH(QString, spNo);
        const QString home = newHome();
        const QString name = "Online Shop";
        const QString dir = home + "/out/certs";
        // --dir names a nested path under a fresh HOME, so lmcert has to create both out and
        // out/certs, and both are checked for mode 0700.
        QStringList args{"request", "--mch-id", spNo, "--mch-name", name, "--dir", dir};
        if (profile == "modern") {
            args << "--profile"
                 << "modern";
        }
        const LmcertRun r = LmcertRun::run(home, args);
        QVERIFY2(r.exitCode == 0, r.describe());

        const QString archive = dir + "/" + archiveName(spNo);
        // On success the last stdout line is the full archive path.
        QCOMPARE(r.lastLine(), archive);
        // Exactly one entry: no loose key, certificate or temporary file is left beside the
        // package.
        QCOMPARE(entriesOf(dir), QStringList{archiveName(spNo)});
        QCOMPARE(modeOf(archive), 0600);
        QCOMPARE(modeOf(dir), 0700);
        QCOMPARE(modeOf(home + "/out"), 0700);
        // Progress as plain lines: stderr is no terminal here.
        QVERIFY2(r.err.contains("lmcert: generating key\n"), r.err.constData());
        QVERIFY2(r.err.contains("lmcert: waiting for the certificate service\n"),
                 r.err.constData());
        // No carriage return, because redrawing in place happens only on a terminal (see
        // progressOnTerminal).
        QVERIFY(!r.err.contains('\r'));

        // The four members are compared as a sorted list, matching unzipEntries.
        QCOMPARE(unzipEntries(archive), QStringList({"README.txt", "apiclient_cert.p12",
                                                     "apiclient_cert.pem", "apiclient_key.pem"}));
        const QByteArray certPem = unzipMember(archive, "apiclient_cert.pem");
        // The certificate must chain to the service's CA file.
        QVERIFY(OpensslCli::verify(m_service.caFile(), certPem));
        const QString subject = opensslValue(certPem, {"-subject"});
        // openssl prints the subject as comma-separated "key = value" pairs, so the merchant name
        // is checked in OU and the number in CN.
        QVERIFY2(subject.contains("OU = Online Shop, CN = " + spNo), qPrintable(subject));
        const QString keyFile = home + "/key.pem";
        // The key goes to a file because keyFilePublicKey takes a path.
        QVERIFY(writeFile(keyFile, unzipMember(archive, "apiclient_key.pem")));
        const QByteArray publicKey = OpensslCli::keyFilePublicKey(keyFile);
        QVERIFY(!publicKey.isEmpty());
        // Equal public keys show that the certificate was issued for the packaged key.
        QCOMPARE(OpensslCli::certPublicKey(certPem), publicKey);

        // The PKCS#12 file, read by openssl: the modern one as it is, the
        // legacy one only with -legacy.
        const QString p12 = home + "/p.p12";
        QVERIFY(writeFile(p12, unzipMember(archive, "apiclient_cert.p12")));
        // The PKCS#12 password is the merchant number. -info prints the algorithm lines to stderr,
        // and -nodes puts the key unencrypted into stdout, which is why err and out are joined
        // below.
        const QStringList open{"pkcs12", "-in", p12, "-passin", "pass:" + spNo, "-info", "-nodes"};
        const ToolRun plain = ToolRun::run("openssl", open);
        // Both reads run for every row; which one must succeed depends on the profile.
        const ToolRun legacy = ToolRun::run("openssl", open + QStringList{"-legacy"});
        QByteArray info;
        if (profile == "modern") {
            QVERIFY2(plain.exitCode == 0, plain.err.constData());
            info = plain.err + plain.out;
            // Two matches, one for the encrypted certificate part and one for the shrouded key,
            // both using the same PBES2 parameters.
            QCOMPARE(info.count("PBES2, PBKDF2, AES-256-CBC, Iteration 2048, PRF hmacWithSHA256"),
                     2);
            QVERIFY2(info.contains("MAC: sha256"), info.constData());
        } else {
            // In the legacy row the plain read must fail, since OpenSSL 3 provides RC2 only
            // through its legacy provider.
            QVERIFY2(plain.exitCode != 0, plain.out.constData());
            QVERIFY2(legacy.exitCode == 0, legacy.err.constData());
            info = legacy.err + legacy.out;
            // The legacy file uses two algorithms, RC2 for one encrypted part and triple DES for
            // the other.
            QVERIFY2(info.contains("pbeWithSHA1And40BitRC2-CBC, Iteration 2048"), info.constData());
            QVERIFY2(info.contains("pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048"),
                     info.constData());
            QVERIFY2(info.contains("MAC: sha1, Iteration 1"), info.constData());
        }
        // The same attributes on both bags, the same key and certificate.
        QCOMPARE(info.count("friendlyName: Korvo Certificate"), 2);
        QCOMPARE(info.count("localKeyID:"), 2);
        const QList<QByteArray> lines = info.split('\n');
        QStringList keyIds;
        // The lines are trimmed before matching and storing, so differences in indentation between
        // the two bags do not matter.
        for (const QByteArray& line : lines) {
            if (line.trimmed().startsWith("localKeyID:")) {
                keyIds << QString::fromUtf8(line.trimmed());
            }
        }
        QCOMPARE(keyIds.size(), 2);
        // The same localKeyID on both bags is what ties the certificate to its key.
        QCOMPARE(keyIds.at(0), keyIds.at(1));
        // The text holds the unencrypted key PEM among openssl's info lines; this check relies on
        // the PEM reader skipping the surrounding text.
        QVERIFY(writeFile(home + "/p12key.pem", info));
        QCOMPARE(OpensslCli::keyFilePublicKey(home + "/p12key.pem"), publicKey);

        // The instructions name the profile and come from the shipped file.
        const P12Profile p = profile == "modern" ? P12Profile::Modern : P12Profile::Legacy;
        const QByteArray readme = unzipMember(archive, "README.txt");
        // The README must equal, byte for byte, the shipped source file for this profile.
        QCOMPARE(readme, readAll(CertPackageExport::readmeSourcePath(p)));
        QVERIFY(readme.contains("apiclient_cert.p12 uses the " + profile.toUtf8() + " profile"));
        // The bool is compared with the row: the -legacy command appears in the README if and only
        // if the profile is legacy.
        QCOMPARE(readme.contains("openssl pkcs12 -legacy -in"), profile == "legacy");

        // The saved key went with the export; the reports went out; the log
        // is the wizard's.
        QVERIFY(!OptManager::isOptFileExist(spNo.toStdString(), name.toStdString()));
        const QStringList reports = m_service.reports();
        // Anchored at the start and ending in '&', the pattern counts only bodies whose first
        // field is exactly type=3; type=35 would not match.
        QCOMPARE(reports.filter(QRegularExpression("^type=3&")).size(), 1);
        QCOMPARE(reports.filter(QRegularExpression("^type=5&")).size(), 1);
        // The log lies under this slot's fresh HOME, so its content can only come from this run.
        QVERIFY(readAll(home + "/quenta/LmCertUtil/log/LmCertUtil.log").contains("lmcert request"));
    }

    // Without --dir the package goes to ~/cert (made 0700); --json prints
    // one object; -q leaves stderr empty.
    void defaultDirectoryJsonQuiet() {
        const QString home = newHome();
        const QString spNo = "54540003";
        // No --dir is given, so the package must go to the default ~/cert.
        const LmcertRun r = LmcertRun::run(
            home, {"request", "--mch-id", spNo, "--mch-name", "Json Shop", "--json", "-q"});
        QVERIFY2(r.exitCode == 0, r.describe());
        QCOMPARE(r.err, QByteArray());
        // One newline means the whole answer is a single JSON line with nothing else on stdout.
        QCOMPARE(r.out.count('\n'), 1);
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(r.out, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // QJsonObject keeps its keys sorted, so the expected list is alphabetical; equality also
        // rules out any extra field.
        QCOMPARE(o.keys(), QStringList({"archive", "code", "message"}));
        // The -1 default keeps a missing code from passing as 0.
        QCOMPARE(o.value("code").toInt(-1), 0);
        QCOMPARE(o.value("message").toString(), QString("Certificate request is successful!"));
        const QString archive = home + "/cert/" + archiveName(spNo);
        QCOMPARE(o.value("archive").toString(), archive);
        QVERIFY(QFileInfo(archive).isFile());
        QCOMPARE(modeOf(home + "/cert"), 0700);
    }

    // No answer in time: exit 3 after the 5 s time-out, the key stays saved,
    // and csr + the merchant platform + import finish with that key. (Only
    // the lower bound of the time is checked: a loaded machine or a sanitizer
    // build makes the whole process slower; code 50002 tells the time-out
    // from any answer.)
    void timeOutThenManualPath() {
        const QString home = newHome();
        const QString spNo = "54540004";
        const QString name = "Slow Shop";
        const QString dir = home + "/out";
        // The service is told to stall for this merchant, so no answer arrives before lmcert gives
        // up; a false return means the scenario was not armed.
        QVERIFY(m_service.setFault(spNo, "stall", 1, 9000));
        const LmcertRun r = LmcertRun::run(
            home, {"request", "--mch-id", spNo, "--mch-name", name, "--dir", dir, "--json"});
        QVERIFY2(r.exitCode == 3, r.describe());
        // 4900 ms leaves 100 ms of slack below the 5 s time-out.
        QVERIFY2(r.elapsedMs >= 4900, QByteArray::number(r.elapsedMs));
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(o.value("code").toInt(), 50002);
        // A null archive in the JSON says that no package exists.
        QVERIFY(o.value("archive").isNull());
        // The name is single-quoted because it contains a space, so the hint can be pasted into a
        // shell as it stands.
        QVERIFY2(r.err.contains("lmcert csr --mch-id 54540004 --mch-name 'Slow Shop' --out "
                                "request.csr"),
                 r.err.constData());
        // The import hint passes on the same --dir that the request used.
        QVERIFY2(r.err.contains("lmcert import --mch-id 54540004 --mch-name 'Slow Shop' --cert "
                                "cert.pem --dir " +
                                dir.toUtf8()),
                 r.err.constData());
        QVERIFY(OptManager::isOptFileExist(spNo.toStdString(), name.toStdString()));
        QCOMPARE(entriesOf(dir), QStringList());
        // The key from the CSR that reached the service is the reference for the rest of the slot.
        const QByteArray sentKey = OpensslCli::csrPublicKey(postedCsr(m_service));
        QVERIFY(!sentKey.isEmpty());

        // The last argument is home, and the relative --out file is read back from home, so the
        // hint's relative names work from there.
        const LmcertRun csr = LmcertRun::run(
            home, {"csr", "--mch-id", spNo, "--mch-name", name, "--out", "request.csr"},
            QByteArray(), home);
        QVERIFY2(csr.exitCode == 0, csr.describe());
        // With --out the CSR goes to the file, and stdout stays empty.
        QCOMPARE(csr.out, QByteArray());
        const QByteArray request = readAll(home + "/request.csr");
        QVERIFY(request.startsWith("-----BEGIN CERTIFICATE REQUEST-----\n"));
        // The same public key shows that csr reused the saved key and did not make a new one.
        QCOMPARE(OpensslCli::csrPublicKey(request), sentKey);

        // The test takes the merchant platform's part and has the service issue a certificate for
        // the CSR file.
        const QString cert = m_service.issueCertificate(QString::fromUtf8(request));
        QVERIFY(!cert.isEmpty());
        QVERIFY(writeFile(home + "/cert.pem", cert.toUtf8()));
        const LmcertRun imported = LmcertRun::run(
            home,
            {"import", "--mch-id", spNo, "--mch-name", name, "--cert", "cert.pem", "--dir", dir},
            QByteArray(), home);
        QVERIFY2(imported.exitCode == 0, imported.describe());
        const QString archive = dir + "/" + archiveName(spNo);
        QCOMPARE(imported.lastLine(), archive);
        QVERIFY(writeFile(home + "/key.pem", unzipMember(archive, "apiclient_key.pem")));
        // The packaged key is the one sent with the first, timed-out request.
        QCOMPARE(OpensslCli::keyFilePublicKey(home + "/key.pem"), sentKey);
        QVERIFY(!OptManager::isOptFileExist(spNo.toStdString(), name.toStdString()));
    }

    // An answer without a certificate: exit 3 with its own message (not the
    // time-out's), key saved.
    void answerWithoutCertificate() {
        const QString home = newHome();
        const QString spNo = "54540006";
        // This time the service does answer, but its answer carries no certificate.
        QVERIFY(m_service.setFault(spNo, "nocert"));
        const LmcertRun r =
            LmcertRun::run(home, {"request", "--mch-id", spNo, "--mch-name", "Empty Shop"});
        QVERIFY2(r.exitCode == 3, r.describe());
        // Without --json, a failure prints nothing on stdout.
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.contains("answered without one"), r.err.constData());
        QVERIFY(r.err.contains("lmcert csr") && r.err.contains("lmcert import"));
        QVERIFY(OptManager::isOptFileExist(spNo.toStdString(), "Empty Shop"));
        // Without --dir the default ~/cert is checked. entriesOf returns empty for a missing
        // directory too, so this holds whether or not lmcert created it.
        QCOMPARE(entriesOf(home + "/cert"), QStringList());
    }

    // A certificate for another key: exit 2, nothing written, and the saved
    // key is the one the next csr uses.
    void certificateForAnotherKey() {
        const QString home = newHome();
        const QString spNo = "54540005";
        const QString name = "Other Shop";
        const QString dir = home + "/out";
        // The service issues the certificate for a key other than the one in the posted CSR.
        QVERIFY(m_service.setFault(spNo, "otherkey"));
        const LmcertRun r =
            LmcertRun::run(home, {"request", "--mch-id", spNo, "--mch-name", name, "--dir", dir});
        // Exit 2, not 3: an answer did arrive, but its certificate was refused.
        QVERIFY2(r.exitCode == 2, r.describe());
        QVERIFY2(r.err.contains("error 10026: Certificate does not match local keys\n"),
                 r.err.constData());
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(entriesOf(dir), QStringList());
        QVERIFY(OptManager::isOptFileExist(spNo.toStdString(), name.toStdString()));
        // A refused certificate produces no type=5 report.
        QCOMPARE(m_service.reports().filter(QRegularExpression("^type=5&")).size(), 0);

        const QByteArray sentKey = OpensslCli::csrPublicKey(postedCsr(m_service));
        // Without --out, csr prints the CSR on stdout.
        const LmcertRun csr = LmcertRun::run(home, {"csr", "--mch-id", spNo, "--mch-name", name});
        QVERIFY2(csr.exitCode == 0, csr.describe());
        QCOMPARE(OpensslCli::csrPublicKey(csr.out), sentKey);
    }

    // Refused command lines: exit 1, a message and a usage hint, nothing
    // written anywhere.
    void badInput_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // Appended to rows that need a valid name, so that only the option under test is wrong.
        const QStringList shop{"--mch-name", "Shop"};
        QTest::newRow("no command") << QStringList() << "lmcert: no command given";
        QTest::newRow("unknown command") << QStringList{"get"} << "unknown command 'get'";
        QTest::newRow("empty merchant ID")
            << QStringList{"request", "--mch-id", ""} + shop << "lmcert: --mch-id: Cannot be empty";
        // The short row has seven digits and the letters row eight characters including a letter;
        // both are refused as bad format, not as empty.
        QTest::newRow("short merchant ID") << QStringList{"request", "--mch-id", "1234567"} + shop
                                           << "lmcert: --mch-id: Invalid format";
        QTest::newRow("letters") << QStringList{"csr", "--mch-id", "1234567X"} + shop
                                 << "lmcert: --mch-id: Invalid format";
        // A single space counts as an empty name.
        QTest::newRow("empty name")
            << QStringList{"request", "--mch-id", "54549999", "--mch-name", " "}
            << "lmcert: --mch-name: Cannot be empty";
        // A 65-character name is refused as too long. --cert "-" is present so that only the name
        // is wrong.
        QTest::newRow("long name")
            << QStringList{"import", "--mch-id",   "54549999",      "--cert",
                           "-",      "--mch-name", QString(65, 'x')}
            << "lmcert: --mch-name: Merchant name is too long. Enter a short name.";
        QTest::newRow("unknown profile")
            << QStringList{"request", "--mch-id", "54549999", "--profile", "new"} + shop
            << "lmcert: --profile: 'new' is neither legacy nor modern";
        QTest::newRow("unknown option")
            << QStringList{"request", "--mch-id", "54549999", "--yes"} + shop
            << "lmcert: unknown option '--yes'";
        // Only the prefix up to the path and its colon is compared; the reason text that follows
        // is not checked.
        QTest::newRow("certificate file missing")
            << QStringList{"import", "--mch-id", "54549999", "--cert", "/nonexistent/cert.pem"} +
                   shop
            << "lmcert: --cert: /nonexistent/cert.pem:";
        QTest::newRow("inspect without file")
            << QStringList{"inspect"} << "lmcert: inspect needs the name of a file";
    }
    void badInput() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const QString home = newHome();
        // Every row runs in its own fresh HOME, so anything a refused run wrote would show up
        // below.
        const LmcertRun r = LmcertRun::run(home, args);
        QVERIFY2(r.exitCode == 1, r.describe());
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
        // Each refusal must also print usage and the help hint on stderr.
        QVERIFY2(r.err.contains("Usage:") && r.err.contains("Try 'lmcert help"), r.err.constData());
        // Neither a key nor a directory nor a package.
        QVERIFY(!QFileInfo::exists(home + "/Library"));
        QVERIFY(!QFileInfo::exists(home + "/cert"));
        // No request of any kind reached the service.
        QCOMPARE(m_service.certRequests(), QStringList());
    }

    // The manual path's import takes the certificate from a file or stdin.
    void importInput_data() {
        QTest::addColumn<bool>("fromStdin");
        QTest::addColumn<QByteArray>("around"); // white space around the certificate
        QTest::addColumn<QString>("spNo");
        QTest::newRow("file") << false << QByteArray() << "54540011";
        QTest::newRow("stdin") << true << QByteArray() << "54540012";
        // CRLF, a space and LF wrap the certificate on both sides; import must still accept it.
        QTest::newRow("stdin with blank lines around")
            << true << QByteArray("\r\n \n") << "54540013";
    }
    void importInput() {
        QFETCH(bool, fromStdin);
        QFETCH(QByteArray, around);
        QFETCH(QString, spNo);
        const QString home = newHome();
        // A name with non-ASCII characters and a space has to pass through argv and come back from
        // the saved key unchanged.
        const QString name = QString::fromUtf8("进口 Shop");
        const LmcertRun csr = LmcertRun::run(home, {"csr", "--mch-id", spNo, "--mch-name", name});
        QVERIFY2(csr.exitCode == 0, csr.describe());
        // The csr run announces on stderr that the key is saved, and the CSR itself goes to
        // stdout.
        QVERIFY2(csr.err.contains("is saved"), csr.err.constData());
        const QString cert = m_service.issueCertificate(QString::fromUtf8(csr.out));
        QVERIFY(!cert.isEmpty());
        const QByteArray text = around + cert.toUtf8() + around;
        QByteArray input;
        // "-" makes import read stdin; the file row replaces it with a path.
        QString source = "-";
        if (fromStdin) {
            input = text;
        } else {
            source = home + "/issued.pem";
            QVERIFY(writeFile(source, text));
        }
        // Stdin is empty for the file row and carries the text for the stdin rows.
        const LmcertRun r = LmcertRun::run(
            home, {"import", "--mch-id", spNo, "--mch-name", name, "--cert", source, "--json"},
            input);
        QVERIFY2(r.exitCode == 0, r.describe());
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(o.value("code").toInt(-1), 0);
        const QString archive = home + "/cert/" + archiveName(spNo);
        QCOMPARE(o.value("archive").toString(), archive);
        // The packaged certificate carries the key from the CSR, so the saved key was the one
        // used.
        QCOMPARE(OpensslCli::certPublicKey(unzipMember(archive, "apiclient_cert.pem")),
                 OpensslCli::csrPublicKey(csr.out));
        QVERIFY(!OptManager::isOptFileExist(spNo.toStdString(), name.toStdString()));
        QCOMPARE(m_service.reports().filter(QRegularExpression("^type=5&")).size(), 1);
    }

    // What import refuses: exit 2, nothing written, the key kept.
    void importRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("a certificate for another key")
            << "otherkey"
            << "error 10026: Certificate does not match local keys";
        QTest::newRow("not a certificate") << "text"
                                           << "error 10009: Wrong certificate format";
        QTest::newRow("no saved key") << "nokey"
                                      << "error 30022: Key does not exist";
    }
    // Each row has its own HOME, so the shared merchant number and name carry nothing over between
    // rows.
    void importRefused() {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        const QString home = newHome();
        const QString spNo = "54540021";
        const QString name = "Refused Shop";
        // The text row keeps this input; the other rows replace it with a real certificate.
        QByteArray input = "not a certificate";
        // The nokey row never runs csr, so there is no saved key to match against.
        if (kind != "nokey") {
            const LmcertRun csr =
                LmcertRun::run(home, {"csr", "--mch-id", spNo, "--mch-name", name});
            QVERIFY2(csr.exitCode == 0, csr.describe());
        }
        // The otherkey and nokey rows get a genuine certificate, so their refusal comes from the
        // key check, not from the format check.
        if (kind != "text") {
            // A certificate of this merchant's number, for a key of openssl's.
            const QByteArray foreignCsr = OpensslCli::makeCsr(home + "/foreign.key", spNo);
            input = m_service.issueCertificate(QString::fromUtf8(foreignCsr)).toUtf8();
            QVERIFY(input.startsWith("-----BEGIN CERTIFICATE-----"));
        }
        const QString dir = home + "/out";
        const LmcertRun r = LmcertRun::run(
            home, {"import", "--mch-id", spNo, "--mch-name", name, "--cert", "-", "--dir", dir},
            input);
        QVERIFY2(r.exitCode == 2, r.describe());
        // The error line, after the progress lines.
        QVERIFY2(r.err.split('\n').contains(error.toUtf8()), r.err.constData());
        QCOMPARE(r.out, QByteArray());
        // The output directory must not even be created.
        QVERIFY(!QFileInfo::exists(dir));
        // The saved key stays exactly when it existed before the import.
        QCOMPARE(OptManager::isOptFileExist(spNo.toStdString(), name.toStdString()),
                 kind != "nokey");
    }

    // The modern profile needs none of the library's legacy algorithms: with
    // no provider modules to load, the legacy file cannot be made (10102,
    // nothing written, the key kept) while the modern one can.
    void modernWithoutLegacyAlgorithms() {
        const QString home = newHome();
        const QString spNo = "54540061";
        const QString name = "Modern Shop";
        QTemporaryDir noModules;
        // OPENSSL_MODULES sets where OpenSSL looks for provider modules. An empty directory leaves
        // only the built-in algorithms, without the legacy provider.
        const QStringList env{"OPENSSL_MODULES=" + noModules.path()};
        // The csr run gets no env, so the key and the CSR are made normally.
        const LmcertRun csr = LmcertRun::run(home, {"csr", "--mch-id", spNo, "--mch-name", name});
        QVERIFY2(csr.exitCode == 0, csr.describe());
        const QByteArray cert = m_service.issueCertificate(QString::fromUtf8(csr.out)).toUtf8();
        // No --dir is given, so success lands in ~/cert and failure must leave it absent.
        const QStringList import{"import", "--mch-id", spNo, "--mch-name", name, "--cert", "-"};

        const LmcertRun legacy = LmcertRun::run(home, import, cert, QString(), env);
        QVERIFY2(legacy.exitCode == 2, legacy.describe());
        QVERIFY2(legacy.err.split('\n').contains("error 10102: Failed to generate P12 format "
                                                 "certificate"),
                 legacy.err.constData());
        QVERIFY(!QFileInfo::exists(home + "/cert"));
        QVERIFY(OptManager::isOptFileExist(spNo.toStdString(), name.toStdString()));

        const LmcertRun modern =
            LmcertRun::run(home, import + QStringList{"--profile", "modern"}, cert, QString(), env);
        QVERIFY2(modern.exitCode == 0, modern.describe());
        // The last stdout line is the archive path.
        QVERIFY(writeFile(home + "/p.p12", unzipMember(modern.lastLine(), "apiclient_cert.p12")));
        const ToolRun read = ToolRun::run(
            "openssl", {"pkcs12", "-in", home + "/p.p12", "-passin", "pass:" + spNo, "-nokeys"});
        QVERIFY2(read.exitCode == 0, read.err.constData());
        QCOMPARE(OpensslCli::certPublicKey(read.out), OpensslCli::csrPublicKey(csr.out));
    }

    // inspect of a fresh package in both profiles, against openssl.
    void inspect_data() {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("spNo");
        QTest::newRow("legacy") << "legacy"
                                << "54540041";
        QTest::newRow("modern") << "modern"
                                << "54540042";
    }
    void inspect() {
        QFETCH(QString, profile);
        QFETCH(QString, spNo);
        const QString home = newHome();
        // -q keeps stderr quiet; the archive path is still the last stdout line.
        const LmcertRun made = LmcertRun::run(home, {"request", "--mch-id", spNo, "--mch-name",
                                                     "Inspect Shop", "--profile", profile, "-q"});
        QVERIFY2(made.exitCode == 0, made.describe());
        const QString archive = made.lastLine();
        const QByteArray certPem = unzipMember(archive, "apiclient_cert.pem");

        const LmcertRun r = LmcertRun::run(home, {"inspect", archive});
        QVERIFY2(r.exitCode == 0, r.describe());
        const QMap<QString, QString> f = fields(r.out);
        QCOMPARE(f.value("file"), archive);
        QCOMPARE(f.value("type"), QString("package"));
        QCOMPARE(f.value("subject"), opensslValue(certPem, {"-subject"}));
        QCOMPARE(f.value("issuer"), opensslValue(certPem, {"-issuer"}));
        QCOMPARE(f.value("serial"), opensslValue(certPem, {"-serial"}));
        // With -dateopt iso_8601 openssl separates the date and the time with a space; replacing
        // it with 'T' gives the ISO form that inspect prints.
        const QString notBefore =
            opensslValue(certPem, {"-startdate", "-dateopt", "iso_8601"}).replace(' ', 'T');
        const QString notAfter =
            opensslValue(certPem, {"-enddate", "-dateopt", "iso_8601"}).replace(' ', 'T');
        QCOMPARE(f.value("not-before"), notBefore);
        QCOMPARE(f.value("not-after"), notAfter);
        // Integer division truncates, so 29.9 days left gives 29. The tolerance of 1 covers
        // inspect rounding the other way or running on the other side of a day boundary.
        const qint64 days =
            QDateTime::currentDateTimeUtc().secsTo(QDateTime::fromString(notAfter, Qt::ISODate)) /
            86400;
        QVERIFY2(qAbs(f.value("days-left").toLongLong() - days) <= 1,
                 qPrintable(f.value("days-left")));
        QCOMPARE(f.value("key-matches"), QString("yes"));
        QCOMPARE(f.value("p12-profile"), profile);
        QCOMPARE(f.value("friendly-name"), QString("Korvo Certificate"));

        const LmcertRun json = LmcertRun::run(home, {"inspect", archive, "--json"});
        QVERIFY2(json.exitCode == 0, json.describe());
        const QJsonObject o = QJsonDocument::fromJson(json.out).object();
        // All five fields must be JSON strings, not missing or null.
        for (const char* key : {"subject", "issuer", "serial", "not_before", "not_after"}) {
            QVERIFY2(o.value(key).isString(), key);
        }
        QCOMPARE(o.value("subject").toString(), f.value("subject"));
        QCOMPARE(o.value("serial").toString(), f.value("serial"));
        QCOMPARE(o.value("not_after").toString(), notAfter);
        // JSON numbers are doubles in QJsonValue, so isDouble is the check for any number.
        QVERIFY(o.value("days_left").isDouble());
        // The two runs may lie on either side of a whole day.
        QVERIFY(qAbs(qint64(o.value("days_left").toDouble()) - f.value("days-left").toLongLong()) <=
                1);
        // The false default makes a missing field fail.
        QCOMPARE(o.value("key_matches").toBool(false), true);
        QCOMPARE(o.value("p12_profile").toString(), profile);

        // The unpacked files: the PKCS#12 file opens with the CN of the
        // certificate beside it; the certificate finds the key file.
        const QString unpacked = home + "/unpacked";
        QVERIFY(QDir().mkpath(unpacked));
        // -q quiets unzip, and -d extracts into the new directory.
        QCOMPARE(ToolRun::run("unzip", {"-q", archive, "-d", unpacked}).exitCode, 0);
        LmcertRun p12 = LmcertRun::run(home, {"inspect", unpacked + "/apiclient_cert.p12"});
        QVERIFY2(p12.exitCode == 0, p12.describe());
        // Opened without --password, which the slot's comment credits to the certificate beside
        // the file.
        QCOMPARE(fields(p12.out).value("type"), QString("pkcs12"));
        QCOMPARE(fields(p12.out).value("p12-profile"), profile);
        QCOMPARE(fields(p12.out).value("key-matches"), QString("yes"));
        QCOMPARE(fields(p12.out).value("serial"), f.value("serial"));
        const LmcertRun pem = LmcertRun::run(home, {"inspect", unpacked + "/apiclient_cert.pem"});
        QVERIFY2(pem.exitCode == 0, pem.describe());
        QCOMPARE(fields(pem.out).value("type"), QString("certificate"));
        // A bare certificate reports "none" as its profile.
        QCOMPARE(fields(pem.out).value("p12-profile"), QString("none"));
        QCOMPARE(fields(pem.out).value("key-matches"), QString("yes"));

        // Alone, the PKCS#12 file needs its password.
        const QString lonely = home + "/lonely";
        QVERIFY(QDir().mkpath(lonely));
        QVERIFY(QFile::copy(unpacked + "/apiclient_cert.p12", lonely + "/apiclient_cert.p12"));
        p12 = LmcertRun::run(home, {"inspect", lonely + "/apiclient_cert.p12"});
        // The file alone is refused with exit 2, and the message points to --password.
        QVERIFY2(p12.exitCode == 2, p12.describe());
        QVERIFY2(p12.err.startsWith("error 20061: "), p12.err.constData());
        QVERIFY2(p12.err.contains("--password"), p12.err.constData());
        // The password is the merchant number, the same one given to openssl above.
        p12 = LmcertRun::run(home, {"inspect", lonely + "/apiclient_cert.p12", "--password", spNo});
        QVERIFY2(p12.exitCode == 0, p12.describe());
        QCOMPARE(fields(p12.out).value("p12-profile"), profile);
        // An explicit password other than the merchant number makes inspect fail on the package
        // too.
        p12 = LmcertRun::run(home, {"inspect", archive, "--password", "00000000"});
        QVERIFY2(p12.exitCode == 2, p12.describe());
        QVERIFY2(p12.err.startsWith("error 20061: "), p12.err.constData());

        // A key file that is not the certificate's.
        QVERIFY(QFile::remove(unpacked + "/apiclient_key.pem"));
        // makeCsr writes a fresh key to the path; the CSR it returns is not needed.
        OpensslCli::makeCsr(unpacked + "/apiclient_key.pem", spNo);
        const LmcertRun mismatch =
            LmcertRun::run(home, {"inspect", unpacked + "/apiclient_cert.pem", "--json"});
        QVERIFY2(mismatch.exitCode == 0, mismatch.describe());
        // The true default makes a missing field fail, so only an explicit false passes.
        QCOMPARE(QJsonDocument::fromJson(mismatch.out).object().value("key_matches").toBool(true),
                 false);
    }

    // Files inspect cannot read: exit 2 with the catalogue's message.
    void inspectRefused_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        // Empty content means the file is never written, so this row tests a missing file.
        QTest::newRow("missing") << QByteArray() << "error 20001: Failed to read file";
        QTest::newRow("text") << QByteArray("hello\n") << "error 20052: Failed to read P12";
        // An explicit length of 11 keeps all four leading bytes plus " broken". The data starts
        // like a zip archive but is not a whole one.
        QTest::newRow("broken archive")
            << QByteArray("PK\x03\x04 broken", 11) << "error 20001: Failed to read file";
        // Valid PEM framing holding a public key, not a certificate.
        QTest::newRow("PEM without certificate")
            << QByteArray("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n")
            << "error 20002: Failed to read X509 certificate";
    }
    void inspectRefused() {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        const QString home = newHome();
        const QString file = home + "/input";
        if (!content.isEmpty()) {
            QVERIFY(writeFile(file, content));
        }
        const LmcertRun r = LmcertRun::run(home, {"inspect", file});
        QVERIFY2(r.exitCode == 2, r.describe());
        // The error must open stderr, ahead of anything else.
        QVERIFY2(r.err.startsWith(error.toUtf8()), r.err.constData());
        QCOMPARE(r.out, QByteArray());
    }

    // One history for both programs: an application started on the wizard's
    // engine path is finished with lmcert, and the other way round, with the
    // same key.
    void wizardInterop() {
        const QString home = newHome();
        const std::string wizardNo = "54540031";
        const std::string name = "Interop Shop";

        // Started as the wizard's merchant step starts it.
        std::string wizardCsr;
        // prepare runs in this process and uses the HOME that newHome just set, the same one the
        // lmcert runs get.
        QCOMPARE(CertRequestFlow::prepare(wizardNo, name, wizardCsr), ErrorCode::Success);
        const QByteArray wizardKey = OpensslCli::csrPublicKey(QByteArray::fromStdString(wizardCsr));
        // lmcert csr for the same merchant must reuse the key the wizard saved.
        const LmcertRun csr =
            LmcertRun::run(home, {"csr", "--mch-id", QString::fromStdString(wizardNo), "--mch-name",
                                  QString::fromStdString(name)});
        QVERIFY2(csr.exitCode == 0, csr.describe());
        QCOMPARE(OpensslCli::csrPublicKey(csr.out), wizardKey);
        const QString cert = m_service.issueCertificate(QString::fromStdString(wizardCsr));
        // The certificate is passed on stdin through "--cert -".
        const LmcertRun imported =
            LmcertRun::run(home,
                           {"import", "--mch-id", QString::fromStdString(wizardNo), "--mch-name",
                            QString::fromStdString(name), "--cert", "-"},
                           cert.toUtf8());
        QVERIFY2(imported.exitCode == 0, imported.describe());
        QVERIFY(writeFile(home + "/k1.pem", unzipMember(imported.lastLine(), "apiclient_key.pem")));
        QCOMPARE(OpensslCli::keyFilePublicKey(home + "/k1.pem"), wizardKey);

        // Started with lmcert, finished by the wizard's export.
        const std::string cliNo = "54540032";
        // This time lmcert saves the key first, under a second merchant number.
        const LmcertRun started =
            LmcertRun::run(home, {"csr", "--mch-id", QString::fromStdString(cliNo), "--mch-name",
                                  QString::fromStdString(name)});
        QVERIFY2(started.exitCode == 0, started.describe());
        std::string resumedCsr;
        // prepare resumes with lmcert's saved key; the CSR comparison below shows no new key was
        // made.
        QCOMPARE(CertRequestFlow::prepare(cliNo, name, resumedCsr), ErrorCode::Success);
        const QByteArray cliKey = OpensslCli::csrPublicKey(started.out);
        QCOMPARE(OpensslCli::csrPublicKey(QByteArray::fromStdString(resumedCsr)), cliKey);
        const QString dir = home + "/wizard";
        QVERIFY(QDir().mkpath(dir));
        // The export writes into m_certDir, which is set here directly to a directory the test
        // created.
        CertManager::getInstance()->m_certDir = dir;
        QString archive;
        // Trimmed, as the wizard's steps hand it over.
        const QString issued =
            m_service.issueCertificate(QString::fromStdString(resumedCsr)).trimmed();
        // 0 means success, and the archive's path comes back through the pointer.
        QCOMPARE(toInt(CertPackageExport::exportPackage(issued, &archive)), 0);
        QVERIFY(writeFile(home + "/k2.pem", unzipMember(archive, "apiclient_key.pem")));
        QCOMPARE(OpensslCli::keyFilePublicKey(home + "/k2.pem"), cliKey);
        // The wizard's export also removes the saved key.
        QVERIFY(!OptManager::isOptFileExist(cliNo, name));
        // The wizard writes the legacy profile, with its instructions.
        QCOMPARE(unzipMember(archive, "README.txt"),
                 readAll(CertPackageExport::readmeSourcePath()));
    }

    // On a terminal the progress is one line with a spinner, redrawn in place
    // while lmcert waits and cleared at the end; -q silences it there too.
    void progressOnTerminal_data() {
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<QString>("spNo");
        QTest::newRow("spinner") << false << "54540051";
        QTest::newRow("-q") << true << "54540052";
    }
    void progressOnTerminal() {
        QFETCH(bool, quiet);
        QFETCH(QString, spNo);
        const QString home = newHome();
        // The answer comes after 1.5 s: time for a few turns of the spinner.
        QVERIFY(m_service.setFault(spNo, "late", 1, 1500));
        // stderr on the terminal that "script" provides, stdout into a file.
        const QString command =
            QStringLiteral("'%1' request --mch-id %2 --mch-name Terminal%3 "
                           "2>&1 >'%4/stdout'")
                .arg(LmcertRun::program(), spNo, quiet ? QStringLiteral(" -q") : QString(), home);
        QProcess script;
        // The child gets this slot's HOME, just as LmcertRun does.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        script.setProcessEnvironment(env);
        // script -q drops its own banner, -e returns the command's exit code, -c runs the command,
        // and /dev/null discards the typescript. The terminal's output arrives on script's stdout.
        script.start("script", {"-qec", command, "/dev/null"});
        // The 60 s limit stops a hung run from blocking the whole suite.
        QVERIFY(script.waitForFinished(60000));
        QCOMPARE(script.exitCode(), 0);
        const QByteArray terminal = script.readAllStandardOutput();
        // stdout stays a plain line ending in the archive name, even when stderr is a terminal.
        QVERIFY(readAll(home + "/stdout").endsWith(archiveName(spNo).toUtf8() + "\n"));
        if (quiet) {
            // With -q not a single byte reaches the terminal.
            QCOMPARE(terminal, QByteArray());
            return;
        }
        // "\r\033[K" returns to the start of the line and erases it, so every frame redraws the
        // same line; |, / and - are spinner frames.
        QVERIFY2(terminal.startsWith("\r\033[K| generating key"), terminal.constData());
        QVERIFY2(terminal.contains("\r\033[K| waiting for the certificate service"),
                 terminal.constData());
        QVERIFY2(terminal.contains("\r\033[K/ waiting for the certificate service") &&
                     terminal.contains("\r\033[K- waiting for the certificate service"),
                 terminal.constData());
        // The run ends with one last erase, leaving an empty line behind.
        QVERIFY2(terminal.endsWith("\r\033[K"), terminal.constData());
        // No newline at all: everything stays on one terminal line.
        QVERIFY(!terminal.contains('\n'));
    }

    void versionAndHelp() {
        const QString home = newHome();
        LmcertRun r = LmcertRun::run(home, {"--version"});
        QCOMPARE(r.exitCode, 0);
        // The whole stdout is compared, so any extra text fails.
        QCOMPARE(r.out, QByteArray("lmcert 1.4\n"));
        r = LmcertRun::run(home, {"--help"});
        QCOMPARE(r.exitCode, 0);
        // Help goes to stdout, unlike the usage hint printed for refused input.
        QCOMPARE(r.err, QByteArray());
        QVERIFY(r.out.contains("lmcert inspect FILE [--password PW] [--json]"));
        r = LmcertRun::run(home, {"help", "import"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.startsWith("Usage: lmcert import "));
        r = LmcertRun::run(home, {"request", "--help"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.startsWith("Usage: lmcert request "));
        // Neither version nor help writes anything into HOME.
        QVERIFY(entriesOf(home).isEmpty());
    }

private:
    // A new private HOME, for lmcert and for the engine in this process.
    QString newHome() {
        // Each home is kept alive in m_homes until the test object is destroyed, since
        // QTemporaryDir removes its directory on destruction, and paths from earlier slots stay
        // valid.
        m_homes.push_back(std::make_unique<QTemporaryDir>());
        const QString home = m_homes.back()->path();
        // qputenv changes HOME for this process, so in-process engine calls such as OptManager and
        // CertRequestFlow see the new home.
        qputenv("HOME", QFile::encodeName(home));
        return home;
    }

    // Owns every home made by newHome, in creation order.
    std::vector<std::unique_ptr<QTemporaryDir>> m_homes;
    // One client for all slots; init() resets it before each one.
    CertServiceClient m_service;
};

// Creates a QCoreApplication without a GUI and runs every private slot of TestCli.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
