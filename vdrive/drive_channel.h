#pragma once
// The client end of the virtual-drive channel: one request at a time through
// the helper's shared mapping, serialised across every process that talks to
// the drives by the mapping's hold word (the events only wake). A client the
// helper took the channel back from asks again in turn. A helper that has
// ended is noticed within about a second (it no longer holds the mapping it
// owned) instead of waited for. A client waits while the helper's work moves
// and gives a request up only when its caller cancels or the helper stands
// still past the request's limit; it then marks the request given up, and the
// helper leaves it undone or undoes it: no request is told failed and then
// done.

#include <optional>
#include <string>

#include "vdrive/channel_layout.h"

namespace vdrive {

// True when the helper's channel is there and the helper holds its mutex.
bool HelperRunning();

// Sends the request and returns the helper's reply; none when the helper does
// not run (said to the user: "Failed to send message to the virtual drive.")
// or went away while the request waited. A request whose helper ended while
// it waited is asked again, once, of the helper that runs by then.
std::optional<ChannelReply> SendVirtualDriveRequest(const RequestBytes& request);
// Why the last request of this thread got no reply; empty when that was
// already said to the user, or when it got one.
std::u16string ChannelFailureText();

// How often a waiting client looks whether its helper still holds the mapping.
void SetChannelWaitSliceForTests(uint32_t milliseconds);
// Called as this process's hold reaches each stage (Taken, Asked, Answered),
// so a test can stop the client right there.
void SetChannelStageHookForTests(void (*hook)(HoldStage));
// How long a helper may stand still on any request before this client gives
// it up; 0 restores the limits of each kind of request.
void SetChannelAnswerLimitForTests(uint32_t milliseconds);

}  // namespace vdrive
