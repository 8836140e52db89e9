#pragma once

#include <QObject>
#include <QString>

class QTimer;

// Progress messages of lmcert on stderr. On a terminal the current step is
// one line with a spinner in front, redrawn in place while the event loop
// runs; otherwise every step is a plain line "lmcert: <step>". Quiet: none.
class Progress : public QObject {
    Q_OBJECT
public:
    explicit Progress(bool quiet, QObject* parent = nullptr);
    ~Progress() override;

    // A new step; the previous one is over.
    void step(const QString& text);
    // No step any more: the spinner line is cleared (before other output).
    void finish();

private:
    void draw();

    bool m_quiet;
    bool m_terminal;
    QTimer* m_timer = nullptr;
    QString m_text;
    int m_frame = 0;
};
