/*
 * Runs the four working commands of lmcert on a parsed command line: run dispatches to runRequest,
 * runCsr, runImport or runInspect, then waits briefly for report GETs still in flight before
 * returning the exit status. Request and import build an Outcome and hand it to finish, which puts
 * the result on stdout (a JSON object or the archive path) and the error and notes on stderr; csr
 * and inspect print their own output. Request and import set the package directory, and import
 * also the merchant and restored key, on the CertManager instance before the package is written.
 * Progress lines go to stderr and are cleared before any other output.
 */
#include "programs/lmcert/LmcertCommands.h"

#include "engine/app/ErrorUtil.h"
#include "engine/app/HomeDir.h"
#include "engine/app/Log.h"
#include "engine/app/TransUtil.h"
#include "engine/cert/CertManager.h"
#include "engine/cert/OptManager.h"
#include "engine/net/CertServiceProtocol.h"
#include "flow/CertPackageExport.h"
#include "flow/CertRequestFlow.h"
#include "flow/net/KrNetWorker.h"
#include "flow/net/RequestReceiver.h"
#include "programs/lmcert/CertInspect.h"
#include "programs/lmcert/Progress.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using LmcertCommandLine::Command;
using LmcertCommandLine::CommandLine;

namespace LmcertCommands {

namespace {

// A certificate string is a few KiB; nothing sensible is larger.
constexpr qint64 kMaxCertInput = 1024 * 1024;
// How long reports still in flight may hold up the end of the program.
constexpr int kReportDrainMs = 2000;

// Converts to the locale's 8-bit encoding and flushes at once, so lines on stdout and stderr come
// out in the order they were written.
void printTo(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// A value as the shell reads it back unchanged.
QString shellQuote(const QString& value) {
    // Values made only of these characters need no quoting in a POSIX shell: "12345678" comes back
    // unchanged, while an empty value fails the "+" and becomes ''.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=@%+-]+$"));
    if (plain.match(value).hasMatch()) {
        return value;
    }
    QString quoted = value;
    // Each single quote becomes '\'' (close, escaped quote, reopen), so a'b turns into 'a'\''b'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QStringLiteral("'") + quoted + QStringLiteral("'");
}

// The engine takes std::string arguments and the log takes C strings, so text crosses over as
// UTF-8.
std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// What request and import come to.
struct Outcome {
    // Process exit status; ExitSuccess unless a failure path sets it.
    int status = ExitSuccess;
    // The engine error code as a number; 0 on success.
    int code = 0;
    QString message;
    // Path of the written package; empty when none was written.
    QString archive;
    QStringList notes; // further lines for stderr, after the error line
};

// An ExitFailed outcome with the code's number and message; a non-empty note becomes the first
// stderr note.
Outcome failed(ErrorCode code, const QString& note = QString()) {
    Outcome o;
    o.status = ExitFailed;
    o.code = toInt(code);
    o.message = ErrorUtil::errorMsgByErrorCode(code);
    if (!note.isEmpty()) {
        o.notes << note;
    }
    return o;
}

// Prints the outcome of request or import: the JSON object or the archive
// path on stdout, the error and the notes on stderr.
int finish(const CommandLine& line, const Outcome& outcome) {
    // The log records command, exit status and code before anything is printed.
    Log::getInstance()->writeLog("lmcert %s: exit %d, code %d",
                                 utf8(LmcertCommandLine::commandName(line.command)).c_str(),
                                 outcome.status, outcome.code);
    // With --json the object is printed whatever the status, so a script reads one line with code,
    // message and archive (null when none); without it stdout carries only the archive path, and
    // only on success.
    if (line.json) {
        QJsonObject o;
        o.insert(QStringLiteral("code"), outcome.code);
        o.insert(QStringLiteral("message"), outcome.message);
        o.insert(QStringLiteral("archive"),
                 outcome.archive.isEmpty() ? QJsonValue() : QJsonValue(outcome.archive));
        printTo(stdout, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) +
                            QStringLiteral("\n"));
    } else if (outcome.status == ExitSuccess) {
        printTo(stdout, outcome.archive + QStringLiteral("\n"));
    }
    // The error line comes before the notes, and all of stderr goes out in one write.
    QString err;
    if (outcome.status == ExitFailed) {
        err += QStringLiteral("error %1: %2\n").arg(outcome.code).arg(outcome.message);
    }
    for (const QString& note : outcome.notes) {
        err += note + QStringLiteral("\n");
    }
    printTo(stderr, err);
    return outcome.status;
}

// Lets the usage and error reports that are still on their way go out (they
// are fire-and-forget GETs), for at most kReportDrainMs; run() calls it once
// the command is done.
void drainReports() {
    // With no worker instance there is nothing to wait for.
    KrNetWorker* worker = KrNetWorker::existingInstance();
    if (worker == nullptr) {
        return;
    }
    QElapsedTimer waited;
    waited.start();
    // Polls until no unfinished GET is left among the worker's child replies, or kReportDrainMs
    // have passed; replies of other operations never hold it up.
    while (waited.elapsed() < kReportDrainMs) {
        bool pending = false;
        for (QNetworkReply* reply : worker->findChildren<QNetworkReply*>()) {
            if (reply->operation() == QNetworkAccessManager::GetOperation && !reply->isFinished()) {
                pending = true;
                break;
            }
        }
        if (!pending) {
            return;
        }
        // A local event loop lets the network replies progress during each 20 ms pause.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

QString packageDirectory(const CommandLine& line) {
    // The default is the wizard's: the home directory (as for the log and
    // the history) followed by "/cert".
    const QString dir = line.dir.isEmpty() ? HomeDir::path() + QStringLiteral("/cert") : line.dir;
    // A relative --dir is resolved against the working directory and cleaned: "a/../out" run in
    // /tmp gives /tmp/out.
    return QDir::cleanPath(QDir::current().absoluteFilePath(dir));
}

// The package directory, created (mode 0700, with missing parents) if it
// does not exist. InvalidDirectory when it cannot be created or is not a
// directory, DirectoryNoAccess when it cannot be read and written.
ErrorCode prepareDirectory(const QString& dir, QString* why) {
    struct stat st {};
    // A missing directory (ENOENT) is created below; any other stat failure is reported at once.
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0) {
        if (errno != ENOENT) {
            *why = dir + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
            return ErrorCode::InvalidDirectory;
        }
        // The missing directories, outermost first.
        QStringList missing;
        // Walks up the parents until one exists, prepending each missing one: for /tmp/x/y/cert
        // with only /tmp present, the list is /tmp/x, /tmp/x/y, /tmp/x/y/cert.
        for (QString d = dir; !QFileInfo::exists(d); d = QFileInfo(d).path()) {
            missing.prepend(d);
            // At the root path() returns the path itself, so the walk stops there instead of
            // looping.
            if (QFileInfo(d).path() == d) {
                break;
            }
        }
        for (const QString& d : missing) {
            const QByteArray path = QFile::encodeName(d);
            // EEXIST is tolerated when the directory appears in the meantime; the chmod after
            // mkdir sets 0700 even where the umask narrowed the mode.
            if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
                *why = QStringLiteral("cannot create ") + d + QStringLiteral(": ") +
                       QString::fromLocal8Bit(std::strerror(errno));
                return ErrorCode::InvalidDirectory;
            }
            ::chmod(path.constData(), 0700);
        }
        // Stats again so that st describes the new directory for the checks below.
        if (::stat(QFile::encodeName(dir).constData(), &st) != 0) {
            *why = dir + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
            return ErrorCode::InvalidDirectory;
        }
    }
    // An existing path that is a plain file is rejected as InvalidDirectory.
    if (!S_ISDIR(st.st_mode)) {
        *why = dir + QStringLiteral(" is not a directory");
        return ErrorCode::InvalidDirectory;
    }
    // X_OK is required as well, since files can only be created in a directory that can be
    // searched.
    if (::access(QFile::encodeName(dir).constData(), R_OK | W_OK | X_OK) != 0) {
        *why = dir + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return ErrorCode::DirectoryNoAccess;
    }
    return ErrorCode::Success;
}

// How to finish by hand once the service gave no certificate.
QString manualPathHint(const CommandLine& line, const QString& dir) {
    // The values are shell-quoted so the printed lines can be pasted as they are: a name "Shop A"
    // appears as 'Shop A'.
    const QString merchant = QStringLiteral("--mch-id ") + shellQuote(line.mchId) +
                             QStringLiteral(" --mch-name ") + shellQuote(line.mchName);
    QString importLine = QStringLiteral("  lmcert import ") + merchant +
                         QStringLiteral(" --cert cert.pem --dir ") + shellQuote(dir);
    // Only modern is added, since legacy is the parser's default; --dir always appears, with the
    // absolute directory used.
    if (line.profile == P12Profile::Modern) {
        importLine += QStringLiteral(" --profile modern");
    }
    return QStringLiteral("The key of merchant %1 stays saved. Finish by hand:\n"
                          "  lmcert csr %2 --out request.csr\n"
                          "Submit request.csr on the merchant platform, save the certificate "
                          "string\nit issues as cert.pem, then:\n")
               .arg(line.mchId, merchant) +
           importLine;
}

// Writes the package for a certificate and clears the progress line before returning; on failure
// the note says whether an existing archive of the same name was the cause.
Outcome exportPackage(const CommandLine& line, const QString& certText, Progress& progress) {
    progress.step(QStringLiteral("writing the certificate package"));
    QString archive;
    const ErrorCode code = CertPackageExport::exportPackage(certText, &archive, line.profile);
    progress.finish();
    if (code != ErrorCode::Success) {
        QString note;
        if (code == ErrorCode::ZipFailed) {
            note = QStringLiteral("lmcert: no package written (an archive of the same name in "
                                  "the directory is never replaced); the key stays saved");
        } else {
            note = QStringLiteral("lmcert: no package written; the key stays saved");
        }
        return failed(code, note);
    }
    Outcome o;
    o.message = TransUtil_getText(TextKeyRequestSuccess);
    o.archive = archive;
    return o;
}

// The directory is prepared first, so no key is generated for a directory that cannot be used;
// then the CSR is prepared (the key restored or generated) and sent, and only a Certificate reply
// leads to a package.
int runRequest(const CommandLine& line) {
    Progress progress(line.quiet);
    const std::string spNo = utf8(line.mchId);
    const std::string spName = utf8(line.mchName);
    const QString dir = packageDirectory(line);
    QString why;
    ErrorCode code = prepareDirectory(dir, &why);
    if (code != ErrorCode::Success) {
        return finish(line, failed(code, QStringLiteral("lmcert: ") + why));
    }
    CertManager* session = CertManager::getInstance();
    // The package directory is set on the session before the export reads it.
    session->m_certDir = dir;

    // The step text depends on whether a key is already saved for this merchant number and name.
    progress.step(OptManager::isOptFileExist(spNo, spName)
                      ? QStringLiteral("restoring the saved key of merchant ") + line.mchId
                      : QStringLiteral("generating key"));
    std::string csr;
    code = CertRequestFlow::prepare(spNo, spName, csr);
    if (code != ErrorCode::Success) {
        progress.finish();
        return finish(line, failed(code));
    }

    progress.step(QStringLiteral("waiting for the certificate service"));
    const CertReply reply = CertRequestFlow::sendAndWait(csr);
    if (reply.kind == CertReplyKind::Certificate) {
        return finish(line, exportPackage(line, reply.cert, progress));
    }
    progress.finish();

    Outcome o;
    // No certificate is ExitNoCertificate (3), not ExitFailed, so scripts can tell it from a
    // failed operation; the code is RequestTimeout or WrongCertFormat.
    o.status = ExitNoCertificate;
    if (reply.kind == CertReplyKind::TimedOut) {
        o.code = toInt(ErrorCode::RequestTimeout);
        o.message = ErrorUtil::errorMsgByErrorCode(ErrorCode::RequestTimeout);
        o.notes << QStringLiteral("lmcert: no certificate: the certificate service did not "
                                  "answer in time.");
    } else {
        // The reply failed the certificate check.
        o.code = toInt(ErrorCode::WrongCertFormat);
        o.message = ErrorUtil::errorMsgByErrorCode(ErrorCode::WrongCertFormat);
        o.notes << QStringLiteral("lmcert: no certificate: the certificate service answered "
                                  "without one.");
    }
    // The hint for finishing by hand comes last, after the reason.
    o.notes << manualPathHint(line, dir);
    return finish(line, o);
}

// Progress is never quiet here: -q does not apply to csr, and stdout holds only the CSR, so stderr
// is free for progress. Errors are printed directly, without JSON.
int runCsr(const CommandLine& line) {
    Progress progress(false);
    const std::string spNo = utf8(line.mchId);
    const std::string spName = utf8(line.mchName);
    CertManager* session = CertManager::getInstance();
    // The merchant is set on the session before the key lookup and getCSR.
    session->setProperty(spNo, spName);
    const bool saved = OptManager::isOptFileExist(spNo, spName);
    progress.step(saved ? QStringLiteral("restoring the saved key of merchant ") + line.mchId
                        : QStringLiteral("generating key"));
    std::string csr;
    ErrorCode code = session->getCSR(csr);
    if (code == ErrorCode::Success) {
        // The session key is kept only once the CSR was produced.
        code = CertRequestFlow::keepSessionKey();
    }
    progress.finish();
    Log* log = Log::getInstance();
    if (code != ErrorCode::Success) {
        log->writeLog("lmcert csr: exit %d, code %d", int(ExitFailed), toInt(code));
        printTo(stderr, QStringLiteral("error %1: %2\n")
                            .arg(toInt(code))
                            .arg(ErrorUtil::errorMsgByErrorCode(code)));
        return ExitFailed;
    }
    session->m_csr = csr;
    const QByteArray text = QByteArray::fromStdString(csr);
    // With no --out the CSR goes to stdout byte for byte, with no line of its own added.
    if (line.out.isEmpty()) {
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
    } else {
        // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves
        // no truncated request at the target.
        QSaveFile out(line.out);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
            log->writeLog("lmcert csr: exit %d, code %d", int(ExitFailed),
                          toInt(ErrorCode::CsrOutput));
            printTo(stderr, QStringLiteral("error %1: %2\nlmcert: cannot write %3: %4\n"
                                           "lmcert: the key stays saved; run the command "
                                           "again to get the same request\n")
                                .arg(toInt(ErrorCode::CsrOutput))
                                .arg(ErrorUtil::errorMsgByErrorCode(ErrorCode::CsrOutput), line.out,
                                     out.errorString()));
            return ExitFailed;
        }
    }
    log->writeLog("lmcert csr: exit 0");
    // The success message goes to stderr so stdout carries nothing but the CSR.
    printTo(stderr, QStringLiteral("lmcert: the key of merchant %1 is saved; submit the request "
                                   "on the merchant platform, then run 'lmcert import' with the "
                                   "certificate it issues\n")
                        .arg(line.mchId));
    return ExitSuccess;
}

// Reads the certificate text of import. False (and why) when it cannot be
// read.
bool readCertificateInput(const QString& source, QByteArray* text, QString* why) {
    QFile in;
    bool opened = false;
    // "-" reads stdin through the already open stream instead of a file name.
    if (source == QLatin1String("-")) {
        opened = in.open(stdin, QIODevice::ReadOnly);
    } else {
        in.setFileName(source);
        opened = in.open(QIODevice::ReadOnly);
    }
    if (!opened) {
        *why = (source == QLatin1String("-") ? QStringLiteral("stdin") : source) +
               QStringLiteral(": ") + in.errorString();
        return false;
    }
    *text = in.read(kMaxCertInput + 1);
    // Reads at most one byte past the limit to detect oversize input: exactly 1048576 bytes pass,
    // 1048577 are rejected.
    if (text->size() > kMaxCertInput) {
        *why = source + QStringLiteral(": far too large for a certificate");
        return false;
    }
    return true;
}

int runImport(const CommandLine& line) {
    Progress progress(line.quiet);
    QByteArray input;
    QString why;
    // An unreadable --cert is a usage error (ExitUsage), printed with the synopsis and without
    // JSON.
    if (!readCertificateInput(line.cert, &input, &why)) {
        Log::getInstance()->writeLog("lmcert import: exit %d", int(ExitUsage));
        printTo(stderr, QStringLiteral("lmcert: --cert: ") + why + QStringLiteral("\nUsage: ") +
                            LmcertCommandLine::usage(Command::Import) +
                            QStringLiteral("Try 'lmcert help import' for more.\n"));
        return ExitUsage;
    }
    // As the wizard's paste step takes it: trimmed, then checked.
    const QString certText = QString::fromUtf8(input).trimmed();
    // The format is checked before any key is touched, so a wrong paste fails without side
    // effects.
    if (!CertServiceProtocol::isCertString(certText)) {
        return finish(line, failed(ErrorCode::WrongCertFormat,
                                   QStringLiteral("lmcert: the input is not one PEM certificate "
                                                  "(-----BEGIN CERTIFICATE----- ... "
                                                  "-----END CERTIFICATE-----)")));
    }

    const std::string spNo = utf8(line.mchId);
    const std::string spName = utf8(line.mchName);
    CertManager* session = CertManager::getInstance();
    session->setProperty(spNo, spName);
    // Import needs the key saved for this exact number and name; otherwise HistoryMissing with a
    // note naming the commands that save one.
    if (!OptManager::isOptFileExist(spNo, spName)) {
        return finish(
            line, failed(ErrorCode::HistoryMissing,
                         QStringLiteral("lmcert: no saved key for merchant %1 with this name; the "
                                        "certificate must be for the request of 'lmcert csr' "
                                        "(or 'lmcert request', or the wizard) with the same "
                                        "merchant ID and name")
                             .arg(line.mchId)));
    }
    progress.step(QStringLiteral("restoring the saved key of merchant ") + line.mchId);
    // The restored key is loaded into the session for the match check below.
    ErrorCode code = OptManager::getOptHistory(session->m_spNo, spName, &session->m_pkey);
    if (code != ErrorCode::Success) {
        progress.finish();
        return finish(line, failed(code));
    }
    // Checked before anything is written: a certificate for another key
    // leaves no trace.
    code = session->checkP12Cert(utf8(certText), line.profile);
    if (code != ErrorCode::Success) {
        progress.finish();
        return finish(line, failed(code, QStringLiteral("lmcert: no package written; the key "
                                                        "stays saved")));
    }

    // The directory is prepared only after the certificate matched, so a rejected certificate
    // creates no directory.
    const QString dir = packageDirectory(line);
    code = prepareDirectory(dir, &why);
    if (code != ErrorCode::Success) {
        progress.finish();
        return finish(line, failed(code, QStringLiteral("lmcert: ") + why));
    }
    session->m_certDir = dir;
    return finish(line, exportPackage(line, certText, progress));
}

int runInspect(const CommandLine& line) {
    InspectResult result;
    QString detail;
    // The password pointer is null unless --password was given, which keeps "no password" apart
    // from an empty one.
    const int code = CertInspect::inspect(line.file, line.hasPassword ? &line.password : nullptr,
                                          &result, &detail);
    Log::getInstance()->writeLog("lmcert inspect: code %d", code);
    // Any non-zero code from inspect is reported with its message and detail and maps to
    // ExitFailed.
    if (code != 0) {
        printTo(
            stderr,
            QStringLiteral("error %1: %2\n").arg(code).arg(ErrorUtil::errorMsgByErrorCode(code)) +
                QStringLiteral("lmcert: ") + detail + QStringLiteral("\n"));
        return ExitFailed;
    }
    if (line.json) {
        printTo(stdout,
                QString::fromUtf8(QJsonDocument(result.json()).toJson(QJsonDocument::Compact)) +
                    QStringLiteral("\n"));
    } else {
        printTo(stdout, result.text());
    }
    return ExitSuccess;
}

} // namespace

int run(const CommandLine& line) {
    Log::getInstance()->writeLog("lmcert %s",
                                 utf8(LmcertCommandLine::commandName(line.command)).c_str());
    // None, Help and Version leave ExitUsage; main handles those before calling run.
    int status = ExitUsage;
    switch (line.command) {
    case Command::Request:
        status = runRequest(line);
        break;
    case Command::Csr:
        status = runCsr(line);
        break;
    case Command::Import:
        status = runImport(line);
        break;
    case Command::Inspect:
        status = runInspect(line);
        break;
    case Command::None:
    case Command::Help:
    case Command::Version:
        break;
    }
    // Whatever the outcome, the reports sent on the way (the CSR's among
    // them, also before a time-out or an answer without a certificate) go
    // out before the process ends, rather than being cut off in flight.
    drainReports();
    return status;
}

} // namespace LmcertCommands
