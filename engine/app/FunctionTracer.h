#pragma once

#include <string>

// Scope tracer: writes "Enter Function:<name>" when created and
// "Leave Function:<name>" when destroyed; lines written in between are
// indented two blanks further.
class FunctionTracer {
public:
    explicit FunctionTracer(const std::string& name);
    ~FunctionTracer();

    FunctionTracer(const FunctionTracer&) = delete;
    FunctionTracer& operator=(const FunctionTracer&) = delete;

private:
    std::string m_name;
};
