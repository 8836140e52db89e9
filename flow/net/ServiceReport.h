#pragma once

#include "engine/app/ErrorCode.h"

// The fire-and-forget usage and error reports to the certificate service.
class ServiceReport {
public:
    // "…/files/cert/idkey?type=<type>&…"
    static void send(ReportType type);
    // "…/files/cert/idkey?errorcode=<code>&…"
    static void sendError(int code);
};
