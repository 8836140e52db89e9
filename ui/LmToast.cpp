/*
 * Sizes a success toast to its text and shows it modally until a single-shot timer closes it after
 * kDisplayMs. The label is measured once in the constructor, so the text and size are fixed from
 * then on.
 */
#include "ui/LmToast.h"

#include "ui/UIUtil.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

LmToast::LmToast(QWidget* parent, QString text) : BaseWindow(parent) {
    setDragEnable(false);
    m_mainWidget->setStyleSheet(
        QStringLiteral("#mainWidget{background: white; border-radius: 8px;}"));

    m_iconLabel = UIUtil_ImageLabel(m_mainWidget, QStringLiteral(":/icon/lm_icon_suc.png"), 50, 50);

    m_textLabel = new QLabel(m_mainWidget);
    UIUtil_SetFontAndColor(m_textLabel, 18, Qt::black);
    m_textLabel->setAlignment(Qt::AlignCenter);
    m_textLabel->setText(text);
    // The natural text width drives both sizes: 94 pixels of icon area plus a 31-pixel right
    // margin, and 8 more for the 4-pixel window inset.
    m_textLabel->adjustSize();
    const int textWidth = m_textLabel->width();

    m_mainWidget->setGeometry(4, 4, textWidth + 125, 90);
    setFixedSize(textWidth + 133, 98);
    m_iconLabel->move(30, 20);
    m_textLabel->setGeometry(94, 20, textWidth, 50);
}

void LmToast::showToast() {
    if (QWidget* parent = parentWidget()) {
        move((parent->width() - width()) / 2, (parent->height() - height()) / 2);
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Without a parent the toast is a window of its own: centre it on
        // the screen.
        const QRect area = screen->geometry();
        move(area.left() + (area.width() - width()) / 2,
             area.top() + (area.height() - height()) / 2);
    }
    // Armed before exec so that it fires inside the modal loop; with this as context, the timer is
    // dropped if the toast is destroyed first.
    QTimer::singleShot(kDisplayMs, this, &LmToast::hideToast);
    exec();
}

void LmToast::hideToast() {
    close();
}
