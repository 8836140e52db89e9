#include "flow/net/ServiceReport.h"

#include "engine/net/CertServiceProtocol.h"
#include "flow/net/KrNetWorker.h"
#include "flow/net/TlsSetup.h"

namespace {
// Reports wait, in order, until trust is set up.
void get(const QString& url) {
    TlsSetup::whenReady([url] {
        QString u = url;
        KrNetWorker::instance()->request(u);
    });
}
} // namespace

void ServiceReport::send(ReportType type) {
    get(CertServiceProtocol::usageReportUrl(toInt(type)));
}

void ServiceReport::sendError(int code) {
    get(CertServiceProtocol::errorReportUrl(code));
}
