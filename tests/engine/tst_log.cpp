// The log file: location (also without HOME), line format, indentation of
// traced scopes, re-creation of a removed directory, long messages.

#include "EngineTestUtil.h"
#include "engine/app/FunctionTracer.h"
#include "engine/app/HomeDir.h"
#include "engine/app/Log.h"
#include "engine/cert/OptManager.h"

#include <QDateTime>
#include <QRegularExpression>

#include <pwd.h>
#include <unistd.h>

using namespace EngineTestUtil;

// Slots share the Log singleton and m_home and run in order; lineBeforeInitIsDropped depends on no
// earlier slot having called init.
class LogTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;

    // Lines written since the log had `before` bytes.
    static QList<QByteArray> linesSince(int before) {
        // The log ends with a newline, so split leaves one empty last element, which is dropped.
        QByteArray all = readLog().mid(before);
        QList<QByteArray> lines = all.split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty()) {
            lines.removeLast();
        }
        return lines;
    }
    // The part of a line after the "YYYY-MM-DD HH:MM:SS " timestamp.
    static QByteArray afterStamp(const QByteArray& line) {
        // Converting the bytes as Latin-1 keeps one character per byte, so capturedLength is also
        // a byte offset even when the line holds UTF-8 text.
        static const QRegularExpression stamp(
            QStringLiteral("^\\d{4,}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
        const auto m = stamp.match(QString::fromLatin1(line.left(40)));
        return m.hasMatch() ? line.mid(m.capturedLength()) : QByteArray("<no timestamp>");
    }

private slots:
    // Only HOME is set here; the logger stays uninitialised for the next slot.
    void initTestCase() { useHome(m_home); }

    void lineBeforeInitIsDropped() {
        // Before init the logger has no file path, so the line is dropped and no file appears.
        Log::getInstance()->writeLog("before init %d", 1);
        QVERIFY(!QFile::exists(logPath()));
    }

    // On a fresh account init creates the directory; the first line then
    // creates the file.
    void initCreatesDirectoryNotFile() {
        QTemporaryDir fresh;
        // An empty HOME shows that init creates quenta/LmCertUtil/log; the file itself appears
        // only with the first line.
        qputenv("HOME", QFile::encodeName(fresh.path()));
        Log::getInstance()->init("LmCertUtil.log");
        QVERIFY(QDir(fresh.path() + "/quenta/LmCertUtil/log").exists());
        QVERIFY(!QFile::exists(logPath()));
        Log::getInstance()->writeLog("first");
        QVERIFY(QFile::exists(logPath()));

        qputenv("HOME", QFile::encodeName(m_home.path()));
        QFile::remove(logPath());
        // Points the logger back at m_home; the log is removed again below so lineFormat's
        // linesSince(0) sees just its own line.
        Log::getInstance()->init("LmCertUtil.log");
        QCOMPARE(QString::fromStdString(Log::getInstance()->filePath()), logPath());
        QFile::remove(logPath());
    }

    // Without a usable HOME the log and the history still go under the
    // account's home from the password database, never under "/". Only the
    // paths are computed here: nothing may be created in the real home.
    void homeWithoutHomeVariable_data() {
        // Both an unset and an empty HOME must fall back to the password database.
        QTest::addColumn<bool>("unset");
        QTest::newRow("HOME not set") << true;
        QTest::newRow("HOME empty") << false;
    }
    void homeWithoutHomeVariable() {
        QFETCH(bool, unset);
        const struct passwd* pw = ::getpwuid(::getuid());
        // Empty when the account has no entry in the password database.
        const std::string account = pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";

        const QByteArray oldHome = qgetenv("HOME");
        if (unset) {
            qunsetenv("HOME");
        } else {
            qputenv("HOME", QByteArray());
        }
        const std::string home = HomeDir::localPath();
        const QString qtHome = QDir::homePath();
        const std::string logDir = Log::logDirectory();
        const QString optDir = OptManager::getOptDirPath();
        // HOME is restored before any comparison so a failing check cannot leave it unset for
        // later slots.
        qputenv("HOME", oldHome);

        if (account.empty()) {
            // An account without an entry: the toolkit's answer is all there is.
            QCOMPARE(QString::fromStdString(home), qtHome);
        } else {
            QCOMPARE(home, account);
        }
        QCOMPARE(HomeDir::accountHome(unsigned(::getuid())), account);
        QCOMPARE(logDir, home + "/quenta/LmCertUtil/log/");
        // The history directory is built from the cleaned home path followed by
        // Library/quenta/LmCertUtil/opts.
        QCOMPARE(optDir, QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(home))) +
                             "/Library/quenta/LmCertUtil/opts");
        if (home != "/") {
            // rfind with position 0 tests only the prefix: the log directory must not begin with
            // "//", which a home of "/" would produce, so that case is skipped.
            QVERIFY(logDir.rfind("//", 0) != 0);
        }
    }

    void homeFromHomeVariable() {
        QCOMPARE(HomeDir::localPath(), QFile::encodeName(m_home.path()).toStdString());
        QCOMPARE(HomeDir::path(), m_home.path());
        QCOMPARE(QString::fromStdString(Log::logDirectory()),
                 m_home.path() + "/quenta/LmCertUtil/log/");
        QCOMPARE(OptManager::getOptDirPath(), m_home.path() + "/Library/quenta/LmCertUtil/opts");
        // An account that does not exist has no home.
        QCOMPARE(HomeDir::accountHome(4000000000u), std::string());
    }

    void lineFormat() {
        // One second on each side allows for the clock ticking during the write.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        Log::getInstance()->writeLog("error. %s %d", "text", 42);
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);

        const QByteArray log = readLog();
        QVERIFY(log.endsWith("\n"));
        const QList<QByteArray> lines = linesSince(0);
        QCOMPARE(lines.size(), 1);
        const QRegularExpression re(QStringLiteral(
            "^(\\d{4,})-(\\d\\d)-(\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d) error\\. text 42$"));
        const auto m = re.match(QString::fromUtf8(lines[0]));
        QVERIFY2(m.hasMatch(), lines[0].constData());
        const QDateTime stamp = QDateTime::fromString(lines[0].left(19), "yyyy-MM-dd HH:mm:ss");
        QVERIFY(stamp.isValid());
        // The stamp has whole seconds only, so the lower bound drops its milliseconds before
        // comparing.
        QVERIFY(stamp >= before.addMSecs(-before.time().msec()));
        QVERIFY(stamp <= after);
    }

    void chineseBytesUnchanged() {
        const int before = readLog().size();
        Log::getInstance()->writeLog("生成公私钥错误，%d", 10002);
        const QList<QByteArray> lines = linesSince(before);
        QCOMPARE(lines.size(), 1);
        // The UTF-8 bytes are written as they are, with no conversion.
        QCOMPARE(afterStamp(lines[0]), QByteArray("生成公私钥错误，10002"));
    }

    // Each live FunctionTracer adds two spaces to every nested line; Leave lines appear as the
    // tracers go out of scope, innermost first.
    void nestedTracersIndent() {
        const int before = readLog().size();
        {
            FunctionTracer a("outer");
            {
                FunctionTracer b("middle");
                {
                    FunctionTracer c("inner");
                    Log::getInstance()->writeLog("inside");
                }
            }
        }
        Log::getInstance()->writeLog("after");
        const QList<QByteArray> lines = linesSince(before);
        QList<QByteArray> bodies;
        for (const QByteArray& l : lines) {
            bodies << afterStamp(l);
        }
        const QList<QByteArray> expected = {
            "Enter Function:outer",     "  Enter Function:middle",
            "    Enter Function:inner", "      inside",
            "    Leave Function:inner", "  Leave Function:middle",
            "Leave Function:outer",     "after",
        };
        QCOMPARE(bodies, expected);
    }

    void removedDirectoryIsCreatedAgain() {
        // Removing the whole log tree makes writeLog recreate the directory and the file, so the
        // file holds only the new line.
        QVERIFY(QDir(m_home.path() + "/quenta").removeRecursively());
        Log::getInstance()->writeLog("line after removal");
        const QList<QByteArray> lines = linesSince(0);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(afterStamp(lines[0]), QByteArray("line after removal"));
    }

    // Messages of 4096 bytes or more are cut to the first 4095 bytes.
    void longMessageIsCut_data() {
        // 4095 bytes are kept whole, while 4096 and 10000 bytes are both cut to 4095.
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("kept");
        QTest::newRow("4095") << 4095 << 4095;
        QTest::newRow("4096") << 4096 << 4095;
        QTest::newRow("10000") << 10000 << 4095;
    }
    void longMessageIsCut() {
        QFETCH(int, length);
        QFETCH(int, kept);
        const std::string text(size_t(length), 'x');
        const int before = readLog().size();
        Log::getInstance()->writeLog("%s", text.c_str());
        // A second line checks that the cut message still ends with a newline and that the next
        // entry starts a new line.
        Log::getInstance()->writeLog("next");
        const QList<QByteArray> lines = linesSince(before);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(afterStamp(lines[0]), QByteArray(kept, 'x'));
        QCOMPARE(afterStamp(lines[1]), QByteArray("next"));
    }
};

QTEST_GUILESS_MAIN(LogTest)
#include "tst_log.moc"
