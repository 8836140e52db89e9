/*
 * Picks the platform's folder-opening command at compile time and starts it detached on the
 * directory. The path goes through the shared pathArgument helper first, and on Windows is also
 * given native separators.
 */
#include "ui/screens/FolderOpener.h"

#include "ui/screens/CertPackageExporter.h"

#include <QDir>
#include <QProcess>
#include <QStringList>

QString FolderOpener::program() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("open");
#elif defined(Q_OS_WIN)
    return QStringLiteral("explorer");
#else
    return QStringLiteral("xdg-open");
#endif
}

bool FolderOpener::open(const QString& dir) {
#if defined(Q_OS_WIN)
    const QString arg = QDir::toNativeSeparators(CertPackageExporter::pathArgument(dir));
#else
    const QString arg = CertPackageExporter::pathArgument(dir);
#endif
    return QProcess::startDetached(program(), QStringList{arg});
}
