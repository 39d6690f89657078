#include "foundation/secret_wipe.h"

#include <string.h>

namespace foundation {

void WipeSecretText(std::string& text) {
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
}

}  // namespace foundation
