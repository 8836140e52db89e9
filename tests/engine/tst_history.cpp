// The per-merchant history store and its AES helpers: file name, file bytes
// (checked with the openssl tool), permissions, and every read and write
// failure that a damaged or blocked file can cause.

#include "BuildConfig.h"
#include "EngineTestUtil.h"
#include "engine/app/Log.h"
#include "engine/cert/Aes128.h"
#include "engine/cert/CertManager.h"
#include "engine/cert/OptManager.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

using namespace EngineTestUtil;

namespace {

// Keeps only the permission bits (mask 07777) so they can be compared with 0600 or 0700; a failed
// stat gives -1, which never equals an expected mode.
int fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return -1;
    }
    return int(st.st_mode & 07777);
}

// Returns an empty array whenever CertManager does not report Success, so a later JSON build or
// prefix comparison fails visibly instead of using stale text.
QByteArray privatePem(EVP_PKEY* key) {
    std::string pem;
    if (CertManager::getKeyStringFromPKey(key, pem, false) != ErrorCode::Success) {
        return QByteArray();
    }
    return QByteArray::fromStdString(pem);
}

// Produces file content the same way the store does, so readErrors_data can plant files whose
// decrypted JSON is chosen exactly; an empty array stands for any nonzero return from
// AES_Encrypt_128.
QByteArray encryptForHistory(const QByteArray& plain, const std::string& key) {
    std::string out;
    if (AES_Encrypt_128(plain.toStdString(), key, out) != 0) {
        return QByteArray();
    }
    return QByteArray::fromStdString(out);
}

} // namespace

// Slots run in declaration order and share one history file for 12345678/Shop, so fileBytes,
// readBack and rewriteReplacesLooseFile rely on saveCreatesPrivateDirectoryAndFile having written
// it first.
class HistoryTest : public QObject {
    Q_OBJECT

private:
    // Used as HOME for the whole case, so every path under Library and quenta lands inside this
    // directory and goes away with it.
    QTemporaryDir m_home;
    EvpPkeyPtr m_key;      // the key stored by the tests
    // readBack seeds its output with a copy of this key, so a successful read must visibly replace
    // it with m_key.
    EvpPkeyPtr m_otherKey; // a second key

    // The defaults name the merchant saved by the first slots; the file name is the MD5 hex of
    // "QuentaTmpFileForCertTool_<no>_<name>", as paths() checks.
    static QString path(const char* no = "12345678", const char* name = "Shop") {
        return OptManager::optFilePath(no, name);
    }

private slots:
    void initTestCase() {
        useHome(m_home);
        ::umask(0);
        // readErrors and remove look for lines in the log, so the logger must be initialised
        // before them.
        Log::getInstance()->init("LmCertUtil.log");
        CertManager* cm = CertManager::getInstance();
        QCOMPARE(cm->genRSAKey(), ErrorCode::Success);
        // Moving the key out of the singleton leaves m_pkey empty, so the second genRSAKey yields
        // a distinct key.
        m_key = std::move(cm->m_pkey);
        QCOMPARE(cm->genRSAKey(), ErrorCode::Success);
        m_otherKey = std::move(cm->m_pkey);
    }

    void paths() {
        QCOMPARE(OptManager::getOptDirPath(), m_home.path() + "/Library/quenta/LmCertUtil/opts");
        const ProcessResult md5 =
            openssl({"dgst", "-md5", "-r"}, "QuentaTmpFileForCertTool_12345678_Shop");
        const QString hex = QString::fromLatin1(md5.out.left(32));
        QCOMPARE(OptManager::md5FromStr("QuentaTmpFileForCertTool_12345678_Shop"), hex);
        QCOMPARE(path(), OptManager::getOptDirPath() + "/" + hex);
        QCOMPARE(OptManager::md5FromStr(""), QString("d41d8cd98f00b204e9800998ecf8427e"));
        // UTF-8 bytes of the name.
        const QByteArray utf8 = QString::fromUtf8("QuentaTmpFileForCertTool_1_商户").toUtf8();
        // The name must be hashed as its UTF-8 bytes; hashing Latin-1 or UTF-16 text would give a
        // different file name for non-ASCII shops.
        QCOMPARE(
            OptManager::md5FromStr(utf8.toStdString()),
            QString::fromLatin1(QCryptographicHash::hash(utf8, QCryptographicHash::Md5).toHex()));
    }

    void saveCreatesPrivateDirectoryAndFile() {
        // Nothing exists yet, so the save below has to create the whole directory chain itself.
        QVERIFY(!QFile::exists(m_home.path() + "/Library"));
        QVERIFY(!OptManager::isOptFileExist("12345678", "Shop"));
        QCOMPARE(OptManager::saveOptHistory("12345678", "Shop", m_key.get()), ErrorCode::Success);
        QVERIFY(OptManager::isOptFileExist("12345678", "Shop"));
        // A different name or number changes the hashed input, so it maps to a different file that
        // does not exist.
        QVERIFY(!OptManager::isOptFileExist("12345678", "Shop2"));
        QVERIFY(!OptManager::isOptFileExist("12345679", "Shop"));
        QCOMPARE(fileMode(OptManager::getOptDirPath()), 0700);
        // Even with umask 0 the directory must be 0700 and the file 0600.
        QCOMPARE(fileMode(path()), 0600);
        // Only the file itself: no temporary file is left behind.
        QCOMPARE(QDir(OptManager::getOptDirPath())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({QFileInfo(path()).fileName()}));
    }

    // The file is Base64 of AES-128-CBC (zero IV, zero padding) of the compact
    // JSON {"key":...,"spNo":...}; the openssl tool decrypts it.
    void fileBytes() {
        // Reads the file left by saveCreatesPrivateDirectoryAndFile.
        const QByteArray content = readFile(path());
        QVERIFY(!content.isEmpty());
        // Base64 written without line breaks always has a length divisible by 4.
        QCOMPARE(content.size() % 4, 0);
        QVERIFY(!content.contains('\n') && !content.contains('\r'));
        const QByteArray cipher = QByteArray::fromBase64(content);
        // Re-encoding gives the same text only if the content held no stray characters that
        // fromBase64 skipped.
        QCOMPARE(cipher.toBase64(), content);
        QCOMPARE(cipher.size() % 16, 0);
        writeFile(m_home.path() + "/cipher.bin", cipher);
        // openssl -K takes the key as hex, so the first 16 bytes of the build key are converted.
        const QByteArray keyHex = QByteArray(BuildConfig::kHistoryKey).left(16).toHex();
        const ProcessResult r =
            openssl({"enc", "-d", "-aes-128-cbc", "-nopad", "-K", QString::fromLatin1(keyHex),
                     "-iv", QString(32, '0'), "-in", m_home.path() + "/cipher.bin"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.size(), cipher.size());

        QByteArray escaped = privatePem(m_key.get());
        // Compact JSON writes each newline of the PEM as the two characters backslash and n, with
        // "key" before "spNo".
        escaped.replace("\n", "\\n");
        const QByteArray json = "{\"key\":\"" + escaped + "\",\"spNo\":\"12345678\"}";
        QVERIFY(r.out.startsWith(json));
        const QByteArray padding = r.out.mid(json.size());
        // Padding is 1 to 16 bytes: text that already fills whole blocks still gets a full block
        // of zeros (16 bytes in give 32 out in aesLengths).
        QVERIFY(padding.size() >= 1 && padding.size() <= 16);
        QCOMPARE(padding, QByteArray(padding.size(), '\0'));
    }

    void readBack() {
        std::string no = "12345678";
        EvpPkeyPtr key;
        // getOptHistory fills the number from the stored spNo, the same number here, so no stays
        // unchanged.
        QCOMPARE(OptManager::getOptHistory(no, "Shop", &key), ErrorCode::Success);
        QVERIFY(key);
        QCOMPARE(EVP_PKEY_eq(key.get(), m_key.get()), 1);
        QCOMPARE(no, std::string("12345678"));

        // The raw-pointer form frees what it replaces.
        EVP_PKEY* raw = EVP_PKEY_dup(m_otherKey.get());
        // raw holds a copy of the other key; afterwards it points at a new key equal to m_key, and
        // the caller still owns and frees it.
        QCOMPARE(OptManager::getOptHistory(no, "Shop", &raw), ErrorCode::Success);
        QCOMPARE(EVP_PKEY_eq(raw, m_key.get()), 1);
        EVP_PKEY_free(raw);

        // The reading alone, on the file's bytes, finds the same.
        std::string textNo = "0";
        EvpPkeyPtr textKey;
        QCOMPARE(OptManager::readOptHistoryText(readFile(path()), textNo, &textKey),
                 ErrorCode::Success);
        QCOMPARE(EVP_PKEY_eq(textKey.get(), m_key.get()), 1);
        QCOMPARE(textNo, std::string("12345678"));
    }

    void rewriteReplacesLooseFile() {
        // The file is opened to 0604 and the directory to 0705; the next save must bring both back
        // to 0600 and 0700.
        QVERIFY(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadOther));
        QVERIFY(QFile::setPermissions(OptManager::getOptDirPath(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther));
        QCOMPARE(OptManager::saveOptHistory("12345678", "Shop", m_key.get()), ErrorCode::Success);
        QCOMPARE(fileMode(path()), 0600);
        QCOMPARE(fileMode(OptManager::getOptDirPath()), 0700);
    }

    // A save killed before its rename leaves ".<name>.tmp-XXXXXX" behind (the
    // encrypted key). The next save removes such leftovers once they are a
    // minute old, and nothing else.
    void staleTemporaryFilesAreRemoved() {
        const QString dir = OptManager::getOptDirPath();
        const QString own = QFileInfo(path()).fileName();
        const QString other = QFileInfo(path("87654321", "Other")).fileName();
        // Writes 9 bytes, sets the mode, then backdates access and modification times by
        // ageSeconds; any failed step returns false so the QVERIFY calling it reports the failure.
        auto make = [&](const QString& name, int mode, qint64 ageSeconds) {
            const QString file = dir + "/" + name;
            QFile f(file);
            if (!f.open(QIODevice::WriteOnly) || f.write("left over") != 9) {
                return false;
            }
            f.close();
            const struct timespec times[2] = {{time(nullptr) - ageSeconds, 0},
                                              {time(nullptr) - ageSeconds, 0}};
            return ::chmod(QFile::encodeName(file).constData(), mode) == 0 &&
                   ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0) == 0;
        };
        // Both have the six-character suffix, mode 0600 and an age of 120 seconds, one for another
        // merchant, so cleanup is not limited to the name being saved.
        const QStringList stale = {"." + own + ".tmp-aB3xZ9", "." + other + ".tmp-000000"};
        const QStringList kept = {
            "." + own + ".tmp-Fresh1",   // a save still under way
            "." + other + ".tmp-Open44", // readable by others: not one of ours
            "." + own + ".tmp-abc",      // not the pattern
            "." + own + ".tmp-abc-12",   // not the pattern
            ".notahistoryname.tmp-abcdef",
            own + ".tmp-abcdef",
            "." + own + ".damaged-20260101000000",
        };
        for (const QString& name : stale) {
            QVERIFY(make(name, 0600, 120));
        }
        // Five seconds old is under the one-minute limit, so this file must survive.
        QVERIFY(make(kept[0], 0600, 5));
        // Mode 0644 does not match the 0600 of the store's own temporary files, so it is kept
        // despite its age.
        QVERIFY(make(kept[1], 0644, 120));
        // The remaining names break the pattern by suffix length, extra characters, missing
        // leading dot or a different kind of suffix.
        for (int i = 2; i < kept.size(); ++i) {
            QVERIFY(make(kept[i], 0600, 120));
        }
        // A symbolic link with a leftover's name is not followed or removed.
        const QString target = m_home.path() + "/target";
        {
            QFile t(target);
            QVERIFY(t.open(QIODevice::WriteOnly) && t.write("left over") == 9);
        }
        const QString link = "." + own + ".tmp-Link00";
        // The link carries a leftover's name but points outside the directory; the target's
        // content is checked after the save.
        QVERIFY(QFile::link(target, dir + "/" + link));

        // This save runs the cleanup of leftovers.
        QCOMPARE(OptManager::saveOptHistory("12345678", "Shop", m_key.get()), ErrorCode::Success);
        for (const QString& name : stale) {
            QVERIFY2(!QFile::exists(dir + "/" + name), qPrintable(name));
        }
        for (const QString& name : kept + QStringList{link}) {
            // Either kind is accepted as proof that the entry is still there; each is then removed
            // so only the Shop file remains for the count in saveErrors.
            QVERIFY2(QFileInfo(dir + "/" + name).isFile() ||
                         QFileInfo(dir + "/" + name).isSymLink(),
                     qPrintable(name));
            QVERIFY(QFile::remove(dir + "/" + name));
        }
        QCOMPARE(readFile(target), QByteArray("left over"));
        QVERIFY(QFile::remove(target));
    }

    void saveErrors() {
        // Both a null key and an empty merchant number are refused with HistoryNoKey before
        // anything is written.
        QCOMPARE(OptManager::saveOptHistory("12345678", "Shop", nullptr), ErrorCode::HistoryNoKey);
        QCOMPARE(OptManager::saveOptHistory("", "Shop", m_key.get()), ErrorCode::HistoryNoKey);
        QVERIFY(!OptManager::isOptFileExist("", "Shop"));

        // The target name is taken by a directory: the old content survives.
        const QString blocked = path("99999999", "Blocked");
        // A directory holding an entry cannot be replaced by renaming a file onto it, so the save
        // fails with HistoryWrite.
        QVERIFY(QDir().mkpath(blocked + "/inside"));
        QCOMPARE(OptManager::saveOptHistory("99999999", "Blocked", m_key.get()),
                 ErrorCode::HistoryWrite);
        QVERIFY(QFileInfo(blocked + "/inside").isDir());
        QVERIFY(QDir(blocked).removeRecursively());
        // Only the Shop file remains, so the failed save also removed its temporary file.
        QCOMPARE(QDir(OptManager::getOptDirPath())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                     .size(),
                 1);
    }

    void directoryCannotBeCreated() {
        QTemporaryDir other;
        const QByteArray oldHome = qgetenv("HOME");
        // A regular file named Library under the new HOME makes creating the history directory
        // fail.
        qputenv("HOME", QFile::encodeName(other.path()));
        writeFile(other.path() + "/Library", "a file, not a directory");
        QCOMPARE(OptManager::saveOptHistory("12345678", "Shop", m_key.get()),
                 ErrorCode::HistoryDirectory);
        // Restoring HOME keeps the remaining slots working under m_home.
        qputenv("HOME", oldHome);
    }

    void readErrors_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<ErrorCode>("code");
        // fileStays is false only where the content is not strict Base64; those files are moved
        // aside, while content that decodes but fails later stays in place.
        QTest::addColumn<bool>("fileStays");
        const std::string hk = BuildConfig::kHistoryKey;
        QByteArray pem = privatePem(m_otherKey.get());
        auto json = [](const QJsonObject& o) {
            return QJsonDocument(o).toJson(QJsonDocument::Compact);
        };
        const QByteArray good =
            encryptForHistory(json({{"key", QString(pem)}, {"spNo", "12345678"}}), hk);

        QTest::newRow("empty") << QByteArray() << ErrorCode::HistoryEmpty << true;
        // A trailing line break makes strict Base64 decoding fail, as aesDecryptEdges shows with
        // "YWJj\n".
        QTest::newRow("line break appended") << good + "\n" << ErrorCode::HistoryDamaged << false;
        QTest::newRow("CRLF appended") << good + "\r\n" << ErrorCode::HistoryDamaged << false;
        // Four characters at offsets 8 to 11 become blanks, so the length stays a multiple of 4
        // and only the blanks make it invalid.
        QTest::newRow("blank inside")
            << good.left(8) + "    " + good.mid(12) << ErrorCode::HistoryDamaged << false;
        QTest::newRow("bad characters")
            << QByteArray("!!!!????") << ErrorCode::HistoryDamaged << false;
        // A single character can never be a complete Base64 quantum.
        QTest::newRow("one character") << QByteArray("A") << ErrorCode::HistoryDamaged << false;
        // A different key still decrypts, but to bytes that are not JSON, so the file stays.
        QTest::newRow("other history key")
            << encryptForHistory(json({{"key", QString(pem)}, {"spNo", "1"}}), "SomeOtherKey1234")
            << ErrorCode::HistoryNotJson << true;
        QTest::newRow("truncated")
            << good.left(good.size() / 2 / 4 * 4) << ErrorCode::HistoryNotJson << true;
        QTest::newRow("not json") << encryptForHistory("hello", hk) << ErrorCode::HistoryNotJson
                                  << true;
        QTest::newRow("array") << encryptForHistory("[1,2]", hk) << ErrorCode::HistoryNotObject
                               << true;
        QTest::newRow("no key") << encryptForHistory(json({{"spNo", "12345678"}}), hk)
                                << ErrorCode::HistoryFieldsMissing << true;
        QTest::newRow("no spNo") << encryptForHistory(json({{"key", QString(pem)}}), hk)
                                 << ErrorCode::HistoryFieldsMissing << true;
        QTest::newRow("key not pem")
            << encryptForHistory(json({{"key", "nonsense"}, {"spNo", "12345678"}}), hk)
            << ErrorCode::HistoryBadKey << true;
        QTest::newRow("key is a certificate request")
            << encryptForHistory(
                   json({{"key", "-----BEGIN CERTIFICATE REQUEST-----\nAAAA\n-----END "
                                 "CERTIFICATE REQUEST-----\n"},
                         {"spNo", "12345678"}}),
                   hk)
            << ErrorCode::HistoryBadKey << true;
        QTest::newRow("key truncated")
            << encryptForHistory(
                   json({{"key", QString(pem.left(pem.size() / 2))}, {"spNo", "12345678"}}), hk)
            << ErrorCode::HistoryBadKey << true;
        // An encrypted key must fail, not ask for a password on the terminal.
        const ProcessResult enc =
            openssl({"pkcs8", "-topk8", "-passout", "pass:secret", "-v2", "aes-128-cbc"}, pem);
        QTest::newRow("encrypted key")
            << encryptForHistory(json({{"key", QString(enc.out)}, {"spNo", "12345678"}}), hk)
            << ErrorCode::HistoryBadKey << true;
        const ProcessResult ec =
            openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
        // A well-formed EC key is still refused, so only RSA keys pass.
        QTest::newRow("not an RSA key")
            << encryptForHistory(json({{"key", QString(ec.out)}, {"spNo", "12345678"}}), hk)
            << ErrorCode::HistoryBadKey << true;
    }
    void readErrors() {
        QFETCH(QByteArray, content);
        QFETCH(ErrorCode, code);
        QFETCH(bool, fileStays);
        const QString file = path("55555555", "Damaged");
        const QString dir = OptManager::getOptDirPath();
        // Removes the file and any .damaged- copies left by earlier rows so the aside count below
        // starts at zero.
        for (const QString& old : QDir(dir).entryList({QFileInfo(file).fileName() + "*"})) {
            QFile::remove(dir + "/" + old);
        }
        QVERIFY(writeFile(file, content));

        // The reading alone, on the bytes: the same answer, and no file is
        // touched (only getOptHistory moves a damaged file aside).
        {
            std::string textNo = "55555555";
            // The held key is preset so the test can show a failed read leaves the very same
            // object in place.
            EvpPkeyPtr textKey(EVP_PKEY_dup(m_key.get()));
            EVP_PKEY* const textBefore = textKey.get();
            const QStringList filesBefore = QDir(dir).entryList(QDir::Files);
            QCOMPARE(OptManager::readOptHistoryText(content, textNo, &textKey), code);
            QCOMPARE(textKey.get(), textBefore);
            // The directory listing must be identical, so readOptHistoryText never moves or
            // creates files.
            QCOMPARE(QDir(dir).entryList(QDir::Files), filesBefore);
        }

        std::string no = "55555555";
        EvpPkeyPtr key(EVP_PKEY_dup(m_key.get()));
        EVP_PKEY* const before = key.get();
        const int logBefore = readLog().size();
        QCOMPARE(OptManager::getOptHistory(no, "Damaged", &key), code);
        QCOMPARE(key.get(), before); // the held key is untouched
        QCOMPARE(QFile::exists(file), fileStays);
        // The aside name is the file name plus ".damaged-" and 14 digits.
        const QStringList aside = QDir(dir).entryList({QFileInfo(file).fileName() + ".damaged-*"});
        if (fileStays) {
            QCOMPARE(readFile(file), content);
            QVERIFY(aside.isEmpty());
        } else {
            // Moved aside, not deleted: the bytes are all still there.
            QCOMPARE(aside.size(), 1);
            QVERIFY(QRegExp(".*\\.damaged-\\d{14}").exactMatch(aside.first()));
            QCOMPARE(readFile(dir + "/" + aside.first()), content);
            QVERIFY(readLog().mid(logBefore).contains("damaged history file moved aside:1"));
        }
        // With a bad key, spNo has already been copied into no before the key fails, and an
        // "error. " line is logged.
        if (code == ErrorCode::HistoryBadKey) {
            QVERIFY(readLog().mid(logBefore).contains("error. "));
            QCOMPARE(no, std::string("12345678")); // set once the JSON was read
        }
        QFile::remove(file);
    }

    void twoDamagedFilesInOneSecond() {
        const QString file = path("55555555", "Twice");
        const QString dir = OptManager::getOptDirPath();
        std::string no = "55555555";
        EvpPkeyPtr key;
        // Two damaged files in quick succession still get distinct aside names, so neither copy
        // overwrites the other.
        writeFile(file, "first\n");
        QCOMPARE(OptManager::getOptHistory(no, "Twice", &key), ErrorCode::HistoryDamaged);
        writeFile(file, "second\n");
        QCOMPARE(OptManager::getOptHistory(no, "Twice", &key), ErrorCode::HistoryDamaged);
        QStringList aside = QDir(dir).entryList({QFileInfo(file).fileName() + ".damaged-*"});
        QCOMPARE(aside.size(), 2);
        QByteArrayList contents;
        for (const QString& a : aside) {
            contents << readFile(dir + "/" + a);
        }
        // Sorted because entryList's order says nothing about which copy was written first.
        std::sort(contents.begin(), contents.end());
        QCOMPARE(contents, QByteArrayList({"first\n", "second\n"}));
    }

    void spNoThatIsNotAString() {
        const QByteArray pem = privatePem(m_key.get());
        // A numeric spNo still gives Success, but the number read back is empty.
        QJsonObject o{{"key", QString(pem)}, {"spNo", 12345678}};
        writeFile(path("77777777", "Num"),
                  encryptForHistory(QJsonDocument(o).toJson(QJsonDocument::Compact),
                                    BuildConfig::kHistoryKey));
        std::string no = "77777777";
        EvpPkeyPtr key;
        QCOMPARE(OptManager::getOptHistory(no, "Num", &key), ErrorCode::Success);
        QCOMPARE(no, std::string());
        QCOMPARE(EVP_PKEY_eq(key.get(), m_key.get()), 1);
    }

    void missingOrUnreadable() {
        std::string no = "88888888";
        EvpPkeyPtr key;
        QCOMPARE(OptManager::getOptHistory(no, "Nobody", &key), ErrorCode::HistoryMissing);
        QVERIFY(QDir().mkpath(path("88888888", "Dir")));
        // A directory at the file's path reads as HistoryUnreadable, not as missing or damaged.
        QCOMPARE(OptManager::getOptHistory(no, "Dir", &key), ErrorCode::HistoryUnreadable);
        QVERIFY(QDir().rmdir(path("88888888", "Dir")));
        // Neither failure stored a key.
        QVERIFY(!key);
    }

    void remove() {
        QCOMPARE(OptManager::saveOptHistory("12345678", "Shop", m_key.get()), ErrorCode::Success);
        const int logBefore = readLog().size();
        // The first removal reports true, the second false, and each writes a "result:" line with
        // 1 or 0 and the path.
        QVERIFY(OptManager::removeOptHistory("12345678", "Shop"));
        QVERIFY(!OptManager::isOptFileExist("12345678", "Shop"));
        QVERIFY(!OptManager::removeOptHistory("12345678", "Shop"));
        const QByteArray log = readLog().mid(logBefore);
        QVERIFY(log.contains("remove file path result:1 ------ " + path().toUtf8() + "\n"));
        QVERIFY(log.contains("remove file path result:0 ------ " + path().toUtf8() + "\n"));
    }

    // ---- AES helpers ----------------------------------------------------------------

    void aesLengths_data() {
        // The cipher length is 16 times (n/16 + 1), so 15 bytes give 16 and 16 bytes give 32,
        // because zero padding always adds at least one byte.
        QTest::addColumn<int>("plainLength");
        QTest::addColumn<int>("cipherLength");
        QTest::newRow("0") << 0 << 16;
        QTest::newRow("1") << 1 << 16;
        QTest::newRow("15") << 15 << 16;
        QTest::newRow("16") << 16 << 32;
        QTest::newRow("32") << 32 << 48;
        QTest::newRow("2000") << 2000 << 2016;
    }
    void aesLengths() {
        QFETCH(int, plainLength);
        QFETCH(int, cipherLength);
        const QByteArray plain(plainLength, 'p');
        std::string out;
        QCOMPARE(AES_Encrypt_128(plain.toStdString(), BuildConfig::kHistoryKey, out), 0);
        // Base64 of c bytes has 4*ceil(c/3) characters: 16 bytes give 24, 2016 bytes give 2688.
        QCOMPARE(int(out.size()), 4 * ((cipherLength + 2) / 3));
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(out)).size(), cipherLength);
        std::string back;
        QCOMPARE(AES_Decrypt_128(out, BuildConfig::kHistoryKey, back), 0);
        // The plain text has no zero bytes, so removing the zero padding restores it exactly.
        QCOMPARE(QByteArray::fromStdString(back), plain);
    }

    void aesKeyForms() {
        std::string a, b, c;
        // Bytes after a zero in the key are ignored and a short key is filled with zeros, so all
        // three keys give the same cipher.
        QCOMPARE(AES_Encrypt_128("text", "abc", a), 0);
        QCOMPARE(AES_Encrypt_128("text", std::string("abc\0zzz", 7), b), 0);
        QCOMPARE(AES_Encrypt_128("text", std::string("abc") + std::string(13, '\0'), c), 0);
        QCOMPARE(a, b);
        QCOMPARE(a, c);
        std::string d, e;
        // Only the first 16 key bytes are used, so the extra tail changes nothing.
        QCOMPARE(AES_Encrypt_128("text", "0123456789abcdefEXTRA", d), 0);
        QCOMPARE(AES_Encrypt_128("text", "0123456789abcdef", e), 0);
        QCOMPARE(d, e);
    }

    void aesDecryptEdges() {
        std::string out = "unchanged";
        // Input that is not strict Base64 returns -1 and leaves out untouched.
        QCOMPARE(AES_Decrypt_128("YWJj\n", BuildConfig::kHistoryKey, out), -1);
        QCOMPARE(AES_Decrypt_128("YW Jj", BuildConfig::kHistoryKey, out), -1);
        QCOMPARE(out, std::string("unchanged"));
        // Empty input succeeds and clears out.
        QCOMPARE(AES_Decrypt_128("", BuildConfig::kHistoryKey, out), 0);
        QCOMPARE(out, std::string());
        // A trailing partial block is completed with zeros; the text stops at
        // the first zero byte and never runs past the decoded length.
        const QByteArray partial = QByteArray(20, 'x').toBase64();
        // Twenty decoded bytes are not a multiple of 16, which exercises completing the last block
        // with zeros.
        QCOMPARE(AES_Decrypt_128(partial.toStdString(), BuildConfig::kHistoryKey, out), 0);
        QVERIFY(out.size() <= 20);
    }
};

QTEST_GUILESS_MAIN(HistoryTest)
#include "tst_history.moc"
