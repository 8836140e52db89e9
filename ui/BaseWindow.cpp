/*
 * Keeps a frameless, translucent, fixed-size window whose visible part is a white panel drawn
 * inset from the window edge with a shadow in the transparent margin. Dragging takes three
 * handlers: a press stores the global mouse position and the window position, each move places the
 * window at the stored position plus the mouse's offset since the press, and a release resets the
 * stored mouse position to (0,0) so that later moves are ignored. Replies received as a request
 * receiver are only printed.
 */
#include "ui/BaseWindow.h"

#include <QDebug>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QWidget>

BaseWindow::BaseWindow(QWidget* parent)
    : QRequestBase(parent), m_drag(std::make_unique<DragRecord>()) {
    setFixedSize(690, 460);
    // The only window flag: a window with a parent becomes a child widget of
    // that parent (the toast relies on this).
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    initMainWidget();
}

BaseWindow::~BaseWindow() = default;

void BaseWindow::setDragEnable(bool enable) {
    m_dragEnable = enable;
}

void BaseWindow::initMainWidget() {
    m_mainWidget = new QWidget(this);
    // Uses the size fixed just above: 690 x 460 gives a 682 x 452 panel, and the 4 px margin
    // leaves room for the 4 px shadow blur.
    m_mainWidget->setGeometry(4, 4, width() - 8, height() - 8);
    m_mainWidget->setObjectName(QStringLiteral("mainWidget"));
    m_mainWidget->setStyleSheet(QStringLiteral("#mainWidget{background: white;}"));
    auto* shadow = new QGraphicsDropShadowEffect(m_mainWidget);
    shadow->setColor(Qt::lightGray);
    shadow->setBlurRadius(4.0);
    shadow->setOffset(0, 0);
    m_mainWidget->setGraphicsEffect(shadow);
}

void BaseWindow::response(std::string& reply) {
    qDebug().noquote() << QString::fromStdString(reply);
}

void BaseWindow::mousePressEvent(QMouseEvent* event) {
    if (!m_dragEnable)
        return;
    m_drag->m_dragStartPos = event->globalPos();
    m_drag->m_windowStartPos = pos();
}

void BaseWindow::mouseReleaseEvent(QMouseEvent* /*event*/) {
    if (!m_dragEnable)
        return;
    m_drag->m_dragStartPos = QPoint(0, 0);
}

void BaseWindow::mouseMoveEvent(QMouseEvent* event) {
    // A null start position means no press has been recorded since the last release.
    if (!m_dragEnable || m_drag->m_dragStartPos.isNull())
        return;
    move(m_drag->m_windowStartPos + (event->globalPos() - m_drag->m_dragStartPos));
}
