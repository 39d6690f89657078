// An .iso file opened as the console's listing opens it: folders only, each
// folder's files read again while it is listed.

/* seeds
mkdir -p src/sub/deep src/many src/empty
echo hello > src/a.txt
head -c 3000 /dev/urandom > src/sub/b.bin
echo deep > src/sub/deep/c.txt
for i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo $i > src/many/f$i; done
touch -d @1700000000 src/a.txt src/sub/b.bin src/sub/deep/c.txt
genisoimage -quiet -no-pad -J -V LIST -o "$1/joliet.iso" src
genisoimage -quiet -no-pad -V PLAIN -o "$1/plain.iso" src
*/

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::OpenForListingThroughOpenEntry("iso", data, size);
    return 0;
}
