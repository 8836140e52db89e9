// The style kit: font, colours, common buttons and image labels.

#include "tests/support_ui/PrivateHome.h"
#include "ui/UIUtil.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

class UIUtilTest : public QObject {
    Q_OBJECT
private:
    PrivateHome m_home;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_home.activate()); }

    // The UI's base directory must be the private home set up for the test.
    void homeDirectory() { QCOMPARE(UIUtil_GetDirPath(), m_home.path()); }

    void commFont_data() {
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("weight");
        QTest::newRow("12 normal") << 12 << int(QFont::Normal);
        QTest::newRow("16 normal") << 16 << int(QFont::Normal);
        QTest::newRow("24 bold") << 24 << int(QFont::Bold);
    }
    void commFont() {
        QFETCH(int, pixelSize);
        QFETCH(int, weight);
        const QFont font = UIUtil_CommFont(pixelSize, QFont::Weight(weight));
        // family() reports the requested family, whether or not it is installed.
        QCOMPARE(font.family(), QStringLiteral("Microsoft YaHei"));
        QCOMPARE(font.pixelSize(), pixelSize);
        QCOMPARE(font.weight(), weight);
        QVERIFY(!font.italic());
    }

    // Without "Microsoft YaHei" the font falls back to a family with Chinese
    // glyphs, so the translated edit menus are readable.
    void fontSubstituteRendersChinese() {
        const QFont font = UIUtil_CommFont(13, QFont::Normal);
        QStringList expected;
        // The substitute list is lower-cased before comparing, and the comparison includes its
        // order.
        for (const QString& family : UIUtil_fontSubstitutes())
            expected << family.toLower(); // the toolkit keeps them in lower case
        QCOMPARE(QFont::substitutes(QStringLiteral("Microsoft YaHei")), expected);
        const QStringList families = QFontDatabase().families();
        // The test only checks fallback rendering when the requested family is absent and the
        // expected fallback is installed; otherwise it skips.
        if (families.contains(QStringLiteral("Microsoft YaHei")))
            QSKIP("Microsoft YaHei is installed here");
        if (!families.contains(QStringLiteral("WenQuanYi Micro Hei")))
            QSKIP("fonts-wqy-microhei is not installed (scripts/deps.sh installs it)");
        // QFontInfo reports the family actually resolved. The glyph loop then checks every
        // character used in the translated menus.
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("WenQuanYi Micro Hei"));
        const QFontMetrics metrics(font);
        for (QChar c : QStringLiteral("复制粘贴剪切撤销恢复删除选择全部"))
            QVERIFY2(metrics.inFont(c), qPrintable(QString(c)));
    }

    void setFontAndColor_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QColor>("color");
        // Each kind receives colour differently: a label through its palette, a button through a
        // style sheet (white becomes "color:#ffffff;"), and a text edit through textColor.
        QTest::newRow("label") << "label" << QColor(0x66, 0x66, 0x66);
        QTest::newRow("button") << "button" << QColor(Qt::white);
        QTest::newRow("text edit") << "textedit" << QColor(Qt::black);
    }
    void setFontAndColor() {
        QFETCH(QString, kind);
        QFETCH(QColor, color);
        QWidget parent;
        if (kind == "label") {
            auto* label = new QLabel(&parent);
            UIUtil_SetFontAndColor(label, 14, color);
            // All three colour groups are checked, so the colour also holds when the window is
            // inactive or the label is disabled.
            for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                const QBrush brush = label->palette().brush(group, QPalette::WindowText);
                QCOMPARE(brush.color(), color);
                QCOMPARE(brush.style(), Qt::SolidPattern);
            }
            QCOMPARE(label->font().pixelSize(), 14);
        } else if (kind == "button") {
            auto* button = new QPushButton(&parent);
            UIUtil_SetFontAndColor(button, 16, color);
            QCOMPARE(button->styleSheet(), QStringLiteral("color:#ffffff;"));
            QCOMPARE(button->font().pixelSize(), 16);
        } else {
            auto* edit = new QTextEdit(&parent);
            UIUtil_SetFontAndColor(edit, 12, color);
            QCOMPARE(edit->textColor(), color);
            QCOMPARE(edit->font().pixelSize(), 12);
        }
    }

    // A transparent colour means "font only": the label's palette and the button's existing style
    // sheet must stay exactly as they were.
    void transparentChangesOnlyTheFont() {
        QWidget parent;
        auto* label = new QLabel(&parent);
        const QPalette before = label->palette();
        auto* button = new QPushButton(&parent);
        button->setStyleSheet("color:#123456;");
        UIUtil_SetFontAndColor(label, 18, Qt::transparent);
        UIUtil_SetFontAndColor(button, 18, Qt::transparent);
        QCOMPARE(label->palette(), before);
        QCOMPARE(button->styleSheet(), QStringLiteral("color:#123456;"));
        QCOMPARE(label->font().pixelSize(), 18);
        QCOMPARE(button->font().pixelSize(), 18);
    }

    void commButton_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("style");
        // Types 0 to 3 map to blue, white, green and text styles. The row with value 7 shows that
        // an unlisted value gets the text style.
        const QString green = "#commBtn{background-color: #44b549 ;border-radius: 4px; color: "
                              "white;}#commBtn:pressed{background-color: #1281CF ;}";
        const QString text = "#commBtn{background-color: transparent; color: "
                             "#05b0ff;}#commBtn:pressed{color: #b2b2b2 ;}";
        QTest::newRow("blue") << 0
                              << "#commBtn{background-color: #05b0ff ;border-radius: 4px; color: "
                                 "white;}#commBtn:pressed{background-color: #1281CF ;}";
        QTest::newRow("white") << 1
                               << "#commBtn{background-color: white; border: 1px solid #e8e8e8; "
                                  "border-radius: 4px; color: #666666;}#commBtn:pressed{"
                                  "background-color: #F6F6F6 ;}";
        QTest::newRow("green") << 2 << green;
        QTest::newRow("text") << 3 << text;
        QTest::newRow("other value") << 7 << text;
    }
    void commButton() {
        QFETCH(int, type);
        QFETCH(QString, style);
        QWidget parent;
        // The int is cast straight to CommBtnType, so 7 reaches the function as a value with no
        // named constant.
        QPushButton* button = UIUtil_CommButton(&parent, CommBtnType(type));
        QCOMPARE(button->parent(), &parent);
        // The object name must be "commBtn" for the #commBtn selectors in the style sheet to match
        // the button.
        QCOMPARE(button->objectName(), QStringLiteral("commBtn"));
        QCOMPARE(button->styleSheet(), style);
        QCOMPARE(button->font().family(), QStringLiteral("Microsoft YaHei"));
        QCOMPARE(button->font().pixelSize(), 18);
        QCOMPARE(button->font().weight(), int(QFont::Normal));
        QVERIFY(button->autoFillBackground());
        QVERIFY(button->text().isEmpty());
    }

    // At 1x the label shows the image scaled to exactly its layout size.
    void imageLabel_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::newRow("logo") << ":/icon/lm_icon_logo.png" << QSize(22, 22);
        QTest::newRow("toast tick") << ":/icon/lm_icon_suc.png" << QSize(50, 50);
        QTest::newRow("banner") << ":/icon/lm_bg_main_window.png" << QSize(681, 251);
        // The source picture is 240x240 (120x120 doubled, per iconBundle) and is stretched to
        // 120x60 without keeping its aspect ratio.
        QTest::newRow("aspect ignored") << ":/icon/lm_icon_apply_cert_suc.png" << QSize(120, 60);
    }
    void imageLabel() {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QWidget parent;
        QLabel* label = UIUtil_ImageLabel(&parent, path, size.width(), size.height());
        QCOMPARE(label->size(), size);
        // Equal minimum and maximum sizes mean layouts cannot resize the label.
        QCOMPARE(label->minimumSize(), size);
        QCOMPARE(label->maximumSize(), size);
        QVERIFY(!label->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), size);
        // A device pixel ratio of 1.0 means the pixmap is not marked as high-DPI.
        QCOMPARE(label->pixmap(Qt::ReturnByValue).devicePixelRatio(), 1.0);

        // replacing the picture keeps the label and fixes the new size
        UIUtil_setImageLabel(label, ":/icon/lm_icon_guide_todo.png", 30, 30);
        // The new size replaces the old 22x22 or larger size on the same label object.
        QCOMPARE(label->size(), QSize(30, 30));
        QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), QSize(30, 30));
    }

    // The banner's ready-made 1x copy holds exactly the pixels that scaling
    // its 2x picture gives, so a 1x display shows the same banner either way.
    void bannerCopyIsTheScaledPicture() {
        // The 2x picture is 1362x502, so scaling it by half with smooth filtering gives the
        // 681x251 comparison image.
        const QImage copy(QStringLiteral(":/icon/lm_bg_main_window_1x.png"));
        QCOMPARE(copy.size(), QSize(681, 251));
        const QImage scaled =
            QImage(QStringLiteral(":/icon/lm_bg_main_window.png"))
                .scaled(681, 251, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Both images go through a QPixmap round trip and into one format, so the comparison
        // covers pixel values as displayed rather than storage format.
        auto shown = [](const QImage& image) {
            return QPixmap::fromImage(image).toImage().convertToFormat(
                QImage::Format_ARGB32_Premultiplied);
        };
        QCOMPARE(shown(copy), shown(scaled));
        QWidget parent;
        // The label's pixmap must match the smoothly scaled picture, whichever of the two sources
        // it uses.
        QLabel* label =
            UIUtil_ImageLabel(&parent, QStringLiteral(":/icon/lm_bg_main_window.png"), 681, 251);
        QCOMPARE(label->pixmap(Qt::ReturnByValue)
                     .toImage()
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 shown(scaled));
    }

    void missingImageLeavesTheLabelEmpty() {
        QWidget parent;
        // A missing file is not an error: the label keeps its requested size and simply has no
        // pixmap.
        QLabel* label = UIUtil_ImageLabel(&parent, ":/icon/no_such.png", 22, 22);
        QCOMPARE(label->size(), QSize(22, 22));
        QVERIFY(label->pixmap(Qt::ReturnByValue).isNull());
    }

    // All ten pictures are in the bundle, drawn at twice their display size.
    void iconBundle_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("displaySize");
        QTest::newRow("banner") << ":/icon/lm_bg_main_window.png" << QSize(681, 251);
        QTest::newRow("logo") << ":/icon/lm_icon_logo.png" << QSize(22, 22);
        QTest::newRow("minimise") << ":/icon/lm_icon_min_size.png" << QSize(15, 15);
        QTest::newRow("close") << ":/icon/lm_icon_close.png" << QSize(15, 15);
        QTest::newRow("todo") << ":/icon/lm_icon_guide_todo.png" << QSize(22, 22);
        QTest::newRow("current") << ":/icon/lm_icon_guide_current.png" << QSize(22, 22);
        QTest::newRow("done") << ":/icon/lm_icon_guide_suc.png" << QSize(22, 22);
        QTest::newRow("grey close") << ":/icon/lm_icon_close_gray.png" << QSize(15, 15);
        QTest::newRow("toast tick") << ":/icon/lm_icon_suc.png" << QSize(50, 50);
        QTest::newRow("result") << ":/icon/lm_icon_apply_cert_suc.png" << QSize(120, 120);
    }
    void iconBundle() {
        QFETCH(QString, path);
        QFETCH(QSize, displaySize);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The first eight bytes must be the PNG file signature, so each file is a real PNG and not
        // just any format QImage can load.
        QCOMPARE(file.read(8), QByteArray("\x89PNG\r\n\x1a\n"));
        const QImage image(path);
        // Each picture is drawn at twice its display size; for example, the 22x22 logo is 44x44.
        QCOMPARE(image.size(), displaySize * 2);
    }
};

QTEST_MAIN(UIUtilTest)
#include "tst_uiutil.moc"
