// A guest program reads sectors from a fixture disc through the real bus, interrupt controller,
// DMA channel 3 and CPU interpreter; its checksums are compared with the image bytes.
#include <gtest/gtest.h>

#include <string>

#include "psx/cdrom.h"
#include "psx/dma.h"
#include "psx/guest_runner.h"
#include "psx/interrupts.h"
#include "tests/runtime/cdrom/cdrom_discs.h"

namespace {

using cdrom_discs::Bytes;

uint32_t checksum(const Bytes& bytes) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        sum = sum * 31u + (uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                           uint32_t(bytes[i + 3]) << 24);
    return sum;
}

void run_on(const std::filesystem::path& disc, const Bytes& whole_sector) {
    ASSERT_TRUE(cdrom_discs::get().ok);
    dma_init();
    cdrom_init(disc.c_str());
    cdrom_set_exception_probe(psx_get_in_exception);
    PsxRunResult r;
    std::string error;
    ASSERT_TRUE(psx_run_exe(testsupport::guest_exe("cdrom_read").string(), &r, error)) << error;
    ASSERT_FALSE(r.failed);
    ASSERT_EQ(r.mailbox_status, 1u);
    ASSERT_EQ(r.mailbox_count, 6u);

    Bytes user;
    for (int lba = 20; lba < 28; ++lba) {
        const Bytes s = cdrom_discs::user_data(lba);
        user.insert(user.end(), s.begin(), s.end());
    }
    EXPECT_EQ(r.results[0], checksum(user)) << "eight user-data sectors";
    EXPECT_EQ(r.results[1], 512u);
    EXPECT_EQ(r.results[2], 1u) << "the handler took the first INT1";
    EXPECT_EQ(r.results[3], 0u) << "unexpected interrupt types";
    EXPECT_EQ(r.results[4], checksum(whole_sector));
    EXPECT_EQ(r.results[5], whole_sector.size() / 4);
}

TEST(CdromGuest, RawMode2Disc) { run_on(cdrom_discs::get().raw, cdrom_discs::raw_slice(40, 12, 2340)); }

TEST(CdromGuest, CookedDiscWholeSectorIs2060Bytes) {
    run_on(cdrom_discs::get().cooked, cdrom_discs::cooked_whole_sector(40));
}

}  // namespace
