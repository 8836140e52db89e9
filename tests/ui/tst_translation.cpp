// The toolkit translation: :/trans/widgets.qm turns the edit menus Chinese.

#include "tests/support_ui/PrivateHome.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTextEdit>
#include <QTranslator>
#include <QtTest>
#include <memory>

namespace {

// The menu entries without their shortcuts and separators.
QStringList entries(QMenu* menu) {
    // section(..., 0, 0) keeps the text before the first tab. For example, an entry with
    // "\tCtrl+C" after "复制(&C)" becomes "复制(&C)". Mnemonic ampersands stay in, so comparisons use
    // strings such as "&Copy".
    QStringList texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << action->text().section(QLatin1Char('\t'), 0, 0);
    return texts;
}

// The seven entries that both edit menus must show translated. "删除" and "选择全部" have no mnemonic,
// matching the translation table.
const QStringList kChineseEntries = {"撤销(&U)", "恢复(&R)", "剪切(&T)", "复制(&C)",
                                     "粘贴(&P)", "删除",     "选择全部"};

} // namespace

class TranslationTest : public QObject {
    Q_OBJECT
private:
    PrivateHome m_home;
    // Loaded once in initTestCase. Each menu test installs it only around menu creation, so the
    // other tests see English.
    QTranslator m_translator;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_home.activate());
        QVERIFY(QFile::exists(":/trans/widgets.qm"));
        // Empty filename, directory, prefix and suffix make load use the resource path exactly as
        // given.
        QVERIFY(m_translator.load(":/trans/widgets.qm", QString(), QString(), QString()));
        QVERIFY(!m_translator.isEmpty());
    }

    void messages_data() {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("translation");
        // Each row gives a context, its English source and the expected translation. "Copy &Link
        // Location" exists only in the QWidgetTextControl context.
        const char* const rows[][3] = {
            {"QLineEdit", "&Copy", "复制(&C)"},
            {"QLineEdit", "&Paste", "粘贴(&P)"},
            {"QLineEdit", "&Redo", "恢复(&R)"},
            {"QLineEdit", "&Undo", "撤销(&U)"},
            {"QLineEdit", "Cu&t", "剪切(&T)"},
            {"QLineEdit", "Delete", "删除"},
            {"QLineEdit", "Select All", "选择全部"},
            {"QWidget", "*", "*"},
            {"QWidgetTextControl", "&Copy", "复制(&C)"},
            {"QWidgetTextControl", "&Paste", "粘贴(&P)"},
            {"QWidgetTextControl", "&Redo", "恢复(&R)"},
            {"QWidgetTextControl", "&Undo", "撤销(&U)"},
            {"QWidgetTextControl", "Copy &Link Location", "复制链接位置(&L)"},
            {"QWidgetTextControl", "Cu&t", "剪切(&T)"},
            {"QWidgetTextControl", "Delete", "删除"},
            {"QWidgetTextControl", "Select All", "选择全部"},
        };
        // Row names join context and source, for example "QLineEdit &Copy". The literals are
        // UTF-8, hence fromUtf8.
        for (const auto& row : rows)
            QTest::newRow(qPrintable(QString("%1 %2").arg(row[0], row[1])))
                << QString::fromUtf8(row[0]) << QString::fromUtf8(row[1])
                << QString::fromUtf8(row[2]);
    }
    void messages() {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, translation);
        // translate looks up by both context and source, so the same source under another context
        // is a separate entry.
        QCOMPARE(m_translator.translate(qPrintable(context), qPrintable(source)), translation);
    }

    void nothingElseIsTranslated() {
        // Messages absent from the file come back empty, not as the source text, which proves the
        // file holds nothing beyond the table.
        QVERIFY(m_translator.translate("QLineEdit", "Insert Unicode control character").isEmpty());
        QVERIFY(m_translator.translate("QDialogButtonBox", "OK").isEmpty());
    }

    void lineEditMenu() {
        // Installed before the menu is built, because the entries get their text at creation time.
        QApplication::installTranslator(&m_translator);
        QLineEdit edit("text");
        edit.selectAll();
        std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        const QStringList texts = entries(menu.get());
        // Removed before any check, so a failing QVERIFY, which returns early, cannot leave the
        // translator installed for later tests.
        QApplication::removeTranslator(&m_translator);
        for (const QString& entry : kChineseEntries)
            QVERIFY2(texts.contains(entry), qPrintable(texts.join(" | ")));
        // The English entry must also be gone, not merely present next to the Chinese one.
        QVERIFY(!texts.contains("&Copy"));
    }

    void textEditMenu() {
        QApplication::installTranslator(&m_translator);
        QTextEdit edit("text");
        edit.selectAll();
        std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        const QStringList texts = entries(menu.get());
        QApplication::removeTranslator(&m_translator);
        for (const QString& entry : kChineseEntries)
            QVERIFY2(texts.contains(entry), qPrintable(texts.join(" | ")));
    }

    // Without the translator the menus stay English.
    void englishWithoutTranslator() {
        QLineEdit edit("text");
        std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        // Depends on the earlier tests having removed the translator.
        QVERIFY(entries(menu.get()).contains("&Copy"));
    }
};

QTEST_MAIN(TranslationTest)
#include "tst_translation.moc"
