// The program as the desktop's opener, in a private XDG_DATA_HOME and
// XDG_CONFIG_HOME, on real files made by genisoimage, 7z and mkfs.fat and on
// files of random bytes: taking an extension makes the program the default
// of the type the desktop already gives it (as gio and xdg-mime see it),
// retypes nothing, and giving it back leaves mimeapps.list byte for byte as
// it was and every file typed as before. An extension the desktop has no
// type for is typed as ours only while it is held. A damaged store of
// earlier defaults is refused with nothing written; a mimeapps.list that is
// a link is written through.

#include "app/desktop_associations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "foundation/settings.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

constexpr const char* kGeneric = "env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION XDG_CURRENT_DESKTOP=X-Generic ";

class DesktopAssociationsTest : public ::testing::Test {
protected:
    DesktopAssociationsTest() {
        for (const char* sub : {"data", "config", "cfg", "bin", "files/tree"}) std::filesystem::create_directories(dir_ / sub);
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        ::setenv("QV_CONFIG_DIR", (dir_ / "cfg").c_str(), 1);
        foundation::WriteSettingString(u"Install_Dir", platform::Utf8ToUtf16(dir_ / "bin"));
        qvtest::WriteFileText(mimeApps_, kEarlier);
        // The desktop only names programs that exist: ours, and the earlier
        // opener of ISO images.
        qvtest::WriteFileText(dir_ / "bin/quendravine", "#!/bin/sh\n");
        std::filesystem::permissions(dir_ / "bin/quendravine", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(dir_ / "data/applications");
        qvtest::WriteFileText(dir_ / "data/applications/org.gnome.FileRoller.desktop",
                              "[Desktop Entry]\nType=Application\nName=Archives\nExec=/bin/true %f\n"
                              "MimeType=application/x-cd-image;\n");
        const std::string files = dir_ / "files";
        qvtest::WriteFileText(files + "/tree/a.txt", "hello\n");
        RunOk("cd " + ShellQuote(files) +
              " && genisoimage -quiet -o disc.iso tree && 7z a -bd pack.zip tree >/dev/null"
              " && 7z a -bd pack.7z tree >/dev/null && mkfs.fat -C disk.img 1440 >/dev/null"
              " && head -c 8192 /dev/urandom > random.bin && head -c 8192 /dev/urandom > random.mdf"
              " && head -c 8192 /dev/urandom > random.dat && cp random.bin same.dat && cp random.bin other.bin");
    }
    ~DesktopAssociationsTest() override {
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "QV_CONFIG_DIR"}) ::unsetenv(name);
    }

    std::string QueryDefault(const std::string& mime) {
        return qvtest::Run(std::string(kGeneric) + "xdg-mime query default " + mime + " 2>/dev/null").output;
    }
    std::string GioType(const std::string& file) {
        return qvtest::Run("gio info -a standard::content-type " + ShellQuote(dir_ / ("files/" + std::string(file))) +
                           " 2>/dev/null | sed -n 's/^ *standard::content-type: //p'")
            .output;
    }
    // Every fixture's type as gio and as xdg-mime give it.
    std::map<std::string, std::string> Types() {
        std::map<std::string, std::string> types;
        for (const char* file : {"disc.iso", "pack.zip", "pack.7z", "disk.img", "random.bin", "random.mdf",
                                 "random.dat", "same.dat", "other.bin"}) {
            types[file] = GioType(file) + " / " +
                          qvtest::Run(std::string(kGeneric) + "xdg-mime query filetype " +
                                      ShellQuote(dir_ / ("files/" + std::string(file))) + " 2>/dev/null")
                              .output;
        }
        return types;
    }

    static constexpr const char* kEarlier =
        "[Default Applications]\n"
        "application/x-cd-image=org.gnome.FileRoller.desktop\n"
        "text/plain=gedit.desktop\n"
        "\n"
        "[Added Associations]\n"
        "text/plain=gedit.desktop;\n";
    qvtest::TempDir dir_;
    std::string mimeApps_ = dir_ / "config/mimeapps.list";
    app::DesktopAssociations associations_;
};

TEST_F(DesktopAssociationsTest, TakesTheDesktopsTypeAndGivesItBackExactly) {
    struct Row {
        const char* extension;
        const char* file;
        const char* mime;            // the type taken
        const char* earlierDefault;  // xdg-mime's answer before and after
        bool ownType;                // typed as ours while held
    };
    const Row rows[] = {
        {".iso", "disc.iso", "application/x-cd-image", "org.gnome.FileRoller.desktop\n", false},
        {".zip", "pack.zip", "application/zip", "", false},
        {".7z", "pack.7z", "application/x-7z-compressed", "", false},
        {".img", "disk.img", "application/x-raw-disk-image", "", false},
        {".bin", "random.bin", "application/x-quendravine-bin", "", true},
    };
    const std::string before = qvtest::Run("cat " + ShellQuote(mimeApps_)).output;
    const std::map<std::string, std::string> typesBefore = Types();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.extension);
        const std::u16string extension = platform::Utf8ToUtf16(row.extension);
        EXPECT_EQ(app::AssociationMimeType(extension), row.mime);
        EXPECT_FALSE(associations_.IsAssociated(extension));
        EXPECT_EQ(QueryDefault(row.mime), row.earlierDefault);

        ASSERT_TRUE(associations_.SetAssociation(extension, true));
        EXPECT_TRUE(associations_.IsAssociated(extension));
        EXPECT_EQ(QueryDefault(row.mime), "quendravine.desktop\n");
        const std::string gio = qvtest::Run(std::string("gio mime ") + row.mime + " 2>&1").output;
        EXPECT_NE(gio.find(": quendravine.desktop"), std::string::npos) << gio;
        RunOk("desktop-file-validate " + ShellQuote(dir_ / "data/applications/quendravine.desktop"));
        std::map<std::string, std::string> expected = typesBefore;
        if (row.ownType) {
            // Every file of the held extension, and only those: the same
            // bytes under another name keep their type.
            RunOk("xmllint --noout " + ShellQuote(dir_ / "data/mime/packages/quendravine.xml"));
            for (auto& [file, type] : expected) {
                const std::string name = file;
                if (name.size() > 4 && name.substr(name.size() - 4) == row.extension)
                    type = std::string(row.mime) + "\n" + type.substr(type.find(" / "));
            }
            EXPECT_EQ(GioType(row.file), std::string(row.mime) + "\n");
            EXPECT_EQ(Types(), expected);
        } else {
            EXPECT_EQ(GioType(row.file), std::string(row.mime) + "\n");
            EXPECT_FALSE(std::filesystem::exists(dir_ / "data/mime/packages/quendravine.xml"));
            EXPECT_EQ(Types(), expected);
        }
        // Taking it twice keeps the first earlier default.
        ASSERT_TRUE(associations_.SetAssociation(extension, true));

        ASSERT_TRUE(associations_.SetAssociation(extension, false));
        EXPECT_FALSE(associations_.IsAssociated(extension));
        EXPECT_EQ(qvtest::Run("cat " + ShellQuote(mimeApps_)).output, before);
        EXPECT_EQ(QueryDefault(row.mime), row.earlierDefault);
        EXPECT_EQ(Types(), typesBefore);
        EXPECT_FALSE(std::filesystem::exists(dir_ / "data/mime/packages/quendravine.xml"));
        // A type the program does not hold is left to its opener.
        EXPECT_TRUE(associations_.SetAssociation(extension, false));
        EXPECT_EQ(qvtest::Run("cat " + ShellQuote(mimeApps_)).output, before);
    }
}

// No list at all, and one without a defaults section: giving back leaves
// them as they were.
TEST_F(DesktopAssociationsTest, GivingBackRemovesWhatTakingAdded) {
    for (const char* earlier : {"", "[Added Associations]\ntext/plain=gedit.desktop;\n"}) {
        SCOPED_TRACE(earlier);
        qvtest::WriteFileText(mimeApps_, earlier);
        ASSERT_TRUE(associations_.SetAssociation(u".iso", true));
        ASSERT_TRUE(associations_.SetAssociation(u".mdf", true));
        EXPECT_EQ(QueryDefault("application/x-cd-image"), "quendravine.desktop\n");
        ASSERT_TRUE(associations_.SetAssociation(u".iso", false));
        ASSERT_TRUE(associations_.SetAssociation(u".mdf", false));
        EXPECT_EQ(qvtest::Run("cat " + ShellQuote(mimeApps_)).output, earlier);
    }
}

TEST_F(DesktopAssociationsTest, DamagedStoreIsRefusedAndALinkedListWrittenThrough) {
    const std::string before = dir_ / "before.list";
    RunOk("cp " + ShellQuote(mimeApps_) + " " + ShellQuote(before));
    const std::string damaged = "application/x-cd-image\nnot a line";
    ASSERT_TRUE(foundation::WriteSettingBinary(
        u"ConfExtData", {reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size()}));
    EXPECT_FALSE(associations_.SetAssociation(u".zip", true));
    RunOk("cmp " + ShellQuote(before) + " " + ShellQuote(mimeApps_));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data/applications/quendravine.desktop"));

    // A list kept elsewhere and linked in, as dotfile folders do.
    ASSERT_TRUE(foundation::WriteSettingBinary(u"ConfExtData", {}));
    RunOk("mv " + ShellQuote(mimeApps_) + " " + ShellQuote(dir_ / "real.list") + " && ln -s ../real.list " +
          ShellQuote(mimeApps_));
    ASSERT_TRUE(associations_.SetAssociation(u".zip", true));
    EXPECT_TRUE(std::filesystem::is_symlink(mimeApps_));
    EXPECT_EQ(QueryDefault("application/zip"), "quendravine.desktop\n");
    ASSERT_TRUE(associations_.SetAssociation(u".zip", false));
    EXPECT_TRUE(std::filesystem::is_symlink(mimeApps_));
    RunOk("cmp " + ShellQuote(before) + " " + ShellQuote(dir_ / "real.list"));

    // A link that leads nowhere is refused.
    RunOk("rm " + ShellQuote(dir_ / "real.list"));
    EXPECT_FALSE(associations_.SetAssociation(u".zip", true));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "real.list"));
}

TEST_F(DesktopAssociationsTest, StatusTextAppliesThroughTheDesktop) {
    foundation::ScopedServices<foundation::SetFileAssociationServices> scope{&associations_};
    std::u16string flags(58, u'0');
    flags[5] = u'2';   // .iso
    flags[1] = u'2';   // .zip
    EXPECT_TRUE(foundation::ApplyAssociations(flags).empty());
    EXPECT_EQ(QueryDefault("application/x-cd-image"), "quendravine.desktop\n");
    EXPECT_EQ(QueryDefault("application/zip"), "quendravine.desktop\n");
    flags[5] = u'1';
    flags[1] = u'0';
    EXPECT_TRUE(foundation::ApplyAssociations(flags).empty());
    EXPECT_EQ(QueryDefault("application/x-cd-image"), "org.gnome.FileRoller.desktop\n");
    EXPECT_EQ(QueryDefault("application/zip"), "quendravine.desktop\n");
}

}  // namespace
