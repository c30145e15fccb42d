#include "platform/ids.h"

#include "platform/hashes.h"

#include <openssl/rand.h>

#include <cstdio>

namespace sorvanta::platform {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string new_uuid_v4() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        // The system's generator is never expected to fail; fall back to the kernel's.
        FILE* f = std::fopen("/dev/urandom", "rb");
        if (f != nullptr) {
            size_t got = std::fread(b, 1, sizeof b, f);
            (void)got;
            std::fclose(f);
        }
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    std::string h = hex(std::span<const unsigned char>(b, sizeof b));
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

bool is_uuid(std::string_view t) {
    if (t.size() != 36) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (t[i] != '-') return false;
        } else if (!is_hex(t[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace sorvanta::platform
