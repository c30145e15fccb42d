#include "platform/ids.h"

#include <uuid/uuid.h>

namespace sorvanta::platform {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string new_uuid_v4() {
    // libuuid takes its bytes from the kernel's generator; OpenSSL's would
    // first build its whole random-generator chain, which costs a command
    // that needs one identifier more than the rest of its start-up.
    uuid_t b;
    uuid_generate_random(b);
    char text[37];
    uuid_unparse_lower(b, text);
    return std::string(text, 36);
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
