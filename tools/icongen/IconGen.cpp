// Draws the program's icons and the main-window banner as PNG files.
//
//   lmcert-icongen <output-directory>
//   lmcert-icongen --app-icon <output-directory> <name>
//
// Everything is drawn with antialiased vector shapes at twice the size at
// which the windows show it, so the pictures stay crisp on a 2x display and
// are scaled down smoothly on a 1x display; the banner also gets a copy
// already scaled to 1x (<name>_1x.png). scripts/icons.sh rebuilds the
// committed files under resources/icons/.
//
// --app-icon draws the application icon of the desktop menu (the logo on a
// green tile) at the usual icon-theme sizes, each as
// <output-directory>/<N>x<N>/apps/<name>.png; the build makes them for the
// package.

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <cstdio>
#include <functional>

namespace {

constexpr int kScale = 2; // drawn at twice the display size

const QColor kGreen(0x44, 0xb5, 0x49);
const QColor kDarkGreen(0x2e, 0x8b, 0x3a);
const QColor kGrey(0x99, 0x99, 0x99);
const QColor kLightGrey(0xd3, 0xd3, 0xd3);

using Painter = std::function<void(QPainter&, double w, double h)>;

bool draw(const QString& dir, const QString& name, int width, int height, const Painter& fn) {
    QImage image(width * kScale, height * kScale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.scale(kScale, kScale); // draw in display pixels
        fn(p, width, height);
    }
    const QString path = QDir(dir).filePath(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "icongen: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("icongen: %s (%dx%d)\n", qPrintable(path), image.width(), image.height());
    return true;
}

// Writes <name>_1x.png beside the picture name in dir: the picture read back
// from its file and scaled to its display size exactly as the windows scale
// it on a 1x display (smooth, aspect ratio ignored), so a window can show the
// copy as it is instead of decoding and scaling the large picture.
bool writeScaledCopy(const QString& dir, const QString& name, int width, int height) {
    const QImage source(QDir(dir).filePath(name));
    if (source.isNull()) {
        std::fprintf(stderr, "icongen: cannot read %s/%s\n", qPrintable(dir), qPrintable(name));
        return false;
    }
    const QImage scaled =
        source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QString copy = name;
    copy.insert(copy.lastIndexOf(QLatin1Char('.')), QStringLiteral("_1x"));
    const QString path = QDir(dir).filePath(copy);
    if (!scaled.save(path, "PNG")) {
        std::fprintf(stderr, "icongen: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("icongen: %s (%dx%d)\n", qPrintable(path), scaled.width(), scaled.height());
    return true;
}

QPen roundPen(const QColor& color, double width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A tick inside the square (x, y, s, s).
QPainterPath tick(double x, double y, double s) {
    QPainterPath path;
    path.moveTo(x + 0.27 * s, y + 0.52 * s);
    path.lineTo(x + 0.44 * s, y + 0.68 * s);
    path.lineTo(x + 0.74 * s, y + 0.36 * s);
    return path;
}

// A shield standing in the square (x, y, s, s).
QPainterPath shield(double x, double y, double s) {
    QPainterPath path;
    path.moveTo(x + 0.5 * s, y + 0.04 * s);
    path.cubicTo(x + 0.66 * s, y + 0.14 * s, x + 0.80 * s, y + 0.17 * s, x + 0.92 * s,
                 y + 0.17 * s);
    path.cubicTo(x + 0.92 * s, y + 0.58 * s, x + 0.78 * s, y + 0.82 * s, x + 0.5 * s, y + 0.96 * s);
    path.cubicTo(x + 0.22 * s, y + 0.82 * s, x + 0.08 * s, y + 0.58 * s, x + 0.08 * s,
                 y + 0.17 * s);
    path.cubicTo(x + 0.20 * s, y + 0.17 * s, x + 0.34 * s, y + 0.14 * s, x + 0.5 * s, y + 0.04 * s);
    path.closeSubpath();
    return path;
}

void drawCross(QPainter& p, double w, double h, const QColor& color) {
    const double m = 3.0; // margin inside the 15 x 15 button
    p.setPen(roundPen(color, 1.6));
    p.drawLine(QPointF(m, m), QPointF(w - m, h - m));
    p.drawLine(QPointF(w - m, m), QPointF(m, h - m));
}

void drawLogo(QPainter& p, double w, double) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(shield(0, 0, w));
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(kGreen, 2.2));
    p.drawPath(tick(w * 0.06, w * 0.04, w * 0.88));
}

void drawMinimise(QPainter& p, double w, double h) {
    p.setPen(roundPen(Qt::white, 1.6));
    p.drawLine(QPointF(3.0, h / 2), QPointF(w - 3.0, h / 2));
}

void drawGuideTodo(QPainter& p, double w, double) {
    p.setBrush(Qt::white);
    p.setPen(QPen(kLightGrey, 2.0));
    p.drawEllipse(QPointF(w / 2, w / 2), w / 2 - 1.5, w / 2 - 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(kLightGrey);
    p.drawEllipse(QPointF(w / 2, w / 2), 3.0, 3.0);
}

void drawGuideCurrent(QPainter& p, double w, double) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x44, 0xb5, 0x49, 0x40)); // soft halo
    p.drawEllipse(QPointF(w / 2, w / 2), w / 2, w / 2);
    p.setBrush(kGreen);
    p.drawEllipse(QPointF(w / 2, w / 2), w / 2 - 3.0, w / 2 - 3.0);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(w / 2, w / 2), 3.2, 3.2);
}

void drawSuccessDisc(QPainter& p, double w, double stroke) {
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(QPointF(w / 2, w / 2), w / 2 - 0.5, w / 2 - 0.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(Qt::white, stroke));
    p.drawPath(tick(0, 0, w));
}

void drawGuideSuccess(QPainter& p, double w, double) {
    drawSuccessDisc(p, w, 2.2);
}

void drawToastTick(QPainter& p, double w, double) {
    drawSuccessDisc(p, w, 4.5);
}

// A certificate sheet with a rosette carrying a tick (result step).
void drawCertificate(QPainter& p, double w, double h) {
    // soft disc behind everything
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x44, 0xb5, 0x49, 0x1c));
    p.drawEllipse(QPointF(w / 2, h / 2), w / 2 - 1, h / 2 - 1);

    // the sheet
    const QRectF sheet(26, 18, 60, 78);
    QPainterPath sheetPath;
    sheetPath.addRoundedRect(sheet, 5, 5);
    p.setBrush(QColor(0, 0, 0, 0x14)); // shadow
    p.drawPath(sheetPath.translated(1.5, 2.5));
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(0xd8, 0xd8, 0xd8), 1.2));
    p.drawPath(sheetPath);

    // a green band on top and the text lines
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawRoundedRect(QRectF(sheet.left() + 9, sheet.top() + 9, 42, 6), 3, 3);
    p.setBrush(QColor(0xe3, 0xe3, 0xe3));
    for (int i = 0; i < 4; ++i) {
        const double width = (i == 3) ? 24 : 42;
        p.drawRoundedRect(QRectF(sheet.left() + 9, sheet.top() + 24 + i * 9, width, 4), 2, 2);
    }

    // the rosette: two ribbons and a disc with a tick
    const QPointF c(80, 82);
    p.setBrush(kDarkGreen);
    QPainterPath ribbons;
    ribbons.moveTo(c + QPointF(-10, 4));
    ribbons.lineTo(c + QPointF(-15, 28));
    ribbons.lineTo(c + QPointF(-7, 23));
    ribbons.lineTo(c + QPointF(-2, 30));
    ribbons.lineTo(c + QPointF(1, 8));
    ribbons.closeSubpath();
    ribbons.moveTo(c + QPointF(10, 4));
    ribbons.lineTo(c + QPointF(15, 28));
    ribbons.lineTo(c + QPointF(7, 23));
    ribbons.lineTo(c + QPointF(2, 30));
    ribbons.lineTo(c + QPointF(-1, 8));
    ribbons.closeSubpath();
    p.drawPath(ribbons);
    p.setBrush(Qt::white);
    p.drawEllipse(c, 19, 19);
    p.setBrush(kGreen);
    p.drawEllipse(c, 16.5, 16.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(Qt::white, 3.2));
    p.drawPath(tick(c.x() - 14, c.y() - 14, 28));
}

// The tall top bar of the main window: a green field with soft shapes.
// The title row (top 50 pixels) and the centre line (thanks text at 126 to
// 154) are kept calm so that the white text on them stays readable.
void drawBanner(QPainter& p, double w, double h) {
    QLinearGradient base(0, 0, w, h);
    base.setColorAt(0.0, QColor(0x4c, 0xc1, 0x52));
    base.setColorAt(1.0, QColor(0x2f, 0x9a, 0x45));
    p.fillRect(QRectF(0, 0, w, h), base);

    p.setPen(Qt::NoPen);
    // large soft circles
    auto glow = [&](QPointF c, double r, int alpha) {
        QRadialGradient g(c, r);
        g.setColorAt(0.0, QColor(255, 255, 255, alpha));
        g.setColorAt(1.0, QColor(255, 255, 255, 0));
        p.setBrush(g);
        p.drawEllipse(c, r, r);
    };
    glow(QPointF(w * 0.12, h * 0.95), 190, 38);
    glow(QPointF(w * 0.86, h * 0.10), 220, 34);
    glow(QPointF(w * 0.55, h * 0.55), 260, 18);

    // rings
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 30), 1.2));
    p.drawEllipse(QPointF(w * 0.90, h * 0.78), 70, 70);
    p.drawEllipse(QPointF(w * 0.90, h * 0.78), 100, 100);
    p.drawEllipse(QPointF(w * 0.07, h * 0.22), 46, 46);

    // two waves along the bottom
    auto wave = [&](double base, double amp, double phase, const QColor& color) {
        QPainterPath path;
        path.moveTo(0, h);
        path.lineTo(0, base);
        const int steps = 8;
        for (int i = 0; i < steps; ++i) {
            const double x0 = w * i / steps;
            const double x1 = w * (i + 1) / steps;
            const double dy = ((i + static_cast<int>(phase)) % 2 == 0) ? -amp : amp;
            path.cubicTo(x0 + (x1 - x0) / 3, base + dy, x0 + 2 * (x1 - x0) / 3, base + dy, x1,
                         base);
        }
        path.lineTo(w, h);
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
    };
    wave(h - 42, 9, 0, QColor(255, 255, 255, 22));
    wave(h - 26, 7, 1, QColor(255, 255, 255, 30));

    // faint shields on both sides of the centre text
    p.setPen(QPen(QColor(255, 255, 255, 60), 1.5));
    p.setBrush(QColor(255, 255, 255, 16));
    p.drawPath(shield(w * 0.13, 96, 64));
    p.drawPath(shield(w * 0.78, 108, 48));
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(QColor(255, 255, 255, 90), 2.5));
    p.drawPath(tick(w * 0.13 + 6, 100, 52));
    p.drawPath(tick(w * 0.78 + 5, 111, 38));

    // a few small dots
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 70));
    const QPointF dots[] = {{w * 0.30, 70},  {w * 0.36, 200}, {w * 0.66, 82},
                            {w * 0.71, 196}, {w * 0.47, 214}, {w * 0.95, 150}};
    for (const QPointF& d : dots)
        p.drawEllipse(d, 2.2, 2.2);
}

// The application icon: the logo (white shield, green tick) on a rounded
// green tile, drawn directly at its pixel size s.
void drawAppIcon(QPainter& p, double s) {
    const double m = s / 16.0; // margin around the tile
    QLinearGradient tile(0, 0, 0, s);
    tile.setColorAt(0.0, QColor(0x4c, 0xc1, 0x52));
    tile.setColorAt(1.0, kDarkGreen);
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(m, m, s - 2 * m, s - 2 * m), s * 0.2, s * 0.2);

    const double l = s * 0.64; // the logo, centred
    const double x = (s - l) / 2;
    const double y = (s - l) / 2 + s * 0.01;
    p.setBrush(Qt::white);
    p.drawPath(shield(x, y, l));
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(kGreen, qMax(1.2, l * 0.1)));
    p.drawPath(tick(x + l * 0.06, y + l * 0.04, l * 0.88));
}

bool drawAppIcons(const QString& dir, const QString& name) {
    const int sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
    for (const int size : sizes) {
        const QString sub = QStringLiteral("%1x%1/apps").arg(size);
        if (!QDir(dir).mkpath(sub)) {
            std::fprintf(stderr, "icongen: cannot create %s/%s\n", qPrintable(dir),
                         qPrintable(sub));
            return false;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing, true);
            drawAppIcon(p, size);
        }
        const QString path = QDir(dir).filePath(sub + QLatin1Char('/') + name + ".png");
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "icongen: cannot write %s\n", qPrintable(path));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && QByteArray(argv[1]) == "--app-icon") {
        return drawAppIcons(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])) ? 0
                                                                                              : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: %s <output-directory>\n"
                     "       %s --app-icon <output-directory> <name>\n",
                     argv[0], argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "icongen: cannot create %s\n", argv[1]);
        return 1;
    }
    bool ok = true;
    ok &= draw(dir, "lm_icon_logo.png", 22, 22, drawLogo);
    ok &= draw(dir, "lm_icon_min_size.png", 15, 15, drawMinimise);
    ok &= draw(dir, "lm_icon_close.png", 15, 15,
               [](QPainter& p, double w, double h) { drawCross(p, w, h, Qt::white); });
    ok &= draw(dir, "lm_icon_close_gray.png", 15, 15,
               [](QPainter& p, double w, double h) { drawCross(p, w, h, kGrey); });
    ok &= draw(dir, "lm_icon_guide_todo.png", 22, 22, drawGuideTodo);
    ok &= draw(dir, "lm_icon_guide_current.png", 22, 22, drawGuideCurrent);
    ok &= draw(dir, "lm_icon_guide_suc.png", 22, 22, drawGuideSuccess);
    ok &= draw(dir, "lm_icon_suc.png", 50, 50, drawToastTick);
    ok &= draw(dir, "lm_icon_apply_cert_suc.png", 120, 120, drawCertificate);
    ok &= draw(dir, "lm_bg_main_window.png", 681, 251, drawBanner);
    // The banner is large: it also comes ready for 1x displays.
    ok &= writeScaledCopy(dir, "lm_bg_main_window.png", 681, 251);
    return ok ? 0 : 1;
}
