#pragma once

#include <array>

class QWidget;

// The wizard's view stack: forward hides the current window and shows the
// next one in the same place, back returns to the window underneath. Slot 0
// is the root (the main screen), which belongs to its creator. Every window
// pushed with goNextView belongs to the stack: when the stack drops it (back,
// back to the root) its pending requests end and it is deleted (deleteLater).
// The view shown is activated: it takes the keyboard.
class ProgressManager {
public:
    static constexpr int kCapacity = 10; // views, the root included

    static ProgressManager* getInstance();

    // Makes root the only view (it is not shown here). Null is ignored.
    void setRootView(QWidget* root);
    // Hides the current view and shows view at its geometry; the stack owns
    // view from now on. Null is ignored; a push onto a full stack is refused,
    // logged, and the view deleted.
    void goNextView(QWidget* view);
    // Drops the current view and shows the one underneath at the geometry of
    // the dropped one. At the root: hides the root and empties its slot.
    void goLastView();
    // The current view (null when the current slot is empty).
    QWidget* getCurView();
    // Drops every view above the root and shows the root where the current
    // view was.
    void goRootView();

    // The index of the current view (0: only the root).
    int currentIndex() const { return m_curIndex; }

    ProgressManager(const ProgressManager&) = delete;
    ProgressManager& operator=(const ProgressManager&) = delete;

private:
    ProgressManager();
    // Hides a pushed view, ends its requests and deletes it later.
    void dropView(QWidget* view);

    std::array<QWidget*, kCapacity> m_views{};
    int m_curIndex = 0;
};
