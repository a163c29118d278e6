#include "utf8.hpp"

namespace utf8 {

Repaired repair(std::string_view bytes) {
    Repaired out;
    out.text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.text += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Continuation bytes needed, and the range the first of them must fall in (which rules
        // out overlong forms, surrogates and code points above U+10FFFF).
        int need = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        std::size_t j = i + 1;
        bool whole = need > 0;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= bytes.size()) {
                whole = false;
                break;
            }
            const auto c = static_cast<unsigned char>(bytes[j]);
            if (c < (k == 0 ? low : 0x80) || c > (k == 0 ? high : 0xBF)) {
                whole = false;
                break;
            }
        }
        if (whole) {
            out.text.append(bytes.substr(i, j - i));
        } else {
            // The byte that broke the sequence starts the next one.
            out.text += kReplacement;
            out.repaired = true;
        }
        i = j;
    }
    return out;
}

}  // namespace utf8
