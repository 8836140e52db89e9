#pragma once

#include <QByteArray>
#include <QString>
#include <string>
#include <vector>

#include <openssl/crypto.h>

// Clearing of buffers that held secrets (private key text, history plain
// text, AES keys) once they are no longer needed, with OPENSSL_cleanse so
// that the compiler cannot drop the stores. Copies made inside other
// libraries (the toolkit's JSON classes, for one) are out of reach.

// Zeroes the whole allocation of s, not only its current length, and empties it.
inline void cleanseSecret(std::string& s) {
    if (s.capacity() > 0) {
        s.resize(s.capacity());
        OPENSSL_cleanse(&s[0], s.size());
    }
    s.clear();
}

// A shared buffer belongs to another copy too and is only let go.
inline void cleanseSecret(QByteArray& b) {
    if (!b.isEmpty() && b.isDetached()) {
        OPENSSL_cleanse(b.data(), size_t(b.size()));
    }
    b.clear();
}

inline void cleanseSecret(QString& s) {
    if (!s.isEmpty() && s.isDetached()) {
        OPENSSL_cleanse(s.data(), size_t(s.size()) * sizeof(QChar));
    }
    s.clear();
}

template <typename T> inline void cleanseSecret(std::vector<T>& v) {
    if (!v.empty()) {
        OPENSSL_cleanse(v.data(), v.size() * sizeof(T));
    }
    v.clear();
}

// Clears the buffer it watches when the scope ends, on every path.
template <typename T> class SecretGuard {
public:
    explicit SecretGuard(T& buffer) : m_buffer(buffer) {}
    ~SecretGuard() { cleanseSecret(m_buffer); }
    SecretGuard(const SecretGuard&) = delete;
    SecretGuard& operator=(const SecretGuard&) = delete;

private:
    T& m_buffer;
};
