/*
 * Keeps the boot record as one byte array spanning kSocBootRecordFirst to kSocBootRecordLast,
 * built from soc_boot_record_default the first time read or set touches it; each address maps to
 * its offset from the first one.
 */
#include "soc/soc_boot_record.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

std::array<std::uint8_t, kSocBootRecordLast - kSocBootRecordFirst + 1>& record() {
    // A function-local static fills the defaults in once, on first call; later calls return the
    // same array.
    static std::array<std::uint8_t, kSocBootRecordLast - kSocBootRecordFirst + 1> bytes = [] {
        std::array<std::uint8_t, kSocBootRecordLast - kSocBootRecordFirst + 1> fresh{};
        for (const auto& [address, value] : soc_boot_record_default())
            fresh[address - kSocBootRecordFirst] = value;
        return fresh;
    }();
    return bytes;
}

}  // namespace

std::uint8_t soc_boot_record_read(std::uint32_t address) {
    if (address < kSocBootRecordFirst || address > kSocBootRecordLast) {
        std::fprintf(stderr, "soc: boot record read outside the record at 0x%08x\n", address);
        std::abort();
    }
    return record()[address - kSocBootRecordFirst];
}

void soc_boot_record_set(const std::map<std::uint32_t, std::uint8_t>& bytes) {
    // Zeroing first means bytes the map leaves out read 0, not their defaults.
    record().fill(0);
    for (const auto& [address, value] : bytes) {
        if (address < kSocBootRecordFirst || address > kSocBootRecordLast) std::abort();
        record()[address - kSocBootRecordFirst] = value;
    }
}

std::map<std::uint32_t, std::uint8_t> soc_boot_record_default() {
    // Chosen: bit 7 NWP anti-rollback and bit 6 NWP secure boot; bit 0 NWP signature,
    // bit 1 M4 anti-rollback, bit 2 M4 signature; bit 4 M4 secure boot; MBR variant 1.
    return {{0x081F0151, 0xC0}, {0x081F0152, 0x07}, {0x081F0159, 0x10}, {0x081F0194, 0x01}};
}
