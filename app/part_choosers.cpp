/*
 * Connects the session, partition and WIM image choosers to one prompt kind. Each builds a
 * ChooserQuestion of numbered rows and asks it through AskChooserQuestion, which reads the picked
 * row back from foundation::ChosenSessionIndex, the shared slot the prompt fills. One static
 * object serves all three interfaces once InstallPartChoosers registers it. A PresetSessionChoice
 * can stand in for the session chooser while it lives, answering without a prompt.
 */
#include "app/part_choosers.h"

#include "filesystems/disk/partition_chooser_services.h"
#include "filesystems/wim/wim_image_chooser_services.h"
#include "foundation/language.h"
#include "foundation/messages_ui.h"
#include "foundation/prompt_services.h"
#include "foundation/prompts.h"
#include "foundation/sizes.h"
#include "image/document/image_context.h"
#include "image/document/session_chooser_services.h"
#include "image/sheets/track_list.h"
#include "platform/format.h"
#include "platform/last_error.h"

namespace app {
namespace {

std::u16string Text(uint32_t id, std::u16string_view english) { return foundation::GetLangString(id, english); }

class PartChoosers final : public image::ISessionChooserServices,
                           public filesystems::IPartitionChooserServices,
                           public filesystems::IWimImageChooserServices {
public:
    // Afterwards ChosenSessionIndex holds the chosen row, or -1 when nothing was asked or the
    // question was cancelled. The return is -1 only for a cancel, so a single-session image opens
    // as it is.
    int ChooseSession(image::ImageContext* ctx, bool buildTree) override {
        foundation::ChosenSessionIndex().store(-1);
        // Only an image that holds more than one session is asked about.
        if (!buildTree || !ctx || !ctx->trackList || ctx->trackList->sessionCount < 2) return 0;
        const int chosen = AskChooserQuestion(SessionQuestion(*ctx->trackList));
        foundation::ChosenSessionIndex().store(chosen);
        return chosen < 0 ? -1 : 0;
    }
    int ChooseDiskPartition(image::ImageContext&, const std::vector<filesystems::DiskPartitionRow>& rows) override {
        // A disk of one partition leaves nothing to choose: asking would only
        // stop unattended console runs on the commonest disk images.
        if (rows.size() == 1) return 0;
        return AskChooserQuestion(PartitionQuestion(rows));
    }
    // Rows are numbered from 1, but the returned index counts from 0. A cancel also records
    // kErrorCancelled as the last error.
    int ChooseWimImage(image::ImageContext*, int32_t imageCount) override {
        const int chosen = AskChooserQuestion(WimImageQuestion(imageCount));
        if (chosen < 0) platform::SetLastError(platform::kErrorCancelled);
        return chosen;
    }
};

// This is a function-local static built on first use, and every registration in
// InstallPartChoosers points at this one object.
PartChoosers& Choosers() {
    static PartChoosers choosers;
    return choosers;
}

}  // namespace

// Registers itself as the session chooser and keeps the chooser it replaced, which the destructor
// puts back, so presets nest like scopes.
PresetSessionChoice::PresetSessionChoice(int session)
    : session_(session), previous_(image::SetSessionChooserServices(this)) {}

PresetSessionChoice::~PresetSessionChoice() { image::SetSessionChooserServices(previous_); }

// Never prompts and always returns 0. With 3 sessions, a preset of 1 stores 1 and a preset of 5
// stores 2, the last. With one session, or without buildTree, it stores -1.
int PresetSessionChoice::ChooseSession(image::ImageContext* ctx, bool buildTree) {
    const int sessions = ctx && ctx->trackList ? ctx->trackList->sessionCount : 0;
    const bool known = buildTree && session_ >= 0 && session_ < sessions;
    foundation::ChosenSessionIndex().store(known ? session_ : (buildTree && sessions > 1 ? sessions - 1 : -1));
    return 0;
}

ChooserQuestion WimImageQuestion(int32_t imageCount) {
    ChooserQuestion q;
    q.caption = Text(1640, u"Import Image");
    q.columns = {u"Image"};
    q.columnPercents = {90};
    for (int32_t i = 1; i <= imageCount; ++i) q.rows.push_back({platform::Format(u"%d", int(i))});
    return q;
}

ChooserQuestion PartitionQuestion(const std::vector<filesystems::DiskPartitionRow>& rows) {
    ChooserQuestion q;
    q.caption = Text(1650, u"Import Partition");
    q.columns = {Text(1630, u"Partition"), Text(30010, u"Type"), Text(30020, u"Size")};
    q.columnPercents = {20, 40, 35};
    for (size_t i = 0; i < rows.size(); ++i) {
        std::u16string type;
        filesystems::GetPartitionClassName(rows[i].partitionClass, type);
        // Sectors of 512 bytes: 2048 to the megabyte, counted in 64 bits.
        const uint64_t megabytes = rows[i].sectorCount / 2048;
        // A row of 1,048,576 sectors shows as "512 MB". The row's number is i + 1, while the
        // chooser's answer stays 0-based.
        q.rows.push_back({platform::Format(u"%d", int(i + 1)), type,
                          platform::Format(u"%I64u MB", static_cast<unsigned long long>(megabytes))});
    }
    return q;
}

ChooserQuestion SessionQuestion(const image::TrackList& list) {
    ChooserQuestion q;
    q.columns = {Text(1720, u"Session"), Text(1730, u"Size")};
    q.columnPercents = {50, 40};
    q.caption = Text(0, u"Import Session");
    const std::u16string session = Text(1720, u"Session");
    for (int32_t s = 0; s < list.sessionCount; ++s) {
        // A negative byte count is shown as size 0.
        const int64_t bytes = image::GetSessionBytes(&list, s);
        q.rows.push_back({platform::Format(u"%s %d", session, int(s + 1)),
                          foundation::FormatSizeKbMb(bytes > 0 ? uint64_t(bytes) : 0)});
    }
    // The last session is what a drive would show.
    q.selected = list.sessionCount > 0 ? list.sessionCount - 1 : 0;
    return q;
}

// For two rows this gives the caption, then "\r\n1." and "\r\n2.", each followed by its cells with
// two spaces before each cell.
std::u16string ChooserQuestionText(const ChooserQuestion& question) {
    std::u16string text = question.caption;
    for (size_t i = 0; i < question.rows.size(); ++i) {
        text += platform::Format(u"\r\n%d.", int(i + 1));
        for (const std::u16string& cell : question.rows[i]) text += u"  " + cell;
    }
    return text;
}

int AskChooserQuestion(const ChooserQuestion& question) {
    if (question.rows.empty()) return -1;
    // The prompt returns its pick through ChosenSessionIndex, so the slot is cleared first;
    // otherwise a value left from an earlier question would read as an answer.
    foundation::ChosenSessionIndex().store(-1);
    int32_t answer = foundation::kIdCancel;
    ChooserQuestion asked = question;
    if (foundation::RunUserPrompt(foundation::prompt_kind::kChooseSession, 0, ChooserQuestionText(question), 0,
                                  &asked, &answer, nullptr) != 0)
        return -1;
    const int32_t chosen = foundation::ChosenSessionIndex().load();
    // Only OK together with a row inside the list counts. A failed prompt, any other button or an
    // out-of-range index all give -1.
    if (answer != foundation::kIdOk || chosen < 0 || size_t(chosen) >= question.rows.size()) return -1;
    return chosen;
}

void InstallPartChoosers() {
    image::SetSessionChooserServices(&Choosers());
    filesystems::SetPartitionChooserServices(&Choosers());
    filesystems::SetWimImageChooserServices(&Choosers());
}

// Clears each registration to null rather than restoring earlier choosers.
void RemovePartChoosers() {
    image::SetSessionChooserServices(nullptr);
    filesystems::SetPartitionChooserServices(nullptr);
    filesystems::SetWimImageChooserServices(nullptr);
}

}  // namespace app
