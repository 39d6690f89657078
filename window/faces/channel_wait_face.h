#pragma once
// The window's face of the virtual-drive channel's wait: a request sent from
// the window thread waits on a worker while the window's event loop runs on
// (repaints and the message boxes the request shows; the user's input waits
// its turn), and after a second a busy dialog says what it waits for. Its
// Cancel gives the request up, as the program's end does: the request then
// fails saying it was cancelled.

#include "vdrive/channel_wait_services.h"

namespace window {

class ChannelWaitFace final : public vdrive::IChannelWaitServices {
public:
    void RunChannelWait(const Send& send) override;
};

// How long the wait runs before the busy dialog shows.
void SetChannelWaitDialogDelayForTests(int milliseconds);

}  // namespace window
