#pragma once

// The process and session set-up that the request and export tests share
// (flow, command line, screens) and the wizard benchmark: a private HOME with
// the log in it and the local certificate service trusted, and the
// in-process session emptied between cases. Header-only, without QtTest.

#include "engine/app/Log.h"
#include "engine/cert/CertManager.h"
#include "flow/net/TlsSetup.h"

#include <QFile>
#include <QTemporaryDir>

namespace TestProcess {

// Points HOME at home (before anything reads it), starts the log there and
// trusts the local certificate service. False, with nothing changed, when
// home could not be created.
inline bool init(const QTemporaryDir& home) {
    if (!home.isValid()) {
        return false;
    }
    qputenv("HOME", QFile::encodeName(home.path()));
    Log::getInstance()->init("LmCertUtil.log");
    TlsSetup::installExtraCa();
    return true;
}

// Forgets the merchant, the CSR and the key of the in-process session and
// goes back to the online request; the certificate directory is kept.
inline void clearSession() {
    CertManager* s = CertManager::getInstance();
    s->m_spNo.clear();
    s->m_spName.clear();
    s->m_csr.clear();
    s->m_pkey.reset();
    s->m_requestOnline = true;
}

// A fresh session, as after a restart of the program: clearSession() and no
// certificate directory either.
inline void resetSession() {
    CertManager::getInstance()->m_certDir.clear();
    clearSession();
}

} // namespace TestProcess
