#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// A private home directory for one test run: a fresh temporary directory that
// becomes HOME when activate() is called (from initTestCase, before anything
// reads it) and is removed with the test object.
class PrivateHome {
public:
    // Points HOME at the directory; false when it could not be created.
    bool activate() {
        if (!m_dir.isValid())
            return false;
        return qputenv("HOME", QFile::encodeName(m_dir.path()));
    }

    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};
