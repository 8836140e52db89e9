#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// The common button styles (object name "commBtn").
enum CommBtnType : int {
    CommBtnTypeBlue = 0,
    CommBtnTypeWhite = 1,
    CommBtnTypeGreen = 2,
    CommBtnTypeText = 3,
};

// The user's home directory.
QString UIUtil_GetDirPath();

// The program's font: family "Microsoft YaHei" at the given pixel size and
// weight. Systems without that family get a substitute with Chinese glyphs:
// "WenQuanYi Micro Hei", then "Noto Sans CJK SC", then "DejaVu Sans"
// (registered once with QFont::insertSubstitutions, see
// UIUtil_fontSubstitutes()).
QFont UIUtil_CommFont(int pixelSize, QFont::Weight weight);
// The substitute families tried in order when "Microsoft YaHei" is missing.
QStringList UIUtil_fontSubstitutes();

// Sets the font UIUtil_CommFont(pixelSize, QFont::Normal) and, unless color
// is Qt::transparent, the text colour (QTextEdit: text colour; QPushButton:
// style sheet "color:#rrggbb;"; any other widget: palette WindowText).
void UIUtil_SetFontAndColor(QWidget* widget, int pixelSize, QColor color);

// A new push button on parent in one of the common styles, 18 px font, no
// text and no geometry.
QPushButton* UIUtil_CommButton(QWidget* parent, CommBtnType type);
// The style sheet of a common button type (any other non-zero value gets
// the text-button style).
QString UIUtil_CommButtonStyle(CommBtnType type);

// A small icon-only push button on parent (the close and minimise buttons):
// style sheet "background: transparent", the icon drawn at the button's size,
// no bevel in any state (some styles paint it dark under a transparent
// background) and not taking the keyboard focus.
QPushButton* UIUtil_IconButton(QWidget* parent, const QString& iconPath, int x, int y, int size);

// A new label on parent, fixed to width x height, showing the image at path
// scaled to exactly that size (aspect ratio ignored). The picture is made at
// the display's device pixel ratio, so it stays sharp on high-density
// screens while its layout size stays width x height.
QLabel* UIUtil_ImageLabel(QWidget* parent, QString path, int width, int height);
// The same on an existing label: fixes its size and replaces its picture.
void UIUtil_setImageLabel(QLabel* label, QString path, int width, int height);
