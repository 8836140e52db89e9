#include "FuzzSupport.h"

#include "engine/app/Log.h"

#include <QByteArray>
#include <QDir>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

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

    // The log is written as usual, into /dev/null: a long run must neither
    // fill the disk nor pay for failing to open a missing log file.
    const std::string logDir = Log::logDirectory();
    if (!QDir().mkpath(QString::fromLocal8Bit(logDir.c_str())) ||
        symlink("/dev/null", (logDir + "LmCertUtil.log").c_str()) != 0) {
        fail("cannot set up the log");
    }
    Log::getInstance()->init("LmCertUtil.log");
}

QString FuzzSupport::text(const uint8_t* data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

void FuzzSupport::fail(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::fflush(stderr);
    std::abort();
}
