#pragma once

#include "ui/BaseWindow.h"

#include <QString>

class QLabel;

// A success notice sized to its text: a tick and the text on a rounded white
// panel, shown inside its parent and closed by itself after one second.
class LmToast : public BaseWindow {
    Q_OBJECT
public:
    LmToast(QWidget* parent, QString text);

    // Centres the toast on its parent and runs it modally until it closes
    // itself, 1000 ms later.
    void showToast();

    QLabel* textLabel() const { return m_textLabel; }
    QLabel* iconLabel() const { return m_iconLabel; }

    static constexpr int kDisplayMs = 1000;

private Q_SLOTS:
    void hideToast();

private:
    QLabel* m_iconLabel = nullptr;
    QLabel* m_textLabel = nullptr;
};
