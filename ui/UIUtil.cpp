/*
 * Shared widget helpers for the screens: one font family with fallback substitutes registered
 * once, coloured text, four styled common buttons, frameless icon buttons sharing one proxy style,
 * and image labels scaled to the label's physical pixels. Image labels go through readImage, which
 * prefers a pre-scaled copy of exactly the needed size.
 */
#include "ui/UIUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QTextEdit>
#include <QtGlobal>

namespace {

const char kFontFamily[] = "Microsoft YaHei";

void registerFontSubstitutes() {
    // The lambda runs on the first call only, so the substitutions are inserted once, however many
    // fonts are made.
    static const bool registered = [] {
        QFont::insertSubstitutions(QString::fromLatin1(kFontFamily), UIUtil_fontSubstitutes());
        return true;
    }();
    Q_UNUSED(registered);
}

// Icon buttons show their icon and nothing else: no bevel (under the
// transparent background some styles paint it dark), no focus frame.
class IconButtonStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        switch (element) {
        case PE_PanelButtonCommand:
        case PE_PanelButtonBevel:
        case PE_FrameButtonBevel:
        case PE_FrameDefaultButton:
        case PE_FrameFocusRect:
            return;
        default:
            // Every other primitive falls through to the base style.
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
    }
};

QStyle* iconButtonStyle() {
    // The QPointer goes null if the style is deleted, for example together with the application
    // object, and a new style is then made on the next call.
    static QPointer<IconButtonStyle> style;
    if (style.isNull()) {
        style = new IconButtonStyle();
        // Parenting to the application ties the style's lifetime to it, since a widget does not
        // take ownership of a style set on it.
        style->setParent(QCoreApplication::instance());
    }
    return style.data();
}

// The picture at path for a label of physical size: a large source may have
// a copy already scaled down beside it, "<name>_1x.png" (tools/icongen makes
// it with the same smooth scaling as below); when that copy has exactly the
// size needed it is read instead, which spares decoding and scaling the
// large source.
QImage readImage(const QString& path, const QSize& physical) {
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // dot > 0 skips paths without a dot and paths whose only dot is the first character.
    if (dot > 0) {
        // For example ":/icon/lm_icon_suc.png" gives ":/icon/lm_icon_suc_1x.png".
        const QString scaled = path.left(dot) + QStringLiteral("_1x") + path.mid(dot);
        if (QFile::exists(scaled)) {
            QImageReader reader(scaled);
            // The reader's size comes from the image header, so a copy of the wrong size is never
            // decoded.
            if (reader.size() == physical) {
                const QImage image = reader.read();
                if (!image.isNull())
                    return image;
            }
        }
    }
    // Fallback to the full source, which is a null image when it cannot be read.
    return QImage(path);
}

} // namespace

QString UIUtil_GetDirPath() {
    return QDir::homePath();
}

QStringList UIUtil_fontSubstitutes() {
    return {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("DejaVu Sans")};
}

QFont UIUtil_CommFont(int pixelSize, QFont::Weight weight) {
    registerFontSubstitutes();
    // Size and weight are left at -1 here because the pixel size and weight set below decide them;
    // false means not italic.
    QFont font(QString::fromLatin1(kFontFamily), -1, -1, false);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

void UIUtil_SetFontAndColor(QWidget* widget, int pixelSize, QColor color) {
    if (widget == nullptr)
        return;
    widget->setFont(UIUtil_CommFont(pixelSize, QFont::Normal));
    // A transparent colour means keep the widget's current colour, so only the font changes.
    if (color == QColor(Qt::transparent))
        return;
    // Each widget kind takes its colour differently: text edits for newly typed text, buttons
    // through a style sheet, and other widgets through the WindowText palette role.
    if (auto* edit = qobject_cast<QTextEdit*>(widget)) {
        edit->setTextColor(color);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        button->setStyleSheet(QStringLiteral("color:") + color.name() + QStringLiteral(";"));
    } else {
        QPalette palette = widget->palette();
        palette.setBrush(QPalette::WindowText, QBrush(color, Qt::SolidPattern));
        widget->setPalette(palette);
    }
}

QString UIUtil_CommButtonStyle(CommBtnType type) {
    switch (type) {
    case CommBtnTypeBlue:
        return QStringLiteral("#commBtn{background-color: #05b0ff ;border-radius: 4px; color: "
                              "white;}#commBtn:pressed{background-color: #1281CF ;}");
    case CommBtnTypeWhite:
        return QStringLiteral("#commBtn{background-color: white; border: 1px solid #e8e8e8; "
                              "border-radius: 4px; color: #666666;}#commBtn:pressed{"
                              "background-color: #F6F6F6 ;}");
    case CommBtnTypeGreen:
        return QStringLiteral("#commBtn{background-color: #44b549 ;border-radius: 4px; color: "
                              "white;}#commBtn:pressed{background-color: #1281CF ;}");
    case CommBtnTypeText:
    // Unknown types fall back to the text-link style.
    default:
        return QStringLiteral("#commBtn{background-color: transparent; color: "
                              "#05b0ff;}#commBtn:pressed{color: #b2b2b2 ;}");
    }
}

QPushButton* UIUtil_CommButton(QWidget* parent, CommBtnType type) {
    auto* button = new QPushButton(parent);
    button->setFont(UIUtil_CommFont(18, QFont::Normal));
    // The #commBtn selectors in the style sheet match this object name.
    button->setObjectName(QStringLiteral("commBtn"));
    button->setStyleSheet(UIUtil_CommButtonStyle(type));
    button->setAutoFillBackground(true);
    return button;
}

QPushButton* UIUtil_IconButton(QWidget* parent, const QString& iconPath, int x, int y, int size) {
    auto* button = new QPushButton(parent);
    button->setStyleSheet(QStringLiteral("background: transparent"));
    button->setGeometry(x, y, size, size);
    button->setIcon(QIcon(iconPath));
    button->setIconSize(QSize(size, size));
    button->setFlat(true);
    button->setStyle(iconButtonStyle());
    // No focus and no auto-default, so icon buttons never take the keyboard or become a dialog's
    // Enter button.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    return button;
}

void UIUtil_setImageLabel(QLabel* label, QString path, int width, int height) {
    if (label == nullptr)
        return;
    label->setFixedSize(width, height);
    // Scale to the physical pixels the label covers; the pixmap's device
    // pixel ratio keeps its layout size at exactly width x height.
    const qreal ratio = qMax<qreal>(1.0, label->devicePixelRatioF());
    const QSize physical(qRound(width * ratio), qRound(height * ratio));
    const QImage image = readImage(path, physical);
    // An unreadable picture clears the label rather than leaving an old pixmap.
    if (image.isNull()) {
        label->setPixmap(QPixmap());
        return;
    }
    QPixmap pixmap =
        QPixmap::fromImage(image.scaled(physical, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    label->setPixmap(pixmap);
}

QLabel* UIUtil_ImageLabel(QWidget* parent, QString path, int width, int height) {
    auto* label = new QLabel(parent);
    UIUtil_setImageLabel(label, path, width, height);
    return label;
}
