// MPEG stream information read with FFmpeg's libavformat: the stream's
// picture format and audio from the demuxer, the playing time, and one scan
// entry per key frame (its byte position turned into Form 2 sectors).

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "codecs/ffmpeg_library.h"

#include "foundation/services.h"
#include "image/vcd/mpeg_info.h"
#include "platform/text.h"

namespace image {
namespace {

// Sector user bytes used to turn a packet's byte position in the file into a sector number:
// position 4648 gives sector 2, position 2323 gives sector 0.
constexpr int64_t kForm2UserBytes = 2324;
constexpr size_t kMaxScanEntries = 1u << 20;   // a day of video at one key frame a frame: far beyond any disc

// avformat_close_input takes the address of the pointer, so the deleter passes the address of its
// own copy.
struct InputCloser {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

class FfmpegMpegInfo final : public IMpegInfoServices {
public:
    // Returns null when FFmpeg is not available, the file cannot be opened or probed, or the
    // demuxer is not "mpeg". Otherwise it fills the stream facts first, then reads every packet
    // for the key-frame scan entries and the pictures' playing time.
    std::shared_ptr<MpegInfo> ProbeMpegFile(std::u16string_view path) override {
        if (!codecs::FfmpegAvailable()) return nullptr;
        const std::string file = platform::Utf16ToUtf8(path);
        AVFormatContext* raw = nullptr;
        if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) != 0) return nullptr;
        // Owned only after a successful open: on failure avformat_open_input frees the context
        // itself.
        std::unique_ptr<AVFormatContext, InputCloser> input(raw);
        if (avformat_find_stream_info(input.get(), nullptr) < 0) return nullptr;
        const std::string format = input->iformat && input->iformat->name ? input->iformat->name : "";
        // Program streams only: a Video CD track is a run of packs (transport
        // streams and bare video streams are no such thing).
        if (format != "mpeg") return nullptr;

        auto info = std::shared_ptr<MpegInfo>(new MpegInfo, FreeMpegTrackInfo);
        int videoIndex = -1;
        int audioStreams = 0;
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream* s = input->streams[i];
            const AVCodecParameters* p = s->codecpar;
            // Only the first video stream fills video[0] and is scanned below; later video streams
            // are ignored.
            if (p->codec_type == AVMEDIA_TYPE_VIDEO && videoIndex < 0) {
                videoIndex = int(i);
                MpegVideoStream& v = info->video[0];
                v.present = true;
                v.horizontalSize = p->width;
                v.verticalSize = p->height;
                // avg_frame_rate is taken when its numerator is set, else r_frame_rate; 30000/1001
                // gives 29.97, and a zero denominator gives 0.
                const AVRational rate = s->avg_frame_rate.num ? s->avg_frame_rate : s->r_frame_rate;
                v.frameRate = rate.den ? double(rate.num) / rate.den : 0;
            } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
                // Every audio stream is counted for secondAudio, but only the first one sets the
                // mode and the multichannel flag.
                ++audioStreams;
                if (audioStreams == 1) {
                    info->audioPresent = true;
                    info->audioMode = p->ch_layout.nb_channels == 1 ? 4 : 1;
                    if (p->ch_layout.nb_channels > 2) info->multichannelAudio = true;
                }
            } else if (p->codec_type == AVMEDIA_TYPE_SUBTITLE) {
                // Each subtitle stream sets the next unset flag; streams beyond the array's length
                // are dropped.
                for (bool& flag : info->subtitles) {
                    if (!flag) {
                        flag = true;
                        break;
                    }
                }
            }
        }
        info->secondAudio = audioStreams > 1;
        // The container's duration, in AV_TIME_BASE units, is only a first value; the video span
        // below replaces it when it can be found.
        if (input->duration > 0) info->playingSeconds = double(input->duration) / AV_TIME_BASE;

        if (videoIndex >= 0) {
            const AVRational base = input->streams[videoIndex]->time_base;
            const int64_t start = input->start_time != AV_NOPTS_VALUE ? input->start_time : 0;
            std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
            int64_t firstPts = INT64_MAX, lastPts = INT64_MIN;
            while (packet && av_read_frame(input.get(), packet.get()) >= 0) {
                if (packet->stream_index == videoIndex && packet->pts != AV_NOPTS_VALUE) {
                    firstPts = std::min(firstPts, packet->pts);
                    lastPts = std::max(lastPts, packet->pts);
                }
                // Scan entries come only from key frames whose byte position is known, up to
                // kMaxScanEntries.
                if (packet->stream_index == videoIndex && (packet->flags & AV_PKT_FLAG_KEY) && packet->pos >= 0 &&
                    info->scanEntries.size() < kMaxScanEntries) {
                    MpegScanEntry e;
                    e.sector = uint32_t(packet->pos / kForm2UserBytes);
                    const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                    if (pts != AV_NOPTS_VALUE) {
                        // With base 1/90000, pts 180000 and start_time 1000000 (1 s): 2 s - 1 s =
                        // 1 s. Negative results become 0; with neither pts nor dts the entry keeps
                        // its default seconds.
                        e.seconds = double(pts) * base.num / base.den - double(start) / AV_TIME_BASE;
                        if (e.seconds < 0) e.seconds = 0;
                    }
                    info->scanEntries.push_back(e);
                }
                // Each packet is unreferenced before the next read reuses it.
                av_packet_unref(packet.get());
            }
            // The pictures' own time (the container's duration also counts
            // the audio running past the last picture and the padding).
            const double rate = info->video[0].frameRate;
            // Needs at least one video pts and a known frame rate. First pts 0 and last pts 900000
            // at base 1/90000 and 25 frames a second give 10 + 0.04 = 10.04 seconds.
            if (lastPts >= firstPts && rate > 0)
                info->playingSeconds = double(lastPts - firstPts) * base.num / base.den + 1.0 / rate;
        }
        return info;
    }
};

// One slot for the process, built on the first call.
foundation::ServiceSlot<IMpegInfoServices, FfmpegMpegInfo>& Slot() {
    static foundation::ServiceSlot<IMpegInfoServices, FfmpegMpegInfo> slot;
    return slot;
}

}  // namespace

// The deleter that ProbeMpegFile gives its shared_ptr.
void FreeMpegTrackInfo(MpegInfo* info) { delete info; }

IMpegInfoServices& MpegInfoServices() { return Slot().Get(); }

IMpegInfoServices* SetMpegInfoServices(IMpegInfoServices* services) { return Slot().Install(services); }

}  // namespace image
