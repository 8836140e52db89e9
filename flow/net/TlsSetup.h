#pragma once

// TLS settings of the process: the trusted CAs used to verify the
// certificate service. Peer verification is always on.
class TlsSetup {
public:
    // Adds the build's extra CA certificate (BuildConfig::kExtraCaFile), if
    // one is configured and readable, to the CAs of the default TLS
    // configuration (the system CAs stay). Call once at start-up, before the
    // first request: the access manager keeps the configuration of a failed
    // connection per host.
    static void installExtraCa();
};
