#pragma once
// The window's file dialogs for headless tests: Save answers with a fixed
// path (picking the filter of its extension, as a user who types the name
// does), or cancels when none is set; Open answers with its own path, or
// cancels when none is set; every other dialog is cancelled.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/window_faces.h"
#include "image/detect/format_detect.h"

namespace qvtest {

class ScriptedSaveDialog final : public foundation::WindowFaces {
public:
    std::optional<std::u16string> answer;
    int asked = 0;
    std::u16string offered;   // the name the last Save dialog started with

    std::optional<std::u16string> openAnswer;

    std::optional<std::u16string> OpenFileDialog(void*, const foundation::FileFilterList&, std::u16string_view,
                                                std::u16string_view) override {
        return openAnswer;
    }
    std::optional<SaveAnswer> SaveFileDialog(const foundation::SaveDialogRequest& request) override {
        ++asked;
        offered = request.initialName;
        if (!answer) return std::nullopt;
        // The filter of the name's extension (the first filter when no filter has it).
        return SaveAnswer{*answer,
                          foundation::FindFilterForExtension(*request.filters, image::GetFileExtension(*answer))};
    }
    std::optional<std::u16string> BrowseForFolder(void*, std::u16string_view, std::u16string_view) override {
        return std::nullopt;
    }
    std::optional<std::u16string> TypeNameForFile(std::u16string_view) override { return std::nullopt; }
    std::optional<std::u16string> FolderTypeName() override { return std::nullopt; }
    int IconIndexForFile(std::u16string_view) override { return -1; }
    bool OpenWithChooser(std::u16string_view) override { return false; }
    bool AddTrayIcon(std::u16string_view) override { return false; }
    void SetTrayIconTip(std::u16string_view) override {}
    void RemoveTrayIcon() override {}
};

}  // namespace qvtest
