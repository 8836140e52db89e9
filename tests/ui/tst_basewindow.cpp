// The frameless window base: geometry, look and mouse dragging.

#include "tests/support_ui/PrivateHome.h"
#include "ui/BaseWindow.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QtTest>

namespace {

// Sends one mouse event with the given global position to the window's panel
// point (the panel takes no mouse input, so the window gets it).
void sendMouse(QWidget* window, QEvent::Type type, QPoint global) {
    const QPoint local = global - window->pos();
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QWidget* target = window->childAt(local);
    if (target == nullptr)
        target = window;
    QMouseEvent event(type, target->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

class BaseWindowTest : public QObject {
    Q_OBJECT
private:
    PrivateHome m_home;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_home.activate()); }

    void construction() {
        BaseWindow window(nullptr);
        QCOMPARE(window.size(), QSize(690, 460));
        QCOMPARE(window.minimumSize(), QSize(690, 460));
        QCOMPARE(window.maximumSize(), QSize(690, 460));
        // the only flag set; the toolkit marks a parentless widget as a window itself
        QCOMPARE(window.windowFlags() & ~Qt::WindowType_Mask,
                 Qt::WindowFlags(Qt::FramelessWindowHint));
        QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(window.isWindow());
        QVERIFY(window.dragEnabled());

        QWidget* panel = window.mainWidget();
        QCOMPARE(panel->parentWidget(), &window);
        QCOMPARE(panel->geometry(), QRect(4, 4, 682, 452));
        QCOMPARE(panel->objectName(), QStringLiteral("mainWidget"));
        QCOMPARE(panel->styleSheet(), QStringLiteral("#mainWidget{background: white;}"));
        auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(panel->graphicsEffect());
        QVERIFY(shadow != nullptr);
        QCOMPARE(shadow->color(), QColor(Qt::lightGray));
        QCOMPARE(shadow->blurRadius(), 4.0);
        QCOMPARE(shadow->offset(), QPointF(0, 0));
    }

    // With a parent the single window flag makes the window a child widget.
    void parentMakesAChildWidget() {
        QWidget parent;
        auto* child = new BaseWindow(&parent);
        QVERIFY(!child->isWindow());
    }

    void drag_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("moveTo");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("moves by the displacement")
            << true << QPoint(300, 200) << QPoint(340, 170) << QPoint(140, 70);
        QTest::newRow("negative displacement")
            << true << QPoint(300, 200) << QPoint(250, 260) << QPoint(50, 160);
        QTest::newRow("dragging switched off")
            << false << QPoint(300, 200) << QPoint(340, 170) << QPoint(100, 100);
    }
    void drag() {
        QFETCH(bool, enabled);
        QFETCH(QPoint, press);
        QFETCH(QPoint, moveTo);
        QFETCH(QPoint, expected);
        BaseWindow window(nullptr);
        window.setDragEnable(enabled);
        window.move(100, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        sendMouse(&window, QEvent::MouseButtonPress, press);
        sendMouse(&window, QEvent::MouseMove, press + (moveTo - press) / 2);
        sendMouse(&window, QEvent::MouseMove, moveTo);
        QCOMPARE(window.pos(), expected);
        sendMouse(&window, QEvent::MouseButtonRelease, moveTo);

        // after the release, moving the mouse does nothing
        sendMouse(&window, QEvent::MouseMove, moveTo + QPoint(25, 25));
        QCOMPARE(window.pos(), expected);
    }

    // Through the test library's own mouse events: press, move, release.
    void dragWithTestMouse() {
        BaseWindow window(nullptr);
        window.move(100, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 300));
        // QTest::mouseMove moves the cursor; deliver the move as the window sees it
        sendMouse(&window, QEvent::MouseMove, window.mapToGlobal(QPoint(210, 320)));
        QCOMPARE(window.pos(), QPoint(110, 120));
        QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, QPoint(210, 320));
        sendMouse(&window, QEvent::MouseMove, window.mapToGlobal(QPoint(260, 360)));
        QCOMPARE(window.pos(), QPoint(110, 120));
    }

    // A press exactly at the global origin does not start a drag.
    void pressAtTheOriginStartsNoDrag() {
        BaseWindow window(nullptr);
        window.move(0, 0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        sendMouse(&window, QEvent::MouseButtonPress, QPoint(0, 0));
        sendMouse(&window, QEvent::MouseMove, QPoint(50, 40));
        QCOMPARE(window.pos(), QPoint(0, 0));
    }
};

QTEST_MAIN(BaseWindowTest)
#include "tst_basewindow.moc"
