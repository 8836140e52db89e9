#pragma once

#include "ui/LmMessageBox.h"

#include <QString>
#include <QUrl>
#include <functional>

// A message box whose OK button opens a help page in the desktop browser.
class LmHelpMessageBox : public LmMessageBox {
    Q_OBJECT
public:
    using UrlOpener = std::function<bool(const QUrl&)>;

    LmHelpMessageBox(const QString& url, const QString& title, const QString& text,
                     const QString& okText, const QString& cancelText);

    QString helpUrl() const { return m_helpUrl; }

    // OK: answer true, open the help page, close the box.
    void okClick(bool checked) override;

    // Replaces the function that opens help pages (default:
    // QDesktopServices::openUrl). Tests capture the page with it; an empty
    // function restores the default.
    static void setUrlOpener(UrlOpener opener);

private:
    QString m_helpUrl;
};
