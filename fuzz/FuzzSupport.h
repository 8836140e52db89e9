#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

// Set-up shared by the fuzz targets.
namespace FuzzSupport {

// Once per process: HOME becomes a new private temporary directory (removed
// at exit), so that nothing the engine writes there reaches the user's files;
// the log file there is a link to /dev/null; Qt's debug and warning output is
// dropped (the reply reader writes a debug line for every text that is not
// JSON).
void init();

// The input as UTF-8 text (invalid sequences become U+FFFD, as in
// QString::fromUtf8).
QString text(const uint8_t* data, size_t size);

// Aborts with a message on stderr: a broken property of the code under test
// counts as a crash for libFuzzer.
[[noreturn]] void fail(const char* what);

} // namespace FuzzSupport
