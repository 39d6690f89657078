#pragma once
// One save: how it writes (built once from the document and from what the
// dialog, the console switches or the automation request asked) and what it
// holds while it writes (the output file, the byte count, the container
// writer of its format and the writers' buffers). The save job owns it for
// the save's life and hands it to every writer; the document keeps only what
// was opened and edited, so nothing that changes the document while a save
// runs changes how that save writes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/file_io.h"
#include "image/document/image_choices.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/iso/volume_texts.h"
#include "image/sectors/writer_switches.h"

namespace image {

struct SaveRequest {
    // --- How the output is written ---
    int32_t outputFormat = 0;             // format_code of the output
    int32_t archiveKind = 0;              // 1 Zip, 2 7z
    bool splitOutput = false;
    int64_t volumeSize = 0;               // bytes per volume; -1 each volume fills its disk
    int32_t volumeNamingStyle = 0;        // 1: three-digit part numbers
    bool pauseAfterVolume = false;
    bool passwordEnabled = false;
    bool encryptionWanted = false;
    // Archive code page. The DAA writer encrypts with the password set for
    // writing, the MZP and XDI writers and the archives with the document's.
    std::array<char, kPasswordBytes> writePassword{};
    std::array<char, kPasswordBytes> outputPassword{};
    int32_t compressionLevel = 0;         // 0..2
    bool selfExtracting = false;          // the stub in front of a DAA or MZP
    WriterTunables tunables;              // the console's "-OO" switches
    ImageChoices imageChoices;            // file systems and names of a built image
    // The volume texts the built image carries when they are not the
    // document's (an archive saved as an image gets a new image's).
    std::optional<VolumeTextSet> volumeTexts;
    // The user has agreed (before anything was written) to replace the files
    // the save writes beside its image (a BIN image's sheet).
    bool companionsAgreed = false;

    // --- The output being written ---
    // Sectors of the image this save writes (the build's layout, or the
    // source's for a sector copy): the container writers size their tables
    // by it and finish with its last sector. 0 before it is known.
    int32_t imageSectors = 0;
    foundation::UniqueFile outputHandle;
    std::u16string writingPath;           // the file being written
    int64_t bytesWritten = 0;             // reset when a write starts at sector 0
    bool outputSizeLimit = false;         // fails once bytesWritten passes 2^60
    int64_t writtenSize = 0;              // written-size counter of the save views
    // Set by the writer that encrypts what it writes: whether the output
    // needs a password, whatever the settings above asked for.
    bool outputEncrypted = false;

    // After a save that succeeded: the file the document now is (a set of
    // volumes is known by its first). Its owner takes it (app::AdoptSavedFile).
    std::u16string savedPath;

    // The head of the image an appended session rewrites, mirrored while
    // this save writes it.
    DiscHeadMirror headMirror;

    // The UDF volume descriptors this save wrote (for the copies at a disc
    // head an appended session writes).
    std::vector<UdfWrittenDescriptor> udfWrittenDescriptors;

    // A build for burning records its sectors here instead of writing a
    // file (image/build/composed_image.h); the burn's preparation hands it to
    // the document when the build succeeded.
    StateSlot<ComposedImage> composedImage;

    // --- Writer states and buffers ---
    StateSlot<DaaContainerState> daaWriter;
    StateSlot<MzpContainerState> mzpWriter;
    StateSlot<XdiContainerState> xdiWriter;
    std::vector<uint8_t> collectionBuffer;
    int32_t collectedSectors = 0;
    std::vector<uint8_t> outputBuffer;
    std::vector<uint8_t> writerBuffer;
    std::array<std::vector<uint8_t>, 3> furtherBuffers;

    SaveRequest() = default;
    // The writer states go before the output file they write to; the write
    // password is wiped.
    ~SaveRequest();
    SaveRequest(const SaveRequest&) = delete;
    SaveRequest& operator=(const SaveRequest&) = delete;
};

// Takes the document's writing settings (archive settings, archive kind,
// self-extracting flag) into the request; the output and the writer states
// are left as they are.
void TakeDocumentSettings(SaveRequest& request, const ImageContext& ctx);

// Closes what the request still holds (writer states, then the output file)
// and frees its buffers; the settings stay.
void ReleaseSaveOutput(SaveRequest& request);

}  // namespace image
