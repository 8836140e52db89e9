/*
 * Pairs each Enter line with a Leave line in the log, popping the indent before Leave so both
 * lines align.
 */
#include "engine/app/FunctionTracer.h"

#include "engine/app/Log.h"

FunctionTracer::FunctionTracer(const std::string& name) : m_name(name) {
    Log* log = Log::getInstance();
    log->writeLog("Enter Function:%s", m_name.c_str());
    log->pushIndent();
}

FunctionTracer::~FunctionTracer() {
    Log* log = Log::getInstance();
    log->popIndent();
    log->writeLog("Leave Function:%s", m_name.c_str());
}
