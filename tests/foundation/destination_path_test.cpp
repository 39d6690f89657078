// A destination text as a local path or a refusal, from the console and from
// a dialog's path box: file addresses as file managers write them, other
// addresses, relative paths and texts a drop leaves in a box.

#include "foundation/destination_path.h"

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "platform/text.h"

namespace {

using foundation::DestinationSource;
using foundation::ResolveDestinationPath;

TEST(DestinationPath, TextsAsLocalPathsOrRefused) {
    const std::u16string home = platform::Utf8ToUtf16(platform::HomeFolderUtf8());
    ASSERT_FALSE(home.empty());
    const struct Row {
        std::u16string text;
        std::u16string console;   // the path taken from the command line; empty: refused
        std::u16string box;       // the path taken from a dialog's box; empty: refused
        std::u16string refusal;   // a part of the reason given (either source)
    } rows[] = {
        {u"/tmp/out", u"/tmp/out", u"/tmp/out", u""},
        {u"file:///a%20b/c", u"/a b/c", u"/a b/c", u""},
        {u"file://localhost/x", u"/x", u"/x", u""},
        {u"FILE://LocalHost/x/", u"/x/", u"/x/", u""},
        {u"file:/x", u"/x", u"/x", u""},
        // UTF-8 escapes, and a name a file manager handed over unescaped.
        {u"file:///t/%C3%A9t%C3%A9", u"/t/\u00E9t\u00E9", u"/t/\u00E9t\u00E9", u""},
        {u"file:///t/\u00E9", u"/t/\u00E9", u"/t/\u00E9", u""},
        {u"file://host/x", u"", u"", u"another computer (\"host\")"},
        {u"http://example.org/d", u"", u"", u"This is an address (\"http:\")"},
        {u"smb://server/share", u"", u"", u"This is an address (\"smb:\")"},
        {u"file:///a%2", u"", u"", u"starts no escape"},
        {u"file:///a%zz", u"", u"", u"starts no escape"},
        {u"file:///a%FF", u"", u"", u"not UTF-8 text"},
        {u"file:///a%00b", u"", u"", u"control character"},
        {u"file:///a?b", u"", u"", u"query or a fragment"},
        {u"file:x", u"", u"", u"names no folder"},
        {u"file://localhost", u"", u"", u"names no folder"},
        // A drop appends its address to the folder the box held.
        {u"/home/u/Extractedfile:///tmp/d", u"", u"", u"holds an address (\"://\")"},
        {u"file:///tmp/a\r\nfile:///tmp/b", u"", u"", u"line break"},
        {u"", u"", u"", u"No folder is named."},
        // Relative: the working folder's on the console, refused in a box.
        {u"out", u"out", u"", u"This is not a whole path."},
        {u"sub/out", u"sub/out", u"", u"This is not a whole path."},
        {u"C:\\temp", u"C:\\temp", u"", u"This is not a whole path."},
        {u"~/x", u"~/x", home + u"/x", u""},
        {u"~", u"~", home, u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(platform::Utf16ToUtf8(row.text));
        for (const DestinationSource source : {DestinationSource::CommandLine, DestinationSource::PathBox}) {
            const foundation::DestinationPath got = ResolveDestinationPath(row.text, source);
            const std::u16string& expected = source == DestinationSource::CommandLine ? row.console : row.box;
            EXPECT_EQ(got.Taken(), !expected.empty()) << platform::Utf16ToUtf8(got.refusal);
            EXPECT_EQ(platform::Utf16ToUtf8(got.path), platform::Utf16ToUtf8(expected));
            if (!got.Taken()) {
                EXPECT_NE(got.refusal.find(row.refusal), std::u16string::npos) << platform::Utf16ToUtf8(got.refusal);
            }
        }
    }
}

}  // namespace
