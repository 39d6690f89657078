#pragma once
// The bar above the track list: play, stop, previous and next track, play all,
// play the selection, the track view's mode, a seek slider and the master
// volume. Its buttons are commands of the frame's command table, so they behave the same
// from the bar, the menus and the keys, whichever view has the focus.

#include <QToolBar>

#include <atomic>
#include <cstdint>

#include "window/models/command_ids.h"

namespace window {

class CBitmapSlider;
class IPaneHost;

class CPlayerBar : public QToolBar {
    Q_OBJECT

public:
    static constexpr int kSeekSliderId = 33132;
    static constexpr int kVolumeSliderId = 33142;

    explicit CPlayerBar(IPaneHost* host, QWidget* parent = nullptr);

    CBitmapSlider* SeekSlider();
    CBitmapSlider* VolumeSlider();

    // Moves the playing track to percent of its length (the last sector at most).
    static void Seek(int percent);
    // Where percent of a track of length sectors lies: one past the share,
    // at most the length; 0 for an empty track.
    static int64_t SeekTarget(int percent, int64_t length);
    // Seeks asked of the player so far (the tests count a drag's seeks).
    static int SeekCount();
    // The timer's work: the seek slider follows the player unless the user
    // holds it.
    void Refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The buttons and sliders, made once when first needed.
    void Build();

    static inline std::atomic<int> seekCount_{0};
    IPaneHost* host_;
    CBitmapSlider* seek_ = nullptr;
    CBitmapSlider* volume_ = nullptr;
    bool built_ = false;
};

}  // namespace window
