// Helper of scripts/e2e-window.sh, the real-window test under Xvfb:
//   lmcert-e2e-helper shot FILE.png               screenshot of the whole screen
//   lmcert-e2e-helper locate #rrggbb X Y W H      centre of the pixels of that
//                                                 colour in the rectangle: "x y"
//   lmcert-e2e-helper reset                       clear the service's records
//   lmcert-e2e-helper fault MCHID MODE            next request of MCHID fails
//   lmcert-e2e-helper issue < CSR                 certificate for a CSR (PEM)
//   lmcert-e2e-helper reports                     usage/error reports, one a line

#include "CertServiceClient.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

int usage() {
    std::fprintf(stderr, "usage: lmcert-e2e-helper shot FILE | locate COLOR X Y W H | reset | "
                         "fault MCHID MODE | issue | reports\n");
    return 2;
}

QImage grabScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

} // namespace

int main(int argc, char* argv[]) {
    const QByteArray command = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const bool needsScreen = command == "shot" || command == "locate";
    std::unique_ptr<QCoreApplication> app;
    if (needsScreen) {
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    const QStringList args = QCoreApplication::arguments().mid(2);
    QTextStream out(stdout);

    if (command == "shot" && args.size() == 1) {
        const QImage image = grabScreen();
        return !image.isNull() && image.save(args[0], "PNG") ? 0 : 1;
    }
    if (command == "locate" && args.size() == 5) {
        const QColor want(args[0]);
        const QRect area(args[1].toInt(), args[2].toInt(), args[3].toInt(), args[4].toInt());
        const QImage image = grabScreen();
        QRect found;
        for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y) {
            for (int x = area.left(); x <= area.right() && x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - want.red()) < 24 &&
                    std::abs(c.green() - want.green()) < 24 &&
                    std::abs(c.blue() - want.blue()) < 24) {
                    found = found.united(QRect(x, y, 1, 1));
                }
            }
        }
        if (found.isNull()) {
            return 1;
        }
        out << found.center().x() << ' ' << found.center().y() << '\n';
        return 0;
    }

    CertServiceClient service;
    if (command == "reset" && args.isEmpty()) {
        return service.reset() ? 0 : 1;
    }
    if (command == "fault" && args.size() == 2) {
        return service.setFault(args[0], args[1]) ? 0 : 1;
    }
    if (command == "issue" && args.isEmpty()) {
        QTextStream in(stdin);
        const QString cert = service.issueCertificate(in.readAll());
        out << cert;
        return cert.isEmpty() ? 1 : 0;
    }
    if (command == "reports" && args.isEmpty()) {
        for (const QString& r : service.reports()) {
            out << r << '\n';
        }
        return 0;
    }
    return usage();
}
