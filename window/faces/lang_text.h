#pragma once
// The window's texts as Qt strings: a text by its id in the chosen language
// (the English one given when the language has none), and a fixed text.

#include <QString>

#include <cstdint>
#include <string_view>

#include "foundation/language.h"
#include "window/faces/qt_text.h"

namespace window {

inline QString Lang(uint32_t id, std::u16string_view english) { return ToQString(foundation::GetLangString(id, english)); }

inline QString Plain(std::u16string_view text) { return ToQString(text); }

}  // namespace window
