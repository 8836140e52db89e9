// Test helper: writes the history file of one merchant over and over, with
// two keys in turn, until it is killed. The test kills it at a random moment
// and reads what is left.
//
//   history_writer SPNO SPNAME KEY_A.pem KEY_B.pem [COUNT]
//
// The history lives under $HOME as always. "ready" on stdout once the keys
// are loaded, just before the first write, and "written" once the first write
// has ended (the file then holds KEY_A); exit 2 when a key cannot be read,
// 3 when a write fails. COUNT: stop after that many writes (exit 0), to time
// them.

#include "engine/cert/OpenSslPtr.h"
#include "engine/cert/OptManager.h"

#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

EvpPkeyPtr readKey(const char* path) {
    BioPtr bio(BIO_new_file(path, "r"));
    if (!bio) {
        return EvpPkeyPtr();
    }
    return EvpPkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: history_writer SPNO SPNAME KEY_A.pem KEY_B.pem [COUNT]\n");
        return 1;
    }
    const unsigned long count = argc == 6 ? std::strtoul(argv[5], nullptr, 10) : 0;
    const std::string spNo = argv[1];
    const std::string spName = argv[2];
    const EvpPkeyPtr keys[2] = {readKey(argv[3]), readKey(argv[4])};
    if (!keys[0] || !keys[1]) {
        std::fprintf(stderr, "history_writer: cannot read the keys\n");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (unsigned long round = 0; count == 0 || round < count; ++round) {
        if (OptManager::saveOptHistory(spNo, spName, keys[round % 2].get()) != ErrorCode::Success) {
            std::fprintf(stderr, "history_writer: write %lu failed\n", round);
            return 3;
        }
        if (round == 0) {
            std::printf("written\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
