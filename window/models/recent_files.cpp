/*
 * Keeps the recent-file paths in memory and mirrors them into four numbered settings values. Each
 * change through Add, Remove or Clear writes every slot back, but only once Load or Clear has
 * marked the list as loaded.
 */
#include "window/models/recent_files.h"

#include <algorithm>

#include "foundation/settings.h"

namespace window::dialogs {

namespace {

// A single digit is appended, so indexes 0 to 3 give Reopen0 to Reopen3.
std::u16string ValueName(size_t index) { return u"Reopen" + std::u16string(1, static_cast<char16_t>(u'0' + index)); }

}  // namespace

void RecentFileList::Load() {
    entries_.clear();
    loaded_ = true;
    for (size_t n = 0; n < kRecentFileCount; ++n) {
        const std::optional<std::u16string> value = foundation::ReadSettingString(ValueName(n));
        if (!value || value->empty()) break;
        entries_.push_back(*value);
    }
}

void RecentFileList::Save() const {
    if (!loaded_) return;
    for (size_t n = 0; n < kRecentFileCount; ++n)
        foundation::WriteSettingString(ValueName(n), n < entries_.size() ? std::u16string_view(entries_[n]) : u"");
}

void RecentFileList::Add(std::u16string_view path) {
    if (path.empty()) return;
    // Names differ by case on this system: only an exact match is the same file.
    entries_.erase(std::remove(entries_.begin(), entries_.end(), path), entries_.end());
    // A full list is cut to three, so the new path makes four.
    if (entries_.size() >= kRecentFileCount) entries_.resize(kRecentFileCount - 1);
    entries_.insert(entries_.begin(), std::u16string(path));
    Save();
}

bool RecentFileList::Remove(std::u16string_view path) {
    // Only the first equal entry is removed.
    auto found = std::find(entries_.begin(), entries_.end(), path);
    if (found == entries_.end()) return false;
    entries_.erase(found);
    Save();
    return true;
}

void RecentFileList::Clear() {
    entries_.clear();
    loaded_ = true;
    Save();
}

}  // namespace window::dialogs
