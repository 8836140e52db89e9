#include "flow/net/TlsSetup.h"

#include "BuildConfig.h"
#include "engine/app/Log.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QList>
#include <QMetaObject>
#include <QSslCertificate>
#include <QSslSocket>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// What reading the extra CA file came to; written by the reader, read after
// it has been joined.
struct CaReading {
    bool configured = false; // an extra CA file is configured
    bool readable = false;
    QList<QSslCertificate> extra; // empty: none in the file
};

// Reads the extra CA file; touches no global state.
CaReading readCas() {
    CaReading r;
    const QString path = QString::fromUtf8(BuildConfig::kExtraCaFile);
    if (path.isEmpty()) {
        return r;
    }
    r.configured = true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return r;
    }
    r.readable = true;
    r.extra = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    return r;
}

// Sets the default configuration from a reading; on the thread of the
// requests.
void apply(const CaReading& r) {
    if (!r.configured) {
        return;
    }
    const QString path = QString::fromUtf8(BuildConfig::kExtraCaFile);
    if (!r.readable) {
        qDebug().noquote() << QStringLiteral("extra CA certificate not readable: ") + path;
        Log::getInstance()->writeLog("extra CA certificate not readable: %s",
                                     path.toUtf8().constData());
        return;
    }
    if (r.extra.isEmpty()) {
        qDebug().noquote() << QStringLiteral("no certificate in extra CA file: ") + path;
        Log::getInstance()->writeLog("no certificate in extra CA file: %s",
                                     path.toUtf8().constData());
        return;
    }
    // Added to the default CAs in the one way that keeps the system CAs
    // loaded on demand (OpenSSL looks the issuer up in the system's hashed
    // CA directories during the handshake). A CA list set on a
    // configuration ends that, and the whole system store would then have
    // to be read and parsed up front. Qt 5.15 marks the call deprecated.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    for (const QSslCertificate& cert : r.extra) {
        QSslSocket::addDefaultCaCertificate(cert); // skips one already there
    }
    QT_WARNING_POP
}

// The deferred set-up. Everything but the reader's result is used on the
// thread of the requests only.
struct Deferred {
    bool ready = true;
    std::vector<std::function<void()>> waiting;
    std::thread reader;
    CaReading reading; // the reader's result, valid once it is joined
};

Deferred& deferred() {
    static Deferred d;
    return d;
}

// Joins the reader if there is one; false when there was none.
bool joinReader() {
    Deferred& d = deferred();
    if (!d.reader.joinable()) {
        return false;
    }
    d.reader.join();
    return true;
}

// Trust is ready: the reading is applied and the functions held back run.
void complete() {
    Deferred& d = deferred();
    apply(d.reading);
    d.reading = CaReading();
    d.ready = true;
    // Functions may add further ones (whenReady runs them at once now).
    std::vector<std::function<void()>> waiting = std::move(d.waiting);
    d.waiting.clear();
    for (const auto& f : waiting) {
        f();
    }
}

// Posted by the reader when it is done.
void readerDone() {
    if (!deferred().ready && joinReader()) {
        complete();
    }
}

// Runs when the application object goes: a reader still running is waited
// for, and whatever waited for trust is dropped unrun.
void dropDeferred() {
    Deferred& d = deferred();
    joinReader();
    d.reading = CaReading();
    d.waiting.clear();
}

} // namespace

void TlsSetup::installExtraCa() {
    apply(readCas());
}

void TlsSetup::deferUntilReady() {
    deferred().ready = false;
}

void TlsSetup::installExtraCaLater() {
    Deferred& d = deferred();
    if (d.ready || d.reader.joinable()) {
        return;
    }
    qAddPostRoutine(dropDeferred);
    d.reader = std::thread([] {
        deferred().reading = readCas();
        QMetaObject::invokeMethod(QCoreApplication::instance(), readerDone, Qt::QueuedConnection);
    });
}

bool TlsSetup::ready() {
    return deferred().ready;
}

void TlsSetup::whenReady(std::function<void()> f) {
    Deferred& d = deferred();
    if (d.ready) {
        f();
    } else {
        d.waiting.push_back(std::move(f));
    }
}

void TlsSetup::waitUntilReady() {
    if (deferred().ready) {
        return;
    }
    if (!joinReader()) {
        // Nobody has started the reader: read here.
        deferred().reading = readCas();
    }
    complete();
}
