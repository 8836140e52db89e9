#pragma once

// The wizard's windows between the cases of a screen test or the runs of a
// benchmark. Header-only, without QtTest.

#include "ui/LmBaseWindow.h"

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace WizardWindows {

// Deletes every wizard window (the view stack is reset by the next main
// screen).
inline void closeAllScreens() {
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        windows << w;
    }
    for (const QPointer<QWidget>& w : windows) {
        if (w && qobject_cast<LmBaseWindow*>(w.data())) {
            delete w.data();
        }
    }
    QCoreApplication::processEvents();
}

} // namespace WizardWindows
