#include "foundation/secret_wipe.h"

#include <string.h>

namespace foundation {

void WipeSecretText(std::string& text) {
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
}

void WipeSecretText(std::u16string& text) {
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size() * sizeof(char16_t));
    text.clear();
}

}  // namespace foundation
