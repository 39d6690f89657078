/*
 * Builds the opener that a split save calls for each volume path. The lambda keeps references to
 * the request and the output set, so both must outlive it. It updates the request's volume size
 * and pause setting from the user's answers as the save goes on.
 */
#include "app/paused_volumes.h"

#include <string>

#include "app/save_output.h"
#include "foundation/create_volume_question.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/prompts.h"
#include "foundation/user_prompt.h"
#include "image/document/save_request.h"

namespace app {

containers::VolumeOpener SaveVolumeOpener(image::SaveRequest& req, SaveOutputSet& output) {
    return [&req, &output](std::u16string_view path) -> platform::FileHandle {
        const size_t index = output.VolumeCount();
        // The first volume, and every volume when no pause is asked for, opens directly in the
        // output set without a question.
        if (index == 0 || !req.pauseAfterVolume) return output.OpenVolume(path);
        if (!output.HandOverVolumes()) {
            foundation::ShowLastError(path);
            return nullptr;
        }
        platform::FileHandle created = nullptr;
        foundation::CreateVolumeQuestion question;
        question.path.assign(path);
        question.volumeSize = req.volumeSize;
        question.pause = req.pauseAfterVolume;
        question.create = [&output, &created](std::u16string_view at) {
            created = output.OpenVolume(at);
            return created != nullptr;
        };
        int32_t answer = 0;
        // The index passed is the count of volumes already written. The create callback opens the
        // path the user settles on and keeps the handle for the return.
        foundation::RunUserPrompt(foundation::prompt_kind::kCreateVolume, 0, path, intptr_t(index), &question, &answer,
                                  nullptr);
        if (answer != foundation::kIdOk || !created) {
            // The volume is not written: the save ends as cancelled.
            foundation::OperationStatus = foundation::kStatusCancelled;
            return nullptr;
        }
        // No size means each volume fills its disk, which only works with a
        // pause before the next one.
        req.volumeSize = question.volumeSize;
        req.pauseAfterVolume = question.pause || question.volumeSize <= 0;
        return created;
    };
}

}  // namespace app
