/*
 * Last step screen: a success icon and title are centred in the content area, with a line of text
 * and a flat text button below, centred together as one row. The button opens the directory given
 * by setCertFileDir, if any, then reports and quits the application.
 */
#include "ui/screens/LmDialogImportCertResult.h"

#include "engine/app/TransUtil.h"
#include "ui/UIUtil.h"
#include "ui/screens/FolderOpener.h"

#include <QColor>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

LmDialogImportCertResult::LmDialogImportCertResult(QWidget* parent) : LmBaseWindow(parent, false) {
    initUI();
}

void LmDialogImportCertResult::initUI() {
    QWidget* content = m_contentWidget;
    const int w = content->width();

    QLabel* icon =
        UIUtil_ImageLabel(content, QStringLiteral(":/icon/lm_icon_apply_cert_suc.png"), 120, 120);
    // Centred horizontally: for a content area 600 px wide, x = (600 - 120) / 2 = 240.
    icon->setGeometry((w - 120) / 2, 82, 120, 120);

    auto* title = new QLabel(content);
    title->setAlignment(Qt::AlignCenter);
    title->setText(TransUtil_getText(TextKeyRequestSuccess));
    UIUtil_SetFontAndColor(title, 18, QColor(51, 51, 51));
    title->setGeometry(0, 221, w, 20);

    auto* info = new QLabel(content);
    info->setText(TransUtil_getText(TextKeyCertGenerated));
    UIUtil_SetFontAndColor(info, 14, QColor(0x66, 0x66, 0x66));
    // adjustSize gives the label its text width, which the centring below needs before the
    // geometry is set.
    info->adjustSize();

    QPushButton* viewFolder = UIUtil_CommButton(content, CommBtnTypeText);
    viewFolder->setText(TransUtil_getText(TextKeyViewFolder));
    viewFolder->setFont(UIUtil_CommFont(14, QFont::Normal));
    viewFolder->setAccessibleName(viewFolder->text());
    // A text button: without the flat look the style draws a dark button
    // face behind the transparent style sheet; the white panel must show.
    viewFolder->setAutoFillBackground(false);
    viewFolder->setFlat(true);
    connect(viewFolder, &QPushButton::clicked, this, &LmDialogImportCertResult::finishBtnClick);

    const int infoWidth = info->width();
    const int buttonWidth = viewFolder->width();
    // Text and button are centred as one block. For example, w 600, text 200 and button 100 give
    // infoX 150 and put the button at 349.
    const int infoX = (w - infoWidth - buttonWidth) / 2;
    info->setGeometry(infoX, 250, infoWidth, 25);
    // The button starts one pixel left of the text's end, so the two overlap by a pixel.
    viewFolder->setGeometry(infoX + infoWidth - 1, 250, buttonWidth, 25);

    showGuideStep(4);
    // The one action of the screen has the keyboard: Enter presses it.
    viewFolder->setFocus();
}

void LmDialogImportCertResult::setCertFileDir(QString dir) {
    m_certFileDir = std::move(dir);
}

void LmDialogImportCertResult::finishBtnClick(bool) {
    // Without a directory no folder is opened, but the program still reports and quits.
    if (!m_certFileDir.isEmpty()) {
        FolderOpener::open(m_certFileDir);
    }
    report(6);
    QCoreApplication::quit();
}
