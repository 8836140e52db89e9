/*
 * Help box whose OK sets the answer true, opens the stored help page through a process-wide
 * replaceable opener (QDesktopServices when the opener is empty), then closes.
 */
#include "ui/LmHelpMessageBox.h"

#include <QDesktopServices>

namespace {

// Built on first call and shared by every help box; setUrlOpener writes to this same object.
LmHelpMessageBox::UrlOpener& urlOpener() {
    static LmHelpMessageBox::UrlOpener opener;
    return opener;
}

} // namespace

LmHelpMessageBox::LmHelpMessageBox(const QString& url, const QString& title, const QString& text,
                                   const QString& okText, const QString& cancelText)
    : LmMessageBox(title, text, okText, cancelText), m_helpUrl(url) {}

void LmHelpMessageBox::setUrlOpener(UrlOpener opener) {
    urlOpener() = std::move(opener);
}

void LmHelpMessageBox::okClick(bool /*checked*/) {
    m_result = true;
    const QUrl url(QString::fromLatin1(m_helpUrl.toLatin1()), QUrl::TolerantMode);
    // A page the desktop cannot open is not reported; the box closes anyway.
    if (urlOpener())
        urlOpener()(url);
    else
        QDesktopServices::openUrl(url);
    close();
}
