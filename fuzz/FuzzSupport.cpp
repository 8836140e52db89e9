#include "FuzzSupport.h"

#include <QByteArray>
#include <QDir>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string g_home;

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

void removeHome() {
    if (!g_home.empty()) {
        QDir(QString::fromLocal8Bit(g_home.c_str())).removeRecursively();
    }
}

} // namespace

void FuzzSupport::init() {
    if (!g_home.empty()) {
        return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/lmcert-fuzz-home-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("cannot create a temporary HOME");
    }
    g_home = pattern;
    setenv("HOME", g_home.c_str(), 1);
    std::atexit(removeHome);
    qInstallMessageHandler(dropMessage);
}

QString FuzzSupport::text(const uint8_t* data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

void FuzzSupport::fail(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::fflush(stderr);
    std::abort();
}
