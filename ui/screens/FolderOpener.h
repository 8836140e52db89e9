#pragma once

#include <QString>

// Opens a directory in the desktop's file manager: `open` on macOS,
// `explorer` on Windows, `xdg-open` elsewhere, started detached with the
// directory as its single argument.
class FolderOpener {
public:
    static QString program();
    // True when the opener could be started; its outcome is not awaited.
    static bool open(const QString& dir);
};
