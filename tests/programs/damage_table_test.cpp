// Every reader of ours that has a peer on Debian, against that peer, on one
// small tree made by the format's own tool and damaged in the ways the
// format can be damaged: cut short, a member header or directory record
// broken, a size field changed, a checksum changed. Each row runs the peer's
// extraction and `zarn extract`, and compares both with the peer's reading of
// the sound file: we write at least every file the peer recovers, equal to
// its source, or fail and name each file we could not read; never fewer or
// different files with exit 0, never a wrong file without its name. The same
// damaged files through a drive (the middle cut standing for the three): a
// file is read whole and right, or its read fails with EIO.
//
// The readers are taken from the code's own lists (the item reader kinds, the
// image-format table, the virtual-disk back ends): each is read by a row here
// or named in kNoPeer with the reason, so a reader added later is not missed.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

#include "filesystems/disk/virtual_disk.h"
#include "image/document/item_bytes.h"
#include "image/sectors/format_table.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qvtest::ShellQuote;

const std::string kPrograms = QV_PROGRAM_DIR;

// --- The readers of the code ------------------------------------------------

std::string TreeReaderName(image::ItemReaderKind kind) {
    using K = image::ItemReaderKind;
    switch (kind) {
        case K::Iso: return "tree:iso";
        case K::Udf: return "tree:udf";
        case K::Fat: return "tree:fat";
        case K::Ntfs: return "tree:ntfs";
        case K::Ext2: return "tree:ext2";
        case K::Hfs: return "tree:hfs";
        case K::HfsPlus: return "tree:hfsplus";
        case K::Wim: return "tree:wim";
        case K::Archive: return "tree:archive";
        case K::VideoCdTrack: return "tree:videocd-track";
        case K::Count: break;
    }
    return "tree:kind " + std::to_string(int(kind));
}

template <typename Disk>
std::string DiskName() {
    if constexpr (std::is_same_v<Disk, filesystems::VhdImage>) return "disk:vhd";
    if constexpr (std::is_same_v<Disk, filesystems::VdiImage>) return "disk:vdi";
    if constexpr (std::is_same_v<Disk, filesystems::VmdkImage>) return "disk:vmdk";
    return std::string("disk:") + typeid(Disk).name();
}

template <typename Variant, size_t... I>
std::vector<std::string> DiskNames(std::index_sequence<I...>) {
    return {DiskName<std::variant_alternative_t<I, Variant>>()...};
}

// Every reader the code has: the item reader kinds, the stored image formats
// of the format table, the virtual-disk back ends.
std::set<std::string> ReadersOfTheCode() {
    std::set<std::string> names;
    for (int k = 0; k < int(image::ItemReaderKind::Count); ++k) names.insert(TreeReaderName(image::ItemReaderKind(k)));
    for (const image::ImageFormatRow& row : image::ImageFormatTable) {
        std::string ext;
        for (const char16_t* c = row.extension; *c; ++c) ext += char(*c);
        names.insert("row:" + ext);
    }
    using Disks = decltype(image::VirtualDiskState::disk);
    for (const std::string& name : DiskNames<Disks>(std::make_index_sequence<std::variant_size_v<Disks>>()))
        names.insert(name);
    return names;
}

// Readers with no row, and why.
const std::map<std::string, std::string> kNoPeer = {
    {"tree:videocd-track", "a Video CD track is a run of the disc's sectors with no member header or directory of "
                           "its own: its damage is the ISO rows' damage"},
    {"row:bin", "a raw-sector layout of an ISO 9660 disc: bchunk only converts it to the ISO the ISO rows damage"},
    {"row:mdf", "a raw-sector layout of an ISO 9660 disc: mdf2iso only converts it to the ISO the ISO rows damage"},
    {"row:nrg", "a sector layout of an ISO 9660 disc: nrg2iso only converts it to the ISO the ISO rows damage"},
    {"row:cdi", "a sector layout of an ISO 9660 disc with no peer in Debian"},
    {"row:bwi", "a raw-sector layout of an ISO 9660 disc with no peer in Debian"},
    {"row:b5i", "a raw-sector layout of an ISO 9660 disc with no peer in Debian"},
    {"row:lcd", "a raw-sector layout of an ISO 9660 disc with no peer in Debian"},
    {"row:fcd", "a sector layout of an ISO 9660 disc with no peer in Debian"},
    {"row:cif", "a raw-sector layout of an ISO 9660 disc with no peer in Debian"},
    {"row:gi", "a sector layout of an ISO 9660 disc with no peer in Debian"},
    {"row:daa", "no maker or reader of DAA images in Debian"},
    {"row:uif", "no maker or reader of UIF images in Debian"},
    {"row:isz", "no maker or reader of ISZ images in Debian"},
    {"row:mzp", "our own container: no other maker or reader exists"},
    {"row:xdi", "our own container: no other maker or reader exists"},
    {"row:dmg", "Debian has dmg2img, a reader, but no maker of DMG images (hdiutil and libdmg-hfsplus are not in it)"},
};

// --- Damages ----------------------------------------------------------------

// Changes the file's bytes; false when the place is not in this file.
using Edit = std::function<bool(Bytes&)>;

struct Damage {
    std::string name;
    Edit edit;
    bool inner = false;   // made on the tar inside a compressed tar, which is then compressed again
};

size_t Find(const Bytes& b, std::string_view needle, size_t from = 0) {
    const auto at = std::search(b.begin() + std::min(from, b.size()), b.end(), needle.begin(), needle.end());
    return at == b.end() ? std::string::npos : size_t(at - b.begin());
}

uint32_t Le32(const Bytes& b, size_t at) {
    return b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

Damage Cut(int percent) {
    return {"cut " + std::to_string(percent) + "%", [percent](Bytes& b) {
                b.resize(b.size() * size_t(percent) / 100);
                return true;
            }};
}

// XORs `mask` into the byte `delta` after the first `needle`.
Damage FlipNear(std::string name, std::string needle, long delta, uint8_t mask, bool inner = false) {
    return {std::move(name),
            [needle, delta, mask](Bytes& b) {
                const size_t at = Find(b, needle);
                if (at == std::string::npos || long(at) + delta < 0 || size_t(long(at) + delta) >= b.size())
                    return false;
                b[size_t(long(at) + delta)] ^= mask;
                return true;
            },
            inner};
}

// XORs `mask` into the byte at `offset` (from the end when negative).
Damage FlipAt(std::string name, long offset, uint8_t mask = 0x55) {
    return {std::move(name), [offset, mask](Bytes& b) {
                const long at = offset < 0 ? long(b.size()) + offset : offset;
                if (at < 0 || size_t(at) >= b.size()) return false;
                b[size_t(at)] ^= mask;
                return true;
            }};
}

Damage FlipMiddle(std::string name) {
    return {std::move(name), [](Bytes& b) {
                if (b.empty()) return false;
                b[b.size() / 2] ^= 0x55;
                return true;
            }};
}

// A ustar header's checksum: the sum of its bytes with the field as spaces.
void ResumTarHeader(Bytes& b, size_t header) {
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : b[header + i];
    char field[8];
    std::snprintf(field, sizeof field, "%06o", sum);
    std::copy_n(field, 7, b.begin() + long(header) + 148);
    b[header + 155] = ' ';
}

// c.txt's ustar header: its size field says 7,232 bytes where it holds
// 40,000, under a right checksum, so the rest of its data reads as headers.
Damage TarSize(bool inner = false) {
    return {"size field", [](Bytes& b) {
                const size_t h = Find(b, std::string("c.txt\0", 6));
                if (h == std::string::npos || h + 512 > b.size() || b[h + 129] != '1') return false;
                b[h + 129] = '0';
                ResumTarHeader(b, h);
                return true;
            },
            inner};
}

// A 7z start header that says the header at the end is one byte longer,
// under its own right CRC (of bytes 12..31, kept at 8).
Damage SevenZipNextHeaderSize() {
    return {"size field", [](Bytes& b) {
                if (b.size() < 32) return false;
                ++b[20];
                const uLong crc = crc32(0, b.data() + 12, 20);
                for (int i = 0; i < 4; ++i) b[8 + size_t(i)] = uint8_t(crc >> (8 * i));
                return true;
            }};
}

std::vector<Damage> Cuts() { return {Cut(25), Cut(50), Cut(90)}; }

std::vector<Damage> TarDamages(bool inner) {
    return {FlipNear("member header", std::string("c.txt\0", 6), 1, 0x20, inner), TarSize(inner),
            FlipNear("checksum", std::string("c.txt\0", 6), 150, 0x01, inner)};
}

std::vector<Damage> Plus(std::vector<Damage> a, const std::vector<Damage>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// --- The readers' rows ------------------------------------------------------

struct Reader {
    std::string name;
    std::vector<std::string> covers;   // the code's readers this row reads through
    std::string file;                  // the fixture, made in the work folder
    std::string make;                  // shell, from src/ into `file`
    std::string peer;                  // shell: extracts $F into the folder $O
    std::vector<Damage> damages;
    std::string compress = "";         // a compressed tar's compressor (stdin to stdout)
    // Names compared as ISO 9660 shows them (upper case): our reader lists a
    // tree without Joliet by its ISO 9660 names, the peer by its Rock Ridge ones.
    bool isoNames = false;
};

const char* const kTop = "a.txt b.bin c.txt sub z_last.txt";
const char* const kFiles = "a.txt b.bin c.txt sub/d.bin sub/e.txt z_last.txt";

std::vector<Reader> Readers() {
    const std::string tar = std::string("tar -C src -cf inner.tar ") + kTop;
    std::vector<Reader> rows = {
        {"tar", {"tree:archive"}, "f.tar", tar + " && cp inner.tar f.tar", "tar -C $O -xf $F",
         Plus(Cuts(), TarDamages(false))},
    };
    const struct {
        const char* name;
        const char* compress;
        const char* tarOption;
        std::vector<Damage> checksum;
    } compressed[] = {
        {"tar.gz", "gzip -n -c", "-z", {FlipAt("stream checksum", -8)}},
        {"tar.bz2", "bzip2 -c", "-j", {FlipAt("stream checksum", 10)}},
        {"tar.xz", "xz -c", "-J", {FlipAt("stream checksum", -12)}},
        {"tar.zst", "zstd -q -c", "--zstd", {FlipAt("stream checksum", -1)}},
        {"tar.lzma", "lzma -c", "--lzma", {}},
    };
    for (const auto& c : compressed) {
        rows.push_back({c.name, {"tree:archive"}, std::string("f.") + c.name,
                        tar + " && " + c.compress + " < inner.tar > f." + c.name,
                        std::string("tar -C $O ") + c.tarOption + " -xf $F",
                        Plus(Plus(Plus(Cuts(), {FlipMiddle("stream byte")}), TarDamages(true)), c.checksum),
                        c.compress});
    }
    // zip: c.txt's local header (the name's first copy) and its data.
    rows.push_back({"zip", {"tree:archive"}, "f.zip", std::string("cd src && zip -qrX ../f.zip ") + kTop,
                    "unzip -qq -o $F -d $O",
                    Plus(Cuts(), {FlipNear("member header", "c.txt", -30, 0x01),
                                  FlipNear("size field", "c.txt", -12, 0x40), FlipNear("checksum", "c.txt", -16, 0x01),
                                  FlipAt("data byte", 60000)})});
    // 7z: the start header's CRC, and a byte of the packed header at the end.
    rows.push_back({"7z", {"tree:archive"}, "f.7z", std::string("cd src && 7z a -bd ../f.7z ") + kTop + " >/dev/null",
                    "7z x -bd -y -o$O $F >/dev/null",
                    Plus(Cuts(), {FlipAt("member header", -20), SevenZipNextHeaderSize(),
                                  FlipAt("checksum", 9), FlipAt("data byte", 60000)})});
    // cpio: c.txt's header sits right before its name (110 bytes newc, 76 odc).
    const std::string cpioList = std::string("cd src && printf '%s\\n' ") + kFiles + " sub | sort | cpio -o --quiet -H ";
    rows.push_back({"cpio newc", {"tree:archive"}, "f.cpio", cpioList + "newc > ../f.cpio",
                    "cd $O && cpio -idm --quiet < $F",
                    Plus(Cuts(), {FlipNear("member header", std::string("c.txt\0", 6), -110, 0x01),
                                  FlipNear("size field", std::string("c.txt\0", 6), -110 + 54 + 3, 0x01)})});
    rows.push_back({"cpio odc", {"tree:archive"}, "f.odc.cpio", cpioList + "odc > ../f.odc.cpio",
                    "cd $O && cpio -idm --quiet < $F",
                    Plus(Cuts(), {FlipNear("member header", std::string("c.txt\0", 6), -76, 0x01),
                                  FlipNear("size field", std::string("c.txt\0", 6), -76 + 65 + 6, 0x01)})});
    // ar: GNU ar names a member "c.txt/"; the header ends with "`\n" at +58
    // and holds the size in decimal at +48.
    rows.push_back({"ar", {"tree:archive"}, "f.a", "cd src && ar rcS ../f.a a.txt b.bin c.txt z_last.txt",
                    "cd $O && ar x $F",
                    Plus(Cuts(), {FlipNear("member header", "c.txt/", 58, 0x01),
                                  FlipNear("size field", "c.txt/", 48, 0x0C)})});
    rows.push_back(
        {"deb", {"tree:archive"}, "f.deb",
         "mkdir -p pkg/DEBIAN && cp -r src/. pkg/ && printf 'Package: qvt\\nVersion: 1\\nArchitecture: all\\n"
         "Maintainer: t <t@t>\\nDescription: t\\n' > pkg/DEBIAN/control && dpkg-deb -Zxz --root-owner-group -b pkg "
         "f.deb >/dev/null",
         "cd $O && ar x $F",
         Plus(Cuts(), {FlipNear("member header", "data.tar", 58, 0x01), FlipNear("size field", "data.tar", 48, 0x01)})});
    // cab: c.txt's file entry holds its size 16 bytes before its name; the
    // first data block's checksum lies where the folder entry says.
    rows.push_back({"cab", {"tree:archive"}, "f.cab", std::string("cd src && gcab -c ../f.cab ") + kFiles,
                    "cabextract -q -d $O $F",
                    Plus(Cuts(), {FlipNear("size field", std::string("c.txt\0", 6), -16 + 2, 0x10),
                                  {"checksum",
                                   [](Bytes& b) {
                                       if (b.size() < 40) return false;
                                       const size_t at = Le32(b, 36);
                                       if (at >= b.size()) return false;
                                       b[at] ^= 0x01;
                                       return true;
                                   }},
                                  FlipAt("data byte", 60000)})});
    // ISO 9660: C.TXT's directory record starts 33 bytes before its name,
    // with its length in the first byte and its size (both-endian) at +10;
    // the Joliet tree's record names it in UTF-16 (big-endian).
    const auto isoDamages = [](const std::string& name) {
        return Plus(Cuts(), {FlipNear("directory record", name, -33, 0x20),
                             {"size field", [name](Bytes& b) {
                                  const size_t at = Find(b, name);
                                  if (at == std::string::npos || at < 33) return false;
                                  b[at - 33 + 12] ^= 0x10;
                                  b[at - 33 + 15] ^= 0x10;
                                  return true;
                              }}});
    };
    const std::string isoName = "C.TXT;1", jolietName("\0c\0.\0t\0x\0t", 10);
    const std::string xorrisoPeer = "xorriso -osirrox on -indev $F -extract / $O >/dev/null 2>&1";
    rows.push_back({"iso9660", {"tree:iso", "row:iso"}, "f.iso", "genisoimage -quiet -o f.iso src", xorrisoPeer,
                    isoDamages(isoName)});
    rows.push_back({"joliet", {"tree:iso"}, "f.j.iso", "genisoimage -quiet -J -o f.j.iso src", xorrisoPeer,
                    isoDamages(jolietName)});
    rows.push_back({"rock ridge", {"tree:iso"}, "f.rr.iso", "genisoimage -quiet -R -o f.rr.iso src", xorrisoPeer,
                    isoDamages(isoName), "", true});
    // UDF: c.txt's identifier descriptor carries its name (compression id 8
    // first) 38 bytes in, after a tag whose checksum is byte 4.
    rows.push_back(
        {"udf", {"tree:udf"}, "f.udf",
         "mkudffs --media-type=hd --blocksize=512 --label=L f.udf 16384 >/dev/null 2>&1 && V=$(printf 'ls\\nquit\\n' | "
         "udfclient f.udf 2>/dev/null | grep -o '[^ ]*:L:L:[^ ]*' | head -n 1) && printf 'lcd src\\ncd %s\\nmput " +
             std::string(kTop) + "\\nquit\\n' \"$V\" | udfclient -W f.udf >/dev/null 2>&1",
         "7z x -bd -y -tudf -o$O $F >/dev/null",
         Plus(Cuts(), {FlipNear("directory record", "\x08" "c.txt", -38 + 26, 0x40),
                       FlipNear("checksum", "\x08" "c.txt", -38 + 4, 0x01)})});
    // FAT: c.txt's short entry; the first cluster's high byte at +27, the size at +28.
    const std::vector<Damage> fatDamages = Plus(
        Cuts(), {FlipNear("directory record", "C       TXT", 27, 0x80), FlipNear("size field", "C       TXT", 30, 0x08)});
    rows.push_back({"fat", {"tree:fat"}, "f.fat",
                    "truncate -s 4M f.fat && mkfs.fat f.fat >/dev/null && mcopy -s -m -i f.fat src/* ::/",
                    "mcopy -s -n -m -i $F '::/*' $O/", fatDamages});
    // ext2/3/4: c.txt's directory entry starts 8 bytes before its name; its
    // inode number's high byte set points past the volume's inodes.
    const std::vector<Damage> extDamages =
        Plus(Cuts(), {FlipNear("directory record", std::string("c.txt"), -8 + 3, 0x40)});
    for (const char* fs : {"ext2", "ext3", "ext4"}) {
        const std::string file = std::string("f.") + fs;
        rows.push_back({fs, {"tree:ext2"}, file, std::string("mke2fs -q -F -t ") + fs + " -d src " + file + " 4M",
                        "debugfs -R \"rdump / $O\" $F 2>/dev/null", extDamages});
    }
    // NTFS: the file record holding c.txt's name (UTF-16), found on its
    // 1024-byte boundary by its "FILE" mark; the mark and the record's first
    // update sequence check.
    const auto ntfsRecord = [](Bytes& b) -> size_t {
        const std::string name("c\0.\0t\0x\0t\0", 10);
        for (size_t at = Find(b, name); at != std::string::npos; at = Find(b, name, at + 1)) {
            const size_t record = at / 1024 * 1024;
            if (b[record] == 'F' && b[record + 1] == 'I' && b[record + 2] == 'L' && b[record + 3] == 'E')
                return record;
        }
        return std::string::npos;
    };
    rows.push_back(
        {"ntfs", {"tree:ntfs"}, "f.ntfs",
         "truncate -s 4M f.ntfs && mkntfs -q -F -Q f.ntfs 2>/dev/null && mkdir -p m && "
         "{ ntfs-3g -o no_detach f.ntfs m >/dev/null 2>&1 & } && for i in $(seq 600); do mountpoint -q m && break; "
         "sleep 0.1; done && cp -r src/. m/ && umount m && wait",
         "tsk_recover -a $F $O >/dev/null",
         Plus(Cuts(), {{"directory record",
                        [ntfsRecord](Bytes& b) {
                            const size_t r = ntfsRecord(b);
                            if (r == std::string::npos) return false;
                            b[r] ^= 0x01;
                            return true;
                        }},
                       {"checksum", [ntfsRecord](Bytes& b) {
                            const size_t r = ntfsRecord(b);
                            if (r == std::string::npos) return false;
                            b[r + 510] ^= 0x01;
                            return true;
                        }}})});
    // Classic HFS: c.txt's catalog key (length byte 7 before the name's length).
    rows.push_back(
        {"hfs", {"tree:hfs"}, "f.hfs",
         "export HOME=$PWD && truncate -s 2M f.hfs && hformat -l L f.hfs >/dev/null && hmount f.hfs >/dev/null && "
         "hmkdir :sub && for x in " + std::string(kFiles) + "; do hcopy -r src/$x :$(echo $x | tr / :) || exit 1; "
         "done; humount",
         "export HOME=$PWD && hmount $F >/dev/null 2>&1 || exit 1; w() { mkdir -p \"$2\"; hls -1F \"$1\" | while "
         "IFS= read -r n; do case $n in *:) w \"$1$n\" \"$2/${n%:}\";; *) hcopy -r \"$1$n\" \"$2/$n\";; esac; done; }; "
         "w : $O; humount",
         Plus(Cuts(), {FlipNear("directory record", "\x05" "c.txt", -6, 0x40)})});
    // HFS+ beside an ISO 9660 tree (xorriso's hybrid, read as HFS+ because
    // the settings show Mac files); the peer names the volume's folder first.
    // c.txt's catalog key: its parent's id in the four bytes before the
    // name's length; its file record follows the 18-byte key, with the data
    // fork's size (big-endian) 88 bytes in.
    const std::string hfsPlusName = std::string("\0\x05", 2) + std::string("\0c\0.\0t\0x\0t", 10);
    rows.push_back({"hfs+", {"tree:hfsplus"}, "f.hfsp.iso",
                    "xorriso -as mkisofs -quiet -hfsplus -V L -o f.hfsp.iso src 2>/dev/null",
                    "7z x -bd -y -thfs -o$O/v $F >/dev/null; r=$?; mv $O/v/L/* $O/ 2>/dev/null; rm -rf $O/v; exit $r",
                    Plus(Cuts(), {FlipNear("directory record", hfsPlusName, -4, 0x40),
                                  FlipNear("size field", hfsPlusName, 12 + 88 + 6, 0x10)})});
    rows.push_back({"wim", {"tree:wim"}, "f.wim", "wimcapture src f.wim >/dev/null", "wimapply $F $O >/dev/null",
                    Plus(Cuts(), {FlipAt("member header", 48 + 8 + 3, 0x01), FlipAt("data byte", 60000)})});
    // Virtual disks around a FAT volume, made by qemu-img from the raw one.
    const std::string raw =
        "truncate -s 4M raw.img && mkfs.fat raw.img >/dev/null && mcopy -s -m -i raw.img src/* ::/ && ";
    const std::string diskPeer = "qemu-img convert -O raw $F $O.raw && mcopy -s -n -m -i $O.raw '::/*' $O/";
    rows.push_back({"vhd", {"disk:vhd"}, "f.vhd", raw + "qemu-img convert -f raw -O vpc raw.img f.vhd", diskPeer,
                    Plus(Cuts(), {FlipNear("member header", "cxsparse", 0, 0x01)})});
    rows.push_back({"vdi", {"disk:vdi"}, "f.vdi", raw + "qemu-img convert -f raw -O vdi raw.img f.vdi", diskPeer,
                    Plus(Cuts(), {FlipAt("member header", 0x40)})});
    rows.push_back({"vmdk", {"disk:vmdk"}, "f.vmdk", raw + "qemu-img convert -f raw -O vmdk raw.img f.vmdk", diskPeer,
                    Plus(Cuts(), {FlipAt("member header", 0)})});
    return rows;
}

// Rows that still fail, by reader and damage ("drive: " before the damage for
// a drive row). Each mark goes when its row passes: the test says so.
const std::set<std::pair<std::string, std::string>> kStillShort = {};

// --- Running ----------------------------------------------------------------

using Tree = std::map<std::string, std::string>;   // relative path -> contents

std::string Upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

Tree ReadTree(const std::string& folder, bool isoNames) {
    Tree tree;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return tree;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const Bytes bytes = qvtest::ReadFileBytes(it->path().string());
        const std::string path = std::filesystem::relative(it->path(), folder).string();
        tree[isoNames ? Upper(path) : path] = std::string(bytes.begin(), bytes.end());
    }
    return tree;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Outcome {
    std::string reader, damage;
    size_t total = 0, peer = 0, ours = 0;
    int peerExit = 0, ourExit = 0;
    bool told = false;       // non-zero exit, every file lost or wrong named
    bool pass = false;
    std::string why = "";
    std::string damaged = "";   // the damaged file, for the drive
};

// The environment every program of ours runs in: a settings folder that
// names this build's programs and shows Mac files (HFS+ is read only
// then), a runtime folder of the test's own.
std::string Env(const qvtest::TempDir& dir) {
    return "cd " + ShellQuote(dir.path()) + " && export P=" + ShellQuote(kPrograms) + " HOME=" +
           ShellQuote(dir.path()) + " TMPDIR=" + ShellQuote(dir / "tmp") + " QV_CONFIG_DIR=" +
           ShellQuote(dir / "config") + " XDG_RUNTIME_DIR=" + ShellQuote(dir / "run") + " TZ=UTC && ";
}

void MakeSource(const qvtest::TempDir& dir) {
    qvtest::RunOk(Env(dir) + "mkdir -p src/sub tmp config run && chmod 700 run && python3 -c \"\n"
                             "import random, base64\n"
                             "random.seed(96)\n"
                             "t = lambda n: base64.encodebytes(random.randbytes(n))[:n]\n"
                             "for p, d in [('a.txt', t(3000)), ('b.bin', random.randbytes(150000)), "
                             "('c.txt', t(40000)), ('sub/d.bin', random.randbytes(60000)), ('sub/e.txt', t(8000)), "
                             "('z_last.txt', t(2000))]: open('src/' + p, 'wb').write(d)\n\" && "
                             "find src -exec touch -d '2024-01-02 03:04:05 UTC' {} + && printf 'Windows Registry "
                             "Editor Version 5.00\\r\\n\\r\\n[Software\\\\Quendravine]\\r\\n\"Install_Dir\"="
                             "\"%s\"\\r\\n\"ShowMacFiles\"=dword:00000001\\r\\n' \"$P\" > config/user.reg");
}

// One reader's rows: its fixture, the peer's reading of it sound, then each damage.
std::vector<Outcome> RunReader(const qvtest::TempDir& dir, const Reader& reader, size_t index) {
    std::vector<Outcome> outcomes;
    const std::string work = "r" + std::to_string(index);
    const std::string env = Env(dir) + "mkdir -p " + work + " && cd " + work + " && cp -r ../src . && ";
    const qvtest::CommandResult made = qvtest::Run(env + "(" + reader.make + ") 2>&1");
    const std::string at = dir / work;
    const auto peer = [&](const std::string& file, const std::string& out) {
        return qvtest::Run(env + "F=" + ShellQuote(at + "/" + file) + " O=" + ShellQuote(at + "/" + out) +
                           " && mkdir -p $O && (" + reader.peer + ") </dev/null 2>&1")
            .exitCode;
    };
    const auto ours = [&](const std::string& file, const std::string& out) {
        return qvtest::Run(env + "timeout 120 $P/zarn extract " + ShellQuote(at + "/" + file) + " / -od " +
                           ShellQuote(at + "/" + out) + " </dev/null 2>&1");
    };
    Outcome sound{reader.name, "none"};
    if (made.exitCode != 0) {
        sound.why = "the fixture was not made: " + made.output;
        outcomes.push_back(sound);
        return outcomes;
    }
    peer(reader.file, "ref");
    const Tree ref = ReadTree(at + "/ref", reader.isoNames);
    const Bytes original = qvtest::ReadFileBytes(at + "/" + reader.file);
    const Bytes inner = reader.compress.empty() ? Bytes() : qvtest::ReadFileBytes(at + "/inner.tar");
    std::vector<Damage> damages = {{"none", [](Bytes&) { return true; }}};
    damages.insert(damages.end(), reader.damages.begin(), reader.damages.end());
    for (size_t d = 0; d < damages.size(); ++d) {
        const Damage& damage = damages[d];
        Outcome o{reader.name, damage.name};
        o.total = ref.size();
        const std::string file = "d" + std::to_string(d) + "-" + reader.file;
        Bytes bytes = damage.inner ? inner : original;
        if (!damage.edit(bytes)) {
            o.why = "the damage has no place in this file";
            outcomes.push_back(o);
            continue;
        }
        if (damage.inner) {
            qvtest::WriteFileBytes(at + "/" + file + ".tar", bytes.data(), bytes.size());
            qvtest::RunOk(env + reader.compress + " < " + ShellQuote(file + ".tar") + " > " + ShellQuote(file));
        } else {
            qvtest::WriteFileBytes(at + "/" + file, bytes.data(), bytes.size());
        }
        o.damaged = at + "/" + file;
        const std::string peerOut = "p" + std::to_string(d), ourOut = "o" + std::to_string(d);
        o.peerExit = peer(file, peerOut);
        const qvtest::CommandResult run = ours(file, ourOut);
        o.ourExit = run.exitCode;
        const Tree peerTree = ReadTree(at + "/" + peerOut, reader.isoNames);
        const Tree ourTree = ReadTree(at + "/" + ourOut, reader.isoNames);
        const std::string said = reader.isoNames ? Upper(run.output) : run.output;
        std::vector<std::string> unnamed;   // lost or wrong, and not named
        bool lostSilently = false;
        for (const auto& [path, data] : ref) {
            const auto p = peerTree.find(path), u = ourTree.find(path);
            const bool peerHas = p != peerTree.end() && p->second == data;
            const bool weHave = u != ourTree.end() && u->second == data;
            o.peer += peerHas;
            o.ours += weHave;
            if (weHave) continue;
            if (o.ourExit == 0) lostSilently = true;
            if ((peerHas || u != ourTree.end()) && said.find(BaseName(path)) == std::string::npos)
                unnamed.push_back(path);
        }
        for (const auto& [path, data] : ourTree) {
            if (ref.count(path)) continue;
            if (o.ourExit == 0) lostSilently = true;
            if (said.find(BaseName(path)) == std::string::npos) unnamed.push_back(path + " (not in the source)");
        }
        o.told = o.ourExit != 0 && unnamed.empty();
        o.pass = o.ourExit == 0 ? !lostSilently : unnamed.empty();
        if (!o.pass) {
            o.why = o.ourExit == 0 ? "exit 0 with fewer or different files than the source" : "not named:";
            if (o.ourExit != 0)
                for (const std::string& name : unnamed) o.why += " " + name;
            o.why += "\n  zarn said: " + run.output.substr(run.output.size() - std::min<size_t>(run.output.size(), 600));
        }
        outcomes.push_back(o);
    }
    return outcomes;
}

// The damaged files of every row mounted on drives (three at a time) and
// each file on the drive read whole: the bytes of its source, or EIO.
void ReadThroughDrives(const qvtest::TempDir& dir, const std::vector<Reader>& readers,
                       const std::vector<std::vector<Outcome>>& results) {
    constexpr int kDrives = 3;
    std::vector<std::string> lists(kDrives);
    std::vector<std::pair<size_t, const Outcome*>> rows;
    for (size_t r = 0; r < results.size(); ++r) {
        for (const Outcome& o : results[r]) {
            // The middle cut stands for the three on the drive, which takes
            // seconds a row.
            if (o.damaged.empty() || o.damage == "cut 25%" || o.damage == "cut 90%") continue;
            lists[rows.size() % kDrives] += std::to_string(rows.size()) + "\t" + o.damaged + "\n";
            rows.push_back({r, &o});
        }
    }
    for (int d = 0; d < kDrives; ++d) qvtest::WriteFileText(dir / ("drives" + std::to_string(d)), lists[size_t(d)]);
    qvtest::WriteFileText(dir / "drives.sh", R"sh(
set -u
"$P/qvhelper" & H=$!
for i in $(seq 600); do "$P/zarn" listvd >/dev/null 2>&1 && break; sleep 0.1; done
"$P/zarn" setvdnum )sh" + std::to_string(kDrives) + R"sh( </dev/null >/dev/null
# Each file on the drive copied out: its exit status and what cat said, a line each.
serve() {
  while IFS=$'\t' read -r n f; do
    D="$XDG_RUNTIME_DIR/quendravine/drives/$1"
    # A mount refused leaves the drive with the image it had: nothing is read then.
    "$P/zarn" mount "$f" $1: </dev/null > drive$n.said 2>&1
    mkdir -p drive$n && : > drive$n.list
    grep -q -e "Mount successfully" -e "mounted with damage" drive$n.said || continue
    (cd "$D" 2>/dev/null && find . -type f) | while IFS= read -r p; do
      mkdir -p "drive$n/$(dirname "$p")"
      cat "$D/$p" > "drive$n/$p" 2> drive$n.err
      printf '%s\t%s\t%s\n' $? "${p#./}" "$(tr '\n\t' '  ' < drive$n.err)" >> drive$n.list
    done
  done < "drives$2"
  "$P/zarn" unmount $1: </dev/null >/dev/null 2>&1
}
i=0 pids=""
for L in $("$P/zarn" listvd </dev/null | sed -n 's/^Drive \[\([A-Z]\):\].*/\1/p' | head -n )sh" +
                                                  std::to_string(kDrives) + R"sh(); do
  serve $L $i & pids="$pids $!" i=$((i + 1))
done
wait $pids
kill $H; wait $H
)sh");
    const qvtest::CommandResult ran =
        qvtest::Run(Env(dir) + "timeout 900 unshare --mount --propagation private bash drives.sh 2>&1");
    std::printf("drive rows (a file read whole and right, or EIO):\n");
    for (size_t n = 0; n < rows.size(); ++n) {
        const Reader& reader = readers[rows[n].first];
        const Outcome& o = *rows[n].second;
        const Tree ref = ReadTree(dir / ("r" + std::to_string(rows[n].first) + "/ref"), reader.isoNames);
        size_t right = 0, failed = 0;
        std::vector<std::string> wrong;
        std::string listed;
        const Bytes list = qvtest::ReadFileBytes(dir / ("drive" + std::to_string(n) + ".list"));
        std::istringstream lines(std::string(list.begin(), list.end()));
        for (std::string line; std::getline(lines, line);) {
            const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
            if (t1 == std::string::npos || t2 == std::string::npos) continue;
            const std::string path = line.substr(t1 + 1, t2 - t1 - 1), said = line.substr(t2 + 1);
            if (line.substr(0, t1) != "0") {
                if (said.find("Input/output error") != std::string::npos) ++failed;
                else wrong.push_back(path + " (" + said + ")");
                continue;
            }
            const Bytes got = qvtest::ReadFileBytes(dir / ("drive" + std::to_string(n) + "/" + path));
            const auto it = ref.find(reader.isoNames ? Upper(path) : path);
            if (it != ref.end() && it->second == std::string(got.begin(), got.end())) ++right;
            else wrong.push_back(path);
        }
        const bool stillShort = kStillShort.count({o.reader, "drive: " + o.damage}) > 0;
        std::printf("drive %-11s %-17s %zu right, %zu EIO, %zu wrong %s\n", o.reader.c_str(), o.damage.c_str(),
                    right, failed, wrong.size(),
                    wrong.empty() ? (stillShort ? "PASS (drop its kStillShort mark)" : "PASS")
                                  : (stillShort ? "FAIL (still short)" : "FAIL"));
        if (stillShort) continue;
        std::string names;
        for (const std::string& w : wrong) names += " " + w;
        EXPECT_TRUE(wrong.empty()) << "drive, " << o.reader << ", " << o.damage << ": served wrong:" << names;
        if (o.damage == "none") {
            EXPECT_EQ(right, ref.size()) << "drive, " << o.reader << ": the sound file is not served whole\n"
                                         << ran.output;
        }
    }
}

TEST(DamageTable, EveryReaderOfTheCodeHasARowOrAReasonWhyNot) {
    std::set<std::string> rowed;
    for (const Reader& reader : Readers()) rowed.insert(reader.covers.begin(), reader.covers.end());
    for (const std::string& name : ReadersOfTheCode()) {
        EXPECT_TRUE(rowed.count(name) || kNoPeer.count(name)) << name << " has neither a row nor a reason in kNoPeer";
        EXPECT_FALSE(rowed.count(name) && kNoPeer.count(name)) << name << " has a row: drop it from kNoPeer";
    }
    const std::set<std::string> code = ReadersOfTheCode();
    for (const auto& [name, why] : kNoPeer) EXPECT_TRUE(code.count(name)) << name << " is no reader of the code";
}

TEST(DamageTable, EveryReaderReadsWhatItsPeerReadsOrSaysWhatItCouldNot) {
    qvtest::TempDir dir;
    MakeSource(dir);
    // QV_DAMAGE_TABLE_ONLY (a regular expression of reader names) runs some
    // rows alone, for a developer working on one reader.
    std::vector<Reader> readers = Readers();
    if (const char* only = std::getenv("QV_DAMAGE_TABLE_ONLY"); only && *only) {
        const std::regex pattern(only);
        std::erase_if(readers, [&](const Reader& r) { return !std::regex_match(r.name, pattern); });
    }
    std::vector<std::vector<Outcome>> results(readers.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (size_t i = next++; i < readers.size(); i = next++) results[i] = RunReader(dir, readers[i], i);
        });
    for (std::thread& t : threads) t.join();
    std::printf("%-11s %-17s %-12s %-12s %-5s %s\n", "reader", "damage", "peer", "ours", "told", "");
    for (const std::vector<Outcome>& rows : results) {
        for (const Outcome& o : rows) {
            const bool stillShort = kStillShort.count({o.reader, o.damage}) > 0;
            std::printf("%-11s %-17s %2zu/%zu exit %-3d %2zu/%zu exit %-3d %-5s %s\n", o.reader.c_str(),
                        o.damage.c_str(), o.peer, o.total, o.peerExit, o.ours, o.total, o.ourExit,
                        o.told ? "yes" : "no",
                        o.pass ? (stillShort ? "PASS (drop its kStillShort mark)" : "PASS")
                               : (stillShort ? "FAIL (still short)" : "FAIL"));
            if (stillShort) continue;
            if (o.damage == "none") {
                EXPECT_TRUE(o.pass && o.total > 0 && o.ours == o.total && o.ourExit == 0)
                    << o.reader << ": the sound file is not read as the peer reads it. " << o.why;
            } else {
                EXPECT_TRUE(o.pass) << o.reader << ", " << o.damage << ": " << o.why;
            }
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "config/user.reg.bad"))
        << "the programs refused the settings the rows run with";
    if (qvtest::Run("unshare --mount --propagation private true").exitCode != 0 ||
        qvtest::Run("test -c /dev/fuse && test -r /dev/fuse").exitCode != 0) {
        std::printf("the drive rows need a private mount namespace and /dev/fuse: not run here\n");
        return;
    }
    ReadThroughDrives(dir, readers, results);
}

}  // namespace
