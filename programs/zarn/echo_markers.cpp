#include "echo_markers.h"

#include <array>
#include <cstring>

namespace zarn {
namespace {

// "<E0>" and "<E1>" are markers; the program writes the text "<E0>" as
// "<<E0>", which shows as "<E0>".
constexpr std::array<std::string_view, 4> kForms{"<E0>", "<E1>", "<<E0>", "<<E1>"};

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Whether a form, or the beginning of one cut off at the end, starts anywhere
// in the text: only then does the text shown differ from the bytes read.
bool HoldsForm(std::string_view data) {
    for (size_t i = data.find('<'); i != std::string_view::npos; i = data.find('<', i + 1)) {
        const std::string_view rest = data.substr(i);
        for (std::string_view form : kForms)
            if (StartsWith(rest, form) || (rest.size() < form.size() && StartsWith(form, rest))) return true;
    }
    return false;
}

}  // namespace

std::string_view EchoMarkerFilter::Feed(std::string_view bytes, std::string& out) {
    if (held_.empty() && !HoldsForm(bytes)) return bytes;
    out.clear();
    // The bytes are read in place unless a form's beginning waits from the
    // last call.
    std::string joined;
    std::string_view data = bytes;
    if (!held_.empty()) {
        joined.swap(held_);
        joined.append(bytes);
        data = joined;
    }
    size_t i = 0;
    while (i < data.size()) {
        if (data[i] != '<') {
            // Up to the next '<' in one piece.
            const void* next = std::memchr(data.data() + i, '<', data.size() - i);
            const size_t end = next ? size_t(static_cast<const char*>(next) - data.data()) : data.size();
            out.append(data.substr(i, end - i));
            i = end;
            continue;
        }
        const std::string_view rest = data.substr(i);
        if (StartsWith(rest, "<E0>") || StartsWith(rest, "<E1>")) {
            onMarker_(rest[2] == '1');
            i += 4;
            continue;
        }
        if (StartsWith(rest, "<<E0>") || StartsWith(rest, "<<E1>")) {
            out.append(rest.substr(1, 4));
            i += 5;
            continue;
        }
        // A form's beginning cut off by the end of this read waits for the rest.
        bool prefix = false;
        for (std::string_view form : kForms) prefix = prefix || (rest.size() < form.size() && StartsWith(form, rest));
        if (prefix) {
            held_.assign(rest);
            break;
        }
        out.push_back(data[i++]);
    }
    return out;
}

std::string EchoMarkerFilter::Flush() {
    std::string out;
    out.swap(held_);
    return out;
}

}  // namespace zarn
