#pragma once

#include "ui/QRequestBase.h"

#include <QPoint>
#include <memory>
#include <string>

class QMouseEvent;
class QWidget;

// Base of every window of the program: frameless, fixed size (690 x 460
// unless a subclass changes it), translucent, with a white main panel and a
// soft shadow, and draggable with the mouse. Also a request receiver.
class BaseWindow : public QRequestBase {
    Q_OBJECT
public:
    explicit BaseWindow(QWidget* parent);
    ~BaseWindow() override;

    // Switches mouse dragging on (the default) or off.
    void setDragEnable(bool enable);
    bool dragEnabled() const { return m_dragEnable; }

    // Creates the white main panel with its shadow (called by the constructor).
    void initMainWidget();

    // The main panel on which every other widget of the window lives.
    QWidget* mainWidget() const { return m_mainWidget; }

    // Writes the reply to the debug output.
    void response(std::string& reply) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

    QWidget* m_mainWidget = nullptr;

private:
    struct DragRecord {
        QPoint m_dragStartPos;   // global mouse position at the press; (0,0): no drag
        QPoint m_windowStartPos; // window position at the press
    };
    std::unique_ptr<DragRecord> m_drag;
    bool m_dragEnable = true;
};
