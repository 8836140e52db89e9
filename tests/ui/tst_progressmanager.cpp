// The wizard view stack.

#include "engine/app/Log.h"
#include "tests/support_ui/PrivateHome.h"
#include "ui/ProgressManager.h"

#include <QFile>
#include <QPointer>
#include <QVector>
#include <QWidget>
#include <QtTest>
#include <memory>
#include <vector>

namespace {

// Builds a top-level widget with a fixed 690x460 size at pos, which defaults to (100, 100). The
// fixed size makes geometry comparisons exact. The caller owns the widget through the unique_ptr
// unless it calls release() to hand it to the stack.
std::unique_ptr<QWidget> makeView(QPoint pos = QPoint(100, 100)) {
    auto view = std::make_unique<QWidget>();
    view->setFixedSize(690, 460);
    view->move(pos);
    return view;
}

} // namespace

class ProgressManagerTest : public QObject {
    Q_OBJECT
private:
    PrivateHome m_home;
    // Every test shares this one instance, so each test calls setRootView first to start from its
    // own root.
    ProgressManager* pm() { return ProgressManager::getInstance(); }

private Q_SLOTS:
    void initTestCase() {
        // The private home is activated before the log is opened. fullStackRefusesThePush later
        // reads that log file back through Log::filePath().
        QVERIFY(m_home.activate());
        Log::getInstance()->init("LmCertUtil.log");
    }

    // Two calls must return the same pointer.
    void singleton() { QCOMPARE(ProgressManager::getInstance(), ProgressManager::getInstance()); }

    void rootIsNotShown() {
        auto root = makeView();
        // Setting a root makes it current at index 0, but it is not shown: the widget was never
        // shown and stays hidden.
        pm()->setRootView(root.get());
        QCOMPARE(pm()->getCurView(), root.get());
        QCOMPARE(pm()->currentIndex(), 0);
        QVERIFY(!root->isVisible());
        // A null root is ignored, so the previous root stays current.
        pm()->setRootView(nullptr); // ignored
        QCOMPARE(pm()->getCurView(), root.get());
    }

    void forward() {
        auto root = makeView(QPoint(120, 80));
        pm()->setRootView(root.get());
        root->show();
        auto step = makeView(QPoint(0, 0));
        // The pushed view takes over the root's geometry. The step was made at (0, 0), but it ends
        // up at the root's (120, 80) rectangle, and the root is hidden.
        pm()->goNextView(step.get());
        QVERIFY(!root->isVisible());
        QVERIFY(step->isVisible());
        QCOMPARE(step->geometry(), root->geometry());
        QCOMPARE(pm()->currentIndex(), 1);
        QCOMPARE(pm()->getCurView(), step.get());

        // A null push changes nothing: the index stays 1 and the step stays visible.
        pm()->goNextView(nullptr); // ignored
        QCOMPARE(pm()->currentIndex(), 1);
        QVERIFY(step->isVisible());
    }

    // The user drags a step window, then presses "Back": the previous window
    // reappears at the dragged position.
    void backCarriesTheDraggedPosition() {
        auto root = makeView();
        pm()->setRootView(root.get());
        root->show();
        auto step = makeView();
        pm()->goNextView(step.get());
        // Moving the step stands in for the user's drag. goLastView hands the step's position, not
        // the root's original (100, 100), to the view it reveals.
        step->move(300, 250);
        pm()->goLastView();
        QVERIFY(!step->isVisible());
        QVERIFY(root->isVisible());
        QCOMPARE(root->pos(), QPoint(300, 250));
        QCOMPARE(pm()->currentIndex(), 0);
        QCOMPARE(pm()->getCurView(), root.get());
    }

    void backAtTheRootHidesAndClearsIt() {
        auto root = makeView();
        pm()->setRootView(root.get());
        root->show();
        // With nothing below the root, going back hides it and clears the current view to null,
        // while the index stays 0.
        pm()->goLastView();
        QVERIFY(!root->isVisible());
        QCOMPARE(pm()->currentIndex(), 0);
        QCOMPARE(pm()->getCurView(), static_cast<QWidget*>(nullptr));
    }

    void goRootFromIndex3() {
        auto root = makeView();
        pm()->setRootView(root.get());
        root->show();
        std::vector<std::unique_ptr<QWidget>> steps;
        for (int i = 0; i < 3; ++i) {
            steps.push_back(makeView());
            pm()->goNextView(steps.back().get());
        }
        // Only the top view is moved. goRootView copies that view's position, (40, 30), onto the
        // root and hides all three steps from index 3.
        steps.back()->move(40, 30);
        pm()->goRootView();
        for (auto& step : steps)
            QVERIFY(!step->isVisible());
        QVERIFY(root->isVisible());
        QCOMPARE(root->pos(), QPoint(40, 30));
        QCOMPARE(pm()->currentIndex(), 0);
        QCOMPARE(pm()->getCurView(), root.get());
    }

    // After "Back" from a step, "Next" pushes a fresh window into the same
    // slot; the hidden old one stays hidden.
    void freshWindowAfterBackAndNext() {
        auto root = makeView();
        pm()->setRootView(root.get());
        root->show();
        auto first = makeView();
        pm()->goNextView(first.get());
        // Going back drops the index from 1 to 0, so the next push reuses slot 1 and first stays
        // hidden.
        pm()->goLastView();
        auto second = makeView();
        pm()->goNextView(second.get());
        QCOMPARE(pm()->currentIndex(), 1);
        QCOMPARE(pm()->getCurView(), second.get());
        QVERIFY(second->isVisible());
        QVERIFY(!first->isVisible());
        QVERIFY(!root->isVisible());
    }

    // Ten views fill the stack; the eleventh push is refused and logged, and
    // the current window stays.
    void fullStackRefusesThePush() {
        auto root = makeView();
        pm()->setRootView(root.get());
        root->show();
        std::vector<std::unique_ptr<QWidget>> views;
        // Pushes kCapacity - 1 views on top of the root. The expected index 9 and the logged "10
        // views" assume kCapacity is ten.
        for (int i = 1; i < ProgressManager::kCapacity; ++i) {
            views.push_back(makeView());
            pm()->goNextView(views.back().get());
        }
        QCOMPARE(pm()->currentIndex(), 9);
        QWidget* top = views.back().get();

        auto extra = makeView();
        // The refused push leaves the index at 9 and the top view current, and extra is never
        // shown.
        pm()->goNextView(extra.get());
        QCOMPARE(pm()->currentIndex(), 9);
        QCOMPARE(pm()->getCurView(), top);
        QVERIFY(top->isVisible());
        QVERIFY(!extra->isVisible());

        // The whole log file is read, so the message only has to appear somewhere in it.
        QFile log(QString::fromStdString(Log::getInstance()->filePath()));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("view stack full, push refused (10 views)"));

        // and the stack still works: back all the way to the root
        for (int i = 0; i < 9; ++i)
            pm()->goLastView();
        // Nine backs from index 9 land on the root, which is shown again.
        QCOMPARE(pm()->getCurView(), root.get());
        QVERIFY(root->isVisible());
    }

    // Windows pushed onto the stack belong to it: the ones it drops (back,
    // back to the root, a refused push) are deleted, the root never is.
    void droppedViewsAreDeleted() {
        auto root = makeView();
        pm()->setRootView(root.get());
        root->show();
        // Each QPointer turns null when its widget is deleted, which is how the test sees
        // deletion. release() hands ownership of each step to the stack.
        QVector<QPointer<QWidget>> steps;
        for (int i = 0; i < 3; ++i) {
            steps << makeView().release();
            pm()->goNextView(steps.back());
        }
        pm()->goLastView();
        // The stack's deletions show up only after posted DeferredDelete events run, so they are
        // flushed before each check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(steps[2].isNull());
        QVERIFY(!steps[1].isNull());
        QVERIFY(steps[1]->isVisible());

        // Going to the root from index 2 drops both remaining steps, 1 and 0.
        pm()->goRootView();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(steps[0].isNull());
        QVERIFY(steps[1].isNull());
        QVERIFY(root->isVisible());

        pm()->goLastView(); // at the root: hidden, not deleted
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The root is still owned by its unique_ptr here.
        QVERIFY(!root->isVisible());
    }

    // Nine released views plus the root fill the stack. The extra view is refused and must be
    // deleted, and the final goRootView drops the nine pushed views so they are gone before the
    // test ends.
    void refusedPushIsDeleted() {
        auto root = makeView();
        pm()->setRootView(root.get());
        for (int i = 1; i < ProgressManager::kCapacity; ++i)
            pm()->goNextView(makeView().release());
        QPointer<QWidget> extra = makeView().release();
        pm()->goNextView(extra);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(extra.isNull());
        pm()->goRootView();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// QTEST_MAIN creates the application object that widgets need, then runs the private slots in
// declaration order.
QTEST_MAIN(ProgressManagerTest)
#include "tst_progressmanager.moc"
