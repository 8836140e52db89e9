#include "flow/net/TlsSetup.h"

#include "BuildConfig.h"
#include "engine/app/Log.h"

#include <QDebug>
#include <QFile>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

void TlsSetup::installExtraCa() {
    const QString path = QString::fromUtf8(BuildConfig::kExtraCaFile);
    if (path.isEmpty()) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << QStringLiteral("extra CA certificate not readable: ") + path;
        Log::getInstance()->writeLog("extra CA certificate not readable: %s",
                                     path.toUtf8().constData());
        return;
    }
    const QList<QSslCertificate> extra = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (extra.isEmpty()) {
        qDebug().noquote() << QStringLiteral("no certificate in extra CA file: ") + path;
        Log::getInstance()->writeLog("no certificate in extra CA file: %s",
                                     path.toUtf8().constData());
        return;
    }

    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Setting the CA list ends the on-demand loading of the system CAs, so
    // they are taken over explicitly.
    QList<QSslCertificate> cas = config.caCertificates();
    for (const QSslCertificate& cert : QSslConfiguration::systemCaCertificates()) {
        if (!cas.contains(cert)) {
            cas.append(cert);
        }
    }
    for (const QSslCertificate& cert : extra) {
        if (!cas.contains(cert)) {
            cas.append(cert);
        }
    }
    config.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(config);
}
