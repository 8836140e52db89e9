/*
 * Keeps the wizard's windows in a fixed array used as a stack, with m_curIndex pointing at the one
 * shown. Each move hides the outgoing window, gives its geometry to the incoming one and activates
 * it. Windows above slot 0 are released through dropView, which cancels their requests before
 * deleteLater.
 */
#include "ui/ProgressManager.h"

#include "engine/app/Log.h"
#include "ui/QRequestBase.h"

#include <QRect>
#include <QWidget>

ProgressManager::ProgressManager() = default;

ProgressManager* ProgressManager::getInstance() {
    // Created on the first call and never deleted.
    static ProgressManager* instance = new ProgressManager();
    return instance;
}

void ProgressManager::setRootView(QWidget* root) {
    if (root == nullptr)
        return;
    m_views.fill(nullptr);
    m_curIndex = 0;
    m_views[0] = root;
}

QWidget* ProgressManager::getCurView() {
    return m_views[m_curIndex];
}

void ProgressManager::goNextView(QWidget* view) {
    if (view == nullptr)
        return;
    // With kCapacity 10, slots 0 to 9 hold views, so a push while at index 9 is refused.
    if (m_curIndex + 1 >= kCapacity) {
        Log::getInstance()->writeLog("view stack full, push refused (%d views)", kCapacity);
        // The stack owns what is pushed, a refused view too.
        view->deleteLater();
        return;
    }
    QWidget* current = m_views[m_curIndex];
    if (current != nullptr) {
        current->hide();
        // The new view takes the old one's place, so the wizard seems to stay in one window.
        view->setGeometry(current->geometry());
    }
    view->show();
    // The screen shown takes the keyboard from the one it replaces (without
    // a window manager nobody else would give it).
    view->activateWindow();
    ++m_curIndex;
    m_views[m_curIndex] = view;
}

void ProgressManager::dropView(QWidget* view) {
    view->hide();
    // A step that is left hears nothing more of its requests.
    if (auto* requester = qobject_cast<QRequestBase*>(view))
        requester->cancelRequests();
    view->deleteLater();
}

void ProgressManager::goLastView() {
    QWidget* current = m_views[m_curIndex];
    QRect geometry;
    if (current != nullptr) {
        geometry = current->geometry();
        // The slot is emptied before dropping, so getCurView never returns a view that is about to
        // be deleted.
        m_views[m_curIndex] = nullptr;
        if (m_curIndex == 0) {
            // The root belongs to whoever made it.
            current->hide();
            return;
        }
        dropView(current);
    }
    // Reached only when the root slot was already empty: going back from there does nothing.
    if (m_curIndex == 0)
        return;
    --m_curIndex;
    QWidget* previous = m_views[m_curIndex];
    if (previous != nullptr) {
        if (current != nullptr)
            previous->setGeometry(geometry);
        previous->show();
        previous->activateWindow();
    }
}

void ProgressManager::goRootView() {
    QWidget* start = m_views[m_curIndex];
    // Geometry is taken before the loop, because the current view is dropped inside it.
    const QRect geometry = start != nullptr ? start->geometry() : QRect();
    while (m_curIndex >= 1) {
        if (m_views[m_curIndex] != nullptr)
            dropView(m_views[m_curIndex]);
        m_views[m_curIndex] = nullptr;
        --m_curIndex;
    }
    QWidget* root = m_views[0];
    if (root != nullptr) {
        // When already at the root, start is the root itself and its geometry is left alone.
        if (start != nullptr && start != root)
            root->setGeometry(geometry);
        root->show();
        root->activateWindow();
    }
    m_curIndex = 0;
}
