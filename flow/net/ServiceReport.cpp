#include "flow/net/ServiceReport.h"

#include "engine/net/CertServiceProtocol.h"
#include "flow/net/KrNetWorker.h"

void ServiceReport::send(ReportType type) {
    QString url = CertServiceProtocol::usageReportUrl(toInt(type));
    KrNetWorker::instance()->request(url);
}

void ServiceReport::sendError(int code) {
    QString url = CertServiceProtocol::errorReportUrl(code);
    KrNetWorker::instance()->request(url);
}
