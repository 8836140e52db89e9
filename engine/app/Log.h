#pragma once

#include <string>

// The program's log: one plain-text file under the home directory, opened,
// appended to and closed again for every line. Each line carries a local
// timestamp and two blanks of indentation per open FunctionTracer scope.
//
// Not thread-safe; used on the GUI thread only.
class Log {
public:
    // The process-wide instance, created on first use and never destroyed.
    static Log* getInstance();

    // Stores the bare file name, builds the full path in logDirectory() and
    // makes sure that directory exists.
    void init(const std::string& fileName);

    // The log directory: the home directory (HomeDir) followed by
    // "/quenta/LmCertUtil/log/". Computed only; nothing is created.
    static std::string logDirectory();

    // printf-style; appends one line "<timestamp> <indent><message>\n".
    // Never fails from the caller's point of view: a line that cannot be
    // written is dropped.
    void writeLog(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    // Full path of the log file (empty before init).
    const std::string& filePath() const {
        return m_filePath;
    }

    static Log* m_logInstance;

private:
    friend class FunctionTracer;

    Log() = default;
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Two blanks more / fewer (fewer only when present).
    void pushIndent();
    void popIndent();

    std::string m_fileName;
    std::string m_filePath;
    std::string m_indent;
};
