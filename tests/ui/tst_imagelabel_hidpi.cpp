// Image labels on a 2x display: the picture is made from the full-size
// source at two device pixels per layout pixel; the layout size stays put.

#include "tests/support_ui/PrivateHome.h"
#include "ui/BaseWindow.h"
#include "ui/UIUtil.h"

#include <QApplication>
#include <QLabel>
#include <QtTest>

class ImageLabelHiDpiTest : public QObject {
    Q_OBJECT
private:
    PrivateHome m_home;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.activate());
        QCOMPARE(qApp->devicePixelRatio(), 2.0);
    }

    void imageLabelAt2x_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::newRow("logo") << ":/icon/lm_icon_logo.png" << QSize(22, 22);
        QTest::newRow("guide") << ":/icon/lm_icon_guide_current.png" << QSize(22, 22);
        QTest::newRow("toast tick") << ":/icon/lm_icon_suc.png" << QSize(50, 50);
        QTest::newRow("banner") << ":/icon/lm_bg_main_window.png" << QSize(681, 251);
    }
    void imageLabelAt2x() {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QWidget parent;
        QLabel* label = UIUtil_ImageLabel(&parent, path, size.width(), size.height());
        QCOMPARE(label->size(), size);
        QVERIFY(!label->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(label->pixmap(Qt::ReturnByValue).devicePixelRatio(), 2.0);
        QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), size * 2);
        // the source is drawn at 2x: the picture is the source itself
        QImage source = QImage(path).convertToFormat(QImage::Format_ARGB32);
        source.setDevicePixelRatio(2.0);
        QCOMPARE(label->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32),
                 source);
    }

    // Windows keep their layout sizes on a 2x display.
    void windowKeepsLayoutSize() {
        BaseWindow window(nullptr);
        window.show();
        QCOMPARE(window.size(), QSize(690, 460));
        QCOMPARE(window.mainWidget()->geometry(), QRect(4, 4, 682, 452));
        QCOMPARE(window.devicePixelRatioF(), 2.0);
    }
};

int main(int argc, char** argv) {
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication app(argc, argv);
    ImageLabelHiDpiTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_imagelabel_hidpi.moc"
