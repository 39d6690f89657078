/*
 * Builds the player toolbar lazily and keeps it in step with playback. The constructor only sets
 * the bar's look. Build runs on the first show or the first call to either slider accessor. It
 * adds one action per table entry, each routing its command id to the host's ExecuteCommand, then
 * the seek and volume sliders and a half-second timer. On that timer, Refresh copies the playing
 * position into the seek slider with its signals blocked. Seek turns a percent into a sector
 * through SeekTarget and counts each request in a counter shared by every bar.
 */
#include "window/panes/player_bar.h"

#include <QAction>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

#include "audio/player/audio_player.h"
#include "audio/player/mixer_volume.h"
#include "foundation/language.h"
#include "window/faces/bitmap_slider.h"
#include "window/faces/control_id.h"
#include "window/faces/icons.h"
#include "window/faces/menu_adapter.h"
#include "window/panes/pane_host.h"

namespace window {

namespace {

struct PlayerButton {
    uint32_t id;
    const char* icon;
    uint32_t textId;
    const char16_t* text;
};
// An entry with id 0 becomes a separator; the others get the label GetLangString returns for the
// text id and the English text.
constexpr PlayerButton kButtons[] = {
    {kCmdPlay, "media-playback-start", 33134, u"Play"},
    {kCmdStop, "media-playback-stop", 33135, u"Stop"},
    {kCmdPrevious, "go-previous", 33136, u"Previous Track"},
    {kCmdNext, "go-next", 33137, u"Next Track"},
    {0, nullptr, 0, nullptr},
    {kCmdPlayAll, "audio-x-generic", 33139, u"Play All"},
    {kCmdPlaySelection, "media-record", 33140, u"Play Selection"},
    {0, nullptr, 0, nullptr},
    {kCmdTrackViewModeMenu, "format-justify-fill", 33146, u"Track View"},
};
constexpr int kRefreshMilliseconds = 500;
constexpr int kSeekWidth = 220;
constexpr int kVolumeWidth = 68;

}  // namespace

CPlayerBar::CPlayerBar(IPaneHost* host, QWidget* parent) : QToolBar(parent), host_(host) {
    setObjectName(QStringLiteral("CPlayerBar"));
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(16, 16));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The buttons, sliders and the mixer's level come when the bar is first
    // shown: most windows never show it, and the window's start waits for
    // everything made here.
}

CBitmapSlider* CPlayerBar::SeekSlider() {
    Build();
    return seek_;
}

CBitmapSlider* CPlayerBar::VolumeSlider() {
    Build();
    return volume_;
}

void CPlayerBar::showEvent(QShowEvent* event) {
    Build();
    QToolBar::showEvent(event);
}

void CPlayerBar::Build() {
    // built_ is set before anything is made, so a show or slider call reached again from inside
    // Build returns at once instead of adding a second set of buttons.
    if (built_) return;
    built_ = true;
    for (const PlayerButton& button : kButtons) {
        if (button.id == 0) {
            addSeparator();
            continue;
        }
        auto* action = new QAction(host_ ? host_->BarButtonIcon(button.icon, {16, 24}) : QIcon(),
                                   QString::fromStdU16String(foundation::GetLangString(button.textId, button.text)),
                                   this);
        action->setProperty(window::kCommandIdProperty, button.id);
        // The id is copied into the lambda because button is a loop reference; host_ is checked
        // when the action fires, not when it is made.
        const uint32_t id = button.id;
        connect(action, &QAction::triggered, this, [this, id] {
            if (host_) host_->ExecuteCommand(id);
        });
        addAction(action);
    }
    addSeparator();

    seek_ = new CBitmapSlider(Qt::Horizontal, this);
    window::SetControlId(seek_, kSeekSliderId);
    seek_->setRange(0, 100);
    seek_->setPageStep(10);
    seek_->setFixedWidth(kSeekWidth - 8);
    seek_->setToolTip(QStringLiteral("Seek"));
    addWidget(seek_);
    // Dragging shows where the track would go; it moves there on release.
    // A release ends the track and sets the position: the position alone
    // seeks, so one drag is one seek.
    connect(seek_, &CBitmapSlider::Scrolled, this, [](int code, int position) {
        if (code == CBitmapSlider::kThumbPosition) Seek(position);
    });
    // Page clicks, arrow keys and other non-drag actions seek too; the seek is deferred because
    // actionTriggered comes before the slider's value moves, so reading value() one event later
    // gives the new position.
    connect(seek_, &QSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderMove) return;
        QTimer::singleShot(0, this, [this] { Seek(seek_->value()); });
    });
    addSeparator();

    volume_ = new CBitmapSlider(Qt::Horizontal, this);
    window::SetControlId(volume_, kVolumeSliderId);
    volume_->setRange(0, 100);
    volume_->setPageStep(10);
    volume_->setFixedWidth(kVolumeWidth - 2);
    volume_->setToolTip(QStringLiteral("Volume"));
    // A negative level means no mixer level could be read: the slider shows 0 and is disabled, so
    // it can send no volume.
    const int level = audio::GetMixerVolumePercent();
    volume_->setValue(std::max(level, 0));
    volume_->setEnabled(level >= 0);
    addWidget(volume_);
    // Only values from 0 to 100 reach the mixer.
    connect(volume_, &QSlider::valueChanged, this, [](int value) {
        if (value >= 0 && value <= 100) audio::SetMixerVolumePercent(value);
    });

    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &CPlayerBar::Refresh);
    timer->start(kRefreshMilliseconds);
    // The buttons' enabled states follow the frame's rules from the start.
    if (host_) host_->UpdateCommandStates();
}

// Multiplies in 64 bits before dividing, and never returns more than length; e.g. 50 of 1000 gives
// 501, 100 gives 1001 capped to 1000, 150 is first clamped to 100.
int64_t CPlayerBar::SeekTarget(int percent, int64_t length) {
    if (length <= 0) return 0;
    return std::min<int64_t>(int64_t(std::clamp(percent, 0, 100)) * length / 100 + 1, length);
}

int CPlayerBar::SeekCount() { return seekCount_.load(); }

void CPlayerBar::Seek(int percent) {
    const std::shared_ptr<audio::AudioPlayer> player = audio::CurrentPlayback();
    if (!player) return;
    // Counted only when there is a player to ask, so a seek with nothing playing does not count.
    ++seekCount_;
    audio::SeekPlayback(*player, SeekTarget(percent, player->TrackLength()));
}

void CPlayerBar::Refresh() {
    if (!seek_) return;
    // While the user holds the thumb, the timer must not pull it back to the playing position.
    if (seek_->Dragging() || seek_->isSliderDown()) return;
    const std::shared_ptr<audio::AudioPlayer> player = audio::CurrentPlayback();
    int percent = 0;
    if (player) {
        const int64_t length = player->TrackLength();
        // E.g. position 250 of 1000 sectors gives 25; no player or a zero length leaves 0.
        if (length > 0) percent = int(std::clamp<int64_t>(player->Position() * 100 / length, 0, 100));
    }
    // The slider's signals are blocked so this follow-up is not taken as the user's change, and
    // the earlier blocking state is put back rather than forced off.
    const bool blocked = seek_->blockSignals(true);
    seek_->setValue(percent);
    seek_->blockSignals(blocked);
}

}  // namespace window
