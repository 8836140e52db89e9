/*
 * Writes the program's log file. getInstance hands out one Log, created on first use, and init
 * must run first to fix the file path under logDirectory. Each writeLog formats a message, opens
 * the file for appending, writes one timestamped and indented line, and closes the file again. The
 * indent string is state shared with FunctionTracer, which grows and shrinks it through pushIndent
 * and popIndent.
 */
#include "engine/app/Log.h"

#include "engine/app/HomeDir.h"

#include <QDir>
#include <QString>

#include <cstdarg>
#include <cstdio>
#include <ctime>

Log* Log::m_logInstance = nullptr;

namespace {

// Size of the message buffer. A message that expands to this many bytes or
// more is cut to fit (vsnprintf keeps the first 4095 bytes); the rest of the
// line is written as usual.
constexpr size_t kMessageBufferSize = 4096;

} // namespace

std::string Log::logDirectory() {
    return HomeDir::localPath() + "/quenta/LmCertUtil/log/";
}

Log* Log::getInstance() {
    if (m_logInstance == nullptr) {
        m_logInstance = new Log();
    }
    return m_logInstance;
}

void Log::init(const std::string& fileName) {
    m_fileName = fileName;
    const std::string dir = logDirectory();
    m_filePath = dir + m_fileName;

    // Opening for append creates the file if its directory exists. Only when that fails is the
    // directory made; the file itself then appears on the first writeLog.
    if (FILE* f = std::fopen(m_filePath.c_str(), "a")) {
        std::fclose(f);
        return;
    }
    const QString qdir = QString::fromUtf8(dir.c_str());
    if (!QDir(qdir).exists()) {
        QDir().mkpath(qdir);
    }
}

void Log::writeLog(const char* format, ...) {
    char message[kMessageBufferSize];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // A negative result is a formatting error; the line is still written, with an empty message.
    if (n < 0) {
        message[0] = '\0';
    }

    FILE* f = std::fopen(m_filePath.c_str(), "a");
    if (f == nullptr) {
        // The directory may have disappeared since init; init rebuilds it, and one more open is
        // tried before the line is dropped.
        init(m_fileName);
        f = std::fopen(m_filePath.c_str(), "a");
        if (f == nullptr) {
            return;
        }
    }

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%d-%.2d-%.2d %.2d:%.2d:%.2d ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

    std::string line;
    line.reserve(64 + m_indent.size() + kMessageBufferSize);
    line += stamp;
    line += m_indent;
    line += message;
    line += '\n';

    std::fwrite(line.data(), 1, line.size(), f);
    std::fflush(f);
    std::fclose(f);
}

void Log::pushIndent() {
    m_indent += "  ";
}

void Log::popIndent() {
    if (!m_indent.empty()) {
        // The size check keeps a stray single blank from underflowing: six blanks become four, one
        // becomes none.
        m_indent.erase(m_indent.size() >= 2 ? m_indent.size() - 2 : 0);
    }
}
