/*
 * Wraps the openssl tool through ToolRun: every helper builds an argument list and goes through
 * run(), which returns empty output on failure. Key and CSR helpers work on files named by the
 * caller, so the key file makeCsr() writes is what signBase64() and keyFilePublicKey() read.
 */
#include "OpensslCli.h"

#include "ToolRun.h"

QByteArray OpensslCli::run(const QStringList& args, const QByteArray& input, bool* ok) {
    const ToolRun r = ToolRun::run(QStringLiteral("openssl"), args, input, 30000);
    // ToolRun reports a failed start, time-out or crash as -1, so those count as failures too.
    const bool good = r.exitCode == 0;
    if (!good) {
        qWarning("openssl %s failed: %s", qPrintable(args.join(QLatin1Char(' '))),
                 r.err.constData());
    }
    if (ok) {
        *ok = good;
    }
    return good ? r.out : QByteArray();
}

QByteArray OpensslCli::makeCsr(const QString& keyPath, const QString& cn, const QString& ou) {
    // Fields go in order C, ST, L, O, then OU and CN; with cn "12345678" and the default ou the
    // subject ends in "/OU=Shop/CN=12345678".
    QString subject = QStringLiteral("/C=CN/ST=GuangDong/L=ShenZhen/O=Lumo Merchant System");
    if (!ou.isEmpty()) {
        subject += QStringLiteral("/OU=") + ou;
    }
    if (!cn.isEmpty()) {
        subject += QStringLiteral("/CN=") + cn;
    }
    return run({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-sha256"),
                QStringLiteral("-keyout"), keyPath, QStringLiteral("-subj"), subject,
                QStringLiteral("-utf8")});
}

QByteArray OpensslCli::signBase64(const QString& keyPath, const QByteArray& data) {
    const QByteArray signature =
        run({QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-sign"), keyPath},
            data);
    return signature.isEmpty() ? QByteArray() : signature.toBase64();
}

bool OpensslCli::verify(const QString& caFile, const QByteArray& certPem) {
    bool ok = false;
    const QByteArray out =
        run({QStringLiteral("verify"), QStringLiteral("-CAfile"), caFile}, certPem, &ok);
    // Both a zero exit code and a trailing "OK" in the tool's output are required.
    return ok && out.trimmed().endsWith("OK");
}

QByteArray OpensslCli::certPublicKey(const QByteArray& certPem) {
    return certText(certPem, {QStringLiteral("-pubkey")});
}

QByteArray OpensslCli::csrPublicKey(const QByteArray& csrPem) {
    return run({QStringLiteral("req"), QStringLiteral("-noout"), QStringLiteral("-pubkey")},
               csrPem);
}

QByteArray OpensslCli::keyFilePublicKey(const QString& keyPath) {
    return run({QStringLiteral("pkey"), QStringLiteral("-in"), keyPath, QStringLiteral("-pubout")});
}

QByteArray OpensslCli::certText(const QByteArray& certPem, const QStringList& options) {
    // The options follow -noout, so only what they ask for is printed.
    return run(QStringList{QStringLiteral("x509"), QStringLiteral("-noout")} + options, certPem);
}
