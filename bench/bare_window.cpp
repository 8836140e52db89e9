// The baseline of the start-up benchmark: a bare Qt Widgets window of the
// wizard's size, with the same first-expose stamp.

#include "programs/LmCertUtil/FirstExpose.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(690, 460);
    window.show();
    FirstExpose::stampIfAsked(&window);
    return app.exec();
}
